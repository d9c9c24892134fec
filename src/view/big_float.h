// A real number at a chosen binary precision (MPFR), with value semantics: the high-precision
// coordinates of views deeper than a double resolves. MPFR itself stays out of this header; the
// few files that need the raw number include view/big_float_mpfr.h for get().
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// How a decimal text read: a number, not the decimal grammar at all, or a number whose exponent
// leaves MPFR's range (past about 1e+-323000000).
enum class DecimalRead { Ok, NotDecimal, TooLarge, TooSmall };

class BigFloat {
public:
    BigFloat();  // +0 at 53 bits
    explicit BigFloat(double v, long bits = 53);
    BigFloat(const BigFloat& other);
    BigFloat(BigFloat&& other) noexcept;
    BigFloat& operator=(const BigFloat& other);
    BigFloat& operator=(BigFloat&& other) noexcept;
    ~BigFloat();

    // A decimal number ("-0.7436438870371587", "2.137E-1001", "1e1000", "+5", ".5"), rounded to
    // nearest at `bits`. False, with `out` unchanged, for anything else: empty text, spaces,
    // junk after the number, hexadecimal, inf, nan, or an exponent past MPFR's range.
    static bool parse(std::string_view text, long bits, BigFloat& out);
    // The same, telling why not. TooLarge and TooSmall keep only the sign and the side: `out`
    // becomes the signed infinity, or the signed least positive number.
    static DecimalRead read(std::string_view text, long bits, BigFloat& out);

    // The fewest significant digits that read back at this precision to the same value, in
    // exponent form ("-7.4364388703715870e-1", "0", "1e+1000").
    std::string toString() const;

    double toDouble() const;  // rounded to nearest; may be 0 or infinite out of double range
    long bits() const;
    BigFloat withBits(long bits) const;  // rounded to nearest

    // The arithmetic, each as MPFR's own function: the result rounded to nearest once, at this
    // number's precision (whatever the operands' are); an operand may be this number itself.
    void set(double v);
    void setSum(const BigFloat& a, const BigFloat& b);
    void setDifference(const BigFloat& a, const BigFloat& b);
    void setProduct(const BigFloat& a, const BigFloat& b);
    void setProduct(const BigFloat& a, double k);
    void setProduct(const BigFloat& a, long k);
    void setProduct(const BigFloat& a, int k) { setProduct(a, static_cast<long>(k)); }
    void setLog(const BigFloat& a);
    void setHypot(const BigFloat& a, const BigFloat& b);
    // The same in place.
    void add(const BigFloat& b) { setSum(*this, b); }
    void sub(const BigFloat& b) { setDifference(*this, b); }
    void mul(const BigFloat& b) { setProduct(*this, b); }
    void mul(double k) { setProduct(*this, k); }
    void mul(long k) { setProduct(*this, k); }
    void mul(int k) { setProduct(*this, static_cast<long>(k)); }
    void div(long k);
    void div(int k) { div(static_cast<long>(k)); }
    void invert();  // 1 / this
    void pow(long k);
    void pow(const BigFloat& e);
    void log() { setLog(*this); }
    void exp();

    // this + steps x 10^exponent, added to the shortest decimal and read back at this precision,
    // so the digits stay as they were and the step adds no binary tail.
    void addDecimalSteps(long steps, long exponent);

    // Below, equal or above b: -1, 0 or 1 (0 also when either is NaN).
    int compare(const BigFloat& b) const;
    int sign() const;  // -1, 0 or 1; 0 for NaN
    bool isZero() const;
    bool isFinite() const;  // neither infinite nor NaN
    // e with this = m 2^e, 1/2 <= |m| < 1 (a finite, nonzero number).
    long exponent() const;
    // As printf's %.*e and %.*f write a double, with every digit the number holds.
    std::string toExponentText(int decimals) const;
    std::string toFixedText(int decimals) const;

    // MPFR keeps caches per thread: a thread that used BigFloat calls this before it ends.
    static void freeThreadCaches();

    // The raw MPFR number: defined in view/big_float_mpfr.h, unusable without it.
    auto get() const;
    auto get();

private:
    // MPFR's number record (its precision, sign, exponent and limb pointer), kept opaque here:
    // big_float.cpp checks that it fits.
    static constexpr std::size_t kStorageSize = 32;
    alignas(8) unsigned char storage_[kStorageSize];
};

bool operator==(const BigFloat& a, const BigFloat& b);  // same value and precision
