// The deep engine against the brute-force MPFR path. The oracle's counts of each 64 x 64 view are
// kept in tests/deep/ (MPFR rounds correctly, so they are the same on every machine); one row of
// each is computed again here, and ORBELIN_DEEP_WRITE_FIXTURES=1 rewrites them all.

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
#include "render/kernels_fast_seam.h"
#include "render/preview.h"
#include "test_frames.h"
#include "view/big_float_mpfr.h"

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
    bool exact = false;  // every pixel the oracle's, not only by the pass rule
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
// Adjacent literals join into one string, so the pieces must stay one unbroken run of digits. At
// zoom 1e1000 neighbouring pixels differ only around the thousandth decimal, so the last rows
// matter as much as the first.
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

// The nucleus of a period-1472 minibrot of size about 1.6e-364 near the same branch point (the
// minibrot search from that view at 1e180), to about 1e-385.
const char* const kNucleusRe =
    "-1.0109636384562216102578544573862256546380544282625348387693117766078084074047058427482121981051677"
    "9033404531908556741193971546144260911882355703907680301615758418143435454482306810659041108835024975"
    "7870245574945166989112559723385310126286937185553547069180503605136779472507536870723527675171545748"
    "683517478210215801592516268462906338236865834155015081094705247957128872282744351600488e-1";
const char* const kNucleusIm =
    "9.56286510809141500771096057729977435809833336510529170034314321500524659065716732526978410787339807"
    "2043444724926469284366752406567465722656200815719741551313831228054884443810571677796440957703470238"
    "7612677044527770232625705776217508660374292857964973857311705012080166355389563221751699945045365084"
    "99169751604540160715506870612891513879495985803628905163104673210071608581812036061387e-1";

// And of a period-855 minibrot of size about 2.3e-212 there (the search at 1e104, then Newton's
// method at 1100 bits).
const char* const kNucleus855Re =
    "-0.1010963638456221610257854457386225654638054428262534838769311776607808407404705842748212198105167"
    "7903340451186196666568247194937082097081259560136669464450576418533350148540992046936881853414083324"
    "3046397919760486386275026126828570749251074618039674572347834491538562536853192547110684897411653232"
    "095850947945526782014098542008427162264";
const char* const kNucleus855Im =
    "0.95628651080914150077109605772997743580983333651052917003431432150052465906571673252697841078733980"
    "7204344348868131590824033368271772151318725893802633435463944804274859070069608082083517810904556690"
    "9273778887950643957336488254061595005158199854745901971667201280942150565586989916910850487100350025"
    "65090132169516929170200985128565158836";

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

// Newton's method for z^3 - 1: a point of its Julia set (the end of a backward orbit of 3600
// steps from 0.3 + 0.4i, within about 1e-1020 of the set), and P with N^40(P) = 0, a preimage of
// the pole.
const char* const kNewtonJuliaRe =
    "-5.3797061843723134518194207713456461702536902359225872647506932056820824396468610087070874709734989"
    "4586156730460636424556716577652469252238312549501101923904673298451561577000483734979168493640718429"
    "5560213178507519816970488500805442086654841210117293725996665902500995862996698121332165535285335357"
    "1144789675693004253792403210010364028063118297758578698671316729724510246838292234759675688086418313"
    "6936028106254201547628329813443402982233141405327446197836103436258147832399549586370787534994194104"
    "6993734495026982950532720600998910972294640975017202564864961983367102223021028411207732759434046055"
    "9547047709683857944439926980959354799025432091151412631415143311692149846577579636578059067105917075"
    "9934594375684885066957206554934101564311100007716263704014949996241540886514711130789763605446210177"
    "3880850411085448938789158189569941587961050445326639525459935528451711048230344599087581743860741981"
    "1041333006552985136354020697530013424777797656712050274392733157920639236384942654249539649225009582"
    "0790474786780129190186673e-1";
