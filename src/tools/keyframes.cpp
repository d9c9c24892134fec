// Keyframes of a zoom video: their plan, their renders and the frames made from them.
#include "tools/keyframes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "render/colour.h"
#include "render/kernels.h"
#include "render/kernels_fast.h"
#include "render/worker_pool.h"
#include "tools/deep_job.h"
#include "tools/progress.h"
#include "tools/video_out.h"
#include "view/deep_view.h"

namespace {

// Half the margin of a keyframe along one side: (K - 1) w / 2 whole pixels, so that the frame's
// pixels fall on the keyframe's own at the keyframe's zoom.
int32_t keyframeSide(double step, int32_t side) { return side + 2 * static_cast<int32_t>(std::ceil((step - 1) * side / 2)); }


// z K^j w / w' at the precision of z.
BigFloat keyframeZoom(const BigFloat& z, double step, int32_t j, int32_t w, int32_t wide) {
    BigFloat out = z, k(step, z.bits());
    k.pow(static_cast<long>(j));
    out.mul(k);
    out.mul(w);
    out.div(wide);
    return out;
}

// What a keyframe's pixels depend on, not its colours: an assembly may colour them anew.
std::string planTag(const KeyframePlan& p) {
    auto uncoloured = [](ViewRecord v) {
        v.colouring = Colouring::Seed;
        v.colourPeriod = kAutoColourPeriod;
        v.params.hue = 0;
        v.banding = 0;
        return formatViewText(v);
    };
    char step[64];
    std::snprintf(step, sizeof step, "%.17g", p.step);
    return std::string("orbelin keyframes step ") + step + " count " + std::to_string(p.last + 1) + " first " +
           uncoloured(jobFrame(p.keyframes, 0).view) + " last " + uncoloured(jobFrame(p.keyframes, p.last).view);
}

// A keyframe as the assembly reads it: each pixel's smooth count N + NF as one double, NaN
// inside, made once when the keyframe is had, so that a frame's samples are plain loads.
struct SmoothKeyframe {
    int32_t width = 0, height = 0;
    std::vector<double> s;
};

constexpr double kInsideCount = std::numeric_limits<double>::quiet_NaN();
constexpr double kNoSpread = std::numeric_limits<double>::infinity();

// (into the pixels of a dropped one, when there is one: a fresh 66 MB faults in page by page)
SmoothKeyframe smoothKeyframe(const Keyframe& k, std::vector<double>&& reuse) {
    SmoothKeyframe out;
    out.width = k.width;
    out.height = k.height;
    out.s = std::move(reuse);
    out.s.resize(k.n.size());
    parallelRows(0, k.height, [&](int32_t y, int32_t) -> uint64_t {
        for (size_t at = static_cast<size_t>(y) * k.width, end = at + k.width; at < end; ++at) {
            const double v = static_cast<double>(k.n[at]) + static_cast<double>(k.nf[at]);
            // A count whose rest is no number (never from a render) reads as the count alone.
            out.s[at] = k.n[at] == kKeyframeInside ? kInsideCount : std::isfinite(v) ? v : static_cast<double>(k.n[at]);
        }
        return 0;
    });
    return out;
}

// Where one frame axis falls on a keyframe's: for each frame pixel the keyframe pixel at or
// before it and the fraction to the next, found once a frame.
struct Taps {
    std::vector<int32_t> at;
    std::vector<double> frac;
};

void tapsFor(Taps& taps, int32_t side, int32_t keySide, double scale) {
    taps.at.resize(side);
    taps.frac.resize(side);
    for (int32_t i = 0; i < side; ++i) {
        const double x = (i - side * 0.5) * scale + keySide * 0.5;
        const int32_t x0 = std::clamp(static_cast<int32_t>(std::floor(x)), 0, keySide - 2);
        taps.at[i] = x0;
        taps.frac[i] = std::clamp(x - x0, 0.0, 1.0);
    }
}

// One pixel of a keyframe resampled: its smooth count from the four around (bilinear), NaN
// inside. The nearest pixel says inside or out, so the set's edge stays as sharp as a render's;
// beside it only the escaped neighbours count, their weights renormalised. Where the four
// spread over more than `spread` (a turn of the cycling colours) a blend would be a colour none
// of them has, and the nearest one's count is taken.
inline double sampleAt(const SmoothKeyframe& k, int32_t x0, double fx, int32_t y0, double fy, double spread) {
    const double* p = k.s.data() + static_cast<size_t>(y0) * k.width + x0;
    const double c00 = p[0], c10 = p[1], c01 = p[k.width], c11 = p[k.width + 1];
    const double nearest = fy >= 0.5 ? (fx >= 0.5 ? c11 : c01) : (fx >= 0.5 ? c10 : c00);
    if (std::isnan(nearest)) return kInsideCount;
    if (!std::isnan(c00 + c10 + c01 + c11)) {
        const double lo = std::min(std::min(c00, c10), std::min(c01, c11));
        const double hi = std::max(std::max(c00, c10), std::max(c01, c11));
        if (hi - lo > spread) return nearest;
        return (1 - fy) * ((1 - fx) * c00 + fx * c10) + fy * ((1 - fx) * c01 + fx * c11);
    }
    const double weight[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const double value[4] = {c00, c10, c01, c11};
    double sum = 0, total = 0;
    for (int i = 0; i < 4; ++i) {
        if (std::isnan(value[i])) continue;
        sum += weight[i] * value[i];
        total += weight[i];
    }
    return total > 0 ? sum / total : nearest;
}

// The smooth counts (NaN inside) of a frame (w x h) read from keyframe k, whose pixels are
// `scale` of the frame's, a row at a time: row(y, counts), on the pool's threads.
template <class Row>
void frameCounts(const KeyframePlan& p, const SmoothKeyframe& k, double scale, int32_t w, int32_t h, double spread,
                 const Row& row) {
    // A frame pixel d pixels from the centre is d scale pixels from the keyframe's.
    Taps tx, ty;
    tapsFor(tx, w, p.width, scale);
    tapsFor(ty, h, p.height, scale);
    std::vector<std::vector<double>> scratch(poolSlots(), std::vector<double>(w));
    parallelRows(0, h, [&](int32_t y, int32_t slot) -> uint64_t {
        double* out = scratch[slot].data();
        const int32_t y0 = ty.at[y];
        const double fy = ty.frac[y];
        for (int32_t x = 0; x < w; ++x) out[x] = sampleAt(k, tx.at[x], tx.frac[x], y0, fy, spread);
        row(y, static_cast<const double*>(out));
        return 0;
    });
}

// Where frame k of the sequence lies among the keyframes: between j and j + 1, t of the way.
void framePlace(const RenderOptions& o, const KeyframePlan& p, int32_t k, int32_t& j, double& t) {
    const double u = o.frames > 1 ? p.span * k / (o.frames - 1) : 0;
    j = std::clamp(static_cast<int32_t>(std::floor(u)), 0, p.last - 1);
    t = std::clamp(u - j, 0.0, 1.0);
}

// The keyframes a job needs, rendered (and saved) or read, two or three held at a time.
class KeyframeSource {
  public:
    KeyframeSource(const RenderOptions& o, const KeyframePlan& p, const DeepReference* ref, bool fromFiles, JobStats& s)
        : o_(o), p_(p), ref_(ref), fromFiles_(fromFiles), stats_(s) {}
    // Null with error set when it cannot be had.
    const SmoothKeyframe* get(int32_t j, std::string& error) {
        auto it = held_.find(j);
        if (it != held_.end()) return &it->second;
        Keyframe k;
        const std::string path = o_.keyframesDir.empty() ? std::string() : keyframeFileName(o_.keyframesDir, j);
        if (fromFiles_) {
            error = readKeyframeFile(path, p_.tag, j, p_.width, p_.height, k);
        } else {
            error = renderKeyframe(p_, ref_, j, k, stats_);
            if (error.empty() && !path.empty()) error = writeKeyframeFile(path, k, p_.tag, j);
        }
        if (!error.empty()) return nullptr;
        held_[j] = smoothKeyframe(k, std::move(spare_));
        spare_.clear();
        return &held_[j];
    }
    // Drops those below j, except the last two (the auto period's frame), keeping one's pixels.
    void release(int32_t j) {
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->first < j && it->first < p_.last - 1) {
                if (spare_.empty()) spare_ = std::move(it->second.s);
                it = held_.erase(it);
            } else {
                ++it;
            }
        }
    }

