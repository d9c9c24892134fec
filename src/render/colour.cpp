// escapeColor, paletteColor and the palette.
#include "render/colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// Turns a pixel's step count and last |z|^2 into a packed colour from a ring of 32 entries.
// escapeColor squeezes the smooth count into one turn with an exponential, while cycleColor wraps
// it once every period; both then add the hue and look the position up through paletteColor.
// autoColourPeriod derives a period from a frame's counts.
const uint32_t kPalette[32] = {
    0xFF0000, 0x7F0000, 0xFF4500, 0xFF8C00, 0xFFA500, 0xFFD700, 0xFFFF00, 0xADFF2F,
    0x32CD32, 0x00FF7F, 0x00FFFF, 0x1E90FF, 0x0000FF, 0x8A2BE2, 0x9400D3, 0xFF00FF,
    0x7F0000, 0x7F2200, 0x7F4600, 0x7F5200, 0x7F6B00, 0x7F7F00, 0x567F17, 0x196619,
    0x007F3F, 0x007F7F, 0x0C487F, 0x00007F, 0x451571, 0x4A0069, 0x7F007F, 0xFF0000,
};

uint32_t paletteColor(double t) {
    int segment;
    return paletteColorInSegment(t, segment);
}

uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding) {
    return escapeColor(n, r2, maxIter, ColourParams{hue, banding});
}

uint32_t escapeColor(int32_t n, double r2, int32_t maxIter, const ColourParams& c) {
    if (n == maxIter) return 0x000000;
    return ringColour(escapePosition(smoothCount(n, r2), maxIter), c);
}

uint32_t cycleColor(int32_t n, double r2, int32_t maxIter, double hue, int32_t banding, double period) {
    return cycleColor(n, r2, maxIter, ColourParams{hue, banding}, period);
}

uint32_t cycleColor(int32_t n, double r2, int32_t maxIter, const ColourParams& c, double period) {
    if (n == maxIter) return 0x000000;
    return ringColour(cyclePosition(smoothCount(n, r2), period), c);
}

uint32_t rootColor(int root, int32_t n, int32_t maxIter) {
    if (n == maxIter) return 0x000000;
    // A negative limit takes no step: n = 0 shades as none (and never divides by the limit).
    const double shade = n > 0 ? std::fma(-0.75, static_cast<double>(n) / maxIter, 1.0) : 1.0;
    const uint32_t base = kRootColours[root];
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double channel = static_cast<double>(base >> shift & 0xFF);
        out |= static_cast<uint32_t>(std::fma(channel, shade, 0.5)) << shift;
    }
    return out;
}

DerivativeShading derivativeShadingOf(const ViewRecord& v, double pixelScale) {
    return derivativeShadingOf(v.colouring == Colouring::Distance, v.slopes, v.slopeAngle, pixelScale);
}

DerivativeShading derivativeShadingOf(bool distance, double slopes, double angle, double pixelScale) {
    DerivativeShading s;
    s.distance = distance;
    s.slopes = slopes;
    // Exact at the quarter turns, where cos and sin are 0 or 1 by definition.
    const double a = angle;
    const double turns = a / 90;
    if (turns == std::floor(turns)) {
        const int q = static_cast<int>(std::fmod(turns, 4.0) + 4) % 4;
        const double c[4] = {1, 0, -1, 0};
        s.lightX = c[q];
        s.lightY = -c[(q + 3) % 4];
    } else {
        const double r = a * 0.017453292519943295;
        s.lightX = std::cos(r);
        s.lightY = -std::sin(r);
    }
    s.pixelScale = pixelScale;
    return s;
}

double derivativeShade(const DerivativeShading& s, double zr, double zi, double dr, double di) {
    double shade = 1;
    const double d2 = dr * dr + di * di;
    if (s.distance) {
        const double r2 = zr * zr + zi * zi;
        const double dp = std::sqrt(r2) * (0.5 * std::log(r2)) / (std::sqrt(d2) * s.pixelScale);
        if (dp < kDistancePixels) shade = dp > 0 ? dp / kDistancePixels : 0;
    }
    if (s.slopes != 0) {
        // u = z / d points as z conj(d) does.
        const double ux = zr * dr + zi * di, uy = zi * dr - zr * di;
        const double len = std::sqrt(ux * ux + uy * uy);
        if (len > 0 && len < HUGE_VAL) shade *= std::fma(s.slopes, (ux * s.lightX + uy * s.lightY) / len, 1.0);
    }
    return shade;
}

