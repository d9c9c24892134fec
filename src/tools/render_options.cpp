// Parsing and checking the renderer's options.
#include "tools/render_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "output/param_log.h"
#include "output/view_chunk.h"
#include "render/band.h"
#include "render/frame_buffer.h"

const char kRenderUsage[] =
    "usage: orbelin-render [options]\n"
    "Renders views of the explorer without a window and writes them as PNG (or binary PPM);\n"
    "every PNG holds the exact view, for --from-png.\n"
    "  --mode julia|mandelbrot|newton   fractal (default julia)\n"
    "  --from-log FILE[:N]              the view of line N of a parameter log (default the last line)\n"
    "  --from-png FILE                  the exact view embedded in a PNG written by Orbelin\n"
    "  --size WxH                       frame size in pixels, up to 16384x16384 (default 1920x1080,\n"
    "                                   or the size embedded in the --from-png picture)\n"
    "  --zoom Z                         view scale, positive (the width spans 1/Z units)\n"
    "  --center X,Y                     point shown at the centre\n"
    "  --c RE,IM                        Julia constant\n"
    "  --hue DEGREES                    palette rotation\n"
    "  --max-iter N                     iteration limit\n"
    "  --banding, --no-banding          16 flat colour bands, or not (default off, or as embedded)\n"
    "  --aa N                           N x N samples a pixel, averaged (1 to 8, default 1)\n"
    "  --frames K --zoom-to Z           a zoom sequence of K frames, numbered 0 to K-1, from the\n"
    "                                   zoom to Z at a constant rate; -o must hold one %0Nd\n"
    "  --frame-range A:B                only frames A to B of the sequence, inclusive\n"
    "  --band-rows N                    render and write in bands of N rows (default: frames\n"
    "                                   above 128 MiB, or too big for the free memory, go in\n"
    "                                   bands of about 32 MiB)\n"

    "  --hud                            draw the heads-up display\n"
    "  --hud-time S                     render time the display prints (for reproducible frames)\n"
    "  --kernel fast|plain              kernel (default fast; plain is the reference)\n"
    "  --threads N                      worker threads (default: all processors)\n"
    "  -o FILE                          output: .ppm for PPM, - for PPM on standard output,\n"
    "                                   anything else PNG (default MODE.png)\n"
    "  --help                           this text\n"
    "Unset parameters take the starting values of the mode, or the values of --from-log or\n"
    "--from-png; the parameter options override those. When standard error is a terminal,\n"
    "a progress bar shows the rows (or frames) done, the rate and the time left.\n";

