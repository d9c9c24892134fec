// Renders every standard view with the plain and the fast kernel, on one thread and on all, and
// prints per view the iterations, the times, iterations per second per core, the fast/plain
// speed-up and the parallel efficiency, all measured side by side in this one run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <omp.h>

#include "render/frame_buffer.h"
#include "render/kernels_fast.h"
#include "render/kernels_fast_seam.h"
#include "render/paint.h"
#include "views.h"

namespace {

// One timed case of a view. renderView stores it under the view's name and a key such as fast/all,
// and printSummary compares a view's four keys; seconds == 0 means that no frame has been timed
// yet.
struct Result {
    double seconds = 0;  // the fastest frame: on a shared machine the least disturbed one
    uint64_t steps = 0;
};

// view name -> "plain/1", "fast/all", ... -> result
std::map<std::string, std::map<std::string, Result>> gResults;
int gAllThreads = 1;
// --colouring=cycle[:P]: every view in the cycling colouring, P a number or auto (the default).
Colouring gColouring = Colouring::Seed;
double gColourPeriod = kAutoColourPeriod;
// --colouring=distance, --slopes=S: the colourings that carry the derivative (Julia, Mandelbrot).
double gSlopes = 0;
// --fast-only: the interleaved rounds skip the plain frames (for runs of two builds side by side).
bool gFastOnly = false;
// --against-seed: the interleaved rounds set the fast seed frame of each view beside its fast
// frame in the colouring asked for, in place of the plain one (what a colouring costs).
bool gAgainstSeed = false;

ViewRecord benchRecord(const BenchView& v) {
    ViewRecord view{v.mode, v.params, v.banding, v.width, v.height};
    view.colouring = gColouring;
    view.colourPeriod = gColourPeriod;
    if (v.mode != Newton) {
        if (gColouring == Colouring::Distance) view.colouring = gColouring;
        view.slopes = gSlopes;
    } else if (gColouring == Colouring::Distance) {
        view.colouring = Colouring::Seed;
    }
    return view;
}

// Body of one registered case. Google Benchmark may call it several times with growing iteration
// counts until the run is long enough, so each call sizes and frees its own frame and merges its
// best time into gResults.
void renderView(benchmark::State& state, const BenchView& v, RenderKernel kernel, int threads, const std::string& key) {
    omp_set_num_threads(threads);
    FrameBuffer fb;
    if (!sizeFrameBuffer(fb, v.width, v.height)) {
        state.SkipWithError("cannot allocate the frame");
        return;
    }
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    PaintRect all{0, 0, v.width, v.height};
    const ViewRecord view = benchRecord(v);
    uint64_t steps = 0;
    double best = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        double t0 = wallSeconds();
        steps = renderRect(kernel, view, m, all, fb);
        double t = wallSeconds() - t0;
        // The first frame is taken unconditionally, because best starts at 0 and no measured time
        // would be below that.
        best = frames == 0 || t < best ? t : best;
        ++frames;
        benchmark::DoNotOptimize(fb.pixels[0]);
    }
    freeFrameBuffer(fb);
    state.counters["iterations"] = static_cast<double>(steps);
    // steps holds one frame's count, hence the factor frames. kIsRate divides by the elapsed time,
    // which is wall time because the cases use UseRealTime: 2e9 steps, 10 frames, 4 threads and 5
    // s give 1e9.
    state.counters["it/s/core"] = benchmark::Counter(static_cast<double>(steps) * frames / threads, benchmark::Counter::kIsRate);
    state.counters["best ms"] = best * 1e3;
    Result& r = gResults[v.name][key];
    // Repetitions keep the best of all runs.
    if (r.seconds == 0 || best < r.seconds) r = Result{best, steps};
}

void printSummary(const std::vector<BenchView>& views) {
    std::printf("\n%s path, %d threads for \"all\"; times are the fastest frame of each case\n",
                fastKernelPathName(activeFastKernelPath()), gAllThreads);
    std::printf("%-17s %13s %10s %10s %10s %10s %8s %8s %9s %9s %8s %8s\n", "view", "iterations", "plain1 ms",
                "fast1 ms", "plainN ms", "fastN ms", "Git/s/c", "Git/s/c", "speed-up", "speed-up", "eff.", "eff.");
    std::printf("%-17s %13s %10s %10s %10s %10s %8s %8s %9s %9s %8s %8s\n", "", "", "", "", "", "", "plain1", "fast1",
                "1 thread", "all", "plain", "fast");
    for (const BenchView& v : views) {
        // A case that a benchmark filter left out is created here with seconds 0, and its view is
        // then skipped. The references survive the later insertions because std::map does not move
        // its elements.
        auto& r = gResults[v.name];
        const Result &p1 = r["plain/1"], &f1 = r["fast/1"], &pn = r["plain/all"], &fn = r["fast/all"];
        if (p1.seconds <= 0 || f1.seconds <= 0 || pn.seconds <= 0 || fn.seconds <= 0) continue;
        // The speed-ups compare times for equal work, so differing counts are reported; the row
        // still follows, with its rates based on the plain/1 count.
        if (p1.steps != f1.steps || p1.steps != pn.steps || p1.steps != fn.steps)
            std::printf("%s: the kernels counted different iterations!\n", v.name.c_str());
        double it = static_cast<double>(p1.steps);
        // Rates are in 1e9 iterations a second. Efficiency is the one-thread time over the thread
        // count times the all-thread time: 800 ms alone and 125 ms on 8 threads give 100 * 800 /
        // (125 * 8) = 80 %.
        std::printf("%-17s %13llu %10.1f %10.1f %10.1f %10.1f %8.3f %8.3f %8.2fx %8.2fx %7.0f%% %7.0f%%\n",
                    v.name.c_str(), static_cast<unsigned long long>(p1.steps), p1.seconds * 1e3, f1.seconds * 1e3,
                    pn.seconds * 1e3, fn.seconds * 1e3, it / p1.seconds * 1e-9, it / f1.seconds * 1e-9,
                    p1.seconds / f1.seconds, pn.seconds / fn.seconds,
                    100 * p1.seconds / (pn.seconds * gAllThreads), 100 * f1.seconds / (fn.seconds * gAllThreads));
    }
    std::fflush(stdout);
}

