// The X11 program: opens the display and the window, shows the first frame, runs the loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "app/frame_scheduler.h"
#include "app/handlers.h"
#include "app/help_text.h"
#include "output/image_file.h"
#include "platform/platform.h"
#include "platform/x11/x11_backend.h"

#include <X11/XKBlib.h>

namespace {

// Stopped while a screenshot is being written: the temporary goes, then the signal ends the
// process as it would have.
void onStopSignal(int sig) {
    if (const char* tmp = openTemporaryName()) ::unlink(tmp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void removeTemporaryOnStop() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        // One the parent ignores stays ignored (nohup).
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, onStopSignal);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version need no display.
    if (int code = explorerCommandLine(argc, argv); code >= 0) return code;
    if (int failed = openDisplay()) return failed;
    removeTemporaryOnStop();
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
