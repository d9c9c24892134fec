// The render paths: the whole frame encoded in memory, or bands streamed out as they are done.
#include "tools/render_job.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "output/image_file.h"
#include "output/image_stream.h"
#include "output/png_encode.h"
#include "output/view_chunk.h"
#include "overlay/hud.h"
#include "render/band.h"
#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/paint.h"
#include "tools/deep_job.h"
#include "tools/keyframes.h"
#include "tools/progress.h"
#include "tools/video_out.h"
#include "view/formula.h"

namespace {

// Big enough to keep every processor busy to the end of a band, small beside the frame.
constexpr int64_t kBandTargetBytes = int64_t{32} << 20;
// All sample planes of a band together: each plane is one parallel render, and fewer, taller
// bands mean fewer waits for the slowest row.
constexpr int64_t kSampleTargetBytes = int64_t{128} << 20;
// Rows per band when the whole frame is rendered but the progress bar wants news.
constexpr int32_t kProgressBands = 64;

bool isPpm(const std::string& path) {
    return path == "-" || (path.size() >= 4 && path.compare(path.size() - 4, 4, ".ppm") == 0);
}

int64_t frameBytes(int32_t w, int32_t h) { return int64_t{frameStride(w)} * h; }

// Output rows a band: the requested count, or as many as keep the band near the target size.
int32_t bandRowsFor(const RenderOptions& o) {
    if (o.bandRows > 0) return std::min(o.bandRows, o.view.height);
    int64_t target = o.aa > 1 ? kSampleTargetBytes : kBandTargetBytes;
    int64_t perRow = frameBytes(o.view.width, 1) * o.aa * o.aa;
    return static_cast<int32_t>(std::clamp<int64_t>(target / perRow, 1, o.view.height));
}

// A view of rows of a buffer: same block and stride, fewer rows. Never freed.
FrameBuffer firstRows(const FrameBuffer& fb, int32_t rows) {
    FrameBuffer part = fb;
    part.height = rows;
    return part;
}

std::string cannotAllocate(int32_t w, int32_t h) {
    return "cannot allocate a " + std::to_string(w) + "x" + std::to_string(h) + " frame buffer";
}

// The cycling colouring's counts of one render call (w x rows pixels) did not fit.
std::string cannotAllocateCounts(int32_t w, int32_t rows) {
    return "cannot allocate the cycling colouring's counts of " + std::to_string(w) + "x" + std::to_string(rows) +
           " pixels";
}

// Whether the frame's colours wait for a period found from its own counts.
bool autoPeriod(const ViewRecord& v) { return v.colouring == Colouring::Cycle && v.colourPeriod == kAutoColourPeriod; }

// Once the first rows have found an auto period, the rest of the frame (and its file) keep it.
void holdPeriod(JobFrame& f, double period) {
    if (!autoPeriod(f.view)) return;
    f.view.colourPeriod = period;
    f.request.colourPeriod = period;
}

std::string renderWhole(const RenderOptions& o, const JobFrame& frame, const DeepReference* ref, const std::string& path,
                        VideoOut* video, Progress* progress, JobStats& stats) {
    JobFrame f = frame;
    const ViewRecord& view = f.view;
    double t0 = wallSeconds();
    FrameBuffer fb;
    SampleBand samples;
    if (!sizeFrameBuffer(fb, view.width, view.height)) return cannotAllocate(view.width, view.height);
    int32_t band = view.height;
    if (o.aa > 1) band = bandRowsFor(o);
    // Not for an auto period: one call finds it from the counts it holds, with no first pass.
    if (progress && progress->enabled && !autoPeriod(view)) band = std::min(band, std::max(1, view.height / kProgressBands));
    if (o.aa > 1 && !allocateSampleBand(samples, view.width, band, o.aa)) {
        freeFrameBuffer(fb);
        return cannotAllocate(view.width, band) + " for each of " + std::to_string(o.aa * o.aa) + " samples";
    }
    if (f.deep) {
        for (int32_t y0 = 0; y0 < view.height; y0 += band) {
            int32_t rows = std::min(band, view.height - y0);
            double period = 0;
            stats.steps += renderDeepRows(o, f, *ref, y0, rows, fb, y0, true, samples, &period);
            holdPeriod(f, period);
            if (progress) updateProgress(*progress, y0 + rows);
        }
    } else if (o.aa == 1 && band == view.height) {
        // The single call of the explorer's paint cycle.
        PixelMapping m = computePixelMapping(view.width, view.height, view.params.zoom);
        double period = 0;
        bool failed = false;
        stats.steps += renderRect(o.kernel, view, m, PaintRect{0, 0, view.width, view.height}, fb, &period, &failed);
        if (failed) {
            freeFrameBuffer(fb);
            return cannotAllocateCounts(view.width, view.height);
        }
        holdPeriod(f, period);
    } else {
        for (int32_t y0 = 0; y0 < view.height; y0 += band) {
            int32_t rows = std::min(band, view.height - y0);
            double period = 0;
            bool failed = false;
            stats.steps += renderViewRows(o.kernel, view, o.aa, y0, rows, fb, y0, samples, &period, &failed);
            if (failed) {
                freeSampleBand(samples);
                freeFrameBuffer(fb);
                return cannotAllocateCounts(view.width, rows);
            }
            holdPeriod(f, period);
            if (progress) updateProgress(*progress, y0 + rows);
        }
    }
    freeSampleBand(samples);
    double seconds = wallSeconds() - t0;
    stats.renderSeconds += seconds;
    if (o.hud) drawHud(fb, view, o.hudTime ? *o.hudTime : seconds);
    stats.colourPeriod = view.colourPeriod;
    if (video) {
        std::string error = writeVideoRows(*video, fb, fb.height);
        freeFrameBuffer(fb);
        return error;
    }

    std::vector<uint8_t> bytes;
    if (isPpm(path)) {
        bytes = encodePpm(fb, fb.width, fb.height);
    } else {
        bytes = encodePngFast(fb, view, o.threads);
        if (bytes.empty()) {
            freeFrameBuffer(fb);
            return "out of memory while encoding the PNG";
        }
    }
    freeFrameBuffer(fb);

    std::string error;
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            return "cannot write to standard output";
    } else if (!writeFileAtomically(path, bytes, error)) {
        return error;
    }
    return {};
}

