// Deep Newton frames: for each view of bench/newton-views, the reference, then the frame and the
// double kernel's frame of the Newton start view at the same size, alternating, fastest and
// median of each and their ratio; and how many pixels of the central crop have the MPFR
// oracle's colour.
//
//   newton_deep_bench              every view, 1920 x 1080 (the views' own size)
//   newton_deep_bench --runs=N     N alternating runs (default 5)
//   newton_deep_bench --crop=WxH   the oracle's crop (default 48x27)
//   newton_deep_bench --only=NAME  the view NAME alone
//   newton_deep_bench --roots      both frames in the roots colouring
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/deep/deep_render.h"
#include "render/frame_buffer.h"
#include "render/paint.h"
#include "view/view.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The share of pixels of the crop centred in the frame of r whose engine colour is the oracle's.
double oracleAgreement(const DeepRequest& frame, const DeepReference& ref, int32_t cw, int32_t ch) {
    FrameBuffer a, b;
    if (!sizeFrameBuffer(a, frame.width, frame.height) || !sizeFrameBuffer(b, frame.width, frame.height)) return -1;
    const PaintRect crop{(frame.width - cw) / 2, (frame.height - ch) / 2, (frame.width + cw) / 2,
                         (frame.height + ch) / 2};
    renderDeep(frame, ref, crop, a);
    DeepControl oracle;
    oracle.oracle = true;
    renderDeep(frame, ref, crop, b, oracle);
    int64_t same = 0, all = 0;
    for (int32_t y = crop.top; y < crop.bottom; ++y)
        for (int32_t x = crop.left; x < crop.right; ++x, ++all)
            same += std::memcmp(frameRow(a, y) + 3 * x, frameRow(b, y) + 3 * x, 3) == 0;
    freeFrameBuffer(a);
    freeFrameBuffer(b);
    return static_cast<double>(same) / static_cast<double>(all);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int32_t cw = 48, ch = 27;
    std::string only;
    bool roots = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        else if (std::strncmp(argv[i], "--crop=", 7) == 0 && std::sscanf(argv[i] + 7, "%dx%d", &cw, &ch) == 2) {
        } else if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        else if (std::strcmp(argv[i], "--roots") == 0) roots = true;
        else {
            std::fprintf(stderr, "usage: newton_deep_bench [--runs=N] [--crop=WxH] [--only=NAME] [--roots]\n");
            return 2;
        }
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(ORBELIN_NEWTON_VIEWS)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::printf("%-14s %9s %10s %10s %10s %10s %8s %8s\n", "view", "ref ms", "deep min", "deep med", "seed min",
                "seed med", "ratio", "oracle");
    for (const auto& path : files) {
        const std::string name = path.stem().string();
        if (!only.empty() && name != only) continue;
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        ViewRecord v;
        if (std::string e = parseViewText(text, v); !e.empty()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.c_str());
            return 1;
        }
        if (roots) v.colouring = Colouring::Roots;
        const DeepRequest r = deepRequestFor(v);
        std::string error;
        double t0 = wallSeconds();
        auto ref = buildDeepReference(r, {}, error);
        const double refMs = (wallSeconds() - t0) * 1e3;
        if (!ref) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        FrameBuffer deep, seed;
        if (!sizeFrameBuffer(deep, v.width, v.height) || !sizeFrameBuffer(seed, v.width, v.height)) return 1;
        ViewRecord start{Newton, kNewtonStart, 0, v.width, v.height};
        start.colouring = v.colouring;
        std::vector<double> tDeep, tSeed;
        for (int k = 0; k < runs; ++k) {
            t0 = wallSeconds();
            renderDeep(r, *ref, PaintRect{0, 0, v.width, v.height}, deep);
            tDeep.push_back(wallSeconds() - t0);
            double seconds = 0;
            t0 = wallSeconds();
            paintFrameContent(seed, start, PaintRect{0, 0, v.width, v.height}, 0, 0, seconds);
            tSeed.push_back(wallSeconds() - t0);
        }
        const double agree = oracleAgreement(r, *ref, cw, ch);
        std::printf("%-14s %9.1f %10.1f %10.1f %10.1f %10.1f %8.2f %7.2f%%\n", name.c_str(), refMs,
                    1e3 * *std::min_element(tDeep.begin(), tDeep.end()), 1e3 * median(tDeep),
                    1e3 * *std::min_element(tSeed.begin(), tSeed.end()), 1e3 * median(tSeed),
                    median(tDeep) / median(tSeed), 100 * agree);
        std::fflush(stdout);
        freeFrameBuffer(deep);
        freeFrameBuffer(seed);
    }
    return 0;
}
