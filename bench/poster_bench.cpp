// Poster rendering at 8K: the single-frame path (whole frame, stb_image_write) beside the
// banded path (bands streamed through libpng), with and without anti-aliasing, in one run.
// Usage: poster-bench [WIDTHxHEIGHT] [repeats]   (default 7680x4320, best of 3)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "render/paint.h"
#include "tools/process.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

namespace fs = std::filesystem;

namespace {

// aa is the number of samples along one pixel edge, so a case takes aa * aa samples for each
// pixel.
struct Case {
    const char* name;
    bool streamed;
    int32_t aa;
};

struct Result {
    // Starts above any real time, so the first repeat replaces it.
    double total = 1e300;
    double render = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string size = argc > 1 ? argv[1] : "7680x4320";
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    // atoi gives 0 for text that is no number; without at least one run the table would print the
    // 1e300 start value.
    if (repeats < 1) repeats = 1;
    // The process id keeps runs going on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("orbelin-poster-bench-" + std::to_string(processId()));
    fs::create_directories(dir);

    // The plain single frame has to come first: it sets the time that the later rows of its mode
    // are divided by.
    const Case cases[] = {
        {"single frame", false, 1},
        {"bands", true, 1},
        {"single frame, aa 2", false, 2},
        {"bands, aa 2", true, 2},
        {"bands, aa 4", true, 4},
    };
    const char* modes[] = {"julia", "mandelbrot"};
    std::printf("%-10s %-20s %9s %9s %12s %12s %9s\n", "mode", "path", "total s", "render s", "Mpixel/s",
                "Msample/s", "vs single");
    for (const char* mode : modes) {
        // Reset for each mode; 0 means there is no single-frame time, and the last column then
        // shows 0.00x.
        double single = 0;
        for (const Case& c : cases) {
            RenderOptions o;
            std::string out = (dir / "poster.png").string();
            std::string error = parseRenderOptions(
                {"--mode", mode, "--size", size, "--aa", std::to_string(c.aa), "-o", out}, o);
            if (!error.empty()) {
                std::fprintf(stderr, "poster-bench: %s\n", error.c_str());
                return 2;
            }
            o.streamed = c.streamed;
            // A job that goes in bands even with streamed off would not measure the single-frame
            // path, so its row is left out.
            if (!c.streamed && rendersInBands(o)) {
                std::printf("%-10s %-20s (too large for one frame)\n", mode, c.name);
                continue;
            }
            Result best;
            for (int r = 0; r < repeats; ++r) {
                JobStats stats;
                double t0 = wallSeconds();
                error = runRenderJob(o, stats);
                double total = wallSeconds() - t0;
                if (!error.empty()) {
                    std::fprintf(stderr, "poster-bench: %s\n", error.c_str());
                    return 2;
                }
                // The render time kept is that of the fastest whole run, not the smallest render
                // time seen.
                if (total < best.total) best = {total, stats.renderSeconds};
            }
            double pixels = static_cast<double>(o.view.width) * o.view.height;
            if (c.aa == 1 && !c.streamed) single = best.total;
            // At 7680x4320 a frame has 33,177,600 pixels: done in 2 s that is 16.6 Mpixel/s, and
            // with aa 2 it is 66.4 Msample/s. The last column compares with the single frame at aa
            // 1, so the anti-aliased rows carry their extra samples in it.
            std::printf("%-10s %-20s %9.3f %9.3f %12.1f %12.1f %8.2fx\n", mode, c.name, best.total, best.render,
                        pixels / best.total / 1e6, pixels * c.aa * c.aa / best.total / 1e6,
                        single > 0 ? single / best.total : 0.0);
        }
    }
    std::printf("peak memory %.1f MiB (the largest case)\n", peakResidentBytes() / 1048576.0);
    fs::remove_all(dir);
    return 0;
}
