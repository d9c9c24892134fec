// Helpers for tests that render whole frames.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/colour.h"
#include "render/frame_buffer.h"
#include "render/paint.h"

inline uint32_t pixelAt(const FrameBuffer& fb, int32_t x, int32_t y) {
    const uint8_t* p = frameRow(fb, y) + 3 * x;
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

inline std::vector<uint8_t> frameBytes(const FrameBuffer& fb) {
    return std::vector<uint8_t>(fb.pixels, fb.pixels + static_cast<size_t>(fb.stride) * fb.height);
}

// A frame buffer that owns its block, filled with a pattern no kernel would leave.
struct TestFrame {
    FrameBuffer fb;
    TestFrame(int32_t w, int32_t h, uint8_t fill = 0xA5) {
        sizeFrameBuffer(fb, w, h);
        std::memset(fb.pixels, fill, static_cast<size_t>(fb.stride) * h);
    }
    ~TestFrame() { freeFrameBuffer(fb); }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;
};
