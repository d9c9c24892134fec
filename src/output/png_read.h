// Reading a frame back from a PNG file, for joining numbered frames into a video.
#pragma once
#include <cstdint>
#include <string>

#include "render/frame_buffer.h"

// Reads the PNG at path into fb (sized to it) as blue, green, red pixels. The file must be a
// regular file of width x height pixels; that is checked from its header before any pixel is
// decoded. False with the error text set ("PATH: why").
bool readPngFrame(const std::string& path, int32_t width, int32_t height, FrameBuffer& fb, std::string& error);
