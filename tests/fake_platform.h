// A recording fake of the window services: scripted inputs, an ordered call log, counters.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakePlatform {
    // Scripted inputs.
    ClientSize client{1920, 1080};
    PaintRect paintRect{0, 0, 1920, 1080};
    bool rightCtrl = false;
    bool shift = false;
    PixelPoint cursor{0, 0};
    bool readBackWorks = true;
    uint8_t readBackFill = 0x3C;  // what the "screen" shows on read-back

    // What happened, in order ("repaint", "capture", "release", "hide", "show", "invert",
    // "destroy", "box:<text>", "begin", "present", "end", "read").
    std::vector<std::string> calls;
    std::vector<std::vector<PixelPoint>> inversions;
    int pointerCount = 0;  // like ShowCursor's display count: below 0 is hidden

    int count(const std::string& call) const;
    void clear();
};

extern FakePlatform fake;
// platformWakeLoop calls, from any thread.
extern std::atomic<int> fakeWakes;
