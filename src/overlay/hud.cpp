// drawHud and its texts.
#include "overlay/hud.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "overlay/draw.h"
#include "overlay/font8x8.h"
#include "version.h"

const char kCreditCaption[] = "Drag to pan, wheel to zoom, Tab for the next fractal";

namespace {
constexpr uint32_t kCrosshairColour = 0xAAAAAA;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kShadowColour = 0x000000;
}  // namespace

namespace {

// The deep engine's line: the zoom in exponent form, the centre with as many decimals as the
// width leaves room for beside `tail` (and the precision holds), and the mark.
void formatDeepStatusLine(char (&out)[256], const ViewRecord& view, double renderSeconds, size_t tail) {
    const FractalParams& p = view.params;
    const int32_t width = view.width, height = view.height;
    const DeepCoords& d = *view.deep;
    const long bits = d.centerX.bits();
    int hue = static_cast<int32_t>(p.hue);
    auto format = [&](int digits) {
        if (view.mode == Julia)
            mpfr_snprintf(out, sizeof out,
                          "Julia Set   %d   zoom: %.6Re   c = %.15Rf %.15Rf   x:%.*Rf y:%.*Rf   %d   t = %.6f s   %d x %d   deep",
                          p.maxIter, d.zoom.get(), d.cRe.get(), d.cIm.get(), digits, d.centerX.get(), digits,
                          d.centerY.get(), hue, renderSeconds, width, height);
        else
            mpfr_snprintf(out, sizeof out, "%s   %d   zoom: %.6Re   x:%.*Rf y:%.*Rf   %d   t = %.6f s   %d x %d   deep",
                          view.mode == Newton ? "Newton" : "Mandelbrot Set", p.maxIter, d.zoom.get(), digits,
                          d.centerX.get(), digits, d.centerY.get(), hue, renderSeconds, width, height);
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
    const int32_t width = view.width, height = view.height;
    int hue = static_cast<int32_t>(p.hue);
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
    switch (view.mode) {
    case Julia:
        std::snprintf(out, sizeof out,
                      "Julia Set   %d   zoom: %.15f   c = %.15f %.15f   x:%.15f y:%.15f   %d   t = %.6f s   %d x %d",
                      p.maxIter, p.zoom, p.cRe, p.cIm, p.centerX, p.centerY, hue, renderSeconds, width, height);
        break;
    case Mandelbrot:
        std::snprintf(out, sizeof out, "Mandelbrot Set   %d   zoom: %.15f   x:%.15f y:%.15f   %d   t = %.6f s   %d x %d",
                      p.maxIter, p.zoom, p.centerX, p.centerY, hue, renderSeconds, width, height);
        break;
    default:
        std::snprintf(out, sizeof out, "Newton   %d   zoom: %.15f   x:%.15f y:%.15f   %d   t = %.6f s   %d x %d",
                      p.maxIter, p.zoom, p.centerX, p.centerY, hue, renderSeconds, width, height);
        break;
    }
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
