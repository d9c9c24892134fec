// Loaded palettes: the file and view-text forms, the ring they make, and whole frames of every
// path with one against the plain colouring of the same ring.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/colour.h"
#include "render/deep/deep_render.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "render/paint.h"
#include "test_frames.h"
#include "view/palette.h"

namespace {

// Paints the whole frame as one rectangle with the chosen kernel. An empty v.palette means the
// built-in ring, so the same call serves both the loaded and the default pictures.
std::vector<uint8_t> render(RenderKernel kernel, const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    renderRect(kernel, v, m, PaintRect{0, 0, v.width, v.height}, f.fb);
    return frameBytes(f.fb);
}

// The plain reference: each pixel's count by the plain kernel, then escapeColor or cycleColor
// written out from the ring directly (nothing of ringColour), row by row.
uint32_t referenceRing(double t, const ViewRecord& v) {
    // Banding steps t down to sixteenths before the hue is added, so the hue turns the bands
    // without moving their edges: 0.30 * 16 = 4.8, floored to 4, gives 0.25.
    if (v.banding) t = std::floor(t * 16) * 0.0625;
    // The hue is in degrees, 360 to one turn of the ring. fmod keeps the sign of its input, hence
    // the added turn below: hue -47 with t = 0.05 gives about -0.081, which becomes 0.919.
    double u = std::fmod(std::fma(v.params.hue, 1.0 / 360, t), 1.0);
    if (u < 0) u += 1;
    const std::vector<uint32_t>& ring = v.palette;
    const int segments = static_cast<int>(ring.size()) - 1;
    // Written as a negated test so that a NaN also lands on 0; converting a NaN to int further
    // down would be undefined.
    if (!(u >= 0)) u = 0;
    double p = std::min(u, 1.0) * segments;
    int i = static_cast<int>(p);
    // Adding 1 to a tiny negative u can round to exactly 1.0, and then i is the last index.
    // Returning here keeps ring[i + 1] inside the vector.
    if (i == segments) return ring[segments];
    double f = p - i;
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        int l = ring[i] >> shift & 0xFF, h = ring[i + 1] >> shift & 0xFF;
        // The step is rounded and cut to an int before l is added, and the cut goes toward zero,
        // so the order shows on falling channels: from 255 to 0 at f = 0.25, -63.75 + 0.5 = -63.25
        // becomes -63 and gives 192, where cutting the sum would give 191.
        out |= static_cast<uint32_t>(l + static_cast<int>(std::fma(f, h - l, 0.5))) << shift;
    }
    return out;
}

// Takes its counts from plainCount and the same pixel mapping as render(), so what it checks
// independently is the way from a count to a ring colour.
std::vector<uint8_t> reference(const ViewRecord& v) {
    TestFrame f(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    for (int32_t y = 0; y < v.height; ++y)
        for (int32_t x = 0; x < v.width; ++x) {
            double r2;
            const int32_t n = plainCount(v.mode, v.params, m, x, y, r2);
            uint32_t c = 0;
            // A count equal to maxIter keeps c at 0, black, whatever the ring holds; r2 is not
            // used for such a point.
            if (n != v.params.maxIter) {
                double t;
                if (v.colouring == Colouring::Cycle) {
                    // Divides by the period as given, so a Cycle view passed here needs a real
                    // one: a smooth count of 50 with period 23.5 is 2.128 turns, so t = 0.128.
                    t = std::fmod(smoothCount(n, r2) / v.colourPeriod, 1.0);
                    if (t < 0) t += 1;
                } else {
                    // The count enters negatively over the limit, so t climbs from near 0 for
                    // quick escapes: with n = 149, maxIter = 1500 and a log term of 0, e = -0.1
                    // and t is about 0.095.
                    const double e =
                        std::fma(std::log(std::log(r2) * kHalfInvLn2), kInvLn2, -(n + 1.0)) / v.params.maxIter;
                    t = 1 - std::exp(e);
                }
                c = referenceRing(t, v);
            }
            putPixel(frameRow(f.fb, y) + 3 * static_cast<size_t>(x), c);
            // Julia and Mandelbrot zero the row's tail, Newton leaves it.
            if (x == v.width - 1 && v.mode != Newton)
                std::memset(frameRow(f.fb, y) + 3 * static_cast<size_t>(v.width), 0,
                            static_cast<size_t>(f.fb.stride) - 3 * static_cast<size_t>(v.width));
        }
    return frameBytes(f.fb);
}

// The first pixel where two frames differ, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Frames of different sizes report pixel 0, so they can never pass for equal.
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i / 3);
    return -1;
}

}  // namespace

