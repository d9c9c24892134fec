// A zoom sequence written as one video: raw frames fed on a pipe to an ffmpeg child process,
// which encodes them into a temporary that is renamed into place once ffmpeg ends well.
#pragma once
#include <cstdint>
#include <string>

#include "output/image_file.h"
#include "render/frame_buffer.h"
#include "tools/process.h"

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

// Given up when it goes out of scope unfinished (an exception on the way out).
struct VideoOut {
    VideoOut() = default;
    VideoOut(const VideoOut&) = delete;
    VideoOut& operator=(const VideoOut&) = delete;
    ~VideoOut();
    ChildProcess child;
    OutputFile file;
    std::string program;
    bool open = false;
};

// Reserves the file and starts ffmpeg. Returns an empty string, or one line saying what failed.
std::string openVideo(VideoOut& v, const RenderOptions& o);

// Sends the first `rows` rows of the buffer, the next rows of the current frame. On failure the
// video is given up (its temporary removed) and the line says why.
std::string writeVideoRows(VideoOut& v, const FrameBuffer& fb, int32_t rows);

// Ends the input, waits for ffmpeg and, when it ended well, puts the file in place.
std::string finishVideo(VideoOut& v);

// Gives up: ffmpeg is stopped and the temporary removed.
void abandonVideo(VideoOut& v);

// --video-from: frames firstFrame..lastFrame of the pattern, PNGs of the sequence's size, joined
// into the video as a render would write them, so the file is the one a render gives. Returns an
// empty string, or one line saying what failed (then no video is left).
std::string joinFramesIntoVideo(const RenderOptions& o, int32_t& framesWritten);