const char* const kNewtonJuliaIm =
    "-1.7339737122695521338189136126843358796233725110328324354108026537620087461561249473972073085350900"
    "3673663363795152625691743961309968472230123692836291951540497891738718322561250380634813040524886679"
    "5756802250481062041286696742574805205950928312821205363004631947720183889121915676616626512303596811"
    "9869137046749641041142844086891236529096011792498414248254054387333099878007092257310127150127156510"
    "2284598481325132151912766100356632453082705488888015630156163657150827480556062177994677797875973939"
    "6316309451039481526593854273500326828930194138064028750678924745421869560955412354737011176269275617"
    "6725480740656009904259082756806995615453608401915959485932223063361125160566572464078035422203958466"
    "3378901911960317490875266882240215093041722980745204763129388744423344584356996667283338478079296474"
    "4400550286359716354113039943095032891083220648927813664023565477057907902862946033825633538999362060"
    "0831124624020725836646214885512988361488151904286520513004313152637121179527722348447258518424532147"
    "3683724380974097937969086e-1";
const char* const kNewtonPoleRe =
    "-6.0359428693352821237338316650287854747868232501912221056354101209317032333573098277948883245836056"
    "1003786895971912014631155398639344380759373034740230019452163652635964433055915379172974629649130585"
    "6115682303367567735865613555333509195053411513154601251772732353663295053972620583921767291728173498"
    "269582431193787674241808905166e-1";
const char* const kNewtonPoleIm =
    "-2.4604337520446212341690591900347486818318312956897247341652703251124015621570024648723629332182675"
    "4553997663657497439483942049010269228949423885824780450368871853560894061755569541472329834874773073"
    "9346646336732979550235227572320760424454105147205620600084529820019330639199043897431172688036941750"
    "650342127680280234267845567868e-1";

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
    // One pixel on that nucleus, the reference one pixel beside it (2^-1177, the zoom 2^1172):
    // both pass within 2^-573 of 0 at step 1472, where the squares of doubles vanish, the pixel
    // far closer. It stays inside only if it rebases there; the rest escape within six periods.
    {"nucleus-pixel-1e352", Mandelbrot, kNucleusRe, kNucleusIm, "4.871863407711619694331701492912349797578e-355", "0",
     "6.414383447313960871870583927650986419462e+352", 23552, "0", "0", 32, true},
    // The same above the double-delta floor (2^-900, the zoom 2^895), both within 2^-548 of 0 at
    // step 855: there the neglected terms are far below the pixels' offsets.
    {"nucleus-pixel-1e269", Mandelbrot, kNucleus855Re, kNucleus855Im, "1.183052186166774710972751597518026531652e-271",
     "0", "2.641472655678326231761698924582583032594e+269", 13680, "0", "0", 32, true},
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
    // Newton beside its Julia set: the reference follows the fine structure for hundreds (1e100)
    // to thousands (1e1000) of steps and the pixels leave it one by one, some of them through
    // the pole and far out.
    {"newton-julia-1e20", Newton, kNewtonJuliaRe, kNewtonJuliaIm, "0", "0", "1e20", 3000},
    {"newton-julia-1e100", Newton, kNewtonJuliaRe, kNewtonJuliaIm, "0", "0", "1e100", 3000},
    {"newton-julia-1e1000", Newton, kNewtonJuliaRe, kNewtonJuliaIm, "0", "0", "1e1000", 6000, "0", "0", 32},
    // On a preimage of the pole every pixel passes within some pixels of 0 at step 40 and then
    // far out (past 1e190); a few pixels off it, the reference runs far out with the pixels
    // beside it.
    {"newton-pole-1e100", Newton, kNewtonPoleRe, kNewtonPoleIm, "0", "0", "1e100", 3000},
    {"newton-pole-off-centre-1e300", Newton, kNewtonPoleRe, kNewtonPoleIm, "2.3e-301", "1.1e-301", "1e300", 8000,
     "0", "0", 32},
    // The pole itself: no step from the centre (D = 0), every pixel on its own from the start.
    {"newton-pole-1e30", Newton, "0", "0", "0", "0", "1e30", 1000},
    // A limit below the steps every pixel takes alike: black throughout.
    {"newton-low-limit-1e100", Newton, kNewtonJuliaRe, kNewtonJuliaIm, "0", "0", "1e100", 150},
    // A limit below 0 takes no step: every pixel is coloured from its start point.
    {"newton-negative-limit-1e30", Newton, kNewtonJuliaRe, kNewtonJuliaIm, "0", "0", "1e30", -3},
    // Beside the root 1 the reference settles after a few steps, the pixels with it.
    {"newton-root-1e20", Newton, "1.05", "0.02", "0", "0", "1e20", 100},
    // On the root -1/2 + i sqrt(3)/2 (its doubles): every pixel settles at once within about
    // 1e-30 of it, and its colour reads |z|^2 - 1 through two logarithms.
    {"newton-on-root-1e15", Newton, "-0.5", "0.8660254037844386", "0", "0", "1e15", 100},
};

