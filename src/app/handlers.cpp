// Keyboard and mouse commands, the paint cycle on the window, and F2's files.
#include "app/handlers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/deep_nav.h"
#include "app/drag_arrow.h"
#include "app/help_text.h"
#include "app/keys.h"
#include "app/minibrot_job.h"
#include "app/palettes.h"
#include "app/start_view.h"
#include "output/param_log.h"
#include "output/screenshot.h"
#include "platform/platform.h"
#include "overlay/draw.h"
#include "overlay/font8x8.h"
#include "overlay/hud.h"
#include "render/paint.h"
#include "view/deep_view.h"
#include "view/formula.h"
#include "view/view.h"

namespace {

// With the display shown, the drag's end snaps onto the window's middle from this close
// (pixels, on both axes).
constexpr int32_t kCenterSnapRadius = 16;
// The zoom of one wheel notch (a delta of 120), and 1/120 as the double nearest it, so that a
// notch's exponent is exactly 1.
constexpr double kWheelZoomFactor = 1.1;
constexpr double kPerWheelDelta = 0.008333333333333333;
// Shift's drag snap to 45-degree steps: the angle in steps (4/pi) and a step's angle (pi/4), as
// these doubles.
constexpr double kStepsPerRadian = 1.2732395447351628;
constexpr double kRadiansPerStep = 0.7853981633974483;

void pressF2();
void messageBox(const char* text, const char* caption, MessageIcon icon);

void hidePointer() {
    // A second press without a release must not hide it twice: the release shows it once.
    if (appState.pointerHidden) return;
    appState.pointerHidden = 1;
    platformShowPointer(false);
}

void showPointer() {
    if (!appState.pointerHidden) return;
    appState.pointerHidden = 0;
    platformShowPointer(true);
}

void juliaConstantKey(FractalParams& p, int32_t key) {
    switch (key) {
    case kVkLeft: p.cRe -= 0.0001; break;
    case kVkRight: p.cRe += 0.0001; break;
    case kVkUp: p.cIm += 0.0001; break;
    case kVkDown: p.cIm -= 0.0001; break;
    default: return;
    }
    platformRequestRepaint();
}

void recentreOnCursor(FractalParams& p) {
    PixelPoint c = platformCursorPos();
    ClientSize size = platformClientSize();
    double s = pixelScale(size.width, p.zoom);
    p.centerX = p.centerX + (c.x - size.width / 2.0) * s;
    p.centerY = p.centerY + (c.y - size.height / 2.0) * s;
}

// Keypad * and /: the same range as the plus and minus keys, and halving stops at 1.
int32_t doubledLimit(int32_t n) {
    if (n > INT32_MAX / 2) return INT32_MAX;
    if (n < INT32_MIN / 2) return INT32_MIN;
    return n * 2;
}

int32_t halvedLimit(int32_t n) { return n / 2 < 1 ? 1 : n / 2; }

// The active deep record for a move, or null on the double path. A record gets one when the
// move would take it from doubles that resolve a pixel to doubles that do not (`after`: the
// record the double move gives); it keeps it while it is that deep.
DeepCoords* deepFor(const FractalParams& after, int32_t width) {
    std::optional<DeepCoords>& d = activeDeep();
    const FractalParams& p = *appState.activeParams;
    if (!d && doublesResolve(width, p) && !doublesResolve(width, after))
        d = deepRecordOf(p, width);
    return d ? &*d : nullptr;
}

// The doubles of the record from its deep part; a deep part that the doubles hold again at a
// depth they resolve goes, and the moves are the doubles' once more.
void settleDeep(int32_t width) {
    std::optional<DeepCoords>& d = activeDeep();
    if (!d) return;
    FractalParams& p = *appState.activeParams;
    roundDeepInto(*d, p);
    if (doublesResolve(width, p) && exactInDoubles(*d)) d.reset();
}

// The double path's step of 0.0001 as the decimal it stands for: the double 0.0001's binary tail
// would show in the deep record's digits.
void addTenThousandth(BigFloat& c, int sign) { c.addDecimalSteps(sign, -4); }

void deepJuliaConstantKey(DeepCoords& d, int32_t key) {
    switch (key) {
    case kVkLeft: addTenThousandth(d.cRe, -1); break;
    case kVkRight: addTenThousandth(d.cRe, 1); break;
    case kVkUp: addTenThousandth(d.cIm, 1); break;
    case kVkDown: addTenThousandth(d.cIm, -1); break;
    default: return;
    }
    settleDeep(platformClientSize().width);
    platformRequestRepaint();
}

// J: from the Mandelbrot set to the Julia set of the point under the pointer, its record's
// centre and zoom at their start; from that Julia set back to the Mandelbrot view. False in
// Newton mode, where it does nothing.
bool juliaAtPointer() {
    if (appState.mode == Julia) {
        appState.mode = Mandelbrot;
        appState.activeParams = &paramsOf(Mandelbrot);
        return true;
    }
    if (appState.mode != Mandelbrot) return false;
    const PixelPoint at = platformCursorPos();
    const ClientSize size = platformClientSize();
    const FractalParams& m = paramsOf(Mandelbrot);
    FractalParams& j = paramsOf(Julia);
    const FractalParams start = startParams(Julia);
    j.zoom = start.zoom;
    j.centerX = start.centerX;
    j.centerY = start.centerY;
    std::optional<DeepCoords> deepC;
    if (const std::optional<DeepCoords>& md = appState.deep[Mandelbrot]) {
        DeepCoords point = *md;
        deepRecentre(point, at.x, at.y, size.width, size.height);
        j.cRe = point.centerX.toDouble();
        j.cIm = point.centerY.toDouble();
        DeepCoords jd = deepFromParams(j, point.centerX.bits());
        jd.cRe = point.centerX;
        jd.cIm = point.centerY;
        deepC = jd;
    } else {
        const double s = pixelScale(size.width, m.zoom);
        j.cRe = m.centerX + (at.x - size.width / 2.0) * s;
        j.cIm = m.centerY + (at.y - size.height / 2.0) * s;
    }
    appState.mode = Julia;
    appState.activeParams = &j;
    activeDeep() = deepC;
    settleDeep(size.width);
    return true;
}

// N and Shift+N: the search from the plane point under the pointer, as Space would find it.
void searchMinibrot(bool halfway) {
    PixelPoint c = platformCursorPos();
    ClientSize size = platformClientSize();
    ViewRecord view = activeView(size.width, size.height);
    if (const std::optional<DeepCoords>& d = activeDeep()) {
        DeepCoords at = *d;
        deepRecentre(at, c.x, c.y, size.width, size.height);
        startMinibrotSearch(view, at.centerX, at.centerY, halfway);
        return;
    }
    const FractalParams& p = *appState.activeParams;
    double s = pixelScale(size.width, p.zoom);
    double x = p.centerX + (c.x - size.width / 2.0) * s;
    double y = p.centerY + (c.y - size.height / 2.0) * s;
    long bits = workingBits(size.width, fromDouble(p.zoom, kMinWorkingBits), x, y);
    startMinibrotSearch(view, fromDouble(x, bits), fromDouble(y, bits), halfway);
}

// The search's outcome: the view moves onto the minibrot (while the Mandelbrot set is still
// shown), and the status line says what was found or why nothing was.
void applyMinibrot(const MinibrotNews& m) {
    if (m.found) {
        if (appState.mode != Mandelbrot) return;
        FractalParams& p = *appState.activeParams;
        p.zoom = m.view.params.zoom;
        p.centerX = m.view.params.centerX;
        p.centerY = m.view.params.centerY;
        p.maxIter = m.view.params.maxIter;
        activeDeep() = m.view.deep;
        appState.minibrotNote = "minibrot period " + std::to_string(m.period);
    } else {
        appState.minibrotNote = m.why;
    }
    ClientSize c = platformClientSize();
    appState.minibrotNoteView = activeView(c.width, c.height);
    platformRequestRepaint();
}

// Whether two views show the same place of the same fractal (the note stays over other changes).
bool samePlace(const ViewRecord& a, const ViewRecord& b) {
    if (a.mode != b.mode || a.params.zoom != b.params.zoom || a.params.centerX != b.params.centerX ||
        a.params.centerY != b.params.centerY || a.deep.has_value() != b.deep.has_value())
        return false;
    return !a.deep || (a.deep->zoom == b.deep->zoom && a.deep->centerX == b.deep->centerX &&
                       a.deep->centerY == b.deep->centerY);
}

}  // namespace

