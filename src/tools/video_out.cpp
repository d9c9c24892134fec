// The video writer: options checked against the codec table, the ffmpeg command line built as
// an argument list (no shell), the frames' rows written to its standard input.
#include "tools/video_out.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "output/png_read.h"
#include "tools/progress.h"
#include "tools/render_options.h"
#include "tools/video_codecs.h"

namespace {

// RGB to YUV with the HD matrix in video range, and the file says so, so players show the
// colours the frames have.
const char* const kSubsampledSettings[] = {"-pix_fmt", "yuv420p", "-vf", "scale=out_color_matrix=bt709:out_range=tv",
                                           "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                           nullptr};

constexpr const char* kProgram = "ffmpeg";

// The first line ffmpeg wrote that says anything, without the "[encoder @ 0x...]" of its log,
// and the temporary's name put back as the name the user gave.
std::string firstErrorLine(const std::string& errors, const std::string& written, const std::string& path) {
    size_t at = 0;
    std::string line;
    while (at < errors.size()) {
        size_t end = errors.find_first_of("\r\n", at);
        if (end == std::string::npos) end = errors.size();
        line = errors.substr(at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t") != std::string::npos) break;
        line.clear();
    }
    if (line.size() > 2 && line[0] == '[') {
        size_t close = line.find("] ");
        size_t tag = line.find(" @ 0x");
        if (close != std::string::npos && tag != std::string::npos && tag < close)
            line = line.substr(1, tag - 1) + ": " + line.substr(close + 2);
    }
    for (const std::string& name : {"file:" + written, written}) {
        for (size_t p; !name.empty() && (p = line.find(name)) != std::string::npos;) line.replace(p, name.size(), path);
    }
    return line;
}

const std::string& writtenName(const OutputFile& f) { return f.tmp.empty() ? f.path : f.tmp; }

}  // namespace

std::string openVideo(VideoOut& v, const RenderOptions& o) {
    const VideoCodec* codec = findVideoCodec(o.codec);
    const char* const* settings = videoCodecSettings(codec);
    std::string error;
    if (!reserveOutput(v.file, o.video, error)) return error;
    // The container of the name's ending; another ending gets the codec's own.
    const VideoCodec* byName = codecOfName(o.video);
    const char* format = byName ? byName->format : codec->format;
    std::vector<std::string> argv = {kProgram, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
                                     // Stop at the first error, with an exit code that says so: a
                                     // failed write of the file's end alone would end well.
                                     "-xerror", "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size",
                                     std::to_string(o.view.width) + "x" + std::to_string(o.view.height), "-framerate",
                                     std::to_string(o.fps), "-i", "pipe:0", "-an",
                                     // No version, date or random file id: the same frames make the same file.
                                     "-fflags", "+bitexact", "-flags:v", "+bitexact", "-c:v", codec->encoder};
    if (codec->subsampled)
        for (const char* const* s = kSubsampledSettings; *s; ++s) argv.push_back(*s);
    for (const char* const* s = settings; *s; ++s) argv.push_back(*s);
    if (codec->crfMax > 0) {
        argv.push_back("-crf");
        argv.push_back(std::to_string(o.crf >= 0 ? o.crf : codec->crfDefault));
    }
    // The index at the front, so a player can start before the whole file is there.
    if (std::string(format) == "mp4") argv.insert(argv.end(), {"-movflags", "+faststart"});
    // "file:" so that no name is taken for another of ffmpeg's protocols or for an option.
    argv.insert(argv.end(), {"-f", format, "-y", "file:" + writtenName(v.file)});
    v.program = kProgram;
    if (std::string e = startChild(argv, v.child); !e.empty()) {
        abandonOutput(v.file);
        return e + " (--video needs ffmpeg on the PATH)";
    }
    v.open = true;
    return {};
}

std::string writeVideoRows(VideoOut& v, const FrameBuffer& fb, int32_t rows) {
    const size_t bytes = size_t{3} * static_cast<size_t>(fb.width);
    bool ok = true;
    if (static_cast<size_t>(fb.stride) == bytes) {
        ok = writeToChild(v.child, fb.pixels, bytes * static_cast<size_t>(rows));
    } else {
        for (int32_t y = 0; y < rows && ok; ++y) ok = writeToChild(v.child, frameRow(fb, y), bytes);
    }
    if (ok) return {};
    // It stopped reading: its own words say why.
    std::string error = finishVideo(v);
    return error.empty() ? "cannot write " + v.file.path + ": " + v.program + " stopped reading the frames" : error;
}

std::string finishVideo(VideoOut& v) {
    if (!v.open) return {};
    v.open = false;
    std::string errors;
    int code = finishChild(v.child, errors);
    std::string line = firstErrorLine(errors, writtenName(v.file), v.file.path);
    // At -loglevel error ffmpeg writes only errors: any line is a failure, whatever its exit code.
    if (code != 0 || !line.empty()) {
        abandonOutput(v.file);
        std::string why = !line.empty() ? line
                          : code < 0 ? "ended by signal " + std::to_string(-code)
                                       : "exit code " + std::to_string(code);
        return "cannot write " + v.file.path + ": " + v.program + ": " + why;
    }
    std::string error;
    if (!commitOutput(v.file, error)) return error;
    return {};
}

void abandonVideo(VideoOut& v) {
    if (!v.open) return;
    v.open = false;
    stopChild(v.child);
    abandonOutput(v.file);
}

VideoOut::~VideoOut() { abandonVideo(*this); }

std::string joinFramesIntoVideo(const RenderOptions& o, int32_t& framesWritten) {
    // Every frame is looked at before ffmpeg starts: a missing one costs no encoding.
    for (int32_t k = o.firstFrame; k <= o.lastFrame; ++k) {
        std::error_code ec;
        const std::string path = frameFileName(o.videoFrom, k);
        if (!std::filesystem::exists(path, ec))
            return "--video-from: cannot read " + path + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message();
    }
    VideoOut v;
    if (std::string e = openVideo(v, o); !e.empty()) return e;
    FrameBuffer fb;
    Progress progress;
    startProgress(progress, "frames", int64_t{o.lastFrame} - o.firstFrame + 1);
    std::string error;
    for (int32_t k = o.firstFrame; k <= o.lastFrame && error.empty(); ++k) {
        if (!readPngFrame(frameFileName(o.videoFrom, k), o.view.width, o.view.height, fb, error)) {
            error = "--video-from: " + error;
            break;
        }
        error = writeVideoRows(v, fb, fb.height);
        if (error.empty()) ++framesWritten;
        updateProgress(progress, k - o.firstFrame + 1);
    }
    freeFrameBuffer(fb);
    if (error.empty()) error = finishVideo(v);
    endProgress(progress);
    if (!error.empty()) abandonVideo(v);
    return error;
}
