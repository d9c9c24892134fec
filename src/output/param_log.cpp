// Formatting and appending the parameter log line.
#include "output/param_log.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

// Turns a view and a time into one line of ten space-separated fields and reads such a line back,
// so both directions must agree on field order, separators and number form. formatParamLogLine
// ends the line itself; appendToLog adds nothing. The text keeps six decimals, so parsing refuses
// a zoom that reads as 0, and logRoundingPixels bounds the pixels the lost digits can cost.
const char kParamLogName[] = "saved.txt";

namespace {

// printf's %f in the "C" locale whatever the process locale says.
void appendFixed(std::string& out, double v, const char* fmt) {
    // The longest finite double takes 317 characters in %f (sign, 309 digits, point, 6 decimals),
    // so the log's numbers fit here.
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

// "dddd-dd-dd" or "dd:dd:dd": digits where the pattern has 'd', the separator elsewhere.
bool matchesDigits(const std::string& s, const char* pattern) {
    size_t n = std::char_traits<char>::length(pattern);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        // Only the shape is checked, not the ranges: 99:99:99 passes.
        if (pattern[i] == 'd' ? !digit : s[i] != pattern[i]) return false;
    }
    return true;
}

template <class T>
bool parseNumber(const std::string& s, T& out) {
    const char* last = s.data() + s.size();
    auto r = std::from_chars(s.data(), last, out);
    // from_chars stops at the first character it cannot use, so the whole field must be consumed:
    // "12.5" read as an integer stops at the point and is refused.
    return !s.empty() && r.ec == std::errc() && r.ptr == last;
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
    // The cast drops the hue's fraction: 200.7 is logged, and read back, as 200.
    std::snprintf(ints, sizeof ints, "%d %d %d \r\n", static_cast<int>(p.hue), p.maxIter, static_cast<int>(mode));
    line += ints;
    return line;
}

LogAppend appendToLog(const char* path, const std::string& line) {
    return appendWhole(path, line);
}

std::tm localTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    std::tm* t = std::localtime(&now);
    // localtime returns storage that a later call may overwrite, hence the copy; on null the
    // result stays all zero.
    if (t) out = *t;
    return out;
}

std::string parseParamLogLine(const std::string& line, FractalParams& p, FractalMode& mode) {
    std::string s = line;
    // At most one of each, from the end inwards; a second trailing space would stay and count as
    // an eleventh, empty field.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.empty()) return "empty line";

    std::vector<std::string> f;
    for (size_t pos = 0;;) {
        size_t end = s.find(' ', pos);
        f.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (f.size() != 10)
        return "expected 10 fields (date time zoom centerX centerY cRe cIm hue maxIter mode), found " +
               std::to_string(f.size());
    if (!matchesDigits(f[0], "dddd-dd-dd") || !matchesDigits(f[1], "dd:dd:dd"))
        return "expected the date and time as YYYY-mm-dd HH:MM:SS, found " + quotedField(f[0] + " " + f[1]);

    static const char* const kNames[] = {"zoom", "centerX", "centerY", "cRe", "cIm"};
    double v[5];
    for (int i = 0; i < 5; ++i)
        if (!parseNumber(f[2 + i], v[i]) || !std::isfinite(v[i]))
            return std::string(kNames[i]) + " is not a finite number: " + quotedField(f[2 + i]);
    int32_t hue, maxIter, m;
    if (!parseNumber(f[7], hue)) return "hue is not a 32-bit integer: " + quotedField(f[7]);
    if (!parseNumber(f[8], maxIter)) return "maxIter is not a 32-bit integer: " + quotedField(f[8]);
    if (!parseNumber(f[9], m) || m < 0 || m >= kModeCount) return "mode must be 0, 1 or 2, found " + quotedField(f[9]);
    // A zoom of 0.0000004 is logged as 0.000000, so zero gets a message of its own, apart from
    // negative values.
    if (v[0] == 0)
        return "zoom " + f[2].substr(0, 40) +
               " is below what the log's six decimals can hold; render the view from its screenshot "
               "with --from-png";
    if (v[0] < 0) return "zoom must be positive, found " + quotedField(f[2]);

    // Written only after every check, so a refused line leaves the caller's p and mode as they
    // were.
    p = FractalParams{v[0], v[1], v[2], v[3], v[4], static_cast<double>(hue), maxIter};
    mode = static_cast<FractalMode>(m);
    return {};
}

double logRoundingPixels(const FractalParams& p, int32_t w, int32_t h, double deepest) {
    constexpr double kHalfLastDecimal = 0.5e-6;
    double centre = kHalfLastDecimal * w * deepest;  // a complex unit spans w * zoom pixels
    // The zoom's relative error times half the longer side: at zoom 0.001 in 1000 x 800, 0.5e-6 /
    // 0.001 * 500 = 0.25 pixels.
    double zoom = kHalfLastDecimal / p.zoom * ((w > h ? w : h) / 2.0);
    return centre + zoom;
}