bool zoomAboutPoint(FractalParams& p, int32_t x, int32_t y, double factor, ClientSize size) {
    if (p.zoom > 0 && &p == appState.activeParams) {
        FractalParams after = p;
        after.zoom = p.zoom * factor;
        if (DeepCoords* d = deepFor(after, size.width)) {
            if (!deepZoomAboutPoint(*d, x, y, BigFloat(factor), size.width, size.height)) return false;
            settleDeep(size.width);
            return true;
        }
    }
    double zoom = p.zoom * factor;
    if (!(zoom > 0) || !std::isfinite(zoom)) return false;
    // The plane point under (x, y) with the old pixel scale, as Space finds it ...
    double s = pixelScale(size.width, p.zoom);
    double px = p.centerX + (x - size.width / 2.0) * s;
    double py = p.centerY + (y - size.height / 2.0) * s;
    // ... and the centre that puts it there again with the new one.
    double s1 = pixelScale(size.width, zoom);
    p.zoom = zoom;
    p.centerX = px - (x - size.width / 2.0) * s1;
    p.centerY = py - (y - size.height / 2.0) * s1;
    return true;
}

namespace {

// Each command's effect; true when the view changed and a repaint follows.
using KeyRun = bool (*)(int32_t key);

bool pressEscape(int32_t) {
    // A running minibrot search is stopped first; the next Escape quits.
    if (minibrotSearchRunning()) stopMinibrotSearch();
    else platformDestroyWindow();
    return false;
}

bool pressHome(int32_t) {
    FractalParams& p = *appState.activeParams;
    p.centerY = 0;
    p.centerX = formulaOf(appState.mode).homeCenterX;
    if (std::optional<DeepCoords>& d = activeDeep()) {
        d->centerY.set(0.0);
        d->centerX.set(p.centerX);
        settleDeep(platformClientSize().width);
    }
    return true;
}

// One pixel, of the deep record where there is one; with right Ctrl the Julia constant.
bool pressArrow(int32_t key) {
    FractalParams& p = *appState.activeParams;
    if (platformRightCtrlDown()) {
        if (activeDeep()) deepJuliaConstantKey(*activeDeep(), key);
        else juliaConstantKey(p, key);
        return false;
    }
    const int32_t w = platformClientSize().width;
    const double dx = key == kVkLeft ? -1 : key == kVkRight ? 1 : 0;
    const double dy = key == kVkUp ? -1 : key == kVkDown ? 1 : 0;
    if (DeepCoords* d = activeDeep() ? &*activeDeep() : nullptr) {
        deepPan(*d, w, dx, dy);
        settleDeep(w);
        return true;
    }
    const double s = pixelScale(w, p.zoom);
    if (dx < 0) p.centerX -= s;
    if (dx > 0) p.centerX += s;
    if (dy < 0) p.centerY -= s;
    if (dy > 0) p.centerY += s;
    return true;
}

bool pressSpace(int32_t) {
    if (DeepCoords* d = activeDeep() ? &*activeDeep() : nullptr) {
        const PixelPoint c = platformCursorPos();
        const ClientSize size = platformClientSize();
        deepRecentre(*d, c.x, c.y, size.width, size.height);
        settleDeep(size.width);
    } else {
        recentreOnCursor(*appState.activeParams);
    }
    return true;
}

bool pressPlusMinus(int32_t key) {
    int32_t& n = appState.activeParams->maxIter;
    // Held at the ends of the range instead of overflowing.
    if (key == kVkOemPlus || key == kVkAdd) {
        if (n < INT32_MAX) n += 1;
    } else if (n > INT32_MIN) {
        n -= 1;
    }
    return true;
}

bool pressTimesDivide(int32_t key) {
    int32_t& n = appState.activeParams->maxIter;
    n = key == kVkMultiply ? doubledLimit(n) : halvedLimit(n);
    return true;
}

bool pressAutoLimit(int32_t) {
    appState.autoLimit = appState.autoLimit == 0 ? 1 : 0;
    appState.limitTrack = AutoLimitTrack{};
    return true;
}

bool pressHue(int32_t key) {
    double& hue = appState.activeParams->hue;
    if (key == kVkPrior) {
        hue += 1;
        if (hue > 360) hue = 0;
    } else {
        hue -= 1;
        if (!(hue >= 0)) hue = 360;
    }
    return true;
}

bool pressClickZoom(int32_t key) {
    const int32_t z = key == kVkOem4 ? appState.clickZoom / 2 : appState.clickZoom * 2;
    if (z < kClickZoomMin || z > kClickZoomMax) return false;
    appState.clickZoom = z;
    return true;
}

bool pressReset(int32_t) {
    *appState.activeParams = startParams(appState.mode);
    activeDeep().reset();
    return true;
}

bool pressTab(int32_t) {
    appState.mode = static_cast<FractalMode>((appState.mode + 1) % kModeCount);
    appState.activeParams = &paramsOf(appState.mode);
    return true;
}

bool pressJ(int32_t) { return juliaAtPointer(); }

bool pressN(int32_t) {
    // Its repaint comes with the outcome.
    if (appState.mode == Mandelbrot) searchMinibrot(platformShiftDown());
    return false;
}

bool pressF1(int32_t) {
    messageBox("Help is coming soon!", "Info", MessageIcon::None);
    return false;
}

bool pressF2(int32_t) {
    pressF2();
    return false;
}

bool pressF3(int32_t) {
    appState.hudVisible = appState.hudVisible == 0 ? 1 : 0;
    return true;
}

bool pressF4(int32_t) {
    appState.banding = appState.banding == 0 ? 1 : 0;
    return true;
}

// F5 to F7 are this program's own: the cycling colouring and its period.
bool pressF5(int32_t) {
    toggleColouring();
    return true;
}

bool pressF6F7(int32_t key) { return scaleColourPeriod(key == kVkF6 ? 0.5 : 2); }

// D and S: the colourings from the derivative (and Newton's roots), this program's own too.
bool pressD(int32_t) {
    toggleShadedColouring();
    return true;
}

bool pressS(int32_t) {
    if (!platformShiftDown()) {
        toggleSlopes();
        return true;
    }
    return turnSlopeLight();
}

// P: the next palette, this program's own.
bool pressP(int32_t) { return nextPalette(); }

bool pressHelp(int32_t);

// The explorer's inputs in the order the help lists them: the keys that run each (none for the
// pointer's, which have handlers of their own), the help's two columns (a second line of the
// text after a new line) and the effect. Only the rows marked so work with right Ctrl held.
struct KeyCommand {
    int32_t keys[4];
    const char* label;
    const char* help;
    KeyRun run;
    bool withRightCtrl;
};

const KeyCommand kKeyCommands[] = {
    {{}, "Left drag", "pan (Shift: 45 degree steps)", nullptr, false},
    {{}, "Wheel", "zoom by 1.1 a notch", nullptr, false},
    {{}, "Right click", "zoom in x2 about the pointer", nullptr, false},
    {{}, "Shift+right click", "zoom out x2 about the pointer", nullptr, false},
    {{kVkOem4, kVkOem6}, "[ and ]", "right click's factor /2 and x2", pressClickZoom, false},
    {{}, "Middle button held", "zoom in toward the pointer\n(Shift at the press: out)", nullptr, false},
    {{kVkLeft, kVkRight, kVkUp, kVkDown}, "Arrows", "move the view by one pixel", pressArrow, true},
    {{}, "Right Ctrl+arrows", "change the Julia constant c", nullptr, false},
    {{kVkOemPlus, kVkAdd, kVkOemMinus, kVkSubtract}, "+ and -", "iteration limit +1 and -1", pressPlusMinus, false},
    {{kVkMultiply, kVkDivide}, "* and /", "iteration limit x2 and /2", pressTimesDivide, false},
    {{kVkKeyA}, "A", "limit auto: follows each frame", pressAutoLimit, false},
    {{kVkPrior, kVkNext}, "Page Up, Page Down", "hue rotation +1 and -1 degree", pressHue, false},
    {{kVkSpace}, "Space", "centre on the pointer", pressSpace, false},
    {{kVkHome}, "Home", "reset the centre", pressHome, true},
    {{kVkKeyR}, "R", "reset this fractal's view", pressReset, false},
    {{kVkTab}, "Tab", "next fractal", pressTab, false},
    {{kVkKeyJ}, "J", "Julia set of the point under the\npointer; in it, back to Mandelbrot", pressJ, false},
    {{kVkF1}, "F1", "info box", pressF1, false},
    {{kVkF2}, "F2", "log the view, save a screenshot", pressF2, false},
    {{kVkF3}, "F3", "heads-up display", pressF3, false},
    {{kVkF4}, "F4", "banded colouring", pressF4, false},
    {{kVkF5}, "F5", "cycling colouring on and off", pressF5, false},
    {{kVkF6, kVkF7}, "F6 and F7", "its period /2 and x2", pressF6F7, false},
    {{kVkKeyD}, "D", "distance colouring on and off\n(Newton: the roots colouring)", pressD, false},
    {{kVkKeyS}, "S", "slope shading on and off", pressS, false},
    {{}, "Shift+S", "turn its light by 45 degrees", nullptr, false},
    {{kVkKeyP}, "P", "next palette: built-in, then each\none shipped with the program", pressP, false},
    {{kVkKeyN}, "N", "zoom to the minibrot by the pointer", pressN, false},
    {{}, "Shift+N", "halfway there: its embedded Julias", nullptr, false},
    {{kVkKeyH}, "H", "this help", pressHelp, false},
    {{kVkEscape}, "Escape", "quit (first: stop a minibrot search)", pressEscape, true},
};

// The help's left column.
constexpr size_t kHelpLabelWidth = 20;

std::string makeHelpKeys() {
    std::string out;
    for (const KeyCommand& c : kKeyCommands) {
        std::string help = c.help;
        std::string label = c.label;
        for (size_t start = 0;;) {
            const size_t end = help.find('\n', start);
            if (!out.empty()) out += '\n';
            out += label + std::string(kHelpLabelWidth - label.size(), ' ') + help.substr(start, end - start);
            label.clear();
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

bool pressHelp(int32_t) {
    messageBox(helpKeys().c_str(), "Keys and mouse", MessageIcon::None);
    return false;
}

}  // namespace

const std::string& helpKeys() {
    static const std::string text = makeHelpKeys();
    return text;
}

void onKeyDown(int32_t key) {
    if (key == 0) return;
    for (const KeyCommand& c : kKeyCommands) {
        if (!c.run || std::find(std::begin(c.keys), std::end(c.keys), key) == std::end(c.keys)) continue;
        // With the right-hand Ctrl held only the rows marked so run.
        if (platformRightCtrlDown() && !c.withRightCtrl) return;
        if (c.run(key)) platformRequestRepaint();
        return;
    }
}

void drawDragArrow(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<PixelPoint> pixels = dragArrowPixels(x0, y0, x1, y1);
    platformInvertPixels(pixels.data(), pixels.size());
}

void snapDragAngle() {
    DragState& d = appState.drag;
    double dx = static_cast<double>(d.currentX - d.startX);
    double dy = static_cast<double>(d.currentY - d.startY);
    double len = std::sqrt(dx * dx + dy * dy);
    double theta = std::atan2(dy, dx);
    double k = std::round(theta * kStepsPerRadian);
    double phi = k * kRadiansPerStep;
    d.currentX = d.startX + static_cast<int32_t>(std::trunc(len * std::cos(phi)));
    d.currentY = d.startY + static_cast<int32_t>(std::trunc(len * std::sin(phi)));
}

void onLeftButtonDown(int32_t x, int32_t y) {
    DragState& d = appState.drag;
    d.startX = d.currentX = x;
    d.startY = d.currentY = y;
    d.active = 1;
    d.arrowShown = 0;
    d.originCenterX = appState.activeParams->centerX;
    d.originCenterY = appState.activeParams->centerY;
    appState.dragOrigin = activeDeep();
    platformCaptureMouse();
    hidePointer();
    platformRequestRepaint();
}

void onMouseMove(int32_t x, int32_t y, int32_t flags) {
    DragState& d = appState.drag;
    if (!d.active || !(flags & kMkLButton)) return;
    if (d.arrowShown) drawDragArrow(d.startX, d.startY, d.shownX, d.shownY);
    d.currentX = x;
    d.currentY = y;
    if (appState.hudVisible) {
        ClientSize c = platformClientSize();
        int32_t cx = c.width / 2, cy = c.height / 2;
        if (std::abs(d.currentX - cx) <= kCenterSnapRadius && std::abs(d.currentY - cy) <= kCenterSnapRadius) {
            d.currentX = cx;
            d.currentY = cy;
        }
    }
    if (flags & kMkShift) snapDragAngle();
    drawDragArrow(d.startX, d.startY, d.currentX, d.currentY);
    d.shownX = d.currentX;
    d.shownY = d.currentY;
    d.arrowShown = 1;
}

void onLeftButtonUp(int32_t x, int32_t y) {
    DragState& d = appState.drag;
    if (!d.active) return;
    if (d.arrowShown) {
        drawDragArrow(d.startX, d.startY, d.shownX, d.shownY);
        d.arrowShown = 0;
    }
    d.currentX = x;
    d.currentY = y;
    if (platformShiftDown()) snapDragAngle();
    FractalParams& p = *appState.activeParams;
    const int32_t w = platformClientSize().width;
    if (std::optional<DeepCoords>& deep = activeDeep()) {
        // From the centre at the press, as the doubles do.
        long bits = deep->centerX.bits();
        if (appState.dragOrigin) {
            deep->centerX = appState.dragOrigin->centerX.withBits(bits);
            deep->centerY = appState.dragOrigin->centerY.withBits(bits);
        } else {
            deep->centerX = fromDouble(d.originCenterX, bits);
            deep->centerY = fromDouble(d.originCenterY, bits);
        }
        deepPan(*deep, w, -(d.currentX - d.startX), -(d.currentY - d.startY));
        settleDeep(w);
    } else {
        double s = pixelScale(w, p.zoom);
        p.centerX = d.originCenterX - (d.currentX - d.startX) * s;
        p.centerY = d.originCenterY - (d.currentY - d.startY) * s;
    }
    appState.dragOrigin.reset();
    d.active = 0;
    platformReleaseMouse();
    showPointer();
    platformRequestRepaint();
}

void onMouseWheel(int32_t delta) {
    FractalParams& p = *appState.activeParams;
    FractalParams after = p;
    after.zoom = p.zoom * std::pow(kWheelZoomFactor, delta * kPerWheelDelta);
    const int32_t w = platformClientSize().width;
    if (DeepCoords* d = deepFor(after, w)) {
        BigFloat zoom(0.0, d->zoom.bits());
        zoom.setProduct(d->zoom, wheelFactor(delta, d->zoom.bits()));
        // Past the deepest zoom the notch is lost, as one past the doubles is on their path.
        if (checkZoom(zoom).empty()) {
            d->zoom = zoom;
            keepPrecision(*d, w);
            settleDeep(w);
        }
    } else {
        p.zoom = after.zoom;
    }
    platformRequestRepaint();
}

void onRightButtonDown(int32_t x, int32_t y) {
    // The release sets the centre from the one at the press: the point would not stay put.
    if (appState.drag.active) return;
    double factor = platformShiftDown() ? 1.0 / appState.clickZoom : appState.clickZoom;
    if (!zoomAboutPoint(*appState.activeParams, x, y, factor, platformClientSize())) return;
    platformRequestRepaint();
}

namespace {
// The longest step of a held zoom: after a slow frame the next is a step, not a jump.
constexpr double kZoomHoldMaxStep = 0.5;
}  // namespace

void onMiddleButtonDown(int32_t, int32_t) {
    if (appState.drag.active) return;
    appState.zoomHold = {1, platformShiftDown() ? 1 : 0, wallSeconds()};
}

void onMiddleButtonUp() { appState.zoomHold.active = 0; }

bool animating() { return appState.zoomHold.active != 0; }

void onAnimationTick(double now) {
    auto& hold = appState.zoomHold;
    // One real frame a step: the next waits for the last one's.
    if (!hold.active || frameRunning() || appState.drag.active) return;
    const double dt = std::min(now - hold.last, kZoomHoldMaxStep);
    if (!(dt > 0)) return;
    hold.last = now;
    const PixelPoint at = platformCursorPos();
    if (!zoomAboutPoint(*appState.activeParams, at.x, at.y, std::exp2(hold.out ? -dt : dt), platformClientSize())) return;
    platformRequestRepaint();
}

namespace {

// The end of the status line: the explorer's own settings that are not the view's, and what the
// last minibrot search said while its view is shown.
std::string statusNote(const ViewRecord& v) {
    std::string note;
    auto add = [&](const std::string& part) { note += (note.empty() ? "" : "   ") + part; };
    if (appState.autoLimit) add("limit auto");
    if (appState.clickZoom != 2) add("click x" + std::to_string(appState.clickZoom));
    if (!appState.minibrotNote.empty() && samePlace(v, appState.minibrotNoteView)) add(appState.minibrotNote);
    return note;
}

// A finished frame's sample under A: the limit moves along the track, which starts again when
// the view has moved; nothing for a frame of a limit or place left since.
void followLimit(const ViewRecord& shown, const CountSummary& sample) {
    FractalParams& p = *appState.activeParams;
    if (!appState.autoLimit || shown.mode != appState.mode || shown.params.maxIter != p.maxIter) return;
    if (!samePlace(shown, appState.limitTrackView)) {
        appState.limitTrack = AutoLimitTrack{};
        appState.limitTrackView = shown;
    }
    const int32_t limit = appState.limitTrack.next(sample, p.maxIter);
    if (limit == p.maxIter) return;
    p.maxIter = limit;
    platformRequestRepaint();
}

FrameRequest currentFrame(ClientSize c) {
    FrameRequest r;
    r.view = activeView(c.width, c.height);
    r.hudVisible = appState.hudVisible;
    r.autoLimit = appState.autoLimit;
    r.hudNote = statusNote(r.view);
    return r;
}

// A note on a picture that is not the finished frame, right-aligned `above` pixels over the
// bottom edge, on a dark ground so a newer one covers the older.
void drawNote(FrameBuffer& fb, const char* text, int32_t above) {
    int32_t tw = 8 * static_cast<int32_t>(std::strlen(text));
    int32_t x = fb.width - tw - 16, y = fb.height - above;
    for (int32_t row = y - 2; row < y + 10; ++row) {
        if (row < 0 || row >= fb.height) continue;
        for (int32_t col = x; col < x + tw; ++col)
            if (col >= 0 && col < fb.width) putPixel(frameRow(fb, row) + 3 * static_cast<size_t>(col), 0);
    }
    drawText(fb.pixels, kFont8x8, text, x, y, 0xFFFFFF, fb.width, fb.height, fb.stride);
}

// A long frame's progress, above the status line.
void drawProgress(FrameBuffer& fb, const char* what, double share) {
    char text[64];
    std::snprintf(text, sizeof text, " %s %3d%% ", what, static_cast<int>(share * 100));
    drawNote(fb, text, 40);
}

// Above the progress while F2 waits, with or without the display: the user sees the press taken.
void drawF2Note(FrameBuffer& fb) {
    if (!appState.held.presses.empty() && fb.pixels) drawNote(fb, " F2: saving when the frame is finished ", 54);
}

// What a preview shows: the frame's blocks with the display and how far the frame has come.
int32_t shownBlock = 0;

void decorate(const FrameRequest& r, bool complete) {
    if (!complete) drawF2Note(appState.frameBuffer);
    if (!r.hudVisible) return;
    drawHud(appState.frameBuffer, shownView(r.view), appState.lastRenderSeconds,
            complete ? appState.shownColourPeriod : 0, r.hudNote.c_str());
    if (!complete) drawProgress(appState.frameBuffer, "rendering", frameProgress());
}

// Boxes open: a held F2 then waits, for the box would be in the window's read-back.
int32_t boxesOpen = 0;

void messageBox(const char* text, const char* caption, MessageIcon icon) {
    ++boxesOpen;
    platformMessageBox(text, caption, icon);
    --boxesOpen;
    // The paint after the box carries a held F2 out.
    if (!appState.held.presses.empty()) platformRequestRepaint();
}

void appendParamLogAt(const std::tm& pressed);
void writeNotedView(const std::tm& pressed, const ViewRecord& view, const FrameBuffer& picture);

// The presses F2 held, let go without their files (the window closed, no memory).
void dropHeldF2(const char* why) {
    if (appState.held.presses.empty() && appState.fileF2.empty()) return;
    appState.held.presses.clear();
    appState.fileF2.clear();
    std::fprintf(stderr, "orbelin: F2 saved nothing: %s\n", why);
}

// A file frame is done: the files of its presses, of the view they were pressed on.
void writeFileFrame(const FileFrame& f) {
    auto job = std::find_if(appState.fileF2.begin(), appState.fileF2.end(),
                            [&](const HeldF2& j) { return j.tag == f.tag; });
    if (job == appState.fileF2.end()) return;
    HeldF2 done = std::move(*job);
    appState.fileF2.erase(job);
    if (f.failed || !f.refused.empty()) {
        std::fprintf(stderr, "orbelin: F2 saved nothing: %s\n",
                     f.failed ? "no memory for its frame" : ("this view cannot be drawn: " + f.refused).c_str());
        return;
    }
    ViewRecord view = done.frame.view;
    if (view.colouring == Colouring::Cycle && view.colourPeriod == kAutoColourPeriod && f.colourPeriod > 0)
        view.colourPeriod = f.colourPeriod;
    for (const std::tm& pressed : done.presses) writeNotedView(pressed, view, f.frame);
}

// The window left the held view before its frame was finished: that frame is rendered whole for
// the files, after the window's frames, so each press still gets its line and picture.
void sendHeldToFile() {
    if (appState.held.presses.empty()) return;
    HeldF2 job = std::move(appState.held);
    appState.held = HeldF2{};
    job.tag = ++appState.lastFileTag;
    appState.fileF2.push_back(job);
    if (frameThreadEnabled()) {
        requestFileFrame(job.frame, job.tag);
        return;
    }
    FileFrame f = renderFileFrameHere(job.frame, job.tag);
    writeFileFrame(f);
    freeFrameBuffer(f.frame);
}

// The engine refused r: said once; an F2 that waited for r is let go, and the box says so.
void sayRefused(const FrameRequest& r, const std::string& why) {
    appState.refusedFrame = r;
    appState.refusedValid = 1;
    std::string text = "This view cannot be drawn: " + why + ".";
    if (!appState.held.presses.empty() && sameFrame(appState.held.frame, r)) {
        appState.held.presses.clear();
        text += "\nF2 saved nothing.";
    }
    messageBox(text.c_str(), "Error", MessageIcon::Error);
}

bool windowShows(const FrameRequest& r) { return appState.windowFinished && sameFrame(appState.windowFrame, r); }

// F2 saves the finished frame of the view it notes. While the window shows anything else (a
// preview, or a view left since) the press waits for that frame's paint; the loop goes on.
void pressF2() {
    FrameRequest want = currentFrame(platformClientSize());
    if (appState.refusedValid && sameFrame(want, appState.refusedFrame)) {
        messageBox("This view cannot be drawn: F2 saved nothing.", "Error", MessageIcon::Error);
        return;
    }
    if (appState.held.presses.empty() && windowShows(want)) {
        appendParamLog();
        return;
    }
    if (!sameFrame(appState.held.frame, want)) sendHeldToFile();
    appState.held.frame = want;
    appState.held.presses.push_back(localTimeNow());
    // A finished frame of this view that waits for its paint stays unmarked; the others say so.
    FrameBuffer& fb = appState.frameBuffer;
    if (fb.pixels && !(appState.keptValid && sameFrame(appState.keptFrame, want))) {
        drawF2Note(fb);
        appState.keptValid = 0;
    }
    platformRequestRepaint();
}

// After a paint: the held presses, once the window shows their view's finished frame and the
// presses before them have their files (the lines keep the order of the presses).
void carryOutHeldF2() {
    if (appState.held.presses.empty() || boxesOpen > 0 || !appState.fileF2.empty() ||
        !windowShows(appState.held.frame))
        return;
    std::vector<std::tm> presses;
    presses.swap(appState.held.presses);
    for (const std::tm& pressed : presses) appendParamLogAt(pressed);
}

}  // namespace

void renderFrame() {
    double t0 = wallSeconds();
    PaintRect rect = platformBeginPaint();
    ClientSize c = platformClientSize();
    FrameRequest want = currentFrame(c);
    if (!appState.held.presses.empty() && !sameFrame(appState.held.frame, want)) sendHeldToFile();
    const bool whole = rect.left <= 0 && rect.top <= 0 && rect.right >= c.width && rect.bottom >= c.height;
    // The window will show the finished frame of want: all of it now, or a part of one it showed.
    const bool finishing = whole || windowShows(want);
    bool finished = false;
    bool kept = appState.keptValid && appState.frameBuffer.pixels && sameFrame(want, appState.keptFrame);
    // A view the deep engine refused is said once; the window keeps what it shows.
    const bool refusedNow = appState.refusedValid && appState.frameBuffer.pixels && sameFrame(want, appState.refusedFrame);
    if (!kept && !refusedNow && (!frameThreadEnabled() || !appState.frameBuffer.pixels)) {
        // Without the render thread, and for the first frame (before any input), the frame is
        // rendered here.
        PaintOptions options;
        options.colourPeriod = &appState.shownColourPeriod;
        bool noCounts = false;
        options.countsFailed = &noCounts;
        options.hudNote = want.hudNote.c_str();
        ViewRecord view = activeView(c.width, c.height);
        // A part of the window keeps the whole picture's auto period.
        if (!whole && view.colourPeriod == kAutoColourPeriod && appState.shownColourPeriod > 0)
            view.colourPeriod = appState.shownColourPeriod;
        std::string refused;
        DeepPaint deep = paintDeepFrame(appState.frameBuffer, view, rect, appState.hudVisible, t0,
                                        appState.lastRenderSeconds, &appState.shownColourPeriod, &refused,
                                        want.hudNote.c_str());
        if (deep == DeepPaint::Failed ||
            (deep == DeepPaint::NotDeep && !paintFrameContent(appState.frameBuffer, view, rect, appState.hudVisible,
                                                              t0, appState.lastRenderSeconds, options))) {
            platformMessageBox("Memory allocation failed for framebuffer!", "Error", MessageIcon::Error);
            std::exit(1);
        }
        // The cycling colouring's counts did not fit: said as for a refused view.
        if (noCounts) {
            deep = DeepPaint::Refused;
            refused = "there is not enough memory for the cycling colouring's counts";
        }
        appState.keptFrame = want;
        appState.keptValid = whole && deep != DeepPaint::Refused ? 1 : 0;
        if (want.autoLimit && whole && deep != DeepPaint::Refused) {
            std::vector<int32_t> n;
            std::string why;
            if (sampleCounts(view, deep == DeepPaint::Done, n, nullptr, why))
                followLimit(view, summariseCounts(n.data(), n.size(), view.params.maxIter));
        }
        if (deep == DeepPaint::Refused) {
            platformPresent(appState.frameBuffer);
            platformEndPaint();
            appState.windowFinished = 0;
            sayRefused(want, refused);
            return;
        }
        finished = finishing;
    } else if (kept) {
        if (frameRunning()) cancelFrame();
        finished = finishing;
    } else if (refusedNow) {
    } else if (!frameRequested(want)) {
        requestFrame(want, t0);
        // The window keeps the last picture; the new frame, or its preview, repaints it all. A
        // held F2's note goes on it at once.
        if (whole && appState.held.presses.empty()) {
            platformEndPaint();
            return;
        }
    }
    // Otherwise the window gets the frame buffer: the kept frame, or the newest preview.
    platformPresent(appState.frameBuffer);
    platformEndPaint();
    appState.windowFrame = want;
    appState.windowFinished = finished ? 1 : 0;
    // A present of the whole window covered the drag arrow: draw it again over the new picture.
    DragState& d = appState.drag;
    if (whole && d.active && d.arrowShown) drawDragArrow(d.startX, d.startY, d.shownX, d.shownY);
    carryOutHeldF2();
}

void onRenderNews() {
    FileFrame file;
    bool filesWritten = false;
    while (takeFileFrame(file)) {
        writeFileFrame(file);
        filesWritten = true;
    }
    freeFrameBuffer(file.frame);
    if (filesWritten) carryOutHeldF2();
    if (MinibrotNews m = takeMinibrotNews(); m.any) applyMinibrot(m);
    FrameNews news = takeFrameNews(appState.frameBuffer);
    if (news.failed) {
        dropHeldF2("the frame buffer could not be allocated");
        platformMessageBox("Memory allocation failed for framebuffer!", "Error", MessageIcon::Error);
        // The render thread waits idle; it must be gone before the static destructors run.
        if (!finishRendering()) std::_Exit(1);
        std::exit(1);
    }
    if (!news.refused.empty()) {
        sayRefused(news.request, news.refused);
        return;
    }
    if (!news.any) {
        // Only the figure of a running frame's progress changes. A deep frame's reference comes
        // before any preview: its figure goes over the picture shown until then.
        const bool deep = deepFrameRunning();
        if (!appState.hudVisible || !frameRunning() || !appState.frameBuffer.pixels) return;
        if (!deep && (appState.keptValid || shownBlock == 0)) return;
        appState.keptValid = 0;
        drawProgress(appState.frameBuffer, frameStage(), frameProgress());
        drawF2Note(appState.frameBuffer);
        platformRequestRepaint();
        return;
    }
    // A stage of a view left since is no picture of the current one; that view's paint comes.
    if (!sameFrame(news.request, currentFrame(platformClientSize()))) {
        appState.keptValid = 0;
        return;
    }
    if (news.complete) {
        appState.lastRenderSeconds = news.seconds;
        appState.keptFrame = news.request;
        appState.keptValid = 1;
        appState.shownColourPeriod = news.colourPeriod;
        shownBlock = 0;
        if (news.sampled) followLimit(news.request.view, news.limitSample);
    } else {
        appState.keptValid = 0;
        shownBlock = news.block;
    }
    decorate(news.request, news.complete);
    platformRequestRepaint();
}

bool finishRendering() {
    const bool searchEnded = finishMinibrotSearch();
    // Long enough for the rows in progress to end; a longer row is left behind.
    return stopFrameThread(0.03) && searchEnded;
}

void onDestroy() {
    dropHeldF2("the window closed before its frame was finished");
    appState.keptValid = 0;
    appState.windowFinished = 0;
    if (appState.frameBuffer.pixels) freeFrameBuffer(appState.frameBuffer);
}

ViewRecord notedView(int32_t w, int32_t h) {
    ViewRecord view = activeView(w, h);
    // The period the picture was coloured with, so the file renders again to the same pixels.
    if (view.colouring == Colouring::Cycle && view.colourPeriod == kAutoColourPeriod && appState.shownColourPeriod > 0)
        view.colourPeriod = appState.shownColourPeriod;
    return view;
}

void saveScreenshot() {
    ClientSize c = platformClientSize();
    FrameBuffer& fb = appState.frameBuffer;
    if (!fb.pixels) return;
    // Never read past the buffer: a client area larger than it is captured at the buffer's size.
    int32_t w = c.width < fb.width ? c.width : fb.width;
    int32_t h = c.height < fb.height ? c.height : fb.height;
    if (w <= 0 || h <= 0) return;
    platformReadWindow(fb, w, h);
    // The buffer now holds the screen, the drag arrow included; the next paint renders anew.
    appState.keptValid = 0;
    writeScreenshot(fb, notedView(w, h), localTimeNow());
}

namespace {

void appendViewLine(const ViewRecord& view) {
    LogAppend result = appendToLog(kSavedViewsName, formatViewText(view) + "\n");
    if (result.error != 0) {
        // Standard output keeps the log's messages alone.
        std::fprintf(stderr, "orbelin: cannot write %s (error %d)\n", kSavedViewsName, result.error);
    }
}

// The log line, with the time of the key press.
void appendLogLine(const std::tm& pressed, const FractalParams& p, FractalMode mode) {
    std::string line = formatParamLogLine(pressed, p, mode);
    LogAppend result = appendToLog(kParamLogName, line);
    if (!result.opened) {
        std::printf("Failed to open file for writing. Error code: %d\n", result.error);
        std::fflush(stdout);
    } else if (result.error != 0) {
        // A full disk must not pass for a noted view.
        std::printf("Failed to write to file. Error code: %d\n", result.error);
        std::fflush(stdout);
    }
}

}  // namespace

void appendSavedView() {
    // The size of the screenshot that follows, so the line is the text its PNG holds.
    ClientSize c = platformClientSize();
    const FrameBuffer& fb = appState.frameBuffer;
    int32_t w = fb.pixels && fb.width < c.width ? fb.width : c.width;
    int32_t h = fb.pixels && fb.height < c.height ? fb.height : c.height;
    if (w <= 0 || h <= 0) return;
    appendViewLine(notedView(w, h));
}

void appendParamLog() { appendParamLogAt(localTimeNow()); }

namespace {

// F2's files of the window's picture.
void appendParamLogAt(const std::tm& pressed) {
    appendLogLine(pressed, *appState.activeParams, appState.mode);
    appendSavedView();
    saveScreenshot();
}

// F2's files of a view the window has left, with its frame rendered for them.
void writeNotedView(const std::tm& pressed, const ViewRecord& view, const FrameBuffer& picture) {
    appendLogLine(pressed, view.params, view.mode);
    appendViewLine(view);
    writeScreenshot(picture, view, localTimeNow());
}

}  // namespace
