// Fuzzes the renderer's command line: NUL-separated arguments; any accepted set is sane.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/frame_buffer.h"
#include "tools/render_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Starts with one empty argument so that back() is valid from the first byte. The bytes "a",
    // 0, "b" give two arguments, a 0 at the end adds an empty one, and no input gives one empty
    // argument.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    RenderOptions o;
    std::string error = parseRenderOptions(args, o);
    if (!error.empty()) {
        if (error.find('\n') != std::string::npos) std::abort();  // errors are one line
        return 0;
    }
    if (o.view.width < 1 || o.view.height < 1 || !frameSizeFits(o.view.width, o.view.height)) std::abort();
    const FractalParams& p = o.view.params;
    // Written as !(zoom > 0) because a NaN fails every comparison and would slip past zoom <= 0.
    if (!(p.zoom > 0) || !std::isfinite(p.zoom)) std::abort();
    for (double v : {p.centerX, p.centerY, p.cRe, p.cIm, p.hue})
        if (!std::isfinite(v)) std::abort();
    if (o.output.empty()) std::abort();
    if (o.aa < 1 || o.aa > 8 || o.bandRows < 0) std::abort();
    if (o.frames > 0) {
        // Frames count from 0 and lastFrame is included: with 10 frames the last may be 9 at most.
        if (o.firstFrame < 0 || o.firstFrame > o.lastFrame || o.lastFrame >= o.frames) std::abort();
        if (!(o.zoomTo > 0) || !std::isfinite(o.zoomTo)) std::abort();
        // The pattern's one %0Nd is replaced; no '%' reaches a file name.
        if (frameFileName(o.output, o.lastFrame).find('%') != std::string::npos) std::abort();
        // A computed zoom can overflow or reach 0 even when both ends are finite and positive, so
        // it is checked on its own.
        double z = sequenceZoom(o, o.lastFrame);
        if (!(z > 0) || !std::isfinite(z)) std::abort();
    }
    return 0;
}
