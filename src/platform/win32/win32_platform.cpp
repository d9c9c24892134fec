// The window services of platform.h on Win32: GDI present, XOR pixels, read-back, input state.
#include "platform/platform.h"

#include <cstring>
#include <vector>

#include "win32_window.h"

namespace {

// A 24-bit top-down DIB of w x h with rows padded to 4 bytes; no colour table, one zero entry.
BITMAPINFO dibHeader(int32_t w, int32_t h) {
    BITMAPINFO bmi;
    std::memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    return bmi;
}

}  // namespace

ClientSize platformClientSize() {
    RECT r{};
    GetClientRect(win32Window.hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

void platformRequestRepaint() { InvalidateRect(win32Window.hwnd, nullptr, TRUE); }

PaintRect platformBeginPaint() {
    BeginPaint(win32Window.hwnd, &win32Window.paint);
    const RECT& r = win32Window.paint.rcPaint;
    return {r.left, r.top, r.right, r.bottom};
}

void platformEndPaint() { EndPaint(win32Window.hwnd, &win32Window.paint); }

void platformPresent(const FrameBuffer& fb) {
    BITMAPINFO bmi = dibHeader(fb.width, fb.height);
    SetDIBitsToDevice(win32Window.paint.hdc, 0, 0, fb.width, fb.height, 0, 0, 0, fb.height, fb.pixels, &bmi,
                      DIB_RGB_COLORS);
}

void platformInvertPixels(const PixelPoint* points, size_t count) {
    HDC dc = GetDC(win32Window.hwnd);
    int oldMode = SetROP2(dc, R2_NOT);
    // The points come sorted by row then column: one line per horizontal run, and since a line
    // leaves out its last pixel, each ends one past the run.
    size_t i = 0;
    while (i < count) {
        size_t j = i + 1;
        while (j < count && points[j].y == points[i].y && points[j].x == points[j - 1].x + 1) ++j;
        MoveToEx(dc, points[i].x, points[i].y, nullptr);
        LineTo(dc, points[j - 1].x + 1, points[i].y);
        i = j;
    }
    SetROP2(dc, oldMode);
    ReleaseDC(win32Window.hwnd, dc);
}

void platformCaptureMouse() { SetCapture(win32Window.hwnd); }

void platformReleaseMouse() { ReleaseCapture(); }

void platformShowPointer(bool visible) { ShowCursor(visible ? TRUE : FALSE); }

bool platformRightCtrlDown() { return GetKeyState(VK_RCONTROL) < 0; }

bool platformShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

PixelPoint platformCursorPos() {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(win32Window.hwnd, &p);
    return {p.x, p.y};
}

void platformDestroyWindow() { DestroyWindow(win32Window.hwnd); }

void platformMessageBox(const char* text, const char* caption, MessageIcon icon) {
    // The error box comes from a paint that cannot go on, so it has no owner; the help box is
    // owned by the main window, which it disables while open.
    if (icon == MessageIcon::Error) {
        MessageBoxA(nullptr, text, caption, MB_ICONERROR | MB_OK);
    } else {
        MessageBoxA(win32Window.hwnd, text, caption, MB_OK);
    }
}

bool platformReadWindow(FrameBuffer& fb, int32_t w, int32_t h) {
    HWND hwnd = win32Window.hwnd;
    HDC windowDc = GetDC(hwnd);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, w, h);
    HGDIOBJ kept = SelectObject(memoryDc, bitmap);
    BitBlt(memoryDc, 0, 0, w, h, windowDc, 0, 0, SRCCOPY);

    // GetDIBits writes rows of the DIB's own stride; a capture narrower than the buffer goes
    // through a block of that stride so no row runs into the next.
    BITMAPINFO bmi = dibHeader(w, h);
    int32_t dibStride = frameStride(w);
    std::vector<uint8_t> narrow;
    uint8_t* target = fb.pixels;
    if (dibStride != fb.stride) {
        narrow.resize(static_cast<size_t>(dibStride) * static_cast<size_t>(h));
        target = narrow.data();
    }
    // Read while the bitmap is still selected into the memory context, which Windows and Wine
    // both accept; the release below follows the order of creation in reverse.
    int lines = GetDIBits(windowDc, bitmap, 0, static_cast<UINT>(h), target, &bmi, DIB_RGB_COLORS);

    SelectObject(memoryDc, kept);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(hwnd, windowDc);

    if (lines != h) return false;
    if (target != fb.pixels) {
        for (int32_t y = 0; y < h; ++y) std::memcpy(frameRow(fb, y), narrow.data() + static_cast<size_t>(y) * dibStride, 3 * static_cast<size_t>(w));
    }
    return true;
}
