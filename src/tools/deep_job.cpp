// Deep frames of a job: their views, the shared reference and the rows.
#include "tools/deep_job.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "output/image_file.h"
#include "render/colour.h"
#include "render/worker_pool.h"
#include "tools/progress.h"
#include "view/deep_view.h"
#include "view/formula.h"

namespace {

// The view's precision, or what its deepest zoom needs.
long viewBits(const RenderOptions& o) {
    if (o.view.deep) return o.view.deep->centerX.bits();
    double deepest = o.frames > 0 ? std::max(o.view.params.zoom, o.zoomTo) : o.view.params.zoom;
    return workingBits(o.view.width, BigFloat(deepest), o.view.params.centerX, o.view.params.centerY);
}

DeepRequest referenceRequestAt(const RenderOptions& o, long bits);

// z0 (Z / z0)^(k / (K - 1)) at the view's precision, exactly z0 and Z at the ends.
BigFloat deepSequenceZoom(const RenderOptions& o, int32_t k) {
    const BigFloat& z0 = o.view.deep->zoom;
    if (o.frames <= 1 || k <= 0 || !o.deepZoomTo) return z0;
    if (k >= o.frames - 1) return *o.deepZoomTo;
    long bits = z0.bits();
    BigFloat a(0.0, bits), b(0.0, bits), t(k, bits);
    t.div(o.frames - 1);
    // exp(log z0 + t (log Z - log z0)): no overflow however deep the two are.
    a.setLog(z0);
    b.setLog(*o.deepZoomTo);
    b.sub(a);
    b.mul(t);
    a.add(b);
    a.exp();
    return a;
}

bool drawnDeep(const RenderOptions& o, const FractalParams& p) {
    if (!formulaOf(o.view.mode).deep) return false;
    switch (o.deepPath) {
    case DeepPath::On: return true;
    case DeepPath::Off: return false;
    default: return needsDeepEngine(o.view.mode, o.view.width, o.view.height, p);
    }
}

// The samples of aa x aa a pixel are the pixels of a finer frame, aa w + aa - 1 wide: its half
// width then falls where the double path puts the samples, (2j + 1 - aa) / 2aa from each pixel.
DeepRequest requestFor(const RenderOptions& o, const FractalParams& p, const DeepCoords& coords) {
    DeepRequest r;
    r.mode = o.view.mode;
    r.coords = coords;
    r.maxIter = p.maxIter;
    r.hue = p.hue;
    r.banding = o.view.banding;
    r.colouring = o.view.colouring;
    r.colourPeriod = o.view.colourPeriod;
    r.palette = o.view.palette;
    r.width = o.aa * o.view.width + o.aa - 1;
    r.height = o.aa * o.view.height + o.aa - 1;
    r.bits = coords.centerX.bits();
    if (o.aa > 1) {
        // The finer frame's pixel is 1/aa of the frame's: zoom' = zoom aa w / W.
        r.coords.zoom.mul(static_cast<long>(o.aa) * o.view.width);
        r.coords.zoom.div(r.width);
    }
    return r;
}

// The same values at more bits (the few more of the reference's finer grid): exact, and cheap
// beside reading the digits again.
DeepCoords atBits(const DeepCoords& c, long bits) {
    auto at = [bits](const BigFloat& v) { return v.bits() == bits ? v : v.withBits(bits); };
    return {at(c.zoom), at(c.centerX), at(c.centerY), at(c.cRe), at(c.cIm)};
}

DeepCoords coordsOf(const RenderOptions& o, const FractalParams& p, long bits) {
    if (!o.view.deep) return deepFromParams(p, bits);
    DeepCoords c = atBits(*o.view.deep, bits);
    c.zoom = fromDouble(p.zoom, bits);
    return c;
}

// The coordinates of every frame at one precision: the view's, or more where the shared
// reference needs more on the finer grid of the samples. Each frame's PNG records it, so that
// the frame drawn again from its PNG runs its orbit at the same precision.
long jobBits(const RenderOptions& o) {
    const long bits = viewBits(o);
    if (!jobHasDeepFrames(o)) return bits;
    const DeepRequest r = referenceRequestAt(o, bits);
    return std::max(bits, deepPrecisionBits(r.coords.zoom, r.width));
}

DeepRequest referenceRequestAt(const RenderOptions& o, long bits) {
    FractalParams p = o.view.params;
    DeepCoords coords = coordsOf(o, p, bits);
    if (o.frames > 0) {
        p.zoom = std::max(p.zoom, o.zoomTo);
        coords.zoom = fromDouble(p.zoom, bits);
        if (o.view.deep && o.deepZoomTo)
            coords.zoom = o.deepZoomTo->compare(o.view.deep->zoom) > 0 ? *o.deepZoomTo : o.view.deep->zoom;
    } else if (o.view.deep) {
        coords.zoom = o.view.deep->zoom;
    }
    return requestFor(o, p, atBits(coords, bits));
}

// The precision a render of this frame alone, from its view without a deep part, would take.
long aloneBits(const RenderOptions& o, const JobFrame& f) {
    RenderOptions alone = o;
    alone.view = f.view;
    alone.view.deep.reset();
    alone.frames = 0;
    alone.deepZoomTo.reset();
    return jobBits(alone);
}

}  // namespace

