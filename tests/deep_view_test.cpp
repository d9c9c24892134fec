// Deep views: their text round trip digit for digit, their limits, and the double threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "view/deep_view.h"
#include "view/view.h"

namespace {

// Holds far more than the 17 significant digits a double's text needs, so a digit lost on the way
// shows up. The tests cut it by position: substr(3) drops "-1.", and substr(0, 34) leaves 32
// significant digits.
const std::string kLongX =
    "-1.74995768370361909017499576837036190901749957683703619090174995768370361909017499576837036190901";
// Gives no precision, so the parser has to derive one. The tests append fields to this text or
// swap single ones to build their variants.
const std::string kDeepText = "mode=mandelbrot zoom=2.5e1000 centerX=" + kLongX +
                              " centerY=1e-1 cRe=0 cIm=0 hue=324 maxIter=3000 banding=1 width=64 height=48";

// Swaps the first occurrence in a copy. The text must contain `from`: otherwise find gives npos
// and replace throws std::out_of_range, so a case that no longer matches kDeepText fails instead
// of testing the unchanged text.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
}

}  // namespace

TEST(DeepView, TextComesBackDigitForDigit) {
    ViewRecord v;
    ASSERT_EQ(parseViewText(kDeepText, v), "");
    ASSERT_TRUE(v.deep);
    // The zoom past the doubles makes the view deep; the precision follows its depth.
    EXPECT_EQ(v.deep->centerX.bits(), workingBits(64, v.deep->zoom, v.params.centerX, v.params.centerY));
    // log2(2.5e1000) is about 3323, so the zoom alone takes the precision past 3300 bits.
    EXPECT_GT(v.deep->centerX.bits(), 3300);
    // The double parameters are filled in beside the deep ones: a zoom past their range stops at
    // the largest double, and the long centre is rounded to a double.
    EXPECT_EQ(v.params.zoom, 1.7976931348623157e308);
    EXPECT_EQ(v.params.centerX, -1.7499576837036191);
    EXPECT_FALSE(doublesResolve(v.width, v.params));

    const std::string text = formatViewText(v);
    // The printed numbers are normalised to one digit before the point and a signed exponent,
    // hence e+1000 and e+0. The precision is written out although the input gave none, which fixes
    // the number of bits for the next read.
    EXPECT_EQ(text, "mode=mandelbrot zoom=2.5e+1000 centerX=-1." + kLongX.substr(3) +
                        "e+0 centerY=1e-1 cRe=0 cIm=0 hue=324 maxIter=3000 banding=1 width=64 height=48 precision=" +
                        std::to_string(v.deep->centerX.bits()));
    ViewRecord back;
    ASSERT_EQ(parseViewText(text, back), "");
    ASSERT_TRUE(back.deep);
    // Compares the five coordinates as BigFloat values, so a difference that the printed text
    // might round away would still fail.
    for (auto member : {&DeepCoords::zoom, &DeepCoords::centerX, &DeepCoords::centerY, &DeepCoords::cRe,
                        &DeepCoords::cIm})
        EXPECT_TRUE((*back.deep).*member == (*v.deep).*member);
    EXPECT_EQ(formatViewText(back), text);

    // A shallow zoom with the precision given keeps every digit of the centre.
    ViewRecord shallow;
    ASSERT_EQ(parseViewText(replaced(kDeepText, "zoom=2.5e1000", "zoom=2") + " precision=400", shallow), "");
    ASSERT_TRUE(shallow.deep);
    EXPECT_EQ(shallow.deep->centerX.bits(), 400);
    EXPECT_NE(formatViewText(shallow).find("centerX=-1." + kLongX.substr(3) + "e+0 "), std::string::npos);
    // 64 x 2 is 2^7, far under the 2^48 limit, so doubles can tell the pixels apart although the
    // view has a deep part. The two questions are answered separately.
    EXPECT_TRUE(doublesResolve(shallow.width, shallow.params));

    // Without a precision, a view of numbers of 17 digits or fewer is the plain one of old.
    ViewRecord plain;
    // The first 19 characters are "-1.7499576837036190": 17 significant digits, the last a zero,
    // just within the limit. The zoom has to come down as well, since 2.5e1000 alone would make
    // the view deep.
    const std::string plainText = replaced(replaced(kDeepText, "zoom=2.5e1000", "zoom=1e15"), kLongX, kLongX.substr(0, 19));
    ASSERT_EQ(parseViewText(plainText, plain), "");
    EXPECT_FALSE(plain.deep);
    EXPECT_EQ(plain.params.centerX, -1.749957683703619);
}

