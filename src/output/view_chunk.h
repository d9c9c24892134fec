// The exact view embedded in every PNG: the tEXt chunk's text, its splice and its lookup.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "view/view.h"

extern const char kViewChunkKeyword[];

// CRC-32 of PNG chunks (ISO 3309), over the chunk type and data.
uint32_t pngCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The bytes of one tEXt chunk: length, type, keyword NUL text, CRC.
std::vector<uint8_t> pngTextChunk(const std::string& keyword, const std::string& text);

// Inserts the chunk right after IHDR, leaving every other byte as it was. False when the
// bytes do not start with a PNG signature and an IHDR chunk.
bool spliceAfterHeader(std::vector<uint8_t>& png, const std::vector<uint8_t>& chunk);

// Splices the view chunk into PNG bytes made by encodePng.
bool embedView(std::vector<uint8_t>& png, const ViewRecord& v);

// Reads the text of the tEXt chunk with this keyword from a PNG file, skipping over other
// chunks without loading them, to the IEND. Returns an empty string on success, or what is
// wrong (not a PNG, damaged or cut short, no such chunk, two of them, one over 1 MiB).
std::string readPngText(std::FILE* f, const std::string& keyword, std::string& text);
