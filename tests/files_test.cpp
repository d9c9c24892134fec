// F2: the log line, the screenshot after it, and their failures.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "handler_fixture.h"
#include "output/view_chunk.h"
#include "render/paint.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

// One paint sizes the buffer to the client area and draws between begin and end. onDestroy must
// leave the pixel pointer null, so nothing can go on using the freed buffer.
TEST_F(HandlerTest, PaintSizesRendersPresentsInOrder) {
    fake.client = {40, 30};
    fake.paintRect = {0, 0, 40, 30};
    renderFrame();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"begin", "present", "end"}));
    EXPECT_EQ(appState.frameBuffer.width, 40);
    EXPECT_GE(appState.lastRenderSeconds, 0.0);
    onDestroy();
    EXPECT_EQ(appState.frameBuffer.pixels, nullptr);
}

// Here the frame on show already belongs to the current view, so each F2 is carried out at once:
// it reads the window back and asks for no repaint.
TEST_F(HandlerTest, F2AppendsALineThenSavesTheWindowsPixels) {
    ScratchDir scratch("f2");
    fake.client = {33, 7};
    fake.paintRect = {0, 0, 33, 7};
    renderFrame();
    // Tab moves from the first mode to Mandelbrot, which is the 1 at the end of the expected log
    // line. The second paint finishes that view's frame, without which F2 would be held.
    onKeyDown(kVkTab);
    renderFrame();
    // Drops the calls of the two paints, so that the counts below belong to the F2 presses.
    fake.clear();
    onKeyDown(kVkF2);
    onKeyDown(kVkF2);
    EXPECT_EQ(fake.count("repaint"), 0);
    EXPECT_EQ(fake.count("read"), 2);
    std::string log = slurp("saved.txt");
    // Two lines of equal length: if '\n' is at index k, one line is k + 1 bytes and the file 2k +
    // 2. A second press that overwrote the log would give half of that.
    ASSERT_EQ(log.size(), 2 * log.find('\n') + 2);
    EXPECT_NE(log.find(" 0.165000 -0.500000 0.000000 0.000000 0.000000 324 256 1 \r\n"), std::string::npos);
    int pngs = 0;
    for (const auto& e : fs::directory_iterator("screenshots")) {
        ++pngs;
        int w, h, comp;
        unsigned char* img = stbi_load(e.path().c_str(), &w, &h, &comp, 3);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(w, 33);
        EXPECT_EQ(h, 7);
        EXPECT_EQ(img[0], 0x3C);  // what the fake screen showed
        stbi_image_free(img);
    }
    EXPECT_EQ(pngs, 2);  // two in the same second: both kept
}

TEST_F(HandlerTest, LogFailuresAreReportedAndTheScreenshotStillTaken) {
    struct Case {
        const char* what;
        bool (*makeLog)();  // puts something at saved.txt; false when this system cannot
        const char* says;
    } cases[] = {
        {"a folder where the log should be", [] { return fs::create_directory("saved.txt"); },
         "Failed to open file for writing. Error code: 21\n"},
        {"a log that opens but takes no byte", [] { return makeFullDevice("saved.txt"); },
         "Failed to write to file. Error code: 28\n"},
    };
    // Cases this system cannot set up are collected and reported at the end, because skipping
    // inside the loop would drop the cases after them.
    std::string skipped;
    for (const Case& c : cases) {
        // A new folder for each case, since the count of exactly one screenshot has to start from
        // none.
        ScratchDir scratch("f2");
        if (!c.makeLog()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
            continue;
        }
        fake.client = {8, 8};
        fake.paintRect = {0, 0, 8, 8};
        renderFrame();
        // Capturing starts after the paint, so the output compared is that of the log call alone.
        testing::internal::CaptureStdout();
        appendParamLog();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.says) << c.what;
        // The screenshot is taken by appendParamLog itself, after the log has failed. A default
        // directory_iterator is the end, so the distance is the number of entries.
        EXPECT_EQ(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()), 1) << c.what;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not made on this system: " << skipped;
}

TEST_F(HandlerTest, ScreenshotNeverReadsPastTheBuffer) {
    ScratchDir scratch("f2");
    fake.client = {8, 8};
    fake.paintRect = {0, 0, 8, 8};
    renderFrame();
    // The buffer is still 8 x 8 while the window reports 4000 x 4000. The picture must take the
    // buffer's size, or copying its rows would run past the allocation.
    fake.client = {4000, 4000};  // the window grew without a paint
    saveScreenshot();
    int w, h, comp;
    fs::path only = fs::directory_iterator("screenshots")->path();
    unsigned char* img = stbi_load(only.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 8);
    stbi_image_free(img);
}