std::string renderBanded(const RenderOptions& o, const JobFrame& frame, const DeepReference* ref, const std::string& path,
                         VideoOut* video, Progress* progress, JobStats& stats) {
    JobFrame f = frame;
    const ViewRecord& view = f.view;
    const int32_t band = bandRowsFor(o);
    // One band: rendered, then encoded, both on all threads. (A second thread that encoded one
    // band while the next rendered started a second team of workers, with their stacks and
    // malloc arenas, and the encoder now keeps every processor busy by itself.)
    FrameBuffer out;
    SampleBand samples;
    bool allocated = sizeFrameBuffer(out, view.width, band) && (o.aa == 1 || allocateSampleBand(samples, view.width, band, o.aa));
    auto release = [&] {
        freeFrameBuffer(out);
        freeSampleBand(samples);
    };
    if (!allocated) {
        release();
        return cannotAllocate(view.width, band) + " band";
    }
    ImageStream s;
    bool written = true;
    for (int32_t y0 = 0; y0 < view.height && written; y0 += band) {
        int32_t rows = std::min(band, view.height - y0);
        double t0 = wallSeconds();
        double period = 0;
        bool failed = false;
        if (f.deep)
            stats.steps += renderDeepRows(o, f, *ref, y0, rows, out, 0, false, samples, &period);
        else
            stats.steps += renderViewRows(o.kernel, view, o.aa, y0, rows, out, 0, samples, &period, &failed);
        if (failed) {
            release();
            // Bands already written go with their temporary.
            if (y0 > 0) abandonImageStream(s);
            return cannotAllocateCounts(view.width, rows);
        }
        // An auto period: the first band's, for the whole picture and its embedded view.
        holdPeriod(f, period);
        stats.colourPeriod = view.colourPeriod;
        stats.renderSeconds += wallSeconds() - t0;
        if (video) {
            if (std::string e = writeVideoRows(*video, firstRows(out, rows), rows); !e.empty()) {
                release();
                return e;
            }
            continue;
        }
        // The file (a temporary until the end) is made once the first band stands, the workers
        // with it, so a process that cannot start leaves nothing behind.
        if (y0 == 0 && !openImageStream(s, path, isPpm(path) ? ImageFormat::Ppm : ImageFormat::Png, view, o.threads)) {
            release();
            return s.error;
        }
        written = writeImageRows(s, firstRows(out, rows), rows);
        if (progress) updateProgress(*progress, y0 + rows);
    }
    release();
    if (video) return {};
    if (!written || !finishImageStream(s)) {
        abandonImageStream(s);
        return s.error;
    }
    return {};
}

