// What every key, pointer and paint event does to the explorer's state. Backends decode their
// own events into these calls; each handler changes the state first and asks for a repaint last.
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "view/view.h"

// One key press (auto-repeats included) with its virtual-key code (app/keys.h).
void onKeyDown(int32_t key);

// Pointer events in client coordinates; flags of a move are kMkLButton and kMkShift.
void onLeftButtonDown(int32_t x, int32_t y);
void onMouseMove(int32_t x, int32_t y, int32_t flags);
void onLeftButtonUp(int32_t x, int32_t y);
void onMouseWheel(int32_t delta);
// Zooms by 2 toward the point (Shift held: away from it); nothing during a left-button drag.
void onRightButtonDown(int32_t x, int32_t y);

// The middle button held zooms toward the pointer continuously, about x2 a second (Shift at the
// press: away from it), one real frame a step: each tick while animating() takes the step for
// the time since the last one, once the frame of that one is done.
void onMiddleButtonDown(int32_t x, int32_t y);
void onMiddleButtonUp();
bool animating();
void onAnimationTick(double now);
// How often the backends tick while animating().
constexpr int32_t kAnimationTickMs = 16;

// Multiplies the zoom by the factor and moves the centre so that the plane point under client
// point (x, y) stays under it; false (nothing changed) when the zoom would leave the positive
// finite doubles.
bool zoomAboutPoint(FractalParams& p, int32_t x, int32_t y, double factor, ClientSize size);

// The paint cycle. A frame already rendered for the current state is shown again from the
// frame buffer; otherwise the frame is rendered (on the render thread once the backend has
// enabled it, see frame_scheduler.h) while the window keeps what it shows.
void renderFrame();

// The render thread has a stage ready, or a running frame's progress is due (backends call it
// after platformWakeLoop, and every tenth of a second while frameRunning()).
void onRenderNews();

// Ends rendering and a minibrot search at the window's end; false when either could not be waited for
// (the process must then end without running static destructors).
bool finishRendering();

// The window is going away: frees the frame buffer.
void onDestroy();

// F2: one log line, the full-precision view text to saved-views.txt, then a screenshot (also
// when a file cannot be opened).
void appendParamLog();
void appendSavedView();

// The view F2 notes at this size: the active one, an auto colour period as the picture used it.
ViewRecord notedView(int32_t w, int32_t h);
void saveScreenshot();

// Rewrites currentX/currentY of the drag to the nearest multiple of 45 degrees, same length.
void snapDragAngle();

// Inverts the arrow on the window; the same call again removes it.
void drawDragArrow(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
