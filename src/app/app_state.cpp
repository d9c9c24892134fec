// The one AppState and its starting values.
#include "app/app_state.h"

#include <algorithm>
#include <cmath>

#include "view/deep_view.h"
#include "view/formula.h"

AppState appState = {startParams(Julia), startParams(Mandelbrot), startParams(Newton), &appState.juliaParams, Julia, 0, 0, 0.0,
                     FrameBuffer{}, DragState{}, 0};

void resetAppState() {
    appState = AppState{startParams(Julia), startParams(Mandelbrot), startParams(Newton), nullptr, Julia, 0, 0, 0.0, FrameBuffer{},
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

// A reference to the slot itself, so a caller can fill or clear it; one held across a mode change
// still names the old mode's slot.
std::optional<DeepCoords>& activeDeep() { return appState.deep[appState.mode]; }

ViewRecord activeView(int32_t width, int32_t height) {
    ViewRecord v{appState.mode, *appState.activeParams, appState.banding, width, height};
    v.colouring = appState.colouring;
    v.colourPeriod = appState.colourPeriod;
    v.palette = appState.palette;
    v.slopes = appState.slopes;
    v.slopeAngle = appState.slopeAngle;
    // A deep record the doubles hold again is the doubles' view, as a loaded view text would be.
    if (const auto& d = activeDeep(); d && !exactInDoubles(*d)) v.deep = *d;
    // The deep engine draws roots only for the mode whose colouring they are: such a view is the
    // seed colouring's, and says so (its saved text renders back).
    if (v.colouring == Colouring::Roots && !colouringFitsMode(Colouring::Roots, v.mode) &&
        needsDeepEngine(v.mode, width, height, v.params))
        v.colouring = Colouring::Seed;
    return v;
}

void toggleColouring() {
    appState.colouring = appState.colouring == Colouring::Cycle ? Colouring::Seed : Colouring::Cycle;
}

void toggleShadedColouring() {
    const Colouring shaded = formulaOf(appState.mode).shading;
    appState.colouring = appState.colouring == shaded ? Colouring::Seed : shaded;
}

void toggleSlopes() { appState.slopes = appState.slopes == 0 ? kKeySlopes : 0; }

bool turnSlopeLight() {
    if (appState.slopes == 0) return false;
    appState.slopeAngle = std::fmod(appState.slopeAngle + kKeySlopeTurn, 360.0);
    return true;
}

bool scaleColourPeriod(double factor) {
    if (appState.colouring != Colouring::Cycle) return false;
    double from = appState.colourPeriod == kAutoColourPeriod ? appState.shownColourPeriod : appState.colourPeriod;
    // Also turns away a NaN, which from <= 0 would let through.
    if (!(from > 0)) return false;
    // Stores a number even where the period was auto, so it is fixed from here on. A period of
    // 0.02 halved gives 0.01, which is raised to 0.015625.
    appState.colourPeriod = std::clamp(from * factor, 1.0 / 64, kMaxColourPeriod);
    return true;
}