TEST(DeepView, AFileReadsEveryNumberAsTheCommandLineDoes) {
    auto text = [](const std::string& zoom, const std::string& x, const std::string& hue) {
        return "mode=mandelbrot zoom=" + zoom + " centerX=" + x + " centerY=1e-1 cRe=0 cIm=0 hue=" + hue +
               " maxIter=3000 banding=1 width=64 height=48";
    };
    // Numbers no double holds make the view deep even inside the doubles' zooms: more than 17
    // significant digits, or below the doubles. The hue is a double only.
    struct Case {
        std::string zoom, x, hue;
        std::string deepX;  // the deep part's centre as printed; empty: no deep part
    } cases[] = {
        // 32 digits, what the working precision at 1e20 keeps (the command line's too).
        {"1e20", kLongX.substr(0, 34), "324", "-1." + kLongX.substr(3, 31) + "e+0"},
        {"1e20", "-0.75000000000000000001", "324", "-7.5000000000000000001e-1"},
        {"1e20", "1e-600", "324", "1e-600"},
        {"1e20", "+1.5", "324", ""},
        {"1e20", "-7.50000000000000000000e-1", "324", ""},
        {"1e20", "0.10000000000000001", "324", ""},  // a double's 17-digit text: that double
        {"1e20", "-0.75", "324.00000000000000000000001", ""},
    };
    // The rows without a deep part show what does not count as extra digits: trailing zeros, as in
    // 7.5 written with many of them, a leading '+', and surplus digits in the hue.
    for (const Case& c : cases) {
        ViewRecord v;
        const std::string t = text(c.zoom, c.x, c.hue);
        ASSERT_EQ(parseViewText(t, v), "") << t;
        EXPECT_EQ(v.deep.has_value(), !c.deepX.empty()) << t;
        // The check above does not stop the test, so this keeps a wrong result from dereferencing
        // an empty optional and lets the remaining rows run.
        if (!v.deep || c.deepX.empty()) continue;
        EXPECT_EQ(v.deep->centerX.toString(), c.deepX) << t;
        EXPECT_EQ(v.deep->centerX.bits(), workingBits(64, v.deep->zoom, v.params.centerX, v.params.centerY)) << t;
    }
    // '+' in every kind of number, as the command line takes it.
    ViewRecord plus;
    // 4000 bits is more than this zoom and width would call for, so the check on bits() below also
    // shows that a given precision replaces the derived one.
    ASSERT_EQ(parseViewText(replaced(text("+2.5e1000", "+1.5", "+324"), "maxIter=3000", "maxIter=+3000") +
                                " precision=+4000 colourPeriod=+7",
                            plus),
              "");
    EXPECT_EQ(plus.params.centerX, 1.5);
    EXPECT_EQ(plus.params.hue, 324);
    EXPECT_EQ(plus.params.maxIter, 3000);
    EXPECT_EQ(plus.deep->centerX.bits(), 4000);
    EXPECT_EQ(plus.colourPeriod, 7);
}