namespace {

bool parseDouble(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseInt32(const std::string& text, int32_t& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parsePair(const std::string& text, char sep, std::string& a, std::string& b) {
    size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    a = text.substr(0, at);
    b = text.substr(at + 1);
    return true;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

namespace {

// The position and digit count of the pattern's one %0Nd; false unless there is exactly one
// '%' and it starts %0Nd with N from 1 to 9.
bool findFramePattern(const std::string& pattern, size_t& at, int& digits) {
    at = pattern.find('%');
    if (at == std::string::npos || pattern.find('%', at + 1) != std::string::npos) return false;
    if (at + 4 > pattern.size() || pattern[at + 1] != '0' || pattern[at + 2] < '1' || pattern[at + 2] > '9' ||
        pattern[at + 3] != 'd')
        return false;
    digits = pattern[at + 2] - '0';
    return true;
}

// "FILE:N" names line N when N is all digits; any other colon belongs to the file name.
void splitLogArgument(const std::string& arg, std::string& path, std::string& line) {
    size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        path = arg.substr(0, colon);
        line = arg.substr(colon + 1);
    } else {
        path = arg;
    }
}

// Log lines are some hundred bytes; anything far longer is not a log.
constexpr size_t kMaxLogLine = size_t{1} << 20;

// A device or a pipe could feed the readers without end.
std::string regularFile(const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "cannot read " + path;
    if (!std::filesystem::is_regular_file(status)) return "cannot read " + path + ": not a regular file";
    return {};
}

std::string loadFromLog(const std::string& arg, FractalParams& p, FractalMode& mode) {
    std::string path, lineText;
    splitLogArgument(arg, path, lineText);
    if (std::string e = regularFile(path); !e.empty()) return e;
    int32_t wanted = 0;
    if (!lineText.empty() && (!parseInt32(lineText, wanted) || wanted < 1))
        return path + ": line numbers start at 1, not '" + lineText + "'";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "cannot read " + path;
    // Without a number, the last line that holds anything.
    std::string line, found;
    int32_t count = 0, foundAt = 0;
    bool more = true;
    while (more && (wanted == 0 || foundAt == 0)) {
        line.clear();
        int c;
        while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
            if (line.size() == kMaxLogLine) return path + ":" + std::to_string(count + 1) + ": line longer than 1 MiB";
            line += static_cast<char>(c);
        }
        more = c != EOF;
        if (!more && line.empty()) break;
        if (count == INT32_MAX) return path + ": too many lines";
        ++count;
        if (wanted ? count == wanted : line.find_first_not_of(" \r") != std::string::npos) {
            found = line;
            foundAt = count;
        }
    }
    if (std::ferror(f.get())) return "cannot read " + path;
    if (wanted && foundAt == 0) return path + " has " + std::to_string(count) + " lines, no line " + lineText;
    if (foundAt == 0) return path + " holds no logged view";
    std::string why = parseParamLogLine(found, p, mode);
    if (!why.empty()) return path + ":" + std::to_string(foundAt) + ": " + why;
    return {};
}

std::string loadFromPng(const std::string& path, ViewRecord& view) {
    if (std::string e = regularFile(path); !e.empty()) return e;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "cannot read " + path;
    std::string text;
    std::string why = readPngText(f.get(), kViewChunkKeyword, text);
    if (why.empty()) why = parseViewText(text, view);
    if (!why.empty()) return path + ": " + why;
    return {};
}

}  // namespace

bool rendersInBands(const RenderOptions& o) {
    int64_t bytes = int64_t{frameStride(o.width)} * o.height;
    return o.streamed || o.bandRows > 0 || bytes > kSingleFrameMaxBytes;
}

double sequenceZoom(const RenderOptions& o, int32_t k) {
    double z0 = o.params.zoom;
    if (k <= 0 || o.frames <= 1) return z0;
    if (k >= o.frames - 1) return o.zoomTo;
    // z0^(1-t) Z^t: the same rate, and no overflow where Z / z0 itself would leave the doubles.
    double t = static_cast<double>(k) / (o.frames - 1);
    return std::pow(z0, 1 - t) * std::pow(o.zoomTo, t);
}

std::string frameFileName(const std::string& pattern, int32_t k) {
    size_t at = 0;
    int digits = 0;
    if (!findFramePattern(pattern, at, digits)) return pattern;
    std::string number = std::to_string(k);
    if (number.size() < static_cast<size_t>(digits)) number.insert(0, digits - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + 4);
}

namespace {

std::string parseUnescaped(const std::vector<std::string>& args, RenderOptions& out) {
    std::optional<double> zoom, centerX, centerY, cRe, cIm, hue, zoomTo;
    std::optional<int32_t> maxIter, banding, frames, firstFrame, lastFrame;
    std::optional<FractalMode> mode;
    std::string fromLog, fromPng;
    bool outputSet = false, sizeSet = false;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        if (name.rfind("--", 0) == 0) {
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        auto flag = [&]() -> std::string {
            return inlineValue ? "option " + printable(name) + " takes no value" : std::string();
        };
        auto need = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        auto bad = [&](const char* what) { return "invalid value for " + printable(name) + ": '" + printable(value) + "' (" + what + ")";
        };

        if (name == "--help" || name == "-h") {
            out.help = true;
        } else if (name == "--banding" || name == "--no-banding") {
            if (auto e = flag(); !e.empty()) return e;
            banding = name == "--banding" ? 1 : 0;
        } else if (name == "--hud") {
            if (auto e = flag(); !e.empty()) return e;
            out.hud = 1;
        } else if (name == "--mode" || name == "--size" || name == "--zoom" || name == "--center" || name == "--c" ||
                   name == "--hue" || name == "--max-iter" || name == "--threads" || name == "--hud-time" ||
                   name == "--kernel" || name == "-o" || name == "--from-log" || name == "--from-png" ||
                   name == "--aa" || name == "--frames" || name == "--zoom-to" || name == "--frame-range" ||
                   name == "--band-rows") {
            if (!need()) return "option " + printable(name) + " needs a value";
            if (name == "--mode") {
                if (value == "julia") mode = Julia;
                else if (value == "mandelbrot") mode = Mandelbrot;
                else if (value == "newton") mode = Newton;
                else return bad("expected julia, mandelbrot or newton");
            } else if (name == "--size") {
                std::string a, b;
                int32_t w = 0, h = 0;
                size_t x = value.find_first_of("xX");
                if (x == std::string::npos) return bad("expected WIDTHxHEIGHT");
                a = value.substr(0, x);
                b = value.substr(x + 1);
                if (!parseInt32(a, w) || !parseInt32(b, h)) return bad("expected WIDTHxHEIGHT");
                if (w < 1 || h < 1) return bad("width and height must be at least 1");
                if (w > kMaxFrameSide || h > kMaxFrameSide) return bad("frame too large: at most 16384x16384");
                out.width = w;
                out.height = h;
                sizeSet = true;
            } else if (name == "--zoom" || name == "--zoom-to") {
                double v;
                if (!parseDouble(value, v)) return bad("expected a finite number");
                if (!(v > 0)) return bad("zoom must be positive");
                (name == "--zoom" ? zoom : zoomTo) = v;
            } else if (name == "--center" || name == "--c") {
                std::string a, b;
                double re, im;
                if (!parsePair(value, ',', a, b) || !parseDouble(a, re) || !parseDouble(b, im))
                    return bad("expected two finite numbers as RE,IM");
                if (name == "--center") centerX = re, centerY = im;
                else cRe = re, cIm = im;
            } else if (name == "--hue") {
                double v;
                if (!parseDouble(value, v)) return bad("expected a finite number");
                // The display and the log print the hue as a 32-bit integer.
                if (!(v > -2147483649.0 && v < 2147483648.0)) return bad("hue out of range");
                hue = v;
            } else if (name == "--max-iter") {
                int32_t v;
                if (!parseInt32(value, v)) return bad("expected a 32-bit integer");
                maxIter = v;
            } else if (name == "--threads") {
                int32_t v;
                if (!parseInt32(value, v) || v < 1 || v > 4096) return bad("expected a whole number from 1 to 4096");
                out.threads = v;
            } else if (name == "--hud-time") {
                double v;
                if (!parseDouble(value, v)) return bad("expected a finite number");
                out.hudTime = v;
            } else if (name == "--kernel") {
                if (value == "fast") out.kernel = RenderKernel::Fast;
                else if (value == "plain") out.kernel = RenderKernel::Plain;
                else return bad("expected fast or plain");
            } else if (name == "--from-log" || name == "--from-png") {
                if (value.empty()) return bad("expected a file name");
                (name == "--from-log" ? fromLog : fromPng) = value;
            } else if (name == "--aa") {
                int32_t v;
                if (!parseInt32(value, v) || v < 1 || v > kMaxSamplesPerSide)
                    return bad("expected a whole number from 1 to 8");
                out.aa = v;
            } else if (name == "--frames") {
                int32_t v;
                if (!parseInt32(value, v) || v < 1 || v > kMaxFrames)
                    return bad("expected a whole number from 1 to 1000000");
                frames = v;
            } else if (name == "--frame-range") {
                std::string a, b;
                int32_t first, last;
                if (!parsePair(value, ':', a, b) || !parseInt32(a, first) || !parseInt32(b, last) || first < 0 ||
                    last < first)
                    return bad("expected A:B with 0 <= A <= B");
                firstFrame = first;
                lastFrame = last;
            } else if (name == "--band-rows") {
                int32_t v;
                if (!parseInt32(value, v) || v < 1 || v > kMaxFrameSide)
                    return bad("expected a whole number from 1 to 16384");
                out.bandRows = v;
            } else {
                if (value.empty()) return bad("expected a file name");
                out.output = value;
                outputSet = true;
            }
        } else {
            return "unknown option '" + printable(args[i]) + "' (see --help)";
        }
    }

    if (!fromLog.empty() && !fromPng.empty()) return "--from-log and --from-png cannot be combined";
    if (mode && (!fromLog.empty() || !fromPng.empty()))
        return "--mode cannot be combined with --from-log or --from-png: the view names its fractal";
    out.mode = mode.value_or(Julia);
    out.params = startParams(out.mode);
    out.banding = 0;
    if (!fromLog.empty()) {
        if (std::string e = loadFromLog(fromLog, out.params, out.mode); !e.empty()) return e;
    } else if (!fromPng.empty()) {
        ViewRecord v;
        if (std::string e = loadFromPng(fromPng, v); !e.empty()) return e;
        out.mode = v.mode;
        out.params = v.params;
        out.banding = v.banding;
        if (!sizeSet) {
            if (v.width > kMaxFrameSide || v.height > kMaxFrameSide)
                return fromPng + ": embedded size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                       " is above 16384x16384; give --size";
            out.width = v.width;
            out.height = v.height;
        }
    }
    if (zoom) out.params.zoom = *zoom;
    if (centerX) out.params.centerX = *centerX, out.params.centerY = *centerY;
    if (cRe) out.params.cRe = *cRe, out.params.cIm = *cIm;
    if (hue) out.params.hue = *hue;
    if (maxIter) out.params.maxIter = *maxIter;
    if (banding) out.banding = *banding;

    if (frames.has_value() != zoomTo.has_value()) return "--frames and --zoom-to go together";
    if (firstFrame && !frames) return "--frame-range needs --frames";
    if (frames) {
        out.frames = *frames;
        out.zoomTo = *zoomTo;
        out.firstFrame = firstFrame.value_or(0);
        out.lastFrame = lastFrame.value_or(out.frames - 1);
        if (out.lastFrame >= out.frames)
            return "--frame-range " + std::to_string(out.firstFrame) + ":" + std::to_string(out.lastFrame) +
                   " goes past the last frame, " + std::to_string(out.frames - 1);
        size_t at = 0;
        int digits = 0;
        if (!outputSet) return "--frames needs -o with a name pattern such as frame_%05d.png";
        if (out.output == "-") return "--frames cannot write to standard output";
        if (!findFramePattern(out.output, at, digits))
            return "-o '" + out.output + "' must hold exactly one %0Nd (N from 1 to 9) and no other '%'";
        if (std::to_string(out.frames - 1).size() > static_cast<size_t>(digits))
            return "-o '" + out.output + "': frame numbers up to " + std::to_string(out.frames - 1) + " need more than " +
                   std::to_string(digits) + " digits";
    }
    if (out.hud && rendersInBands(out))
        return "--hud needs the whole frame in memory: not with --band-rows or frames above 128 MiB";
    if (!outputSet) out.output = std::string(modeName(out.mode)) + ".png";
    return {};
}

}  // namespace

std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out) {
    // File names and file contents are echoed too: the message stays one printable line.
    return printable(parseUnescaped(args, out));
}
