/*
 * Turns a file of views into one video. runPathCommand sets up the process and calls runPath,
 * which checks the options on the first view, reads the waypoints until the file runs out, plans a
 * Segment between neighbours and renders the frames in order into an open video. Frames are spaced
 * evenly along the summed segment lengths, and frameAt turns a place on a segment into full render
 * options. Zooms and distances travel as natural logarithms, so depths beyond a double's range
 * stay ordinary numbers, and BigFloat carries the centres.
 */
#include "tools/path_job.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <omp.h>

#include "output/image_file.h"
#include "render/paint.h"
#include "render/system_memory.h"
#include "tools/process.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/video_out.h"
#include "tools/zoom_path.h"
#include "view/big_float.h"

namespace {

// Options that go with --path itself: taken out before each waypoint's options are read.
constexpr const char* kPathOptions[] = {"--path", "--frames", "--video", "--codec", "--fps", "--crf"};
// Options that would set what the waypoints set, or another kind of job.
constexpr const char* kRefused[] = {"--zoom-to", "--frame-range", "--from-view", "--from-png", "--from-log",
                                    "--mode", "--zoom", "--center", "--c", "-o", "--keyframes", "--video-from",
                                    "--save-view", "--reference", "--save-reference", "--locate"};

// Without '=' the find gives npos and the whole argument is the name, so --fps and --fps=30 both
// come out as --fps.
std::string optionName(const std::string& a) { return a.substr(0, a.find('=')); }

template <size_t N>
bool among(const std::string& a, const char* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return optionName(a) == n; });
}

// The arguments without --path's own options (each with its value, written apart or with '='),
// and those options by themselves.
void splitArgs(const std::vector<std::string>& args, std::vector<std::string>& rest, std::vector<std::string>& own) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::vector<std::string>& to = among(args[i], kPathOptions) ? own : rest;
        to.push_back(args[i]);
        // An option written apart takes the next argument with it, whatever that looks like; the
        // extra step of i keeps the value from being read as an option.
        if (args[i].find('=') == std::string::npos && among(args[i], kPathOptions) && i + 1 < args.size())
            to.push_back(args[++i]);
    }
}

// A later option overwrites an earlier one. --frames=300 gives 300, --frames= gives an empty
// string, and a bare name with nothing after it leaves v as it was.
std::string valueOf(const std::vector<std::string>& own, const std::string& name) {
    std::string v;
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i] == name && i + 1 < own.size()) v = own[++i];
        else if (optionName(own[i]) == name && own[i].size() > name.size()) v = own[i].substr(name.size() + 1);
    }
    return v;
}

struct Waypoint {
    RenderOptions o;
    // Natural log of the zoom, finite even where the zoom itself is past a double's range.
    double logZoom = 0;
    // Precision of the centre: 53 is a double's mantissa, replaced in readWaypoint when the view
    // is deep.
    long bits = 53;
};

// Both kinds of view give a BigFloat at the asked precision, so the centres of a plain and a deep
// waypoint can be subtracted from each other.
BigFloat centreX(const Waypoint& w, long bits) {
    return w.o.view.deep ? w.o.view.deep->centerX.withBits(bits) : BigFloat(w.o.view.params.centerX, bits);
}
BigFloat centreY(const Waypoint& w, long bits) {
    return w.o.view.deep ? w.o.view.deep->centerY.withBits(bits) : BigFloat(w.o.view.params.centerY, bits);
}

// One segment's plan: the smooth path from A's view to B's, its widths those of the frames'
// shorter side.
struct Segment {
    ZoomPath path;
    double lnAspect = 0;  // ln of the shorter side over the width
    long bits = 53;
    double length() const { return path.length; }
};

