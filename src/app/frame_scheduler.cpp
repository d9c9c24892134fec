// One render thread and one waiting request: the loop only ever posts the newest view, and the
// thread drops whatever it renders once a newer one waits.
#include "app/frame_scheduler.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "overlay/hud.h"
#include "platform/platform.h"
#include "render/kernels_fast.h"
#include "render/paint.h"
#include "render/preview.h"
#include "render/worker_pool.h"
#include "render/deep/deep_render.h"
#include "view/deep_view.h"

namespace {

// A frame taking longer than one 60 Hz refresh gets a preview first.
constexpr double kPreviewAbove = 1.0 / 60.0;
// The probe: 1/1024 of the points, on this thread alone, so its time is free of the workers'
// wake-up; it estimates the frame and is the preview of the heaviest ones.
constexpr int32_t kProbeBlock = 32;
// The first preview should take about this long; a second, finer one (1/16 of the points)
// follows when the frame is longer than kFinerAbove.
constexpr double kPreviewBudget = 0.006;
constexpr double kFinerAbove = 0.3;
constexpr int32_t kFinerBlock = 4;

struct Scheduler {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool enabled = false;
    bool quit = false;
    bool ended = false;
    std::condition_variable endedSignal;

    // The request that waits, and the one being rendered.
    bool waiting = false;
    FrameRequest next;
    double nextT0 = 0;
    uint64_t nextId = 0;
    uint64_t issued = 0;
    bool rendering = false;
    FrameRequest current;
    uint64_t currentId = 0;
    RowGate gate;
    int32_t rows = 0;
    // A deep frame: its reference's iterations done out of referenceOf, 0 once it stands.
    bool deep = false;
    std::atomic<uint64_t> referenceDone{0};
    uint64_t referenceOf = 0;

    // The stage handed over, waiting for the loop.
    bool newsReady = false;
    FrameNews news;
    FrameBuffer handed;

    // F2's file frames waiting to be rendered, and the finished ones waiting for the loop.
    std::deque<std::pair<FrameRequest, uint64_t>> files;
    std::deque<FileFrame> filesDone;
};

// Never destroyed: an exit that left the thread waiting on it must neither block in the
// condition variable's destructor nor end in std::terminate for a joinable thread.
Scheduler& sched = *new Scheduler;

// The deep engine's frame of a view, when --deep auto of orbelin-render would draw it so: the
// same choice and the same coordinates, so that both show the same pixels.
std::optional<DeepRequest> deepRequestOf(const ViewRecord& v) {
    if (!needsDeepEngine(v.mode, v.width, v.height, v.params)) return std::nullopt;
    return deepRequestFor(v);
}

// The last reference, for frames that differ only in colour or display.
struct KeptReference {
    std::shared_ptr<const DeepReference> ref;
    DeepRequest request;
};

bool referenceServes(const KeptReference& k, const DeepRequest& r) {
    const DeepRequest& o = k.request;
    return k.ref && o.mode == r.mode && o.maxIter == r.maxIter && o.width == r.width && o.height == r.height &&
           o.coords == r.coords;
}

// The last full frame's counts and |z|^2 (12 bytes a pixel), for a frame that differs from it
// only in colour: hue, banding, seed or cycling colouring, period or palette; a frame that
// carried the derivative keeps its derivative values as well (32 bytes a pixel more), so that the
// distance colouring and slope shading (on, off, strength, angle) recolour too. Dropped when they
// cannot be had; such frames are then rendered.
struct KeptCounts {
    bool valid = false;
    bool deep = false;
    ViewRecord view;     // the double path's frame
    DeepRequest request;  // the deep engine's
    std::vector<int32_t> n;
    std::vector<double> r2;
    std::vector<double> zd;  // the derivative values (derivativeSteps), or empty

