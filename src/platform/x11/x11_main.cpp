// The X11 program: opens the display and the window, shows the first frame, runs the loop.
#include <cstdio>
#include <cstdlib>

#include "app/frame_scheduler.h"
#include "app/handlers.h"
#include "app/help_text.h"
#include "platform/platform.h"
#include "platform/x11/x11_backend.h"

#include <X11/XKBlib.h>

int main(int argc, char** argv) {
    // --help and --version need no display.
    if (int code = explorerCommandLine(argc, argv); code >= 0) return code;
    if (int failed = openDisplay()) return failed;
    if (!createMainWindow()) {
        std::fprintf(stderr, "orbelin: cannot create the window\n");
        XCloseDisplay(x11.display);
        return 2;
    }
    findNumLock();
    // Held keys then repeat as presses only, without a fake release before each.
    XkbSetDetectableAutoRepeat(x11.display, True, nullptr);

    XMapWindow(x11.display, x11.window);
    // The first frame goes up before any input is handled: wait for the first exposure only.
    XEvent ev;
    XWindowEvent(x11.display, x11.window, ExposureMask, &ev);
    platformRequestRepaint();
    renderFrame();
    // Later frames render on their own thread while the loop takes input.
    enableFrameThread();

    runEventLoop();
    closeDisplay();
    // A row still running must not meet the static destructors.
    if (!finishRendering()) std::_Exit(0);
    return 0;
}