// Works at the finer precision of the two ends, since the difference of two close centres lives in
// their last digits.
Segment planSegment(const Waypoint& a, const Waypoint& b) {
    Segment s;
    s.bits = std::max(a.bits, b.bits);
    BigFloat dx = centreX(b, s.bits), dy = centreY(b, s.bits), d(0.0, s.bits);
    dx.sub(centreX(a, s.bits));
    dy.sub(centreY(a, s.bits));
    d.setHypot(dx, dy);
    // At 1920x1080 this is ln 0.5625, about -0.575; a portrait or square frame gives 0, its width
    // being the shorter side.
    s.lnAspect = std::log(std::min(1.0, static_cast<double>(a.o.view.height) / a.o.view.width));
    // ln d as a double whatever d is: at 1e1000 the distance itself is no double.
    double lnD = -std::numeric_limits<double>::infinity();
    // Coinciding centres have no logarithm: lnD stays minus infinity, which stands for a distance
    // of 0.
    if (!d.isZero()) {
        d.log();
        lnD = d.toDouble();
    }
    // A frame counts as 1 / zoom wide in the plane, so its shorter side has the log lnAspect -
    // logZoom: zoom 100 at 1920x1080 gives -0.575 - 4.605 = -5.18. frameAt undoes this with the
    // same lnAspect.
    s.path = planZoomPath(s.lnAspect - a.logZoom, s.lnAspect - b.logZoom, lnD);
    return s;
}

// The options of the frame at q along segment a -> b.
RenderOptions frameAt(const Waypoint& a, const Waypoint& b, const Segment& s, double q) {
    const ZoomPathPoint at = zoomPathAt(s.path, q);
    const double logZoom = s.lnAspect - at.lnW;
    // The centre from the nearer end: A + e^lnFromFirst (B - A), or B - e^lnFromSecond (B - A).
    const bool fromA = at.lnFromFirst <= at.lnFromSecond;
    // Measuring from the nearer end keeps the move small, and so its rounding error too; close to
    // B, a move from A would be almost the whole distance, with an error that could exceed a deep
    // frame.
    const double lnMove = fromA ? at.lnFromFirst : at.lnFromSecond;
    // The fraction of the segment covered, for the colour period and the iteration limit. A
    // segment of length 0 gives 0 instead of a division by zero.
    const double f = s.length() > 0 ? std::clamp(q / s.length(), 0.0, 1.0) : 0;
    // Whatever is not set below, such as the mode and the size, comes from A.
    RenderOptions o = a.o;
    ViewRecord& v = o.view;
    // Equal steps multiply by equal factors: halfway between 100 and 10000 lies 1000. Both ends
    // must be above 0.
    auto geometric = [f](double x, double y) { return std::exp(std::log(x) + f * (std::log(y) - std::log(x))); };
    if (a.o.view.colourPeriod != kAutoColourPeriod && b.o.view.colourPeriod != kAutoColourPeriod)
        v.colourPeriod = geometric(a.o.view.colourPeriod, b.o.view.colourPeriod);
    else
        v.colourPeriod = kAutoColourPeriod;
    // Equal limits skip the logarithms and are kept exactly. Limits of 1000 and 4000 give 2000 at
    // the middle.
    const int32_t ma = a.o.view.params.maxIter, mb = b.o.view.params.maxIter;
    v.params.maxIter = ma == mb ? ma : static_cast<int32_t>(std::lround(geometric(ma, mb)));
    if (!a.o.view.deep && !b.o.view.deep) {
        v.params.zoom = std::exp(logZoom);
        const double move = std::exp(lnMove);
        auto moved = [&](double from, double to) { return fromA ? from + (to - from) * move : to - (to - from) * move; };
        v.params.centerX = moved(a.o.view.params.centerX, b.o.view.params.centerX);
        v.params.centerY = moved(a.o.view.params.centerY, b.o.view.params.centerY);
        return o;
    }
    // Deep: the centre moved at the precision of the deeper waypoint.
    DeepCoords c;
    // One deep end is enough to come here, so the zoom is raised from its log as a BigFloat, which
    // a double might not hold.
    c.zoom = BigFloat(logZoom, s.bits);
    c.zoom.exp();
    BigFloat move(lnMove, s.bits);
    move.exp();
    auto moved = [&](const BigFloat& from, const BigFloat& to) {
        BigFloat step = to;
        step.sub(from);
        step.mul(move);
        BigFloat out = fromA ? from : to;
        if (fromA) out.add(step);
        else out.sub(step);
        return out;
    };
    c.centerX = moved(centreX(a, s.bits), centreX(b, s.bits));
    c.centerY = moved(centreY(a, s.bits), centreY(b, s.bits));
    // The Julia constant is not interpolated: runPath has already turned down waypoints whose
    // constants differ as doubles.
    c.cRe = a.o.view.deep ? a.o.view.deep->cRe.withBits(s.bits) : BigFloat(a.o.view.params.cRe, s.bits);
    c.cIm = a.o.view.deep ? a.o.view.deep->cIm.withBits(s.bits) : BigFloat(a.o.view.params.cIm, s.bits);
    // The double copy is capped at DBL_MAX so that it stays finite; v.deep holds the real zoom.
    v.params.zoom = std::min(c.zoom.toDouble(), DBL_MAX);
    v.params.centerX = c.centerX.toDouble();
    v.params.centerY = c.centerY.toDouble();
    v.deep = std::move(c);
    return o;
}

