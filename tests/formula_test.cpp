// The table of modes against the formulas themselves: its symmetries hold on whole frames of
// the plain kernel (and fail where it claims none), its escape bound holds, its names read back.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/kernels.h"
#include "test_frames.h"
#include "view/formula.h"

namespace {

constexpr int32_t kW = 161, kH = 121;

// Whether every pixel equals its twin under the map, where the twin is in the frame. Rows: row
// y shows the conjugates of row h - y; point: (x, y) shows the negatives of (w - x, h - y).
bool symmetric(const FrameBuffer& fb, bool point) {
    for (int32_t y = 1; y < fb.height; ++y)
        for (int32_t x = 0; x < fb.width; ++x) {
            const int32_t tx = point ? fb.width - x : x;
            if (tx < 0 || tx >= fb.width) continue;
            if (pixelAt(fb, x, y) != pixelAt(fb, tx, fb.height - y)) return false;
        }
    return true;
}

struct SymmetryCase {
    FractalMode mode;
    FractalParams p;  // centred on 0, each showing enough of its set to break a wrong claim
};

}  // namespace

TEST(Formulas, SymmetryFlagsMatchWholeFramesOfThePlainKernel) {
    const SymmetryCase cases[] = {
        {Julia, {0.3, 0.0, 0.0, -0.8, 0.15912, 310.0, 256}},
        {Julia, {0.3, 0.0, 0.0, -0.8, 0.0, 310.0, 256}},
        {Mandelbrot, {0.25, 0.0, 0.0, 0.0, 0.0, 324.0, 256}},
        {Newton, {0.25, 0.0, 0.0, 0.0, 0.0, 246.0, 54}},
    };
    for (const SymmetryCase& c : cases) {
        const Formula& f = formulaOf(c.mode);
        TestFrame frame(kW, kH);
        renderPlain(c.mode, c.p, computePixelMapping(kW, kH, c.p.zoom), PaintRect{0, 0, kW, kH}, frame.fb, 0);
        const bool rows = f.rowMirror == RowMirror::Always || (f.rowMirror == RowMirror::WithRealConstant && c.p.cIm == 0);
        const std::string what = std::string(f.name) + " cIm=" + std::to_string(c.p.cIm);
        EXPECT_EQ(symmetric(frame.fb, false), rows) << what << ": rows";
        EXPECT_EQ(symmetric(frame.fb, true), f.pointMirror) << what << ": point";
    }
}

// The colour table covers |z|^2 up to (4 + largestConstant)^2 for orbits that escape after
// more than one step; and outside the escape radius nothing stays. Frames past both sides.
TEST(Formulas, EscapedOrbitsStayUnderTheBoundTheColourTableCovers) {
    const SymmetryCase cases[] = {
        {Julia, {0.08, 0.3, 0.2, -0.8, 0.15912, 0.0, 64}},
        {Julia, {0.08, 0.0, 0.0, 1.9, -1.1, 0.0, 64}},
        {Mandelbrot, {0.08, 0.3, 0.2, 0.0, 0.0, 0.0, 64}},
    };
    for (const SymmetryCase& c : cases) {
        const Formula& f = formulaOf(c.mode);
        ASSERT_TRUE(f.escapes) << f.name;
        const PaintRect r{0, 0, kW, kH};
        std::vector<int32_t> n(static_cast<size_t>(kW) * kH);
        std::vector<double> r2(n.size());
        plainCounts(c.mode, c.p, computePixelMapping(kW, kH, c.p.zoom), r, n.data(), r2.data());
        const double reach = 4 + f.largestConstant(c.p);
        const double radius = f.escapeRadius(c.p);
        int32_t escaped = 0, outside = 0;
        for (size_t i = 0; i < n.size(); ++i) {
            if (n[i] < c.p.maxIter && n[i] > 1) {
                ++escaped;
                EXPECT_LT(r2[i], reach * reach) << f.name << " pixel " << i;
            }
            const double re = c.p.centerX + (static_cast<double>(i % kW) - kW / 2.0) / (kW * c.p.zoom);
            const double im = c.p.centerY + (static_cast<double>(i / kW) - kH / 2.0) / (kW * c.p.zoom);
            // Outside the radius nothing stays (the Mandelbrot set's pixel is c, its start 0).
            if (std::hypot(re, im) > radius * 1.01) {
                ++outside;
                EXPECT_LT(n[i], c.p.maxIter) << f.name << " pixel " << i << " outside the escape radius";
            }
        }
        EXPECT_GT(escaped, 100) << f.name;
        EXPECT_GT(outside, 100) << f.name;
    }
}

TEST(Formulas, NamesReadBackAndOutOfRangeIsJulia) {
    for (int32_t i = 0; i < kModeCount; ++i) {
        const FractalMode mode = static_cast<FractalMode>(i);
        FractalMode back = Julia;
        ASSERT_TRUE(modeOfName(formulaOf(mode).name, back)) << i;
        EXPECT_EQ(back, mode);
        EXPECT_STREQ(modeName(mode), formulaOf(mode).name);
    }
    FractalMode untouched = Newton;
    EXPECT_FALSE(modeOfName("Julia", untouched));
    EXPECT_FALSE(modeOfName("", untouched));
    EXPECT_EQ(untouched, Newton);
    EXPECT_STREQ(formulaOf(static_cast<FractalMode>(7)).name, "julia");
    EXPECT_STREQ(formulaOf(static_cast<FractalMode>(-1)).name, "julia");
}
