// The keyframes' options checked against each other and the sequence, apart from the renderer
// itself (the option parser's fuzz target links this alone).
#include <cmath>

#include "tools/keyframe_file.h"
#include "tools/keyframes.h"
#include "tools/render_options.h"
#include "view/big_float.h"
#include "view/formula.h"

// log(Z / z0), at the view's precision when it has a deep part.
double keyframeLogDepth(const RenderOptions& o) {
    // A deep zoom can be past the doubles while its logarithm is not: 1e400 overflows, its log is
    // about 921. Subtracting as BigFloat leaves one rounding to double, at the end.
    if (o.view.deep && o.deepZoomTo) {
        const long bits = o.view.deep->zoom.bits();
        BigFloat a(0.0, bits), b(0.0, bits);
        a.setLog(o.view.deep->zoom);
        b.setLog(*o.deepZoomTo);
        b.sub(a);
        return b.toDouble();
    }
    // From zoom 1 to 1000 this is 6.91; at step 2 makeKeyframePlan divides it by 0.693, gets 9.97
    // and plans keyframes 0 to 10.
    return std::log(o.zoomTo) - std::log(o.view.params.zoom);
}

// Returns the first conflict found, or empty. runKeyframeJob relies on it: for a range it builds
// file names from keyframesDir without checking that one was given.
std::string checkKeyframeOptions(const RenderOptions& o) {
    const bool any = !o.keyframesDir.empty() || o.keyframeStep > 0 || o.keyframeFirst >= 0 || o.assemble;
    if (!o.keyframes) return any ? "--keyframe-step, --keyframes-dir, --keyframe-range and --assemble go with --keyframes" : "";
    if (o.frames < 2) return "--keyframes needs --frames (2 or more) and --zoom-to";
    if (!formulaOf(o.view.mode).escapes)
        return std::string("--keyframes: ") + formulaOf(o.view.mode).title + " views have no escape counts to keep";
    // The keyframes keep counts and |z|^2, not the derivative these colourings read.
    if (o.view.colouring == Colouring::Distance || o.view.slopes > 0)
        return "--keyframes keeps escape counts only: not with --colouring distance or --slopes";
    if (o.aa > 1) return "--keyframes cannot be combined with --aa: the keyframes are finer than the frames already";
    if (o.hud) return "--keyframes cannot be combined with --hud";
    if (!o.saveView.empty()) return "--keyframes cannot be combined with --save-view";
    // assemble walks frames 0 to frames - 1 and does not read firstFrame or lastFrame.
    if (o.firstFrame != 0 || o.lastFrame != o.frames - 1)
        return "--keyframes makes the whole video: spread the keyframes with --keyframe-range instead of --frame-range";
    // Negated so that a NaN depth is refused as well.
    if (!(keyframeLogDepth(o) > 0)) return "--keyframes needs --zoom-to deeper than the starting zoom";
    if (!o.keyframesDir.empty() && !keyframeFilesSupported())
        return "--keyframes-dir: this build has no OpenEXR, so keyframes stay in memory (omit --keyframes-dir)";
    // A range run writes keyframe files alone, so it needs the folder and excludes a video; other
    // runs end in a video and must name one.
    if (o.keyframeFirst >= 0) {
        if (o.keyframesDir.empty()) return "--keyframe-range needs --keyframes-dir, where the keyframes go";
        if (!o.video.empty()) return "--keyframe-range renders keyframes only: assemble the video with --assemble";
        if (o.assemble) return "--keyframe-range and --assemble are separate runs";
    } else if (o.video.empty()) {
        return "--keyframes needs --video, or --keyframe-range A:B with --keyframes-dir";
    }
    if (o.assemble && o.keyframesDir.empty()) return "--assemble needs --keyframes-dir, where the keyframes are";
    // runKeyframeJob skips buildJobReference when assembling, so neither option would load or save
    // anything.
    if (o.assemble && (!o.reference.empty() || !o.saveReference.empty()))
        return "--assemble renders nothing: it has no reference orbit";
    return {};
}

