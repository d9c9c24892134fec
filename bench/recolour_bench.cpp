// What keeping a frame's counts costs the frame, and what a recolouring from them costs, side by
// side: for each view of views.txt, alternating, (a) renderRect's fast frame (no counts kept),
// (b) the render thread's frame that keeps them (countsFast, then the colours from the counts),
// (c) a recolouring from those counts. Min and median of each, and the ratios b/a and a/c.
//   build/bench/recolour_bench [views.txt] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/views.h"
#include "render/kernels_fast.h"
#include "render/paint.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::vector<BenchView> views = loadBenchViews(argc > 1 ? argv[1] : ORBELIN_VIEWS_FILE, error);
    if (views.empty()) {
        std::fprintf(stderr, "recolour_bench: %s\n", error.c_str());
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    for (const Colouring colouring : {Colouring::Seed, Colouring::Cycle}) {
        for (const BenchView& b : views) {
            ViewRecord v{b.mode, b.params, b.banding, b.width, b.height};
            v.colouring = colouring;
            v.colourPeriod = colouring == Colouring::Cycle ? 32 : kAutoColourPeriod;
            FrameBuffer fb;
            if (!sizeFrameBuffer(fb, v.width, v.height)) return 1;
            const PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
            const PaintRect all{0, 0, v.width, v.height};
            const size_t count = static_cast<size_t>(v.width) * static_cast<size_t>(v.height);
            std::vector<int32_t> n(count + kFastColourPad);
            std::vector<double> r2(count + kFastColourPad);
            const CycleColouring how{v.params.maxIter, v.params.hue, v.banding, v.colourPeriod};
            const bool cycle = colouring == Colouring::Cycle;
            std::vector<double> plain, kept, recolour;
            for (int i = 0; i < rounds; ++i) {
                double t = wallSeconds();
                renderRect(RenderKernel::Fast, v, m, all, fb);
                plain.push_back(wallSeconds() - t);
                t = wallSeconds();
                countsFast(v.mode, v.params, m, all, n.data(), r2.data());
                colourCounts(how, cycle, n.data(), r2.data(), 0, 0, v.width, v.height, fb, RenderKernel::Fast);
                kept.push_back(wallSeconds() - t);
                t = wallSeconds();
                colourCounts(how, cycle, n.data(), r2.data(), 0, 0, v.width, v.height, fb, RenderKernel::Fast);
                recolour.push_back(wallSeconds() - t);
            }
            std::printf("%-6s %-17s frame %8.2f ms (min %8.2f)  keeping counts %8.2f ms (min %8.2f, x%.3f)  "
                        "recolour %6.2f ms (min %6.2f, %.0fx faster)\n",
                        cycle ? "cycle" : "seed", b.name.c_str(), median(plain) * 1e3,
                        *std::min_element(plain.begin(), plain.end()) * 1e3, median(kept) * 1e3,
                        *std::min_element(kept.begin(), kept.end()) * 1e3, median(kept) / median(plain),
                        median(recolour) * 1e3, *std::min_element(recolour.begin(), recolour.end()) * 1e3,
                        median(plain) / median(recolour));
            freeFrameBuffer(fb);
        }
    }
    return 0;
}
