// The codecs a video can be written with, and the checks of the video options against them.
#pragma once
#include <cstdint>
#include <string>

struct RenderOptions;

// One way to write a video: the name --codec takes, ffmpeg's encoder and its settings.
struct VideoCodec {
    const char* name;
    const char* extension;  // the file ending that picks this codec
    const char* format;     // ffmpeg's muxer for the container of that ending
    const char* encoder;
    int32_t crfMax;         // 0: lossless, no quality setting
    int32_t crfDefault;
    bool subsampled;        // 4:2:0 YUV: colour kept for each 2x2 pixels, tagged BT.709
    bool evenSize;          // the encoder takes only whole pairs of pixels
};

// The codec of this --codec name; null when there is none.
const VideoCodec* findVideoCodec(const std::string& name);

// Checks --video, --codec, --fps and --crf against each other, the file name and the frame size,
// and settles o.codec. Returns an empty string, or one line saying what is wrong.
std::string checkVideoOptions(RenderOptions& o);

// The codec whose file ending the name has; null when there is none.
const VideoCodec* codecOfName(const std::string& path);

// The encoder's settings after -c:v, ending in null.
const char* const* videoCodecSettings(const VideoCodec* c);