// GoogleTest finds this by the argument's type and prints the view's name in place of the raw
// bytes of the struct.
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
    r.coords.centerX.add(d);
    EXPECT_TRUE(BigFloat::parse(v.y, bits, r.coords.centerY));
    EXPECT_TRUE(BigFloat::parse(v.dy, bits, d));
    r.coords.centerY.add(d);
    EXPECT_TRUE(BigFloat::parse(v.cRe, bits, r.coords.cRe));
    EXPECT_TRUE(BigFloat::parse(v.cIm, bits, r.coords.cIm));
    r.maxIter = v.maxIter;
    r.hue = 30;
    r.width = w;
    r.height = h;
    return r;
}

std::string fixturePath(const DeepView& v) { return std::string(ORBELIN_DEEP_FIXTURES) + "/" + v.name + ".txt"; }

// Skips exactly one header line, then reads numbers until the stream ends or fails. A missing file
// gives an empty vector, which the caller's size check turns into a failure.
std::vector<int32_t> readFixture(const DeepView& v) {
    std::ifstream in(fixturePath(v));
    std::string header;
    std::getline(in, header);
    std::vector<int32_t> counts;
    int32_t n;
    while (in >> n) counts.push_back(n);
    return counts;
}

// Expects size x size counts, row by row. The header must stay on a single line, because
// readFixture drops one line and would stop at the first word it met after that.
void writeFixture(const DeepView& v, const std::vector<int32_t>& counts) {
    std::ofstream out(fixturePath(v));
    const int32_t n = v.size;
    out << "# " << v.name << ": escape counts of the MPFR oracle, " << n << " x " << n << ", limit " << v.maxIter
        << "\n";
    for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) out << counts[y * n + x] << (x + 1 < n ? " " : "\n");
    }
}

