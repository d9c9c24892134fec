// The deep engine against the brute-force MPFR path. The oracle's counts of each 64 x 64 view are
// kept in tests/deep/ (MPFR rounds correctly, so they are the same on every machine); one row of
// each is computed again here, and ORBELIN_DEEP_WRITE_FIXTURES=1 rewrites them all.
#include <mpfr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/colour.h"
#include "render/deep/deep_render.h"
#include "render/kernels_fast.h"
#include "render/preview.h"
#include "test_frames.h"

namespace {

constexpr int32_t kSize = 64;

struct DeepView {
    const char* name;
    FractalMode mode;
    const char* x;   // centre, plus the offsets below at full precision
    const char* y;
    const char* dx;
    const char* dy;
    const char* zoom;
    int32_t maxIter;
    const char* cRe = "0";
    const char* cIm = "0";
    int32_t size = kSize;
};

// The nucleus of a period-4055 minibrot of size about 1.6e-1001 beside the branch point of the
// README's view (found by Newton's method from that orbit's closest pass to 0).
const char* const kMiniRe =
    "-0.1010963638456221610257854457386225654638054428262534838769311776607808407404705842748212198105167"
    "7903340453190855674119397154614426091188235570390768030161575841814343545448230681066640294193782674"
    "1189160781952644899539699533446682339312669900981755715042520653886699186134433396160061056277538514"
    "4259609560703568221643279956133036926714760377797284054712680198070495956434312261307462189673787291"
    "0571815679801197486243277885212232140346141476363055768794030853505141349183029015625069901969710301"
    "3980175444508478694915729798894459460504635401124687868162794039168400670315316034908683783154581634"
    "1486643213136736467192184933523899326913513140083720427833126058580348789998778082815613134709722909"
    "1411385069064351524177891302040406909770345323900165925523698948293847077014278544314230379217116281"
    "1426629617568334929855285155481065934717008399168590103052834538699834808295099096512980698464948332"
    "5855393811023082831495517372872945101715793287802603188823967188994439296538374212637696896822451439"
    "19065167049869351335802782365819071658007383766125369977031460970901759104971690791";
const char* const kMiniIm =
    "0.95628651080914150077109605772997743580983333651052917003431432150052465906571673252697841078733980"
    "7204344472492646928436675240656746572265620081571974155131383122805488444381057167787020373839505547"
    "7279309548311953190385170024877917670113105649462054553485859930615004427397447762045980085973915977"
    "6038642766707440422533353543235668594047123274570837878571482486158738696750601083540661226888031134"
    "4109540522082226741266382485177909863477048181186480625873802396925838288408157192553701215228003858"
    "8446314778072496843844964830816461664263084593957438158862313997777017152511121651166214887573579393"
    "1152734535256293041697357595263841332934846612343476727164388403397655485390250886860336691494253924"
    "2621194324648131318242365908023854231100998517875649622478421463118979838375700354334242794667261052"
    "4044576538708916695175833998059839095443203632096180265836257292345469702455331041032935029344763009"
    "9449595021933359378099079265521771120295400393423719469013444995674618954003051882841062997940073698"
    "6279912263360616207292909613763864944570626907936272248091995484315012693337035957";

// A point whose orbit under z^2 + 1.0652 + 1.6864i comes to 0.1 and next to the point
// 1.0752 + 1.6864i of the circle |z| = 2.
const char* const kRimRe =
    "1.12902157475510981490331108423902150803708182213809358109792111322982236059570585518096674820979719"
    "2694610170215719044778362644946427617187108884870719378095186973342780760528409655115460903142826402"
    "9373186167461472444241866586335225993549303627510001657951854531089733447084226187596732028114995776"
    "5095595912068949142941215893430";
const char* const kRimIm =
    "-1.2808776782309921449332005931443628072377886181759662222837439212706808840297684256620186434155941"
    "0905806494550629286174758830001848781742520921922363746606870325032235728124715960327172529369031753"
    "3512449661739309186471095291191699239348592647245324255999253371209115651974717676179451956883565510"
    "26266575451756360674201932827031";

// Near the Misiurewicz point i (0 -> i -> -1+i -> -i -> -1+i ...) the picture repeats at every
// depth; the Julia set of c = i contains -i (it falls on the repelling 2-cycle).
const DeepView kViews[] = {
    {"seahorse-1e20", Mandelbrot, "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "0",
     "0", "1e20", 20000},
    {"misiurewicz-1e100", Mandelbrot, "0", "1", "3e-101", "2e-101", "1e100", 1500},
    {"misiurewicz-1e1000", Mandelbrot, "0", "1", "3e-1001", "2e-1001", "1e1000", 4000},
    {"julia-1e50", Julia, "0", "-1", "2e-51", "3e-51", "1e50", 1500, "0", "1"},
    {"julia-1e1000", Julia, "0", "-1", "2e-1001", "3e-1001", "1e1000", 4000, "0", "1"},
    // The seahorse frame recentred on its lowest count: the centre's orbit ends first.
    {"early-escape-1e20", Mandelbrot, "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139",
     "4.0625e-21", "-5e-21", "1e20", 20000},
    // Deep inside the period-3 component on the real axis: every pixel is inside.
    {"inside-1e30", Mandelbrot, "-1.7548776662466927600495", "0", "0", "1e-31", "1e30", 20000},
    // A deep minibrot and the pixels around it: their orbits pass near 0 once a period and escape
    // after ten periods or more; the minibrot's own pixels are inside.
    {"minibrot-4055-1e1000", Mandelbrot, kMiniRe, kMiniIm, "0", "0", "1e1000", 50000, "0", "0", 32},
    // The same minibrot off centre: the reference passes within about 1e-500 of 0 once a period,
    // as close as the pixels' deltas there.
    {"minibrot-off-centre-1e1000", Mandelbrot, kMiniRe, kMiniIm, "2.3e-1001", "1.1e-1001", "1e1000", 50000, "0", "0",
     32},
    // The antenna tip c = -2 and its Julia set's end z = 2: the orbits stay within a rounding of
    // |z| = 2 for the first dozens (1e20) to thousands (1e1000) of steps, rounded Z at -2 or 2.
    // The real axis is inside, the pixels off it escape; each side of the circle is decided on
    // the exact |z|^2 there.
    {"antenna-tip-1e20", Mandelbrot, "-2", "0", "1e-20", "0", "1e20", 1000},
    {"antenna-tip-1e300", Mandelbrot, "-2", "0", "1e-300", "0", "1e300", 3000},
    {"antenna-tip-1e1000", Mandelbrot, "-2", "0", "1e-1000", "0", "1e1000", 4000, "0", "0", 32},
    {"julia-tip-1e30", Julia, "2", "0", "-1e-27", "0", "1e30", 1000, "-2", "0"},
    {"julia-tip-1e1000", Julia, "2", "0", "-1e-999", "0", "1e1000", 4000, "-2", "0", 32},
    // Through a point of the circle off the axis, w = 1.0752 + 1.6864i, |w| = 2 (its double
    // |z|^2 is 4 less an ulp): c = w itself, and a Julia set that steps onto w at the third step,
    // the one after the orbit's closest pass to 0 (so that the lanes see nothing else to stop
    // for). Either side of a line escapes a step apart. The Julia centres lie a few pixels
    // inside, so that the reference goes on.
    {"rim-julia-1e20", Julia, kRimRe, kRimIm, "1e-21", "0", "1e20", 100, "1.0652", "1.6864"},
    {"rim-julia-1e300", Julia, kRimRe, kRimIm, "1e-301", "0", "1e300", 100, "1.0652", "1.6864"},
    {"rim-mandelbrot-1e20", Mandelbrot, "1.0752", "1.6864", "0", "0", "1e20", 100},
    {"rim-mandelbrot-1e300", Mandelbrot, "1.0752", "1.6864", "0", "0", "1e300", 100},
};

void PrintTo(const DeepView& v, std::ostream* os) { *os << v.name; }

DeepRequest request(const DeepView& v, int32_t w = 0, int32_t h = 0) {
    if (w == 0) w = h = v.size;
    DeepRequest r;
    r.mode = v.mode;
    EXPECT_TRUE(BigFloat::parse(v.zoom, 64, r.coords.zoom));
    long bits = deepPrecisionBits(r.coords.zoom, w);
    BigFloat d;
    EXPECT_TRUE(BigFloat::parse(v.x, bits, r.coords.centerX));
    EXPECT_TRUE(BigFloat::parse(v.dx, bits, d));
    mpfr_add(r.coords.centerX.get(), r.coords.centerX.get(), d.get(), MPFR_RNDN);
    EXPECT_TRUE(BigFloat::parse(v.y, bits, r.coords.centerY));
    EXPECT_TRUE(BigFloat::parse(v.dy, bits, d));
    mpfr_add(r.coords.centerY.get(), r.coords.centerY.get(), d.get(), MPFR_RNDN);
    EXPECT_TRUE(BigFloat::parse(v.cRe, bits, r.coords.cRe));
    EXPECT_TRUE(BigFloat::parse(v.cIm, bits, r.coords.cIm));
    r.maxIter = v.maxIter;
    r.hue = 30;
    r.width = w;
    r.height = h;
    return r;
}

std::string fixturePath(const DeepView& v) { return std::string(ORBELIN_DEEP_FIXTURES) + "/" + v.name + ".txt"; }

std::vector<int32_t> readFixture(const DeepView& v) {
    std::ifstream in(fixturePath(v));
    std::string header;
    std::getline(in, header);
    std::vector<int32_t> counts;
    int32_t n;
    while (in >> n) counts.push_back(n);
    return counts;
}

void writeFixture(const DeepView& v, const std::vector<int32_t>& counts) {
    std::ofstream out(fixturePath(v));
    const int32_t n = v.size;
    out << "# " << v.name << ": escape counts of the MPFR oracle, " << n << " x " << n << ", limit " << v.maxIter
        << "\n";
    for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) out << counts[y * n + x] << (x + 1 < n ? " " : "\n");
    }
}

