// The log line, screenshot naming, the PNG bytes and the all-or-nothing file write.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>


#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "output/image_file.h"
#include "output/param_log.h"
#include "output/screenshot.h"
#include "scratch_dir.h"
#include "test_frames.h"

namespace fs = std::filesystem;

namespace {

std::tm march3() {
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}


}  // namespace

TEST(ParamLog, LinesOfTheStartingRecords) {
    EXPECT_EQ(formatParamLogLine(march3(), kJuliaStart, Julia),
              "2025-03-03 14:05:09 0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0 \r\n");
    EXPECT_EQ(formatParamLogLine(march3(), kMandelbrotStart, Mandelbrot),
              "2025-03-03 14:05:09 0.165000 -0.500000 0.000000 0.000000 0.000000 324 256 1 \r\n");
    EXPECT_EQ(formatParamLogLine(march3(), kNewtonStart, Newton),
              "2025-03-03 14:05:09 0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2 \r\n");
    FractalParams p = kJuliaStart;
    p.centerX = -1e-7;
    p.cRe = 1e22;
    EXPECT_EQ(formatParamLogLine(march3(), p, Julia),
              "2025-03-03 14:05:09 0.220000 -0.000000 0.000000 10000000000000000000000.000000 0.159120 310 512 0 \r\n");
}

TEST(ParamLog, AppendsBytesAsTheyAreAndReportsTheErrorNumber) {
    ScratchDir scratch("log");
    std::string line = formatParamLogLine(march3(), kJuliaStart, Julia);
    for (int i = 0; i < 2; ++i) {
        LogAppend r = appendToLog(kParamLogName, line);
        ASSERT_TRUE(r.opened && r.error == 0);
    }
    std::ifstream in(kParamLogName, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, line + line);
    fs::create_directory("dir.txt");
    LogAppend dir = appendToLog("dir.txt", line);
    EXPECT_FALSE(dir.opened);
    EXPECT_EQ(dir.error, EISDIR);
}

TEST(ParamLog, AFullDeviceReportsTheWritesOwnError) {
    ScratchDir scratch("log-full");
    if (!makeFullDevice("full.txt")) GTEST_SKIP() << "no full device on this system";
    // Opened but full: the write's own error comes back.
    LogAppend full = appendToLog("full.txt", formatParamLogLine(march3(), kJuliaStart, Julia));
    EXPECT_TRUE(full.opened);
    EXPECT_EQ(full.error, ENOSPC);
}

TEST(Screenshot, NameFromLocalTimeWithSuffixWhenTaken) {
    ScratchDir scratch("name");
    EXPECT_EQ(screenshotPath(march3()), "screenshots/Screen_20250303_140509.png");
    TestFrame f(3, 2);
    const ViewRecord view{Julia, kJuliaStart, 0, 3, 2};
    EXPECT_EQ(writeScreenshot(f.fb, view, march3()), "screenshots/Screen_20250303_140509.png");
    EXPECT_EQ(writeScreenshot(f.fb, view, march3()), "screenshots/Screen_20250303_140509_2.png");
    EXPECT_TRUE(fs::exists("screenshots/Screen_20250303_140509.png"));
    // Nothing but the two pictures: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()), 2);
}

TEST(Screenshot, PngHoldsThePixelsRedFirstWithoutTheTailBytes) {
    // Width 1366 has two tail bytes a row; channels all distinct so a swap shows.
    TestFrame f(1366, 3, 0xEE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1366; ++x) putPixel(frameRow(f.fb, y) + 3 * x, (x & 0xFF) << 16 | (y * 40) << 8 | 7);
    std::vector<uint8_t> rgb = frameToRgb(f.fb, 1366, 3);
    std::vector<uint8_t> png = encodePng(rgb.data(), 1366, 3, f.fb.stride);
    int w, h, comp;
    unsigned char* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 1366);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(comp, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1366; ++x) {
            const unsigned char* p = back + 3 * (y * 1366 + x);
            ASSERT_EQ(p[0], x & 0xFF);
            ASSERT_EQ(p[1], y * 40);
            ASSERT_EQ(p[2], 7);
        }
    stbi_image_free(back);
}

TEST(ImageFile, FailedWriteLeavesNothing) {
    ScratchDir scratch("atomic");
    std::string error;
    EXPECT_FALSE(writeFileAtomically("missing/out.png", {1, 2, 3}, error));
    EXPECT_NE(error.find("missing/out.png"), std::string::npos);
    // A directory in the way of the final name: the temporary is removed again.
    fs::create_directory("taken.png");
    fs::create_directory("taken.png/x");
    EXPECT_FALSE(writeFileAtomically("taken.png", {1, 2, 3}, error));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_TRUE(writeFileAtomically("ok.bin", {1, 2, 3}, error));
    EXPECT_EQ(fs::file_size("ok.bin"), 3u);
}
