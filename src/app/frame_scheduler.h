// The explorer's frames, rendered on a thread of their own so the loop keeps reading input: a
// newer request stops the stale frame between rows, a long frame sends coarse previews first.
#pragma once
#include <cstdint>
#include <string>

#include "render/auto_limit.h"
#include "view/view.h"
#include "render/frame_buffer.h"

// All a frame on the window depends on. The view record carries the client size and, for a
// view past the doubles, its deep part.
struct FrameRequest {
    ViewRecord view;
    int32_t hudVisible = 0;
    std::string hudNote;  // the end of the display's status line (a minibrot's period)
    int32_t autoLimit = 0;  // A: a sample of the finished frame comes with it, for the limit
};

bool sameFrame(const FrameRequest& a, const FrameRequest& b);

// What the render thread has for the loop.
struct FrameNews {
    bool any = false;       // a stage of the newest request is ready (else only progress)
    bool complete = false;  // the full frame; otherwise a preview of blocks
    bool recoloured = false;  // complete: coloured from the last frame's kept counts, not iterated
    bool failed = false;    // its frame buffer could not be allocated
    std::string refused;    // a deep frame's reference orbit was refused: why (its memory, say)
    FrameRequest request;
    double seconds = 0;     // complete: from the request to the end of the render
    int32_t block = 0;      // a preview: pixels a side of one block
    double colourPeriod = 0;  // complete: the cycling colouring's period (0 for the seed one)
    bool sampled = false;     // complete, with autoLimit: the sample's counts
    CountSummary limitSample;
};

// Turns the render thread on (the backends do; without it every frame renders on the caller).
void enableFrameThread();
bool frameThreadEnabled();

// Stops the frame in progress, if any, and renders r from t0 (the paint's timer) on.
void requestFrame(const FrameRequest& r, double t0);

// Drops the frame in progress, if any (the view went back to the kept frame's).
void cancelFrame();

// Whether r is being rendered now or waits to be.
bool frameRequested(const FrameRequest& r);

// Whether any frame is being rendered or waits to be.
bool frameRunning();

// The share of the running frame's rows done, 0 to 1 (of a deep frame's reference orbit first).
double frameProgress();

// paintFrameContent for a view the deep engine draws (the frames rendered on the caller);
// NotDeep for the others, Failed when the buffer or the reference could not be had. The
// cycling colouring's period goes to colourPeriod when given. Refused: the engine would not
// build the reference (too big); why goes to refused, and the rectangle is left dark.
enum class DeepPaint { NotDeep, Done, Failed, Refused };
DeepPaint paintDeepFrame(FrameBuffer& fb, const ViewRecord& view, const PaintRect& rect, int32_t hudVisible, double t0,
                         double& lastRenderSeconds, double* colourPeriod = nullptr,
                         std::string* refused = nullptr, const char* hudNote = nullptr);

// The view as the display shows it: one the deep engine draws with its deep part, so the
// status line says so.
ViewRecord shownView(const ViewRecord& view);

// Whether the frame being rendered is drawn by the deep engine.
bool deepFrameRunning();

// "reference" while a deep frame's reference orbit is built, else "rendering".
const char* frameStage();

// Hands the newest ready stage over by swapping it into fb (fb's old block is reused).
FrameNews takeFrameNews(FrameBuffer& fb);

// F2's frame of a view the window left before that frame was finished: rendered whole for the
// files, after the window's frames (a newer window frame stops it; it starts again later).
struct FileFrame {
    uint64_t tag = 0;
    FrameBuffer frame;        // the finished frame, with the display when its request had it on
    double colourPeriod = 0;  // the cycling colouring's period (0 for the seed one)
    bool failed = false;      // no memory for the frame
    std::string refused;      // why the deep engine would not draw it
};
void requestFileFrame(const FrameRequest& r, uint64_t tag);

// A finished file frame into out (whose old buffer it frees); false when none is ready.
bool takeFileFrame(FileFrame& out);

// The same frame rendered on the caller (without the render thread).
FileFrame renderFileFrameHere(const FrameRequest& r, uint64_t tag);

// Stops rendering for good; true when the render thread has ended within waitSeconds (else it
// is left to the process's end, still stopping).
bool stopFrameThread(double waitSeconds);
