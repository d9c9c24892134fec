// The screenshot file: its name from the local time, and the PNG of the window's picture.
#pragma once
#include <ctime>
#include <string>

#include "view/view.h"
#include "render/frame_buffer.h"

extern const char kScreenshotFolder[];

// "screenshots/Screen_YYYYmmdd_HHMMSS": the name without its ".png" (or "_2.png", "_3.png", ...
// when taken).
std::string screenshotStem(const std::tm& local);

// Creates the folder, then writes the first view.width x view.height pixels of the buffer as
// PNG under the first free name, never replacing a file (another explorer may share the
// folder), with the view embedded so that orbelin-render --from-png can render it again
// exactly. Returns the path written, or an empty string when nothing was written.
std::string writeScreenshot(const FrameBuffer& fb, const ViewRecord& view, const std::tm& local);
