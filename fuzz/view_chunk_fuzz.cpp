// Fuzzes the reading of the view chunk: the PNG chunk walk over arbitrary bytes, then the
// strict parse of its text; an accepted view is sane, survives a round trip bit for bit, and
// the display and the log can print it (the hue fits their integer).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "output/param_log.h"
#include "output/view_chunk.h"
#include "overlay/hud.h"

namespace {

void checkText(const std::string& text) {
    ViewRecord v;
    if (!parseViewText(text, v).empty()) return;
    if (!(v.params.zoom > 0) || !std::isfinite(v.params.zoom)) std::abort();
    for (double x : {v.params.centerX, v.params.centerY, v.params.cRe, v.params.cIm, v.params.hue})
        if (!std::isfinite(x)) std::abort();
    if (v.width < 1 || v.height < 1 || (v.banding != 0 && v.banding != 1)) std::abort();
    if (v.mode < 0 || v.mode >= kModeCount) std::abort();
    if (!hueInRange(v.params.hue)) std::abort();
    // What --hud and the log do with the view; the sanitizer watches their conversions.
    char status[256];
    formatStatusLine(status, v, 0.0);
    formatParamLogLine(std::tm{}, v.params, v.mode);
    ViewRecord again;
    if (!parseViewText(formatViewText(v), again).empty()) std::abort();
    if (std::memcmp(&again.params.zoom, &v.params.zoom, 6 * sizeof(double)) != 0) std::abort();
    if (again.params.maxIter != v.params.maxIter || again.mode != v.mode || again.width != v.width ||
        again.height != v.height || again.banding != v.banding)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a whole file, read the way --from-png reads it.
    std::vector<uint8_t> copy(data, data + size);
    if (std::FILE* f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb")) {
        std::string text;
        if (readPngText(f, kViewChunkKeyword, text).empty()) checkText(text);
        std::fclose(f);
    }
    // The bytes as the chunk's text.
    std::string text(reinterpret_cast<const char*>(data), size);
    checkText(text);
    return 0;
}
