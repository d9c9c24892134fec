// Precision, limits and the double threshold of deep views.
#include "view/deep_view.h"

#include "view/formula.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace {

// Chooses the precision for a zoom, judges whether the zoom is allowed, and decides when doubles
// no longer suffice for a frame. Conversions between doubles and BigFloats go through the shortest
// decimal, so a typed 0.1 stays 0.1 at any precision, and the exactness tests use the same route
// back. The limit here is parsed once, on first use, and then shared.
const BigFloat& deepestZoom() {
    static const BigFloat limit = [] {
        BigFloat z;
        BigFloat::parse("1e" + std::to_string(kMaxZoomExponent), kMinWorkingBits, z);
        return z;
    }();
    return limit;
}

BigFloat reread(const BigFloat& v, long bits) {
    if (v.bits() == bits) return v;
    BigFloat out(0.0, bits);
    BigFloat::parse(v.toString(), bits, out);
    return out;
}

}  // namespace

// For width 1024, zoom 1e20 and a centre within 1 of 0: the exponent is 67, the width adds 10, the
// centre 0, and with the 64 spare bits that makes 141.
long workingBits(int32_t width, const BigFloat& zoom, double centerX, double centerY) {
    if (zoom.isZero() || !zoom.isFinite()) return kMinWorkingBits;
    // zoom = m 2^e with m in [1/2, 1): log2 zoom < e.
    long bits = zoom.exponent();
    bits += static_cast<long>(std::ceil(std::log2(std::max(1, width))));
    double far = std::max({1.0, std::fabs(centerX), std::fabs(centerY)});
    if (std::isfinite(far)) bits += static_cast<long>(std::ceil(std::log2(far)));
    return std::clamp(bits + 64, kMinWorkingBits, kMaxWorkingBits);
}

const char* zoomProblem(const BigFloat& zoom) {
    static const std::string tooDeep =
        "zoom past 1e" + std::to_string(kMaxZoomExponent) + ", the deepest this program renders";
    // Written as a negation so that NaN, whose sign is 0, is refused too.
    if (!(zoom.sign() > 0)) return "zoom must be positive";
    if (zoom.toDouble() == 0) return "zoom below 4.9e-324, the least a double holds";
    if (zoom.compare(deepestZoom()) > 0) return tooDeep.c_str();
    return nullptr;
}

std::string checkZoom(const BigFloat& zoom) {
    const char* why = zoomProblem(zoom);
    return why ? why : "";
}

bool doublesResolve(int32_t width, const FractalParams& p) {
    // At width 1024 with the centre within 1 of 0, this holds up to zoom 2^38. If the product
    // overflows, the pixel is 0 and the answer is false.
    double pixel = 1.0 / (width * p.zoom);
    return pixel >= std::ldexp(1.0, -48) * std::max({1.0, std::fabs(p.centerX), std::fabs(p.centerY)});
}

bool needsDeepEngine(FractalMode mode, int32_t width, int32_t height, const FractalParams& p) {
    if (!formulaOf(mode).deep || doublesResolve(width, p)) return false;
    double pixel = 1.0 / (width * p.zoom);
    // dx and dy are the gaps from 0 to the frame's nearest edges, or 0 where the frame spans the
    // axis, so hypot gives its nearest point's distance.
    double dx = std::max(0.0, std::fabs(p.centerX) - 0.5 * width * pixel);
    double dy = std::max(0.0, std::fabs(p.centerY) - 0.5 * height * pixel);
    return std::hypot(dx, dy) <= formulaOf(mode).deepReach(p);
}

BigFloat fromDouble(double v, long bits) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    BigFloat out(0.0, bits);
    // Infinity and NaN are not decimal numbers, so parse refuses them and out stays 0.
    BigFloat::parse(std::string_view(buf, r.ptr - buf), bits, out);
    return out;
}

DeepCoords deepFromParams(const FractalParams& p, long bits) {
    return {fromDouble(p.zoom, bits), fromDouble(p.centerX, bits), fromDouble(p.centerY, bits),
            fromDouble(p.cRe, bits), fromDouble(p.cIm, bits)};
}

DeepCoords deepWithBits(const DeepCoords& d, long bits) {
    return {reread(d.zoom, bits), reread(d.centerX, bits), reread(d.centerY, bits), reread(d.cRe, bits),
            reread(d.cIm, bits)};
}

bool exactInDouble(const BigFloat& v) {
    double x = v.toDouble();
    // The finite test comes first because fromDouble would turn an infinity into 0. The reread
    // uses v's own precision, since equality compares that too.
    return std::isfinite(x) && fromDouble(x, v.bits()) == v;
}

bool exactInDoubles(const DeepCoords& d) {
    for (const BigFloat* v : {&d.zoom, &d.centerX, &d.centerY, &d.cRe, &d.cIm})
        if (!exactInDouble(*v)) return false;
    return true;
}

void roundDeepInto(const DeepCoords& d, FractalParams& p) {
    // A zoom such as 1e400 becomes infinite as a double; the cap keeps it finite.
    p.zoom = std::min(d.zoom.toDouble(), DBL_MAX);
    p.centerX = d.centerX.toDouble();
    p.centerY = d.centerY.toDouble();
    p.cRe = d.cRe.toDouble();
    p.cIm = d.cIm.toDouble();
}