struct Agreement {
    double same = 0, withinOne = 0;
    int biggestCluster = 0;
};

// Share of equal counts, of counts within one, and the largest 4-connected patch of differences.
Agreement agreement(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t w, int32_t h) {
    Agreement g;
    std::vector<char> differs(a.size()), seen(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        g.same += a[i] == b[i];
        g.withinOne += std::abs(a[i] - b[i]) <= 1;
        differs[i] = a[i] != b[i];
    }
    g.same /= a.size();
    g.withinOne /= a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (!differs[i] || seen[i]) continue;
        int size = 0;
        std::vector<size_t> stack{i};
        seen[i] = 1;
        while (!stack.empty()) {
            size_t k = stack.back();
            stack.pop_back();
            ++size;
            int32_t x = static_cast<int32_t>(k % w), y = static_cast<int32_t>(k / w);
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
                size_t j = static_cast<size_t>(q[1]) * w + q[0];
                if (differs[j] && !seen[j]) {
                    seen[j] = 1;
                    stack.push_back(j);
                }
            }
        }
        g.biggestCluster = std::max(g.biggestCluster, size);
    }
    return g;
}

void expectPasses(const Agreement& g, const std::string& what) {
    std::printf("%-32s same %.2f%%, within one %.2f%%, largest patch %d\n", what.c_str(), 100 * g.same,
                100 * g.withinOne, g.biggestCluster);
    EXPECT_GE(g.same, 0.995) << what;
    EXPECT_GE(g.withinOne, 0.998) << what;
    EXPECT_LE(g.biggestCluster, 4) << what;
}