    void drop() {
        valid = false;
        n = {};
        r2 = {};
        zd = {};
    }
    // Room for w x h counts and the fast colouring's pad past them (zeroes), and with derivative
    // their derivative values; false, with nothing held, when there is not enough memory.
    bool reserve(int32_t w, int32_t h, bool derivative = false) {
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        const size_t padded = count + kFastColourPad;
        valid = false;
        try {
            n.reserve(padded);
            r2.reserve(padded);
            n.assign(padded, 0);
            r2.assign(padded, 0.0);
            if (derivative) zd.resize(kDerivativeValues * count);
            else zd = {};
        } catch (const std::bad_alloc&) {
            drop();
            return false;
        }
        return true;
    }
    // The pad again after deepEscapeCounts, which sizes them to the counts (within the capacity).
    void pad() {
        n.resize(n.size() + kFastColourPad, 0);
        r2.resize(r2.size() + kFastColourPad, 0.0);
    }
};

bool countsServe(const KeptCounts& k, const ViewRecord& v) {
    const FractalParams& a = k.view.params;
    const FractalParams& b = v.params;
    const bool holds = needsDerivative(v) ? !k.zd.empty() : coloursFromCounts(v);
    return k.valid && !k.deep && holds && k.view.mode == v.mode &&
           a.zoom == b.zoom && a.centerX == b.centerX && a.centerY == b.centerY && a.cRe == b.cRe && a.cIm == b.cIm &&
           a.maxIter == b.maxIter && k.view.width == v.width && k.view.height == v.height;
}

bool countsServe(const KeptCounts& k, const DeepRequest& r) {
    const DeepRequest& o = k.request;
    // The roots colouring needs each pixel's root, which the counts lack: such a frame iterates.
    return k.valid && k.deep && !deepRootsColouring(r) && (!deepNeedsDerivative(r) || !k.zd.empty()) &&
           o.mode == r.mode && o.maxIter == r.maxIter && o.width == r.width && o.height == r.height &&
           o.coords == r.coords;
}

CycleColouring cycleColouringOf(const ViewRecord& v) {
    const ColourParams cp = colourParamsOf(v);
    return CycleColouring{v.params.maxIter, cp.hue, cp.banding, v.colourPeriod, cp.ring, cp.segments};
}

CycleColouring cycleColouringOf(const DeepRequest& r) {
    const ColourParams cp = colourParamsOf(r);
    return CycleColouring{r.maxIter, cp.hue, cp.banding, r.colourPeriod, cp.ring, cp.segments};
}

// What the window says when a frame's cycling colouring cannot have its counts.
constexpr const char* kNoCountsMemory = "there is not enough memory for the cycling colouring's counts";

// Whether the stage of request id is still wanted; called with the lock held.
bool stale(uint64_t id) { return sched.quit || id != sched.issued; }

// Publishes a stage: the full frame is swapped in, a preview is blown up into the handed block.
bool handOver(uint64_t id, FrameNews news, FrameBuffer* full, const FrameBuffer* coarse) {
    {
        std::lock_guard<std::mutex> g(sched.lock);
        if (stale(id)) return false;
        if (full) {
            std::swap(*full, sched.handed);
        } else if (!expandCoarse(*coarse, news.block, news.request.view.width, news.request.view.height,
                                 sched.handed)) {
            news = FrameNews{};
            news.failed = true;
        }
        news.any = true;
        sched.news = news;
        sched.newsReady = true;
    }
    platformWakeLoop();
    return true;
}

// A deep frame whose reference the engine refused: the loop says why and keeps the picture.
void refuse(uint64_t id, const FrameRequest& r, const std::string& why) {
    FrameNews news;
    news.any = true;
    news.request = r;
    news.refused = why.empty() ? "the reference orbit could not be built" : why;
    {
        std::lock_guard<std::mutex> g(sched.lock);
        if (stale(id)) return;
        sched.news = news;
        sched.newsReady = true;
    }
    platformWakeLoop();
}

void fail(uint64_t id) {
    FrameNews news;
    news.any = true;
    news.failed = true;
    {
        std::lock_guard<std::mutex> g(sched.lock);
        if (stale(id)) return;
        sched.news = news;
        sched.newsReady = true;
    }
    platformWakeLoop();
}

// The last full frame's render, for the estimate of the next one like it.
struct LastFrame {
    bool valid = false;
    ViewRecord view;
    double seconds = 0;
};

// Whether a frame of v costs about what `last` cost: the same kind, limit, size and constant,
// and the zoom within a factor of two (a pan or a wheel notch away).
bool costsAlike(const LastFrame& last, const ViewRecord& v) {
    const ViewRecord& l = last.view;
    double ratio = v.params.zoom / l.params.zoom;
    return last.valid && l.mode == v.mode && l.params.maxIter == v.params.maxIter && l.width == v.width &&
           l.height == v.height && l.params.cRe == v.params.cRe && l.params.cIm == v.params.cIm && ratio >= 0.5 &&
           ratio <= 2;
}

// The block of a deep frame's preview, and of the finer one that follows when the frame is
// longer than kFinerAbove (it costs about a sixteenth of the frame).
constexpr int32_t kDeepBlock = 8;
constexpr int32_t kDeepFinerBlock = 4;

// The same centre a block to a pixel: a shallower frame, which the reference serves.
DeepRequest blockRequest(const DeepRequest& req, int32_t block) {
    DeepRequest small = req;
    small.width = (req.width + block - 1) / block;
    small.height = (req.height + block - 1) / block;
    small.coords.zoom.mul(req.width);
    small.coords.zoom.div(static_cast<long>(small.width) * block);
    return small;
}

// The counts of a sample of the frame, for the automatic limit; false when stopped or short of
// memory (the limit then stays).
bool sampleLimit(const ViewRecord& v, bool deep, const DeepReference* ref, CountSummary& out) {
    std::vector<int32_t> n;
    std::string error;
    if (!sampleCounts(v, deep, n, &sched.gate.stop, error, ref)) return false;
    out = summariseCounts(n.data(), n.size(), v.params.maxIter);
    return true;
}

// A frame coloured from the kept counts, no iteration. Render: not handed over for want of memory
// (the buffer, the auto period's samples), so the frame is rendered as usual.
enum class Recolour { Done, Stopped, Render };
// shading: the derivative's, from the kept derivative values, or null.
Recolour recolour(const FrameRequest& r, const CycleColouring& how, bool cycle, const DerivativeShading* shading,
                  double t0, uint64_t id, FrameBuffer& work, const KeptCounts& k, const DeepReference* ref) {
    const int32_t w = r.view.width, h = r.view.height;
    if (!sizeFrameBuffer(work, w, h)) return Recolour::Render;
    double period = 0;
    try {
        if (shading)
            period = colourShadedCounts(how, cycle, *shading, k.n.data(), k.r2.data(), k.zd.data(), 0, 0, w, h, work,
                                        RenderKernel::Fast);
        else
            period = colourCounts(how, cycle, k.n.data(), k.r2.data(), 0, 0, w, h, work, RenderKernel::Fast);
    } catch (const std::bad_alloc&) {
        return Recolour::Render;
    }
    if (sched.gate.stop.load()) return Recolour::Stopped;
    FrameNews n;
    n.request = r;
    n.complete = true;
    n.recoloured = true;
    n.colourPeriod = period;
    n.seconds = wallSeconds() - t0;
    if (r.autoLimit) n.sampled = sampleLimit(r.view, ref != nullptr, ref, n.limitSample);
    if (sched.gate.stop.load()) return Recolour::Stopped;
    handOver(id, n, &work, nullptr);
    return Recolour::Done;
}

// Whether a deep frame of this size is drawn in lattice passes: the offsets of every lattice
// scale exactly when both sides are multiples of the coarsest block.
bool passesFit(int32_t w, int32_t h) {
    return w > kDeepBlock && h > kDeepBlock && w % kDeepBlock == 0 && h % kDeepBlock == 0;
}

// The rows the passes iterate, for the progress figure.
int32_t passRows(int32_t h) {
    int32_t rows = 0;
    for (int32_t s = kDeepBlock; s >= 1; s /= 2)
        for (const DeepLattice& l : passLattices(s, kDeepBlock)) {
            const int32_t points = (h - l.b + l.k - 1) / l.k;
            rows += l.first < points ? (points - l.first + l.step - 1) / l.step : 0;
        }
    return rows;
}

enum class Passes { Done, Stopped, Fallback };

// A deep frame in refining passes: every 8th pixel both ways, then every 4th, every 2nd, then
// all, each pass iterating only the pixels new to it into the kept counts, so a preview costs the
// frame no more than its colouring. A pass is shown (its points as blocks) while the rest of the
// frame will take longer than a refresh, by the estimate of the first pass. The frame is then coloured from the counts: the very
// pixels renderDeep draws. Fallback: no memory for the counts, nothing shown.
Passes renderInPasses(const FrameRequest& r, const DeepRequest& req, double t0, uint64_t id, FrameBuffer& work,
                      FrameBuffer& coarse, const DeepReference& ref, KeptCounts& counts, DeepControl& c) {
    const int32_t w = req.width, h = req.height;
    if (!counts.reserve(w, h)) return Passes::Fallback;
    {
        std::lock_guard<std::mutex> g(sched.lock);
        sched.rows = passRows(h);
    }
    int32_t* n = counts.n.data();
    double* r2 = counts.r2.data();
    const bool cycle = req.colouring == Colouring::Cycle;
    std::vector<int32_t> pn;
    std::vector<double> pr2;
    const double start = wallSeconds();
    double estimate = 0;
    // The passes not shown go into the loop of the next one: each loop ends waiting for its
    // slowest row.
    std::vector<DeepLattice> parts;
    for (int32_t s = kDeepBlock; s >= 1; s /= 2) {
        const std::vector<DeepLattice> own = passLattices(s, kDeepBlock);
        parts.insert(parts.end(), own.begin(), own.end());
        const bool shown = s > 1 && (s == kDeepBlock || estimate * (1.0 - 1.0 / (s * s)) > kPreviewAbove);
        if (s > 1 && !shown) continue;
        deepLatticeCounts(req, ref, parts, n, r2, c);
        parts.clear();
        if (s == kDeepBlock) estimate = (wallSeconds() - start) * s * s;
        if (sched.gate.stop.load()) {
            counts.drop();
            return Passes::Stopped;
        }
        if (s == 1 || estimate * (1.0 - 1.0 / (s * s)) <= kPreviewAbove) continue;
        const int32_t cw = w / s, ch = h / s;
        try {
            gatherPoints(n, r2, w, h, s, kFastColourPad, pn, pr2);
            if (!sizeFrameBuffer(coarse, cw, ch)) continue;
            colourCounts(cycleColouringOf(req), cycle, pn.data(), pr2.data(), 0, 0, cw, ch, coarse, RenderKernel::Fast);
        } catch (const std::bad_alloc&) {
            continue;  // no preview; the frame goes on
        }
        FrameNews news;
        news.request = r;
        news.block = s;
        if (!handOver(id, news, nullptr, &coarse)) {
            counts.drop();
            return Passes::Stopped;
        }
    }
    // The counts hold their pad already (reserve), past the w x h the passes wrote.
    if (!sizeFrameBuffer(work, w, h)) {
        fail(id);
        return Passes::Stopped;
    }
    double period = 0;
    try {
        period = colourCounts(cycleColouringOf(req), cycle, n, r2, 0, 0, w, h, work, RenderKernel::Fast);
    } catch (const std::bad_alloc&) {
        counts.drop();
        return Passes::Fallback;
    }
    counts.valid = true;
    counts.deep = true;
    counts.request = req;
    FrameNews news;
    news.request = r;
    news.complete = true;
    news.colourPeriod = period;
    news.seconds = wallSeconds() - t0;
    if (r.autoLimit) news.sampled = sampleLimit(r.view, true, &ref, news.limitSample);
    if (sched.gate.stop.load()) return Passes::Stopped;
    handOver(id, news, &work, nullptr);
    return Passes::Done;
}

// A deep frame: the reference (kept for a frame that differs only in colour), then the frame in
// refining passes; a frame whose sides do not fit the lattices gets a preview of one point a
// block drawn from the reference first.
void renderDeepStages(const FrameRequest& r, const DeepRequest& req, double t0, uint64_t id, FrameBuffer& work,
                      FrameBuffer& coarse, KeptReference& kept, KeptCounts& counts) {
    const int32_t w = req.width, h = req.height;
    const bool cycle = req.colouring == Colouring::Cycle;
    if (countsServe(counts, req) && kept.ref) {
        {
            std::lock_guard<std::mutex> g(sched.lock);
            sched.referenceOf = 0;
            sched.rows = h;
        }
        const DerivativeShading shading = deepShadingOf(req);
        const Recolour done = recolour(r, cycleColouringOf(req), cycle, deepNeedsDerivative(req) ? &shading : nullptr, t0,
                                       id, work, counts, kept.ref.get());
        if (done != Recolour::Render) return;
    }
    counts.drop();
    // The passes keep counts and |z|^2 alone: not for the derivative or the roots.
    const bool passes = passesFit(w, h) && deepLatticesServe(req) && !deepNeedsDerivative(req) && !deepRootsColouring(req);
    const bool preview = !passes && w > kDeepBlock && h > kDeepBlock;
    const DeepRequest small = blockRequest(req, preview ? kDeepBlock : 1);
    DeepControl c;
    c.cancel = &sched.gate.stop;
    c.referenceDone = &sched.referenceDone;
    c.rowsDone = &sched.gate.rowsDone;
    // Past 1e270 the preview's offsets reach a little further than the frame's: it builds tables
    // of its own, which the memory check counts.
    if (preview) c.besideBytes = deepFrameTablesEstimate(req, small);
    if (!referenceServes(kept, req)) {
        kept = KeptReference{};
        std::string error;
        std::shared_ptr<const DeepReference> ref;
        try {
            ref = buildDeepReference(req, c, error);
        } catch (const std::bad_alloc&) {
            ref.reset();
            error = "out of memory for the reference orbit";
        }
        if (sched.gate.stop.load()) return;
        if (!ref) return refuse(id, r, error);
        kept.ref = ref;
        kept.request = req;
    }
    {
        std::lock_guard<std::mutex> g(sched.lock);
        sched.referenceOf = 0;
        sched.rows = req.height;
    }
    if (passes) {
        sched.gate.rowsDone.store(0);
        if (renderInPasses(r, req, t0, id, work, coarse, *kept.ref, counts, c) != Passes::Fallback) return;
        if (sched.gate.stop.load()) return;
    }
    if (preview) {
        DeepControl quiet;
        quiet.cancel = &sched.gate.stop;
        // Each preview block by block; the finer one only where the frame will be long.
        auto show = [&](const DeepRequest& q, int32_t block) {
            if (!sizeFrameBuffer(coarse, q.width, q.height)) {
                fail(id);
                return false;
            }
            renderDeep(q, *kept.ref, PaintRect{0, 0, q.width, q.height}, coarse, quiet);
            if (sched.gate.stop.load()) return false;
            FrameNews n;
            n.request = r;
            n.block = block;
            return handOver(id, n, nullptr, &coarse);
        };
        const double start = wallSeconds();
        if (!show(small, kDeepBlock)) return;
        const double frame = (wallSeconds() - start) * kDeepBlock * kDeepBlock;
        if (frame > kFinerAbove && !show(blockRequest(req, kDeepFinerBlock), kDeepFinerBlock)) return;
    }
    if (!sizeFrameBuffer(work, w, h)) return fail(id);
    sched.gate.rowsDone.store(0);
    double period = 0;
    c.periodUsed = &period;
    // The counts first, kept for a recolouring: renderDeep's very pixels and colours (with the
    // derivative values where the colours need them).
    const bool derivative = deepNeedsDerivative(req);
    if (!deepRootsColouring(req) && counts.reserve(w, h, derivative)) {
        try {
            if (derivative) {
                deepDerivativeCounts(req, *kept.ref, PaintRect{0, 0, w, h}, counts.n.data(), counts.r2.data(),
                                     counts.zd.data(), c);
                if (sched.gate.stop.load()) return counts.drop();
                period = colourShadedCounts(cycleColouringOf(req), cycle, deepShadingOf(req), counts.n.data(),
                                            counts.r2.data(), counts.zd.data(), 0, 0, w, h, work, RenderKernel::Fast);
            } else {
                deepEscapeCounts(req, *kept.ref, PaintRect{0, 0, w, h}, counts.n, &counts.r2, c);
                if (sched.gate.stop.load()) return counts.drop();
                counts.pad();
                period = colourCounts(cycleColouringOf(req), cycle, counts.n.data(), counts.r2.data(), 0, 0, w, h, work,
                                      RenderKernel::Fast);
            }
            counts.valid = true;
            counts.deep = true;
            counts.request = req;
        } catch (const std::bad_alloc&) {
            counts.drop();
        }
    }
    if (!counts.valid) renderDeep(req, *kept.ref, PaintRect{0, 0, w, h}, work, c);
    if (sched.gate.stop.load()) return;
    FrameNews n;
    n.request = r;
    n.complete = true;
    n.colourPeriod = period;
    n.seconds = wallSeconds() - t0;
    if (r.autoLimit) n.sampled = sampleLimit(r.view, true, kept.ref.get(), n.limitSample);
    if (sched.gate.stop.load()) return;
    handOver(id, n, &work, nullptr);
}

void renderStages(const FrameRequest& r, double t0, uint64_t id, FrameBuffer& work, FrameBuffer& coarse,
                  LastFrame& last, KeptReference& kept, KeptCounts& counts) {
    const ViewRecord& v = r.view;
    if (std::optional<DeepRequest> req = deepRequestOf(v)) {
        {
            std::lock_guard<std::mutex> g(sched.lock);
            sched.deep = true;
            sched.referenceOf = referenceServes(kept, *req) ? 0 : static_cast<uint64_t>(std::max(req->maxIter, 1));
        }
        last.valid = false;
        return renderDeepStages(r, *req, t0, id, work, coarse, kept, counts);
    }
    ScopedRowGate bound(&sched.gate);
    const bool cycle = v.colouring == Colouring::Cycle;
    if (countsServe(counts, v)) {
        {
            std::lock_guard<std::mutex> g(sched.lock);
            sched.rows = v.height;
        }
        const DerivativeShading shading = derivativeShadingOf(v, computePixelMapping(v.width, v.height, v.params.zoom).pixelScale);
        if (recolour(r, cycleColouringOf(v), cycle, needsDerivative(v) ? &shading : nullptr, t0, id, work, counts,
                     nullptr) != Recolour::Render)
            return;
    }
    // Not served: the frame is rendered, into the same buffers (fresh ones fault in a page
    // every 4 KiB, a good part of a derivative frame's time).
    counts.valid = false;
    // The cycling colouring's counts did not fit: the window keeps its picture, as for a refused view.
    bool noCounts = false;
    double estimate = last.seconds;
    bool probed = false;
    if (!costsAlike(last, v)) {
        double probeStart = wallSeconds();
        {
            ScopedPoolThreads alone(1);
            if (!renderCoarse(RenderKernel::Fast, v, kProbeBlock, coarse, &noCounts)) return fail(id);
            if (noCounts) return refuse(id, r, kNoCountsMemory);
        }
        estimate = (wallSeconds() - probeStart) * kProbeBlock * kProbeBlock / poolThreadsHere();
        probed = true;
        if (sched.gate.stop.load()) return;
    }
    if (estimate > kPreviewAbove) {
        // The finest blocks whose preview fits the budget.
        int32_t block = kProbeBlock;
        while (block > kFinerBlock && estimate / ((block / 2) * (block / 2)) < kPreviewBudget) block /= 2;
        FrameNews n;
        n.request = r;
        n.block = block;
        if (block != kProbeBlock || !probed) {
            if (!renderCoarse(RenderKernel::Fast, v, block, coarse, &noCounts)) return fail(id);
            if (noCounts) return refuse(id, r, kNoCountsMemory);
            if (sched.gate.stop.load()) return;
        }
        if (!handOver(id, n, nullptr, &coarse)) return;
        if (estimate > kFinerAbove && block > kFinerBlock) {
            if (!renderCoarse(RenderKernel::Fast, v, kFinerBlock, coarse, &noCounts)) return fail(id);
            if (noCounts) return refuse(id, r, kNoCountsMemory);
            if (sched.gate.stop.load()) return;
            n.block = kFinerBlock;
            if (!handOver(id, n, nullptr, &coarse)) return;
        }
    }
    if (!sizeFrameBuffer(work, v.width, v.height)) return fail(id);
    sched.gate.rowsDone.store(0);
    {
        std::lock_guard<std::mutex> g(sched.lock);
        sched.rows = v.height;
    }
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    double renderStart = wallSeconds();
    double period = 0;
    // The counts first where they make the colours, kept for a recolouring (renderRect's pixels);
    // with the derivative values where the colours need them.
    const bool derivative = needsDerivative(v);
    if ((derivative || coloursFromCounts(v)) && counts.reserve(v.width, v.height, derivative)) {
        try {
            const PaintRect all{0, 0, v.width, v.height};
            if (derivative) {
                derivativeCountsFast(v.mode, v.params, m, all, counts.n.data(), counts.r2.data(), counts.zd.data());
                if (sched.gate.stop.load()) return counts.drop();
                period = colourShadedCounts(cycleColouringOf(v), cycle, derivativeShadingOf(v, m.pixelScale),
                                            counts.n.data(), counts.r2.data(), counts.zd.data(), 0, 0, v.width,
                                            v.height, work, RenderKernel::Fast);
            } else {
                countsFast(v.mode, v.params, m, all, counts.n.data(), counts.r2.data());
                if (sched.gate.stop.load()) return counts.drop();
                period = colourCounts(cycleColouringOf(v), cycle, counts.n.data(), counts.r2.data(), 0, 0, v.width,
                                      v.height, work, RenderKernel::Fast);
            }
            counts.valid = true;
            counts.deep = false;
            counts.view = v;
        } catch (const std::bad_alloc&) {
            counts.drop();
        }
    }
    if (!counts.valid)
        renderRect(RenderKernel::Fast, v, m, PaintRect{0, 0, v.width, v.height}, work, &period, &noCounts);
    if (sched.gate.stop.load()) return;
    if (noCounts) return refuse(id, r, kNoCountsMemory);
    last.valid = true;
    last.view = v;
    last.seconds = wallSeconds() - renderStart;
    FrameNews n;
    n.request = r;
    n.complete = true;
    n.seconds = wallSeconds() - t0;
    n.colourPeriod = period;
    if (r.autoLimit) n.sampled = sampleLimit(r.view, false, nullptr, n.limitSample);
    if (sched.gate.stop.load()) return;
    handOver(id, n, &work, nullptr);
}

// A file frame whole, no previews; false when stopped (cancel set) before its end.
bool renderWhole(const FrameRequest& r, FileFrame& out, KeptReference& kept, const std::atomic<bool>* cancel) {
    const ViewRecord& v = r.view;
    double seconds = 0;
    if (std::optional<DeepRequest> req = deepRequestOf(v)) {
        DeepControl c;
        c.cancel = cancel;
        if (!referenceServes(kept, *req)) {
            kept = KeptReference{};
            std::string error;
            std::shared_ptr<const DeepReference> ref;
            try {
                ref = buildDeepReference(*req, c, error);
            } catch (const std::bad_alloc&) {
                ref.reset();
                error = "out of memory for the reference orbit";
            }
            if (cancel && cancel->load()) return false;
            if (!ref) {
                out.refused = error.empty() ? "the reference orbit could not be built" : error;
                return true;
            }
            kept.ref = ref;
            kept.request = *req;
        }
        if (!sizeFrameBuffer(out.frame, v.width, v.height)) {
            out.failed = true;
            return true;
        }
        double start = wallSeconds();
        c.periodUsed = &out.colourPeriod;
        renderDeep(*req, *kept.ref, PaintRect{0, 0, v.width, v.height}, out.frame, c);
        seconds = wallSeconds() - start;
    } else {
        if (!sizeFrameBuffer(out.frame, v.width, v.height)) {
            out.failed = true;
            return true;
        }
        bool noCounts = false;
        double start = wallSeconds();
        renderRect(RenderKernel::Fast, v, computePixelMapping(v.width, v.height, v.params.zoom),
                   PaintRect{0, 0, v.width, v.height}, out.frame, &out.colourPeriod, &noCounts);
        seconds = wallSeconds() - start;
        if (noCounts) out.refused = kNoCountsMemory;
    }
    if (cancel && cancel->load()) return false;
    if (r.hudVisible && out.refused.empty()) drawHud(out.frame, shownView(v), seconds, out.colourPeriod);
    return true;
}

// One waiting file frame, while no window frame waits; called with the lock held, returns with it.
void renderFileFrame(std::unique_lock<std::mutex>& g, KeptReference& kept) {
    std::pair<FrameRequest, uint64_t> job = sched.files.front();
    sched.files.pop_front();
    sched.gate.stop.store(false);
    g.unlock();
    FileFrame done;
    done.tag = job.second;
    bool whole;
    {
        ScopedRowGate bound(&sched.gate);
        whole = renderWhole(job.first, done, kept, &sched.gate.stop);
    }
    g.lock();
    if (!whole) {
        // A window frame came first; this one starts again after it.
        freeFrameBuffer(done.frame);
        if (!sched.quit) sched.files.push_front(job);
        return;
    }
    sched.filesDone.push_back(done);
    g.unlock();
    platformWakeLoop();
    g.lock();
}

void renderLoop() {
    FrameBuffer work, coarse;
    LastFrame last;
    KeptReference kept;
    KeptCounts counts;
    std::unique_lock<std::mutex> g(sched.lock);
    for (;;) {
        // One file frame at a time waits for the loop, which may be busy with input for a while.
        sched.wake.wait(g, [] {
            return sched.quit || sched.waiting || (!sched.files.empty() && sched.filesDone.empty());
        });
        if (sched.quit) break;
        if (!sched.waiting) {
            renderFileFrame(g, kept);
            continue;
        }
        FrameRequest r = sched.next;
        double t0 = sched.nextT0;
        uint64_t id = sched.nextId;
        sched.waiting = false;
        sched.current = r;
        sched.currentId = id;
        sched.rendering = true;
        sched.rows = 0;
        sched.deep = false;
        sched.referenceOf = 0;
        sched.referenceDone.store(0);
        sched.gate.stop.store(false);
        sched.gate.rowsDone.store(0);
        g.unlock();
        renderStages(r, t0, id, work, coarse, last, kept, counts);
        g.lock();
        sched.rendering = false;
    }
    sched.ended = true;
    for (FileFrame& f : sched.filesDone) freeFrameBuffer(f.frame);
    sched.filesDone.clear();
    g.unlock();
    sched.endedSignal.notify_all();
    freeFrameBuffer(work);
    freeFrameBuffer(coarse);
    // The reference's MPFR keeps caches per thread; this one ends here.
    kept = KeptReference{};
    BigFloat::freeThreadCaches();
}

}  // namespace

