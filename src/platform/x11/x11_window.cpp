// The X11 main window: its creation, its events and the window services of platform.h.
#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "app/frame_scheduler.h"
#include "app/handlers.h"
#include "app/keys.h"
#include "platform/platform.h"
#include "render/paint.h"
#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_keys.h"
#include "render/icon_art.h"
#include "version.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

namespace {

constexpr char kWindowClass[] = "OrbelinFullScreenClass";
constexpr char kWindowInstance[] = "orbelin";

// Passing False for only_if_exists makes the server create a missing atom, so a hint can be named
// before any window manager has asked for it.
Atom atom(const char* name) { return XInternAtom(x11.display, name, False); }

// Window managers read most of these properties when a window is mapped. createMainWindow
// therefore sets them on the window before it is shown, and wmDeleteWindow must already be
// interned by then.
void setWindowProperties(Window w) {
    XStoreName(x11.display, w, kProgramTitle);
    Atom utf8 = atom("UTF8_STRING");
    XChangeProperty(x11.display, w, atom("_NET_WM_NAME"), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kProgramTitle), static_cast<int>(std::strlen(kProgramTitle)));

    XClassHint classHint;
    classHint.res_name = const_cast<char*>(kWindowInstance);
    classHint.res_class = const_cast<char*>(kWindowClass);
    XSetClassHint(x11.display, w, &classHint);

    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(x11.display, w, &hints);

    // With this protocol announced, a close button sends a ClientMessage that handleEvent answers;
    // without it the window manager would cut the whole connection.
    XSetWMProtocols(x11.display, w, &x11.wmDeleteWindow, 1);

    Atom fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
    // Writing the state property directly works only while the window is unmapped. Once it is
    // mapped, EWMH expects a client message to the root window instead.
    XChangeProperty(x11.display, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&fullScreen), 1);

    // Motif hints: flags = decorations given, decorations = none.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom motifAtom = atom("_MOTIF_WM_HINTS");
    XChangeProperty(x11.display, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                    5);

    // Format-32 properties travel as longs in Xlib, whatever the long's width.
    std::vector<uint32_t> art = iconArgb();
    // The property's layout is width, height, then one ARGB value for each pixel, hence the two
    // extra leading slots.
    std::vector<long> icon(2 + art.size());
    icon[0] = kIconSize;
    icon[1] = kIconSize;
    for (size_t i = 0; i < art.size(); ++i) icon[2 + i] = static_cast<long>(art[i]);
    if (!art.empty()) XChangeProperty(x11.display, w, atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(icon.data()), static_cast<int>(icon.size()));

    long pid = static_cast<long>(getpid());
    XChangeProperty(x11.display, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
}

// The one zero bit serves as both shape and mask. A zero mask draws nothing, so the colour does
// not matter, and the pixmap can be freed once the cursor exists.
Cursor makeBlankCursor(Window w) {
    char bits[1] = {0};
    Pixmap p = XCreateBitmapFromData(x11.display, w, bits, 1, 1);
    XColor black{};
    Cursor c = XCreatePixmapCursor(x11.display, p, p, &black, &black, 0, 0);
    XFreePixmap(x11.display, p);
    return c;
}

// Position and size for a window manager, which may place a new window by them.
void setNormalHints(const MonitorRect& m) {
    XSizeHints size{};
    size.flags = PPosition | PSize;
    size.x = m.x;
    size.y = m.y;
    size.width = static_cast<int>(m.width);
    size.height = static_cast<int>(m.height);
    XSetWMNormalHints(x11.display, x11.window, &size);
}

// The window onto the primary monitor when that has moved or changed size; its ConfigureNotify
// then asks for the repaint.
void coverPrimaryMonitor() {
    MonitorRect m = primaryMonitor();
    const MonitorRect& was = x11.covered;
    // X refuses a window of zero width or height, so a monitor without a size leaves the window
    // where it is.
    if (m.width == 0 || m.height == 0) return;
    // The comparison is with the rectangle last asked for, not with the window's real geometry, so
    // repeated screen events for an unchanged monitor send no further requests.
    if (m.x == was.x && m.y == was.y && m.width == was.width && m.height == was.height) return;
    x11.covered = m;
    setNormalHints(m);
    XMoveResizeWindow(x11.display, x11.window, m.x, m.y, m.width, m.height);
}

