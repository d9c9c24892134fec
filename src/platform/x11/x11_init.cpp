// X11 start-up: the display, its visual, the primary monitor, the NumLock modifier; and the close.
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

}  // namespace

// RandR's primary monitor when there are several, otherwise the whole screen.
MonitorRect primaryMonitor() {
    MonitorRect whole{0, 0, static_cast<unsigned>(DisplayWidth(x11.display, x11.screen)),
                      static_cast<unsigned>(DisplayHeight(x11.display, x11.screen))};
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(x11.display, &eventBase, &errorBase)) return whole;
    int major = 0, minor = 0;
    if (!XRRQueryVersion(x11.display, &major, &minor) || major * 100 + minor < 105) return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(x11.display, RootWindow(x11.display, x11.screen), True, &count);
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
    return chosen;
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
    return 0;
}

void closeDisplay() {
    freeImage(x11.frameImage);
    if (x11.pending) XDestroyRegion(x11.pending);
    if (x11.painting) XDestroyRegion(x11.painting);
    XCloseDisplay(x11.display);
}