uint32_t shadeColor(uint32_t colour, double shade) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double v = std::fma(static_cast<double>(colour >> shift & 0xFF), shade, 0.5);
        out |= static_cast<uint32_t>(v >= 255 ? 255 : v > 0 ? static_cast<int>(v) : 0) << shift;
    }
    return out;
}

namespace {

// Whether derivativeShade's distance estimate is surely at least kDistancePixels (its shade 1),
// found without its logarithm: for r2 = m 2^e with m in [1, 2), ln r2 >= (e + m - 1) ln 2 (ln is
// concave), and the comparison is squared. The 1e-9 covers the roundings of both sides here and
// of derivativeShade's own. Escaped pixels only (r2 >= 4); false where it cannot tell.
bool distanceSurelyFar(double zr, double zi, double dr, double di, double scale) {
    const double r2 = zr * zr + zi * zi;
    if (!(r2 >= 4 && r2 <= std::numeric_limits<double>::max())) return false;
    uint64_t bits;
    std::memcpy(&bits, &r2, sizeof bits);
    const double e = static_cast<double>(static_cast<int64_t>(bits >> 52) - 1023);
    const uint64_t mBits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &mBits, sizeof m);
    const double half = 0.5 * ((e + m - 1) * 0.6931471805599453);
    const double d2 = dr * dr + di * di;
    return r2 * (half * half) >= kDistancePixels * kDistancePixels * (1 + 1e-9) * ((d2 * scale) * scale);
}

}  // namespace

void shadeColours(const DerivativeShading& s, const int32_t* n, const double* zd, int32_t count, int32_t maxIter,
                  uint8_t* out) {
    // Far from the set the distance shade is 1, mostly: the logarithm only where it may not be.
    DerivativeShading near = s;
    near.distance = false;
    for (int32_t i = 0; i < count; ++i) {
        if (n[i] == maxIter) continue;
        const double* v = zd + kDerivativeValues * static_cast<size_t>(i);
        const bool far = s.distance && distanceSurelyFar(v[0], v[1], v[2], v[3], s.pixelScale);
        if (far && s.slopes == 0) continue;
        const double shade = derivativeShade(far ? near : s, v[0], v[1], v[2], v[3]);
        // A shade of 1 leaves every channel as it is.
        if (shade == 1) continue;
        uint8_t* px = out + 3 * static_cast<size_t>(i);
        const uint32_t base = static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
        const uint32_t c = shadeColor(base, shade);
        px[0] = static_cast<uint8_t>(c), px[1] = static_cast<uint8_t>(c >> 8), px[2] = static_cast<uint8_t>(c >> 16);
    }
}

size_t autoPeriodStep(size_t count) {
    // A million counts pin the percentiles down well; more only cost time.
    constexpr size_t kSamples = size_t{1} << 20;
    return std::max<size_t>(1, (count + kSamples - 1) / kSamples);
}

double autoPeriodSample(int32_t n, double r2, int32_t maxIter) {
    if (n == maxIter) return std::numeric_limits<double>::quiet_NaN();
    double v = smoothCount(n, r2);
    return std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

double autoPeriodOfSamples(std::vector<double>& nu) {
    nu.erase(std::remove_if(nu.begin(), nu.end(), [](double v) { return std::isnan(v); }), nu.end());
    if (nu.size() < 2) return 1;
    const size_t last = nu.size() - 1;
    const size_t lo = static_cast<size_t>(std::llround(0.05 * static_cast<double>(last)));
    const size_t hi = static_cast<size_t>(std::llround(0.95 * static_cast<double>(last)));
    std::nth_element(nu.begin(), nu.begin() + static_cast<std::ptrdiff_t>(lo), nu.end());
    const double p5 = nu[lo];
    // Everything past lo is at least p5 now: the 95th percentile is among those.
    if (hi > lo)
        std::nth_element(nu.begin() + static_cast<std::ptrdiff_t>(lo) + 1, nu.begin() + static_cast<std::ptrdiff_t>(hi),
                         nu.end());
    const double p95 = nu[hi];
    return std::max(1.0, std::round((p95 - p5) / 2));
}

double autoColourPeriod(const int32_t* n, const double* r2, size_t count, int32_t maxIter) {
    const size_t step = autoPeriodStep(count);
    std::vector<double> nu;
    nu.reserve((count + step - 1) / step);
    for (size_t i = 0; i < count; i += step) {
        double v = autoPeriodSample(n[i], r2[i], maxIter);
        if (!std::isnan(v)) nu.push_back(v);
    }
    return autoPeriodOfSamples(nu);
}
