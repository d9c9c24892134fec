// Parsing and checking the renderer's options.
#include "tools/render_options.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "output/palette_file.h"
#include "output/param_log.h"
#include "output/view_chunk.h"
#include "output/view_list.h"
#include "render/band.h"
#include "render/frame_buffer.h"
#include "tools/keyframes.h"
#include "tools/video_out.h"
#include "view/deep_view.h"
#include "view/formula.h"
#include "view/palette.h"

namespace {

// Takes the whole text or nothing: strtod must stop at the terminating zero, so "1.5x" fails, and
// leading white space, which strtod would skip, is refused first. Overflow such as "1e400" comes
// back infinite and fails the finite test, as do "inf" and "nan". Hexadecimal such as "0x10" is
// accepted and gives 16. On failure out keeps its old value.
bool parseDouble(const std::string& text, double& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Base 10 throughout, so "010" is 10 and not octal 8; a leading sign is accepted, and callers that
// want bare digits test for them themselves. The value is read as long long first, so that
// 3000000000 is seen to be out of range instead of wrapping when it is narrowed.
bool parseInt32(const std::string& text, int32_t& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Splits at the first separator and leaves the rest to b: "1,2,3" gives "1" and "2,3", which the
// number parsers then refuse. Either half may be empty here.
bool parsePair(const std::string& text, char sep, std::string& a, std::string& b) {
    size_t at = text.find(sep);
    if (at == std::string::npos) return false;
    a = text.substr(0, at);
    b = text.substr(at + 1);
    return true;
}

// The position and digit count of the pattern's one %0Nd; false unless there is exactly one
// '%' and it starts %0Nd with N from 1 to 9.
bool findFramePattern(const std::string& pattern, size_t& at, int& digits) {
    // at is written even when the search fails, so a caller may use it, like digits, only after a
    // true result.
    at = pattern.find('%');
    if (at == std::string::npos || pattern.find('%', at + 1) != std::string::npos) return false;
    // The length test comes first, so the three characters after the '%' can be read. In
    // "f_%05d.png" at is 2, the field fills places 2 to 5, and 2 + 4 is within the 10 characters.
    if (at + 4 > pattern.size() || pattern[at + 1] != '0' || pattern[at + 2] < '1' || pattern[at + 2] > '9' ||
        pattern[at + 3] != 'd')
        return false;
    digits = pattern[at + 2] - '0';
    return true;
}

// Whether path is the name of one of frames first..last of the pattern.
bool namesFrame(const std::string& pattern, const std::string& path, int32_t first, int32_t last) {
    // Works backwards from a name to a frame number, the inverse of frameFileName for numbers that
    // fit the pattern's width.
    size_t at = 0;
    int digits = 0;
    // The four characters of %0Nd become N digits in a name: "f_%05d.png" has 10 characters, so
    // its frames have 10 - 4 + 5 = 11, as "f_00012.png" does. Equal length also keeps the
    // comparisons below inside the path.
    if (!findFramePattern(pattern, at, digits) || path.size() != pattern.size() - 4 + digits) return false;
    // The text before the field and the text after it must agree; the pattern's tail starts four
    // characters after at, the path's tail N characters after it.
    if (path.compare(0, at, pattern, 0, at) != 0 || path.compare(at + digits, std::string::npos, pattern, at + 4) != 0)
        return false;
    int32_t k = 0;
    std::string number = path.substr(at, digits);
    // The digit test is needed beside parseInt32, which would also take a sign: "f_+0012.png" is
    // no frame. At most nine digits come here, so the number fits 32 bits.
    return number.find_first_not_of("0123456789") == std::string::npos && parseInt32(number, k) && k >= first &&
           k <= last;
}

// The name with its folders' links and dots resolved, as far as they exist.
std::string resolvedName(const std::string& path) {
    // The weakly canonical form is used because an output usually does not exist yet: the existing
    // folders are resolved and the remainder is kept as written. If the system reports an error,
    // the path comes back unchanged and the comparison falls back to plain text.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : p.string();
}

// Whether two outputs would go to one file (the picture or a frame of the sequence, the video,
// the view's text, the reference orbit), or two to standard output: empty, or the message.
std::string outputsCollide(const RenderOptions& o) {
    // The option's name travels with its path so that the message can say which two options clash.
    struct Output {
        const char* option;
        std::string path;
    };
    std::vector<Output> named;
    // With a video the frames go into the video file, so the pattern of -o names no files and is
    // left out of the comparison.
    const bool pattern = o.frames > 0 && o.video.empty();
    // For a sequence -o is a pattern, not one file; it is compared through namesFrame below
    // instead of joining this list.
    if (!o.frames && !o.output.empty()) named.push_back({"-o", o.output});
    for (const Output& n : {Output{"--video", o.video}, Output{"--save-view", o.saveView},
                            Output{"--save-reference", o.saveReference}})
        if (!n.path.empty()) named.push_back(n);
    // Each output is compared with those before it in the list, so every pair is looked at once
    // and b is the option that comes earlier.
    for (size_t i = 0; i < named.size(); ++i) {
        const Output& a = named[i];
        // The names are tried as written and then resolved, so "./out/../f_00003.png" is still
        // found to be a frame of "f_%05d.png". A "-" is not resolved, since that would turn
        // standard output into a file called "-" in the current folder.
        if (pattern && (namesFrame(o.output, a.path, o.firstFrame, o.lastFrame) ||
                        (a.path != "-" && namesFrame(resolvedName(o.output), resolvedName(a.path), o.firstFrame, o.lastFrame))))
            return std::string(a.option) + " " + a.path + " is also a frame of -o " + o.output + ": give it its own file";
        for (size_t j = 0; j < i; ++j) {
            const Output& b = named[j];
            // This comes before the test for equal paths, which would also match two dashes but
            // would speak of a file.
            if (a.path == "-" && b.path == "-")
                return std::string(b.option) + " - and " + a.option + " - cannot both write to standard output";
            // "-" beside "./-" is no clash: the first is standard output, the second a file of
            // that name.
            if (a.path == b.path || (a.path != "-" && b.path != "-" && resolvedName(a.path) == resolvedName(b.path)))
                return std::string(a.option) + " " + a.path + " is also the file of " + b.option + " " + b.path +
                       ": give each its own file";
        }
    }
    return {};
}

// "FILE:N" names line N when N is all digits; any other colon belongs to the file name.
void splitLogArgument(const std::string& arg, std::string& path, std::string& line) {
    // The last colon decides: "run.log:12" gives "run.log" and "12", while "C:\logs\run.log" stays
    // whole because letters follow its colon. "run.log:" stays whole too, since no digit follows.
    size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        path = arg.substr(0, colon);
        line = arg.substr(colon + 1);
    } else {
        // line is not touched here, so the caller passes it in empty and reads an empty line as
        // "no number given".
        path = arg;
    }
}

// Log lines are some hundred bytes; anything far longer is not a log.
constexpr size_t kMaxLogLine = size_t{1} << 20;

// A device or a pipe could feed the readers without end.
std::string regularFile(const std::string& path) {
    // status follows links, so a link to a regular file is accepted and a link to a device is not.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A missing file can show as an error code or as a status that says it does not exist. Both
    // are handled, and the second gets the standard "no such file" text because ec is empty then.
    if (ec || !std::filesystem::exists(status))
        return "cannot read " + path + ": " + (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
    if (!std::filesystem::is_regular_file(status)) return "cannot read " + path + ": not a regular file";
    return {};
}

// Fills p and mode from one log line and source with "path:line", the number counted even when
// none was asked for. Returns an empty string or the message. The file is read once from the
// front, so memory stays at two lines whatever the log's size.
std::string loadFromLog(const std::string& arg, FractalParams& p, FractalMode& mode, std::string& source) {
    std::string path, lineText;
    splitLogArgument(arg, path, lineText);
    if (std::string e = regularFile(path); !e.empty()) return e;
    int32_t wanted = 0;
    // wanted == 0 means "no number" in the loop below, so a written 0 has to be refused here. A
    // number beyond 32 bits fails in parseInt32 and ends in the same message.
    if (!lineText.empty() && (!parseInt32(lineText, wanted) || wanted < 1))
        return path + ": line numbers start at 1, not '" + lineText + "'";
    // The pointer's deleter closes the file on each of the many returns below. Binary mode keeps
    // carriage returns in the text, which the blank-line test allows for.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return "cannot read " + path;
    // Without a number, the last line that holds anything.
    std::string line, found;
    // foundAt is 0 until a line has been chosen; line numbers start at 1, so 0 cannot be mistaken
    // for one.
    int32_t count = 0, foundAt = 0;
    bool more = true;
    // With a number the reading stops at that line; without one it runs to the end of the file,
    // because a later line may still replace the one found.
    while (more && (wanted == 0 || foundAt == 0)) {
        line.clear();
        int c;
        // c is an int so that EOF stays distinct from a byte of value 255.
        while ((c = std::fgetc(f.get())) != EOF && c != '\n') {
            // The limit is tested before each character is added: a line of exactly 1 MiB passes
            // and one more character ends the read. The line being read is not counted yet, hence
            // count + 1.
            if (line.size() == kMaxLogLine) return path + ":" + std::to_string(count + 1) + ": line longer than 1 MiB";
            line += static_cast<char>(c);
        }
        // A last line without a newline still counts, while the nothing after a final newline does
        // not: "a\nb" and "a\nb\n" both have two lines.
        more = c != EOF;
        if (!more && line.empty()) break;
        // Tested before the increment, since going past the largest 32-bit count would be
        // undefined behaviour.
        if (count == INT32_MAX) return path + ": too many lines";
        ++count;
        // A numbered line is taken even when it is blank, and is left to the parser to judge.
        // Without a number each line that holds more than spaces and a carriage return replaces
        // the one before, so the last of them remains.
        if (wanted ? count == wanted : line.find_first_not_of(" \r") != std::string::npos) {
            found = line;
            foundAt = count;
        }
    }
    // fgetc returns EOF for a read error too, so this has to come before the results are used;
    // otherwise a half-read file would look like a short one.
    if (std::ferror(f.get())) return "cannot read " + path;
    // By now the loop has reached the end of the file without the wanted line, so count is the
    // file's full number of lines.
    if (wanted && foundAt == 0) return path + " has " + std::to_string(count) + " lines, no line " + lineText;
    if (foundAt == 0) return path + " holds no logged view";
    std::string why = parseParamLogLine(found, p, mode);
    if (!why.empty()) return path + ":" + std::to_string(foundAt) + ": " + why;
    source = path + ":" + std::to_string(foundAt);
    return {};
}

// A palette file's closed ring (view/palette.h).
std::string loadPalette(const std::string& path, std::vector<uint32_t>& ring) {
    // The check of the file type comes before the reader opens anything, as in the other loaders.
    if (std::string e = regularFile(path); !e.empty()) return e;
    return readPaletteFile(path, ring);
}

// Two stages share why: the text chunk is found, then parsed as a view, and the parser runs only
// if the first stage succeeded. The first complaint is returned with the path in front.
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

// The one place that chooses between the two render paths. writeFrame picks the path with it,
// estimatePeakBytes sizes memory by it and applyGiven refuses --hud by it, so a new reason to use
// bands belongs here and not at one of the callers.
bool rendersInBands(const RenderOptions& o) {
    int64_t bytes = int64_t{frameStride(o.view.width)} * o.view.height;
    return o.streamed || o.bandRows > 0 || bytes > kSingleFrameMaxBytes;
}

// k counts from 0 over the whole sequence, not from the start of a frame range, so a job that
// renders only frames 10 to 20 gets the zooms they have in the full run.
double sequenceZoom(const RenderOptions& o, int32_t k) {
    double z0 = o.view.params.zoom;
    // This also keeps a sequence of one frame away from the division by frames - 1 below; its
    // single frame shows the starting zoom.
    if (k <= 0 || o.frames <= 1) return z0;
    // Both ends are returned as given instead of through pow, whose rounding could shift them
    // slightly.
    if (k >= o.frames - 1) return o.zoomTo;
    // z0^(1-t) Z^t: the same rate, and no overflow where Z / z0 itself would leave the doubles.
    double t = static_cast<double>(k) / (o.frames - 1);
    // From zoom 1 to 16 in 5 frames, t is 0.25 at frame 1 and the zoom 16^0.25 = 2; frames 2 and 3
    // give 4 and 8. Each frame multiplies the zoom by the same factor.
    return std::pow(z0, 1 - t) * std::pow(o.zoomTo, t);
}

// Puts k, padded with zeros to the pattern's width, in place of the field: "f_%05d.png" and 12
// give "f_00012.png". A longer number is written in full, not cut. A name without a valid field
// comes back unchanged, which is what a video job passes in.
std::string frameFileName(const std::string& pattern, int32_t k) {
    size_t at = 0;
    int digits = 0;
    if (!findFramePattern(pattern, at, digits)) return pattern;
    std::string number = std::to_string(k);
    if (number.size() < static_cast<size_t>(digits)) number.insert(0, digits - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + 4);
}

namespace {

// The values as the command line gives them, before the view they start from is known.
struct GivenOptions {
    // Binds the options being filled. Handlers write values that no loaded view can replace
    // straight into out, and hold the view's own values here until applyGiven has settled the base
    // view.
    explicit GivenOptions(RenderOptions& o) : out(o) {}
    RenderOptions& out;
    // Empty means "not on the command line", so the base view's value stays. The two halves of the
    // centre and of the constant are set together by parseComplex, and later code tests one half
    // for both.
    std::optional<double> zoom, centerX, centerY, cRe, cIm, hue, zoomTo;
    std::optional<int32_t> maxIter, banding, frames, firstFrame, lastFrame;
    bool maxIterAuto = false;
    std::optional<FractalMode> mode;
    std::string fromLog, fromPng, fromView;
    // outputSet tells a name given with -o from the default that applyGiven fills in; sizeSet
    // marks a size that must survive the loading of a view.
    bool outputSet = false, sizeSet = false;
    // The numbers as written, read again at the working precision once it is known; a zoom
    // past the doubles is held in zoom as the largest double.
    std::string zoomText, zoomToText, centerXText, centerYText, cReText, cImText;
    std::optional<DeepPath> deep;
    std::optional<Colouring> colouring;
    std::optional<double> colourPeriod;
    bool locate = false;
    std::optional<std::string> palette;  // a file, or "builtin"
    std::optional<double> slopes, slopeAngle;
};

// Tells parseArguments how to treat '=' and the next argument before the row's handler runs.
enum class Takes {
    Nothing,   // a flag; --flag=VALUE is refused
    Value,     // the next argument, or what follows '='
    Anything,  // --help: whatever else the line holds, the usage is what was asked for
};

// Null when the value is taken, else what is wrong with it (the message names option and value).
using ParseOption = const char* (*)(GivenOptions& g, const std::string& value);

// One row of the table that drives both the parser and the usage text, so an option and its
// description are added in one place.
struct Option {
    const char* name;
    Takes takes;
    ParseOption parse;
    // The usage line's option column and its description, whose further lines go under the first;
    // rows with no column are described in the row above them.
    const char* usage;
    // Must not be null where usage is set: renderUsage walks it without a test.
    const char* help;
};

const char* parseZoom(const std::string& value, std::optional<double>& to, std::string& text) {
    double v = 0;
    const bool isDouble = parseDouble(value, v);
    // A decimal of any depth up to the deepest; the checks of a view file's zoom.
    BigFloat big;
    // The low precision is enough here, since the value is used only to judge the range; the
    // digits are read in full later.
    if (BigFloat::read(value, kMinWorkingBits, big) == DecimalRead::NotDecimal) {
        // Neither reader understood the text, so it is no number at all.
        if (!isDouble) return "expected a finite number";
        big = BigFloat(v, kMinWorkingBits);  // hexadecimal: exactly its double
    }
    if (const char* why = zoomProblem(big)) return why;
    // Reached only after the range check, so a refused zoom leaves both outputs as they were.
    to = isDouble ? v : DBL_MAX;
    text = value;
    return nullptr;
}

// Unlike a zoom, both parts must be finite doubles. Nothing is written until both have passed, so
// the four outputs are set together or not at all. The texts are kept because a deep view needs
// more digits than x and y can hold.
const char* parseComplex(const std::string& value, std::optional<double>& re, std::optional<double>& im,
                         std::string& reText, std::string& imText) {
    std::string a, b;
    double x, y;
    if (!parsePair(value, ',', a, b) || !parseDouble(a, x) || !parseDouble(b, y))
        return "expected two finite numbers as RE,IM";
    re = x;
    im = y;
    reText = a;
    imText = b;
    return nullptr;
}

// An empty name is refused because the later checks read an empty path as "option not given";
// "--video=" would otherwise vanish without a word.
const char* parseFileName(const std::string& value, std::string& to) {
    if (value.empty()) return "expected a file name";
    to = value;
    return nullptr;
}

// range is the message to return, not a bound; the bounds low and high are both included. Keep the
// text in step with them.
const char* parseCount(const std::string& value, int32_t low, int32_t high, const char* range, int32_t& to) {
    int32_t v;
    if (!parseInt32(value, v) || v < low || v > high) return range;
    to = v;
    return nullptr;
}

// The order here is the order of the usage text. Handlers are lambdas without captures, as a plain
// function pointer requires, so all they learn goes through g. A repeated option overwrites its
// earlier value, and opposites such as --banding and --no-banding share a field, so the last one
// on the line wins.
const Option kOptions[] = {
    {"--mode", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         FractalMode mode = Julia;
         if (!modeOfName(value, mode)) return "expected julia, mandelbrot or newton";
         g.mode = mode;
         return nullptr;
     },
     "--mode julia|mandelbrot|newton", "fractal (default julia)"},
    {"--from-log", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.fromLog); },
     "--from-log FILE[:N]", "the view of line N of a parameter log (default the last line)"},
    {"--from-png", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.fromPng); },
     "--from-png FILE", "the exact view embedded in a PNG written by Orbelin"},
    {"--from-view", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.fromView); },
     "--from-view FILE[:N]", "view N of a file of views, one a line, as --save-view and the\n"
                             "explorer's F2 write them (default the last; a PNG's view too)"},
    {"--size", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         int32_t w = 0, h = 0;
         // Digits only, no sign, no leading zero: a size is written one way.
         size_t x = value.find('x');
         // parseInt32 alone would accept "+800" or "0800", so the form is checked first. A lone
         // "0" passes this test to get the clearer message about the minimum below.
         auto digits = [](const std::string& t) {
             return !t.empty() && (t.size() == 1 || t[0] != '0') && t.find_first_not_of("0123456789") == std::string::npos;
         };
         // The split is at the first 'x', so "800x600x2" leaves "600x2" as the height and is
         // refused for its letter.
         if (x == std::string::npos || !digits(value.substr(0, x)) || !digits(value.substr(x + 1)))
             return "expected WIDTHxHEIGHT in digits";
         // Still needed after the digit test: "99999999999x5" is all digits but does not fit 32
         // bits.
         if (!parseInt32(value.substr(0, x), w) || !parseInt32(value.substr(x + 1), h)) return "expected WIDTHxHEIGHT";
         if (w < 1 || h < 1) return "width and height must be at least 1";
         if (w > kMaxFrameSide || h > kMaxFrameSide) return "frame too large: at most 16384x16384";
         // Written into the output view at once; if a view is loaded later, applyGiven uses
         // sizeSet to carry this size over to it.
         g.out.view.width = w;
         g.out.view.height = h;
         g.sizeSet = true;
         return nullptr;
     },
     "--size WxH",
     "frame size in pixels, up to 16384x16384 (default 1920x1080,\n"
     "or the size embedded in the --from-png picture)"},
    {"--zoom", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseZoom(value, g.zoom, g.zoomText); },
     "--zoom Z",
     "view scale, positive (the width spans 1/Z units), up to 1e100000;\n"
     "every number takes as many digits as the depth holds"},
    {"--center", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         return parseComplex(value, g.centerX, g.centerY, g.centerXText, g.centerYText);
     },
     "--center X,Y", "point shown at the centre"},
    {"--c", Takes::Value,
     [](GivenOptions& g, const std::string& value) { return parseComplex(value, g.cRe, g.cIm, g.cReText, g.cImText); },
     "--c RE,IM", "Julia constant"},
    {"--hue", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v;
         if (!parseDouble(value, v)) return "expected a finite number";
         // The display and the log print the hue as a 32-bit integer.
         if (!hueInRange(v)) return "hue out of range";
         g.hue = v;
         return nullptr;
     },
     "--hue DEGREES", "palette rotation"},
    {"--max-iter", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         // Recomputed at each use: in "--max-iter auto --max-iter 500" the number switches auto
         // off. In the opposite order 500 stays in maxIter and becomes the limit the automatic
         // search starts from.
         g.maxIterAuto = value == "auto";
         if (g.maxIterAuto) return nullptr;
         int32_t v;
         if (!parseInt32(value, v)) return "expected a 32-bit integer or auto";
         g.maxIter = v;
         return nullptr;
     },
     "--max-iter N|auto",
     "iteration limit; auto: from the view's own, doubled while a sample\n"
     "of the (deepest) frame still escapes late, halved while every\n"
     "escape comes far below it; the view text holds the limit chosen"},
    {"--banding", Takes::Nothing, [](GivenOptions& g, const std::string&) -> const char* { return g.banding = 1, nullptr; },
     "--banding, --no-banding", "16 flat colour bands, or not (default off, or as embedded)"},
    {"--no-banding", Takes::Nothing, [](GivenOptions& g, const std::string&) -> const char* { return g.banding = 0, nullptr; },
     nullptr, nullptr},
    {"--colouring", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         Colouring c;
         if (!colouringOfName(value, c)) return "expected seed, cycle, roots or distance";
         g.colouring = c;
         return nullptr;
     },
     "--colouring NAME",
     "seed: the count's 1 - exp(-count/limit) on the ring (default);\n"
     "cycle: one turn of the ring every --colour-period iterations;\n"
     "roots (Newton): each root in its own colour family, darker as\n"
     "the count rises; distance (Julia, Mandelbrot): the seed ring\n"
     "darkened where the distance estimate comes within a few pixels\n"
     "of the set, so the filaments show at an even width"},
    {"--colour-period", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v;
         if (value == "auto") {
             g.colourPeriod = kAutoColourPeriod;
             return nullptr;
         }
         // A plain number must be above 0, so the automatic mode can be asked for only by its
         // word.
         if (!parseDouble(value, v) || !(v > 0) || !colourPeriodValid(v)) return "expected auto or a number above 0 up to 1e15";
         g.colourPeriod = v;
         return nullptr;
     },
     "--colour-period auto|N",
     "iterations a turn of the cycling ring; auto (default): the\n"
     "frame's 5th to 95th percentile counts span two turns (a\n"
     "sequence: its last frame's, for all frames)"},
    {"--slopes", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v;
         if (!parseDouble(value, v) || !slopesValid(v)) return "expected a strength from 0 (off) to 1";
         g.slopes = v;
         return nullptr;
     },
     "--slopes S",
     "slope shading (Julia, Mandelbrot): the picture lit as a relief of\n"
     "the smooth count, strength S from 0 (off, default) to 1"},
    {"--slope-angle", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v;
         if (!parseDouble(value, v) || !slopeAngleValid(v)) return "expected degrees from -360 to 360";
         g.slopeAngle = v;
         return nullptr;
     },
     "--slope-angle DEGREES",
     "where the light comes from: 0 the right, 90 the top (default 45)"},
    {"--palette", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (value.empty()) return "expected a palette file or builtin";
         // Only the name is kept. The file is read in applyGiven, after the base view is loaded,
         // so that it replaces a palette embedded there.
         g.palette = value;
         return nullptr;
     },
     "--palette FILE|builtin",
     "the ring's colours from a file, one a line: #rrggbb, or r g b\n"
     "(Fractint .map); read as a ring of that many colours, which the\n"
     "view text holds; builtin: the 32-colour ring (default)"},
    {"--aa", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         return parseCount(value, 1, kMaxSamplesPerSide, "expected a whole number from 1 to 8", g.out.aa);
     },
     "--aa N", "N x N samples a pixel, averaged (1 to 8, default 1)"},
    {"--frames", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         int32_t v = 0;
         if (const char* e = parseCount(value, 1, kMaxFrames, "expected a whole number from 1 to 1000000", v)) return e;
         g.frames = v;
         return nullptr;
     },
     "--frames K --zoom-to Z",
     "a zoom sequence of K frames, numbered 0 to K-1, from the\n"
     "zoom to Z at a constant rate; -o must hold one %0Nd"},
    {"--zoom-to", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseZoom(value, g.zoomTo, g.zoomToText); }, nullptr,
     nullptr},
    {"--frame-range", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         std::string a, b;
         int32_t first, last;
         // Only the order and sign can be judged here. Whether the range fits the sequence waits
         // for applyGiven, since --frames may follow later on the line.
         if (!parsePair(value, ':', a, b) || !parseInt32(a, first) || !parseInt32(b, last) || first < 0 || last < first)
             return "expected A:B with 0 <= A <= B";
         g.firstFrame = first;
         g.lastFrame = last;
         return nullptr;
     },
     "--frame-range A:B", "only frames A to B of the sequence, inclusive"},
    {"--video", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.video); },
     "--video FILE",
     "write the sequence as one video through ffmpeg: .mp4 H.264,\n"
     ".webm VP9, .mkv FFV1 (lossless RGB); instead of -o"},
    {"--path", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.path); },
     "--path FILE",
     "one video through the views of FILE (one a line, as --save-view\n"
     "writes them), with --frames K and --video"},
    {"--video-from", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.videoFrom); },
     "--video-from PATTERN",
     "make the --video from the sequence's frames already\n"
     "rendered to PATTERN (one %0Nd) instead of rendering them"},
    {"--keyframes", Takes::Nothing, [](GivenOptions& g, const std::string&) -> const char* { return g.out.keyframes = true, nullptr; },
     "--keyframes",
     "with --video: render a keyframe at every zoom x2 of the sequence\n"
     "and make each frame from the two around it (default: every\n"
     "frame exact)"},
    {"--keyframe-step", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v = 0;
         // The lower bound is 1 + 1/1024, itself excluded. The number of keyframes grows as
         // log(zoom ratio) / log(step): a ratio of 1024 takes 10 steps of 2 but would take about
         // 7100 at this bound.
         if (!parseDouble(value, v) || !(v > 1.0009765625) || v > 16) return "expected a number above 1 and at most 16";
         g.out.keyframeStep = v;
         return nullptr;
     },
     "--keyframe-step K", "a keyframe at every zoom xK instead (default 2)"},
    {"--keyframes-dir", Takes::Value,
     [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.keyframesDir); },
     "--keyframes-dir DIR",
     "also write the keyframes there as OpenEXR (channels N, NF),\n"
     "keyframe_00000.exr on; with --assemble read them from there"},
    {"--keyframe-range", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         std::string a, b;
         int32_t first, last;
         if (!parsePair(value, ':', a, b) || !parseInt32(a, first) || !parseInt32(b, last) || first < 0 || last < first)
             return "expected A:B with 0 <= A <= B";
         // applyGiven takes a keyframeFirst of 0 or more as the sign that a range was given, so
         // negative numbers must not get through.
         g.out.keyframeFirst = first;
         g.out.keyframeLast = last;
         return nullptr;
     },
     "--keyframe-range A:B", "only render keyframes A to B into --keyframes-dir, no video"},
    {"--assemble", Takes::Nothing, [](GivenOptions& g, const std::string&) -> const char* { return g.out.assemble = true, nullptr; },
     "--assemble", "make the --video from the complete --keyframes-dir, rendering\n"
     "nothing"},
    {"--codec", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (!findVideoCodec(value)) return "expected h264, vp9 or ffv1";
         g.out.codec = value;
         return nullptr;
     },
     "--codec h264|vp9|ffv1", "the video's codec (default: by the file's ending)"},
    {"--fps", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         return parseCount(value, 1, 1000, "expected a whole number from 1 to 1000", g.out.fps);
     },
     "--fps N", "video frames a second (default 60)"},
    {"--crf", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         // The wider of the two ranges in the help is accepted, whichever codec is used, because
         // --codec or --video may still follow on the line.
         return parseCount(value, 0, 63, "expected a whole number from 0 to 63", g.out.crf);
     },
     "--crf N",
     "video quality, lower is better: h264 0 to 51 (default 18),\n"
     "vp9 0 to 63 (default 24); ffv1 is lossless"},
    {"--band-rows", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         return parseCount(value, 1, kMaxFrameSide, "expected a whole number from 1 to 16384", g.out.bandRows);
     },
     "--band-rows N",
     "render and write in bands of N rows (default: frames\n"
     "above 128 MiB, or too big for the free memory, go in\n"
     "bands of about 32 MiB)"},
    {"--hud", Takes::Nothing, [](GivenOptions& g, const std::string&) -> const char* { return g.out.hud = 1, nullptr; },
     "--hud", "draw the heads-up display"},
    {"--hud-time", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         double v;
         if (!parseDouble(value, v)) return "expected a finite number";
         g.out.hudTime = v;
         return nullptr;
     },
     "--hud-time S", "render time the display prints (for reproducible frames)"},
    {"--kernel", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (value == "fast") g.out.kernel = RenderKernel::Fast;
         else if (value == "plain") g.out.kernel = RenderKernel::Plain;
         else return "expected fast or plain";
         return nullptr;
     },
     "--kernel fast|plain",
     "kernel (default fast; plain is the reference, on a deep view\n"
     "exact arithmetic for every pixel: small frames only)"},
    {"--deep", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (value == "auto") g.deep = DeepPath::Auto;
         else if (value == "on") g.deep = DeepPath::On;
         else if (value == "off") g.deep = DeepPath::Off;
         else return "expected auto, on or off";
         return nullptr;
     },
     "--deep auto|on|off",
     "deep-zoom engine: auto (default) once a pixel is below\n"
     "2^-48 x max(1, |X|, |Y|), on always, off never"},
    {"--threads", Takes::Value,
     [](GivenOptions& g, const std::string& value) {
         return parseCount(value, 1, 4096, "expected a whole number from 1 to 4096", g.out.threads);
     },
     "--threads N", "worker threads (default: all processors)"},
    {"-o", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (const char* e = parseFileName(value, g.out.output)) return e;
         // Set only after the name was accepted; applyGiven uses it to refuse -o beside options
         // that write no picture.
         g.outputSet = true;
         return nullptr;
     },
     "-o FILE",
     "output: .ppm for PPM, - for PPM on standard output,\n"
     "anything else PNG (default MODE.png)"},
    {"--save-view", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.saveView); },
     "--save-view FILE", "also write the view as text, for --from-view (- for\n"
     "standard output; with --frames: the first frame's)"},
    {"--save-reference", Takes::Value,
     [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.saveReference); },
     "--save-reference FILE",
     "also write the deep reference orbit, for --reference (with\n"
     "--frames: the whole sequence's)"},
    {"--reference", Takes::Value, [](GivenOptions& g, const std::string& value) { return parseFileName(value, g.out.reference); },
     "--reference FILE",
     "load the deep reference orbit of --save-reference instead of\n"
     "building it; refused unless made for this view or sequence"},
    {"--locate", Takes::Value,
     [](GivenOptions& g, const std::string& value) -> const char* {
         if (value != "minibrot") return "expected minibrot";
         // Held back from out because it also changes the default mode to Mandelbrot; applyGiven
         // copies it over once its conflicts are checked.
         g.locate = true;
         return nullptr;
     },
     "--locate minibrot",
     "no picture: find the minibrot nearest the centre (period by\n"
     "the ball method, nucleus by Newton's method) and print the\n"
     "view that centres it, filling half the width, as the text\n"
     "of --save-view plus period=P (--save-view also writes it);\n"
     "exit 2 when none is found (default mode mandelbrot)"},
    {"--help", Takes::Anything, [](GivenOptions& g, const std::string&) -> const char* { return g.out.help = true, nullptr; },
     "--help", "this text"},
    {"--version", Takes::Nothing,
     [](GivenOptions& g, const std::string&) -> const char* { return g.out.version = true, nullptr; }, "--version",
     "print the version"},
    {"-h", Takes::Anything, [](GivenOptions& g, const std::string&) -> const char* { return g.out.help = true, nullptr; },
     nullptr, nullptr},
};