// The whole view (its == takes every member) and what the display and the limit add to it.
bool sameFrame(const FrameRequest& a, const FrameRequest& b) {
    return a.view == b.view && a.hudVisible == b.hudVisible && (a.hudVisible == 0 || a.hudNote == b.hudNote) &&
           a.autoLimit == b.autoLimit;
}

void enableFrameThread() {
    std::lock_guard<std::mutex> g(sched.lock);
    if (sched.enabled) return;
    sched.enabled = true;
    sched.thread = std::thread(renderLoop);
}

bool frameThreadEnabled() {
    std::lock_guard<std::mutex> g(sched.lock);
    return sched.enabled && !sched.quit;
}

void requestFrame(const FrameRequest& r, double t0) {
    {
        std::lock_guard<std::mutex> g(sched.lock);
        sched.next = r;
        sched.nextT0 = t0;
        sched.nextId = ++sched.issued;
        sched.waiting = true;
        sched.newsReady = false;
        sched.gate.stop.store(true);
    }
    sched.wake.notify_one();
}

void cancelFrame() {
    std::lock_guard<std::mutex> g(sched.lock);
    ++sched.issued;
    sched.waiting = false;
    sched.newsReady = false;
    sched.gate.stop.store(true);
}

bool frameRequested(const FrameRequest& r) {
    std::lock_guard<std::mutex> g(sched.lock);
    if (sched.waiting) return sameFrame(sched.next, r);
    return sched.rendering && sched.currentId == sched.issued && sameFrame(sched.current, r);
}