TEST(DeepView, BadDeepTextIsRefused) {
    // Exponents of 2147483648 are 2^31, one past the largest 32-bit integer. They must still get
    // the ordinary message for their field, and a negative zoom is reported by its sign, not its
    // size.
    struct Case {
        std::string text;
        // A fragment of the expected message: the check searches for it, so the wording around it
        // may change.
        const char* says;
    } cases[] = {
        {replaced(kDeepText, "2.5e1000", "1.0000001e100000"), "zoom past 1e100000"},
        {replaced(kDeepText, "2.5e1000", "-2.5e1000"), "zoom must be positive"},
        {replaced(kDeepText, "2.5e1000", "0") + " precision=100", "zoom must be positive"},
        {replaced(kDeepText, "2.5e1000", "1e-400") + " precision=100", "zoom below 4.9e-324, the least a double holds"},
        {replaced(kDeepText, "2.5e1000", "1e-1000"), "zoom below 4.9e-324"},
        {replaced(kDeepText, "2.5e1000", "1e2147483648"), "zoom past 1e100000"},
        {replaced(kDeepText, "2.5e1000", "-1e2147483648"), "zoom must be positive"},
        {replaced(kDeepText, "centerY=1e-1", "centerY=1e-2147483648"), "centerY has an exponent out of range"},
        {replaced(kDeepText, "centerY=1e-1", "centerY=+-1"), "centerY is not a finite number"},
        {replaced(kDeepText, "maxIter=3000", "maxIter=+-3"), "maxIter is not a 32-bit integer"},
        {kDeepText + " precision=5\x01", "precision must be a whole number of bits from 64 to 340000: '5\\x01'"},
        {replaced(kDeepText, "centerY=1e-1", "centerY=1e400"), "centerY is not a finite number"},
        {kDeepText + " precision=12", "precision must be a whole number of bits from 64"},
        {kDeepText + " precision=9999999", "precision must be"},
        {kDeepText + " precision=", "precision must be"},
        {kDeepText + " precision=100 precision=100", "precision given twice"},
        {replaced(kDeepText, "cRe=0", "cRe=0x1p3"), "cRe is not a finite number"},
    };
    for (const Case& c : cases) {
        ViewRecord v;
        std::string why = parseViewText(c.text, v);
        EXPECT_NE(why.find(c.says), std::string::npos) << "'" << c.text << "' -> '" << why << "'";
        EXPECT_FALSE(v.deep);
    }
    // The zoom limit is inclusive: 1e100000 is read, while 1.0000001e100000 in the table above is
    // refused.
    ViewRecord limit;
    EXPECT_EQ(parseViewText(replaced(kDeepText, "2.5e1000", "1e100000"), limit), "");
}

TEST(DeepView, DoublesResolveDownToTwoToTheMinus48OfThePixel) {
    // width x zoom = 2^48 puts one pixel at exactly 2^-48.
    FractalParams p = kMandelbrotStart;
    p.centerX = 0.5;
    p.zoom = std::ldexp(1.0, 38);
    EXPECT_TRUE(doublesResolve(1024, p));
    // One double further, the pixel is just under 2^-48 and the answer flips. The centre at 0.5
    // does not halve the limit.
    p.zoom = std::nextafter(p.zoom, 1e300);
    EXPECT_FALSE(doublesResolve(1024, p));
    // Away from the origin the doubles are coarser by |centre|.
    p.zoom = std::ldexp(1.0, 36);
    // 2^10 x 2^36 makes the pixel 2^-46, which is 4 x 2^-48: exactly the limit for a centre of
    // size 4. The next double away from zero is already too far.
    p.centerY = -4.0;
    EXPECT_TRUE(doublesResolve(1024, p));
    p.centerY = std::nextafter(-4.0, -5.0);
    EXPECT_FALSE(doublesResolve(1024, p));
}

TEST(DeepView, DoublesHoldOnlyTheirOwnShortestDecimals) {
    // Builds coordinates from decimal text at a chosen precision, with the other three at zero.
    // The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    auto coords = [](const char* zoom, const char* x, long bits) {
        DeepCoords d;
        EXPECT_TRUE(BigFloat::parse(zoom, bits, d.zoom));
        EXPECT_TRUE(BigFloat::parse(x, bits, d.centerX));
        d.centerY = d.cRe = d.cIm = BigFloat(0.0, bits);
        return d;
    };
    EXPECT_TRUE(exactInDoubles(coords("1e5", "-0.75", 300)));
    EXPECT_TRUE(exactInDoubles(coords("0.165", "0.1", 300)));
    // Rounds to the same double as 0.1, but that double's shortest text is 0.1, so at 300 bits
    // this is a different number.
    EXPECT_FALSE(exactInDoubles(coords("1e5", "0.10000000000000001", 300)));
    EXPECT_FALSE(exactInDoubles(coords("1e400", "0.1", 300)));
    // log2(1e1000) is about 3321.9 and log2(1920) about 10.9, together 3332.8, rounded up to 3333;
    // 64 more bits come on top.
    EXPECT_EQ(workingBits(1920, coords("1e1000", "0", 64).zoom, -0.75, 0.1), 3322 + 11 + 64);
    // 64 x 0.2 is 12.8, whose log2 of about 3.7 rounds up to 4. With one pixel, below, the
    // logarithm is negative and the minimum applies.
    EXPECT_EQ(workingBits(64, coords("0.2", "0", 64).zoom, 0, 0), 4 + 64);
    EXPECT_EQ(workingBits(1, coords("0.2", "0", 64).zoom, 0, 0), kMinWorkingBits);
}
