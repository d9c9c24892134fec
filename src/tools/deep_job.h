// The deep side of a render job: which frames the deep engine draws, the one reference orbit they
// share, and their rows, whole, in bands and with several samples a pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "render/band.h"
#include "render/deep/deep_render.h"
#include "tools/render_options.h"
#include "view/view.h"

// Frame k of the job (0 for a single frame).
struct JobFrame {
    ViewRecord view;       // what its PNG holds: the doubles drawn and, if they do not hold it, the deep part
    bool deep = false;     // drawn by the deep engine
    DeepRequest request;   // when deep: the frame, on the finer grid of the samples when aa > 1
};

JobFrame jobFrame(const RenderOptions& o, int32_t k);

// Whether any frame of the job is deep; then the reference is built once, at the deepest zoom.
bool jobHasDeepFrames(const RenderOptions& o);

// A --reference or --save-reference given to a job without deep frames, which has no reference
// to load or save: one line, or empty.
std::string checkReferenceWanted(const RenderOptions& o);

// The request the shared reference is built from, and its bytes at most (0 without deep frames).
DeepRequest jobReferenceRequest(const RenderOptions& o);
int64_t jobReferenceBytes(const RenderOptions& o);

// Builds the shared reference, drawing its progress when standard error is a terminal, or loads
// it from --reference; then writes it to --save-reference. Empty, or what failed.
std::string buildJobReference(const RenderOptions& o, std::shared_ptr<const DeepReference>& ref);

// The auto colour period of deep frame f as a whole (all its samples when aa > 1), the one a
// single call over the whole frame finds, whatever the bands.
double deepFramePeriod(const RenderOptions& o, const JobFrame& f, const DeepReference& ref);

// Rows [y0, y0 + rows) of a deep frame into dst from row dstRow on. dstIsFrame: dst is the
// whole frame and dstRow is y0, so the engine can write it straight. The sample planes are
// used when aa > 1 (allocated for at least `rows` rows). Returns the iteration steps; periodUsed
// receives the cycling colouring's period (an auto one: deepFramePeriod's).
uint64_t renderDeepRows(const RenderOptions& o, const JobFrame& f, const DeepReference& ref, int32_t y0,
                        int32_t rows, FrameBuffer& dst, int32_t dstRow, bool dstIsFrame, SampleBand& samples,
                        double* periodUsed = nullptr);
