// orbelin-render: frames of the explorer rendered without a window, to PNG or PPM: single
// frames, posters of any size up to 16384x16384, anti-aliased, and zoom sequences.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <omp.h>

#include "output/image_file.h"
#include "output/param_log.h"
#include "render/auto_limit.h"
#include "render/paint.h"
#include "render/system_memory.h"
#include "tools/deep_job.h"
#include "tools/locate_job.h"
#include "tools/path_job.h"
#include "tools/process.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/video_out.h"
#include "version.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A path is a job of many views, each read with the other options as --from-view reads it.
    if (asksForPath(args)) return runPathCommand(args);
    RenderOptions opt;
    std::string error = parseRenderOptions(args, opt);
    if (!error.empty()) {
        std::fprintf(stderr, "orbelin-render: %s\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(renderUsage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("orbelin-render %s\n", kOrbelinVersion);
        return 0;
    }
    if (opt.locateMinibrot) {
        std::string line;
        error = runLocate(opt, line);
        if (!error.empty()) {
            std::fprintf(stderr, "orbelin-render: %s\n", printable(error).c_str());
            return 2;
        }
        std::printf("%s\n", line.c_str());
        // A closed or full standard output must not pass for a printed view.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "orbelin-render: cannot write to standard output\n");
            return 2;
        }
        return 0;
    }
    if (!opt.videoFrom.empty()) {
        // Frames already rendered (on other machines, say) joined into the video: no render.
        removeOnStop(openTemporaryName);
        const double t0 = wallSeconds();
        int32_t frames = 0;
        error = joinFramesIntoVideo(opt, frames);
        if (!error.empty()) {
            std::fprintf(stderr, "orbelin-render: %s\n", printable(error).c_str());
            return 2;
        }
        std::fprintf(stderr, "%dx%d frames %d-%d of %s joined into %s: %.6f s, peak memory %.1f MiB\n", opt.view.width,
                     opt.view.height, opt.firstFrame, opt.lastFrame, printable(opt.videoFrom).c_str(),
                     printable(opt.video).c_str(), wallSeconds() - t0, peakResidentBytes() / 1048576.0);
        return 0;
    }
    if (!opt.logSource.empty()) {
        // The log keeps six decimals, enough for the views the explorer starts at, not for deep ones.
        double deepest = opt.frames > 0 && opt.zoomTo > opt.view.params.zoom ? opt.zoomTo : opt.view.params.zoom;
        double pixels = logRoundingPixels(opt.view.params, opt.view.width, opt.view.height, deepest);
        if (pixels > 1)
            std::fprintf(stderr,
                         "orbelin-render: warning: %s keeps six decimals, which can move this view by up to %.0f "
                         "pixels at %dx%d; the screenshot of the same F2 holds the exact view (--from-png)\n",
                         printable(opt.logSource).c_str(), pixels, opt.view.width, opt.view.height);
    }
    if (opt.autoLimit) {
        // The deepest frame's limit serves the whole sequence, whichever part of it this run renders.
        const JobFrame deepest = jobFrame(opt, opt.frames > 0 ? opt.frames - 1 : 0);
        std::string why;
        const int32_t limit = chooseAutoLimit(deepest.view, deepest.deep, nullptr, why);
        if (limit < 0) {
            std::fprintf(stderr, "orbelin-render: --max-iter auto: %s\n", why.c_str());
            return 2;
        }
        opt.view.params.maxIter = limit;
    }
    // Refuse before any work what the machine cannot hold: a reference past the free memory
    // whatever else goes, then the whole render against the free memory and the limits.
    const int64_t reference = jobReferenceBytes(opt);
    const SystemMemory memory = systemMemory();
    if (reference > 0 && memory.free >= 0 && reference > memory.free) {
        std::fprintf(stderr,
                     "orbelin-render: a deep reference orbit of %d iterations needs about %lld MiB, more than the %lld MiB "
                     "of memory free; lower --max-iter\n",
                     opt.view.params.maxIter, static_cast<long long>(reference >> 20),
                     static_cast<long long>(memory.free >> 20));
        return 2;
    }
    // The worker threads' stacks count too: the pool starts one a processor, or as many as
    // --threads asks, and the sample averaging of --aa runs on OpenMP's as many again.
    const int64_t stack = prepareWorkerThreads();
    const int32_t processors = std::max(1, omp_get_num_procs());
    int32_t threads = opt.threads > 0 ? opt.threads : processors;
    auto need = [&] {
        int64_t workers = std::max(threads, processors) * (opt.aa > 1 ? 2 : 1);
        return estimatePeakBytes(opt) + workers * stack;
    };
    const int64_t available = availableBytes(memory);
    if (available >= 0 && need() > available && !rendersInBands(opt) && !opt.hud) {
        // The whole frame does not fit, but a stream of bands may.
        opt.streamed = true;
    }
    // More threads than processors gain nothing; beyond what fits they go first.
    while (available >= 0 && need() > available && threads > processors) threads = std::max(processors, threads / 2);
    if (available >= 0 && need() > available) {
        std::string deep = reference > 0 ? " (" + std::to_string(reference >> 20) + " MiB of it the deep reference orbit)" : "";
        std::fprintf(stderr,
                     "orbelin-render: a %dx%d render needs about %lld MiB of memory%s, only %lld MiB are available%s\n",
                     opt.view.width, opt.view.height, static_cast<long long>(need() >> 20), deep.c_str(),
                     static_cast<long long>(available >> 20), opt.hud ? " (without --hud it would stream in bands)" : "");
        return 2;
    }
    if (opt.threads > 0) {
        opt.threads = threads;
        omp_set_num_threads(threads);
    }
    // Ctrl-C or a job runner's kill: the temporary goes, then the stop ends the process as usual.
    removeOnStop(openTemporaryName);
    if (opt.output == "-") useBinaryStandardOutput();

    JobStats stats;
    try {
        error = runRenderJob(opt, stats);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "orbelin-render: %s\n", printable(error).c_str());
        return 2;
    }
    std::string what = std::to_string(opt.view.width) + "x" + std::to_string(opt.view.height);
    if (opt.frames > 0)
        what += " frames " + std::to_string(opt.firstFrame) + "-" + std::to_string(opt.lastFrame);
    std::string deep;
    if (stats.referenceBits > 0)
        deep = ", deep reference " + std::to_string(stats.referenceIterations) + " iterations at " +
               std::to_string(stats.referenceBits) + " bits (" + std::to_string(stats.referenceBytes >> 10) + " KiB)";
    std::fprintf(stderr, "%s %s: %.6f s, %llu iterations, peak memory %.1f MiB%s\n", modeName(opt.view.mode),
                 what.c_str(), stats.renderSeconds, static_cast<unsigned long long>(stats.steps),
                 peakResidentBytes() / 1048576.0, deep.c_str());
    return 0;
}