// The server's key vector has one bit for each keycode: code 105 is bit 1 of byte 13. A
// KeymapNotify follows when focus returns, which corrects a press or release that happened while
// another window had the keyboard. Code 0 means the layout has no such key.
void resyncRightCtrl(const char keys[32]) {
    KeyCode code = XKeysymToKeycode(x11.display, XK_Control_R);
    x11.rightCtrlDown = code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

void handleKeyPress(XKeyEvent& e) {
    x11.eventState = e.state;
    KeySym sym = XkbKeycodeToKeysym(x11.display, static_cast<KeyCode>(e.keycode), 0, 0);
    // ControlMask does not tell left from right, so the right key is tracked by itself. This comes
    // before the Alt test, so the flag is also set when Alt is held.
    if (sym == XK_Control_R) x11.rightCtrlDown = true;
    // Alt combinations and F10 are the system's keys on Windows, never commands.
    if ((e.state & Mod1Mask) || sym == XK_F10) return;
    // Keys go by their unshifted symbol, but * and / by the one typed, whatever key and level
    // the layout gives them (* is Shift+8 on a US keyboard, Shift++ on a German one).
    KeySym typed = NoSymbol;
    char text[8];
    // Only the keysym is wanted here. Unlike the lookup above, this call applies the modifiers
    // held during the press.
    XLookupString(&e, text, sizeof text, &typed, nullptr);
    if (typed == XK_asterisk || typed == XK_slash) sym = typed;
    int32_t key = virtualKeyOf(sym, (e.state & x11.numLockMask) != 0, (e.state & ShiftMask) != 0);
    if (key != 0) onKeyDown(key);
}

void handleButtonPress(XButtonEvent& e) {
    x11.eventState = e.state;
    switch (e.button) {
    case Button1: onLeftButtonDown(e.x, e.y); break;
    case Button2: onMiddleButtonDown(e.x, e.y); break;
    case Button3: onRightButtonDown(e.x, e.y); break;
    // The X core protocol reports wheel turns as presses of buttons 4 and 5, one press for each
    // notch.
    case Button4: onMouseWheel(kWheelDelta); break;
    case Button5: onMouseWheel(-kWheelDelta); break;
    default: break;
    }
}

void handleEvent(XEvent& ev) {
    switch (ev.type) {
    case Expose:
        // platformDestroyWindow sets x11.window to 0, so events still queued for the destroyed
        // window fail this and the similar tests below.
        if (ev.xexpose.window == x11.window) addExposure(ev.xexpose);
        break;
    case KeyPress:
        if (ev.xkey.window == x11.window) handleKeyPress(ev.xkey);
        break;
    case KeyRelease:
        if (XkbKeycodeToKeysym(x11.display, static_cast<KeyCode>(ev.xkey.keycode), 0, 0) == XK_Control_R)
            x11.rightCtrlDown = false;
        break;
    case KeymapNotify: resyncRightCtrl(ev.xkeymap.key_vector); break;
    case ButtonPress:
        if (ev.xbutton.window == x11.window) handleButtonPress(ev.xbutton);
        break;
    case ButtonRelease:
        x11.eventState = ev.xbutton.state;
        // Wheel releases and the other buttons do nothing.
        if (ev.xbutton.window == x11.window && ev.xbutton.button == Button1) onLeftButtonUp(ev.xbutton.x, ev.xbutton.y);
        if (ev.xbutton.button == Button2) onMiddleButtonUp();
        break;
    case MotionNotify: {
        x11.eventState = ev.xmotion.state;
        int32_t flags = 0;
        if (ev.xmotion.state & Button1Mask) flags |= kMkLButton;
        if (ev.xmotion.state & ShiftMask) flags |= kMkShift;
        if (ev.xmotion.window == x11.window) onMouseMove(ev.xmotion.x, ev.xmotion.y, flags);
        break;
    }
    case MappingNotify:
        // A new keyboard layout or modifier map: keys are looked up afresh from now on.
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingModifier) findNumLock();
        break;
    case ClientMessage:
        if (ev.xclient.window == x11.window && ev.xclient.message_type == x11.wmProtocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == x11.wmDeleteWindow)
            platformDestroyWindow();
        break;
    default: handleResizeEvent(ev); break;
    }
}

}  // namespace

