// The command line of the headless renderer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "view/view.h"
#include "render/paint.h"

// Which arithmetic draws Julia and Mandelbrot views: Auto uses the double kernels while they
// resolve a pixel and the deep engine below that; On always the deep engine; Off always doubles.
enum class DeepPath { Auto, On, Off };

struct RenderOptions {
    // The mode's starting view with the options applied; of a sequence, its first frame.
    ViewRecord view{Julia, kJuliaStart, 0, 1920, 1080};
    int32_t hud = 0;
    int32_t threads = 0;  // 0: the runtime's default
    std::optional<double> hudTime;
    RenderKernel kernel = RenderKernel::Fast;
    std::string output;  // "-" for PPM on standard output; with frames, the name pattern
    int32_t aa = 1;      // samples per pixel along each axis
    // A zoom sequence: frames > 0 renders frames firstFrame..lastFrame of `frames` frames,
    // zooming from view.params.zoom to zoomTo at a constant rate.
    int32_t frames = 0;
    double zoomTo = 0;
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    int32_t bandRows = 0;  // rows a band; 0: bands only for frames too large for one piece
    bool streamed = false;  // bands of the default height although the frame is small enough
    DeepPath deepPath = DeepPath::Auto;
    // With frames and a view with a deep part: the target zoom at the view's precision.
    std::optional<BigFloat> deepZoomTo;
    std::string saveView;  // also write the view's text to this file
    bool autoLimit = false;  // --max-iter auto: the limit chosen from a sample before the render
    // A sequence written as one video (tools/video_out.h) instead of numbered frames: the file,
    // the codec's name, frames a second and the quality; 0 and -1 until checked: the defaults.
    std::string video;
    // The deep reference orbit written to this file once built, or loaded from this one.
    std::string saveReference;
    std::string reference;
    std::string codec;
    // The video joined from these numbered frames (a %0Nd pattern) instead of rendered ones.
    std::string videoFrom;
    // A video through the views of this file (tools/path_job.h, which reads it).
    std::string path;
    int32_t fps = 0;
    int32_t crf = -1;
    // --locate minibrot: find the minibrot nearest the centre and print its view, no picture.
    bool locateMinibrot = false;
    // Frames made from keyframes (tools/keyframes.h): the step between them (0: x2), the folder
    // of their files, the only ones this run renders (-1: all, with the video), or the video made
    // from a complete folder without rendering.
    bool keyframes = false;
    double keyframeStep = 0;
    std::string keyframesDir;
    int32_t keyframeFirst = -1;
    int32_t keyframeLast = -1;
    bool assemble = false;
    bool help = false;
    bool version = false;
    // "FILE:N" when the view came from line N of a parameter log, for the rounding warning.
    std::string logSource;
};

constexpr int32_t kMaxFrameSide = 16384;
constexpr int32_t kMaxFrames = 1000000;
// Frames up to this many bytes are rendered whole and encoded in memory (which needs
// several copies); larger ones go through the bands. 8K (7680x4320) still fits.
constexpr int64_t kSingleFrameMaxBytes = int64_t{128} << 20;

// Whether the render streams the image band by band instead of holding the whole frame.
bool rendersInBands(const RenderOptions& o);

// The zoom of frame k of the sequence: z0 (Z / z0)^(k / (K - 1)), exactly z0 and Z at the ends,
// finite and positive for any two finite positive zooms.
double sequenceZoom(const RenderOptions& o, int32_t k);

// The output name of frame k: the pattern's one %0Nd replaced by k, N digits.
std::string frameFileName(const std::string& pattern, int32_t k);

// Parses the arguments after the program name. Returns an empty string, or one line saying
// what is wrong.
std::string parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out);

// --help: every option of the table with its description.
std::string renderUsage();
