// Parsing and checking the renderer's options.
#include "tools/render_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/frame_buffer.h"

const char kRenderUsage[] =
    "usage: orbelin-render [options]\n"
    "Renders one frame of the explorer and writes it as PNG (or binary PPM).\n"
    "  --mode julia|mandelbrot|newton   fractal (default julia)\n"
    "  --size WxH                       frame size in pixels (default 1920x1080)\n"
    "  --zoom Z                         view scale, positive (the width spans 1/Z units)\n"
    "  --center X,Y                     point shown at the centre\n"
    "  --c RE,IM                        Julia constant\n"
    "  --hue DEGREES                    palette rotation\n"
    "  --max-iter N                     iteration limit\n"
    "  --banding                        16 flat colour bands\n"
    "  --hud                            draw the heads-up display\n"
    "  --hud-time S                     render time the display prints (for reproducible frames)\n"
    "  --kernel fast|plain              kernel (default fast; plain is the reference)\n"
    "  --threads N                      worker threads (default: all processors)\n"
    "  -o FILE                          output: .ppm for PPM, - for PPM on standard output,\n"
    "                                   anything else PNG (default MODE.png)\n"
    "  --help                           this text\n"
    "Unset parameters take the starting values of the mode.\n";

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

// Echoed text stays on one printable line: control and non-ASCII bytes become \xNN.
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

}  // namespace

std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out) {
    std::optional<double> zoom, centerX, centerY, cRe, cIm, hue;
    std::optional<int32_t> maxIter;
    bool outputSet = false;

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
        } else if (name == "--banding") {
            if (auto e = flag(); !e.empty()) return e;
            out.banding = 1;
        } else if (name == "--hud") {
            if (auto e = flag(); !e.empty()) return e;
            out.hud = 1;
        } else if (name == "--mode" || name == "--size" || name == "--zoom" || name == "--center" || name == "--c" ||
                   name == "--hue" || name == "--max-iter" || name == "--threads" || name == "--hud-time" ||
                   name == "--kernel" || name == "-o") {
            if (!need()) return "option " + printable(name) + " needs a value";
            if (name == "--mode") {
                if (value == "julia") out.mode = Julia;
                else if (value == "mandelbrot") out.mode = Mandelbrot;
                else if (value == "newton") out.mode = Newton;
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
                if (!frameSizeFits(w, h)) return bad("frame too large to address");
                out.width = w;
                out.height = h;
            } else if (name == "--zoom") {
                double v;
                if (!parseDouble(value, v)) return bad("expected a finite number");
                if (!(v > 0)) return bad("zoom must be positive");
                zoom = v;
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
            } else {
                if (value.empty()) return bad("expected a file name");
                out.output = value;
                outputSet = true;
            }
        } else {
            return "unknown option '" + printable(args[i]) + "' (see --help)";
        }
    }

    out.params = startParams(out.mode);
    if (zoom) out.params.zoom = *zoom;
    if (centerX) out.params.centerX = *centerX, out.params.centerY = *centerY;
    if (cRe) out.params.cRe = *cRe, out.params.cIm = *cIm;
    if (hue) out.params.hue = *hue;
    if (maxIter) out.params.maxIter = *maxIter;
    if (!outputSet) out.output = std::string(modeName(out.mode)) + ".png";
    return {};
}
