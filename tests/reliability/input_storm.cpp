// Sends a storm of random XTest input to whatever window is under the pointer: keys (commands
// and others, with and without modifiers), drags with both buttons, motion and wheel notches,
// with F2 pressed a fixed number of times at evenly spaced points (never with Alt or the right-hand
// Ctrl key held, so each one is a command). Escape and F1 are never sent. Every press gets its release.
//
//   input_storm EVENTS SECONDS SEED F2_COUNT WIDTH HEIGHT
//
// Stops after EVENTS events or SECONDS seconds, whichever comes first, and prints
// "sent N events, F2 M" on standard output (M is F2_COUNT unless time ran out).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Storm {
    Display* dpy;
    std::mt19937 rng;
    int width, height;
    long sent = 0;
    bool altDown = false, shiftDown = false, ctrlDown = false, leftDown = false, rightDown = false;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    void keyEvent(KeySym sym, bool press) {
        KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code == 0) return;
        XTestFakeKeyEvent(dpy, code, press, CurrentTime);
        ++sent;
    }
    void tap(KeySym sym) { keyEvent(sym, true); keyEvent(sym, false); }
    void toggle(KeySym sym, bool& down) { down = !down; keyEvent(sym, down); }
    void button(unsigned n, bool press) { XTestFakeButtonEvent(dpy, n, press, CurrentTime); ++sent; }
    void motion() {
        // Now and then leave the screen's edge too, so clipping paths get their share.
        int x = pick(10) == 0 ? (pick(2) ? 0 : width - 1) : pick(width);
        int y = pick(10) == 0 ? (pick(2) ? 0 : height - 1) : pick(height);
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        ++sent;
    }
    void f2() {
        // With Alt or the right-hand Ctrl key held F2 is no command.
        if (altDown) toggle(XK_Alt_L, altDown);
        if (ctrlDown) toggle(XK_Control_R, ctrlDown);
        tap(XK_F2);
    }
    void randomEvent() {
        static const KeySym commands[] = {XK_Tab,  XK_Left,  XK_Right,      XK_Up,          XK_Down,  XK_Home,
                                          XK_equal, XK_minus, XK_KP_Add,    XK_KP_Subtract, XK_Prior, XK_Next,
                                          XK_F3,   XK_F4,    XK_space,      XK_KP_Left,     XK_KP_Up, XK_plus,
                                          XK_a,    XK_z,     XK_1,          XK_Return,      XK_F5,    XK_F12};
        int r = pick(100);
        if (r < 40) {
            tap(commands[pick(sizeof commands / sizeof commands[0])]);
        } else if (r < 44) {
            toggle(XK_Shift_L, shiftDown);
        } else if (r < 48) {
            toggle(XK_Control_R, ctrlDown);
        } else if (r < 50) {
            toggle(XK_Alt_L, altDown);
        } else if (r < 75) {
            motion();
        } else if (r < 85) {
            leftDown = !leftDown;
            button(1, leftDown);
        } else if (r < 88) {
            rightDown = !rightDown;
            button(3, rightDown);
        } else {
            button(pick(2) ? 4 : 5, true);
            button(pick(2) ? 4 : 5, false);
        }
    }
    void releaseAll() {
        if (leftDown) button(1, leftDown = false);
        if (rightDown) button(3, rightDown = false);
        if (shiftDown) toggle(XK_Shift_L, shiftDown);
        if (ctrlDown) toggle(XK_Control_R, ctrlDown);
        if (altDown) toggle(XK_Alt_L, altDown);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: input_storm EVENTS SECONDS SEED F2_COUNT WIDTH HEIGHT\n");
        return 2;
    }
    long events = std::atol(argv[1]);
    double seconds = std::atof(argv[2]);
    long f2Count = std::atol(argv[4]);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "input_storm: cannot open the display\n");
        return 1;
    }
    int evBase, errBase, major, minor;
    if (!XTestQueryExtension(dpy, &evBase, &errBase, &major, &minor)) {
        std::fprintf(stderr, "input_storm: the server has no XTest\n");
        return 1;
    }
    Storm s{dpy, std::mt19937(static_cast<unsigned>(std::atol(argv[3]))), std::atoi(argv[5]), std::atoi(argv[6])};
    auto start = std::chrono::steady_clock::now();
    long f2Sent = 0;
    long spacing = f2Count > 0 ? events / (f2Count + 1) : events + 1;
    for (long i = 1; i <= events; ++i) {
        s.randomEvent();
        if (i % spacing == 0 && f2Sent < f2Count) {
            s.f2();
            ++f2Sent;
        }
        if (i % 256 == 0) {
            // Let the program drain its queue a little, as a fast hand would.
            XSync(dpy, False);
            std::chrono::duration<double> used = std::chrono::steady_clock::now() - start;
            if (used.count() > seconds) break;
        }
    }
    while (f2Sent < f2Count && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <= seconds) {
        s.f2();
        ++f2Sent;
    }
    s.releaseAll();
    XSync(dpy, False);
    XCloseDisplay(dpy);
    std::printf("sent %ld events, F2 %ld\n", s.sent, f2Sent);
    return 0;
}
