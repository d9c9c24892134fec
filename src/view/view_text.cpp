// The view as one line of key=value text: what a PNG chunk and a view file hold.
#include "view/view.h"

#include "view/deep_view.h"
#include "view/formula.h"
#include "view/palette.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

// to_chars and from_chars ignore the locale, so the text is the same everywhere.
void appendDouble(std::string& out, const char* key, double v) {
    char buf[64];
    // Seventeen significant digits are enough for any double to read back as the same value: 0.1
    // becomes 0.10000000000000001, while 12.5 stays 12.5. The longest such text is well under 64
    // characters, so the result code needs no check.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out += key;
    out += '=';
    out.append(buf, r.ptr);
    // Each append helper ends its entry with a space; formatViewText drops the last one.
    out += ' ';
}

void appendBig(std::string& out, const char* key, const BigFloat& v) {
    out += key;
    out += '=';
    out += v.toString();
    out += ' ';
}

void appendInt(std::string& out, const char* key, int32_t v) {
    out += key;
    out += '=';
    out += std::to_string(v);
    out += ' ';
}

// The digits of a decimal's mantissa from its first nonzero one to its last: more than a
// double's 17 mean the text holds a number no double does.
size_t significantDigits(std::string_view text) {
    // The exponent is cut off first, since its digits add no precision. "0.00120e5" collects
    // 000120, whose first and last nonzero digits are 1 and 2, so the answer is 2.
    std::string digits;
    for (char c : text.substr(0, text.find_first_of("eE")))
        if (c >= '0' && c <= '9') digits += c;
    size_t first = digits.find_first_not_of('0');
    // A zero, however many digits it is written with, counts as none and so never asks for the
    // deep part.
    if (first == std::string::npos) return 0;
    return digits.find_last_not_of('0') - first + 1;
}

// from_chars takes no '+', the command line does: "+1.5" is 1.5 (and "+-1" stays refused).
const char* afterPlus(const std::string& value) {
    // The pointer returned points into value, so the string has to outlive the from_chars call
    // that uses it.
    const char* first = value.data();
    if (value.size() > 1 && value[0] == '+' && (value[1] == '.' || (value[1] >= '0' && value[1] <= '9'))) ++first;
    return first;
}

}  // namespace

std::string formatViewText(const ViewRecord& v) {
    std::string out = std::string("mode=") + modeName(v.mode) + ' ';
    const FractalParams& p = v.params;
    // With a deep part the doubles in params are only rounded copies, so writing those would lose
    // digits. The hue has no deep counterpart and comes from params either way.
    if (v.deep) {
        appendBig(out, "zoom", v.deep->zoom);
        appendBig(out, "centerX", v.deep->centerX);
        appendBig(out, "centerY", v.deep->centerY);
        appendBig(out, "cRe", v.deep->cRe);
        appendBig(out, "cIm", v.deep->cIm);
    } else {
        appendDouble(out, "zoom", p.zoom);
        appendDouble(out, "centerX", p.centerX);
        appendDouble(out, "centerY", p.centerY);
        appendDouble(out, "cRe", p.cRe);
        appendDouble(out, "cIm", p.cIm);
    }
    appendDouble(out, "hue", p.hue);
    appendInt(out, "maxIter", p.maxIter);
    appendInt(out, "banding", v.banding);
    appendInt(out, "width", v.width);
    appendInt(out, "height", v.height);
    // One number stands for all five deep values: parseViewText reads them all at the same
    // precision, so the centre's bits speak for the rest.
    if (v.deep) appendInt(out, "precision", static_cast<int32_t>(v.deep->centerX.bits()));
    if (v.colouring != Colouring::Seed) out += std::string("colouring=") + colouringName(v.colouring) + ' ';
    if (v.colourPeriod != kAutoColourPeriod) appendDouble(out, "colourPeriod", v.colourPeriod);
    if (!v.palette.empty()) out += "palette=" + formatPaletteValue(v.palette) + ' ';
    // The two slope entries go out as a pair, because the parser refuses an angle without a
    // strength. With a strength of 0 the angle is not written, and reading the text back gives the
    // default one.
    if (v.slopes != 0) {
        appendDouble(out, "slopes", v.slopes);
        appendDouble(out, "slopeAngle", v.slopeAngle);
    }
    // The trailing space has to go: the parser would take it as the start of an empty entry and
    // refuse the text.
    out.pop_back();
    return out;
}

