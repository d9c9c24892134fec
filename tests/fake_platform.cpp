// The recording fake behind platform.h for handler tests.
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

// Stands in for the window system: actions append a word to fake.calls in call order, and queries
// answer from fields the test sets beforehand. A test sets the inputs, runs a handler and compares
// the log.
FakePlatform fake;

int FakePlatform::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Drops the recordings but keeps the inputs, pointerCount and fakeWakes.
void FakePlatform::clear() {
    calls.clear();
    inversions.clear();
}

ClientSize platformClientSize() { return fake.client; }
void platformRequestRepaint() { fake.calls.push_back("repaint"); }
// Atomic and apart from the unsynchronised call log, so a wake from another thread cannot race
// with it.
std::atomic<int> fakeWakes{0};
void platformWakeLoop() { fakeWakes.fetch_add(1); }
PaintRect platformBeginPaint() {
    fake.calls.push_back("begin");
    return fake.paintRect;
}
void platformEndPaint() { fake.calls.push_back("end"); }
void platformPresent(const FrameBuffer&) { fake.calls.push_back("present"); }
void platformInvertPixels(const PixelPoint* points, size_t count) {
    fake.calls.push_back("invert");
    // Copies the points, so they outlive the caller's array.
    fake.inversions.emplace_back(points, points + count);
}
void platformCaptureMouse() { fake.calls.push_back("capture"); }
void platformReleaseMouse() { fake.calls.push_back("release"); }
void platformShowPointer(bool visible) {
    fake.calls.push_back(visible ? "show" : "hide");
    // A running balance: a matched hide and show return it to where it was.
    fake.pointerCount += visible ? 1 : -1;
}
bool platformRightCtrlDown() { return fake.rightCtrl; }
bool platformShiftDown() { return fake.shift; }
PixelPoint platformCursorPos() { return fake.cursor; }
void platformDestroyWindow() { fake.calls.push_back("destroy"); }
void platformMessageBox(const char* text, const char*, MessageIcon) { fake.calls.push_back(std::string("box:") + text); }
bool platformReadWindow(FrameBuffer& fb, int32_t w, int32_t h) {
    fake.calls.push_back("read");
    // The attempt is logged even when it fails, and the buffer stays untouched.
    if (!fake.readBackWorks) return false;
    for (int32_t y = 0; y < h; ++y) std::memset(frameRow(fb, y), fake.readBackFill, 3 * static_cast<size_t>(w));
    return true;
}