// The first two are tallies while the pixels are walked and become shares from 0 to 1 at the end;
// the last is a number of pixels.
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
    // An empty input divides 0 by 0, and the resulting NaN fails the comparisons in expectPasses,
    // so missing counts cannot pass as agreement.
    g.same /= a.size();
    g.withinOne /= a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (!differs[i] || seen[i]) continue;
        int size = 0;
        std::vector<size_t> stack{i};
        // Pixels are marked when pushed, not when popped. Otherwise one reached from two
        // neighbours would be on the stack twice and make the patch look larger.
        seen[i] = 1;
        while (!stack.empty()) {
            size_t k = stack.back();
            stack.pop_back();
            ++size;
            int32_t x = static_cast<int32_t>(k % w), y = static_cast<int32_t>(k / w);
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                // Without the bounds test, x - 1 in column 0 would turn into the last pixel of the
                // row above and join patches that do not touch.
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

// For a 64 x 64 view, 4096 pixels, this allows 20 differing counts, of which 8 may be off by more
// than one; for 32 x 32 it allows 5 and 2. The patch bound is separate: five differing pixels in
// one connected group fail even when both shares are met, so only scattered differences are let
// through.
void expectPasses(const Agreement& g, const std::string& what) {
    std::printf("%-32s same %.2f%%, within one %.2f%%, largest patch %d\n", what.c_str(), 100 * g.same,
                100 * g.withinOne, g.biggestCluster);
    EXPECT_GE(g.same, 0.995) << what;
    EXPECT_GE(g.withinOne, 0.998) << what;
    EXPECT_LE(g.biggestCluster, 4) << what;
}

// Takes the engine's two steps: one reference orbit for the request, then the counts of all pixels
// against it. A failed build is recorded as a test failure and returns an empty vector, so the
// null reference is never used.
std::vector<int32_t> engineCounts(const DeepRequest& r, const DeepControl& c = {}) {
    std::string error;
    auto ref = buildDeepReference(r, c, error);
    EXPECT_TRUE(ref) << error;
    std::vector<int32_t> counts;
    if (ref) deepEscapeCounts(r, *ref, PaintRect{0, 0, r.width, r.height}, counts, nullptr, c);
    return counts;
}

// The same two calls with the oracle switched on. The rectangle lets a caller pay for one row
// instead of the whole frame, and the result holds just that rectangle's pixels. A failed build
// gives an empty vector, which the size checks of the caller catch.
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
    const std::vector<int32_t> skipping = engineCounts(r), stepping = engineCounts(r, plain);
    expectPasses(agreement(skipping, truth, kSize, kSize), std::string(v.name) + " with skipping");
    expectPasses(agreement(stepping, truth, kSize, kSize), std::string(v.name) + " plain");
    if (v.exact) {
        auto differences = [&](const std::vector<int32_t>& got) {
            std::string d;
            for (size_t i = 0; i < got.size() && i < truth.size(); ++i) {
                if (got[i] != truth[i])
                    d += " (" + std::to_string(i % kSize) + ", " + std::to_string(i / kSize) + "): " +
                         std::to_string(got[i]) + " for " + std::to_string(truth[i]);
            }
            return d;
        };
        EXPECT_EQ(differences(skipping), "") << v.name << " with skipping";
        EXPECT_EQ(differences(stepping), "") << v.name << " plain";
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "seahorse-1e20"
// becomes "seahorse_1e20". The names must also differ from one another after that change.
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
    // The fused form rounds once, after the product and sum, where a separate multiply and add
    // would round twice and could start the orbit from a neighbouring double.
    double re = std::fma(m.pixelScale, x - m.halfWidth, p.centerX);
    double im = std::fma(m.pixelScale, y - m.halfHeight, p.centerY);
    double zr = mode == Julia ? re : 0, zi = mode == Julia ? im : 0;
    double cr = mode == Julia ? p.cRe : re, ci = mode == Julia ? p.cIm : im;
    double zr2 = zr * zr, zi2 = zi * zi;
    int32_t n = 0;
    // A Julia orbit starts at the pixel itself and may already be outside, which counts as 0
    // steps. A Mandelbrot orbit starts at 0 and needs no such test.
    if (mode == Julia && zr2 + zi2 >= 4) return 0;
    // With a limit of zero or less the loop never runs and the count is 0, which is what the
    // negative-limit case expects for each pixel.
    while (n < p.maxIter) {
        double nzr = (zr2 - zi2) + cr;
        // This line still needs the old zr, so the new real part waits in nzr until the imaginary
        // part is done.
        zi = (zr + zr) * zi + ci;
        zr = nzr;
        zr2 = zr * zr;
        zi2 = zi * zi;
        ++n;
        // The step is counted before the test, so a pixel that leaves on its first step gives 1.
        // One that never leaves gives the limit.
        if (zr2 + zi2 >= 4) break;
    }
    return n;
}

// The counterpart of request for parameters held as doubles. The zoom again comes first, since the
// other precisions are derived from it.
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
        // Both sides list the pixels row by row from the top left, so equal indices are the same
        // pixel. The pass rule is used here, not equality, because the two ways of computing round
        // differently.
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
        // One reference serves all the paths, so any difference comes from how the pixels are
        // stepped and not from the orbit.
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        PaintRect all{0, 0, r.width, r.height};
        std::vector<int32_t> want, got;
        std::vector<double> wantR2, gotR2;
        // The scalar rows run first and set the standard. Unlike the comparisons with the oracle,
        // this one allows no tolerance: step total, counts and final squared radii must all be
        // equal, so a last-bit difference in a double fails.
        setFastKernelPath(FastKernelPath::Scalar);
        uint64_t steps = deepEscapeCounts(r, *ref, all, want, &wantR2);
        for (FastKernelPath p : {FastKernelPath::Avx2, FastKernelPath::Sse2}) {
            setFastKernelPath(p);
            EXPECT_EQ(deepEscapeCounts(r, *ref, all, got, &gotR2), steps) << v.name << " " << fastKernelPathName(p);
            EXPECT_EQ(got, want) << v.name << " " << fastKernelPathName(p);
            EXPECT_EQ(gotR2, wantR2) << v.name << " " << fastKernelPathName(p);
        }
        // Put back for each view, because the next reference and the tests that follow should run
        // under the automatic choice.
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
        if (r.mode == Newton) {
            // Newton's pixels have no lattices: refused, nothing written.
            std::vector<int32_t> got(w * h, -1);
            EXPECT_FALSE(deepLatticeCounts(r, *ref, passLattices(8, 8), got.data(), nullptr)) << v.name;
            EXPECT_EQ(got, std::vector<int32_t>(w * h, -1)) << v.name;
            continue;
        }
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
    // The view is picked by its place in kViews, so reordering the table changes what this test
    // covers.
    DeepRequest target = request(kViews[2]);  // misiurewicz at 1e1000
    std::string error;
    auto deepRef = buildDeepReference(target, {}, error);
    ASSERT_TRUE(deepRef) << error;
    for (const char* zoom : {"1e1000", "1e400", "1e250", "1e30"}) {
        // Only the zoom changes; the centre keeps the digits and precision of the deep target. The
        // first zoom is the target's own and shows that reuse agrees before any depth is given up.
        DeepRequest r = target;
        ASSERT_TRUE(BigFloat::parse(zoom, 64, r.coords.zoom));
        std::vector<int32_t> reused, own;
        deepEscapeCounts(r, *deepRef, PaintRect{0, 0, kSize, kSize}, reused, nullptr);
        // The standard is the engine with a reference built for this zoom, not the oracle, so the
        // test speaks about reuse alone.
        own = engineCounts(r);
        expectPasses(agreement(reused, own, kSize, kSize), std::string("reused at ") + zoom);
    }
}