std::vector<int32_t> engineCounts(const DeepRequest& r, const DeepControl& c = {}) {
    std::string error;
    auto ref = buildDeepReference(r, c, error);
    EXPECT_TRUE(ref) << error;
    std::vector<int32_t> counts;
    if (ref) deepEscapeCounts(r, *ref, PaintRect{0, 0, r.width, r.height}, counts, nullptr, c);
    return counts;
}

std::vector<int32_t> oracleCounts(const DeepRequest& r, const PaintRect& rect) {
    DeepControl c;
    c.oracle = true;
    std::string error;
    auto ref = buildDeepReference(r, c, error);
    std::vector<int32_t> counts;
    if (ref) deepEscapeCounts(r, *ref, rect, counts, nullptr, c);
    return counts;
}

class DeepViews : public ::testing::TestWithParam<DeepView> {};

}  // namespace

TEST_P(DeepViews, MatchTheOracleByThePassRule) {
    const DeepView& v = GetParam();
    DeepRequest r = request(v);
    const int32_t kSize = v.size;
    if (std::getenv("ORBELIN_DEEP_WRITE_FIXTURES")) {
        writeFixture(v, oracleCounts(r, PaintRect{0, 0, kSize, kSize}));
    }
    std::vector<int32_t> truth = readFixture(v);
    ASSERT_EQ(truth.size(), size_t(kSize) * kSize) << fixturePath(v);

    // The stored counts are the oracle's: one row through the centre, computed again.
    std::vector<int32_t> row = oracleCounts(r, PaintRect{0, kSize / 2, kSize, kSize / 2 + 1});
    ASSERT_EQ(row.size(), size_t(kSize));
    for (int32_t x = 0; x < kSize; ++x) EXPECT_EQ(row[x], truth[kSize / 2 * kSize + x]) << v.name << " x " << x;

    DeepControl plain;
    plain.useBla = false;
    expectPasses(agreement(engineCounts(r), truth, kSize, kSize), std::string(v.name) + " with skipping");
    expectPasses(agreement(engineCounts(r, plain), truth, kSize, kSize), std::string(v.name) + " plain");
}

