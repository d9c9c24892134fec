// The deep engine against its own plain perturbation (rebasing, no skipping), side by side in one
// run: reference orbit, table build and pixel pass of each deep bench view, alternating the two
// pixel passes and printing the fastest and the median of each.
//
//   deep_bench                 the bench views
//   deep_bench --runs=N        N alternating runs of each pass (default 3)
//   deep_bench --find X Y FROM ZOOM LIMIT [STEP [WIDTH]]
//                              zooms from (X, Y) at zoom FROM toward the escaped pixel with the
//                              highest count, STEP times a step (default 4) in frames WIDTH
//                              pixels wide (default 64, 16:9), and prints the view it reaches at
//                              ZOOM
//   deep_bench --crop=F        the central 1/F of each frame's width and height only
//   deep_bench --oracle        the central 48 x 27 pixels of each view against the MPFR oracle
//                              (slow: seconds a view), instead of the timings
//   deep_bench --orbit-rates   the reference orbit's rate at 1100 to 33 000 bits, one thread
//                              against all, beside MPFR's rate for one product
//   deep_bench --only=NAME     the view NAME alone (and no orbit cost)
//                              (each view also prints what a pixel did: skips, single steps,
//                              lane steps and exits, rebases, extended steps)
//   deep_bench --lanes=P       the skipping pass on lane path P: avx2, sse2 or scalar (rows of
//                              scalar steps); default the best this processor runs
#include <mpfr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <omp.h>

#include "render/deep/deep_render.h"
#include "render/frame_buffer.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "render/worker_pool.h"
#include "view/big_float_mpfr.h"

