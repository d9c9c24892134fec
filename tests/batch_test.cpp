// Batch rendering: views from the log and from PNGs, bands, anti-aliasing and zoom sequences.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>


#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "handler_fixture.h"
#include "output/image_file.h"
#include "output/image_stream.h"
#include "output/param_log.h"
#include "output/view_chunk.h"
#include "render/band.h"
#include "scratch_dir.h"
#include "test_frames.h"
#include "tools/render_job.h"
#include "tools/render_options.h"

namespace fs = std::filesystem;

namespace {

// Parses and runs a command line of the renderer; the error, or "" when it wrote its files.
std::string render(const std::vector<std::string>& args) {
    RenderOptions o;
    // A refused command line and a failed job come back through the same string, so a test can
    // compare either with the exact message.
    std::string error = parseRenderOptions(args, o);
    if (!error.empty()) return error;
    JobStats stats;
    return runRenderJob(o, stats);
}

// Three bytes a pixel with no padding between rows, unlike a FrameBuffer, whose rows carry tail
// bytes. rgb stays empty when the file could not be decoded.
struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Decoded decodePng(const std::string& path) {
    Decoded d;
    int comp = 0;
    unsigned char* p = stbi_load(path.c_str(), &d.w, &d.h, &comp, 3);
    // The cast comes early in the product so that the byte count is computed in size_t rather than
    // int.
    if (p) d.rgb.assign(p, p + 3 * static_cast<size_t>(d.w) * d.h);
    stbi_image_free(p);
    return d;
}

ViewRecord chunkOf(const std::string& path) {
    ViewRecord v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    // EXPECT and an explicit return are used because the ASSERT macros work only in functions
    // returning void. After a failure the caller gets a default or partly read record, with the
    // failure already logged.
    EXPECT_NE(f, nullptr) << path;
    if (!f) return v;
    EXPECT_EQ(readPngText(f, kViewChunkKeyword, text), "") << path;
    std::fclose(f);
    EXPECT_EQ(parseViewText(text, v), "") << text;
    return v;
}

std::set<fs::path> screenshots() {
    std::set<fs::path> out;
    std::error_code ec;
    // With the error code overload a missing directory gives an empty range instead of an
    // exception, so the set is simply empty before the first screenshot.
    for (const auto& e : fs::directory_iterator("screenshots", ec)) out.insert(e.path());
    return out;
}

struct View {
    FractalMode mode;
    FractalParams params;
    int32_t banding;
};

ViewRecord viewOf(const View& v, int32_t w, int32_t h) { return ViewRecord{v.mode, v.params, v.banding, w, h}; }

// Shows the view in the fake window, presses F2 and returns the new screenshot. The fake's
// read-back is off, so the picture is exactly the frame the paint cycle rendered.
fs::path takeScreenshot(const View& v, int32_t w, int32_t h) {
    appState.mode = v.mode;
    // The pointer has to move to the new mode's record before the view is written through it, or
    // the values would land in the previous mode's record.
    appState.activeParams = &paramsOf(v.mode);
    *appState.activeParams = v.params;
    appState.banding = v.banding;
    appState.hudVisible = 0;
    fake.client = {w, h};
    fake.paintRect = {0, 0, w, h};
    fake.readBackWorks = false;
    renderFrame();
    // The new file is found by comparing the directory before and after, so the helper needs no
    // knowledge of how screenshots are named.
    std::set<fs::path> before = screenshots();
    appendParamLog();
    for (const fs::path& p : screenshots())
        if (!before.count(p)) return p;
    ADD_FAILURE() << "F2 wrote no screenshot";
    return {};
}

// Renders one view whole (the explorer's paint) into fb.
void paintWhole(FrameBuffer& fb, const View& v, int32_t w, int32_t h) {
    double seconds = 0;
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to compare
    // an unpainted frame and fails there as well.
    ASSERT_TRUE(paintFrameContent(fb, viewOf(v, w, h), PaintRect{0, 0, w, h}, 0, wallSeconds(), seconds));
}

// One view for each kind. The Mandelbrot entry has banding on, so tests that use the table as it
// stands cover both settings.
const View kViews[] = {
    {Julia, kJuliaStart, 0},
    {Mandelbrot, {0.5, -0.75, 0.125, 0.0, 0.0, 100.0, 300}, 1},
    {Newton, {0.25, 0.5, -0.25, 0.0, 0.0, 246.0, 40}, 0},
};

// The same picture in both files: every pixel and the embedded view. (The screenshot is
// stb_image_write's, the renderer's file its own faster encoder's, so the bytes differ.)
void expectSamePicture(const fs::path& got, const fs::path& want) {
    Decoded a = decodePng(got.string()), b = decodePng(want.string());
    EXPECT_EQ(a.w, b.w) << got;
    EXPECT_EQ(a.h, b.h) << got;
    // Two files that both fail to decode would have equal, empty pixels; this keeps such a pair
    // from passing.
    EXPECT_FALSE(a.rgb.empty()) << got;
    EXPECT_TRUE(a.rgb == b.rgb) << got << " against " << want;
    // Comparing the texts covers every field that the format writes, and chunkOf has already
    // checked that each chunk parses.
    EXPECT_EQ(formatViewText(chunkOf(got.string())), formatViewText(chunkOf(want.string()))) << got;
}

}  // namespace

