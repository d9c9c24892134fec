// The renderer's command line: defaults per mode, overrides, and every kind of bad value.
#include <gtest/gtest.h>

#include "tools/render_options.h"

TEST(RenderOptions, UnsetValuesComeFromTheMode) {
    RenderOptions o;
    ASSERT_EQ(parseRenderOptions({"--zoom", "3", "--mode", "newton"}, o), "");
    EXPECT_EQ(o.view.mode, Newton);
    EXPECT_EQ(o.view.params.zoom, 3.0);
    EXPECT_EQ(o.view.params.maxIter, 54);
    EXPECT_EQ(o.view.params.hue, 246.0);
    EXPECT_EQ(o.output, "newton.png");

    RenderOptions all;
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
        {{"--size", "10x-1"}, "at least 1"},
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
        {{"--banding=1"}, "takes no value"},
        {{"-o", ""}, "file name"},
        {{"--mode", "a\nb"}, "'a\\x0Ab'"},  // echoed on one printable line
        {{"--zo\x01om"}, "--zo\\x01om"},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error = parseRenderOptions(c.args, o);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.args[0] << " -> '" << error << "'";
    }
}
