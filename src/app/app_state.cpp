// The one AppState and its starting values.
#include "app/app_state.h"

AppState appState = {kJuliaStart, kMandelbrotStart, kNewtonStart, &appState.juliaParams, Julia, 0, 0, 0.0,
                     FrameBuffer{}, DragState{}, 0};

void resetAppState() {
    appState = AppState{kJuliaStart, kMandelbrotStart, kNewtonStart, nullptr, Julia, 0, 0, 0.0, FrameBuffer{},
                        DragState{}, 0};
    appState.activeParams = &appState.juliaParams;
}

FractalParams& paramsOf(FractalMode mode) {
    switch (mode) {
    case Mandelbrot: return appState.mandelbrotParams;
    case Newton: return appState.newtonParams;
    default: return appState.juliaParams;
    }
}

ViewRecord activeView(int32_t width, int32_t height) {
    return ViewRecord{appState.mode, *appState.activeParams, appState.banding, width, height};
}