// Reads waypoint n (from 1) with the other options; false past the file's last view.
bool readWaypoint(const std::string& file, int n, const std::vector<std::string>& rest, Waypoint& w,
                  std::string& error) {
    // (-o for a single frame: the frames go into the video, nothing is written under it.)
    std::vector<std::string> a = rest;
    a.insert(a.end(), {"--from-view", file + ":" + std::to_string(n), "-o", "waypoint.png"});
    error = parseRenderOptions(a, w.o);
    if (!error.empty()) {
        // The end of the file is known only by the parser's wording, so this text must change
        // together with it. False with an empty error means no more views; for view 1 the error is
        // kept, so a file without views is reported.
        if (n > 1 && error.find(": no view " + std::to_string(n) + " (it holds") != std::string::npos) error.clear();
        return false;
    }
    if (w.o.view.deep) {
        BigFloat l = w.o.view.deep->zoom;
        l.log();
        w.logZoom = l.toDouble();
        w.bits = w.o.view.deep->centerX.bits();
    } else {
        w.logZoom = std::log(w.o.view.params.zoom);
    }
    return true;
}

std::string runPath(const std::vector<std::string>& args, JobStats& stats) {
    std::vector<std::string> rest, own;
    splitArgs(args, rest, own);
    for (const std::string& a : rest)
        if (among(a, kRefused)) return "--path: the waypoints give the view and the video its frames; not with " + optionName(a);
    for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i] == "--max-iter=auto" || (rest[i] == "--max-iter" && i + 1 < rest.size() && rest[i + 1] == "auto"))
            return "--path: give --max-iter a number, or let the waypoints give it";
    const std::string file = valueOf(own, "--path"), frames = valueOf(own, "--frames"), videoName = valueOf(own, "--video");
    if (file.empty()) return "--path needs a file of views";
    if (frames.empty() || videoName.empty()) return "--path needs --frames and --video";
    // Every option checked on the first view before any frame, the video's too.
    RenderOptions join;
    std::vector<std::string> joinArgs = rest;
    joinArgs.insert(joinArgs.end(), own.begin(), own.end());
    {
        // The parser does not get --path: the first view stands in through --from-view, and
        // --zoom-to makes the options a sequence so that --frames and the video options are
        // checked. Its value of 1 reaches no frame, as frames are built from the waypoints.
        std::vector<std::string> j;
        for (size_t i = 0; i < joinArgs.size(); ++i) {
            if (optionName(joinArgs[i]) == "--path") {
                if (joinArgs[i] == "--path") ++i;
                continue;
            }
            j.push_back(joinArgs[i]);
        }
        j.insert(j.end(), {"--from-view", file + ":1", "--zoom-to", "1"});
        Waypoint probe;
        std::string e;
        if (!readWaypoint(file, 1, rest, probe, e)) return "--path " + e;
        if (std::string je = parseRenderOptions(j, join); !je.empty()) return je;
        if (join.frames < 2) return "--path: --frames needs 2 or more";
        // --threads as the usual job takes it (the pool's own size is its business).
        if (probe.o.threads > 0) omp_set_num_threads(probe.o.threads);
    }
    std::vector<Waypoint> points;
    for (int n = 1;; ++n) {
        Waypoint w;
        std::string e;
        if (!readWaypoint(file, n, rest, w, e)) {
            if (!e.empty()) return "--path " + e;
            break;
        }
        // Comparing with view 1 alone is enough to make all views agree, which frameAt relies on
        // when it copies from A.
        if (!points.empty()) {
            const ViewRecord &first = points[0].o.view, &v = w.o.view;
            if (v.mode != first.mode)
                return "--path " + file + ": view " + std::to_string(n) + " is of another fractal than view 1";
            if (v.width != first.width || v.height != first.height)
                return "--path " + file + ": view " + std::to_string(n) + " is of another size than view 1 (give --size)";
            if (v.params.cRe != first.params.cRe || v.params.cIm != first.params.cIm)
                return "--path " + file + ": view " + std::to_string(n) + " has another Julia constant than view 1";
        }
        points.push_back(std::move(w));
    }
    if (points.size() < 2) return "--path " + file + ": a path needs two views or more";

    std::vector<Segment> segments;
    // ends[i] is where segment i starts and the last entry is the whole length: lengths 2 and 3
    // give 0, 2, 5.
    std::vector<double> ends{0};
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        segments.push_back(planSegment(points[i], points[i + 1]));
        ends.push_back(ends.back() + segments.back().length());
    }
    const int32_t count = join.frames;
    VideoOut video;
    if (std::string e = openVideo(video, join); !e.empty()) return e;
    for (int32_t k = 0; k < count; ++k) {
        RenderOptions o;
        // The first and last frames are the waypoints themselves, free of any rounding from the
        // path.
        if (k == 0) {
            o = points.front().o;
        } else if (k == count - 1) {
            o = points.back().o;
        } else {
            // The divisor is at least 1, since fewer than 2 frames were refused. With ends 0, 2, 5
            // and 11 frames, frame 4 has s = 2; the >= below moves it on to segment 1, where q = 0
            // and waypoint 1 is used exactly.
            const double s = ends.back() * k / (count - 1);
            size_t i = 0;
            while (i + 1 < segments.size() && s >= ends[i + 1]) ++i;
            const double q = s - ends[i];
            o = q == 0 ? points[i].o : frameAt(points[i], points[i + 1], segments[i], q);
        }
        // Each frame is a render of its own: it must fit as one would (the worker stacks aside).
        const int64_t available = availableBytes(systemMemory());
        // A negative figure skips this check. The estimate is made afresh each time because size
        // in memory can change with the depth and limit of the frame.
        if (available >= 0 && estimatePeakBytes(o) > available) {
            abandonVideo(video);
            return "frame " + std::to_string(k) + " of the path needs about " + std::to_string(estimatePeakBytes(o) >> 20) +
                   " MiB of memory, only " + std::to_string(available >> 20) + " MiB are available";
        }
        JobStats one;
        if (std::string e = renderFrameIntoVideo(o, video, one); !e.empty()) return "frame " + std::to_string(k) + ": " + e;
        stats.steps += one.steps;
        stats.renderSeconds += one.renderSeconds;
        stats.framesWritten += 1;
    }
    // An error while finishing the video becomes the result of the whole path.
    return finishVideo(video);
}

}  // namespace

bool asksForPath(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return optionName(a) == "--path"; });
}

// The order matters: prepareWorkerThreads must run before the first thread starts, and
// removeOnStop must be in place before runPath opens the video, so that an interrupt removes the
// pending file. Returns 0 on success and 2 on any error.
int runPathCommand(const std::vector<std::string>& args) {
    prepareWorkerThreads();
    removeOnStop(openTemporaryName);
    const double t0 = wallSeconds();
    JobStats stats;
    std::string error;
    try {
        error = runPath(args, stats);
    } catch (const std::bad_alloc&) {
        // An allocation failing anywhere in runPath ends as a one-line error instead of ending the
        // process through an uncaught exception.
        error = "out of memory";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "orbelin-render: %s\n", error.c_str());
        return 2;
    }
    std::fprintf(stderr, "path of %d frames: %.6f s (%.6f s rendering), %llu iterations, peak memory %.1f MiB\n",
                 stats.framesWritten, wallSeconds() - t0, stats.renderSeconds,
                 static_cast<unsigned long long>(stats.steps), peakResidentBytes() / 1048576.0);
    return 0;
}
