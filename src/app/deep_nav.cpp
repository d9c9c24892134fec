// Deep moves in MPFR, each the double handler's formula.
#include "app/deep_nav.h"

#include <algorithm>
#include <string>
#include <vector>

#include "view/deep_view.h"

bool doublesSuffice(FractalMode mode, int32_t width, const FractalParams& p) {
    (void)mode;
    return doublesResolve(width, p);
}

DeepCoords deepRecordOf(const FractalParams& p, int32_t width) {
    return deepFromParams(p, workingBits(width, fromDouble(p.zoom, kMinWorkingBits), p.centerX, p.centerY));
}

void keepPrecision(DeepCoords& d, int32_t width) {
    long bits = workingBits(width, d.zoom, d.centerX.toDouble(), d.centerY.toDouble());
    if (bits > d.centerX.bits()) d = deepWithBits(d, bits);
}

BigFloat deepPixelScale(const DeepCoords& d, int32_t width) {
    BigFloat s(0.0, d.centerX.bits());
    mpfr_mul_si(s.get(), d.zoom.get(), width, MPFR_RNDN);
    mpfr_ui_div(s.get(), 1, s.get(), MPFR_RNDN);
    return s;
}

namespace {

// c += k s, k a small number of pixels (exact as a double).
void addPixels(BigFloat& c, const BigFloat& s, double k) {
    if (k == 0) return;
    BigFloat t(0.0, c.bits());
    mpfr_mul_d(t.get(), s.get(), k, MPFR_RNDN);
    mpfr_add(c.get(), c.get(), t.get(), MPFR_RNDN);
}

}  // namespace

void deepPan(DeepCoords& d, int32_t width, double dx, double dy) {
    BigFloat s = deepPixelScale(d, width);
    addPixels(d.centerX, s, dx);
    addPixels(d.centerY, s, dy);
}

BigFloat wheelFactor(int32_t delta, long bits) {
    BigFloat f(0.0, bits);
    mpfr_set_ui(f.get(), 11, MPFR_RNDN);
    mpfr_div_ui(f.get(), f.get(), 10, MPFR_RNDN);
    if (delta % 120 == 0) {
        mpfr_pow_si(f.get(), f.get(), delta / 120, MPFR_RNDN);
    } else {
        BigFloat e(0.0, bits);
        mpfr_set_si(e.get(), delta, MPFR_RNDN);
        mpfr_div_ui(e.get(), e.get(), 120, MPFR_RNDN);
        mpfr_pow(f.get(), f.get(), e.get(), MPFR_RNDN);
    }
    return f;
}

bool deepZoomAboutPoint(DeepCoords& d, int32_t x, int32_t y, const BigFloat& factor, int32_t width, int32_t height) {
    BigFloat zoom(0.0, d.zoom.bits());
    mpfr_mul(zoom.get(), d.zoom.get(), factor.get(), MPFR_RNDN);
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

void addDecimalSteps(BigFloat& c, long steps, long exponent) {
    // The shortest decimal as an integer m and the exponent of its last digit.
    const std::string text = c.toString();
    const size_t e = text.find_first_of("eE");
    std::string digits = text.substr(0, e);
    long last = e == std::string::npos ? 0 : std::stol(text.substr(e + 1));
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative || (!digits.empty() && digits[0] == '+')) digits.erase(0, 1);
    if (size_t dot = digits.find('.'); dot != std::string::npos) {
        last -= static_cast<long>(digits.size() - dot - 1);
        digits.erase(dot, 1);
    }
    mpz_t m, t;
    if (mpz_init_set_str(m, digits.c_str(), 10) != 0) {
        mpz_clear(m);
        return;
    }
    if (negative) mpz_neg(m, m);
    // Both on the finer of the two last digits, then added exactly.
    const long low = std::min(last, exponent);
    mpz_init(t);
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(last - low));
    mpz_mul(m, m, t);
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(exponent - low));
    mpz_mul_si(t, t, steps);
    mpz_add(m, m, t);
    std::vector<char> sum(mpz_sizeinbase(m, 10) + 2);
    mpz_get_str(sum.data(), 10, m);
    mpz_clear(t);
    mpz_clear(m);
    BigFloat::parse(std::string(sum.data()) + "e" + std::to_string(low), c.bits(), c);
}
