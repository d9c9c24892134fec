// Running what the options ask for: one frame or a sequence, whole or in bands, to files.
#pragma once
#include <cstdint>
#include <string>

#include "tools/render_options.h"

struct JobStats {
    double renderSeconds = 0;  // kernels and averaging, without encoding and writing
    uint64_t steps = 0;
    int32_t framesWritten = 0;
    // The deep reference orbit, when a frame needed one: its iterations, bytes and bits.
    double referenceSeconds = 0;
    int64_t referenceIterations = 0;
    int64_t referenceBytes = 0;
    long referenceBits = 0;
    // The cycling colouring's period of the last frame written (an auto one as found; 0: seed).
    double colourPeriod = 0;
};

// The memory the render will need at its peak, in bytes, estimated from the path it takes.
int64_t estimatePeakBytes(const RenderOptions& o);

// Renders and writes every frame. Returns an empty string, or one line saying what failed;
// no partial file is left under a final name.
std::string runRenderJob(const RenderOptions& o, JobStats& stats);

// One frame of the single view of o (frames 0) rendered into an open video, a deep one with a
// reference orbit of its own. Returns an empty string, or one line (the video given up).
struct VideoOut;
std::string renderFrameIntoVideo(const RenderOptions& o, VideoOut& video, JobStats& stats);
