// Keyframe files: what is written is read back, every count and remainder; what is not a
// keyframe of this plan is refused with one line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scratch_dir.h"
#include "tools/keyframe_file.h"
#include "tools/keyframes.h"

namespace {

// Checks that a keyframe comes back from an OpenEXR file as it went in, and that reading with the
// wrong tag, index or size, or from a path holding no such file, gives a one-line message. The
// synthetic keyframe built here feeds the first two tests, while the last one plans and renders
// its own. Tag and index are given when writing and must be given again when reading. Each test
// skips itself in a build without OpenEXR, then sets up a ScratchDir and uses relative paths.
Keyframe pattern(int32_t w, int32_t h) {
    Keyframe k;
    k.width = w;
    k.height = h;
    for (int32_t i = 0; i < w * h; ++i) {
        // Small and large counts, the inside mark, remainders of both signs and a NaN.
        k.n.push_back(i % 7 == 0 ? kKeyframeInside : i % 5 == 0 ? 2147483646u - i : static_cast<uint32_t>(i * 37));
        // Index 5 gives (5 - 6) * 2^-5 = -0.03125. Scaling a small integer by a power of two is
        // exact in a float, so the values read back can be compared for equality.
        k.nf.push_back(i == 3 ? std::numeric_limits<float>::quiet_NaN() : std::ldexp(static_cast<float>(i % 13) - 6, -(i % 9)));
    }
    return k;
}

TEST(KeyframeFile, RoundTripsEveryValue) {
    if (!keyframeFilesSupported()) GTEST_SKIP() << "no OpenEXR in this build";
    ScratchDir scratch("keyframe-file");
    const Keyframe k = pattern(37, 21);
    const std::string path = keyframeFileName(".", 4);
    EXPECT_EQ(path, "./keyframe_00004.exr");
    ASSERT_EQ(writeKeyframeFile(path, k, "plan A", 4), "");
    Keyframe back;
    ASSERT_EQ(readKeyframeFile(path, "plan A", 4, 37, 21, back), "");
    EXPECT_EQ(back.n, k.n);
    ASSERT_EQ(back.nf.size(), k.nf.size());
    for (size_t i = 0; i < k.nf.size(); ++i) {
        // NaN is unequal to itself, so index 3 needs its own check; a plain comparison would fail
        // even after a perfect round trip.
        if (std::isnan(k.nf[i])) EXPECT_TRUE(std::isnan(back.nf[i])) << i;
        else EXPECT_EQ(back.nf[i], k.nf[i]) << i;
    }
    // Nothing but the file: its temporary is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(KeyframeFile, RefusesWhatIsNotThisKeyframe) {
    if (!keyframeFilesSupported()) GTEST_SKIP() << "no OpenEXR in this build";
    ScratchDir scratch("keyframe-refusals");
    ASSERT_EQ(writeKeyframeFile("k.exr", pattern(8, 6), "plan A", 2), "");
    Keyframe out;
    struct Case {
        const char* path;
        const char* plan;
        int32_t index, w, h;
        const char* says;
    };
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the loop reads it.
    std::ofstream("text.exr") << "not an image\n";
    std::filesystem::create_directory("dir.exr");
    // The first three rows each change one argument from what was written (plan A, keyframe 2,
    // 8x6), so each message can be tied to a single check.
    const Case cases[] = {
        {"k.exr", "plan B", 2, 8, 6, "k.exr: made for another sequence"},
        {"k.exr", "plan A", 3, 8, 6, "k.exr: holds keyframe 2, not 3"},
        {"k.exr", "plan A", 2, 9, 6, "k.exr: not 9x6"},
        {"missing.exr", "plan A", 2, 8, 6, "missing.exr is missing"},
        {"dir.exr", "plan A", 2, 8, 6, "dir.exr is not a regular file"},
        {"text.exr", "plan A", 2, 8, 6, "text.exr: not a readable OpenEXR keyframe"},
    };
    for (const Case& c : cases) {
        const std::string e = readKeyframeFile(c.path, c.plan, c.index, c.w, c.h, out);
        EXPECT_NE(e.find(c.says), std::string::npos) << e;
        EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    }
}

// A keyframe rendered, written and read back is the same keyframe, and a rendered one holds
// both escaped pixels and inside ones.
TEST(KeyframeFile, RenderedKeyframeRoundTrips) {
    if (!keyframeFilesSupported()) GTEST_SKIP() << "no OpenEXR in this build";
    ScratchDir scratch("keyframe-render");
    RenderOptions o;
    ASSERT_EQ(parseRenderOptions({"--mode", "mandelbrot", "--size", "40x24", "--frames", "9", "--zoom-to", "100",
                                  "--keyframes", "--video", "v.mkv"},
                                 o),
              "");
    KeyframePlan plan;
    ASSERT_EQ(makeKeyframePlan(o, plan), "");
    EXPECT_EQ(plan.width, 80);
    EXPECT_EQ(plan.height, 48);
    JobStats stats;
    Keyframe k;
    ASSERT_EQ(renderKeyframe(plan, nullptr, 1, k, stats), "");
    size_t inside = std::count(k.n.begin(), k.n.end(), kKeyframeInside);
    // Both bounds are strict: a picture wholly inside or wholly escaped would leave one kind of
    // pixel untested.
    EXPECT_GT(inside, 0u);
    EXPECT_LT(inside, k.n.size());
    ASSERT_EQ(writeKeyframeFile("k.exr", k, plan.tag, 1), "");
    Keyframe back;
    ASSERT_EQ(readKeyframeFile("k.exr", plan.tag, 1, plan.width, plan.height, back), "");
    EXPECT_EQ(back.n, k.n);
    // Comparing whole vectors works only because no rendered remainder is expected to be NaN.
    EXPECT_EQ(back.nf, k.nf);
}

}  // namespace