// Views whose every value the six decimals of the log hold exactly.
TEST_F(HandlerTest, LoggedViewRendersTheExplorersFrameByteForByte) {
    ScratchDir scratch("batch-log");
    std::vector<fs::path> shots;
    // Banding is forced to 0 because the commands below pass no --banding, while one entry of the
    // table has it on.
    for (const View& v : kViews) shots.push_back(takeScreenshot({v.mode, v.params, 0}, 97, 61));
    ASSERT_EQ(shots.size(), 3u);
    // Log lines count from 1 and shots from 0, so line n belongs to shots[n - 1].
    for (int n = 1; n <= 3; ++n) {
        std::string line = "saved.txt:" + std::to_string(n);
        ASSERT_EQ(render({"--from-log", line, "--size", "97x61", "-o", "again.png"}), "") << line;
        expectSamePicture("again.png", shots[n - 1]);
    }
    // Without a line number, the last line.
    ASSERT_EQ(render({"--from-log", "saved.txt", "--size", "97x61", "-o", "last.png"}), "");
    expectSamePicture("last.png", shots[2]);
}

// Views the log cannot hold: the screenshot's chunk still gives them back exactly.
TEST_F(HandlerTest, ScreenshotsChunkRendersTheExplorersFrameByteForByte) {
    ScratchDir scratch("batch-chunk");
    const View views[] = {
        {Newton, kNewtonStart, 1},
        {Julia, {1.0 / 3, 0.1234567890123, -1.0 / 7, -0.7269, 0.2718281828459045, 310.75, 200}, 0},
        {Mandelbrot, {1234.5678901, -0.743643887037151, 0.13182590420533, 0, 0, -12.345, 500}, 1},
    };
    for (const View& v : views) {
        fs::path shot = takeScreenshot(v, 83, 45);
        ASSERT_FALSE(shot.empty());
        // The size and the banding come from the chunk.
        ASSERT_EQ(render({"--from-png", shot.string(), "-o", "again.png"}), "") << shot;
        expectSamePicture("again.png", shot);
    }
    // The logged line of the Newton view lost its zoom: refused, naming the file and line.
    EXPECT_EQ(render({"--from-log", "saved.txt:1", "--size", "83x45"}),
              "saved.txt:1: zoom 0.000000 is below what the log's six decimals can hold; render the view from its "
              "screenshot with --from-png");
}