// One frame of the job (a sequence changes its zoom), rendered and written.
// With a video, its next frame instead of a file.
std::string writeFrame(const RenderOptions& o, const JobFrame& f, const DeepReference* ref, const std::string& path,
                       VideoOut* video, Progress* progress, JobStats& stats) {
    return rendersInBands(o) ? renderBanded(o, f, ref, path, video, progress, stats)
                             : renderWhole(o, f, ref, path, video, progress, stats);
}

// The view as text beside the render (a sequence: its first frame), once the render is written.
std::string saveView(const RenderOptions& o, const JobStats& stats) {
    if (o.saveView.empty()) return {};
    ViewRecord view = jobFrame(o, 0).view;
    // The period the picture was coloured with, as its PNG holds it.
    if (autoPeriod(view)) view.colourPeriod = stats.colourPeriod;
    std::string text = formatViewText(view) + "\n";
    if (o.saveView == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            return "cannot write the view to standard output";
        return {};
    }
    std::string error;
    if (!writeFileAtomically(o.saveView, std::vector<uint8_t>(text.begin(), text.end()), error)) return error;
    return {};
}

// Both outputs before any work: a folder that is missing or is the name itself is found now,
// not once the picture has taken its time (or been written while the view cannot be).
std::string checkOutputs(const RenderOptions& o) {
    std::string error;
    const std::string first = o.frames > 0 ? frameFileName(o.output, o.firstFrame) : o.output;
    if (first != "-" && !checkOutput(first, error)) return error;
    if (!o.saveView.empty() && o.saveView != "-" && !checkOutput(o.saveView, error)) return error;
    return {};
}

// The auto period of the sequence's last frame as a whole, as that frame alone would have it (0
// when its first pass cannot have its memory).
double lastFramePeriod(const RenderOptions& o, const DeepReference* ref) {
    const JobFrame f = jobFrame(o, o.frames - 1);
    return f.deep ? deepFramePeriod(o, f, *ref) : viewAutoColourPeriod(o.kernel, f.view, o.aa);
}

std::string runFrames(const RenderOptions& o, const DeepReference* ref, VideoOut* video, JobStats& stats);

}  // namespace

namespace {

// The cycling colouring holds a count and |z|^2, 12 bytes, for each pixel of one render call; an
// auto period of a frame in bands or samples, or of a sequence, first its pass over the frame.
// The distance colouring and slope shading hold them with the derivative values, 44 bytes (the
// double path's fast rows with a fixed period none, which the estimate does not tell apart).
int64_t cycleCountBytes(const RenderOptions& o) {
    const bool derivative = needsDerivative(o.view);
    if (o.view.colouring != Colouring::Cycle && !derivative) return 0;
    if (derivative && o.view.colouring != Colouring::Cycle) {
        const int64_t rows = rendersInBands(o) || o.aa > 1 ? bandRowsFor(o) : o.view.height;
        return 44 * int64_t{o.view.width} * rows;
    }
    // A fixed period on the fast kernels' lanes is coloured as it is iterated, with no counts.
    if (!derivative && o.view.colourPeriod != kAutoColourPeriod && o.kernel == RenderKernel::Fast && fastKernelHasLanes() &&
        !jobHasDeepFrames(o))
        return 0;
    const int64_t w = o.view.width;
    const int64_t rows = rendersInBands(o) || o.aa > 1 ? bandRowsFor(o) : o.view.height;
    int64_t bytes = (derivative ? 44 : 12) * w * rows;
    if (o.view.colourPeriod == kAutoColourPeriod && (o.frames > 0 || rows < o.view.height || o.aa > 1))
        bytes = std::max(bytes, kAutoPeriodPassBytes);
    return bytes;
}

}  // namespace

int64_t estimatePeakBytes(const RenderOptions& o) {
    int64_t band = frameBytes(o.view.width, bandRowsFor(o));
    int64_t samples = o.aa > 1 ? band * o.aa * o.aa : 0;
    // Program, libraries and the stacks of the worker threads, a deep view's reference orbit and
    // the cycling colouring's counts.
    const int64_t base = (int64_t{64} << 20) + jobReferenceBytes(o) + cycleCountBytes(o);
    if (o.keyframes) return base + keyframePeakBytes(o);
    // Bands: the band, and for PNG its unfiltered rows and their deflated pieces.
    // A video's frames go to ffmpeg as they are, like a PPM's (ffmpeg's own memory is its own).
    const bool raw = o.output == "-" || isPpm(o.output) || !o.video.empty();
    if (rendersInBands(o)) return base + (raw ? 1 : 3) * band + samples;
    int64_t frame = frameBytes(o.view.width, o.view.height);
    // PPM: the frame and the file's bytes. PNG: the frame, its unfiltered rows, their deflated
    // pieces, and the file's bytes while they grow.
    return base + samples + (raw ? 2 * frame : 5 * frame);
}

