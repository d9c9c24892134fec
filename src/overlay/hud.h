// The heads-up display: crosshair, status line and captions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "view/view.h"
#include "render/frame_buffer.h"

extern const char kTitleCaption[];
extern const char kCreditCaption[];

// The status line of the mode into a 256-byte buffer, cut to 255 characters; returns its length.
size_t formatStatusLine(char (&out)[256], const FractalParams& p, FractalMode mode, double renderSeconds,
                        int32_t width, int32_t height);

void drawHud(const FrameBuffer& fb, const FractalParams& p, FractalMode mode, double lastRenderSeconds);