  private:
    const RenderOptions& o_;
    const KeyframePlan& p_;
    const DeepReference* ref_;
    bool fromFiles_;
    JobStats& stats_;
    std::map<int32_t, SmoothKeyframe> held_;
    std::vector<double> spare_;
};

// Every frame of the video from the keyframes, into an open video.
std::string assemble(const RenderOptions& o, const KeyframePlan& p, KeyframeSource& source, VideoOut& video,
                     JobStats& stats) {
    const ViewRecord& v = o.view;
    std::string error;
    // Frame k's two keyframes and its place between them; false with error set.
    // Frame k's keyframe and the scale it is read at; false with error set. A frame at a
    // keyframe's zoom is that keyframe's own pixels; every other is read from the finer of the
    // two around it alone, at the frame's resolution or finer everywhere: blending in the
    // coarser one, up to K times coarser than the frame, only blurs what the finer one holds.
    // (Both are had, as ever, so that a run writes the keyframes it always wrote.)
    auto around = [&](int32_t k, const SmoothKeyframe*& key, double& scale) -> bool {
        int32_t j = 0;
        double t = 0;
        framePlace(o, p, k, j, t);
        source.release(j);
        const SmoothKeyframe* a = source.get(j, error);
        const SmoothKeyframe* b = a ? source.get(j + 1, error) : nullptr;
        key = t > 0 ? b : a;
        scale = t > 0 ? std::pow(p.step, 1 - t) : 1;
        return b != nullptr;
    };
    const SmoothKeyframe* key = nullptr;
    double scale = 1;
    double period = v.colourPeriod;
    const bool cycle = v.colouring == Colouring::Cycle;
    const size_t pixels = static_cast<size_t>(v.width) * v.height;
    if (cycle && period == kAutoColourPeriod) {
        // As the exact frames: one period for the whole video, the last frame's, from the same
        // evenly spread pixels.
        if (!around(o.frames - 1, key, scale)) return error;
        const size_t step = autoPeriodStep(pixels);
        std::vector<double> samples;
        std::mutex held;
        frameCounts(p, *key, scale, v.width, v.height, kNoSpread, [&](int32_t y, const double* s) {
            const size_t row = static_cast<size_t>(y) * v.width;
            std::lock_guard<std::mutex> lock(held);
            for (size_t at = firstSampleFrom(row, step); at < row + v.width; at += step)
                if (std::isfinite(s[at - row])) samples.push_back(s[at - row]);
        });
        period = autoPeriodOfSamples(samples);
    }
    stats.colourPeriod = cycle ? period : 0;
    const ColourParams colours = colourParamsOf(v);
    const double spread = cycle ? period : kNoSpread;
    const int32_t maxIter = v.params.maxIter;
    FrameBuffer fb;
    if (!sizeFrameBuffer(fb, v.width, v.height)) return "cannot allocate a video frame";
    for (int32_t y = 0; y < v.height; ++y) std::fill(frameRow(fb, y) + 3 * v.width, frameRow(fb, y) + fb.stride, uint8_t{0});
    Progress progress;
    startProgress(progress, "frames", o.frames);
    for (int32_t k = 0; k < o.frames; ++k) {
        if (!around(k, key, scale)) break;
        // (A keyframe rendered on the way counts its own time.)
        const double t0 = wallSeconds();
        frameCounts(p, *key, scale, v.width, v.height, spread, [&](int32_t y, const double* s) {
            uint8_t* out = frameRow(fb, y);
            for (int32_t x = 0; x < v.width; ++x, out += 3) {
                if (std::isnan(s[x])) {
                    putPixel(out, 0x000000);
                    continue;
                }
                putPixel(out, ringColour(cycle ? cyclePosition(s[x], period) : escapePosition(s[x], maxIter), colours));
            }
        });
        stats.renderSeconds += wallSeconds() - t0;
        if (error = writeVideoRows(video, fb, v.height); !error.empty()) break;
        ++stats.framesWritten;
        updateProgress(progress, k + 1);
    }
    freeFrameBuffer(fb);
    if (error.empty()) error = finishVideo(video);
    else abandonVideo(video);
    endProgress(progress);
    return error;
}

