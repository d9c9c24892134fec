// Screenshot naming and writing; the read-back of the window is the platform's.
#include "output/screenshot.h"

#include <cstdio>
#include <filesystem>

#include "output/image_file.h"
#include "output/view_chunk.h"

const char kScreenshotFolder[] = "screenshots";

std::string screenshotPath(const std::tm& local) {
    char stamp[64];
    if (!std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local)) stamp[0] = '\0';
    std::string base = std::string(kScreenshotFolder) + "/Screen_" + stamp;
    std::string path = base + ".png";
    std::error_code ec;
    // A second picture in the same second must not replace the first.
    for (int k = 2; std::filesystem::exists(path, ec) && k < 100000; ++k) path = base + "_" + std::to_string(k) + ".png";
    return path;
}

std::string writeScreenshot(const FrameBuffer& fb, const ViewRecord& view, const std::tm& local) {
    const int32_t w = view.width, h = view.height;
    if (!fb.pixels || w <= 0 || h <= 0 || w > fb.width || h > fb.height) return {};
    std::vector<uint8_t> rgb = frameToRgb(fb, w, h);
    std::vector<uint8_t> png = encodePng(rgb.data(), w, h, fb.stride);
    if (png.empty() || !embedView(png, view)) return {};
    std::error_code ec;
    std::filesystem::create_directory(kScreenshotFolder, ec);
    std::string path = screenshotPath(local);
    std::string error;
    if (!writeFileAtomically(path, png, error)) return {};
    return path;
}