bool frameRunning() {
    std::lock_guard<std::mutex> g(sched.lock);
    return sched.waiting || (sched.rendering && sched.currentId == sched.issued);
}

double frameProgress() {
    std::lock_guard<std::mutex> g(sched.lock);
    if (sched.rendering && sched.referenceOf > 0) {
        double done = static_cast<double>(sched.referenceDone.load()) / static_cast<double>(sched.referenceOf);
        return done > 1 ? 1 : done;
    }
    if (!sched.rendering || sched.rows <= 0) return 0;
    double done = static_cast<double>(sched.gate.rowsDone.load()) / sched.rows;
    return done > 1 ? 1 : done;
}

DeepPaint paintDeepFrame(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                         double& lastRenderSeconds, double* colourPeriod, std::string* refused, const char* hudNote) {
    std::optional<DeepRequest> req = deepRequestOf(view);
    if (!req) return DeepPaint::NotDeep;
    if (!sizeFrameBuffer(fb, view.width, view.height)) return DeepPaint::Failed;
    std::string error;
    std::shared_ptr<const DeepReference> ref;
    try {
        ref = buildDeepReference(*req, DeepControl{}, error);
    } catch (const std::bad_alloc&) {
        ref.reset();
        error = "out of memory for the reference orbit";
    }
    if (!ref) {
        // The rows stay dark rather than show what the buffer held.
        for (int32_t y = std::max(0, rect.top); y < std::min(fb.height, rect.bottom); ++y)
            std::memset(frameRow(fb, y), 0, static_cast<size_t>(fb.stride));
        if (refused) *refused = error.empty() ? "the reference orbit could not be built" : error;
        return DeepPaint::Refused;
    }
    double period = 0;
    DeepControl c;
    c.periodUsed = &period;
    renderDeep(*req, *ref, rect, fb, c);
    lastRenderSeconds = wallSeconds() - t0;
    if (colourPeriod) *colourPeriod = period;
    if (hudVisible) drawHud(fb, shownView(view), lastRenderSeconds, period, hudNote);
    return DeepPaint::Done;
}

