// X11 start-up: the display, its visual, the primary monitor, the NumLock modifier; and the close.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/x11/x11_backend.h"

#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

X11Session x11;

namespace {

// The default visual when it is TrueColor, otherwise the first TrueColor one of 24 or 32 bits.
bool chooseVisual() {
    Visual* v = DefaultVisual(x11.display, x11.screen);
    if (v->c_class == TrueColor) {
        x11.visual = v;
        x11.depth = DefaultDepth(x11.display, x11.screen);
        x11.colormap = DefaultColormap(x11.display, x11.screen);
        return true;
    }
    XVisualInfo info;
    for (int depth : {24, 32}) {
        if (XMatchVisualInfo(x11.display, x11.screen, depth, TrueColor, &info)) {
            x11.visual = info.visual;
            x11.depth = info.depth;
            x11.colormap = XCreateColormap(x11.display, RootWindow(x11.display, x11.screen), info.visual, AllocNone);
            return true;
        }
    }
    return false;
}

// RandR's news of a resized screen (1.0) and of changed monitors and outputs (1.2), for the window
// to keep covering the primary monitor.
void watchScreenChanges() {
    int errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(x11.display, &x11.randrEventBase, &errorBase) ||
        !XRRQueryVersion(x11.display, &major, &minor)) {
        x11.randrEventBase = -1;
        return;
    }
    x11.randrVersion = major * 100 + minor;
    int mask = RRScreenChangeNotifyMask;
    if (x11.randrVersion >= 102) mask |= RRCrtcChangeNotifyMask | RROutputChangeNotifyMask;
    XRRSelectInput(x11.display, RootWindow(x11.display, x11.screen), mask);
}

}  // namespace

// RandR's primary monitor when there are several, otherwise the whole screen. The root's size is
// asked of the server: the screen may have changed since start-up.
MonitorRect primaryMonitor() {
    Window root = RootWindow(x11.display, x11.screen);
    MonitorRect whole{0, 0, static_cast<unsigned>(DisplayWidth(x11.display, x11.screen)),
                      static_cast<unsigned>(DisplayHeight(x11.display, x11.screen))};
    Window rootOfRoot;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (XGetGeometry(x11.display, root, &rootOfRoot, &x, &y, &w, &h, &border, &depth) && w > 0 && h > 0)
        whole = MonitorRect{0, 0, w, h};
    if (x11.randrVersion < 105) return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x11.display, root, True, &count);
    if (!monitors) return whole;
    MonitorRect chosen = whole;
    if (count > 1) {
        int pick = 0;
        for (int i = 0; i < count; ++i)
            if (monitors[i].primary) pick = i;
        chosen = MonitorRect{monitors[pick].x, monitors[pick].y, static_cast<unsigned>(monitors[pick].width),
                             static_cast<unsigned>(monitors[pick].height)};
    }
    XRRFreeMonitors(monitors);
    // A monitor left outside a screen that has shrunk since counts for what of it is still there.
    const long right = std::min<long>(chosen.x + static_cast<long>(chosen.width), whole.width);
    const long bottom = std::min<long>(chosen.y + static_cast<long>(chosen.height), whole.height);
    const long left = std::max(chosen.x, 0), top = std::max(chosen.y, 0);
    if (right <= left || bottom <= top) return whole;
    return MonitorRect{static_cast<int>(left), static_cast<int>(top), static_cast<unsigned>(right - left),
                       static_cast<unsigned>(bottom - top)};
}

bool isScreenChange(XEvent& ev) {
    if (x11.randrEventBase < 0) return false;
    if (ev.type == x11.randrEventBase + RRScreenChangeNotify) {
        XRRUpdateConfiguration(&ev);
        return true;
    }
    return ev.type == x11.randrEventBase + RRNotify;
}

bool isLocalDisplay() {
    const char* name = DisplayString(x11.display);
    return name && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

void findNumLock() {
    x11.numLockMask = 0;
    KeyCode numLock = XKeysymToKeycode(x11.display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(x11.display);
    if (!map) return;
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numLock != 0 && map->modifiermap[mod * map->max_keypermod + k] == numLock) x11.numLockMask = 1u << mod;
    XFreeModifiermap(map);
}

int openDisplay() {
    x11.display = XOpenDisplay(nullptr);
    if (!x11.display) {
        std::fprintf(stderr, "orbelin: cannot open display \"%s\"\n", XDisplayName(nullptr));
        return 2;
    }
    x11.screen = DefaultScreen(x11.display);
    if (!chooseVisual()) {
        std::fprintf(stderr, "orbelin: the display \"%s\" offers no TrueColor visual\n", DisplayString(x11.display));
        XCloseDisplay(x11.display);
        return 2;
    }
    watchScreenChanges();
    return 0;
}

void closeDisplay() {
    freeImage(x11.frameImage);
    if (x11.pending) XDestroyRegion(x11.pending);
    if (x11.painting) XDestroyRegion(x11.painting);
    XCloseDisplay(x11.display);
}