TEST(Palette, FilesOfBothFormsMakeAClosedRing) {
    struct Case {
        const char* text;
        std::vector<uint32_t> ring;
    };
    // The parser appends the first colour when the last one differs from it, so three colours make
    // four entries, while a list that already ends where it began stays as it is.
    const Case cases[] = {
        {"#ff0000\n#00FF00\n#0000ff\n", {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}},
        {"255 0 0\n  0 255 0   green\n0 0 255\r\n\n", {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000}},
        {"#123456", {0x123456, 0x123456}},             // one colour: a flat ring, no newline at the end
        {"#010203\n#040506\n#010203\n", {0x010203, 0x040506, 0x010203}},  // closed already
        {"1 2 3\t\n#0a0b0c\n", {0x010203, 0x0A0B0C, 0x010203}},          // the forms mix
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> ring;
        EXPECT_EQ(parsePaletteText(c.text, ring), "") << c.text;
        EXPECT_EQ(ring, c.ring) << c.text;
    }
    std::string many;
    // Red and green together number the lines, so the first and last colours differ and the full
    // 4096 still gain a closing entry.
    for (size_t i = 0; i < kMaxPaletteColours; ++i) many += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 7\n";
    std::vector<uint32_t> ring;
    EXPECT_EQ(parsePaletteText(many, ring), "");
    EXPECT_EQ(ring.size(), kMaxPaletteColours + 1);
}

TEST(Palette, BadFilesSayWhichLineAndWhy) {
    std::string tooMany;
    // The <= makes one line more than the limit.
    for (size_t i = 0; i <= kMaxPaletteColours; ++i) tooMany += "1 2 3\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", "no colours"},
        {"\n  \n\r\n", "no colours"},
        {"#ff0000\nred\n", "line 2 is not a colour (#rrggbb or r g b): 'red'"},
        {"#ff000\n", "line 1 is not a colour"},
        {"#ff00000\n", "line 1 is not a colour"},
        {"#gg0000\n", "line 1 is not a colour"},
        {"256 0 0\n", "line 1 is not a colour"},
        {"-1 0 0\n", "line 1 is not a colour"},
        {"1 2\n", "line 1 is not a colour"},
        {"1,2,3\n", "line 1 is not a colour"},
        {"1 2 3x\n", "line 1 is not a colour"},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1 is not a colour"},
        {tooMany, "more than 4096 colours"},
    };
    for (const auto& [text, why] : cases) {
        // Starts with a recognisable ring, so a parser that cleared or partly filled it before
        // refusing would be caught.
        std::vector<uint32_t> ring{1, 2};
        const std::string got = parsePaletteText(text, ring);
        EXPECT_EQ(got.substr(0, why.size()), why) << printable(text);
        EXPECT_EQ(got.find('\n'), std::string::npos);
        EXPECT_EQ(ring, (std::vector<uint32_t>{1, 2})) << "a refused file changes nothing";
    }
}