// Returns true when the event was a size change of the main window or a screen change, and false
// for anything else. A screen change only requests the move; the new size is recorded when the
// resulting ConfigureNotify arrives.
bool handleResizeEvent(XEvent& ev) {
    if (ev.type == ConfigureNotify) {
        if (ev.xconfigure.window != x11.window) return false;
        const unsigned w = static_cast<unsigned>(ev.xconfigure.width), h = static_cast<unsigned>(ev.xconfigure.height);
        // A shrunk window gets no exposure at all, a grown one only for its new parts: the frame
        // at the new size is rendered whole.
        if (w != x11.windowWidth || h != x11.windowHeight) platformRequestRepaint();
        x11.windowWidth = w;
        x11.windowHeight = h;
        return true;
    }
    if (!isScreenChange(ev)) return false;
    if (x11.window) coverPrimaryMonitor();
    return true;
}

// Creates the window and the resources that painting, input and waking rely on, but does not map
// it. The result is false when the window or the wake pipe cannot be made.
bool createMainWindow() {
    MonitorRect m = primaryMonitor();
    Window root = RootWindow(x11.display, x11.screen);
    XSetWindowAttributes attrs{};
    // No background: nothing clears the window, the previous frame stays until the next copy.
    attrs.background_pixmap = 0;
    // A window whose depth differs from its parent's cannot inherit the parent's border or
    // colormap; leaving either at its default would then end in a BadMatch error.
    attrs.border_pixel = 0;
    attrs.colormap = x11.colormap;
    // Pixels are kept at the top left on a resize. The default gravity would discard the old
    // frame.
    attrs.bit_gravity = NorthWestGravity;
    // StructureNotifyMask brings the ConfigureNotify that handleResizeEvent needs, and
    // KeymapStateMask the key vector for resyncRightCtrl.
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | StructureNotifyMask | KeymapStateMask | FocusChangeMask;
    x11.window = XCreateWindow(x11.display, root, m.x, m.y, m.width, m.height, 0, x11.depth, InputOutput, x11.visual,
                               CWBackPixmap | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &attrs);
    if (!x11.window) return false;

    x11.wmProtocols = atom("WM_PROTOCOLS");
    x11.wmDeleteWindow = atom("WM_DELETE_WINDOW");
    setWindowProperties(x11.window);

    // Seeding these with the requested rectangle means a first ConfigureNotify of the same size
    // asks for no extra repaint.
    x11.covered = m;
    x11.windowWidth = m.width;
    x11.windowHeight = m.height;
    setNormalHints(m);

    x11.arrowCursor = XCreateFontCursor(x11.display, XC_left_ptr);
    x11.blankCursor = makeBlankCursor(x11.window);
    XDefineCursor(x11.display, x11.window, x11.arrowCursor);

    XGCValues gcv{};
    // Area copies through this GC would otherwise queue a GraphicsExpose or NoExpose event each
    // time.
    gcv.graphics_exposures = False;
    x11.gc = XCreateGC(x11.display, x11.window, GCGraphicsExposures, &gcv);
    // Inverting flips the bits already on screen, so drawing the same points a second time
    // restores them. The plane mask confines this to the colour bits and leaves a 32-bit visual's
    // remaining bits alone.
    gcv.function = GXinvert;
    gcv.plane_mask = x11.visual->red_mask | x11.visual->green_mask | x11.visual->blue_mask;
    x11.invertGc = XCreateGC(x11.display, x11.window, GCGraphicsExposures | GCFunction | GCPlaneMask, &gcv);

    // Both regions must exist before the first paint, because platformBeginPaint destroys the old
    // ones before it makes their successors.
    x11.pending = XCreateRegion();
    x11.painting = XCreateRegion();
    int wake[2];
    // Neither end may block: awaitInput reads until the pipe is empty, and platformWakeLoop must
    // not stall its caller when the pipe is full.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    x11.wakeRead = wake[0];
    x11.wakeWrite = wake[1];
    // A remote server may offer the extension too, but it cannot attach this machine's shared
    // memory, so both tests are needed.
    x11.frameImage.shmAllowed = XShmQueryExtension(x11.display) && isLocalDisplay();
    return true;
}