TEST(ViewChunk, FilesWithoutAGoodChunkAreNamed) {
    ScratchDir scratch("batch-damaged");
    TestFrame f(4, 4);
    std::vector<uint8_t> rgb = frameToRgb(f.fb, 4, 4);
    const std::vector<uint8_t> plain = encodePng(rgb.data(), 4, 4, f.fb.stride);
    std::vector<uint8_t> good = plain;
    ASSERT_TRUE(embedView(good, {Julia, kJuliaStart, 0, 4, 4}));
    std::vector<uint8_t> badCrc = good;
    // The offset passes the 8-byte signature, the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC) and the next chunk's length and type, then goes 20 bytes into its data. The stored CRC
    // is left as it was, so it no longer matches.
    badCrc[8 + 25 + 8 + 20] ^= 1;  // a byte of the chunk's text
    // Ends 30 bytes into the view chunk: after its length and type, partway through its data.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 8 + 25 + 30);
    // Ends on a chunk boundary, right after IHDR. It has to be reported as cut short and not as a
    // PNG without a view, since the chunk might have been in the lost part.
    std::vector<uint8_t> cutBefore(good.begin(), good.begin() + 8 + 25);
    std::vector<uint8_t> badText = plain;
    // The chunk itself is well formed here and the fault lies in its text. Mode and zoom are
    // present, so centerX is the first key that parseViewText misses.
    ASSERT_TRUE(spliceAfterHeader(badText, pngTextChunk(kViewChunkKeyword, "mode=julia zoom=1")));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"plain.png", plain, "plain.png: no orbelin-view chunk (not written by Orbelin, or written before views were embedded)"},
        {"crc.png", badCrc, "crc.png: damaged PNG (the orbelin-view chunk fails its CRC)"},
        {"cut.png", cut, "cut.png: damaged PNG (cut short)"},
        {"cut-before.png", cutBefore, "cut-before.png: damaged PNG (cut short)"},
        {"text.png", badText, "text.png: centerX missing"},
        {"saved.txt", {'h', 'i'}, "saved.txt: not a PNG file"},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(writeFileAtomically(c.name, c.bytes, error));
        EXPECT_EQ(render({"--from-png", c.name, "-o", "out.png"}), c.says);
    }
    EXPECT_EQ(render({"--from-png", "absent.png"}), "cannot read absent.png: No such file or directory");
    // Checked once after all the cases: none of the refused inputs may have created the output.
    EXPECT_FALSE(fs::exists("out.png"));
}

TEST(Bands, AnyBandHeightGivesTheWholeFrame) {
    for (const View& v : kViews) {
        TestFrame whole(61, 37);
        paintWhole(whole.fb, v, 61, 37);
        // Single rows, a height that does not divide 37, one that leaves a last band of a single
        // row, and the whole frame at once.
        for (int32_t band : {1, 7, 36, 37}) {
            TestFrame banded(61, 37);
            // With one sample per pixel no sample planes are needed, so an empty band is passed.
            SampleBand none;
            // The last band is cut to what remains: with 7 rows the bands start at 0, 7, 14, 21,
            // 28 and 35, and the last has 2 rows. The target holds the whole frame, so y0 is also
            // the row to write to.
            for (int32_t y0 = 0; y0 < 37; y0 += band)
                renderViewRows(RenderKernel::Fast, viewOf(v, 61, 37), 1, y0, std::min(band, 37 - y0), banded.fb, y0,
                               none);
            EXPECT_TRUE(frameBytes(banded.fb) == frameBytes(whole.fb)) << modeName(v.mode) << " band " << band;
        }
    }
}