std::string parseViewText(const std::string& text, ViewRecord& out) {
    // Exactly one of real and integer is set, and it tells how the value is read. The text is kept
    // as written because the deep values are parsed a second time, once the precision they need is
    // known.
    struct Field {
        const char* key;
        double* real;
        int32_t* integer;
        bool seen;
        std::string text = std::string();
    };
    // Everything is read into this local record, and out is assigned only after the last check, so
    // a refused text leaves the caller's view as it was.
    ViewRecord v;
    std::string modeText;
    // The order matters: the first five entries are the deep values, picked out by position below
    // and matched one to one with the members of DeepCoords at the end. The pointers lead into v,
    // which therefore has to stay in place while they are used.
    Field fields[] = {
        {"zoom", &v.params.zoom, nullptr, false},       {"centerX", &v.params.centerX, nullptr, false},
        {"centerY", &v.params.centerY, nullptr, false}, {"cRe", &v.params.cRe, nullptr, false},
        {"cIm", &v.params.cIm, nullptr, false},         {"hue", &v.params.hue, nullptr, false},
        {"maxIter", nullptr, &v.params.maxIter, false}, {"banding", nullptr, &v.banding, false},
        {"width", nullptr, &v.width, false},            {"height", nullptr, &v.height, false},
    };
    bool modeSeen = false;
    bool colouringSeen = false, periodSeen = false, paletteSeen = false, slopesSeen = false, angleSeen = false;
    int32_t precision = 0;  // 0: not given
    // Whether the doubles cannot hold the numbers as written: a zoom past them, a number below
    // them, or more digits than a double keeps. The view then gets its deep part, so a file
    // reads as the command line does; a view of numbers of up to 17 digits (what the doubles'
    // text is written with) stays the plain one.
    bool needsDigits = false;

    size_t pos = 0;
    // The comparison includes the end itself, so an empty text or a trailing space yields one
    // more, empty token and is refused as malformed. After a normal last token pos is size + 1 and
    // the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string token = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = token.find('=');
        if (token.empty() || eq == std::string::npos) return "malformed entry " + quotedField(token);
        std::string key = token.substr(0, eq);
        std::string value = token.substr(eq + 1);
        const char* first = afterPlus(value);
        const char* last = value.data() + value.size();
        if (key == "mode") {
            if (modeSeen) return "mode given twice";
            modeSeen = true;
            // Entries may come in any order, so the name is only kept here; whatever depends on
            // the mode is checked after the loop.
            modeText = value;
            continue;
        }
        if (key == "precision") {
            if (precision) return "precision given twice";
            // from_chars stops at the first character it cannot use and still reports success, so
            // "64x" is caught only by comparing r.ptr with last. The other numeric entries rely on
            // the same test.
            auto r = std::from_chars(first, last, precision);
            if (value.empty() || r.ec != std::errc() || r.ptr != last || precision < kMinWorkingBits ||
                precision > kMaxWorkingBits)
                return "precision must be a whole number of bits from " + std::to_string(kMinWorkingBits) + " to " +
                       std::to_string(kMaxWorkingBits) + ": " + quotedField(value);
            continue;
        }
        // Optional: a view without them is seed-coloured with an auto period.
        if (key == "colouring") {
            if (colouringSeen) return "colouring given twice";
            colouringSeen = true;
            if (!colouringOfName(value, v.colouring)) return "unknown colouring " + quotedField(value);
            continue;
        }
        if (key == "slopes" || key == "slopeAngle") {
            const bool strength = key == "slopes";
            bool& seen = strength ? slopesSeen : angleSeen;
            if (seen) return key + " given twice";
            seen = true;
            double& into = strength ? v.slopes : v.slopeAngle;
            auto r = std::from_chars(first, last, into);
            if (value.empty() || r.ec != std::errc() || r.ptr != last || !(strength ? slopesValid(into) : slopeAngleValid(into)))
                return strength ? "slopes must be a number from 0 to 1: " + quotedField(value)
                                : "slopeAngle must be a number of degrees from -360 to 360: " + quotedField(value);
            continue;
        }
        if (key == "palette") {
            if (paletteSeen) return "palette given twice";
            paletteSeen = true;
            if (std::string why = parsePaletteValue(value, v.palette); !why.empty()) return why;
            continue;
        }
        if (key == "colourPeriod") {
            if (periodSeen) return "colourPeriod given twice";
            periodSeen = true;
            // The record starts out with the auto period, so there is nothing to store. A written
            // 0 is refused below: in the text, auto is spelled only as the word.
            if (value == "auto") continue;
            auto r = std::from_chars(first, last, v.colourPeriod);
            // Written as !(x > 0) rather than x <= 0 so that a NaN, which from_chars accepts, is
            // refused as well.
            if (value.empty() || r.ec != std::errc() || r.ptr != last || !(v.colourPeriod > 0) ||
                !colourPeriodValid(v.colourPeriod))
                return "colourPeriod must be auto or a number above 0 up to 1e15: " + quotedField(value);
            continue;
        }
        Field* f = nullptr;
        for (Field& c : fields)
            if (key == c.key) f = &c;
        if (!f) return "unknown entry " + quotedField(key);
        if (f->seen) return key + " given twice";
        f->seen = true;
        f->text = value;
        if (f->real) {
            // The decimal grammar first: no inf, nan, hexadecimal or spaces.
            BigFloat big;
            // The lowest precision is enough to check the grammar and the magnitude; this value is
            // not the one the deep part keeps.
            const DecimalRead read = BigFloat::read(value, kMinWorkingBits, big);
            if (read == DecimalRead::NotDecimal) return key + " is not a finite number: " + quotedField(value);
            const bool isZoom = f->real == &v.params.zoom;
            // A zoom goes to zoomProblem even when its exponent is out of range, so it gets that
            // function's message instead of the general one.
            if (isZoom) {
                if (const char* why = zoomProblem(big)) return why;
            } else if (read != DecimalRead::Ok) {
                return key + " has an exponent out of range: " + quotedField(value);
            }
            // The zoom, centre and constant go into the deep part; the hue is a double only.
            const bool deepField = f < fields + 5;
            auto r = std::from_chars(first, last, *f->real);
            // from_chars leaves its target untouched in this case, so the rounded value comes from
            // big. A zoom of 1e1000 lands here and makes the view deep; a hue of 1e-400 is merely
            // rounded, as the hue has no deep part.
            if (r.ec == std::errc::result_out_of_range) {
                // Past the doubles or below them: the deep part holds the number.
                *f->real = big.toDouble();
                needsDigits = needsDigits || deepField;
            } else if (r.ec != std::errc() || r.ptr != last) {
                return key + " is not a finite number: " + quotedField(value);
            }
            // Only a zoom may be infinite at this point, since roundDeepInto replaces it below. A
            // hue of 1e400 ends here.
            if (!std::isfinite(*f->real) && !isZoom) return key + " is not a finite number: " + quotedField(value);
            if (deepField && significantDigits(value) > 17) needsDigits = true;
        } else {
            auto r = std::from_chars(first, last, *f->integer);
            if (value.empty() || r.ec != std::errc() || r.ptr != last)
                return key + " is not a 32-bit integer: " + quotedField(value);
        }
    }
    if (!modeSeen) return "mode missing";
    for (const Field& f : fields)
        if (!f.seen) return std::string(f.key) + " missing";

    // The mode is settled before the checks that follow, which all judge v against it or name it
    // in their messages.
    if (!modeOfName(modeText, v.mode)) return "unknown mode " + quotedField(modeText);
    if (angleSeen && !slopesSeen) return "slopeAngle given without slopes";
    // A strength of 0 passes for every mode, as it means no shading.
    if (v.slopes != 0 && !formulaOf(v.mode).slopes)
        return std::string("slopes are not for the ") + modeName(v.mode) + " fractal";
    if (!colouringFitsMode(v.colouring, v.mode))
        return std::string("colouring ") + colouringName(v.colouring) + " is not for the " + modeName(v.mode) + " fractal";
    if (!hueInRange(v.params.hue)) return "hue out of range (a 32-bit integer of degrees)";
    if (v.banding != 0 && v.banding != 1) return "banding must be 0 or 1";
    if (v.width < 1 || v.height < 1) return "width and height must be at least 1";
    if (precision || needsDigits) {
        BigFloat zoom;
        // The bits needed depend on how deep the zoom is, so it is first read roughly, then again
        // with the others at the final precision. Its text already passed the decimal check in the
        // loop.
        BigFloat::parse(fields[0].text, kMinWorkingBits, zoom);
        // A given precision can raise the bits but not lower them below what the depth needs.
        long bits = std::max<long>(precision, workingBits(v.width, zoom, v.params.centerX, v.params.centerY));
        DeepCoords d;
        BigFloat* into[] = {&d.zoom, &d.centerX, &d.centerY, &d.cRe, &d.cIm};
        for (int i = 0; i < 5; ++i)
            if (!BigFloat::parse(fields[i].text, bits, *into[i]))
                return std::string(fields[i].key) + " is not a decimal number: " + quotedField(fields[i].text);
        // params is refilled from the deep values so that both describe the same view; this has to
        // come before d is moved away.
        roundDeepInto(d, v.params);
        v.deep = std::move(d);
    }
    out = std::move(v);
    return {};
}
