// The process-wide state of the explorer.
#pragma once
#include <cstdint>

#include "app/frame_scheduler.h"
#include "view/view.h"
#include "render/frame_buffer.h"

struct DragState {
    int32_t active;
    int32_t arrowShown;
    int32_t startX, startY;
    int32_t currentX, currentY;
    int32_t shownX, shownY;
    double originCenterX, originCenterY;
};

struct AppState {
    FractalParams juliaParams;
    FractalParams mandelbrotParams;
    FractalParams newtonParams;
    FractalParams* activeParams;  // always the record of mode
    FractalMode mode;
    int32_t hudVisible;
    int32_t banding;
    double lastRenderSeconds;
    FrameBuffer frameBuffer;
    DragState drag;
    int32_t pointerHidden;  // hidden by a press; shown again by its release, once
    // What frameBuffer holds while keptValid is set; a paint of the same frame copies it.
    FrameRequest keptFrame{};
    int32_t keptValid = 0;
};

extern AppState appState;

// Puts every member back to its starting value (frees nothing: the frame buffer must be empty).
void resetAppState();

// The record that belongs to a mode.
FractalParams& paramsOf(FractalMode mode);

// What the window shows at this size: the active mode and record, and the banding.
ViewRecord activeView(int32_t width, int32_t height);
