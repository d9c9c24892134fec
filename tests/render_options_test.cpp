// The renderer's command line: defaults per mode, overrides, and every kind of bad value.
#include <gtest/gtest.h>

#include "tools/render_options.h"

// Feeds literal argument lists to parseRenderOptions and checks both outcomes: an empty return
// means the options struct holds the values, and any other return is the message for the user.
// Successful parses are checked with ASSERT_EQ, so the field checks after them never run on a
// refused command line. Each parse starts from a fresh RenderOptions, so no value carries over
// from an earlier one. For numbers beyond a double, the tests compare view.deep, which keeps the
// written digits, with view.params, which holds the nearest usable doubles.
TEST(RenderOptions, UnsetValuesComeFromTheMode) {
    RenderOptions o;
    // The zoom comes before the mode on purpose: filling in the mode's defaults must not overwrite
    // a value given earlier.
    ASSERT_EQ(parseRenderOptions({"--zoom", "3", "--mode", "newton"}, o), "");
    EXPECT_EQ(o.view.mode, Newton);
    EXPECT_EQ(o.view.params.zoom, 3.0);
    // Iteration count, hue and output name were not passed, so these expectations pin what the
    // parser fills in for newton at zoom 3. Changing those defaults means changing the numbers
    // here.
    EXPECT_EQ(o.view.params.maxIter, 54);
    EXPECT_EQ(o.view.params.hue, 246.0);
    EXPECT_EQ(o.output, "newton.png");

    RenderOptions all;
    // Mixes the --name=value and --name value forms. The values "-0.75,0.1", "-7" and "-" start
    // with a dash and must still be taken as values, not as options.
    ASSERT_EQ(parseRenderOptions({"--mode=mandelbrot", "--size", "640x480", "--center", "-0.75,0.1", "--c", "1,-2",
                                  "--hue", "360", "--max-iter", "-7", "--banding", "--hud", "--hud-time", "0.5",
                                  "--threads", "3", "--kernel", "plain", "-o", "-"},
                                 all),
              "");
    EXPECT_EQ(all.view.width, 640);
    EXPECT_EQ(all.view.height, 480);
    EXPECT_EQ(all.view.params.centerX, -0.75);
    EXPECT_EQ(all.view.params.centerY, 0.1);
    EXPECT_EQ(all.view.params.cRe, 1.0);
    EXPECT_EQ(all.view.params.cIm, -2.0);
    EXPECT_EQ(all.view.params.maxIter, -7);
    EXPECT_EQ(all.view.banding, 1);
    EXPECT_EQ(all.hud, 1);
    EXPECT_EQ(*all.hudTime, 0.5);
    EXPECT_EQ(all.threads, 3);
    EXPECT_EQ(all.kernel, RenderKernel::Plain);
    EXPECT_EQ(all.output, "-");
}

TEST(RenderOptions, BadValuesAreRefusedWithAMessage) {
    // One refused command line and a fragment its message must contain; the wording around the
    // fragment is free to change.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--frobnicate"}, "unknown option"},
        {{"--mode", "burning-ship"}, "--mode"},
        {{"--zoom"}, "needs a value"},
        {{"--zoom", "abc"}, "finite"},
        {{"--zoom", "1e100001"}, "zoom past 1e100000, the deepest"},
        {{"--zoom", "nan"}, "finite"},
        {{"--zoom", "inf"}, "finite"},
        {{"--zoom", "0"}, "positive"},
        {{"--zoom", "-1"}, "positive"},
        {{"--zoom", "2x"}, "finite"},
        {{"--zoom", " 2"}, "finite"},
        {{"--size", "0x10"}, "at least 1"},
        {{"--size", "10x-1"}, "WIDTHxHEIGHT in digits"},
        // One way to write a size: no signs, capitals, leading zeros or spaces.
        {{"--size", "+100x+100"}, "WIDTHxHEIGHT in digits"},
        {{"--size", "100X100"}, "WIDTHxHEIGHT in digits"},
        {{"--size", "0100x0100"}, "WIDTHxHEIGHT in digits"},
        {{"--size", " 100x100"}, "WIDTHxHEIGHT in digits"},
        {{"--size", "100x100x1"}, "WIDTHxHEIGHT in digits"},
        {{"--size", "10"}, "WIDTHxHEIGHT"},
        {{"--size", "100000x100000"}, "too large"},
        {{"--size", "99999999999x1"}, "WIDTHxHEIGHT"},
        {{"--center", "1"}, "RE,IM"},
        {{"--center", "1,nan"}, "RE,IM"},
        {{"--c", ",1"}, "RE,IM"},
        {{"--hue", "1e10"}, "out of range"},
        {{"--max-iter", "2147483648"}, "32-bit"},
        {{"--max-iter", "1.5"}, "32-bit"},
        {{"--threads", "0"}, "1 to 4096"},
        {{"--kernel", "turbo"}, "fast or plain"},
        {{"--colouring", "rainbow"}, "seed, cycle, roots or distance"},
        {{"--mode", "julia", "--colouring", "roots"}, "--colouring roots is not for the julia fractal"},
        {{"--mode", "newton", "--colouring", "distance"}, "--colouring distance is not for the newton fractal"},
        {{"--colour-period", "0"}, "auto or a number above 0"},
        {{"--colour-period", "-2"}, "auto or a number above 0"},
        {{"--colour-period", "nan"}, "auto or a number above 0"},
        {{"--colour-period", "1e99"}, "up to 1e15"},
        {{"--colour-period", "AUTO"}, "auto or a number above 0"},
        {{"--banding=1"}, "takes no value"},
        {{"-o", ""}, "file name"},
        {{"--mode", "a\nb"}, "'a\\x0Ab'"},  // echoed on one printable line
        {{"--zo\x01om"}, "--zo\\x01om"},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error = parseRenderOptions(c.args, o);
        // An accepted bad value fails here too, because an empty message contains none of the
        // fragments. EXPECT lets the remaining cases run, and args[0] needs every case to have at
        // least one argument.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.args[0] << " -> '" << error << "'";
    }
}

