// Zoom videos from keyframes: one render per zoom step K (x2 by default), each larger than the
// frame, kept as smooth escape counts; every video frame is resampled from the two keyframes
// around it in the counts domain, blended, and coloured with the usual colouring.
#pragma once
#include <cstdint>
#include <string>

#include "tools/keyframe_file.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

// The keyframes of a sequence. Keyframe j is a view of width x height pixels whose pixels are
// those of the frame at zoom z0 K^j (the same size in the plane) but which spans K times the
// frame's width and height (rounded up to keep the frame's pixels on its own): so each frame
// at a zoom from z0 K^(j-1) to z0 K^j lies wholly inside keyframes j - 1 and j, in j at the
// frame's own resolution or finer.
struct KeyframePlan {
    double step = 2;          // K
    int32_t last = 0;         // keyframes 0..last; z0 K^last is at or past the sequence's end
    double span = 0;          // log_K(Z / z0): the sequence's depth in steps
    int32_t width = 0, height = 0;
    RenderOptions keyframes;  // the keyframes as a sequence of their own, for jobFrame
    std::string tag;          // what the files hold it as: the views and sizes they are for
};

// Checks --keyframes and its options against the others. Empty, or one line.
std::string checkKeyframeOptions(const RenderOptions& o);

// log(Z / z0) of the sequence, at the view's precision when it has a deep part.
double keyframeLogDepth(const RenderOptions& o);

// The plan of the options' sequence. Empty, or one line.
std::string makeKeyframePlan(const RenderOptions& o, KeyframePlan& plan);

// The memory the keyframe job holds at its peak beside the program: four keyframes (the two
// around a frame, the last two for an automatic period), the counts of one being rendered, and
// a frame with its counts.
int64_t keyframePeakBytes(const RenderOptions& o);

// Renders keyframe j (steps added to stats). Empty, or one line.
struct DeepReference;
std::string renderKeyframe(const KeyframePlan& plan, const DeepReference* ref, int32_t j, Keyframe& out,
                           JobStats& stats);

// The job of --keyframes: the whole video in one run, only keyframes --keyframe-range into
// --keyframes-dir, or (--assemble) the video from a complete --keyframes-dir.
std::string runKeyframeJob(const RenderOptions& o, JobStats& stats);
