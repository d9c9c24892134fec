// A deep frame's counts whole against the same counts in refining lattice passes (every 8th
// pixel both ways, then every 4th, every 2nd, then the rest: the explorer's previews), side by side
// in one run, alternating; prints the fastest and the median of each, and checks that both give
// the same counts.
//
//   passes_bench [--runs=N] [--size=WxH] [--passes] VIEW_FILE...   (default 10 runs, 1920x1080;
//                                                     --passes: each pass's time too)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "render/deep/deep_render.h"
#include "render/paint.h"
#include "render/preview.h"
#include "render/worker_pool.h"
#include "view/view.h"

namespace {

// Takes v by value so the sort leaves the caller's run order alone. With an even count it returns
// the upper of the middle two: 10 runs give index 5, the sixth smallest. v must not be empty,
// which the check on runs in main ensures.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10, w = 1920, h = 1080;
    bool detail = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
        else if (std::strcmp(argv[i], "--passes") == 0) detail = true;
        else if (std::strncmp(argv[i], "--size=", 7) == 0) std::sscanf(argv[i] + 7, "%dx%d", &w, &h);
        else files.push_back(argv[i]);
    }
    // atoi gives 0 for text that is no number, so a mistyped run count ends here too.
    if (files.empty() || runs < 1 || w <= 0 || h <= 0) {
        std::fprintf(stderr, "usage: passes_bench [--runs=N] [--size=WxH] VIEW_FILE...\n");
        return 2;
    }
    std::printf("%dx%d, %d threads, %d alternating runs; ms (fastest / median)\n", w, h, poolThreadsHere(), runs);
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        ViewRecord v;
        if (std::string e = parseViewText(line, v); !e.empty()) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.c_str());
            return 2;
        }
        // The size replaces the view's own before the request is built, so the request, the
        // reference and the arrays below agree on w x h.
        v.width = w;
        v.height = h;
        DeepRequest r = deepRequestFor(v);
        std::string error;
        auto ref = buildDeepReference(r, {}, error);
        if (!ref) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
            return 2;
        }
        // The lattice call takes bare pointers, so its arrays need their full size beforehand. The
        // cast makes the product a size_t instead of an int that could overflow.
        std::vector<int32_t> whole, passes(static_cast<size_t>(w) * h);
        std::vector<double> wholeR2, passesR2(passes.size());
        std::vector<double> tWhole, tPasses;
        for (int i = 0; i < runs; ++i) {
            double t = wallSeconds();
            deepEscapeCounts(r, *ref, PaintRect{0, 0, w, h}, whole, &wholeR2);
            tWhole.push_back(wallSeconds() - t);
            t = wallSeconds();
            // s takes 8, 4, 2 and 1, then 1 / 2 is 0 and the loop ends. The four passes write into
            // the same arrays, and their total time is what is set against the whole frame.
            for (int32_t s = 8; s >= 1; s /= 2) {
                const double ts = wallSeconds();
                if (!deepLatticeCounts(r, *ref, passLattices(s, 8), passes.data(), passesR2.data())) {
                    std::fprintf(stderr, "%dx%d does not fit the lattices\n", w, h);
                    return 2;
                }
                if (detail) std::printf("    pass %d: %.1f ms\n", s, 1e3 * (wallSeconds() - ts));
            }
            tPasses.push_back(wallSeconds() - t);
            if (detail) std::printf("    whole %.1f ms\n", 1e3 * tWhole.back());
        }
        // Exact equality, doubles included: no tolerance hides a pixel on which the two sides
        // differ.
        const bool same = whole == passes && wholeR2 == passesR2;
        // A ratio above 1 means the passes were slower: 110 ms against 100 ms prints 1.100. For a
        // name without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // is printed.
        std::printf("  %-28s whole %7.1f / %7.1f   passes %7.1f / %7.1f   passes/whole %.3f / %.3f%s\n",
                    file.substr(file.find_last_of('/') + 1).c_str(), 1e3 * *std::min_element(tWhole.begin(), tWhole.end()),
                    1e3 * median(tWhole), 1e3 * *std::min_element(tPasses.begin(), tPasses.end()), 1e3 * median(tPasses),
                    *std::min_element(tPasses.begin(), tPasses.end()) / *std::min_element(tWhole.begin(), tWhole.end()),
                    median(tPasses) / median(tWhole), same ? "" : "   COUNTS DIFFER");
        if (!same) return 1;
    }
    return 0;
}
