/*
 * Checks the decimal reading and printing that deep views rely on, along with BigFloat's copying
 * and rounding. Most tests walk a table of texts: parse gives a plain yes or no, while read also
 * tells on which side an exponent left the range. Each case names its text on failure.
 */
#include "view/big_float.h"

#include <gtest/gtest.h>

#include <string>

TEST(BigFloatTest, ParsesDecimalsExactlyAsWrittenAtThePrecision) {
    struct Case { const char* text; long bits; const char* printed; };
    const Case cases[] = {
        {"1e1000", 3400, "1e+1000"},
        {"2.137E-1001", 3400, "2.137e-1001"},
        {"-0.743643887037158704752191506114774", 200, "-7.43643887037158704752191506114774e-1"},
        {"+5", 53, "5e+0"},
        {".5", 53, "5e-1"},
        {"0", 53, "0"},
        {"1e100000", 64, "1e+100000"},
    };
    // Neither 0.1-like fractions nor 1e100000 at 64 bits are held exactly, yet the printed form
    // has to be the short decimal. Parsing that form at the same precision must give the identical
    // value, or a saved view would drift.
    for (const Case& c : cases) {
        BigFloat v;
        ASSERT_TRUE(BigFloat::parse(c.text, c.bits, v)) << c.text;
        EXPECT_EQ(v.bits(), c.bits);
        EXPECT_EQ(v.toString(), c.printed) << c.text;
        BigFloat back;
        ASSERT_TRUE(BigFloat::parse(v.toString(), c.bits, back));
        EXPECT_TRUE(back == v) << c.text;
    }
}

TEST(BigFloatTest, RefusesAnythingButAPlainDecimal) {
    const char* bad[] = {"", " 1", "1 ", "1e", "e5", ".", "-", "1.2.3", "0x10", "inf", "nan", "1e+", "--1",
                         "1e99999999999999999999"};
    for (const char* text : bad) {
        // The 7 is a marker: a refused text must leave the target's old value alone.
        BigFloat v(7.0);
        EXPECT_FALSE(BigFloat::parse(text, 100, v)) << text;
        EXPECT_EQ(v.toDouble(), 7.0) << text;
    }
}

TEST(BigFloatTest, AnExponentPastMpfrKeepsItsSignAndSide) {
    struct Case { const char* text; DecimalRead read; int sign; bool infinite; };
    // Both sides of the range keep the sign: too large becomes an infinity, too small stays finite
    // and nonzero in sign. A zero mantissa is plain zero whatever its exponent.
    const Case cases[] = {
        {"1e2147483648", DecimalRead::TooLarge, 1, true},
        {"-1e99999999999999999999", DecimalRead::TooLarge, -1, true},
        {"1e-2147483648", DecimalRead::TooSmall, 1, false},
        {"-1e-99999999999999999999", DecimalRead::TooSmall, -1, false},
        {"0e99999999999999999999", DecimalRead::Ok, 0, false},
        {"1e-1000", DecimalRead::Ok, 1, false},
        {"1e", DecimalRead::NotDecimal, 0, false},
    };
    for (const Case& c : cases) {
        BigFloat v;
        EXPECT_EQ(BigFloat::read(c.text, 64, v), c.read) << c.text;
        if (c.read == DecimalRead::NotDecimal) continue;
        EXPECT_EQ(v.sign(), c.sign) << c.text;
        EXPECT_EQ(!v.isFinite(), c.infinite) << c.text;
    }
}

TEST(BigFloatTest, CopiesAndMovesKeepValueAndPrecision) {
    BigFloat a;
    ASSERT_TRUE(BigFloat::parse("0.1", 300, a));
    BigFloat b = a;
    EXPECT_TRUE(b == a);
    BigFloat c = std::move(b);
    EXPECT_TRUE(c == a);
    // b was moved from above, so this also checks that such a value can be assigned again.
    b = c;
    EXPECT_TRUE(b == a);
    EXPECT_EQ(a.withBits(53).toDouble(), 0.1);
    // 0.1 has no finite binary form, so its 53-bit rounding differs from the 300-bit one.
    EXPECT_FALSE(a.withBits(53) == a);
}