std::string checkDir(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return "--keyframes-dir " + dir + " is not a folder";
    return {};
}

}  // namespace

std::string makeKeyframePlan(const RenderOptions& o, KeyframePlan& p) {
    p.step = o.keyframeStep > 0 ? o.keyframeStep : 2;
    p.span = keyframeLogDepth(o) / std::log(p.step);
    // A little below a whole step is that step (the zooms' rounding).
    p.last = std::max(1, static_cast<int32_t>(std::ceil(p.span - 1e-9)));
    const int32_t w = o.view.width, h = o.view.height;
    p.width = keyframeSide(p.step, w);
    p.height = keyframeSide(p.step, h);
    if (p.width > kMaxFrameSide || p.height > kMaxFrameSide)
        return "--keyframes: keyframes of " + std::to_string(p.width) + "x" + std::to_string(p.height) +
               " for this size and step are above 16384x16384";
    RenderOptions& k = p.keyframes;
    k = o;
    k.view.width = p.width;
    k.view.height = p.height;
    k.frames = p.last + 1;
    k.firstFrame = 0;
    k.lastFrame = p.last;
    k.video.clear();
    k.saveView.clear();
    k.keyframes = false;
    k.view.params.zoom = o.view.params.zoom * w / p.width;
    k.zoomTo = std::min(o.view.params.zoom * std::pow(p.step, p.last) * w / p.width, DBL_MAX);
    if (o.view.deep) {
        k.view.deep->zoom = keyframeZoom(o.view.deep->zoom, p.step, 0, w, p.width);
        k.deepZoomTo = keyframeZoom(o.view.deep->zoom, p.step, p.last, w, p.width);
        k.view.params.zoom = std::min(k.view.deep->zoom.toDouble(), DBL_MAX);
        k.zoomTo = std::min(k.deepZoomTo->toDouble(), DBL_MAX);
    } else if (!std::isfinite(k.zoomTo) || k.zoomTo >= DBL_MAX) {
        return "--keyframes: the deepest keyframe's zoom is past the doubles; give the zoom as a deep view";
    }
    p.tag = planTag(p);
    return {};
}

