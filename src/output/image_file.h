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

// An output file being written. A new name or a regular file gets a temporary in the same
// folder that is renamed into place at the end (the old file's mode and owner kept, a symbolic
// link written through to its target); a device, FIFO or terminal is written straight, since a
// rename would replace the node itself. A replaced file is a new file: other hard links to the
// old one keep the old picture.
struct OutputFile {
    std::FILE* file = nullptr;
    std::string path;    // the name given, for messages
    std::string target;  // where the file lands: path with its symbolic links followed
    std::string tmp;     // the temporary; empty when writing straight into path
};

// Opens the output for path. False with the error text set ("cannot write PATH: why").
bool openOutput(OutputFile& out, const std::string& path, std::string& error);

// Whether openOutput would start, found before any work: not a folder, and the folder of a new
// or regular file takes a temporary (made and removed at once). A device or FIFO is not opened
// (that could block, or be the write itself). False with the error text set as openOutput sets it.
bool checkOutput(const std::string& path, std::string& error);

// Opens the output for path as openOutput does, for a writer that opens the file by its name
// (a child process): out.file is closed again and out.tmp is the name to write (out.path when
// it is written straight). Only regular files and new names: the writer may need to seek.
bool reserveOutput(OutputFile& out, const std::string& path, std::string& error);

// Flushes and closes, then renames the temporary into place. On failure the temporary is
// removed and the error text set.
bool commitOutput(OutputFile& out, std::string& error);

// Gives up a write half way: the temporary is removed (a device keeps what it was sent).
void abandonOutput(OutputFile& out);

// The name of the temporary now being written, or null: for a signal handler that removes it
// (it reads only a fixed buffer and a flag).
const char* openTemporaryName();

// Writes the bytes to the output for path as above. On failure no temporary is left, a file
// that was there is unchanged, and the error text is set.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Writes the bytes under the first free name of stem + ext, stem_2 + ext, stem_3 + ext, ...
// Never replaces a file, not even one that another process takes meanwhile. Returns the name
// taken, or an empty string with the error text set and nothing left behind.
std::string writeFileUnderFreeName(const std::string& stem, const std::string& ext,
                                   const std::vector<uint8_t>& bytes, std::string& error);