ViewRecord shownView(const ViewRecord& view) {
    ViewRecord v = view;
    if (!v.deep)
        if (std::optional<DeepRequest> req = deepRequestOf(view)) v.deep = req->coords;
    return v;
}

bool deepFrameRunning() {
    std::lock_guard<std::mutex> g(sched.lock);
    return sched.rendering && sched.currentId == sched.issued && sched.deep;
}

const char* frameStage() {
    std::lock_guard<std::mutex> g(sched.lock);
    return sched.rendering && sched.referenceOf > 0 ? "reference" : "rendering";
}

FrameNews takeFrameNews(FrameBuffer& fb) {
    std::lock_guard<std::mutex> g(sched.lock);
    if (!sched.newsReady) return FrameNews{};
    sched.newsReady = false;
    if (!sched.news.failed && sched.news.refused.empty()) std::swap(fb, sched.handed);
    return sched.news;
}

bool stopFrameThread(double waitSeconds) {
    std::unique_lock<std::mutex> g(sched.lock);
    if (!sched.enabled) return true;
    sched.quit = true;
    sched.waiting = false;
    sched.gate.stop.store(true);
    g.unlock();
    sched.wake.notify_one();
    g.lock();
    bool ended = sched.endedSignal.wait_for(g, std::chrono::duration<double>(waitSeconds), [] { return sched.ended; });
    g.unlock();
    if (ended) {
        sched.thread.join();
        freeFrameBuffer(sched.handed);
    } else {
        sched.thread.detach();
    }
    return ended;
}

void requestFileFrame(const FrameRequest& r, uint64_t tag) {
    {
        std::lock_guard<std::mutex> g(sched.lock);
        sched.files.emplace_back(r, tag);
    }
    sched.wake.notify_one();
}

bool takeFileFrame(FileFrame& out) {
    {
        std::lock_guard<std::mutex> g(sched.lock);
        if (sched.filesDone.empty()) return false;
        freeFrameBuffer(out.frame);
        out = sched.filesDone.front();
        sched.filesDone.pop_front();
    }
    sched.wake.notify_one();
    return true;
}

FileFrame renderFileFrameHere(const FrameRequest& r, uint64_t tag) {
    FileFrame out;
    out.tag = tag;
    KeptReference kept;
    renderWhole(r, out, kept, nullptr);
    return out;
}