INSTANTIATE_TEST_SUITE_P(Table, DeepViews, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<DeepView>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

namespace {

// The double kernels' arithmetic, one pixel: the counts the deep path must reproduce where a
// double still resolves the pixels.
int32_t doubleCount(FractalMode mode, const FractalParams& p, const PixelMapping& m, int32_t x, int32_t y) {
    double re = std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
    double im = std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
    double zr = mode == Julia ? re : 0, zi = mode == Julia ? im : 0;
    double cr = mode == Julia ? p.cRe : re, ci = mode == Julia ? p.cIm : im;
    double zr2 = zr * zr, zi2 = zi * zi;
    int32_t n = 0;
    if (mode == Julia && zr2 + zi2 >= 4) return 0;
    while (n < p.maxIter) {
        double nzr = (zr2 - zi2) + cr;
        zi = (zr + zr) * zi + ci;
        zr = nzr;
        zr2 = zr * zr;
        zi2 = zi * zi;
        ++n;
        if (zr2 + zi2 >= 4) break;
    }
    return n;
}

DeepRequest fromParams(FractalMode mode, const FractalParams& p, int32_t w, int32_t h) {
    DeepRequest r;
    r.mode = mode;
    r.coords.zoom = BigFloat(p.zoom, 64);
    long bits = deepPrecisionBits(r.coords.zoom, w);
    r.coords.centerX = BigFloat(p.centerX, bits);
    r.coords.centerY = BigFloat(p.centerY, bits);
    r.coords.cRe = BigFloat(p.cRe, bits);
    r.coords.cIm = BigFloat(p.cIm, bits);
    r.maxIter = p.maxIter;
    r.hue = p.hue;
    r.width = w;
    r.height = h;
    return r;
}

}  // namespace

TEST(DeepEngine, AgreesWithTheDoublePathWhereDoublesResolve) {
    struct Case {
        const char* what;
        FractalMode mode;
        FractalParams p;
    };
    const Case cases[] = {
        {"mandelbrot start", Mandelbrot, startParams(Mandelbrot)},
        {"julia start", Julia, startParams(Julia)},
        {"mandelbrot seahorse 1e4", Mandelbrot, FractalParams{1e4, -0.743643887037158, 0.131825904205312, 0, 0, 0, 400}},
        {"mandelbrot elephants 1e7", Mandelbrot, FractalParams{1e7, 0.2925, 0.0149, 0, 0, 0, 2000}},
        {"julia 1e5", Julia, FractalParams{1e5, 0.3, 0.5, -0.8, 0.15912, 0, 2000}},
        {"negative limit", Mandelbrot, FractalParams{1e3, -0.5, 0.1, 0, 0, 0, -3}},
    };
    for (const Case& c : cases) {
        const int32_t w = 96, h = 61;  // odd height: the centre lies between rows
        PixelMapping m = computePixelMapping(w, h, c.p.zoom);
        std::vector<int32_t> expect;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) expect.push_back(doubleCount(c.mode, c.p, m, x, y));
        DeepRequest r = fromParams(c.mode, c.p, w, h);
        std::vector<int32_t> got = engineCounts(r);
        ASSERT_EQ(got.size(), expect.size()) << c.what;
        expectPasses(agreement(got, expect, w, h), c.what);
    }
}

