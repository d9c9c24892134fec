// Writing an image band by band, PNG (the parallel encoder) or binary PPM, never holding the frame.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "output/image_file.h"
#include "output/png_encode.h"
#include "output/view_chunk.h"
#include "render/frame_buffer.h"

enum class ImageFormat { Png, Ppm };

struct ImageStream {
    ImageFormat format = ImageFormat::Png;
    std::FILE* file = nullptr;
    bool toStdout = false;
    std::string path;
    OutputFile out;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowsWritten = 0;
    PngEncoder png;
    std::string error;
};

// Opens the output for path as openOutput does ("-": standard output) and writes the header;
// PNG carries the view chunk right after IHDR. threads: how many may encode at once (0: the
// calling thread's OpenMP default). False with s.error set on failure.
bool openImageStream(ImageStream& s, const std::string& path, ImageFormat format, const ViewRecord& view,
                     int32_t threads = 0);

// Appends the first `rows` rows of the band (blue, green, red pixels; band.width = s.width).
bool writeImageRows(ImageStream& s, const FrameBuffer& band, int32_t rows);

// Ends the image and puts the file into place (commitOutput); all rows must have been written.
bool finishImageStream(ImageStream& s);

// Gives up: the temporary is removed, nothing appears under the final name.
void abandonImageStream(ImageStream& s);