JobFrame jobFrame(const RenderOptions& o, int32_t k) {
    JobFrame f;
    FractalParams p = o.view.params;
    const long bits = jobBits(o);
    std::optional<BigFloat> deepZoom;
    if (o.view.deep) {
        deepZoom = deepSequenceZoom(o, k);
        p.zoom = std::min(deepZoom->toDouble(), DBL_MAX);
    } else if (o.frames > 0) {
        p.zoom = sequenceZoom(o, k);
    }
    f.deep = drawnDeep(o, p);
    DeepCoords coords = coordsOf(o, p, bits);
    // Whichever path draws it, a frame records its own zoom: of a single frame the one asked
    // for, digit for digit (the doubles draw its rounding, as they do again from the PNG).
    if (deepZoom) coords.zoom = *deepZoom;
    coords = atBits(coords, bits);
    f.view = o.view;
    f.view.params = p;
    f.view.deep.reset();
    // The deep part also where the doubles hold the numbers but the orbit ran at more bits
    // than the frame alone would take (a sequence's shared reference, a precision given).
    if (!exactInDoubles(coords) || (f.deep && bits > aloneBits(o, f))) f.view.deep = coords;
    if (f.deep) f.request = requestFor(o, p, coords);
    return f;
}

bool jobHasDeepFrames(const RenderOptions& o) {
    if (!formulaOf(o.view.mode).deep || o.deepPath == DeepPath::Off) return false;
    if (o.deepPath == DeepPath::On) return true;
    // The deepest frame is the finest, and the nearest the escape disc when any is.
    FractalParams p = o.view.params;
    if (o.frames > 0) p.zoom = std::max(p.zoom, o.zoomTo);
    return needsDeepEngine(o.view.mode, o.view.width, o.view.height, p);
}

std::string checkReferenceWanted(const RenderOptions& o) {
    // Newton's orbit ends where the method settles, a few hundred steps: each run builds it.
    if (o.view.mode == Newton && (!o.reference.empty() || !o.saveReference.empty()))
        return std::string(o.reference.empty() ? "--save-reference" : "--reference") +
               ": a Newton view keeps no reference file (its orbit is short, built with each render)";
    if (jobHasDeepFrames(o) || (o.reference.empty() && o.saveReference.empty())) return {};
    return std::string(o.reference.empty() ? "--save-reference" : "--reference") +
           ": no frame of this render is deep, so it has no reference orbit (--deep on draws any Julia or "
           "Mandelbrot view deep)";
}

DeepRequest jobReferenceRequest(const RenderOptions& o) { return referenceRequestAt(o, jobBits(o)); }

int64_t jobReferenceBytes(const RenderOptions& o) {
    if (!jobHasDeepFrames(o)) return 0;
    const DeepRequest r = jobReferenceRequest(o);
    // A shallower frame of a sequence may build tables of its own, one set at a time: the
    // largest counts. The auto period reads the last frame whether it is rendered or not.
    size_t beside = 0;
    if (o.frames > 0) {
        auto count = [&](int32_t k) {
            const JobFrame f = jobFrame(o, k);
            if (f.deep) beside = std::max(beside, deepFrameTablesEstimate(r, f.request));
        };
        for (int32_t k = o.firstFrame; k <= o.lastFrame; ++k) count(k);
        if (o.view.colouring == Colouring::Cycle && o.view.colourPeriod == kAutoColourPeriod) count(o.frames - 1);
    }
    const size_t bytes = deepReferenceEstimate(r);
    return static_cast<int64_t>(std::min<size_t>(bytes + std::min(beside, SIZE_MAX - bytes), INT64_MAX));
}

namespace {

std::string loadJobReference(const std::string& path, const DeepRequest& r, std::shared_ptr<const DeepReference>& ref) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return "cannot read " + path + ": " + (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
    if (!std::filesystem::is_regular_file(status)) return "cannot read " + path + ": not a regular file";
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
    std::string why;
    ref = loadDeepReference(r, f.get(), why);
    if (!ref && std::ferror(f.get())) return "cannot read " + path;
    return ref ? std::string() : "--reference " + path + ": " + why;
}

std::string saveJobReference(const std::string& path, const DeepRequest& r, const DeepReference& ref) {
    OutputFile out;
    std::string error;
    if (!openOutput(out, path, error)) return error;
    errno = 0;
    if (!saveDeepReference(ref, r, out.file)) {
        int err = errno ? errno : EIO;
        abandonOutput(out);
        return "cannot write " + path + ": " + std::strerror(err);
    }
    return commitOutput(out, error) ? std::string() : error;
}

// Builds the reference, its progress on the terminal.
std::string buildReference(const DeepRequest& r, std::shared_ptr<const DeepReference>& ref) {
    std::atomic<uint64_t> done{0};
    std::atomic<bool> finished{false};
    DeepControl c;
    c.referenceDone = &done;
    std::string error;
    auto build = [&] {
        try {
            ref = buildDeepReference(r, c, error);
        } catch (const std::bad_alloc&) {
            ref.reset();
            error = "out of memory for the reference orbit";
        }
        if (!ref && error.empty()) error = "the reference orbit could not be built";
        finished = true;
    };
    Progress bar;
    startProgress(bar, "reference iterations", std::max<int64_t>(r.maxIter, 0));
    std::thread worker;
    if (bar.enabled) {
        try {
            worker = std::thread(build);
        } catch (const std::system_error&) {
        }
    }
    if (worker.joinable()) {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            updateProgress(bar, static_cast<int64_t>(done.load()));
        }
        worker.join();
    } else {
        build();
    }
    endProgress(bar);
    return ref ? std::string() : error;
}

}  // namespace

