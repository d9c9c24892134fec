// The command line of the headless renderer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/fractal_params.h"
#include "render/paint.h"

struct RenderOptions {
    FractalMode mode = Julia;
    FractalParams params = kJuliaStart;  // the mode's starting record with the options applied
    int32_t width = 1920;
    int32_t height = 1080;
    int32_t banding = 0;
    int32_t hud = 0;
    int32_t threads = 0;  // 0: the runtime's default
    std::optional<double> hudTime;
    RenderKernel kernel = RenderKernel::Fast;
    std::string output;  // "-" for PPM on standard output
    bool help = false;
};

// Parses the arguments after the program name. Returns an empty string, or one line saying
// what is wrong.
std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out);

extern const char kRenderUsage[];
