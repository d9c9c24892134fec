// The colourings past the seed and cycling ones: whole frames of every kernel against plain
// reference computations written out here, over a table of views, and their view text.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/paint.h"
#include "test_frames.h"

namespace {

std::vector<uint8_t> render(RenderKernel kernel, const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    renderRect(kernel, v, m, PaintRect{0, 0, v.width, v.height}, f.fb);
    return frameBytes(f.fb);
}

// The first pixel where two frames differ, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / 3);
    return -1;
}

// Every kernel path's frame of v equals want.
void expectEveryPath(const ViewRecord& v, const std::vector<uint8_t>& want) {
    EXPECT_EQ(firstDifference(render(RenderKernel::Plain, v), want), -1) << "plain " << formatViewText(v);
    for (FastKernelPath path : {FastKernelPath::Avx2, FastKernelPath::Sse2, FastKernelPath::Scalar}) {
        setFastKernelPath(path);
        EXPECT_EQ(firstDifference(render(RenderKernel::Fast, v), want), -1)
            << fastKernelPathName(path) << " " << formatViewText(v);
    }
    setFastKernelPath(FastKernelPath::Auto);
}

// Newton's method for z^3 - 1 from the pixel's point, as the kernel's steps are defined, then
// the root by the side of the last z and its family shaded by the count.
std::vector<uint8_t> referenceRoots(const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    const FractalParams& p = v.params;
    PixelMapping m = computePixelMapping(v.width, v.height, p.zoom);
    const uint32_t family[3] = {0xF2B231, 0x2CB5A6, 0xC4468F};
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) {
            double zx = std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
            double zy = std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
            int32_t n = 0;
            while (n < p.maxIter) {
                double x2 = zx * zx, y2 = zy * zy;
                double re3 = zx * x2 - 3 * zx * y2, im3 = 3 * x2 * zy - zy * y2;
                double d = x2 - y2, a = 3 * d, b = 6 * zx * zy;
                double D = b * b + 9 * (d * d);
                if (!(D < 0 || D > 0)) break;
                double rD = 1 / D;
                double nzx = zx - rD * (a * (re3 - 1) + b * im3);
                double nzy = zy - rD * (a * im3 - b * (re3 - 1));
                double s = std::sqrt((nzx - zx) * (nzx - zx) + (nzy - zy) * (nzy - zy));
                zx = nzx;
                zy = nzy;
                if (!(s >= 0.01)) break;
                ++n;
            }
            uint32_t c = 0;
            if (n != p.maxIter) {
                const uint32_t base = family[zx >= 0 ? 0 : zy >= 0 ? 1 : 2];
                const double shade = n > 0 ? 1 - 0.75 * n / p.maxIter : 1;
                for (int shift = 16; shift >= 0; shift -= 8)
                    c |= static_cast<uint32_t>(std::lround((base >> shift & 0xFF) * shade)) << shift;
            }
            putPixel(frameRow(f.fb, y) + 3 * static_cast<size_t>(x), c);
        }
    return frameBytes(f.fb);
}

}  // namespace

TEST(RootsColouring, EveryKernelMatchesThePlainReference) {
    FractalParams near = kNewtonStart;
    near.zoom = 0.3;
    FractalParams offCentre = near;
    offCentre.zoom = 40;
    offCentre.centerX = -0.5;
    offCentre.centerY = 0.2887;
    offCentre.hue = 17;
    FractalParams few = near, none = near, negative = near;
    few.maxIter = 5;
    none.maxIter = 0;
    negative.maxIter = -3;
    struct Case {
        FractalParams p;
        int32_t banding;
    };
    for (const Case& c : {Case{kNewtonStart, 0}, Case{near, 0}, Case{near, 1}, Case{offCentre, 0}, Case{few, 0},
                          Case{none, 0}, Case{negative, 1}}) {
        ViewRecord v{Newton, c.p, c.banding, 96, 54};
        v.colouring = Colouring::Roots;
        const std::vector<uint8_t> want = referenceRoots(v);
        expectEveryPath(v, want);
    }
}

TEST(RootsColouring, EachRootHasItsFamilyAndTheSeedStaysTheDefault) {
    // Near each root the method settles at once: the family's brightest colour.
    EXPECT_EQ(rootColor(newtonRoot(1, 0), 0, 54), 0xF2B231u);
    EXPECT_EQ(rootColor(newtonRoot(-0.5, 0.866), 0, 54), 0x2CB5A6u);
    EXPECT_EQ(rootColor(newtonRoot(-0.5, -0.866), 0, 54), 0xC4468Fu);
    EXPECT_EQ(rootColor(0, 54, 54), 0u);
    // Half way to the limit: 1 - 0.375 of each channel, rounded to nearest.
    EXPECT_EQ(rootColor(0, 27, 54), 0x976F1Fu);
    ViewRecord v{Newton, kNewtonStart, 0, 64, 36};
    const std::vector<uint8_t> seed = render(RenderKernel::Fast, v);
    v.colouring = Colouring::Roots;
    EXPECT_NE(render(RenderKernel::Fast, v), seed);
}

TEST(Colourings, ViewTextNamesThemAndRefusesThemOnOtherFractals) {
    ViewRecord v{Newton, kNewtonStart, 0, 64, 36};
    v.colouring = Colouring::Roots;
    const std::string text = formatViewText(v);
    EXPECT_EQ(text.substr(text.size() - 16), " colouring=roots");
    ViewRecord back;
    ASSERT_EQ(parseViewText(text, back), "");
    EXPECT_EQ(back.colouring, Colouring::Roots);
    ViewRecord julia{Julia, kJuliaStart, 0, 64, 36};
    ViewRecord r;
    EXPECT_EQ(parseViewText(formatViewText(julia) + " colouring=roots", r), "colouring roots is not for the julia fractal");
    EXPECT_EQ(parseViewText(text.substr(0, text.size() - 5) + "rooty", r), "unknown colouring 'rooty'");
}