std::string buildJobReference(const RenderOptions& o, std::shared_ptr<const DeepReference>& ref) {
    const DeepRequest r = jobReferenceRequest(o);
    std::string error = o.reference.empty() ? buildReference(r, ref) : loadJobReference(o.reference, r, ref);
    if (error.empty() && !o.saveReference.empty()) error = saveJobReference(o.saveReference, r, *ref);
    return error;
}

double deepFramePeriod(const RenderOptions& o, const JobFrame& f, const DeepReference& ref) {
    DeepControl c;
    c.oracle = o.kernel == RenderKernel::Plain;
    return deepAutoColourPeriod(f.request, ref, PaintRect{0, 0, o.aa * o.view.width, o.aa * o.view.height}, c);
}

uint64_t renderDeepRows(const RenderOptions& o, const JobFrame& f, const DeepReference& ref, int32_t y0,
                        int32_t rows, FrameBuffer& dst, int32_t dstRow, bool dstIsFrame, SampleBand& samples,
                        double* periodUsed) {
    DeepControl c;
    c.oracle = o.kernel == RenderKernel::Plain;
    c.periodUsed = periodUsed;
    const int32_t aa = o.aa;
    const bool cycle = f.request.colouring == Colouring::Cycle;
    const bool roots = deepRootsColouring(f.request);
    const bool whole = y0 == 0 && rows == o.view.height;
    // Counts of a few MiB at a time, coloured here into the band or the sample planes: a count and
    // |z|^2 a pixel, and the roots colouring's root.
    const int32_t fineWidth = aa * o.view.width;
    const int64_t perPixel = roots ? 13 : 12;
    const int32_t chunk = std::max<int32_t>(aa, static_cast<int32_t>((int64_t{16} << 20) / (perPixel * fineWidth)) / aa * aa);
    // An auto period is the whole frame's: found first unless one call sees the whole frame.
    const bool oneCall = whole && ((aa == 1 && dstIsFrame) || chunk >= aa * rows);
    DeepRequest fixed;
    const DeepRequest* req = &f.request;
    if (cycle && f.request.colourPeriod == kAutoColourPeriod && !oneCall) {
        fixed = f.request;
        fixed.colourPeriod = deepFramePeriod(o, f, ref);
        req = &fixed;
    }
    const DeepRequest& r = *req;
    if (aa == 1 && dstIsFrame) return renderDeep(r, ref, PaintRect{0, y0, o.view.width, y0 + rows}, dst, c);
    double period = r.colourPeriod;

    std::vector<int32_t> counts;
    std::vector<double> r2;
    std::vector<uint8_t> root;
    uint64_t steps = 0;
    const ColourParams colour = colourParamsOf(r);
    for (int32_t fy = aa * y0; fy < aa * (y0 + rows); fy += chunk) {
        const int32_t n = std::min(chunk, aa * (y0 + rows) - fy);
        steps += deepEscapeCounts(r, ref, PaintRect{0, fy, fineWidth, fy + n}, counts, &r2, c, roots ? &root : nullptr);
        // Still auto: this one piece is the whole frame.
        if (cycle && period == kAutoColourPeriod) period = autoColourPeriod(counts.data(), r2.data(), counts.size(), r.maxIter);
        parallelRows(0, n, [&](int32_t i, int32_t) -> uint64_t {
            const int32_t y = (fy + i) / aa, k = (fy + i) % aa;
            for (int32_t j = 0; j < aa; ++j) {
                uint8_t* out = aa == 1 ? frameRow(dst, dstRow + y - y0) : frameRow(samples.planes[k * aa + j], y - y0);
                for (int32_t x = 0; x < o.view.width; ++x) {
                    size_t at = static_cast<size_t>(i) * fineWidth + static_cast<size_t>(x) * aa + j;
                    putPixel(out + 3 * x, cycle ? cycleColor(counts[at], r2[at], r.maxIter, colour, period)
                                                : deepPixelColour(r, colour, counts[at], r2[at], roots ? root[at] : 0));
                }
                if (aa == 1) std::memset(out + 3 * o.view.width, 0, static_cast<size_t>(dst.stride) - 3 * o.view.width);
            }
            return 0;
        });
    }
    if (aa > 1) averagePlanes(samples.planes, aa * aa, rows, dst, dstRow);
    if (periodUsed) *periodUsed = cycle ? period : 0;
    return steps;
}
