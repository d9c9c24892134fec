// Deep moves in MPFR, each the double handler's formula.
#include "app/deep_nav.h"

#include <algorithm>
#include <string>
#include <vector>

#include "view/deep_view.h"

DeepCoords deepRecordOf(const FractalParams& p, int32_t width) {
    return deepFromParams(p, workingBits(width, fromDouble(p.zoom, kMinWorkingBits), p.centerX, p.centerY));
}

void keepPrecision(DeepCoords& d, int32_t width) {
    long bits = workingBits(width, d.zoom, d.centerX.toDouble(), d.centerY.toDouble());
    if (bits > d.centerX.bits()) d = deepWithBits(d, bits);
}

BigFloat deepPixelScale(const DeepCoords& d, int32_t width) {
    BigFloat s(0.0, d.centerX.bits());
    s.setProduct(d.zoom, width);
    s.invert();
    return s;
}

namespace {

// c += k s, k a small number of pixels (exact as a double).
void addPixels(BigFloat& c, const BigFloat& s, double k) {
    if (k == 0) return;
    BigFloat t(0.0, c.bits());
    t.setProduct(s, k);
    c.add(t);
}

}  // namespace

void deepPan(DeepCoords& d, int32_t width, double dx, double dy) {
    BigFloat s = deepPixelScale(d, width);
    addPixels(d.centerX, s, dx);
    addPixels(d.centerY, s, dy);
}

BigFloat wheelFactor(int32_t delta, long bits) {
    BigFloat f(11.0, bits);
    f.div(10);
    if (delta % 120 == 0) {
        f.pow(static_cast<long>(delta / 120));
    } else {
        BigFloat e(delta, bits);
        e.div(120);
        f.pow(e);
    }
    return f;
}

bool deepZoomAboutPoint(DeepCoords& d, int32_t x, int32_t y, const BigFloat& factor, int32_t width, int32_t height) {
    BigFloat zoom(0.0, d.zoom.bits());
    zoom.setProduct(d.zoom, factor);
    if (!checkZoom(zoom).empty()) return false;
    // The plane point under (x, y) with the old pixel scale, then the centre that puts it there
    // again with the new one.
    const double ox = x - width / 2.0, oy = y - height / 2.0;
    deepPan(d, width, ox, oy);
    d.zoom = zoom;
    keepPrecision(d, width);
    deepPan(d, width, -ox, -oy);
    return true;
}

void deepRecentre(DeepCoords& d, int32_t x, int32_t y, int32_t width, int32_t height) {
    deepPan(d, width, x - width / 2.0, y - height / 2.0);
}
