// The standard views of views.txt, read by the benchmarks and the whole-frame comparison tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "view/view.h"

struct BenchView {
    std::string name;
    FractalMode mode = Julia;
    int32_t width = 0;
    int32_t height = 0;
    FractalParams params{};
    int32_t banding = 0;
};

// One view a line: name mode width height zoom centerX centerY cRe cIm hue maxIter banding;
// '#' starts a comment line. An empty result with the reason in error when the file is bad.
inline std::vector<BenchView> loadBenchViews(const std::string& path, std::string& error) {
    std::vector<BenchView> views;
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return {};
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::istringstream fields(line);
        BenchView v;
        std::string mode;
        FractalParams& p = v.params;
        if (!(fields >> v.name >> mode >> v.width >> v.height >> p.zoom >> p.centerX >> p.centerY >> p.cRe >> p.cIm >>
              p.hue >> p.maxIter >> v.banding) ||
            v.width < 1 || v.height < 1 || !(mode == "julia" || mode == "mandelbrot" || mode == "newton")) {
            error = path + ":" + std::to_string(lineNo) + ": bad view line";
            return {};
        }
        v.mode = mode == "julia" ? Julia : mode == "mandelbrot" ? Mandelbrot : Newton;
        views.push_back(v);
    }
    if (views.empty()) error = path + ": no views";
    return views;
}