TEST(DeepEngine, FramePixelsAreTheColouringOfTheCounts) {
    // Width and height differ, so code that swaps them cannot pass unnoticed.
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
    // The counts are computed afresh and not taken from the painted frame; an equal step total
    // shows that both calls did the same work.
    EXPECT_EQ(deepEscapeCounts(r, *ref, rect, counts, &r2), steps);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
            size_t i = static_cast<size_t>(y) * 37 + x;
            ASSERT_EQ(pixelAt(f.fb, x, y), escapeColor(counts[i], r2[i], r.maxIter, r.hue, r.banding)) << x << "," << y;
        }
        // The pixels fill 3 * 37 = 111 bytes of a row. Whatever lies between there and the stride
        // must be 0, so no write ran past the last pixel.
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
    // The centre's orbit does not escape within the limit, so progress ends at the full 20000
    // steps and the reference has that length too. An orbit that ended early would give less.
    EXPECT_EQ(done.load(), static_cast<uint64_t>(r.maxIter));
    // At more than 16 bytes a step, the room of two doubles, the reference takes over 320000
    // bytes.
    EXPECT_GT(deepReferenceBytes(*ref), static_cast<size_t>(r.maxIter) * 16);
    EXPECT_EQ(deepReferenceLength(*ref), r.maxIter);
    std::vector<int32_t> counts;
    deepEscapeCounts(r, *ref, PaintRect{0, 0, kSize, kSize}, counts, nullptr, c);
    EXPECT_EQ(rows.load(), kSize);

    // The flag is set before the calls start, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    DeepControl stop;
    stop.cancel = &cancel;
    EXPECT_FALSE(buildDeepReference(r, stop, error));
    EXPECT_EQ(error, "cancelled");
    // The earlier run left 64 here. The reference from that run is used again, since the cancelled
    // build returned none, and no row may be reported as finished.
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
    ASSERT_TRUE(BigFloat::parse("-1e10", 64, r.coords.zoom));
    error.clear();
    EXPECT_FALSE(buildDeepReference(r, {}, error));
    EXPECT_FALSE(error.empty());
}

