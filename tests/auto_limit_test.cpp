// The automatic iteration limit: the rule on a frame's counts, and the limits it reaches.
#include <gtest/gtest.h>

#include "render/auto_limit.h"
#include "view/deep_view.h"

namespace {

TEST(AutoLimit, TheRuleOnCountSummaries) {
    struct Case {
        CountSummary s;
        int32_t limit;
        LimitMove move;
    };
    const Case cases[] = {
        {{10000, 500, 20, 900}, 1000, LimitMove::Double},     // late escapes, 0.2 %
        {{10000, 500, 10, 900}, 1000, LimitMove::Keep},       // 0.1 % exactly: not above the share
        {{10000, 0, 50, 900}, 1000, LimitMove::Keep},         // late, but nothing left at the limit
        {{10000, 10000, 0, 0}, 1000, LimitMove::Double},      // nothing escaped: look further
        {{10000, 9000, 0, 100}, 1000, LimitMove::Halve},      // every escape far below
        {{10000, 9000, 0, 125}, 1000, LimitMove::Keep},       // 8 x 125 is the limit
        {{10000, 9000, 0, 10}, 100, LimitMove::Keep},         // not below the smallest limit
        {{10000, 10000, 0, 0}, kAutoLimitMax, LimitMove::Keep},  // nor above the largest
        {{0, 0, 0, 0}, 1000, LimitMove::Keep},
    };
    for (const Case& c : cases) EXPECT_EQ(limitMove(c.s, c.limit), c.move) << c.s.pixels << " " << c.s.atLimit;
    const int32_t n[] = {1000, 999, 500, 499, 0, 1000};
    CountSummary s = summariseCounts(n, 6, 1000);
    EXPECT_EQ(s.pixels, 6);
    EXPECT_EQ(s.atLimit, 2);
    EXPECT_EQ(s.late, 2);
    EXPECT_EQ(s.highest, 999);
}

ViewRecord mandelbrot(const char* zoom, const char* x, const char* y, int32_t limit) {
    ViewRecord v;
    v.mode = Mandelbrot;
    v.width = 320;
    v.height = 180;
    std::string text = std::string("mode=mandelbrot zoom=") + zoom + " centerX=" + x + " centerY=" + y +
                       " cRe=0 cIm=0 hue=324 maxIter=" + std::to_string(limit) + " banding=0 width=320 height=180";
    EXPECT_EQ(parseViewText(text, v), "") << text;
    return v;
}

TEST(AutoLimit, LimitsReachedOnShallowDeepAndInsideViews) {
    const char* x = "-0.743643887037158704752191506114774";
    const char* y = "0.131825904205311970493132056385139";
    struct Case {
        ViewRecord v;
        int32_t lowest, highest;
    };
    const Case cases[] = {
        {mandelbrot("1e10", x, y, 256), 2048, 65536},           // false black at 256
        {mandelbrot("1e30", x, y, 256), 4096, 1 << 20},         // on the deep engine
        {mandelbrot("1000", "-0.1", "0.1", 256), 256, 256},     // inside the cardioid: kept
        {mandelbrot("0.165", "-0.5", "0", 1 << 20), 256, 65536},  // the whole set: far too high
    };
    for (const Case& c : cases) {
        std::string error;
        const bool deep = needsDeepEngine(c.v.mode, c.v.width, c.v.height, c.v.params);
        int32_t limit = chooseAutoLimit(c.v, deep, nullptr, error);
        EXPECT_EQ(error, "");
        EXPECT_GE(limit, c.lowest) << formatViewText(c.v);
        EXPECT_LE(limit, c.highest) << formatViewText(c.v);
        // Where it stopped, the rule asks for nothing more in the direction it went.
        ViewRecord at = c.v;
        at.params.maxIter = limit;
        std::vector<int32_t> n;
        ASSERT_TRUE(sampleCounts(at, deep, n, nullptr, error));
        EXPECT_NE(limitMove(summariseCounts(n.data(), n.size(), limit), limit),
                  limit > c.v.params.maxIter ? LimitMove::Double : LimitMove::Halve);
    }
}

TEST(AutoLimit, ACancelledSampleSaysSo) {
    std::atomic<bool> cancel{true};
    std::string error;
    ViewRecord v = mandelbrot("1e30", "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 256);
    EXPECT_EQ(chooseAutoLimit(v, true, &cancel, error), -1);
    EXPECT_FALSE(error.empty());
}

}  // namespace
