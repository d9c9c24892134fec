// The row loops on the program's own pool against OpenMP's threads, frame by frame in turn, with
// an idle gap before each frame as between two key presses. Prints per view and driver the
// median and 95th percentile of the frame time and the processor time the frame and the gap
// after it cost (spinning workers show there). Run it under OMP_WAIT_POLICY, GOMP_SPINCOUNT and
// taskset to compare OpenMP's settings (bench/pool-bench.sh does):
//   pool_bench [frames a driver] [idle ms] [label] [pool spin microseconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>

#include "render/frame_buffer.h"
#include "render/paint.h"
#include "render/worker_pool.h"
#include "render/worker_pool_seam.h"
#include "views.h"

namespace {

struct Samples {
    std::vector<double> wall, cpu;
};

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 40;
    int gapMs = argc > 2 ? std::atoi(argv[2]) : 20;
    std::string label = argc > 3 ? argv[3] : "";
    if (argc > 4) setPoolSpinMicroseconds(std::atoi(argv[4]));
    std::string error;
    std::vector<BenchView> views = loadBenchViews(ORBELIN_VIEWS_FILE, error);
    if (views.empty()) {
        std::fprintf(stderr, "pool_bench: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s: %d threads, %d frames a driver, %d ms idle before each\n", label.c_str(), omp_get_max_threads(),
                frames, gapMs);
    for (const BenchView& v : views) {
        if (v.name.find("-default") == std::string::npos) continue;
        FrameBuffer fb;
        if (!sizeFrameBuffer(fb, v.width, v.height)) return 2;
        PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
        PaintRect all{0, 0, v.width, v.height};
        const ViewRecord view{v.mode, v.params, v.banding, v.width, v.height};
        Samples s[2];
        for (int i = 0; i < 2 * frames + 2; ++i) {
            int driver = i % 2;
            setOpenMpRowDriver(driver == 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            std::clock_t c0 = std::clock();
            double t0 = wallSeconds();
            renderRect(RenderKernel::Fast, view, m, all, fb);
            double t = wallSeconds() - t0;
            // The workers' idle time after the frame counts against the driver that left them so.
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            if (i < 2) continue;  // both drivers' threads started
            s[driver].wall.push_back(t * 1e3);
            s[driver].cpu.push_back(cpu * 1e3);
        }
        for (int d = 0; d < 2; ++d)
            std::printf("  %-16s %-7s frame median %6.2f ms  p95 %6.2f ms  cpu/frame+gap median %6.1f ms\n",
                        v.name.c_str(), d == 0 ? "pool" : "openmp", percentile(s[d].wall, 0.5),
                        percentile(s[d].wall, 0.95), percentile(s[d].cpu, 0.5));
        freeFrameBuffer(fb);
    }
    return 0;
}