namespace {

struct DeepBenchView {
    const char* name;
    FractalMode mode;
    const char* x;
    const char* y;
    const char* dy;  // added to y at full precision
    const char* zoom;
    int32_t maxIter;
    int32_t width, height;
    bool plain;  // also time plain perturbation
};

// The 1e50 views were found with --find from the seahorse valley (see bench/RESULTS.md): the
// first has some 68 000 iterations a pixel, the second (the earlier bench view) 44 000. The 1e1000
// one lies beside the Misiurewicz point i, and so does the 1e300 one, past the double-delta floor
// by a hundred binary orders.
const DeepBenchView kViews[] = {
    {"mandel-1e50", Mandelbrot, "-7.436438870423543957632974467507548308585583990674446671581156579758837454e-1",
     "1.318259042142332097949112074199464496448379579623695505699962749410367444e-1", "0", "1e50", 200000, 960, 540,
     true},
    {"mandel-1e50-44k", Mandelbrot, "-7.43643887037158704756401837750901761905919300932629091068706204686048914e-1",
     "1.318259042053119704932803480288819081459554122101672453009551481006497394e-1", "0", "1e50", 200000, 960, 540,
     true},
    {"misiurewicz-1e1000", Mandelbrot, "3e-1001", "1", "2e-1001",
     "1e1000", 4000, 1920, 1080, false},
    {"misiurewicz-1e300", Mandelbrot, "1.2345678901234567e-299", "1", "7e-300", "1e300", 804, 1920, 1080, false},
};

DeepRequest makeRequest(FractalMode mode, const char* x, const char* y, const char* zoom, int32_t maxIter, int32_t w,
                        int32_t h, const char* dy = nullptr) {
    DeepRequest r;
    r.mode = mode;
    BigFloat::parse(zoom, 64, r.coords.zoom);
    long bits = deepPrecisionBits(r.coords.zoom, w);
    BigFloat::parse(x, bits, r.coords.centerX);
    BigFloat::parse(y, bits, r.coords.centerY);
    if (dy) {
        BigFloat d;
        BigFloat::parse(dy, bits, d);
        mpfr_add(r.coords.centerY.get(), r.coords.centerY.get(), d.get(), MPFR_RNDN);
    }
    r.maxIter = maxIter;
    r.width = w;
    r.height = h;
    r.hue = 0;
    return r;
}

// centre + (pixel - half) / (width x zoom), at the centre's precision.
void recentre(DeepRequest& r, double px, double py) {
    long bits = r.coords.centerX.bits();
    mpfr_t s, t;
    mpfr_inits2(bits, s, t, static_cast<mpfr_ptr>(nullptr));
    mpfr_mul_si(s, r.coords.zoom.get(), r.width, MPFR_RNDN);
    mpfr_ui_div(s, 1, s, MPFR_RNDN);
    mpfr_mul_d(t, s, px - r.width * 0.5, MPFR_RNDN);
    mpfr_add(r.coords.centerX.get(), r.coords.centerX.get(), t, MPFR_RNDN);
    mpfr_mul_d(t, s, py - r.height * 0.5, MPFR_RNDN);
    mpfr_add(r.coords.centerY.get(), r.coords.centerY.get(), t, MPFR_RNDN);
    mpfr_clears(s, t, static_cast<mpfr_ptr>(nullptr));
}

int find(const char* x, const char* y, const char* start, const char* target, int32_t maxIter, unsigned long step,
         int32_t width) {
    BigFloat goal;
    if (!BigFloat::parse(target, 64, goal)) return 2;
    DeepRequest r = makeRequest(Mandelbrot, x, y, start, maxIter, width, width * 9 / 16);
    long finalBits = deepPrecisionBits(goal, 960);
    r.coords.centerX = r.coords.centerX.withBits(finalBits);
    r.coords.centerY = r.coords.centerY.withBits(finalBits);
    while (mpfr_cmp(r.coords.zoom.get(), goal.get()) < 0) {
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        if (!ref) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::vector<int32_t> counts;
        deepEscapeCounts(r, *ref, PaintRect{0, 0, r.width, r.height}, counts, nullptr);
        int best = -1;
        double sum = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            sum += counts[i];
            if (counts[i] < maxIter && (best < 0 || counts[i] > counts[best])) best = static_cast<int>(i);
        }
        if (best < 0) break;
        recentre(r, best % r.width, best / r.width);
        std::printf("zoom %s: highest escaped count %d, mean %.0f\n", r.coords.zoom.toString().c_str(), counts[best],
                    sum / counts.size());
        std::fflush(stdout);
        mpfr_mul_ui(r.coords.zoom.get(), r.coords.zoom.get(), step, MPFR_RNDN);
        if (mpfr_cmp(r.coords.zoom.get(), goal.get()) > 0) mpfr_set(r.coords.zoom.get(), goal.get(), MPFR_RNDN);
    }
    std::printf("x %s\ny %s\nzoom %s\n", r.coords.centerX.toString().c_str(), r.coords.centerY.toString().c_str(),
                r.coords.zoom.toString().c_str());
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void bench(const DeepBenchView& v, int runs, int crop) {
    DeepRequest r = makeRequest(v.mode, v.x, v.y, v.zoom, v.maxIter, v.width, v.height, v.dy);
    FrameBuffer fb;
    if (!sizeFrameBuffer(fb, v.width, v.height)) return;
    int32_t cw = v.width / crop, ch = v.height / crop;
    PaintRect all{(v.width - cw) / 2, (v.height - ch) / 2, (v.width + cw) / 2, (v.height + ch) / 2};
    std::string error;
    DeepControl plain;
    plain.useBla = false;
    double t0 = omp_get_wtime();
    auto refPlain = buildDeepReference(r, plain, error);
    double t1 = omp_get_wtime();
    auto ref = buildDeepReference(r, {}, error);
    double t2 = omp_get_wtime();
    if (!ref || !refPlain) {
        std::printf("%s: %s\n", v.name, error.c_str());
        return;
    }
    std::vector<double> bla, pl;
    uint64_t stepsBla = 0, stepsPlain = 0;
    for (int i = 0; i < runs; ++i) {
        double a = omp_get_wtime();
        stepsBla = renderDeep(r, *ref, all, fb);
        double b = omp_get_wtime();
        bla.push_back(b - a);
        if (v.plain) {
            stepsPlain = renderDeep(r, *refPlain, all, fb, plain);
            pl.push_back(omp_get_wtime() - b);
        }
    }
    double orbit = t1 - t0, tables = (t2 - t1) - orbit;
    std::printf("%-20s %5dx%-5d bits %5ld orbit %8lld it %8.3f s (%.3f us/it)  tables %6.3f s  %zu MB\n", v.name,
                v.width, v.height, deepPrecisionBits(r.coords.zoom, v.width),
                static_cast<long long>(deepReferenceLength(*ref)), orbit,
                orbit / std::max<int64_t>(deepReferenceLength(*ref), 1) * 1e6, std::max(tables, 0.0),
                deepReferenceBytes(*ref) >> 20);
    std::printf("%-20s %.0f it/pixel; pixels with BLA: min %.3f s median %.3f s", "",
                double(stepsBla) / (double(all.right - all.left) * (all.bottom - all.top)), *std::min_element(bla.begin(), bla.end()),
                median(bla));
    if (v.plain) {
        std::printf("; plain: min %.3f s median %.3f s; speed-up %.1fx (min) %.1fx (median)%s",
                    *std::min_element(pl.begin(), pl.end()), median(pl),
                    *std::min_element(pl.begin(), pl.end()) / *std::min_element(bla.begin(), bla.end()),
                    median(pl) / median(bla), stepsPlain == stepsBla ? "" : " (counts differ)");
        // How far the skips move the counts: the central tenth of the frame both ways.
        PaintRect mid{v.width * 9 / 20, v.height * 9 / 20, v.width * 11 / 20, v.height * 11 / 20};
        std::vector<int32_t> a, b;
        deepEscapeCounts(r, *ref, mid, a, nullptr);
        deepEscapeCounts(r, *refPlain, mid, b, nullptr, plain);
        size_t same = 0, near = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            same += a[i] == b[i];
            near += std::abs(a[i] - b[i]) <= 1;
        }
        std::printf("; central tenth against plain: %.2f %% same, %.2f %% within one", 100.0 * same / a.size(),
                    100.0 * near / a.size());
    }
    std::printf("\n");
    // What a pixel does, from one more pass with the counts on.
    DeepCounts k;
    DeepControl counted;
    counted.counts = &k;
    renderDeep(r, *ref, all, fb, counted);
    const double px = std::max<double>(1, double(k.pixels.load()));
    std::printf("%-20s a pixel: %.1f skips (%.1f it), %.1f single steps, %.1f lane steps, %.2f lane exits, "
                "%.2f rebases, %.2f extended steps, %.2f extended skips\n",
                "", k.skips / px, k.skipped / px, k.singles / px, k.laneSteps / px, k.laneExits / px, k.rebases / px,
                k.extendedSteps / px, k.extendedSkips / px);
    std::fflush(stdout);
    freeFrameBuffer(fb);
}