// Names must match exactly, with no abbreviations; null means there is no such option. The pointer
// is into the static table, so it stays valid.
const Option* findOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Takes every argument through its row of the table; the first one that fails ends the parse.
std::string parseArguments(const std::vector<std::string>& args, GivenOptions& g) {
    // i also moves inside the loop when an option takes the next argument as its value.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Only long options are split at '=': "-o=x.png" is looked up whole and reported as
        // unknown. The first '=' is the split, so a value may itself contain one.
        if (name.rfind("--", 0) == 0) {
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        const Option* option = findOption(name);
        if (!option) return "unknown option '" + printable(args[i]) + "' (see --help)";
        // An option that takes anything passes both this test and the next, so --help works with
        // or without text after '='.
        if (option->takes == Takes::Nothing && inlineValue) return "option " + printable(name) + " takes no value";
        // inlineValue, not an empty value, decides: "--zoom=" has a value, the empty one, and the
        // handler refuses it instead of the next argument being swallowed.
        if (option->takes == Takes::Value && !inlineValue) {
            if (i + 1 >= args.size()) return "option " + printable(name) + " needs a value";
            // The next argument is taken as it stands, even with a leading dash, so "--c
            // -0.8,0.156" and "-o -" work.
            value = args[++i];
        }
        // A handler returns text only on failure. Options before the failing one have already been
        // written into g and out.
        if (const char* what = option->parse(g, value))
            return "invalid value for " + printable(name) + ": '" + printable(value) + "' (" + what + ")";
    }
    return {};
}

