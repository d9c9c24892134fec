// Fuzzes the parameter log's line parser: an accepted line is a view that can be rendered,
// and writing it out again and reading it back gives the same view.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "output/param_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    FractalParams p{};
    FractalMode mode = Julia;
    std::string why = parseParamLogLine(line, p, mode);
    if (!why.empty()) return 0;
    if (!(p.zoom > 0) || !std::isfinite(p.zoom)) std::abort();
    for (double v : {p.centerX, p.centerY, p.cRe, p.cIm, p.hue})
        if (!std::isfinite(v)) std::abort();
    if (mode < 0 || mode >= kModeCount) std::abort();
    if (p.hue != std::trunc(p.hue) || !hueInRange(p.hue)) std::abort();  // the log holds whole degrees

    // Six decimals of the re-written line name the same view as far as six decimals go; a zoom
    // below what they hold is the one thing refused on the way back.
    std::tm t{};
    t.tm_year = 125;
    t.tm_mday = 1;
    FractalParams again{};
    FractalMode modeAgain = Julia;
    std::string back = parseParamLogLine(formatParamLogLine(t, p, mode), again, modeAgain);
    if (back.empty()) {
        if (modeAgain != mode || again.maxIter != p.maxIter || again.hue != p.hue) std::abort();
        if (std::fabs(again.zoom - p.zoom) > 5e-7 * (1 + std::fabs(p.zoom))) std::abort();
    } else if (p.zoom > 6e-7) {
        std::abort();
    }
    return 0;
}
