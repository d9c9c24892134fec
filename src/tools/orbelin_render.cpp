// orbelin-render: one frame of the explorer, rendered without a window, to PNG or PPM.
#include <cstdio>
#include <string>
#include <vector>

#include <omp.h>

#include "output/image_file.h"
#include "render/paint.h"
#include "tools/render_options.h"

namespace {

bool endsWith(const std::string& s, const char* tail) {
    std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RenderOptions opt;
    std::string error = parseRenderOptions(args, opt);
    if (!error.empty()) {
        std::fprintf(stderr, "orbelin-render: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(kRenderUsage, stdout);
        return 0;
    }
    if (opt.threads > 0) omp_set_num_threads(opt.threads);

    FrameBuffer fb;
    double seconds = 0;
    uint64_t steps = 0;
    PaintOptions paint;
    paint.kernel = opt.kernel;
    paint.steps = &steps;
    if (opt.hudTime) paint.hudSeconds = &*opt.hudTime;
    PaintRect all{0, 0, opt.width, opt.height};
    double t0 = wallSeconds();
    if (!paintFrameContent(fb, opt.width, opt.height, all, opt.params, opt.mode, opt.banding, opt.hud, t0, seconds,
                           paint)) {
        std::fprintf(stderr, "orbelin-render: cannot allocate a %dx%d frame\n", opt.width, opt.height);
        return 2;
    }

    std::vector<uint8_t> bytes;
    if (opt.output == "-" || endsWith(opt.output, ".ppm")) {
        bytes = encodePpm(fb, fb.width, fb.height);
    } else {
        std::vector<uint8_t> rgb = frameToRgb(fb, fb.width, fb.height);
        bytes = encodePng(rgb.data(), fb.width, fb.height, fb.stride);
        if (bytes.empty()) {
            std::fprintf(stderr, "orbelin-render: PNG encoding failed\n");
            freeFrameBuffer(fb);
            return 2;
        }
    }
    freeFrameBuffer(fb);

    if (opt.output == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "orbelin-render: cannot write to standard output\n");
            return 2;
        }
    } else if (!writeFileAtomically(opt.output, bytes, error)) {
        std::fprintf(stderr, "orbelin-render: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "%s %dx%d: %.6f s, %llu iterations\n", modeName(opt.mode), opt.width, opt.height, seconds,
                 static_cast<unsigned long long>(steps));
    return 0;
}
