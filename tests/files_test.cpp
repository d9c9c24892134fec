// F2: the log line, the screenshot after it, and their failures.
#include <filesystem>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "handler_fixture.h"
#include "output/view_chunk.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

// A paint leaves exactly three entries in the fake's ordered log, with presenting between begin
// and end. Destroying the window must also null the pixel pointer, which is what shows the frame
// was released.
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

TEST_F(HandlerTest, F2AppendsALineThenSavesTheWindowsPixels) {
    ScratchDir scratch("f2");
    // An odd width makes the row padding matter: 33 pixels take 99 bytes, while a frame row is
    // padded to 100. A screenshot that kept the padding would come out skewed.
    fake.client = {33, 7};
    fake.paintRect = {0, 0, 33, 7};
    renderFrame();
    fake.clear();
    onKeyDown(kVkTab);
    // Drops the calls made by the Tab press, so the counts below belong to the two F2 presses
    // alone.
    fake.clear();
    onKeyDown(kVkF2);
    onKeyDown(kVkF2);
    EXPECT_EQ(fake.count("repaint"), 0);
    EXPECT_EQ(fake.count("read"), 2);
    std::string log = slurp("saved.txt");
    // Two lines of equal length: with the first newline at index k, one line is k + 1 bytes and
    // the file 2k + 2.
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
        // The fake fills read-back with 0x3C, so this byte shows the picture came from the window
        // and not from the rendered frame.
        EXPECT_EQ(img[0], 0x3C);  // what the fake screen showed
        stbi_image_free(img);
    }
    EXPECT_EQ(pngs, 2);  // two in the same second: both kept
}

// The expected codes are Linux errno values: 21 is EISDIR, 28 is ENOSPC.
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
    // Cases that cannot be set up are gathered here and reported after the loop, because skipping
    // at once would drop the cases that follow.
    std::string skipped;
    for (const Case& c : cases) {
        ScratchDir scratch("f2");
        if (!c.makeLog()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
            continue;
        }
        fake.client = {8, 8};
        fake.paintRect = {0, 0, 8, 8};
        renderFrame();
        // Capture starts after the render, so only what appendParamLog prints is compared.
        testing::internal::CaptureStdout();
        appendParamLog();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.says) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()), 1) << c.what;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not made on this system: " << skipped;
}

TEST_F(HandlerTest, ScreenshotNeverReadsPastTheBuffer) {
    ScratchDir scratch("f2");
    fake.client = {8, 8};
    fake.paintRect = {0, 0, 8, 8};
    renderFrame();
    // The buffer still holds 8 rows of 24 bytes, 192 in all, so the saved size must come from the
    // frame and not from the client area.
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
    // Without a positive period the comparison at the end could pass on a value that was simply
    // left unset.
    ASSERT_GT(appState.shownColourPeriod, 0);
    onKeyDown(kVkF2);
    int pngs = 0;
    for (const auto& e : fs::directory_iterator("screenshots")) {
        ++pngs;
        std::FILE* f = std::fopen(e.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        EXPECT_EQ(readPngText(f, kViewChunkKeyword, text), "");
        std::fclose(f);
        ViewRecord v;
        ASSERT_EQ(parseViewText(text, v), "") << text;
        EXPECT_EQ(v.colouring, Colouring::Cycle);
        EXPECT_EQ(v.colourPeriod, appState.shownColourPeriod);
    }
    EXPECT_EQ(pngs, 1);
}