TEST_F(HandlerTest, F2sScreenshotHoldsTheColouringAndThePeriodItWasDrawnWith) {
    ScratchDir scratch("f2cycle");
    fake.client = {24, 16};
    fake.paintRect = {0, 0, 24, 16};
    onKeyDown(kVkF5);
    renderFrame();
    // The period is set by the paint, not by F5. Zero here would make the comparison with the
    // file's period meaningless.
    ASSERT_GT(appState.shownColourPeriod, 0);
    onKeyDown(kVkF2);
    int pngs = 0;
    for (const auto& e : fs::directory_iterator("screenshots")) {
        ++pngs;
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        // readPngText and parseViewText both return their error as text, so an empty string means
        // success.
        EXPECT_EQ(readPngText(f, kViewChunkKeyword, text), "");
        std::fclose(f);
        ViewRecord v;
        ASSERT_EQ(parseViewText(text, v), "") << text;
        EXPECT_EQ(v.colouring, Colouring::Cycle);
        EXPECT_EQ(v.colourPeriod, appState.shownColourPeriod);
    }
    EXPECT_EQ(pngs, 1);
}

namespace {

int pngCount() {
    std::error_code ec;
    // Before the first screenshot the folder may not exist. That counts as none, where a
    // directory_iterator on the missing path would throw.
    if (!fs::is_directory("screenshots", ec)) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()));
}

// Counts '\n', so a line cut off before its end is not counted, and a missing log gives "0 lines".
// The word is part of the result to make a failed comparison readable.
std::string lineCount() {
    std::string log = fs::exists("saved.txt") ? slurp("saved.txt") : "";
    return std::to_string(std::count(log.begin(), log.end(), '\n')) + " lines";
}

}  // namespace

