// BigFloat over MPFR: copying, parsing and printing.
#include "view/big_float.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "view/big_float_mpfr.h"

// MPFR's record must fit BigFloat's storage; on x86-64 Linux it is 32 bytes, on 64-bit Windows
// (32-bit long) 24.
static_assert(sizeof(__mpfr_struct) <= 32 && alignof(__mpfr_struct) <= 8, "BigFloat's storage is too small for MPFR");

// Keeps one MPFR number in each object's opaque storage and builds parsing, shortest printing and
// arithmetic on it. Constructors initialise the record and the destructor clears it, so even a
// moved-from object still owns a number. Text enters through read, which checks the grammar before
// MPFR sees it; parse reduces its answer to yes or no. For a finite number toString gives the
// shortest text that reads back to it at the same precision, and addDecimalSteps relies on that
// round trip to step in decimal.
BigFloat::BigFloat() {
    mpfr_init2(get(), 53);
    mpfr_set_zero(get(), 1);
}

BigFloat::BigFloat(double v, long bits) {
    mpfr_init2(get(), bits);
    mpfr_set_d(get(), v, MPFR_RNDN);
}

BigFloat::BigFloat(const BigFloat& other) {
    mpfr_init2(get(), mpfr_get_prec(other.get()));
    mpfr_set(get(), other.get(), MPFR_RNDN);
}

BigFloat::BigFloat(BigFloat&& other) noexcept {
    // MPFR has no move: swap with a fresh minimal number, which the other side then owns.
    mpfr_init2(get(), MPFR_PREC_MIN);
    mpfr_swap(get(), other.get());
}

BigFloat& BigFloat::operator=(const BigFloat& other) {
    if (this != &other) {
        // Changing the precision discards the value and leaves NaN, so without the check above a
        // self-assignment would lose the number before copying it.
        mpfr_set_prec(get(), mpfr_get_prec(other.get()));
        mpfr_set(get(), other.get(), MPFR_RNDN);
    }
    return *this;
}

// Swaps value and precision together, without allocating. This object's old number passes to the
// other one, whose destructor frees it; a move to itself changes nothing.
BigFloat& BigFloat::operator=(BigFloat&& other) noexcept {
    mpfr_swap(get(), other.get());
    return *this;
}

BigFloat::~BigFloat() { mpfr_clear(get()); }

bool BigFloat::parse(std::string_view text, long bits, BigFloat& out) {
    BigFloat v;
    // Reads into a local because read also stores an infinity or a least number for an
    // out-of-range exponent, and parse must then leave out alone.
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
    // Stops empty text, a lone sign and a lone point; ".5" and "5." pass. From here on text[0]
    // exists.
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
    // MPFR's flags stay raised until cleared, so an earlier overflow would otherwise be taken for
    // this number's.
    mpfr_clear_flags();
    char* end = nullptr;
    mpfr_strtofr(v.get(), s.c_str(), &end, 10, MPFR_RNDN);
    if (end != s.c_str() + s.size()) return DecimalRead::NotDecimal;
    const int sign = text[0] == '-' ? -1 : 1;
    if (mpfr_overflow_p() || !mpfr_number_p(v.get())) {
        mpfr_set_inf(v.get(), sign);
        out = std::move(v);
        return DecimalRead::TooLarge;
    }
    // An underflow to zero from a nonzero literal would silently change the number.
    if (mpfr_underflow_p()) {
        // MPFR's mantissa lies in [1/2, 1), so the least positive number is 1/2 x 2^emin, which is
        // 1 x 2^(emin - 1).
        mpfr_set_si_2exp(v.get(), sign, mpfr_get_emin() - 1, MPFR_RNDN);
        out = std::move(v);
        return DecimalRead::TooSmall;
    }
    out = std::move(v);
    return DecimalRead::Ok;
}