// Waits for an X event, the render thread's knock or, while a frame renders, the next progress
// figure; true when the knock came or the figure is due.
bool awaitInput() {
    // poll knows nothing of Xlib's output buffer. Without the flush, requests could stay unsent
    // for as long as the loop sleeps.
    XFlush(x11.display);
    pollfd fds[2] = {{ConnectionNumber(x11.display), POLLIN, 0}, {x11.wakeRead, POLLIN, 0}};
    // An animation sets the shortest duty first, a running frame wakes the loop every 100 ms, and
    // with neither the wait has no end.
    int n = poll(fds, 2, animating() ? kAnimationTickMs : frameRunning() ? 100 : -1);
    if (n == 0) return true;
    // A failed poll, such as one interrupted by a signal, is treated like plain X input: the loop
    // simply goes round again.
    if (n < 0 || !(fds[1].revents & POLLIN)) return false;
    char drain[64];
    // Emptying the pipe merges several knocks into one wake-up. Any byte left behind would make
    // the next poll return at once.
    while (read(x11.wakeRead, drain, sizeof drain) > 0) {
    }
    return true;
}

// Each round does one thing: paint, wait, or handle a single event. Handlers end the loop by way
// of platformDestroyWindow, which clears x11.running.
void runEventLoop() {
    x11.running = true;
    XEvent ev;
    while (x11.running) {
        // A paint runs only when no input is waiting, so a burst of input renders once.
        if (paintPending() && XPending(x11.display) == 0) {
            renderFrame();
            continue;
        }
        // XPending also counts events Xlib has already read from the socket. poll cannot see
        // those, so waiting without this check could sleep on top of unhandled input.
        if (XPending(x11.display) == 0) {
            if (awaitInput()) onRenderNews();
            if (animating()) onAnimationTick(wallSeconds());
            continue;
        }
        XNextEvent(x11.display, &ev);
        handleEvent(ev);
        // A deferred close is carried out only after the event's handler has returned. The running
        // test skips it when that handler has already destroyed the window.
        if (x11.closeDeferred && x11.running) {
            x11.closeDeferred = false;
            platformDestroyWindow();
        }
    }
}

bool paintPending() { return x11.pendingWhole || !XEmptyRegion(x11.pending); }

// Exposures are only gathered here. runEventLoop paints their union once the event queue is empty.
void addExposure(const XExposeEvent& e) {
    XRectangle r{static_cast<short>(e.x), static_cast<short>(e.y), static_cast<unsigned short>(e.width),
                 static_cast<unsigned short>(e.height)};
    XUnionRectWithRegion(&r, x11.pending, x11.pending);
}