TEST(DeepEngine, PrecisionFollowsTheDepth) {
    BigFloat z;
    ASSERT_TRUE(BigFloat::parse("1e1000", 64, z));
    // 1000 * log2(10) is 3321.9, rounded up to 3322 bits for the depth; log2(1920) is 10.9, so 11
    // for the width; 64 are added on top.
    EXPECT_EQ(deepPrecisionBits(z, 1920), 3322 + 11 + 64);
    ASSERT_TRUE(BigFloat::parse("1e100000", 64, z));
    EXPECT_EQ(deepPrecisionBits(z, 1), 332193 + 64);
    ASSERT_TRUE(BigFloat::parse("0.5", 64, z));
    // A zoom of 0.5 has a log2 of -1, yet the result stays at 64 and does not fall to 63.
    EXPECT_EQ(deepPrecisionBits(z, 1), 64);
}

namespace {

// Newton's method for z^3 - 1 in MPFR as the double path defines it, written apart from the
// engine: z' = z - (z^3 - 1) / (3z^2), no step where 3z^2 is 0, a step shorter than 0.01 ends it
// uncounted. Returns the count; |z|^2 at the stop into r2, and the root by the roots colouring's
// rule (1 where Re z >= 0, else the one on the side of Im z, the axis counted above) into root.
int32_t plainNewtonCount(const DeepRequest& r, int32_t x, int32_t y, double& r2, int& root) {
    const long bits = requestBits(r);
    mpfr_t zr, zi, pr, pi, qr, qi, nr, dr, di, den, t, u;
    mpfr_inits2(bits, zr, zi, pr, pi, qr, qi, nr, dr, di, den, t, u, static_cast<mpfr_ptr>(nullptr));
    // The pixel's point: centre + offset / (width zoom).
    auto coordinate = [&](mpfr_ptr out, const BigFloat& centre, double offset) {
        mpfr_mul_si(t, r.coords.zoom.get(), r.width, MPFR_RNDN);
        mpfr_d_div(out, offset, t, MPFR_RNDN);
        mpfr_add(out, out, centre.get(), MPFR_RNDN);
    };
    coordinate(zr, r.coords.centerX, x - r.width * 0.5);
    coordinate(zi, r.coords.centerY, y - r.height * 0.5);
    int32_t n = 0;
    while (n < r.maxIter) {
        // p = z^2, q = z^3 - 1, d = 3 z^2
        mpfr_sqr(t, zr, MPFR_RNDN);
        mpfr_sqr(u, zi, MPFR_RNDN);
        mpfr_sub(pr, t, u, MPFR_RNDN);
        mpfr_mul(pi, zr, zi, MPFR_RNDN);
        mpfr_mul_2ui(pi, pi, 1, MPFR_RNDN);
        mpfr_mul(t, pr, zr, MPFR_RNDN);
        mpfr_mul(u, pi, zi, MPFR_RNDN);
        mpfr_sub(qr, t, u, MPFR_RNDN);
        mpfr_sub_ui(qr, qr, 1, MPFR_RNDN);
        mpfr_mul(t, pr, zi, MPFR_RNDN);
        mpfr_mul(u, pi, zr, MPFR_RNDN);
        mpfr_add(qi, t, u, MPFR_RNDN);
        mpfr_mul_ui(dr, pr, 3, MPFR_RNDN);
        mpfr_mul_ui(di, pi, 3, MPFR_RNDN);
        mpfr_sqr(t, dr, MPFR_RNDN);
        mpfr_sqr(u, di, MPFR_RNDN);
        mpfr_add(den, t, u, MPFR_RNDN);
        if (mpfr_zero_p(den)) break;
        // The step -q / d = -q conj(d) / |d|^2 into (pr, pi).
        mpfr_mul(t, qr, dr, MPFR_RNDN);
        mpfr_mul(u, qi, di, MPFR_RNDN);
        mpfr_add(nr, t, u, MPFR_RNDN);
        mpfr_div(pr, nr, den, MPFR_RNDN);
        mpfr_neg(pr, pr, MPFR_RNDN);
        mpfr_mul(t, qi, dr, MPFR_RNDN);
        mpfr_mul(u, qr, di, MPFR_RNDN);
        mpfr_sub(nr, t, u, MPFR_RNDN);
        mpfr_div(pi, nr, den, MPFR_RNDN);
        mpfr_neg(pi, pi, MPFR_RNDN);
        mpfr_add(zr, zr, pr, MPFR_RNDN);
        mpfr_add(zi, zi, pi, MPFR_RNDN);
        mpfr_hypot(t, pr, pi, MPFR_RNDN);
        if (mpfr_cmp_d(t, 0.01) < 0) break;
        ++n;
    }
    mpfr_sqr(t, zr, MPFR_RNDN);
    mpfr_sqr(u, zi, MPFR_RNDN);
    mpfr_add(t, t, u, MPFR_RNDN);
    r2 = mpfr_get_d(t, MPFR_RNDN);
    root = mpfr_sgn(zr) >= 0 ? 0 : mpfr_sgn(zi) >= 0 ? 1 : 2;
    mpfr_clears(zr, zi, pr, pi, qr, qi, nr, dr, di, den, t, u, static_cast<mpfr_ptr>(nullptr));
    return n;
}

const DeepView& viewNamed(const std::string& name) {
    for (const DeepView& v : kViews)
        if (v.name == name) return v;
    ADD_FAILURE() << "no view " << name;
    return kViews[0];
}

}  // namespace