// The lanes take each single step as the scalar rows do, so every path gives the same frame; the
// views cover rebasing onto the critical orbit (Julia), an orbit that ends early and interiors.
TEST(DeepEngine, LaneKernelsGiveTheScalarRowsCounts) {
    for (const DeepView& v : kViews) {
        DeepRequest r = request(v);
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        PaintRect all{0, 0, r.width, r.height};
        std::vector<int32_t> want, got;
        std::vector<double> wantR2, gotR2;
        setFastKernelPath(FastKernelPath::Scalar);
        uint64_t steps = deepEscapeCounts(r, *ref, all, want, &wantR2);
        for (FastKernelPath p : {FastKernelPath::Avx2, FastKernelPath::Sse2}) {
            setFastKernelPath(p);
            EXPECT_EQ(deepEscapeCounts(r, *ref, all, got, &gotR2), steps) << v.name << " " << fastKernelPathName(p);
            EXPECT_EQ(got, want) << v.name << " " << fastKernelPathName(p);
            EXPECT_EQ(gotR2, wantR2) << v.name << " " << fastKernelPathName(p);
        }
        setFastKernelPath(FastKernelPath::Auto);
    }
}

// A frame drawn in lattice passes, coarse to fine (the explorer's previews), is the frame: every
// point gets its pixel's very count and |z|^2, on the lanes and on the scalar rows, the extended
// frames and Julia's rebasing included; the passes visit each pixel once.
TEST(DeepEngine, LatticePassesMakeTheFramesCounts) {
    constexpr int32_t w = 64, h = 48;
    std::vector<int32_t> visits(w * h, 0);
    for (int32_t s = 8; s >= 1; s /= 2)
        for (const DeepLattice& l : passLattices(s, 8))
            for (int32_t y = l.b + l.first * l.k; y < h; y += l.step * l.k)
                for (int32_t x = l.a; x < w; x += l.k) ++visits[y * w + x];
    EXPECT_EQ(visits, std::vector<int32_t>(w * h, 1));
    for (const DeepView& v : kViews) {
        DeepRequest r = request(v, w, h);
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        for (FastKernelPath p : {FastKernelPath::Auto, FastKernelPath::Scalar}) {
            setFastKernelPath(p);
            std::vector<int32_t> want;
            std::vector<double> wantR2;
            deepEscapeCounts(r, *ref, PaintRect{0, 0, w, h}, want, &wantR2);
            std::vector<int32_t> got(want.size(), -1);
            std::vector<double> gotR2(want.size(), -1);
            for (int32_t s = 8; s >= 1; s /= 2)
                ASSERT_TRUE(deepLatticeCounts(r, *ref, passLattices(s, 8), got.data(), gotR2.data())) << s;
            EXPECT_EQ(got, want) << v.name << " " << fastKernelPathName(p);
            EXPECT_EQ(gotR2, wantR2) << v.name << " " << fastKernelPathName(p);
        }
        setFastKernelPath(FastKernelPath::Auto);
    }
    // Where a lattice's offsets would not scale exactly it is refused, and nothing is written.
    DeepRequest r = request(kViews[0], w, h);
    std::string error;
    auto ref = buildDeepReference(r, {}, error);
    ASSERT_TRUE(ref) << error;
    std::vector<int32_t> n(w * h, -1);
    for (DeepLattice l : {DeepLattice{3, 0, 0}, DeepLattice{8, 1, 0}, DeepLattice{8, 0, 2}, DeepLattice{32, 0, 0},
                          DeepLattice{8, w, 0}, DeepLattice{8, -8, 0}, DeepLattice{8, 0, 0, 0, 0}})
        EXPECT_FALSE(deepLatticeCounts(r, *ref, {DeepLattice{8, 0, 0}, l}, n.data(), nullptr))
            << l.k << " " << l.a << " " << l.b << " " << l.step;
    EXPECT_EQ(n, std::vector<int32_t>(w * h, -1));
}

TEST(DeepEngine, AReferenceBuiltDeeperServesShallowerFrames) {
    DeepRequest target = request(kViews[2]);  // misiurewicz at 1e1000
    std::string error;
    auto deepRef = buildDeepReference(target, {}, error);
    ASSERT_TRUE(deepRef) << error;
    for (const char* zoom : {"1e1000", "1e400", "1e250", "1e30"}) {
        DeepRequest r = target;
        ASSERT_TRUE(BigFloat::parse(zoom, 64, r.coords.zoom));
        std::vector<int32_t> reused, own;
        deepEscapeCounts(r, *deepRef, PaintRect{0, 0, kSize, kSize}, reused, nullptr);
        own = engineCounts(r);
        expectPasses(agreement(reused, own, kSize, kSize), std::string("reused at ") + zoom);
    }
}