// Share of equal counts, of counts within one, and the largest 4-connected patch of differences.
void printAgreement(const char* what, const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t w) {
    size_t same = 0, near = 0;
    std::vector<char> seen(a.size());
    int biggest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        same += a[i] == b[i];
        near += std::abs(a[i] - b[i]) <= 1;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i] || seen[i]) continue;
        std::vector<size_t> stack{i};
        seen[i] = 1;
        int size = 0;
        while (!stack.empty()) {
            size_t k = stack.back();
            stack.pop_back();
            ++size;
            int32_t x = static_cast<int32_t>(k % w), y = static_cast<int32_t>(k / w);
            const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                size_t j = static_cast<size_t>(q[1]) * w + q[0];
                if (q[0] < 0 || q[1] < 0 || q[0] >= w || j >= a.size() || a[j] == b[j] || seen[j]) continue;
                seen[j] = 1;
                stack.push_back(j);
            }
        }
        biggest = std::max(biggest, size);
    }
    std::printf("  %-10s %.2f %% same, %.2f %% within one, largest patch %d\n", what, 100.0 * same / a.size(),
                100.0 * near / a.size(), biggest);
}

// The central 48 x 27 pixels of a view against the MPFR oracle, with skipping and plain.
void againstOracle(const DeepBenchView& v) {
    DeepRequest r = makeRequest(v.mode, v.x, v.y, v.zoom, v.maxIter, v.width, v.height, v.dy);
    PaintRect mid{v.width / 2 - 24, v.height / 2 - 13, v.width / 2 + 24, v.height / 2 + 14};
    std::string error;
    DeepControl plain, oracle;
    plain.useBla = false;
    oracle.oracle = true;
    auto ref = buildDeepReference(r, {}, error);
    auto refPlain = buildDeepReference(r, plain, error);
    if (!ref || !refPlain) return;
    std::vector<int32_t> truth, bla, pl;
    deepEscapeCounts(r, *ref, mid, truth, nullptr, oracle);
    deepEscapeCounts(r, *ref, mid, bla, nullptr);
    deepEscapeCounts(r, *refPlain, mid, pl, nullptr, plain);
    std::printf("%s, central 48x27 against the oracle:\n", v.name);
    printAgreement("skipping", bla, truth, 48);
    printAgreement("plain", pl, truth, 48);
}

// MPFR orbit cost alone at a given precision: a 1920-wide frame at 1e1000 needs about 3400 bits.
void orbitCost(const char* zoom, int32_t iterations) {
    // A point inside the set with a full mantissa: the orbit runs to the limit.
    DeepRequest r = makeRequest(Mandelbrot, "-0.1", "0.1", zoom, iterations, 1920, 1080, "3e-1001");
    DeepControl c;
    c.useBla = false;
    std::string error;
    double t0 = omp_get_wtime();
    auto ref = buildDeepReference(r, c, error);
    double t = omp_get_wtime() - t0;
    if (!ref) return;
    std::printf("orbit at %ld bits: %lld iterations, %.3f us an iteration\n", deepPrecisionBits(r.coords.zoom, 1920),
                static_cast<long long>(deepReferenceLength(*ref)), t / deepReferenceLength(*ref) * 1e6);
}