// A few pixels' counts and roots, from the loop above, from the engine and from its oracle: the
// same.
TEST(DeepNewton, CountsOfSinglePixelsAreThePlainMpfrLoops) {
    struct Case {
        const char* view;
        int32_t x, y, n, root;
    } cases[] = {
        {"newton-julia-1e20", 0, 0, 61, 0},
        {"newton-julia-1e20", 40, 17, 61, 1},
        {"newton-julia-1e100", 10, 50, 259, 1},
        {"newton-julia-1e100", 63, 5, 259, 2},
        {"newton-julia-1e1000", 7, 25, 2560, 1},
        {"newton-julia-1e1000", 30, 2, 2560, 2},
        {"newton-pole-1e100", 20, 44, 991, 0},
        {"newton-pole-off-centre-1e300", 3, 30, 3258, 1},
        // The pole: no step, z = 0 counts as the root 1's side.
        {"newton-pole-1e30", 32, 32, 0, 0},
        {"newton-pole-1e30", 1, 2, 344, 2},
        {"newton-root-1e20", 9, 60, 1, 0},
        // No step: the root from the start point's side.
        {"newton-negative-limit-1e30", 5, 7, 0, 2},
        {"newton-on-root-1e15", 3, 8, 0, 1},
        {"newton-on-root-1e15", 50, 21, 0, 1},
    };
    for (const Case& k : cases) {
        const DeepRequest r = request(viewNamed(k.view));
        double r2 = 0;
        int root = -1;
        const int32_t plain = plainNewtonCount(r, k.x, k.y, r2, root);
        std::printf("%s (%d, %d): %d, r2 %.17g, root %d\n", k.view, k.x, k.y, plain, r2, root);
        EXPECT_EQ(plain, k.n) << k.view << " " << k.x << "," << k.y;
        EXPECT_EQ(root, k.root) << k.view << " " << k.x << "," << k.y;
        const PaintRect one{k.x, k.y, k.x + 1, k.y + 1};
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        for (bool oracle : {false, true}) {
            DeepControl c;
            c.oracle = oracle;
            std::vector<int32_t> n;
            std::vector<double> r2s;
            std::vector<uint8_t> roots;
            deepEscapeCounts(r, *ref, one, n, &r2s, c, &roots);
            ASSERT_EQ(n.size(), 1u);
            EXPECT_EQ(n[0], plain) << k.view << " " << k.x << "," << k.y << (oracle ? " oracle" : "");
            EXPECT_EQ(roots[0], root) << k.view << " " << k.x << "," << k.y << (oracle ? " oracle" : "");
            EXPECT_NEAR(r2s[0], r2, 1e-9 * r2) << k.view << " " << k.x << "," << k.y << (oracle ? " oracle" : "");
            EXPECT_EQ(escapeColor(n[0], r2s[0], r.maxIter, r.hue, 0), escapeColor(plain, r2, r.maxIter, r.hue, 0))
                << k.view << " " << k.x << "," << k.y << (oracle ? " oracle" : "");
        }
    }
}

