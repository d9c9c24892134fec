// The auto colour period of a frame in bands: what its first pass costs beside the frame, and
// that pass by whole rows against the sampled pixels alone, at several sampling steps. Rounds
// alternate the two sides; min and median of each, and their ratios.
// Usage: period-bench [rounds]   (default 7)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "render/band.h"
#include "render/colour.h"
#include "render/deep/deep_render.h"
#include "render/paint.h"
#include "tools/deep_job.h"
#include "tools/process.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

namespace fs = std::filesystem;

namespace {

const char* const kSeahorse[] = {"--mode", "mandelbrot", "--zoom", "300", "--center", "-0.7436438870,0.1318259042",
                                 "--max-iter", "5000"};

// Puts the shared view options in front of the case's own, so the seahorse rows differ only in
// what tail holds.
std::vector<std::string> withSeahorse(std::vector<std::string> tail) {
    std::vector<std::string> a(std::begin(kSeahorse), std::end(kSeahorse));
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

// The seconds of one side, in the order they were measured; median sorts a copy so that order
// stays. Both methods need at least one sample, since min dereferences an iterator and median
// indexes the middle. Seven samples give index 3, the true middle; eight give index 4, the upper
// of the two.
struct Stats {
    std::vector<double> s;
    double min() const { return *std::min_element(s.begin(), s.end()); }
    double median() const {
        std::vector<double> t = s;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
};

// Each ratio is b over a, so below 1 means b was faster: a = 2.0 s and b = 1.5 s print 0.75.
void printRow(const std::string& name, const Stats& a, const Stats& b) {
    std::printf("%-44s %8.4f %8.4f %6.2f   %8.4f %8.4f %6.2f\n", name.c_str(), a.min(), b.min(), b.min() / a.min(),
                a.median(), b.median(), b.median() / a.median());
}

bool parse(const std::vector<std::string>& args, RenderOptions& o) {
    std::string error = parseRenderOptions(args, o);
    if (!error.empty()) std::fprintf(stderr, "period-bench: %s\n", error.c_str());
    return error.empty();
}

// Render seconds of the job (the first pass counts in its first band), or a negative on failure.
double jobSeconds(const RenderOptions& o, double* period = nullptr) {
    JobStats stats;
    std::string error = runRenderJob(o, stats);
    if (!error.empty()) {
        std::fprintf(stderr, "period-bench: %s\n", error.c_str());
        return -1;
    }
    // Reached only on success, so a failed job leaves the caller's period as it was.
    if (period) *period = stats.colourPeriod;
    return stats.renderSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one round, even for text atoi reads as 0, so that no Stats is empty when its row is
    // printed.
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
    // The process id keeps two benches running at once out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("orbelin-period-bench-" + std::to_string(processId()));
    fs::create_directories(dir);
    const std::string out = (dir / "frame.ppm").string();
    std::string deepView = std::string(ORBELIN_SOURCE_DIR) + "/docs/deep-1e1000.view";

    // The steps in the names are plain text, to be changed by hand with the sizes. They fit the
    // pixel count over 1048576, rounded up: 2800 x 2600 is 7280000 pixels, about 6.94, so 7. The
    // aa 3 case fits by its 1920 x 1080 output pixels, which give 2.
    struct JobCase {
        const char* name;
        std::vector<std::string> args;
    } jobs[] = {
        {"mandelbrot 16384x9216 (step 144)", {"--mode", "mandelbrot", "--size", "16384x9216"}},
        {"seahorse 2800x2600 bands of 64 (step 7)", withSeahorse({"--size", "2800x2600", "--band-rows", "64"})},
        {"seahorse 4096x2304 bands of 64 (step 9)", withSeahorse({"--size", "4096x2304", "--band-rows", "64"})},
        {"seahorse 1920x1080 aa 3 (step 2)", withSeahorse({"--size", "1920x1080", "--aa", "3"})},
        {"deep 1e1000 1920x1080 bands of 64 (step 2)",
         {"--from-view", deepView, "--size", "1920x1080", "--band-rows", "64"}},
        {"deep 1e1000 3840x2160 bands of 64 (step 8)",
         {"--from-view", deepView, "--size", "3840x2160", "--band-rows", "64"}},
    };
    std::printf("A frame in bands, render seconds: a = P given as the number auto finds, b = auto\n");
    std::printf("%-44s %8s %8s %6s   %8s %8s %6s\n", "", "a min", "b min", "b/a", "a med", "b med", "b/a");
    for (const JobCase& j : jobs) {
        RenderOptions autoP, fixedP;
        std::vector<std::string> args = j.args;
        args.insert(args.end(), {"--colouring", "cycle", "-o", out});
        if (!parse(args, autoP)) return 2;
        double period = 0;
        // An uncounted run that finds P before the rounds. P joins args only after autoP was
        // parsed, so the two option sets differ in that option alone; the cast writes it without a
        // fraction.
        if (jobSeconds(autoP, &period) < 0) return 2;
        args.insert(args.end(), {"--colour-period", std::to_string(static_cast<int64_t>(period))});
        if (!parse(args, fixedP)) return 2;
        Stats a, b;
        for (int r = 0; r < rounds; ++r) {
            // Alternating which side goes first.
            for (int side = 0; side < 2; ++side) {
                // True for side 0 in even rounds and side 1 in odd ones: round 0 runs fixed then
                // auto, round 1 auto then fixed, so neither side gains from always running second.
                const bool fixedSide = (side == 0) == (r % 2 == 0);
                double s = jobSeconds(fixedSide ? fixedP : autoP);
                if (s < 0) return 2;
                (fixedSide ? a : b).s.push_back(s);
            }
        }
        printRow(std::string(j.name) + " P=" + std::to_string(static_cast<int64_t>(period)), a, b);
    }

    // The pass alone: a = whole rows by the fast kernels (or the deep rows), b = the sampled pixels alone.
    std::printf("\nThe first pass alone, seconds: a = whole rows, b = the sampled pixels alone\n");
    std::printf("%-44s %8s %8s %6s   %8s %8s %6s\n", "", "a min", "b min", "b/a", "a med", "b med", "b/a");
    // As the last argument of the two period calls below, the largest size_t picks whole rows and
    // 1 the sampled pixels alone.
    const size_t kRowsAlways = std::numeric_limits<size_t>::max();
    // Each size has about twice the pixels of the one before, from 2096704 up to 16777216, in line
    // with the doubling steps.
    const char* sizes[] = {"1448x1448", "2048x2048", "2896x2896", "4096x4096"};  // steps 2, 4, 8, 16
    for (const char* size : sizes) {
        RenderOptions o;
        if (!parse(withSeahorse({"--size", size, "--colouring", "cycle"}), o)) return 2;
        const size_t step = autoPeriodStep(static_cast<size_t>(o.view.width) * o.view.height);
        Stats a, b;
        for (int r = 0; r < rounds; ++r)
            for (int side = 0; side < 2; ++side) {
                const bool rowsSide = (side == 0) == (r % 2 == 0);
                double t0 = wallSeconds();
                viewAutoColourPeriod(RenderKernel::Fast, o.view, 1, rowsSide ? kRowsAlways : 1);
                (rowsSide ? a : b).s.push_back(wallSeconds() - t0);
            }
        printRow(std::string("seahorse ") + size + " (step " + std::to_string(step) + ")", a, b);
    }
    for (const char* size : sizes) {
        RenderOptions o;
        if (!parse({"--from-view", deepView, "--size", size, "--colouring", "cycle"}, o)) return 2;
        std::shared_ptr<const DeepReference> ref;
        // Built once per size and outside the clock, so both sides share it and b/a compares the
        // pass alone.
        if (std::string e = buildJobReference(o, ref); !e.empty()) {
            std::fprintf(stderr, "period-bench: %s\n", e.c_str());
            return 2;
        }
        const JobFrame f = jobFrame(o, 0);
        const PaintRect all{0, 0, f.request.width, f.request.height};
        // The rectangle starts at 0, 0, so right times bottom is its pixel count.
        const size_t step = autoPeriodStep(static_cast<size_t>(all.right) * all.bottom);
        Stats a, b;
        for (int r = 0; r < rounds; ++r)
            for (int side = 0; side < 2; ++side) {
                const bool rowsSide = (side == 0) == (r % 2 == 0);
                double t0 = wallSeconds();
                deepAutoColourPeriod(f.request, *ref, all, {}, rowsSide ? kRowsAlways : 1);
                (rowsSide ? a : b).s.push_back(wallSeconds() - t0);
            }
        printRow(std::string("deep 1e1000 ") + size + " (step " + std::to_string(step) + ")", a, b);
    }
    fs::remove_all(dir);
    return 0;
}
