// A real number at a chosen binary precision (MPFR), with value semantics: the high-precision
// coordinates of views deeper than a double resolves.
#pragma once
#include <mpfr.h>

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

    mpfr_srcptr get() const { return value_; }
    mpfr_ptr get() { return value_; }

private:
    mpfr_t value_;
};

bool operator==(const BigFloat& a, const BigFloat& b);  // same value and precision
