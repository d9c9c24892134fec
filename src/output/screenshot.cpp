// Screenshot naming and writing; the read-back of the window is the platform's.
#include "output/screenshot.h"

#include <cstdio>
#include <filesystem>

#include "output/image_file.h"
#include "output/view_chunk.h"

const char kScreenshotFolder[] = "screenshots";

std::string screenshotStem(const std::tm& local) {
    char stamp[64];
    if (!std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local)) stamp[0] = '\0';
    return std::string(kScreenshotFolder) + "/Screen_" + stamp;
}

std::string writeScreenshot(const FrameBuffer& fb, const ViewRecord& view, const std::tm& local) {
    const int32_t w = view.width, h = view.height;
    if (!fb.pixels || w <= 0 || h <= 0 || w > fb.width || h > fb.height) return {};
    std::vector<uint8_t> rgb = frameToRgb(fb, w, h);
    std::vector<uint8_t> png = encodePng(rgb.data(), w, h, fb.stride);
    if (png.empty() || !embedView(png, view)) return {};
    std::error_code ec;
    std::filesystem::create_directory(kScreenshotFolder, ec);
    // A second picture in the same second, from this explorer or another, gets the next name.
    std::string error;
    return writeFileUnderFreeName(screenshotStem(local), ".png", png, error);
}
