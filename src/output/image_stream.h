// Writing an image row band by row band, PNG through libpng or binary PPM, never holding the frame.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "output/image_file.h"
#include "output/view_chunk.h"
#include "render/frame_buffer.h"

enum class ImageFormat { Png, Ppm };

struct PngWriter;  // libpng's state, private to the implementation

struct ImageStream {
    ImageFormat format = ImageFormat::Png;
    std::FILE* file = nullptr;
    bool toStdout = false;
    std::string path;
    OutputFile out;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowsWritten = 0;
    PngWriter* png = nullptr;
    std::string error;
};

// Opens the output for path as openOutput does ("-": standard output) and writes the header; PNG carries the
// view chunk right after IHDR. False with s.error set on failure.
bool openImageStream(ImageStream& s, const std::string& path, ImageFormat format, const ViewRecord& view);

// Appends the first `rows` rows of the band (blue, green, red pixels; band.width = s.width).
bool writeImageRows(ImageStream& s, const FrameBuffer& band, int32_t rows);

// Ends the image and puts the file into place (commitOutput); all rows must have been written.
bool finishImageStream(ImageStream& s);

// Gives up: the temporary is removed, nothing appears under the final name.
void abandonImageStream(ImageStream& s);