int64_t keyframePeakBytes(const RenderOptions& o) {
    const double step = o.keyframeStep > 0 ? o.keyframeStep : 2;
    const int64_t keyPixels = int64_t{keyframeSide(step, o.view.width)} * keyframeSide(step, o.view.height);
    const int64_t framePixels = int64_t{o.view.width} * o.view.height;
    return keyPixels * (4 * 8 + 12) + framePixels * (12 + 3);
}

std::string renderKeyframe(const KeyframePlan& p, const DeepReference* ref, int32_t j, Keyframe& out, JobStats& stats) {
    const JobFrame f = jobFrame(p.keyframes, j);
    const int32_t w = p.width, h = p.height;
    const int32_t maxIter = f.view.params.maxIter;
    std::vector<int32_t> n;
    std::vector<double> r2;
    const double t0 = wallSeconds();
    if (f.deep) {
        if (!ref) return "keyframe " + std::to_string(j) + " is deep but there is no reference orbit";
        DeepControl c;
        c.oracle = p.keyframes.kernel == RenderKernel::Plain;
        stats.steps += deepEscapeCounts(f.request, *ref, PaintRect{0, 0, w, h}, n, &r2, c);
    } else {
        n.assign(static_cast<size_t>(w) * h, 0);
        r2.assign(static_cast<size_t>(w) * h, 0.0);
        const PixelMapping m = computePixelMapping(w, h, f.view.params.zoom);
        const PaintRect all{0, 0, w, h};
        stats.steps += p.keyframes.kernel == RenderKernel::Fast ? countsFast(f.view.mode, f.view.params, m, all, n.data(), r2.data())
                                                               : plainCounts(f.view.mode, f.view.params, m, all, n.data(), r2.data());
    }
    out.width = w;
    out.height = h;
    out.n.resize(n.size());
    out.nf.resize(n.size());
    parallelRows(0, h, [&](int32_t y, int32_t) -> uint64_t {
        for (size_t at = static_cast<size_t>(y) * w, end = at + w; at < end; ++at) {
            if (n[at] >= maxIter || n[at] < 0) {
                out.n[at] = kKeyframeInside;
                out.nf[at] = 0;
            } else {
                out.n[at] = static_cast<uint32_t>(n[at]);
                out.nf[at] = static_cast<float>(smoothCount(n[at], r2[at]) - n[at]);
            }
        }
        return 0;
    });
    stats.renderSeconds += wallSeconds() - t0;
    return {};
}

