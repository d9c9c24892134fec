// The renderer's PNG encoder: rows deflated by zlib on all threads into one stream, the view
// chunk right after IHDR, written whole or band by band.
#pragma once
#include <cstdint>
#include <vector>

#include "render/frame_buffer.h"
#include "view/view.h"

// The encoder between bands: the stream's running checksum and the last window of raw bytes,
// which primes the next piece so that cutting the image into pieces costs little size.
struct PngEncoder {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowsDone = 0;
    int32_t threads = 1;
    uint32_t adler = 1;
    std::vector<uint8_t> history;
};

// Appends the signature, IHDR and the view chunk, and makes the encoder ready for the rows.
// threads: how many may deflate at once (0: as many as the render's own rows, see worker_pool.h).
void beginPng(PngEncoder& enc, const ViewRecord& view, int32_t threads, std::vector<uint8_t>& out);

// Appends IDAT chunks with the first `rows` rows of the band (blue, green, red pixels).
// False when zlib fails (out of memory).
bool addPngRows(PngEncoder& enc, const FrameBuffer& band, int32_t rows, std::vector<uint8_t>& out);

// Ends the zlib stream and appends the last IDAT and IEND; all rows must have been added.
bool finishPng(PngEncoder& enc, std::vector<uint8_t>& out);

// The whole frame at once; empty on failure.
std::vector<uint8_t> encodePngFast(const FrameBuffer& fb, const ViewRecord& view, int32_t threads);