// The roots colouring of whole frames at 1e20 and 1e100, from the engine and from its oracle,
// against the roots of the plain MPFR loop above: 99 % of the pixels alike, all three roots seen.
TEST(DeepNewton, RootsFramesAreThePlainLoopsRoots) {
    for (const char* name : {"newton-julia-1e20", "newton-julia-1e100"}) {
        DeepRequest r = request(viewNamed(name), 32, 18);
        r.colouring = Colouring::Roots;
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        ASSERT_TRUE(ref) << error;
        TestFrame engine(r.width, r.height), oracle(r.width, r.height);
        DeepControl exact;
        exact.oracle = true;
        renderDeep(r, *ref, PaintRect{0, 0, r.width, r.height}, engine.fb);
        renderDeep(r, *ref, PaintRect{0, 0, r.width, r.height}, oracle.fb, exact);
        int sameEngine = 0, sameOracle = 0;
        bool seen[3] = {};
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x) {
                double r2 = 0;
                int root = 0;
                const int32_t n = plainNewtonCount(r, x, y, r2, root);
                seen[root] = true;
                const uint32_t want = rootColor(root, n, r.maxIter);
                sameEngine += pixelAt(engine.fb, x, y) == want;
                sameOracle += pixelAt(oracle.fb, x, y) == want;
            }
        EXPECT_GE(sameEngine, 0.99 * r.width * r.height) << name;
        EXPECT_GE(sameOracle, 0.99 * r.width * r.height) << name;
        EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << name;
    }
}

// Whole small frames of the Newton views have the oracle's colours, in the seed and the roots
// colouring (the pass rule: 99 %; the root's, whose seed colours come from the last bits of
// |z|^2, every one).
TEST(DeepNewton, FramesHaveTheOraclesColours) {
    for (const DeepView& v : kViews) {
        if (v.mode != Newton) continue;
        for (Colouring colouring : {Colouring::Seed, Colouring::Roots}) {
            SCOPED_TRACE(colouringName(colouring));
            // The deepest views, whose oracle takes longest, smaller.
            const int32_t w = v.size == kSize ? 32 : 16, h = w * 9 / 16;
            DeepRequest r = request(v, w, h);
            r.colouring = colouring;
            std::string error;
            auto ref = buildDeepReference(r, {}, error);
            ASSERT_TRUE(ref) << error;
            TestFrame engine(w, h), oracle(w, h);
            DeepControl exact;
            exact.oracle = true;
            renderDeep(r, *ref, PaintRect{0, 0, w, h}, engine.fb);
            renderDeep(r, *ref, PaintRect{0, 0, w, h}, oracle.fb, exact);
            int same = 0;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) same += pixelAt(engine.fb, x, y) == pixelAt(oracle.fb, x, y);
                // Newton writes no tail bytes: they keep the frame's fill.
                for (int32_t b = 3 * w; b < engine.fb.stride; ++b)
                    EXPECT_EQ(frameRow(engine.fb, y)[b], 0xA5) << v.name;
            }
            if (std::string(v.name) == "newton-on-root-1e15") {
                EXPECT_EQ(same, w * h) << v.name;
            }
            EXPECT_GE(same, 0.99 * w * h) << v.name;
        }
    }
}