// The numbers once the working precision is known: each read again from its digits, and the
// view's deep part kept when the doubles do not hold them.
void resolveDeep(GivenOptions& g) {
    // Runs after the options have been laid over the base view, because the precision depends on
    // the final width, centre and zooms. It ends in one of two states: view.deep empty, when the
    // doubles hold everything, or view.deep set with the doubles beside it.
    RenderOptions& out = g.out;
    ViewRecord& view = out.view;
    // What the view started from: a loaded deep part, read again at the precision found below.
    std::optional<DeepCoords> base = std::move(view.deep);
    // A moved-from optional still counts as holding a value, so the reset is what empties it. The
    // early return below relies on that.
    view.deep.reset();
    // A low-precision reading, used only to compare depths. Text that is missing or not decimal
    // falls back to the double.
    auto roughly = [](const std::string& text, double d) {
        BigFloat v(0.0, kMinWorkingBits);
        return text.empty() || !BigFloat::parse(text, kMinWorkingBits, v) ? fromDouble(d, kMinWorkingBits) : v;
    };
    // The deeper end of a sequence sets the precision.
    BigFloat deepest = !g.zoomText.empty() ? roughly(g.zoomText, view.params.zoom)
                       : base              ? base->zoom
                                           : fromDouble(view.params.zoom, kMinWorkingBits);
    if (out.frames > 0) {
        // A sequence may also zoom out, so neither end can be assumed the deeper: from 1e300 to 1
        // the start decides, from 1 to 1e300 this value does.
        BigFloat to = roughly(g.zoomToText, out.zoomTo);
        if (to.compare(deepest) > 0) deepest = to;
    }
    const long need = workingBits(view.width, deepest, view.params.centerX, view.params.centerY);
    // A loaded view's precision is never lowered: if the depth needs 128 bits and the file has
    // 256, 256 are used and later kept.
    const long bits = base ? std::max(need, base->centerX.bits()) : need;

    // The same fallback as above but at the full precision, so the digits the doubles cannot hold
    // are kept.
    auto exact = [bits](const std::string& text, double d) {
        BigFloat v(0.0, bits);
        // A number strtod reads but a decimal is not (hexadecimal) is exactly its double.
        if (!BigFloat::parse(text, bits, v)) v = fromDouble(d, bits);
        return v;
    };
    // Starts from the loaded deep coordinates where there are any, otherwise from the doubles; the
    // lines below then replace just the numbers given on the command line.
    DeepCoords c = base ? deepWithBits(*base, bits) : deepFromParams(view.params, bits);
    if (g.zoom) c.zoom = exact(g.zoomText, *g.zoom);
    // centerX stands for both halves, which parseComplex sets together; cRe does the same for the
    // constant.
    if (g.centerX) c.centerX = exact(g.centerXText, *g.centerX), c.centerY = exact(g.centerYText, *g.centerY);
    if (g.cRe) c.cRe = exact(g.cReText, *g.cRe), c.cIm = exact(g.cImText, *g.cIm);
    std::optional<BigFloat> to;
    if (out.frames > 0) to = exact(g.zoomToText, out.zoomTo);
    // A precision above what the depth needs was asked for: the deep part keeps it.
    if (exactInDoubles(c) && (!to || exactInDouble(*to)) && bits == need) return;
    // Must come before the next line, which moves c away.
    roundDeepInto(c, view.params);
    view.deep = std::move(c);
    if (to) {
        // The cap keeps a finite double for an end such as 1e5000, whose real value goes into
        // deepZoomTo. The conversion comes first because the move then empties to.
        out.zoomTo = std::min(to->toDouble(), DBL_MAX);
        out.deepZoomTo = std::move(to);
    }
}

