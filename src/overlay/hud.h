// The heads-up display: crosshair, status line and captions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"

extern const char kCreditCaption[];

// The status line of the view into a 256-byte buffer, cut to 255 characters; returns its length.
size_t formatStatusLine(char (&out)[256], const ViewRecord& view, double renderSeconds);

// Over the view's picture in fb (the buffer's own size is the one shown).
void drawHud(const FrameBuffer& fb, const ViewRecord& view, double lastRenderSeconds);
