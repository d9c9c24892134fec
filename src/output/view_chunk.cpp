// Formatting, parsing, splicing and finding the view chunk of a PNG.
#include "output/view_chunk.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

const char kViewChunkKeyword[] = "orbelin-view";

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// to_chars and from_chars ignore the locale, so the text is the same everywhere.
void appendDouble(std::string& out, const char* key, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    out += key;
    out += '=';
    out.append(buf, r.ptr);
    out += ' ';
}

void appendInt(std::string& out, const char* key, int32_t v) {
    out += key;
    out += '=';
    out += std::to_string(v);
    out += ' ';
}

uint32_t readBigEndian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void putBigEndian(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

}  // namespace

std::string formatViewText(const ViewRecord& v) {
    std::string out = std::string("mode=") + modeName(v.mode) + ' ';
    const FractalParams& p = v.params;
    appendDouble(out, "zoom", p.zoom);
    appendDouble(out, "centerX", p.centerX);
    appendDouble(out, "centerY", p.centerY);
    appendDouble(out, "cRe", p.cRe);
    appendDouble(out, "cIm", p.cIm);
    appendDouble(out, "hue", p.hue);
    appendInt(out, "maxIter", p.maxIter);
    appendInt(out, "banding", v.banding);
    appendInt(out, "width", v.width);
    appendInt(out, "height", v.height);
    out.pop_back();
    return out;
}

std::string parseViewText(const std::string& text, ViewRecord& out) {
    struct Field {
        const char* key;
        double* real;
        int32_t* integer;
        bool seen;
    };
    ViewRecord v;
    std::string modeText;
    Field fields[] = {
        {"zoom", &v.params.zoom, nullptr, false},       {"centerX", &v.params.centerX, nullptr, false},
        {"centerY", &v.params.centerY, nullptr, false}, {"cRe", &v.params.cRe, nullptr, false},
        {"cIm", &v.params.cIm, nullptr, false},         {"hue", &v.params.hue, nullptr, false},
        {"maxIter", nullptr, &v.params.maxIter, false}, {"banding", nullptr, &v.banding, false},
        {"width", nullptr, &v.width, false},            {"height", nullptr, &v.height, false},
    };
    bool modeSeen = false;

    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string token = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = token.find('=');
        if (token.empty() || eq == std::string::npos) return "malformed entry '" + token + "'";
        std::string key = token.substr(0, eq);
        std::string value = token.substr(eq + 1);
        const char* first = value.data();
        const char* last = value.data() + value.size();
        if (key == "mode") {
            if (modeSeen) return "mode given twice";
            modeSeen = true;
            modeText = value;
            continue;
        }
        Field* f = nullptr;
        for (Field& c : fields)
            if (key == c.key) f = &c;
        if (!f) return "unknown entry '" + key + "'";
        if (f->seen) return key + " given twice";
        f->seen = true;
        if (f->real) {
            auto r = std::from_chars(first, last, *f->real);
            if (value.empty() || r.ec != std::errc() || r.ptr != last || !std::isfinite(*f->real))
                return key + " is not a finite number: '" + value + "'";
        } else {
            auto r = std::from_chars(first, last, *f->integer);
            if (value.empty() || r.ec != std::errc() || r.ptr != last)
                return key + " is not a 32-bit integer: '" + value + "'";
        }
    }
    if (!modeSeen) return "mode missing";
    for (const Field& f : fields)
        if (!f.seen) return std::string(f.key) + " missing";

    if (modeText == "julia") v.mode = Julia;
    else if (modeText == "mandelbrot") v.mode = Mandelbrot;
    else if (modeText == "newton") v.mode = Newton;
    else return "unknown mode '" + modeText + "'";
    if (!(v.params.zoom > 0)) return "zoom must be positive";
    if (v.banding != 0 && v.banding != 1) return "banding must be 0 or 1";
    if (v.width < 1 || v.height < 1) return "width and height must be at least 1";
    out = v;
    return {};
}

uint32_t pngCrc32(const uint8_t* data, size_t size, uint32_t crc) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> pngTextChunk(const std::string& keyword, const std::string& text) {
    const size_t length = keyword.size() + 1 + text.size();
    std::vector<uint8_t> out(4 + 4 + length + 4);
    putBigEndian(out.data(), static_cast<uint32_t>(length));
    std::memcpy(out.data() + 4, "tEXt", 4);
    std::memcpy(out.data() + 8, keyword.data(), keyword.size());
    out[8 + keyword.size()] = 0;
    std::memcpy(out.data() + 9 + keyword.size(), text.data(), text.size());
    putBigEndian(out.data() + 8 + length, pngCrc32(out.data() + 4, 4 + length));
    return out;
}

bool spliceAfterHeader(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunk) {
    // Signature, then IHDR: length 13, type, 13 bytes of data, CRC.
    const size_t headerEnd = 8 + 4 + 4 + 13 + 4;
    if (png.size() < headerEnd || std::memcmp(png.data(), kPngSignature, 8) != 0 ||
        readBigEndian(png.data() + 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return false;
    png.insert(png.begin() + headerEnd, chunk.begin(), chunk.end());
    return true;
}

bool embedView(std::vector<uint8_t>& png, const ViewRecord& v) {
    return spliceAfterHeader(png, pngTextChunk(kViewChunkKeyword, formatViewText(v)));
}

std::string readPngText(std::FILE* f, const std::string& keyword, std::string& text) {
    uint8_t head[8];
    if (std::fread(head, 1, 8, f) != 8 || std::memcmp(head, kPngSignature, 8) != 0) return "not a PNG file";
    for (;;) {
        if (std::fread(head, 1, 8, f) != 8) break;
        uint32_t length = readBigEndian(head);
        if (length > 0x7FFFFFFFu) return "damaged PNG (a chunk length beyond 2^31)";
        const uint8_t* type = head + 4;
        if (std::memcmp(type, "tEXt", 4) == 0 && length <= (1u << 20)) {
            // Type, data and CRC together, so the CRC runs over one block.
            std::vector<uint8_t> chunk(4 + static_cast<size_t>(length) + 4);
            std::memcpy(chunk.data(), type, 4);
            if (std::fread(chunk.data() + 4, 1, length + 4, f) != length + 4) return "damaged PNG (cut short)";
            const uint8_t* data = chunk.data() + 4;
            if (length > keyword.size() && std::memcmp(data, keyword.data(), keyword.size()) == 0 &&
                data[keyword.size()] == 0) {
                if (pngCrc32(chunk.data(), 4 + length) != readBigEndian(data + length))
                    return "damaged PNG (the " + keyword + " chunk fails its CRC)";
                text.assign(reinterpret_cast<const char*>(data) + keyword.size() + 1, length - keyword.size() - 1);
                return {};
            }
            continue;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return "damaged PNG (cut short)";
    }
    return "no " + keyword + " chunk (not written by Orbelin, or written before views were embedded)";
}