// Asks the server, so the answer can be newer than windowWidth and windowHeight, which wait for a
// ConfigureNotify. Costs a round trip, and gives 0 by 0 without a window.
ClientSize platformClientSize() {
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if (!x11.window || !XGetGeometry(x11.display, x11.window, &root, &x, &y, &w, &h, &border, &depth))
        return ClientSize{0, 0};
    return ClientSize{static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// Sets a flag only, so any number of requests before the next paint lead to one whole repaint.
void platformRequestRepaint() { x11.pendingWhole = true; }

void platformWakeLoop() {
    // A full pipe already holds a knock.
    char knock = 1;
    // The byte's value carries no meaning; a readable pipe is the whole message. A failed write is
    // ignored.
    if (write(x11.wakeWrite, &knock, 1) < 0) return;
}

// Moves the pending area into x11.painting and returns its bounding box. The region stays behind
// as the clip for platformPresent, so this call must come first.
PaintRect platformBeginPaint() {
    ClientSize c = platformClientSize();
    XDestroyRegion(x11.painting);
    x11.painting = XCreateRegion();
    // XRectangle sizes are 16 bits wide: uncapped, a width of 70000 would wrap to 4464.
    XRectangle whole{0, 0, static_cast<unsigned short>(std::min(c.width, 65535)),
                     static_cast<unsigned short>(std::min(c.height, 65535))};
    if (x11.pendingWhole) {
        XUnionRectWithRegion(&whole, x11.painting, x11.painting);
    } else {
        // Exposures never reach past the window, but the window may have shrunk since.
        Region clientArea = XCreateRegion();
        XUnionRectWithRegion(&whole, clientArea, clientArea);
        XIntersectRegion(x11.pending, clientArea, x11.painting);
        XDestroyRegion(clientArea);
    }
    // Pending is emptied before the frame is drawn, so exposures arriving later collect in the new
    // region and cause another paint.
    XDestroyRegion(x11.pending);
    x11.pending = XCreateRegion();
    x11.pendingWhole = false;
    if (XEmptyRegion(x11.painting)) return PaintRect{0, 0, 0, 0};
    XRectangle box;
    XClipBox(x11.painting, &box);
    return PaintRect{box.x, box.y, box.x + box.width, box.y + box.height};
}

void platformEndPaint() {}

// The box may cover gaps between separate exposed parts, such as two opposite corners, so the
// exact region is handed over with it.
void platformPresent(const FrameBuffer& fb) {
    if (XEmptyRegion(x11.painting)) return;
    XRectangle box;
    XClipBox(x11.painting, &box);
    putFrame(x11.frameImage, x11.window, x11.gc, fb, PaintRect{box.x, box.y, box.x + box.width, box.y + box.height},
             x11.painting);
}

// Calling this twice with the same points restores the picture. A point listed twice in one call
// likewise cancels itself out.
void platformInvertPixels(const PixelPoint* points, size_t count) {
    ClientSize c = platformClientSize();
    std::vector<XPoint> inside;
    inside.reserve(count);
    // Clipped here: far-off points would not even fit the protocol's 16-bit coordinates.
    for (size_t i = 0; i < count; ++i) {
        if (points[i].x < 0 || points[i].y < 0 || points[i].x >= c.width || points[i].y >= c.height) continue;
        inside.push_back(XPoint{static_cast<short>(points[i].x), static_cast<short>(points[i].y)});
    }
    if (!inside.empty())
        XDrawPoints(x11.display, x11.window, x11.invertGc, inside.data(), static_cast<int>(inside.size()),
                    CoordModeOrigin);
    // Sends the points now, since the event loop may not flush until its next turn.
    XFlush(x11.display);
}

// The grab keeps motion and releases coming, in window coordinates, when the pointer leaves the
// window. A refused grab leaves the flag false, so a later call tries again. Cursor 0 keeps the
// window's own cursor.
void platformCaptureMouse() {
    if (x11.pointerGrabbed) return;
    int r = XGrabPointer(x11.display, x11.window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, 0, x11.pointerHidden ? x11.blankCursor : 0, CurrentTime);
    x11.pointerGrabbed = r == GrabSuccess;
}

void platformReleaseMouse() {
    XUngrabPointer(x11.display, CurrentTime);
    x11.pointerGrabbed = false;
    XFlush(x11.display);
}

void platformShowPointer(bool visible) {
    // Remembered so that a grab made later also starts with the blank cursor.
    x11.pointerHidden = !visible;
    Cursor c = visible ? x11.arrowCursor : x11.blankCursor;
    XDefineCursor(x11.display, x11.window, c);
    // The grab's cursor rules outside the window; keep it hidden there too.
    if (x11.pointerGrabbed)
        XChangeActivePointerGrab(x11.display, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 visible ? 0 : x11.blankCursor, CurrentTime);
    XFlush(x11.display);
}

bool platformRightCtrlDown() { return x11.rightCtrlDown; }

// This is the modifier state of the last key press, button or motion event. X reports the state
// from just before an event, so pressing Shift alone shows only with the next one.
bool platformShiftDown() { return (x11.eventState & ShiftMask) != 0; }

// Asks the server for the present position relative to the window. It may be negative or past the
// edges when the pointer is outside.
PixelPoint platformCursorPos() {
    Window root, child;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(x11.display, x11.window, &root, &child, &rootX, &rootY, &x, &y, &mask);
    return PixelPoint{x, y};
}

void platformDestroyWindow() {
    if (!x11.window) return;
    XDestroyWindow(x11.display, x11.window);
    // Cleared before onDestroy runs, so a nested call returns at the first test and
    // platformClientSize reports 0 by 0.
    x11.window = 0;
    onDestroy();
    x11.running = false;
}

void platformMessageBox(const char* text, const char* caption, MessageIcon icon) {
    runMessageBox(text, caption, icon);
}

