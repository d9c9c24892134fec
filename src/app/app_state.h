// The process-wide state of the explorer.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>
#include <string>

#include "app/frame_scheduler.h"
#include "render/auto_limit.h"
#include "view/view.h"
#include "render/frame_buffer.h"

constexpr int32_t kClickZoomMin = 2;
constexpr int32_t kClickZoomMax = 256;

struct DragState {
    int32_t active;
    int32_t arrowShown;
    int32_t startX, startY;
    int32_t currentX, currentY;
    int32_t shownX, shownY;
    double originCenterX, originCenterY;
};

// F2 presses on one view, with the time of each press.
struct HeldF2 {
    FrameRequest frame{};
    std::vector<std::tm> presses{};
    uint64_t tag = 0;  // of its file frame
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
    // A deep frame the engine refused (its reference too big): not asked for again.
    FrameRequest refusedFrame{};
    int32_t refusedValid = 0;
    // The window shows the finished frame of windowFrame while windowFinished is set (a preview,
    // a progress figure or an older view's picture clears it).
    FrameRequest windowFrame{};
    int32_t windowFinished = 0;
    // F2 presses that wait for the finished frame of held.frame; those of views the window left
    // before their frames were finished, whose frames are rendered for the files.
    HeldF2 held{};
    std::vector<HeldF2> fileF2{};
    uint64_t lastFileTag = 0;
    // F5 to F7: the colouring and its period (kAutoColourPeriod: auto); the period the picture on
    // the window was coloured with (0 while none is known).
    Colouring colouring = Colouring::Seed;
    double colourPeriod = kAutoColourPeriod;
    double shownColourPeriod = 0;
    // D and S: slope shading's strength (0: off) and the light's angle; the palette comes from the
    // start view only (empty: the built-in one).
    double slopes = 0;
    double slopeAngle = kDefaultSlopeAngle;
    std::vector<uint32_t> palette{};
    // Each mode's high-precision record, once its view went past what the doubles resolve; the
    // record's doubles are then these values rounded.
    std::optional<DeepCoords> deep[kModeCount]{};
    // The deep centre at a drag's press.
    std::optional<DeepCoords> dragOrigin{};
    // The middle button held: a continuous zoom toward the pointer (out: away), stepped from the
    // time of the last step.
    struct ZoomHold {
        int32_t active = 0;
        int32_t out = 0;
        double last = 0;
    } zoomHold{};
    // What the last minibrot search (N) said, at the end of the status line while the view is
    // still the one it belongs to.
    std::string minibrotNote{};
    ViewRecord minibrotNoteView{};
    // A: the iteration limit follows each finished frame's sample, along a track that starts
    // again wherever the view moves to.
    int32_t autoLimit = 0;
    AutoLimitTrack limitTrack{};
    ViewRecord limitTrackView{};
    // [ and ]: the zoom factor of a right click, kClickZoomMin to kClickZoomMax.
    int32_t clickZoom = kClickZoomMin;
};

extern AppState appState;

// Puts every member back to its starting value (frees nothing: the frame buffer must be empty).
void resetAppState();

// The record that belongs to a mode.
FractalParams& paramsOf(FractalMode mode);

// The active mode's deep record (empty on the double path).
std::optional<DeepCoords>& activeDeep();

// What the window shows at this size: the active mode and record, the banding and the colouring.
ViewRecord activeView(int32_t width, int32_t height);

// F5: the cycling colouring, or the seed one when it is on (from D's colourings too: cycling).
void toggleColouring();

// D: the distance colouring (Newton: its roots) on and off, in place of the others.
void toggleShadedColouring();

// S: slope shading on (at kKeySlopes) and off; Shift+S: its light turned by kKeySlopeTurn degrees
// (false, nothing changed, while it is off).
constexpr double kKeySlopes = 0.5;
constexpr double kKeySlopeTurn = 45;
void toggleSlopes();
bool turnSlopeLight();

// F6 and F7: the cycling colouring's period times factor (an auto one starts from the period of
// the picture shown), held between 1/64 and the largest a view takes. False, and nothing
// changed, when the seed colouring is on or an auto period is not known yet.
bool scaleColourPeriod(double factor);