TEST(RenderOptions, DeepNumbersAreTakenAsWrittenAtTheDepthsPrecision) {
    RenderOptions o;
    // Both extremes lie outside a double: 1e1000 is above its maximum of about 1.8e308, and
    // 2.137E-1001 is below its smallest positive value.
    ASSERT_EQ(parseRenderOptions({"--mode", "mandelbrot", "--zoom", "1e1000", "--center",
                                  "-0.743643887037158704752191506114774,2.137E-1001"},
                                 o),
              "");
    ASSERT_TRUE(o.view.deep);
    // 1920 x 1e1000 is about 2^3332.
    EXPECT_EQ(o.view.deep->centerX.bits(), 3322 + 11 + 64);
    EXPECT_EQ(o.view.deep->zoom.toString(), "1e+1000");
    // All 33 significant digits survive; only the notation changes, to one digit before the point
    // and an exponent.
    EXPECT_EQ(o.view.deep->centerX.toString(), "-7.43643887037158704752191506114774e-1");
    EXPECT_EQ(o.view.deep->centerY.toString(), "2.137e-1001");
    // The double copies degrade in a fixed way: the zoom stops at the largest finite double
    // instead of becoming infinity, the first coordinate rounds, and the tiny one becomes 0.
    EXPECT_EQ(o.view.params.zoom, 1.7976931348623157e308);
    EXPECT_EQ(o.view.params.centerX, -0.7436438870371587);
    EXPECT_EQ(o.view.params.centerY, 0.0);

    // Numbers a double holds leave the view as it always was, however deep.
    RenderOptions plain;
    // 0.1 has no exact binary form and still makes no deep part, so what counts is the digits
    // written, not exactness. 0x1p-3 is hexadecimal notation for 1/8, the 0.125 expected below.
    ASSERT_EQ(parseRenderOptions({"--zoom", "1e15", "--center", "-0.75,0.1", "--c", "0x1p-3,-0"}, plain), "");
    EXPECT_FALSE(plain.view.deep);
    EXPECT_EQ(plain.view.params.centerY, 0.1);
    EXPECT_EQ(plain.view.params.cRe, 0.125);

    // More digits than a double keeps make a deep part even for a shallow zoom; the constant too.
    RenderOptions digits;
    // The 20 digits of the first part would round to -0.8 as a double, which alone is enough to
    // create the deep part.
    ASSERT_EQ(parseRenderOptions({"--size", "64x48", "--c", "-0.80000000000000000001,0.15912"}, digits), "");
    ASSERT_TRUE(digits.view.deep);
    EXPECT_EQ(digits.view.deep->cRe.toString(), "-8.0000000000000000001e-1");
    EXPECT_EQ(digits.view.params.cRe, -0.8);
    // No zoom was passed, yet the deep part carries the default one as well, not just the constant
    // that called for it.
    EXPECT_EQ(digits.view.deep->zoom.toString(), "2.2e-1");

    // A sequence's deeper end sets the precision and keeps its own digits.
    RenderOptions seq;
    ASSERT_EQ(parseRenderOptions({"--size", "64x48", "--frames", "3", "--zoom-to", "3e500", "-o", "f_%01d.png"}, seq),
              "");
    // The starting zoom is shallow here, so the deep part exists only because of --zoom-to.
    ASSERT_TRUE(seq.view.deep && seq.deepZoomTo);
    EXPECT_EQ(seq.deepZoomTo->toString(), "3e+500");
    // The 6 is log2 of the 64-pixel width, just as 11 covers 1920 pixels in the first case; with
    // the 64 extra bits the sum is 1733.
    EXPECT_EQ(seq.view.deep->centerX.bits(), 1663 + 6 + 64);  // 3e500 is about 2^1662.5
    EXPECT_EQ(seq.zoomTo, 1.7976931348623157e308);
    EXPECT_EQ(seq.deepPath, DeepPath::Auto);

    // Without --deep the path stayed Auto above; here the option must replace that default.
    RenderOptions off;
    ASSERT_EQ(parseRenderOptions({"--deep=off", "--mode", "newton"}, off), "");
    EXPECT_EQ(off.deepPath, DeepPath::Off);
}