// The view the options start from and what they override in it, then the checks between options.
std::string applyGiven(GivenOptions& g) {
    RenderOptions& out = g.out;
    // The conflicts between sources are settled before any file is opened, so a wrong command line
    // is reported ahead of an unreadable file.
    if (!g.fromLog.empty() && !g.fromPng.empty()) return "--from-log and --from-png cannot be combined";
    if (!g.fromView.empty() && (!g.fromLog.empty() || !g.fromPng.empty()))
        return "--from-view cannot be combined with --from-log or --from-png";
    if (g.mode && (!g.fromLog.empty() || !g.fromPng.empty()))
        return "--mode cannot be combined with --from-log or --from-png: the view names its fractal";
    if (g.mode && !g.fromView.empty()) return "--mode cannot be combined with --from-view: the view names its fractal";
    // Only the mode used when no view is loaded; it comes before startParams, which depends on it.
    out.view.mode = g.mode.value_or(g.locate ? Mandelbrot : Julia);
    out.view.params = startParams(out.view.mode);
    // Set one by one so that the result does not depend on what out held on entry. The width and
    // height are left alone, since --size may already have written them.
    out.view.banding = 0;
    out.view.colouring = Colouring::Seed;
    out.view.colourPeriod = kAutoColourPeriod;
    out.view.palette.clear();
    out.view.slopes = 0;
    out.view.slopeAngle = kDefaultSlopeAngle;
    if (!g.fromLog.empty()) {
        // A log supplies only the parameters and the mode; the colouring, palette, slopes and size
        // stay at the values set above.
        if (std::string e = loadFromLog(g.fromLog, out.view.params, out.view.mode, out.logSource); !e.empty()) return e;
    } else if (!g.fromPng.empty() || !g.fromView.empty()) {
        // Loaded into a view of its own, so a failure leaves out.view alone and the size can be
        // merged before the whole view is replaced.
        ViewRecord v;
        const std::string& from = g.fromPng.empty() ? g.fromView : g.fromPng;
        if (std::string e = g.fromPng.empty() ? loadViewArgument(from, v) : loadFromPng(from, v); !e.empty()) return e;
        // The assignment below would overwrite the size from the command line, so it is copied
        // into the loaded view first. Only an embedded size needs the limit test here; --size was
        // checked when it was parsed.
        if (g.sizeSet) {
            v.width = out.view.width;
            v.height = out.view.height;
        } else if (v.width > kMaxFrameSide || v.height > kMaxFrameSide) {
            return from + ": embedded size " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                   " is above 16384x16384; give --size";
        }
        out.view = v;
    }
    // From here on each option given replaces the base view's value, wherever that came from. This
    // has to follow the loading, which would otherwise wipe it out.
    if (g.zoom) out.view.params.zoom = *g.zoom;
    if (g.centerX) out.view.params.centerX = *g.centerX, out.view.params.centerY = *g.centerY;
    if (g.cRe) out.view.params.cRe = *g.cRe, out.view.params.cIm = *g.cIm;
    if (g.hue) out.view.params.hue = *g.hue;
    if (g.maxIter) out.view.params.maxIter = *g.maxIter;
    // The limit in the view stays as the starting point; the flag only asks for it to be adjusted
    // later.
    out.autoLimit = g.maxIterAuto;
    if (g.banding) out.view.banding = *g.banding;
    if (g.colouring) out.view.colouring = *g.colouring;
    if (g.colourPeriod) out.view.colourPeriod = *g.colourPeriod;
    // The word also drops a palette that came with the loaded view. A file really called "builtin"
    // can be named as "./builtin".
    if (g.palette && *g.palette == "builtin") out.view.palette.clear();
    else if (g.palette)
        if (std::string e = loadPalette(*g.palette, out.view.palette); !e.empty()) return "--palette: " + e;

    if (g.slopes) out.view.slopes = *g.slopes;
    if (g.slopeAngle) out.view.slopeAngle = *g.slopeAngle;
    // Checked on the merged view, not on the options, because the strength and the fractal may
    // come from different places, such as a command line and a file.
    if (out.view.slopes != 0 && !formulaOf(out.view.mode).slopes)
        return std::string("--slopes: not for the ") + modeName(out.view.mode) + " fractal";
    if (!colouringFitsMode(out.view.colouring, out.view.mode))
        return std::string("--colouring ") + colouringName(out.view.colouring) + " is not for the " +
               modeName(out.view.mode) + " fractal";
    // True when exactly one of the two is present. After this, frames being set means zoomTo is
    // set too, which the dereference below depends on.
    if (g.frames.has_value() != g.zoomTo.has_value()) return "--frames and --zoom-to go together";
    if (g.firstFrame && !g.frames) return "--frame-range needs --frames";
    if (!out.videoFrom.empty() && !g.frames) return "--video-from needs --frames, --zoom-to and --video";
    if (g.frames) {
        out.frames = *g.frames;
        out.zoomTo = *g.zoomTo;
        // Without a range the whole sequence is made: 100 frames give 0 to 99, both included.
        out.firstFrame = g.firstFrame.value_or(0);
        out.lastFrame = g.lastFrame.value_or(out.frames - 1);
        // With --frames 15, a range of 10:20 is refused, since the last frame is 14.
        if (out.lastFrame >= out.frames)
            return "--frame-range " + std::to_string(out.firstFrame) + ":" + std::to_string(out.lastFrame) +
                   " goes past the last frame, " + std::to_string(out.frames - 1);
        size_t at = 0;
        int digits = 0;
        if (!out.videoFrom.empty()) {
            if (out.video.empty()) return "--video-from needs --video, the file it makes";
            if (!findFramePattern(out.videoFrom, at, digits))
                return "--video-from '" + out.videoFrom + "' must hold exactly one %0Nd (N from 1 to 9) and no other '%'";
            // The largest number is frames - 1: 100000 frames end at 99999 and fit %05d, 100001
            // frames do not. The whole sequence is measured and not just the range, so every part
            // of it can share one pattern.
            if (std::to_string(out.frames - 1).size() > static_cast<size_t>(digits))
                return "--video-from '" + out.videoFrom + "': frame numbers up to " + std::to_string(out.frames - 1) +
                       " need more than " + std::to_string(digits) + " digits";
            if (!out.saveReference.empty() || !out.reference.empty() || !out.saveView.empty())
                return "--video-from renders no frame: not with --save-reference, --reference or --save-view";
        }
        // Decides where the frames go: into a video, nowhere for a job of keyframes alone, or into
        // numbered files. Only the last case needs a valid pattern in -o.
        if (!out.video.empty()) {
            if (g.outputSet) return "--video and -o cannot be combined: the frames go into the video";
        } else if (out.keyframes && out.keyframeFirst >= 0) {
            // Keyframes only: they go to --keyframes-dir.
            if (g.outputSet) return "--keyframe-range writes keyframes only, not -o";
        } else if (!g.outputSet) {
            return "--frames needs -o with a name pattern such as frame_%05d.png, or --video";
        } else if (out.output == "-") {
            return "--frames cannot write to standard output";
        } else if (!findFramePattern(out.output, at, digits)) {
            return "-o '" + out.output + "' must hold exactly one %0Nd (N from 1 to 9) and no other '%'";
        } else if (std::to_string(out.frames - 1).size() > static_cast<size_t>(digits)) {
            return "-o '" + out.output + "': frame numbers up to " + std::to_string(out.frames - 1) + " need more than " +
                   std::to_string(digits) + " digits";
        }
    }
    if (g.locate) {
        // The mode is tested after loading, since --from-view or a log may have brought another
        // fractal than the default.
        if (out.view.mode != Mandelbrot) return "--locate minibrot needs a Mandelbrot view";
        if (g.frames) return "--locate cannot be combined with --frames";
        if (g.outputSet) return "--locate writes no picture: not with -o";
        out.locateMinibrot = true;
    }
    out.deepPath = g.deep.value_or(DeepPath::Auto);
    // Only an explicit "on" is an error here; "auto" and "off" are accepted for every fractal.
    if (out.deepPath == DeepPath::On && !formulaOf(out.view.mode).deep)
        return std::string("--deep on: ") + formulaOf(out.view.mode).title +
               " views have no deep path; the double kernel draws them at any zoom";
    // Placed after the sequence has been copied into out, since its end zoom can be the deeper
    // one, and before the remaining checks, which then see the final coordinates.
    resolveDeep(g);
    if (out.hud && rendersInBands(out))
        return "--hud needs the whole frame in memory: not with --band-rows or frames above 128 MiB";
    if (std::string e = checkVideoOptions(out); !e.empty()) return e;
    if (std::string e = checkKeyframeOptions(out); !e.empty()) return e;
    // The default name is filled in last, so the checks above could tell it from a given one, yet
    // before the comparison: "--save-view julia.png" on a Julia view then clashes with the picture
    // as it should.
    if (!g.outputSet) out.output = std::string(modeName(out.view.mode)) + ".png";
    return outputsCollide(out);
}

}  // namespace

