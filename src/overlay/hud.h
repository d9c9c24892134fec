// The heads-up display: crosshair, status line and captions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"

extern const char kCreditCaption[];

// The status line of the view into a 256-byte buffer, cut to 255 characters; returns its length.
// The cycling colouring adds "   cycle P=N" (an auto period: "P=auto N", the frame's autoPeriod,
// or "P=auto" while it is not known); the seed colouring's line has nothing added.
// A note (the explorer's "minibrot period 3") goes at the end after three spaces.
size_t formatStatusLine(char (&out)[256], const ViewRecord& view, double renderSeconds, double autoPeriod = 0,
                        const char* note = nullptr);
// A view with a deep part shows its zoom in exponent form, its centre with as many decimals as
// the view's width leaves room for, and "deep" before that.

// Over the view's picture in fb (the buffer's own size is the one shown).
void drawHud(const FrameBuffer& fb, const ViewRecord& view, double lastRenderSeconds, double autoPeriod = 0,
             const char* note = nullptr);