std::string BigFloat::toString() const {
    if (mpfr_zero_p(get())) return mpfr_signbit(get()) ? "-0" : "0";
    if (!mpfr_number_p(get())) return mpfr_nan_p(get()) ? "nan" : (mpfr_signbit(get()) ? "-inf" : "inf");
    // The fewest digits that read back to the same value: reading back is monotone in the
    // number of digits, so a halving search over 1..the always-sufficient count finds it.
    auto digitsOf = [&](size_t count, mpfr_exp_t& exp) {
        char* raw = mpfr_get_str(nullptr, &exp, 10, count, get(), MPFR_RNDN);
        std::string d(raw);
        mpfr_free_str(raw);
        return d;
    };
    mpfr_exp_t exp = 0;
    // A count of 0 asks MPFR for enough digits to read back exactly, 17 at 53 bits. Their number,
    // less the sign, bounds the search.
    std::string d = digitsOf(0, exp);
    size_t lo = 1, hi = d.size() - (d[0] == '-' ? 1 : 0);
    mpfr_t back;
    mpfr_init2(back, mpfr_get_prec(get()));
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        mpfr_exp_t e = 0;
        std::string m = digitsOf(mid, e);
        // The digits mean 0.d1d2... x 10^e, so as a whole number they take the exponent e - mid:
        // for 0.5 with mid = 1 the digits are 5 and e is 0, giving 5e-1.
        std::string text = m + "e" + std::to_string(static_cast<long>(e) - static_cast<long>(mid));
        mpfr_strtofr(back, text.c_str(), nullptr, 10, MPFR_RNDN);
        // A mid that reads back may itself be the least count, so it stays in the range.
        if (mpfr_equal_p(back, get())) hi = mid; else lo = mid + 1;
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
    // One digit now stands before the point, so the exponent drops by one: 0.25 x 10^1 prints as
    // 2.5e+0.
    long e = static_cast<long>(exp) - 1;
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

double BigFloat::toDouble() const { return mpfr_get_d(get(), MPFR_RNDN); }

long BigFloat::bits() const { return static_cast<long>(mpfr_get_prec(get())); }

// Rounds the binary value, so more bits only append zeros: a 53-bit 0.1 keeps the double's error
// instead of coming closer to 0.1.
BigFloat BigFloat::withBits(long bits) const {
    BigFloat r(0.0, bits);
    mpfr_set(r.get(), get(), MPFR_RNDN);
    return r;
}

// Stricter than compare: 0.5 at 53 bits differs from 0.5 at 64, +0 differs from -0, and NaN does
// not equal even itself.
bool operator==(const BigFloat& a, const BigFloat& b) {
    return a.bits() == b.bits() && mpfr_equal_p(a.get(), b.get()) && mpfr_signbit(a.get()) == mpfr_signbit(b.get());
}

void BigFloat::set(double v) { mpfr_set_d(get(), v, MPFR_RNDN); }
void BigFloat::setSum(const BigFloat& a, const BigFloat& b) { mpfr_add(get(), a.get(), b.get(), MPFR_RNDN); }
void BigFloat::setDifference(const BigFloat& a, const BigFloat& b) { mpfr_sub(get(), a.get(), b.get(), MPFR_RNDN); }
void BigFloat::setProduct(const BigFloat& a, const BigFloat& b) { mpfr_mul(get(), a.get(), b.get(), MPFR_RNDN); }
void BigFloat::setProduct(const BigFloat& a, double k) { mpfr_mul_d(get(), a.get(), k, MPFR_RNDN); }
void BigFloat::setProduct(const BigFloat& a, long k) { mpfr_mul_si(get(), a.get(), k, MPFR_RNDN); }
void BigFloat::setLog(const BigFloat& a) { mpfr_log(get(), a.get(), MPFR_RNDN); }
void BigFloat::setHypot(const BigFloat& a, const BigFloat& b) { mpfr_hypot(get(), a.get(), b.get(), MPFR_RNDN); }
void BigFloat::div(long k) { mpfr_div_si(get(), get(), k, MPFR_RNDN); }
void BigFloat::invert() { mpfr_ui_div(get(), 1, get(), MPFR_RNDN); }
void BigFloat::pow(long k) { mpfr_pow_si(get(), get(), k, MPFR_RNDN); }
void BigFloat::pow(const BigFloat& e) { mpfr_pow(get(), get(), e.get(), MPFR_RNDN); }
void BigFloat::exp() { mpfr_exp(get(), get(), MPFR_RNDN); }

int BigFloat::compare(const BigFloat& b) const {
    const int c = mpfr_cmp(get(), b.get());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int BigFloat::sign() const { return mpfr_sgn(get()) < 0 ? -1 : mpfr_sgn(get()) > 0 ? 1 : 0; }
bool BigFloat::isZero() const { return mpfr_zero_p(get()) != 0; }
bool BigFloat::isFinite() const { return mpfr_number_p(get()) != 0; }
long BigFloat::exponent() const { return static_cast<long>(mpfr_get_exp(get())); }

namespace {

// The format must take an int precision and then one MPFR number. MPFR allocates the text, hence
// mpfr_free_str; a failed print gives an empty string.
std::string printed(const char* format, int decimals, mpfr_srcptr v) {
    char* raw = nullptr;
    if (mpfr_asprintf(&raw, format, decimals, v) < 0) return {};
    std::string out(raw);
    mpfr_free_str(raw);
    return out;
}

}  // namespace

std::string BigFloat::toExponentText(int decimals) const { return printed("%.*Re", decimals, get()); }
std::string BigFloat::toFixedText(int decimals) const { return printed("%.*Rf", decimals, get()); }

// Works in whole numbers. For 2.5 plus 3 steps of 10^-3, m is 25 and last is -1, so low is -3; m
// becomes 2500, t becomes 3, and 2503e-3 is read back.
void BigFloat::addDecimalSteps(long steps, long exponent) {
    // The shortest decimal as an integer m and the exponent of its last digit.
    const std::string text = toString();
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
        // Infinity and NaN end here, their text not being digits, and stay as they were. GMP
        // initialises m even when it refuses the text, so it still needs clearing.
        mpz_clear(m);
        return;
    }
    if (negative) mpz_neg(m, m);
    // Both on the finer of the two last digits, then added exactly.
    const long low = std::min(last, exponent);
    mpz_init(t);
    // low is the smaller exponent, so neither difference is negative, as the unsigned casts
    // require.
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(last - low));
    mpz_mul(m, m, t);
    mpz_ui_pow_ui(t, 10, static_cast<unsigned long>(exponent - low));
    mpz_mul_si(t, t, steps);
    mpz_add(m, m, t);
    // The two extra characters hold a minus sign and the terminating null.
    std::vector<char> sum(mpz_sizeinbase(m, 10) + 2);
    mpz_get_str(sum.data(), 10, m);
    mpz_clear(t);
    mpz_clear(m);
    BigFloat::parse(std::string(sum.data()) + "e" + std::to_string(low), bits(), *this);
}

void BigFloat::freeThreadCaches() { mpfr_free_cache(); }