std::string renderUsage() {
    std::string text =
        "Usage: orbelin-render [options]\n"
        "Renders views of the explorer without a window and writes them as PNG (or binary PPM),\n"
        "a zoom sequence also as one video; every PNG holds the exact view, for --from-png.\n"
        "\n"
        "Options:\n";
    // The width of the option column without its indent of two, so descriptions start 35
    // characters in.
    constexpr size_t kColumn = 33;  // the descriptions start in one column, further lines too
    for (const Option& o : kOptions) {
        if (!o.usage) continue;
        std::string column = o.usage;
        // "--mode julia|mandelbrot|newton" has 30 characters and gets 3 spaces. A column of 33 or
        // more still gets one space, so it does not run into its description.
        text += "  " + column + std::string(column.size() < kColumn ? kColumn - column.size() : 1, ' ');
        // Cuts the description at its newlines. The first piece continues the option's line and
        // each later one is indented to the same column.
        for (const char* line = o.help; *line;) {
            const char* end = std::strchr(line, '\n');
            if (!end) end = line + std::strlen(line);
            if (line != o.help) text += std::string(kColumn + 2, ' ');
            text.append(line, end);
            text += '\n';
            // Steps over the newline, or stays on the terminating zero so that the loop ends.
            line = *end ? end + 1 : end;
        }
    }
    text +=
        "\n"
        "Unset parameters take the starting values of the mode, or the values of --from-log,\n"
        "--from-png or --from-view; the parameter options override those. When standard error\n"
        "is a terminal, a progress bar shows the rows (or frames) done, the rate and the time\n"
        "left; for a deep view the reference orbit's iterations first.\n";
    return text;
}

std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out) {
    // File names and file contents are echoed too: the message stays one printable line.
    GivenOptions given(out);
    // Returns an empty string on success. The handlers write into out as they go, so after an
    // error it may be partly filled, and a help or version request met before the error can still
    // be read from it.
    std::string error = parseArguments(args, given);
    // The merge and its file reads happen only once every argument has been understood.
    if (error.empty()) error = applyGiven(given);
    return printable(error);
}