// For odd N the middle sample of each pixel sits on the pixel's own point.
TEST(AntiAliasing, MiddleSamplesOfOddGridsAreThePlainFrame) {
    for (const View& v : kViews) {
        TestFrame plain(29, 17, 0);  // Newton leaves the tail bytes as they were
        paintWhole(plain.fb, v, 29, 17);
        for (int32_t aa : {3, 5}) {
            // Rendered in bands of 5 rows, as the renderer does.
            SampleBand samples;
            // The planes hold one band of 5 rows and are used again for each band, so the middle
            // samples must be copied out before the next one is rendered.
            ASSERT_TRUE(allocateSampleBand(samples, 29, 5, aa));
            TestFrame middle(29, 17);
            TestFrame averaged(29, 17);
            for (int32_t y0 = 0; y0 < 17; y0 += 5) {
                // 17 rows make three bands of 5 and a last one of 2.
                int32_t rows = std::min(5, 17 - y0);
                renderViewRows(RenderKernel::Fast, viewOf(v, 29, 17), aa, y0, rows, averaged.fb, y0, samples);
                // The planes are ordered row by row over the sample grid: the middle is plane 4 of
                // 9 for aa 3 and plane 12 of 25 for aa 5.
                const FrameBuffer& mid = samples.planes[(aa / 2) * aa + aa / 2];
                // Rows in a sample plane count from the top of the band, so row r of the plane is
                // row y0 + r of the frame. Whole strides are copied because the comparison below
                // includes the tail bytes.
                for (int32_t r = 0; r < rows; ++r) std::memcpy(frameRow(middle.fb, y0 + r), frameRow(mid, r), mid.stride);
            }
            freeSampleBand(samples);
            EXPECT_TRUE(frameBytes(middle.fb) == frameBytes(plain.fb)) << modeName(v.mode) << " aa " << aa;
            // The average must differ from the plain frame; if all the samples fell on the same
            // point, the check above would still pass.
            EXPECT_FALSE(frameBytes(averaged.fb) == frameBytes(plain.fb)) << modeName(v.mode) << " aa " << aa;
        }
    }
}

TEST(AntiAliasing, AveragesEachPixelRoundedToNearest) {
    // Four samples of three pixels; channel values chosen to hit the rounding edges.
    FrameBuffer planes[4];
    // Each row is a pixel and each column a sample. The sums 3, 1 and 1019 divided by 4 are 0.75,
    // 0.25 and 254.75, which round to 1, 0 and 255.
    const uint8_t values[3][4] = {{0, 1, 1, 1}, {0, 0, 0, 1}, {255, 255, 255, 254}};
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(sizeFrameBuffer(planes[s], 3, 1));
        for (int px = 0; px < 3; ++px) {
            uint8_t* p = frameRow(planes[s], 0) + 3 * px;
            p[0] = values[px][s];
            // The addition wraps for the third pixel: 255 + 10 is stored as 9 and 254 + 10 as 8.
            // Their average of 8.75 rounds to the 9 expected below.
            p[1] = static_cast<uint8_t>(values[px][s] + 10);
            p[2] = static_cast<uint8_t>(s == 0 ? 2 : 0);  // 2, 0, 0, 0: a sum of 2, exactly half
        }
    }
    // Filled with a nonzero byte, so that zeros in the tail show that averagePlanes cleared it.
    TestFrame out(3, 1, 0xEE);
    averagePlanes(planes, 4, 1, out.fb, 0);
    for (FrameBuffer& fb : planes) freeFrameBuffer(fb);
    const uint8_t* row = frameRow(out.fb, 0);
    // The third channel is 1 in each pixel: its average is exactly 0.5, and a half rounds up.
    const uint8_t want[9] = {1, 11, 1, 0, 10, 1, 255, 9, 1};
    EXPECT_EQ(std::memcmp(row, want, 9), 0);
    EXPECT_EQ(row[9] | row[10] | row[11], 0);  // the tail bytes
}

TEST(AntiAliasing, AaOneIsThePlainRenderAndBandsChangeNothing) {
    ScratchDir scratch("batch-aa");
    const std::vector<std::string> view = {"--mode", "mandelbrot", "--size", "45x31", "--zoom", "0.4", "--banding"};
    // Runs the common view with extra arguments and returns the bytes of the file. A failed run is
    // reported here under its output name, and the comparison then works on whatever slurp found.
    auto with = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> args = view;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-o");
        args.push_back(out);
        EXPECT_EQ(render(args), "") << out;
        return slurp(out);
    };
    EXPECT_TRUE(with({}, "plain.png") == with({"--aa", "1"}, "aa1.png"));
    // The banded runs write PPM, whose uncompressed rows can be compared byte for byte. Compressed
    // PNG data may depend on how the rows were fed in, which is why the streamed PNG test compares
    // decoded pixels.
    EXPECT_TRUE(with({}, "plain.ppm") == with({"--aa", "1", "--band-rows", "4"}, "aa1.ppm"));
    std::string aa3 = with({"--aa", "3"}, "aa3.ppm");
    EXPECT_TRUE(aa3 == with({"--aa", "3", "--band-rows", "5"}, "aa3b.ppm"));
    // Guards against --aa being ignored, which would satisfy the comparison of the two aa 3 files.
    EXPECT_FALSE(aa3 == slurp("plain.ppm"));
}

