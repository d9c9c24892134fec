// State and helpers shared by the X11 backend's files; never included outside src/platform/x11.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "render/frame_buffer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

// One client-side image that frames are converted into before they go to a window.
struct X11Image {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool usesShm = false;
    bool shmAllowed = false;
};

// An area of the screen in root coordinates.
struct MonitorRect {
    int x, y;
    unsigned width, height;
};

// The one connection and main window of the process.
struct X11Session {
    Display* display = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    Window window = 0;
    // The monitor area the window was last put on, and the size it last had.
    MonitorRect covered{0, 0, 0, 0};
    unsigned windowWidth = 0, windowHeight = 0;
    // RandR's first event number (-1 without the extension) and its version as major * 100 + minor.
    int randrEventBase = -1;
    int randrVersion = 0;
    GC gc = nullptr;
    GC invertGc = nullptr;
    Cursor arrowCursor = 0;
    Cursor blankCursor = 0;
    Atom wmProtocols = 0;
    Atom wmDeleteWindow = 0;
    unsigned int numLockMask = 0;
    X11Image frameImage;

    // The area to repaint: exposures collect here, a repaint request marks everything.
    Region pending = nullptr;
    bool pendingWhole = false;
    // The area of the paint in progress; the present is clipped to it.
    Region painting = nullptr;

    // Modifier state of the event being handled.
    unsigned int eventState = 0;
    bool rightCtrlDown = false;
    bool pointerGrabbed = false;
    bool pointerHidden = false;
    bool running = false;
    // A close request that came while a modal box was open; honoured after it closes.
    bool closeDeferred = false;
    // The render thread's knock: a pipe the loop polls beside the connection.
    int wakeRead = -1;
    int wakeWrite = -1;
};

extern X11Session x11;

// Start-up (x11_init.cpp): the display and its TrueColor visual; 0, or the exit code after a
// line on standard error.
int openDisplay();
// The primary monitor's area in root coordinates, as the server has it now.
MonitorRect primaryMonitor();
// Whether the event is RandR's news of a changed screen, monitor or output; Xlib's idea of the
// screen's size is brought up to date.
bool isScreenChange(XEvent& ev);
// Whether the connection is on this machine (shared memory can then be used).
bool isLocalDisplay();
// Looks up the modifier bit NumLock is on.
void findNumLock();
void closeDisplay();

// The window and its events (x11_window.cpp).
bool createMainWindow();
// Reads events and paints until the window is destroyed.
void runEventLoop();
// A changed screen or a new size of the main window: the window follows the primary monitor
// and is repainted whole. False for any other event.
bool handleResizeEvent(XEvent& ev);

// Whether a paint is waiting.
bool paintPending();

// Adds an exposed rectangle of the main window to the pending area.
void addExposure(const XExposeEvent& e);

// Converts the buffer's pixels inside rect into the image (made or remade at the buffer's size)
// and copies that part to the drawable, clipped to clip when given.
void putFrame(X11Image& img, Drawable target, GC gc, const FrameBuffer& fb, const PaintRect& rect, Region clip);
void freeImage(X11Image& img);
// Converts the buffer's pixels inside r into the image's pixel format (r inside both).
void convertFrame(XImage* im, const FrameBuffer& fb, const PaintRect& r);

// Runs f with X errors caught; true when the server reported none.
bool withErrorsTrapped(void (*f)(void*), void* arg);

// The modal box (x11_message_box.cpp).
void runMessageBox(const char* text, const char* caption, MessageIcon icon);