TEST(Palette, ViewTextHoldsTheRingOnlyWhenLoaded) {
    ViewRecord v{Mandelbrot, kMandelbrotStart, 0, 64, 48};
    const std::string seed = formatViewText(v);
    EXPECT_EQ(seed.find("palette"), std::string::npos);
    v.palette = {0x000000, 0xABCDEF, 0x000000};
    const std::string text = formatViewText(v);
    EXPECT_EQ(text, seed + " palette=000000,abcdef,000000");
    ViewRecord back;
    ASSERT_EQ(parseViewText(text, back), "");
    EXPECT_EQ(back.palette, v.palette);
    EXPECT_EQ(formatViewText(back), text);
    // Unlike a file, view text must give the ring already closed: at least two entries, the last
    // equal to the first, each of exactly six hex digits.
    for (const char* bad : {"palette=", "palette=000000", "palette=000000,111111", "palette=00000,000000",
                            "palette=000000;000000", "palette=00000g,00000g", "palette=000000,000000,"}) {
        ViewRecord r;
        EXPECT_NE(parseViewText(seed + " " + bad, r), "") << bad;
    }
    // The second palette would be valid alone; the repetition is what gets refused.
    ViewRecord twice;
    EXPECT_EQ(parseViewText(text + " palette=000000,000000", twice), "palette given twice");
}

TEST(Palette, TheBuiltInRingLoadedGivesTheDefaultFrames) {
    // The 32 entries as a file would give them: closed already, so the same 31 segments.
    ViewRecord v{Julia, kJuliaStart, 0, 160, 90};
    // Rendered while v.palette is still empty, which selects the built-in ring.
    const std::vector<uint8_t> builtIn = render(RenderKernel::Fast, v);
    v.palette.assign(kPalette, kPalette + 32);
    EXPECT_EQ(render(RenderKernel::Fast, v), builtIn);
    EXPECT_EQ(render(RenderKernel::Plain, v), builtIn);
}

TEST(Palette, EveryPathColoursLikeThePlainReference) {
    FractalParams seahorse = kMandelbrotStart;
    seahorse.zoom = 3e4;
    seahorse.centerX = -0.743643887037151;
    seahorse.centerY = 0.131825904205330;
    seahorse.maxIter = 1500;
    FractalParams julia = kJuliaStart;
    // A negative hue takes positions below 0, through the wrap to the ring's far end.
    julia.hue = -47;
    struct Case {
        FractalMode mode;
        FractalParams p;
        int32_t banding;
        Colouring colouring;
        std::vector<uint32_t> ring;
    };
    const std::vector<uint32_t> two{0x000000, 0xFFFFFF, 0x000000};
    const std::vector<uint32_t> five{0x102030, 0xF0E0D0, 0x00FF00, 0x7F007F, 0xFFFF00, 0x102030};
    const Case cases[] = {
        {Mandelbrot, kMandelbrotStart, 0, Colouring::Seed, two},
        {Mandelbrot, seahorse, 0, Colouring::Seed, five},
        {Mandelbrot, seahorse, 1, Colouring::Cycle, five},
        {Julia, julia, 1, Colouring::Seed, two},
        {Julia, julia, 0, Colouring::Cycle, five},
        {Newton, kNewtonStart, 0, Colouring::Seed, five},
    };
    for (const Case& c : cases) {
        // 97 columns do not divide into groups of two or four, so the vector paths also meet
        // leftover pixels.
        ViewRecord v{c.mode, c.p, c.banding, 97, 61};
        v.colouring = c.colouring;
        v.colourPeriod = c.colouring == Colouring::Cycle ? 23.5 : kAutoColourPeriod;
        v.palette = c.ring;
        const std::vector<uint8_t> want = reference(v);
        EXPECT_EQ(firstDifference(render(RenderKernel::Plain, v), want), -1) << formatViewText(v);
        for (FastKernelPath path : {FastKernelPath::Avx2, FastKernelPath::Sse2, FastKernelPath::Scalar}) {
            setFastKernelPath(path);
            EXPECT_EQ(firstDifference(render(RenderKernel::Fast, v), want), -1)
                << fastKernelPathName(path) << " " << formatViewText(v);
        }
        // The path is a global setting; without this, later tests in the process would stay on
        // Scalar.
        setFastKernelPath(FastKernelPath::Auto);
        // A different ring changes the picture: the ring is used, not the built-in one.
        v.palette.clear();
        EXPECT_NE(render(RenderKernel::Plain, v), want);
    }
}