// The streamed PNG (band by band) holds the pixels and the chunk of the whole-frame one.
TEST(Bands, StreamedPngHoldsTheSamePictureAndView) {
    ScratchDir scratch("batch-stream");
    for (const View& v : kViews) {
        // std::to_string keeps six decimals. That does not weaken the test, because both commands
        // receive the same text.
        std::vector<std::string> args = {"--mode", modeName(v.mode), "--size", "50x33", "--zoom",
                                         std::to_string(v.params.zoom), "--max-iter", "60"};
        std::vector<std::string> whole = args, banded = args;
        whole.insert(whole.end(), {"-o", "whole.png"});
        // 33 rows in bands of 8 give four full bands and a last one of a single row.
        banded.insert(banded.end(), {"--band-rows", "8", "-o", "banded.png"});
        ASSERT_EQ(render(whole), "");
        ASSERT_EQ(render(banded), "");
        Decoded a = decodePng("whole.png"), b = decodePng("banded.png");
        // The size is checked apart from the pixels, since equal byte vectors alone would not tell
        // 50x33 from 33x50.
        EXPECT_EQ(b.w, 50);
        EXPECT_EQ(b.h, 33);
        EXPECT_TRUE(a.rgb == b.rgb) << modeName(v.mode);
        EXPECT_EQ(formatViewText(chunkOf("whole.png")), formatViewText(chunkOf("banded.png")));
        // Right after IHDR in both.
        EXPECT_EQ(slurp("banded.png").substr(37, 4), "tEXt");
    }
}

