// Palette files and the view text's palette value.
#include "view/palette.h"

#include <charconv>
#include <system_error>

#include "view/view.h"

namespace {

// Turns palette text into rings of 0xRRGGBB colours and back. A file goes line by line through
// lineColour and is then closed into a ring; a view's value must arrive already closed, as
// formatPaletteValue writes it from such a ring. Both parsers collect into a local vector and
// replace the caller's ring only on success, reporting failure as text.
bool hexDigits(const char* p, size_t count, uint32_t& v) {
    v = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of a palette file, without its end: true with the colour.
bool lineColour(const std::string& line, uint32_t& colour) {
    size_t a = 0, b = line.size();
    while (a < b && isSpace(line[a])) ++a;
    while (b > a && isSpace(line[b - 1])) --b;
    const std::string s = line.substr(a, b - a);
    // Exactly seven characters, so a comment after a hex colour is refused, unlike one after r g
    // b.
    if (s.size() == 7 && s[0] == '#') return hexDigits(s.data() + 1, 6, colour);
    // r g b, each 0..255, then nothing or a comment after white space.
    const char* p = s.data();
    const char* end = s.data() + s.size();
    colour = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (p == end || !isSpace(*p)) return false;
            while (p < end && isSpace(*p)) ++p;
        }
        int v = -1;
        auto r = std::from_chars(p, end, v);
        // from_chars reads a minus sign for an int, so "-0" would pass the range test without the
        // explicit check. Too many digits set r.ec.
        if (r.ec != std::errc() || r.ptr == p || *p == '-' || *p == '+' || v > 255) return false;
        p = r.ptr;
        // Each number moves the earlier ones up a byte: 255 128 0 goes 0xFF, 0xFF80, 0xFF8000.
        colour = colour << 8 | static_cast<uint32_t>(v);
    }
    // The third number must end at white space or the line's end: "1 2 3 sky" passes, "1 2 3x"
    // does not.
    return p == end || isSpace(*p);
}

}  // namespace

// A single colour is doubled, so a ring that is not empty has at least two entries, the fewest
// parsePaletteValue takes. A, B becomes A, B, A.
void closePaletteRing(std::vector<uint32_t>& colours) {
    if (!colours.empty() && (colours.size() == 1 || colours.back() != colours.front())) colours.push_back(colours.front());
}

std::string parsePaletteText(const std::string& text, std::vector<uint32_t>& ring) {
    std::vector<uint32_t> colours;
    size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Skipped only after lineNo has counted it, so messages give the line's place in the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        uint32_t c;
        if (!lineColour(line, c))
            return "line " + std::to_string(lineNo) + " is not a colour (#rrggbb or r g b): " + quotedField(line);
        // Tested before adding, so exactly kMaxPaletteColours pass; closing may add one more,
        // which is why parsePaletteValue allows one above the limit.
        if (colours.size() == kMaxPaletteColours)
            return "more than " + std::to_string(kMaxPaletteColours) + " colours";
        colours.push_back(c);
    }
    if (colours.empty()) return "no colours";
    closePaletteRing(colours);
    ring = std::move(colours);
    return {};
}

std::string formatPaletteValue(const std::vector<uint32_t>& ring) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(ring.size() * 7);
    for (uint32_t c : ring) {
        if (!out.empty()) out += ',';
        // Takes four bits at a time from bit 20 down, giving six digits with leading zeros kept.
        for (int shift = 20; shift >= 0; shift -= 4) out += kHex[c >> shift & 0xF];
    }
    return out;
}

std::string parsePaletteValue(const std::string& value, std::vector<uint32_t>& ring) {
    std::vector<uint32_t> colours;
    const std::string why = "palette must be 2 to " + std::to_string(kMaxPaletteColours + 1) +
                            " colours rrggbb joined by commas, the last equal to the first";
    // N colours with their commas take 7N - 1 characters, so 20 characters are three colours. This
    // also refuses empty text and keeps each six-digit read below inside the string.
    if ((value.size() + 1) % 7 != 0) return why;
    for (size_t at = 0; at < value.size(); at += 7) {
        uint32_t c;
        if (!hexDigits(value.data() + at, 6, c) || (at + 6 < value.size() && value[at + 6] != ',')) return why;
        colours.push_back(c);
    }
    if (colours.size() < 2 || colours.size() > kMaxPaletteColours + 1 || colours.back() != colours.front()) return why;
    ring = std::move(colours);
    return {};
}
