// Formatting, parsing, splicing and finding the view chunk of a PNG.
#include "output/view_chunk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

// Builds a PNG tEXt chunk from a view's text, inserts it into finished PNG bytes in memory, and
// finds such a chunk again in an open file. Writing runs from embedView through pngTextChunk to
// spliceAfterHeader; reading is one walk over the chunks in readPngText. Both directions share the
// signature, the big-endian helpers and pngCrc32, so a change to the layout on one side has to be
// matched on the other.
const char kViewChunkKeyword[] = "orbelin-view";

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};


uint32_t readBigEndian(const uint8_t* p) {
    // Widened before shifting: a plain byte would promote to int, and 0x80 or more shifted by 24
    // would run into its sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void putBigEndian(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Bits leave at the low end, so the polynomial stands in its bit-reversed form.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

}  // namespace


uint32_t pngCrc32(const uint8_t* data, size_t size, uint32_t crc) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    // Inverted on entry and again on return, so an earlier result passed as crc continues that sum
    // as if both blocks were one. The default 0 starts from all ones.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> pngTextChunk(const std::string& keyword, const std::string& text) {
    const size_t length = keyword.size() + 1 + text.size();
    // With the 12-character view keyword and 100 characters of text, length is 113, the chunk
    // takes 125 bytes and its CRC starts at offset 121.
    std::vector<uint8_t> out(4 + 4 + length + 4);
    putBigEndian(out.data(), static_cast<uint32_t>(length));
    std::memcpy(out.data() + 4, "tEXt", 4);
    std::memcpy(out.data() + 8, keyword.data(), keyword.size());
    out[8 + keyword.size()] = 0;
    std::memcpy(out.data() + 9 + keyword.size(), text.data(), text.size());
    // The CRC covers type and data but not the length field, so it starts at offset 4 and must
    // come after the copies above.
    putBigEndian(out.data() + 8 + length, pngCrc32(out.data() + 4, 4 + length));
    return out;
}

bool spliceAfterHeader(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunk) {
    // Signature, then IHDR: length 13, type, 13 bytes of data, CRC.
    const size_t headerEnd = 8 + 4 + 4 + 13 + 4;
    // The size test comes first because the comparisons after it read up to byte 16, and the
    // insertion needs all 33 bytes present.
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
    // Views of the deepest zoom take some 500 KB; anything past this is not one.
    constexpr uint32_t kMaxViewChunk = 1u << 20;
    bool found = false;
    for (;;) {
        // Every PNG ends with IEND: a file that stops before it was cut, whatever it held so far.
        if (std::fread(head, 1, 8, f) != 8) return "damaged PNG (cut short)";
        uint32_t length = readBigEndian(head);
        if (length > 0x7FFFFFFFu) return "damaged PNG (a chunk length beyond 2^31)";
        const uint8_t* type = head + 4;
        uint32_t skip = length + 4;  // what is left of the chunk, its CRC included
        if (std::memcmp(type, "tEXt", 4) == 0 && length > keyword.size()) {
            // Type and keyword first: whether the chunk is ours, before its length matters.
            std::vector<uint8_t> chunk(4 + keyword.size() + 1);
            std::memcpy(chunk.data(), type, 4);
            if (std::fread(chunk.data() + 4, 1, keyword.size() + 1, f) != keyword.size() + 1) return "damaged PNG (cut short)";
            skip -= static_cast<uint32_t>(keyword.size() + 1);
            const uint8_t* data = chunk.data() + 4;
            if (std::memcmp(data, keyword.data(), keyword.size()) == 0 && data[keyword.size()] == 0) {
                // One view a picture: of two, neither is surely the one meant.
                if (found) return "damaged PNG (two " + keyword + " chunks)";
                if (length > kMaxViewChunk) return "damaged PNG (an " + keyword + " chunk longer than 1 MiB, not a view)";
                // The rest and the CRC, so that the CRC runs over one block.
                chunk.resize(4 + static_cast<size_t>(length) + 4);
                if (std::fread(chunk.data() + 4 + keyword.size() + 1, 1, skip, f) != skip) return "damaged PNG (cut short)";
                data = chunk.data() + 4;
                if (pngCrc32(chunk.data(), 4 + length) != readBigEndian(data + length))
                    return "damaged PNG (the " + keyword + " chunk fails its CRC)";
                text.assign(reinterpret_cast<const char*>(data) + keyword.size() + 1, length - keyword.size() - 1);
                found = true;
                continue;
            }
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        // In two steps where a long is 32 bits (Windows) and the chunk near 2^31.
        for (uint32_t step; skip > 0; skip -= step) {
            step = std::min<uint32_t>(skip, 1u << 30);
            if (std::fseek(f, static_cast<long>(step), SEEK_CUR) != 0) return "damaged PNG (cut short)";
        }
    }
    if (found) return {};
    return "no " + keyword + " chunk (not written by Orbelin, or written before views were embedded)";
}