TEST(Bands, AFailedWriteLeavesNoFile) {
    ScratchDir scratch("batch-fail");
    fs::create_directory("taken.png");
    // The directory is given an entry so that it is not empty and the output cannot take its
    // place.
    fs::create_directory("taken.png/x");
    EXPECT_NE(render({"--size", "20x20", "--band-rows", "3", "-o", "taken.png"}).find("cannot write taken.png"),
              std::string::npos);
    // Here the parent directory does not exist, so the failure comes from a different cause than
    // the occupied name above.
    EXPECT_NE(render({"--size", "20x20", "--band-rows", "3", "-o", "missing/x.png"}).find("cannot write missing/x.png"),
              std::string::npos);
    // The one entry left is the taken.png directory made above. A leftover temporary file would
    // raise the count as well as a partial output would.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST(Sequence, ARangeRendersTheSameFramesAsTheWholeSequence) {
    ScratchDir scratch("batch-seq");
    fs::create_directory("all");
    fs::create_directory("part");
    const std::vector<std::string> view = {"--mode", "mandelbrot", "--size", "40x30", "--zoom", "0.2",
                                           "--center", "-0.743643887037151,0.13182590420533", "--frames", "7",
                                           "--zoom-to", "3000"};
    std::vector<std::string> all = view, part = view;
    all.insert(all.end(), {"-o", "all/f_%03d.png"});
    // The range counts from 0 and includes both ends, so 2:4 renders frames 2, 3 and 4 of the same
    // seven.
    part.insert(part.end(), {"--frame-range", "2:4", "-o", "part/f_%03d.png"});
    ASSERT_EQ(render(all), "");
    ASSERT_EQ(render(part), "");
    for (int k = 0; k < 7; ++k) {
        std::string name = "f_00" + std::to_string(k) + ".png";
        ASSERT_TRUE(fs::exists("all/" + name)) << name;
        // Also fails when a frame outside the range was written, not just when one inside it is
        // absent.
        EXPECT_EQ(fs::exists("part/" + name), k >= 2 && k <= 4) << name;
        if (k >= 2 && k <= 4) {
            // Whole files are compared, embedded view included, so a frame may depend on its index
            // but not on which frames were rendered before it.
            EXPECT_TRUE(slurp("all/" + name) == slurp("part/" + name)) << name;
        }
    }
    // The ends are the given zooms exactly; between them a constant ratio.
    EXPECT_EQ(chunkOf("all/f_000.png").params.zoom, 0.2);
    EXPECT_EQ(chunkOf("all/f_006.png").params.zoom, 3000.0);
    // Seven frames have six steps between them, so each multiplies the zoom by the sixth root of
    // 15000, about 4.97.
    const double ratio = std::pow(3000 / 0.2, 1.0 / 6);
    for (int k = 1; k < 7; ++k) {
        double z0 = chunkOf("all/f_00" + std::to_string(k - 1) + ".png").params.zoom;
        double z1 = chunkOf("all/f_00" + std::to_string(k) + ".png").params.zoom;
        // The tolerance is scaled by the ratio, which makes it a relative error of 1e-12.
        EXPECT_NEAR(z1 / z0, ratio, 1e-12 * ratio) << k;
    }
    // Zooms whose ratio is beyond the doubles still give finite frames between them.
    RenderOptions wide;
    ASSERT_EQ(parseRenderOptions({"--zoom", "1e-300", "--frames", "5", "--zoom-to", "1e300", "-o", "w_%01d.png"}, wide),
              "");
    // The ratio of the two zooms would be 1e600, past the largest double. Frame 2 of 0 to 4 is
    // halfway in the exponent, so its zoom is 1.
    EXPECT_NEAR(sequenceZoom(wide, 2), 1.0, 1e-12);
    // A quarter of the way from -300 to 300 is -150. Dividing first turns the tolerance into a
    // relative one; against a number as small as 1e-150 an absolute 1e-12 would accept zero.
    EXPECT_NEAR(sequenceZoom(wide, 1) / 1e-150, 1.0, 1e-12);
    // Compared exactly, because the last frame must be the given zoom and not a rounded power.
    EXPECT_EQ(sequenceZoom(wide, 4), 1e300);
    // One frame is the start view alone.
    ASSERT_EQ(render({"--mode", "mandelbrot", "--size", "40x30", "--zoom", "0.2", "--frames", "1", "--zoom-to", "9",
                      "-o", "one_%01d.png"}),
              "");
    // With one frame the exponent k / (K - 1) would be 0 / 0, so this case has to give the start
    // zoom; the target of 9 plays no part.
    EXPECT_EQ(chunkOf("one_0.png").params.zoom, 0.2);
}

TEST(Sequence, ThePatternIsSubstitutedNeverFormatted) {
    EXPECT_EQ(frameFileName("frame_%05d.png", 42), "frame_00042.png");
    // N is a minimum width: a longer number is written in full and not cut.
    EXPECT_EQ(frameFileName("%01d", 123), "123");
    EXPECT_EQ(frameFileName("a/b_%09d_c.ppm", 7), "a/b_000000007_c.ppm");
    // Each pattern breaks the rule in its own way: no field, a missing or zero width, another
    // conversion, two fields, or a further percent sign beside a good field. The last two cases
    // fail for reasons of their own.
    struct Case {
        const char* pattern;
        const char* says;
    } cases[] = {
        {"frame.png", "exactly one %0Nd"},
        {"frame_%d.png", "exactly one %0Nd"},
        {"frame_%5d.png", "exactly one %0Nd"},
        {"frame_%00d.png", "exactly one %0Nd"},
        {"frame_%05s.png", "exactly one %0Nd"},
        {"frame_%05d_%05d.png", "exactly one %0Nd"},
        {"frame_%05d%%.png", "exactly one %0Nd"},
        {"frame_%n%05d.png", "exactly one %0Nd"},
        {"frame_%02d.png", "need more than 2 digits"},
        {"-", "standard output"},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        // 101 frames are numbered 0 to 100, so the last needs three digits and %02d is refused.
        std::string why = parseRenderOptions({"--frames", "101", "--zoom-to", "5", "-o", c.pattern}, o);
        // Looks for a part of the message, so the test does not depend on the wording around it.
        EXPECT_NE(why.find(c.says), std::string::npos) << c.pattern << " -> '" << why << "'";
    }
}
