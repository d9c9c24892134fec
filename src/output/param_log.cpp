// Formatting and appending the parameter log line.
#include "output/param_log.h"

#include <cerrno>
#include <cstdio>

const char kParamLogName[] = "saved.txt";

namespace {

// printf's %f in the "C" locale whatever the process locale says.
void appendFixed(std::string& out, double v, const char* fmt) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, v);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, v);
    big.resize(static_cast<size_t>(n));
    out += big;
}

void fixDecimalPoint(std::string& s, size_t from) {
    // A locale set by a library could turn the point into a comma; the log always has a point.
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] == ',') s[i] = '.';
}

}  // namespace

std::string formatParamLogLine(const std::tm& local, const FractalParams& p, FractalMode mode) {
    char stamp[64];
    size_t len = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line(stamp, len);
    line += ' ';
    size_t numbers = line.size();
    for (double v : {p.zoom, p.centerX, p.centerY, p.cRe, p.cIm}) {
        appendFixed(line, v, "%f");
        line += ' ';
    }
    fixDecimalPoint(line, numbers);
    char ints[64];
    std::snprintf(ints, sizeof ints, "%d %d %d \r\n", static_cast<int>(p.hue), p.maxIter, static_cast<int>(mode));
    line += ints;
    return line;
}

int appendToLog(const char* path, const std::string& line) {
    errno = 0;
    std::FILE* f = std::fopen(path, "ab");
    if (!f) return errno ? errno : EACCES;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    return 0;
}

std::tm localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    std::tm* t = std::localtime(&now);
    if (t) out = *t;
    return out;
}
