// drawHud and its texts.
#include "overlay/hud.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "overlay/draw.h"
#include "overlay/font8x8.h"
#include "version.h"
#include "view/formula.h"

// Draws a crosshair, a right-aligned status line at the bottom and two captions at the top left
// over a rendered frame. drawHud has formatStatusLine write the text, then uses the returned
// length to place it. Views with a deep part, except in Newton mode, go on to
// formatDeepStatusLine, which fits the decimals to the width. Each text is drawn twice, the shadow
// first and one pixel down and right, so the bright copy lies on top.
const char kCreditCaption[] = "Drag to pan, wheel to zoom, Tab for the next fractal";

namespace {
constexpr uint32_t kCrosshairColour = 0xAAAAAA;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kShadowColour = 0x000000;

std::string fixedText(double v, int decimals) {
    const int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, v);
    return out;
}

// The status line of any mode: its title, the limit, the zoom, c where the formula has one,
// the centre, the hue, the time and the size, then the mark.
void formatLine(char (&out)[256], const ViewRecord& view, double renderSeconds, const std::string& zoom,
                const std::string& cRe, const std::string& cIm, const std::string& x, const std::string& y,
                const char* mark) {
    const Formula& f = formulaOf(view.mode);
    const std::string c = f.usesConstant ? "   c = " + cRe + " " + cIm : "";
    std::snprintf(out, sizeof out, "%s   %d   zoom: %s%s   x:%s y:%s   %d   t = %.6f s   %d x %d%s", f.title,
                  view.params.maxIter, zoom.c_str(), c.c_str(), x.c_str(), y.c_str(),
                  static_cast<int32_t>(view.params.hue), renderSeconds, view.width, view.height, mark);
}

// The deep engine's line: the zoom in exponent form, the centre with as many decimals as the
// width leaves room for beside `tail` (and the precision holds), and the mark.
void formatDeepStatusLine(char (&out)[256], const ViewRecord& view, double renderSeconds, size_t tail) {
    const int32_t width = view.width;
    const DeepCoords& d = *view.deep;
    const long bits = d.centerX.bits();
    const std::string zoom = d.zoom.toExponentText(6), cRe = d.cRe.toFixedText(15), cIm = d.cIm.toFixedText(15);
    auto format = [&](int digits) {
        formatLine(out, view, renderSeconds, zoom, cRe, cIm, d.centerX.toFixedText(digits), d.centerY.toFixedText(digits),
                   "   deep");
        return std::strlen(out);
    };
    // Each decimal more lengthens the line by two characters; the display keeps 16 pixels a side.
    const long room = std::min<long>(255, (width - 32) / 8) - static_cast<long>(tail);
    const long shortest = static_cast<long>(format(1));
    const long held = static_cast<long>(static_cast<double>(bits) * 0.30103) + 2;
    // At least the doubles' fifteen decimals, as their line shows, cut like it when too long.
    long digits = std::clamp<long>(1 + (room - shortest) / 2, 15, std::max<long>(15, held));
    format(static_cast<int>(digits));
}

}  // namespace

size_t formatStatusLine(char (&out)[256], const ViewRecord& view, double renderSeconds, double autoPeriod,
                        const char* note) {
    const FractalParams& p = view.params;
    char tail[64] = "";
    if (view.colouring == Colouring::Cycle) {
        if (view.colourPeriod != kAutoColourPeriod) std::snprintf(tail, sizeof tail, "   cycle P=%g", view.colourPeriod);
        else if (autoPeriod > 0) std::snprintf(tail, sizeof tail, "   cycle P=auto %g", autoPeriod);
        else std::snprintf(tail, sizeof tail, "   cycle P=auto");
    }
    if (note && *note) {
        size_t at = std::strlen(tail);
        std::snprintf(tail + at, sizeof tail - at, "   %s", note);
    }
    if (view.deep) {
        formatDeepStatusLine(out, view, renderSeconds, std::strlen(tail));
        size_t len = std::strlen(out);
        std::snprintf(out + len, sizeof out - len, "%s", tail);
        return std::strlen(out);
    }
    formatLine(out, view, renderSeconds, fixedText(p.zoom, 15), fixedText(p.cRe, 15), fixedText(p.cIm, 15),
               fixedText(p.centerX, 15), fixedText(p.centerY, 15), "");
    size_t len = std::strlen(out);
    if (*tail) {
        std::snprintf(out + len, sizeof out - len, "%s", tail);
        len = std::strlen(out);
    }
    return len;
}

void drawHud(const FrameBuffer& fb, const ViewRecord& view, double lastRenderSeconds, double autoPeriod,
             const char* note) {
    const int32_t w = fb.width, h = fb.height, s = fb.stride;
    uint8_t* px = fb.pixels;
    drawLine(px, w / 2, 0, w / 2, h - 1, kCrosshairColour, w, h, s);
    drawLine(px, 0, h / 2, w - 1, h / 2, kCrosshairColour, w, h, s);

    char status[256];
    ViewRecord shown = view;
    shown.width = w;
    shown.height = h;
    int32_t textWidth = 8 * static_cast<int32_t>(formatStatusLine(status, shown, lastRenderSeconds, autoPeriod, note));
    drawText(px, kFont8x8, status, w - textWidth - 15, h - 23, kShadowColour, w, h, s);
    drawText(px, kFont8x8, status, w - textWidth - 16, h - 24, kTextColour, w, h, s);

    drawTextScaled(px, kFont8x8, kProgramTitle, 17, 17, kShadowColour, w, h, s, 1, 1);
    drawTextScaled(px, kFont8x8, kProgramTitle, 16, 16, kTextColour, w, h, s, 1, 1);
    drawTextScaled(px, kFont8x8, kCreditCaption, 17, 25, kShadowColour, w, h, s, 1, 1);
    drawTextScaled(px, kFont8x8, kCreditCaption, 16, 24, kTextColour, w, h, s, 1, 1);
}
