// BigFloat over MPFR: copying, parsing and printing.
#include "view/big_float.h"

#include <cctype>
#include <utility>

BigFloat::BigFloat() {
    mpfr_init2(value_, 53);
    mpfr_set_zero(value_, 1);
}

BigFloat::BigFloat(double v, long bits) {
    mpfr_init2(value_, bits);
    mpfr_set_d(value_, v, MPFR_RNDN);
}

BigFloat::BigFloat(const BigFloat& other) {
    mpfr_init2(value_, mpfr_get_prec(other.value_));
    mpfr_set(value_, other.value_, MPFR_RNDN);
}

BigFloat::BigFloat(BigFloat&& other) noexcept {
    // MPFR has no move: swap with a fresh minimal number, which the other side then owns.
    mpfr_init2(value_, MPFR_PREC_MIN);
    mpfr_swap(value_, other.value_);
}

BigFloat& BigFloat::operator=(const BigFloat& other) {
    if (this != &other) {
        mpfr_set_prec(value_, mpfr_get_prec(other.value_));
        mpfr_set(value_, other.value_, MPFR_RNDN);
    }
    return *this;
}

BigFloat& BigFloat::operator=(BigFloat&& other) noexcept {
    mpfr_swap(value_, other.value_);
    return *this;
}

BigFloat::~BigFloat() { mpfr_clear(value_); }

bool BigFloat::parse(std::string_view text, long bits, BigFloat& out) {
    BigFloat v;
    if (read(text, bits, v) != DecimalRead::Ok) return false;
    out = std::move(v);
    return true;
}

DecimalRead BigFloat::read(std::string_view text, long bits, BigFloat& out) {
    // Only the plain decimal grammar: sign, digits with at most one point, optional exponent.
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return DecimalRead::NotDecimal;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
        if (expDigits == 0) return DecimalRead::NotDecimal;
    }
    if (i != n) return DecimalRead::NotDecimal;

    std::string s(text);
    BigFloat v(0.0, bits);
    mpfr_clear_flags();
    char* end = nullptr;
    mpfr_strtofr(v.value_, s.c_str(), &end, 10, MPFR_RNDN);
    if (end != s.c_str() + s.size()) return DecimalRead::NotDecimal;
    const int sign = text[0] == '-' ? -1 : 1;
    if (mpfr_overflow_p() || !mpfr_number_p(v.value_)) {
        mpfr_set_inf(v.value_, sign);
        out = std::move(v);
        return DecimalRead::TooLarge;
    }
    // An underflow to zero from a nonzero literal would silently change the number.
    if (mpfr_underflow_p()) {
        mpfr_set_si_2exp(v.value_, sign, mpfr_get_emin() - 1, MPFR_RNDN);
        out = std::move(v);
        return DecimalRead::TooSmall;
    }
    out = std::move(v);
    return DecimalRead::Ok;
}

std::string BigFloat::toString() const {
    if (mpfr_zero_p(value_)) return mpfr_signbit(value_) ? "-0" : "0";
    if (!mpfr_number_p(value_)) return mpfr_nan_p(value_) ? "nan" : (mpfr_signbit(value_) ? "-inf" : "inf");
    // The fewest digits that read back to the same value: reading back is monotone in the
    // number of digits, so a halving search over 1..the always-sufficient count finds it.
    auto digitsOf = [&](size_t count, mpfr_exp_t& exp) {
        char* raw = mpfr_get_str(nullptr, &exp, 10, count, value_, MPFR_RNDN);
        std::string d(raw);
        mpfr_free_str(raw);
        return d;
    };
    mpfr_exp_t exp = 0;
    std::string d = digitsOf(0, exp);
    size_t lo = 1, hi = d.size() - (d[0] == '-' ? 1 : 0);
    mpfr_t back;
    mpfr_init2(back, mpfr_get_prec(value_));
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        mpfr_exp_t e = 0;
        std::string m = digitsOf(mid, e);
        std::string text = m + "e" + std::to_string(static_cast<long>(e) - static_cast<long>(mid));
        mpfr_strtofr(back, text.c_str(), nullptr, 10, MPFR_RNDN);
        if (mpfr_equal_p(back, value_)) hi = mid; else lo = mid + 1;
    }
    mpfr_clear(back);
    d = digitsOf(lo, exp);
    std::string sign;
    if (!d.empty() && d[0] == '-') {
        sign = "-";
        d.erase(0, 1);
    }
    // Trailing zeros add nothing to the value; the digits are 0.d1d2... x 10^exp.
    while (d.size() > 1 && d.back() == '0') d.pop_back();
    std::string out = sign;
    out += d[0];
    if (d.size() > 1) {
        out += '.';
        out.append(d, 1, std::string::npos);
    }
    long e = static_cast<long>(exp) - 1;
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

double BigFloat::toDouble() const { return mpfr_get_d(value_, MPFR_RNDN); }

long BigFloat::bits() const { return static_cast<long>(mpfr_get_prec(value_)); }

BigFloat BigFloat::withBits(long bits) const {
    BigFloat r(0.0, bits);
    mpfr_set(r.value_, value_, MPFR_RNDN);
    return r;
}

bool operator==(const BigFloat& a, const BigFloat& b) {
    return a.bits() == b.bits() && mpfr_equal_p(a.get(), b.get()) && mpfr_signbit(a.get()) == mpfr_signbit(b.get());
}
