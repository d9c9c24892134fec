// A zoom sequence written as one video: raw frames fed on a pipe to an ffmpeg child process,
// which encodes them into a temporary that is renamed into place once ffmpeg ends well.
#pragma once
#include <cstdint>
#include <string>

#include "output/image_file.h"
#include "render/frame_buffer.h"
#include "tools/process.h"
#include "tools/video_codecs.h"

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
