// The window services the explorer uses. Each backend (X11, Win32) implements them once;
// the unit tests link a recording fake. No window-system type crosses this seam.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/frame_buffer.h"

struct ClientSize {
    int32_t width;
    int32_t height;
};

struct PixelPoint {
    int32_t x;
    int32_t y;
};

enum class MessageIcon {
    None,
    Error,
};

// Width and height of the client area, read anew at each call.
ClientSize platformClientSize();

// Marks the whole client area for repainting; the paint follows once no input is waiting.
// The previous frame stays on the window until the new one is copied.
void platformRequestRepaint();

// Callable from any thread: makes the loop call onRenderNews soon (handlers.h).
void platformWakeLoop();

// Begins a paint and gives the rectangle to repaint; platformEndPaint closes it.
PaintRect platformBeginPaint();
void platformEndPaint();

// Copies the whole buffer to the client area at (0, 0); the output is limited to the area
// being repainted.
void platformPresent(const FrameBuffer& fb);

// Inverts each pixel of the list straight on the window (not in the frame buffer); points
// outside the client area are clipped.
void platformInvertPixels(const PixelPoint* points, size_t count);

// All pointer events come to the window until released, also outside it.
void platformCaptureMouse();
void platformReleaseMouse();

// Hides or shows the pointer over the window.
void platformShowPointer(bool visible);

// Whether the key is down at the event being handled.
bool platformRightCtrlDown();
bool platformShiftDown();

// The pointer in client coordinates (may lie outside the client area).
PixelPoint platformCursorPos();

// Destroys the window; the backend then calls onDestroy and ends its loop with exit code 0.
void platformDestroyWindow();

// A modal box with one OK button; returns when it is closed. The main window keeps
// repainting meanwhile.
void platformMessageBox(const char* text, const char* caption, MessageIcon icon);

// Reads the client area's top-left w x h pixels as shown on the screen into the buffer's
// pixels (its own layout: rows of stride bytes, blue green red). w and h never exceed the
// buffer's size. False when the read-back failed; the buffer then keeps what it held.
bool platformReadWindow(FrameBuffer& fb, int32_t w, int32_t h);