TEST(DeepEngine, FramePixelsAreTheColouringOfTheCounts) {
    DeepRequest r = request(kViews[0], 37, 20);
    r.banding = 1;
    std::string error;
    auto ref = buildDeepReference(r, {}, error);
    ASSERT_TRUE(ref) << error;
    TestFrame f(37, 20);
    PaintRect rect{0, 0, 37, 20};
    uint64_t steps = renderDeep(r, *ref, rect, f.fb);
    std::vector<int32_t> counts;
    std::vector<double> r2;
    EXPECT_EQ(deepEscapeCounts(r, *ref, rect, counts, &r2), steps);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
            size_t i = static_cast<size_t>(y) * 37 + x;
            ASSERT_EQ(pixelAt(f.fb, x, y), escapeColor(counts[i], r2[i], r.maxIter, r.hue, r.banding)) << x << "," << y;
        }
        for (int32_t b = 3 * 37; b < f.fb.stride; ++b) EXPECT_EQ(frameRow(f.fb, y)[b], 0) << "tail of row " << y;
    }
}

TEST(DeepEngine, ReportsProgressAndStopsWhenCancelled) {
    DeepRequest r = request(kViews[0]);
    std::atomic<uint64_t> done{0};
    std::atomic<int32_t> rows{0};
    DeepControl c;
    c.referenceDone = &done;
    c.rowsDone = &rows;
    std::string error;
    auto ref = buildDeepReference(r, c, error);
    ASSERT_TRUE(ref) << error;
    EXPECT_EQ(done.load(), static_cast<uint64_t>(r.maxIter));
    EXPECT_GT(deepReferenceBytes(*ref), static_cast<size_t>(r.maxIter) * 16);
    EXPECT_EQ(deepReferenceLength(*ref), r.maxIter);
    std::vector<int32_t> counts;
    deepEscapeCounts(r, *ref, PaintRect{0, 0, kSize, kSize}, counts, nullptr, c);
    EXPECT_EQ(rows.load(), kSize);

    std::atomic<bool> cancel{true};
    DeepControl stop;
    stop.cancel = &cancel;
    EXPECT_FALSE(buildDeepReference(r, stop, error));
    EXPECT_EQ(error, "cancelled");
    rows = 0;
    stop.rowsDone = &rows;
    deepEscapeCounts(r, *ref, PaintRect{0, 0, kSize, kSize}, counts, nullptr, stop);
    EXPECT_EQ(rows.load(), 0);
}

TEST(DeepEngine, RefusesWhatItCannotRender) {
    DeepRequest r = request(kViews[2]);
    std::string error;
    r.maxIter = 2000000000;
    EXPECT_FALSE(buildDeepReference(r, {}, error));
    EXPECT_NE(error.find("lower the limit"), std::string::npos) << error;
    EXPECT_NE(error.find("MiB of memory available"), std::string::npos) << error;

    r.maxIter = 100;
    r.mode = Newton;
    error.clear();
    EXPECT_FALSE(buildDeepReference(r, {}, error));
    EXPECT_FALSE(error.empty());

    r.mode = Mandelbrot;
    ASSERT_TRUE(BigFloat::parse("-1e10", 64, r.coords.zoom));
    error.clear();
    EXPECT_FALSE(buildDeepReference(r, {}, error));
    EXPECT_FALSE(error.empty());
}

TEST(DeepEngine, PrecisionFollowsTheDepth) {
    BigFloat z;
    ASSERT_TRUE(BigFloat::parse("1e1000", 64, z));
    EXPECT_EQ(deepPrecisionBits(z, 1920), 3322 + 11 + 64);
    ASSERT_TRUE(BigFloat::parse("1e100000", 64, z));
    EXPECT_EQ(deepPrecisionBits(z, 1), 332193 + 64);
    ASSERT_TRUE(BigFloat::parse("0.5", 64, z));
    EXPECT_EQ(deepPrecisionBits(z, 1), 64);
}