std::string runRenderJob(const RenderOptions& o, JobStats& stats) {
    if (o.keyframes) return runKeyframeJob(o, stats);
    if (std::string e = checkOutputs(o); !e.empty()) return e;
    // One reference orbit, at the deepest frame, serves every deep frame of the job.
    std::shared_ptr<const DeepReference> ref;
    if (std::string e = checkReferenceWanted(o); !e.empty()) return e;
    // The encoder starts first, so a missing one costs neither a reference nor a frame; but
    // after a reference that is saved, since the stop removes one temporary at a time.
    VideoOut videoOut;
    VideoOut* video = nullptr;
    auto startVideo = [&]() -> std::string {
        if (o.video.empty() || video) return {};
        if (std::string e = openVideo(videoOut, o); !e.empty()) return e;
        video = &videoOut;
        return {};
    };
    if (o.saveReference.empty())
        if (std::string e = startVideo(); !e.empty()) return e;
    if (jobHasDeepFrames(o)) {
        double t0 = wallSeconds();
        if (std::string e = buildJobReference(o, ref); !e.empty()) return e;
        stats.referenceSeconds = wallSeconds() - t0;
        stats.renderSeconds += stats.referenceSeconds;
        stats.referenceIterations = deepReferenceLength(*ref);
        stats.referenceBytes = static_cast<int64_t>(deepReferenceBytes(*ref));
        stats.referenceBits = deepReferenceBits(*ref);
    }
    if (std::string e = startVideo(); !e.empty()) return e;
    if (o.frames > 0 && autoPeriod(o.view)) {
        // A sequence keeps one period, found from its last frame, so the video does not flicker.
        RenderOptions fixed = o;
        fixed.view.colourPeriod = lastFramePeriod(o, ref.get());
        if (fixed.view.colourPeriod == kAutoColourPeriod) return cannotAllocateCounts(o.view.width, o.view.height);
        return runFrames(fixed, ref.get(), video, stats);
    }
    return runFrames(o, ref.get(), video, stats);
}

std::string renderFrameIntoVideo(const RenderOptions& o, VideoOut& video, JobStats& stats) {
    std::shared_ptr<const DeepReference> ref;
    if (jobHasDeepFrames(o)) {
        const double t0 = wallSeconds();
        if (std::string e = buildJobReference(o, ref); !e.empty()) {
            abandonVideo(video);
            return e;
        }
        stats.referenceSeconds += wallSeconds() - t0;
        stats.renderSeconds += wallSeconds() - t0;
    }
    std::string error = writeFrame(o, jobFrame(o, 0), ref.get(), std::string(), &video, nullptr, stats);
    if (!error.empty()) abandonVideo(video);
    return error;
}

namespace {

// With a video (opened), every frame goes into it, and it is finished or given up here.
std::string runFrames(const RenderOptions& o, const DeepReference* ref, VideoOut* video, JobStats& stats) {
    Progress progress;
    if (o.frames == 0) {
        startProgress(progress, "rows", o.view.height);
        std::string error = writeFrame(o, jobFrame(o, 0), ref, o.output, nullptr, &progress, stats);
        endProgress(progress);
        if (!error.empty()) return error;
        stats.framesWritten = 1;
        return saveView(o, stats);
    }
    startProgress(progress, "frames", int64_t{o.lastFrame} - o.firstFrame + 1);
    for (int32_t k = o.firstFrame; k <= o.lastFrame; ++k) {
        std::string error = writeFrame(o, jobFrame(o, k), ref, frameFileName(o.output, k), video, nullptr, stats);
        if (!error.empty()) {
            endProgress(progress);
            if (video) abandonVideo(*video);
            return error;
        }
        ++stats.framesWritten;
        updateProgress(progress, k - o.firstFrame + 1);
    }
    // The encoder's last frames and the file's end, with the bar still up.
    std::string error = video ? finishVideo(*video) : std::string();
    endProgress(progress);
    if (!error.empty()) return error;
    return saveView(o, stats);
}

}  // namespace