std::string runKeyframeJob(const RenderOptions& o, JobStats& stats) {
    KeyframePlan p;
    if (std::string e = makeKeyframePlan(o, p); !e.empty()) return e;
    const bool renderOnly = o.keyframeFirst >= 0;
    if (renderOnly && o.keyframeLast > p.last)
        return "--keyframe-range " + std::to_string(o.keyframeFirst) + ":" + std::to_string(o.keyframeLast) +
               " goes past the last keyframe, " + std::to_string(p.last);
    // The keyframes decide: the deepest ends at or past the last frame's zoom.
    if (std::string e = checkReferenceWanted(p.keyframes); !e.empty()) return e;
    if (!o.keyframesDir.empty())
        if (std::string e = checkDir(o.keyframesDir); !e.empty()) return e;
    if (o.assemble) {
        // Every file is looked at before the video starts: a gap is one line, not a half video.
        for (int32_t j = 0; j <= p.last; ++j) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(keyframeFileName(o.keyframesDir, j), ec))
                return "--assemble: " + keyframeFileName(o.keyframesDir, j) + " is missing (keyframes 0 to " +
                       std::to_string(p.last) + " are needed; render it with --keyframe-range " + std::to_string(j) + ":" +
                       std::to_string(j) + ")";
        }
    }
    VideoOut video;
    if (!renderOnly)
        if (std::string e = openVideo(video, o); !e.empty()) return e;
    std::shared_ptr<const DeepReference> ref;
    if (!o.assemble && jobHasDeepFrames(p.keyframes)) {
        const double t0 = wallSeconds();
        if (std::string e = buildJobReference(p.keyframes, ref); !e.empty()) return e;
        stats.referenceSeconds = wallSeconds() - t0;
        stats.renderSeconds += stats.referenceSeconds;
        stats.referenceIterations = deepReferenceLength(*ref);
        stats.referenceBytes = static_cast<int64_t>(deepReferenceBytes(*ref));
        stats.referenceBits = deepReferenceBits(*ref);
    }
    if (renderOnly) {
        Progress progress;
        startProgress(progress, "keyframes", int64_t{o.keyframeLast} - o.keyframeFirst + 1);
        for (int32_t j = o.keyframeFirst; j <= o.keyframeLast; ++j) {
            Keyframe k;
            std::string e = renderKeyframe(p, ref.get(), j, k, stats);
            if (e.empty()) e = writeKeyframeFile(keyframeFileName(o.keyframesDir, j), k, p.tag, j);
            if (!e.empty()) {
                endProgress(progress);
                return e;
            }
            updateProgress(progress, j - o.keyframeFirst + 1);
        }
        endProgress(progress);
        return {};
    }
    KeyframeSource source(o, p, ref.get(), o.assemble, stats);
    return assemble(o, p, source, video, stats);
}