// The orbit's rate at the precisions of 1920-wide frames from 1e310 to 1e9900, one thread against
// all of them, alternating, beside MPFR's own rate for one product at that precision.
void orbitRates(int runs) {
    struct Depth {
        const char* zoom;
        int32_t iterations;
    };
    const Depth depths[] = {{"1e312", 200000}, {"1e1000", 60000}, {"1e3290", 8000}, {"1e9910", 2000}};
    // Beside c = i (the peer views' point) the orbit's numbers are short ones plus ones far
    // below them for the first half of the orbit; its own escape ends it.
    const Depth besideI[] = {{"1e312", 0}, {"1e1000", 0}, {"1e3290", 0}, {"1e9910", 0}};
    for (int beside = 0; beside < 2; ++beside)
    for (const Depth& d : beside ? besideI : depths) {
        if (&d == (beside ? besideI : depths))
            std::printf("reference orbit %s, us an iteration (min, median of %d):\n",
                        beside ? "beside c = i to its escape" : "at -0.1 + 0.1i", runs);
        const long digits = std::atol(d.zoom + 2);
        const std::string x = "1.2345678901234567e-" + std::to_string(digits - 1),
                          dy = "7e-" + std::to_string(digits - 1);
        DeepRequest r = beside ? makeRequest(Mandelbrot, x.c_str(), "1", d.zoom, 100000, 1920, 1080, dy.c_str())
                               : makeRequest(Mandelbrot, "-0.1", "0.1", d.zoom, d.iterations, 1920, 1080, "3e-1001");
        long bits = deepPrecisionBits(r.coords.zoom, 1920);
        int32_t iterations = d.iterations;
        DeepControl c;
        c.useBla = false;
        std::vector<double> one, all, product;
        for (int run = 0; run < runs; ++run) {
            for (int threads : {1, 0}) {
                ScopedPoolThreads limit(threads ? threads : poolSlots());
                std::string error;
                double t0 = omp_get_wtime();
                auto ref = buildDeepReference(r, c, error);
                if (!ref) return;
                iterations = static_cast<int32_t>(deepReferenceLength(*ref));
                double t = (omp_get_wtime() - t0) / double(iterations) * 1e6;
                (threads ? one : all).push_back(t);
            }
            mpfr_t a, b, p;
            mpfr_inits2(bits, a, b, p, static_cast<mpfr_ptr>(nullptr));
            mpfr_set_str(a, "0.7071067811865475244008443621048490392848359376884740365883398689953662392310535", 10, MPFR_RNDN);
            mpfr_sqrt(a, a, MPFR_RNDN);
            mpfr_sqrt(b, a, MPFR_RNDN);
            int reps = std::max(iterations * 4, 4000);
            double t0 = omp_get_wtime();
            for (int i = 0; i < reps; ++i) mpfr_mul(p, a, b, MPFR_RNDN);
            product.push_back((omp_get_wtime() - t0) / reps * 1e6);
            mpfr_clears(a, b, p, static_cast<mpfr_ptr>(nullptr));
        }
        for (auto* v : {&one, &all, &product}) std::sort(v->begin(), v->end());
        auto med = [](const std::vector<double>& v) { return v[v.size() / 2]; };
        std::printf("%6ld bits %6d it  one product %8.3f %8.3f   one thread %8.3f %8.3f (%.2f products)   "
                    "%d threads %8.3f %8.3f (%.2f products)   speed-up %.2fx min %.2fx median\n",
                    bits, iterations, product[0], med(product), one[0], med(one), one[0] / product[0], poolSlots(), all[0],
                    med(all), all[0] / product[0], one[0] / all[0], med(one) / med(all));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, crop = 1;
    bool oracleOnly = false;
    const char* only = nullptr;  // --only=NAME: that view alone
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--find") == 0 && i + 5 < argc)
            return find(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], std::atoi(argv[i + 5]),
                        i + 6 < argc ? std::strtoul(argv[i + 6], nullptr, 10) : 4,
                        i + 7 < argc ? std::max(16, std::atoi(argv[i + 7])) : 64);
        if (std::strncmp(argv[i], "--crop=", 7) == 0) crop = std::max(1, std::atoi(argv[i] + 7));
        if (std::strcmp(argv[i], "--oracle") == 0) oracleOnly = true;
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        if (std::strcmp(argv[i], "--lanes=avx2") == 0) setFastKernelPath(FastKernelPath::Avx2);
        if (std::strcmp(argv[i], "--lanes=sse2") == 0) setFastKernelPath(FastKernelPath::Sse2);
        if (std::strcmp(argv[i], "--lanes=scalar") == 0) setFastKernelPath(FastKernelPath::Scalar);
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--orbit-rates") == 0) {
            orbitRates(runs);
            return 0;
        }
    }
    if (oracleOnly) {
        for (const DeepBenchView& v : kViews)
            if (!only || std::strcmp(only, v.name) == 0) againstOracle(v);
        return 0;
    }
    std::printf("%d threads, lanes %s\n", omp_get_max_threads(), fastKernelPathName(activeFastKernelPath()));
    if (!only) orbitCost("1e1000", 200000);
    for (const DeepBenchView& v : kViews)
        if (!only || std::strcmp(only, v.name) == 0) bench(v, runs, crop);
    return 0;
}
