// The automatic iteration limit: a sample of a view's pixels says whether the limit should
// double (pixels still escape late, so part of the black may be the limit's, not the set's) or
// halve (every escape comes far below it).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "view/view.h"

enum class LimitMove { Keep, Double, Halve };

struct CountSummary {
    int64_t pixels = 0;
    int64_t atLimit = 0;  // stopped at the limit: inside, or not decided yet
    int64_t late = 0;     // escaped in the upper half of the limit
    int32_t highest = 0;  // the largest escaped count, 0 when none escaped
};

// The limits the automatic one moves between.
constexpr int32_t kAutoLimitMin = 64;
constexpr int32_t kAutoLimitMax = 1 << 26;
// Late escapes above this share of the pixels double the limit (one in a thousand).
constexpr int64_t kLateShare = 1000;
// Doublings that find no escape at all before a view is taken to lie inside the set.
constexpr int kBlindDoublings = 12;

CountSummary summariseCounts(const int32_t* n, size_t count, int32_t limit);
LimitMove limitMove(const CountSummary& s, int32_t limit);

// The counts of the view's pixels at a sample size (at most kAutoLimitSampleSide on the longer
// side, the same part of the plane), on the deep engine when `deep`. False with `error` set
// when cancelled or when the memory is not there.
constexpr int32_t kAutoLimitSampleSide = 256;
// With `ref` (a deep reference built for the view at its own size) the sample is drawn from it.
struct DeepReference;
bool sampleCounts(const ViewRecord& v, bool deep, std::vector<int32_t>& n, const std::atomic<bool>* cancel,
                  std::string& error, const DeepReference* ref = nullptr);

// The moves from one limit, sample by sample: the first sets the direction and the limit never
// swings back; more than kBlindDoublings doublings that show no escape at all end at the limit
// the track started from (a view wholly inside keeps its own).
struct AutoLimitTrack {
    LimitMove direction = LimitMove::Keep;
    int blind = 0;
    int32_t start = 0;
    bool done = false;
    // The limit after a sample taken at `limit`; once done, `limit` itself.
    int32_t next(const CountSummary& s, int32_t limit);
};

// From the view's own limit, doubling (or halving) while the sample asks for it; the first move
// sets the direction, so the limit never swings back. -1 with `error` set on a failure.
int32_t chooseAutoLimit(const ViewRecord& v, bool deep, const std::atomic<bool>* cancel, std::string& error);