// F2 pressed before its view has a finished frame is held until the next paint. If the view has
// moved on by then, as with Tab, F2, Tab, the file still gets the Mandelbrot view the key was
// pressed on, from a frame rendered for it.
TEST_F(HandlerTest, F2WaitsForTheFinishedFrameOfItsView) {
    // Inputs between the first paint and the next one; what the paint then writes.
    struct Case {
        const char* what;
        std::vector<int32_t> keys;  // 0: a paint
        // Also the number of screenshots expected, as each press writes one line and one picture.
        int lines;
        FractalMode mode;  // of the lines
        bool renderedForIt;  // the picture is the frame rendered for the file, not the window's
    } cases[] = {
        {"F2 before the first paint", {kVkF2, 0}, 1, Julia, false},
        {"F2 before the paint of a new mode", {0, kVkTab, kVkF2, 0}, 1, Mandelbrot, false},
        {"F2 twice before the paint", {0, kVkTab, kVkF2, kVkF2, 0}, 2, Mandelbrot, false},
        {"F2, then the view changes", {0, kVkTab, kVkF2, kVkTab, 0}, 1, Mandelbrot, true},
        {"F2, then the display goes on", {0, kVkTab, kVkF2, kVkF3, 0}, 1, Mandelbrot, true},
        {"F2, another paint, F2 again", {0, kVkTab, kVkF2, 0, kVkF2}, 2, Mandelbrot, false},
    };
    for (const Case& c : cases) {
        ScratchDir scratch("f2held");
        // onDestroy comes first, while appState still holds the previous case's buffer to be
        // freed.
        onDestroy();
        resetAppState();
        fake = FakePlatform{};
        fake.client = {16, 12};
        fake.paintRect = {0, 0, 16, 12};
        testing::internal::CaptureStderr();
        for (size_t i = 0; i < c.keys.size(); ++i) {
            if (c.keys[i] != 0) {
                // Cleared before each key, so a repaint asked for by Tab is not counted as one
                // from F2.
                fake.clear();
                onKeyDown(c.keys[i]);
                // A held press reads nothing yet and asks for the paint that carries it out.
                if (c.keys[i] == kVkF2 && i + 1 < c.keys.size()) {
                    EXPECT_EQ(fake.count("read"), 0) << c.what;
                    EXPECT_EQ(fake.count("repaint"), 1) << c.what;
                }
            } else {
                renderFrame();
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
        EXPECT_EQ(lineCount(), std::to_string(c.lines) + " lines") << c.what;
        EXPECT_EQ(pngCount(), c.lines) << c.what;
        if (c.lines == 0) continue;
        // The line and the picture are of the view F2 was pressed on.
        std::string end = " ";
        end += std::to_string(c.mode);
        end += " \r\n";
        EXPECT_NE(slurp("saved.txt").find(end), std::string::npos) << c.what;
        FrameBuffer want{};
        ViewRecord v{c.mode, startParams(c.mode), 0, 16, 12};
        double seconds = 0;
        // Renders the expected picture independently of the handlers. The buffer it fills belongs
        // to this test and is freed at the end of the case.
        ASSERT_TRUE(paintFrameContent(want, v, PaintRect{0, 0, 16, 12}, 0, 0, seconds));
        for (const auto& e : fs::directory_iterator("screenshots")) {
            int w, h, comp;
            unsigned char* img = stbi_load(e.path().c_str(), &w, &h, &comp, 3);
            ASSERT_NE(img, nullptr);
            // Both start true and fall at the first pixel that differs, so each says whether the
            // whole picture matches one source: the rendered frame or the fake window's 0x3C fill.
            bool rendered = true, readBack = true;
            for (int32_t y = 0; y < 12; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const uint8_t* px = frameRow(want, y) + 3 * x;
                    const unsigned char* got = img + 3 * (16 * y + x);
                    // The frame buffer stores blue first and the loaded picture red first, so the
                    // outer channels are compared crosswise.
                    rendered = rendered && got[0] == px[2] && got[1] == px[1] && got[2] == px[0];
                    readBack = readBack && got[0] == 0x3C && got[1] == 0x3C && got[2] == 0x3C;
                }
            stbi_image_free(img);
            EXPECT_EQ(rendered, c.renderedForIt) << c.what;
            EXPECT_EQ(readBack, !c.renderedForIt) << c.what;
        }
        freeFrameBuffer(want);
    }
}

TEST_F(HandlerTest, F2AfterF5HoldsThePeriodOfTheFrameItSaves) {
    ScratchDir scratch("f2f5");
    fake.client = {24, 16};
    fake.paintRect = {0, 0, 24, 16};
    renderFrame();
    onKeyDown(kVkF5);
    onKeyDown(kVkF2);
    // F5 changed the colouring, so the frame on show is out of date and F2 has to wait. Saving now
    // would record a frame without the cycle's period.
    EXPECT_EQ(pngCount(), 0);
    renderFrame();
    ASSERT_GT(appState.shownColourPeriod, 0);
    ASSERT_EQ(pngCount(), 1);
    std::FILE* f = std::fopen(fs::directory_iterator("screenshots")->path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    EXPECT_EQ(readPngText(f, kViewChunkKeyword, text), "");
    std::fclose(f);
    ViewRecord v;
    ASSERT_EQ(parseViewText(text, v), "") << text;
    EXPECT_EQ(v.colouring, Colouring::Cycle);
    EXPECT_EQ(v.colourPeriod, appState.shownColourPeriod);
}

TEST_F(HandlerTest, AHeldF2IsNotedOnThePictureUntilItsFrameIsShown) {
    ScratchDir scratch("f2note");
    fake.client = {400, 100};
    fake.paintRect = {0, 0, 400, 100};
    renderFrame();
    onKeyDown(kVkTab);
    // White text in the band right of the middle, 54 pixels over the bottom edge.
    auto noted = [] {
        const FrameBuffer& fb = appState.frameBuffer;
        int white = 0;
        // For a height of 100 these are rows 46 to 53, in the right half. White has the same bytes
        // in either channel order.
        for (int32_t y = fb.height - 54; y < fb.height - 46; ++y)
            for (int32_t x = fb.width / 2; x < fb.width; ++x)
                white += std::memcmp(frameRow(fb, y) + 3 * x, "\xFF\xFF\xFF", 3) == 0;
        return white;
    };
    // Counted after Tab and before F2, because the picture itself may hold white pixels in this
    // band.
    const int before = noted();
    onKeyDown(kVkF2);
    // No paint has run since F2, so the note must have been drawn straight into the buffer by the
    // key handler.
    EXPECT_GT(noted(), before + 50);
    // The picture saved is the buffer's, which must be the plain frame of the view: no note on it.
    fake.readBackWorks = false;
    renderFrame();
    ASSERT_EQ(pngCount(), 1);
    FrameBuffer plain{};
    double seconds = 0;
    // The reference is the same view painted into a separate buffer that never carried the note.
    ASSERT_TRUE(paintFrameContent(plain, activeView(400, 100), PaintRect{0, 0, 400, 100}, 0, 0, seconds));
    int w, h, comp;
    unsigned char* img = stbi_load(fs::directory_iterator("screenshots")->path().c_str(), &w, &h, &comp, 3);
    ASSERT_NE(img, nullptr);
    int differ = 0;
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            const uint8_t* px = frameRow(plain, y) + 3 * x;
            const unsigned char* got = img + 3 * (400 * y + x);
            // Adds one for each differing pixel, so a leftover note gives a single failure with
            // its size instead of one for every pixel.
            differ += got[0] != px[2] || got[1] != px[1] || got[2] != px[0];
        }
    stbi_image_free(img);
    freeFrameBuffer(plain);
    EXPECT_EQ(differ, 0);
}