// On one thread, rounds of one plain and one fast frame of each view in a random order, so that
// both kernels see the same disturbances of a shared machine; the minimum and the median of
// each kernel's frames and of the per-round fast/plain ratios.
void interleavedRatios(const std::vector<BenchView>& views, int rounds, const std::string& filter) {
    omp_set_num_threads(1);
    std::mt19937 rng(12345);
    std::printf("%s path, 1 thread, %d interleaved rounds a view, %s colouring\n",
                fastKernelPathName(activeFastKernelPath()), rounds, colouringName(gColouring));
    const char* base = gAgainstSeed ? "seed" : "plain";
    std::printf("%-17s %5s min %5s med %10s %10s %9s %9s\n", "view", base, base, "fast min", "fast med",
                "min/min", "med ratio");
    for (const BenchView& v : views) {
        if (!filter.empty() && v.name.find(filter) == std::string::npos) continue;
        FrameBuffer fb;
        if (!sizeFrameBuffer(fb, v.width, v.height)) continue;
        PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
        PaintRect all{0, 0, v.width, v.height};
        const ViewRecord view = benchRecord(v);
        const ViewRecord seed{v.mode, v.params, v.banding, v.width, v.height};
        std::vector<double> plain, fast, ratio;
        for (int i = 0; i < rounds; ++i) {
            double t[2] = {0, 0};
            const bool fastFirst = rng() & 1;
            for (int k = 0; k < 2; ++k) {
                const bool isFast = (k == 0) == fastFirst;
                if (gFastOnly && !isFast) continue;
                double t0 = wallSeconds();
                if (gAgainstSeed) renderRect(RenderKernel::Fast, isFast ? view : seed, m, all, fb);
                else renderRect(isFast ? RenderKernel::Fast : RenderKernel::Plain, view, m, all, fb);
                t[isFast] = wallSeconds() - t0;
                benchmark::DoNotOptimize(fb.pixels[0]);
            }
            plain.push_back(t[0]);
            fast.push_back(t[1]);
            // Against the seed frame: what the colouring costs, colouring / seed.
            ratio.push_back(gAgainstSeed ? t[1] / t[0] : t[0] / t[1]);
        }
        freeFrameBuffer(fb);
        auto median = [](std::vector<double> x) {
            std::sort(x.begin(), x.end());
            return x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
        };
        double pMin = *std::min_element(plain.begin(), plain.end());
        double fMin = *std::min_element(fast.begin(), fast.end());
        std::printf("%-17s %10.1f %10.1f %10.1f %10.1f %8.2fx %8.2fx\n", v.name.c_str(), pMin * 1e3,
                    median(plain) * 1e3, fMin * 1e3, median(fast) * 1e3, gAgainstSeed ? fMin / pMin : pMin / fMin,
                    median(ratio));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string viewsFile = ORBELIN_VIEWS_FILE;
    std::vector<char*> rest;
    int rounds = 0;
    std::string only;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--views=", 8) == 0) viewsFile = argv[i] + 8;
        else if (std::strncmp(argv[i], "--interleave=", 13) == 0) rounds = std::atoi(argv[i] + 13);
        else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else if (std::strcmp(argv[i], "--sse2") == 0) setFastKernelPath(FastKernelPath::Sse2);
        else if (std::strcmp(argv[i], "--fast-only") == 0) gFastOnly = true;
        else if (std::strcmp(argv[i], "--against-seed") == 0) gAgainstSeed = true;
        else if (std::strncmp(argv[i], "--colouring=cycle", 17) == 0) {
            gColouring = Colouring::Cycle;
            if (argv[i][17] == ':' && std::strcmp(argv[i] + 18, "auto") != 0) gColourPeriod = std::atof(argv[i] + 18);
            if (!(gColourPeriod >= 0)) return 2;
        }
        else if (std::strcmp(argv[i], "--colouring=distance") == 0) gColouring = Colouring::Distance;
        else if (std::strncmp(argv[i], "--slopes=", 9) == 0) gSlopes = std::atof(argv[i] + 9);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    std::string error;
    std::vector<BenchView> views = loadBenchViews(viewsFile, error);
    if (views.empty()) {
        std::fprintf(stderr, "kernel_bench: %s\n", error.c_str());
        return 2;
    }
    if (rounds > 0) {
        interleavedRatios(views, rounds, only);
        return 0;
    }
    gAllThreads = omp_get_max_threads();
    // Plain and fast of one view and thread count run next to each other.
    for (const BenchView& v : views) {
        for (int threads : {1, gAllThreads}) {
            std::string t = threads == 1 ? "1" : "all";
            for (RenderKernel k : {RenderKernel::Plain, RenderKernel::Fast}) {
                std::string key = std::string(k == RenderKernel::Plain ? "plain" : "fast") + "/" + t;
                benchmark::RegisterBenchmark((v.name + "/" + key).c_str(),
                                             [v, k, threads, key](benchmark::State& s) { renderView(s, v, k, threads, key); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime();
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(views);
    return 0;
}
