// Encoding frames as PNG or PPM and publishing files without ever leaving a partial one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/frame_buffer.h"

// The first w x h pixels of the buffer, blue and red exchanged, rows of the buffer's stride
// (tail bytes copied unchanged). w and h must not exceed the buffer's own size.
std::vector<uint8_t> frameToRgb(const FrameBuffer& fb, int32_t w, int32_t h);

// 8-bit RGB PNG by stb_image_write at its default settings; empty on failure.
std::vector<uint8_t> encodePng(const uint8_t* rgb, int32_t w, int32_t h, int32_t stride);

// Binary PPM (P6) of the first w x h pixels of a frame buffer.
std::vector<uint8_t> encodePpm(const FrameBuffer& fb, int32_t w, int32_t h);

// The two halves of writeFileAtomically, for files written piece by piece: a new temporary
// file beside the path (null and the error text set on failure), and its flush, close and
// rename into place. publishTemporary removes the temporary on failure; so does
// discardTemporary, for a write given up half way.
std::FILE* createTemporaryBeside(const std::string& path, std::string& tmp, std::string& error);
bool publishTemporary(std::FILE* f, const std::string& tmp, const std::string& path, std::string& error);
void discardTemporary(std::FILE* f, const std::string& tmp);

// The name of the temporary now being written, or null: for a signal handler that removes it
// (it reads only a fixed buffer and a flag).
const char* openTemporaryName();

// Writes the bytes to a temporary file beside the path and renames it into place, replacing
// what was there. On failure nothing is left behind and the error text is set.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
