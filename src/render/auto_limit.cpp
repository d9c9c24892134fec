/*
 * Finds an iteration limit by counting small samples of a view. chooseAutoLimit loops:
 * sampleCounts fills the counts at the current limit, summariseCounts condenses them, and
 * AutoLimitTrack::next turns the summary into the next limit by way of limitMove. The track
 * carries direction and blind doublings from round to round, so one track must see its samples in
 * order.
 */
#include "render/auto_limit.h"

#include <algorithm>
#include <memory>
#include <new>

#include "render/deep/deep_render.h"
#include "render/frame_buffer.h"
#include "render/kernels_fast.h"

// With a limit of 1000, a count of 1000 is at the limit, 500 to 999 are late, and highest takes
// the largest count below 1000.
CountSummary summariseCounts(const int32_t* n, size_t count, int32_t limit) {
    CountSummary s;
    s.pixels = static_cast<int64_t>(count);
    const int32_t half = limit / 2;
    for (size_t i = 0; i < count; ++i) {
        if (n[i] >= limit) {
            ++s.atLimit;
            continue;
        }
        if (n[i] >= half) ++s.late;
        s.highest = std::max(s.highest, n[i]);
    }
    return s;
}

LimitMove limitMove(const CountSummary& s, int32_t limit) {
    if (s.pixels == 0) return LimitMove::Keep;
    // Nothing escaped at all: the view may lie wholly inside, or its escapes come later still.
    const bool unknown = s.highest == 0 && s.late == 0;
    // A sample of 65536 pixels needs 66 late ones to double. The last test keeps the doubled limit
    // within kAutoLimitMax.
    if (s.atLimit > 0 && (unknown || s.late * kLateShare > s.pixels) && limit <= kAutoLimitMax / 2)
        return LimitMove::Double;
    // With a highest count of 100, a limit of 1024 halves to 512, but 800 stays.
    if (!unknown && static_cast<int64_t>(s.highest) * 8 < limit && limit / 2 >= kAutoLimitMin) return LimitMove::Halve;
    return LimitMove::Keep;
}

int32_t AutoLimitTrack::next(const CountSummary& s, int32_t limit) {
    if (done) return limit;
    const LimitMove m = limitMove(s, limit);
    if (m == LimitMove::Keep || (direction != LimitMove::Keep && m != direction)) {
        done = true;
        return limit;
    }
    if (direction == LimitMove::Keep) start = limit;
    direction = m;
    if (m == LimitMove::Double && s.highest == 0) {
        // The thirteenth blind doubling in a row gives up.
        if (++blind > kBlindDoublings) {
            done = true;
            return start;
        }
    } else {
        blind = 0;
    }
    return m == LimitMove::Double ? limit * 2 : limit / 2;
}

bool sampleCounts(const ViewRecord& v, bool deep, std::vector<int32_t>& n, const std::atomic<bool>* cancel,
                  std::string& error, const DeepReference* given) {
    const int32_t side = std::max(v.width, v.height);
    // One divisor serves both sides and keeps the proportions: 1920 by 1080 gives 8, so a sample
    // of 240 by 135.
    const int32_t k = std::max(1, (side + kAutoLimitSampleSide - 1) / kAutoLimitSampleSide);
    // The width spans 1/zoom whatever the size: the smaller frame shows the same part of the plane.
    const int32_t w = std::max(1, (v.width + k - 1) / k), h = std::max(1, (v.height + k - 1) / k);
    try {
        n.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        if (!deep) {
            std::vector<double> r2(n.size());
            countsFast(v.mode, v.params, computePixelMapping(w, h, v.params.zoom), PaintRect{0, 0, w, h}, n.data(),
                       r2.data());
            return true;
        }
        DeepRequest r = deepRequestFor(v);
        r.width = w;
        r.height = h;
        DeepControl c;
        c.cancel = cancel;
        std::shared_ptr<const DeepReference> built;
        if (!given) {
            built = buildDeepReference(r, c, error);
            if (!built) return false;
        }
        deepEscapeCounts(r, given ? *given : *built, PaintRect{0, 0, w, h}, n, nullptr, c);
        // Cancelled counts may be incomplete, so they are not handed on as a success.
        if (cancel && cancel->load()) {
            error = "cancelled";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the automatic iteration limit's sample";
        return false;
    }
}

int32_t chooseAutoLimit(const ViewRecord& v, bool deep, const std::atomic<bool>* cancel, std::string& error) {
    ViewRecord at = v;
    at.params.maxIter = std::clamp(v.params.maxIter, kAutoLimitMin, kAutoLimitMax);
    AutoLimitTrack track;
    std::vector<int32_t> n;
    for (;;) {
        if (!sampleCounts(at, deep, n, cancel, error)) {
            // A doubled limit the machine cannot take stops the climb where it was.
            if (track.direction != LimitMove::Double || (cancel && cancel->load())) return -1;
            error.clear();
            return at.params.maxIter / 2;
        }
        const int32_t limit = at.params.maxIter;
        at.params.maxIter = track.next(summariseCounts(n.data(), n.size(), limit), limit);
        // A view taken to lie inside keeps the limit it came with.
        if (track.done) return track.blind > kBlindDoublings ? std::max(v.params.maxIter, 1) : at.params.maxIter;
    }
}
