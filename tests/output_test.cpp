// The log line written and read back, screenshot naming, the PNG bytes, the embedded view and
// the all-or-nothing file write.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "output/image_file.h"
#include "output/param_log.h"
#include "output/png_encode.h"
#include "output/screenshot.h"
#include "output/view_chunk.h"
#include "scratch_dir.h"
#include "test_frames.h"

namespace fs = std::filesystem;

namespace {

// The one time these tests stamp their output with. tm_year counts from 1900 and tm_mon from 0, so
// month 2 is March. Month, day, minute and second all have one digit, which makes a missing zero
// in the padding show: 2025-03-03 14:05:09 in the log, 20250303_140509 in a file name.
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

// Pins the format byte for byte: date, time, five numbers with six decimals, hue and maxIter as
// whole numbers, the mode as 0, 1 or 2, then a space and CR LF. parseParamLogLine reads this same
// layout, so a change here has to be made there too.
TEST(ParamLog, LinesOfTheStartingRecords) {
    EXPECT_EQ(formatParamLogLine(march3(), kJuliaStart, Julia),
              "2025-03-03 14:05:09 0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0 \r\n");
    EXPECT_EQ(formatParamLogLine(march3(), kMandelbrotStart, Mandelbrot),
              "2025-03-03 14:05:09 0.165000 -0.500000 0.000000 0.000000 0.000000 324 256 1 \r\n");
    // The Newton zoom is positive but too small for six decimals, so it prints as 0.000000. The
    // log can't bring such a view back, and the parser turns the line away with a pointer to
    // --from-png.
    EXPECT_EQ(formatParamLogLine(march3(), kNewtonStart, Newton),
              "2025-03-03 14:05:09 0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2 \r\n");
    FractalParams p = kJuliaStart;
    // Two extremes of fixed notation: -1e-7 rounds to zero but keeps its minus sign, and 1e22 is
    // written out in full, 23 digits before the point, so the line has no fixed length.
    p.centerX = -1e-7;
    p.cRe = 1e22;
    EXPECT_EQ(formatParamLogLine(march3(), p, Julia),
              "2025-03-03 14:05:09 0.220000 -0.000000 0.000000 10000000000000000000000.000000 0.159120 310 512 0 \r\n");
}

TEST(ParamLog, AppendsBytesAsTheyAreAndReportsTheErrorNumber) {
    ScratchDir scratch("log");
    std::string line = formatParamLogLine(march3(), kJuliaStart, Julia);
    // The second pass finds the file already there and has to add to it; opening with truncation
    // would leave one line instead of two.
    for (int i = 0; i < 2; ++i) {
        LogAppend r = appendToLog(kParamLogName, line);
        ASSERT_TRUE(r.opened && r.error == 0);
    }
    // Read in binary, so that the CR LF is compared as two bytes with no translation of line ends.
    std::ifstream in(kParamLogName, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, line + line);
    // A directory under the log's name makes the open itself fail: opened stays false and error
    // carries the errno of the open, not of a write.
    fs::create_directory("dir.txt");
    LogAppend dir = appendToLog("dir.txt", line);
    EXPECT_FALSE(dir.opened);
    EXPECT_EQ(dir.error, EISDIR);
}

TEST(ParamLog, AFullDeviceReportsTheWritesOwnError) {
    ScratchDir scratch("log-full");
    // The full device depends on the system the test runs on, so its absence skips the test and
    // doesn't fail it.
    if (!makeFullDevice("full.txt")) GTEST_SKIP() << "no full device on this system";
    // Opened but full: the write's own error comes back.
    LogAppend full = appendToLog("full.txt", formatParamLogLine(march3(), kJuliaStart, Julia));
    // opened tells the two failures apart: true with an error means the file was reached but the
    // bytes did not go in.
    EXPECT_TRUE(full.opened);
    EXPECT_EQ(full.error, ENOSPC);
}

TEST(Screenshot, NameFromLocalTimeWithSuffixWhenTaken) {
    ScratchDir scratch("name");
    EXPECT_EQ(screenshotStem(march3()), "screenshots/Screen_20250303_140509");
    TestFrame f(3, 2);
    // The fields are mode, parameters, banding, width and height; the size matches the frame's 3 x
    // 2.
    const ViewRecord view{Julia, kJuliaStart, 0, 3, 2};
    // The test does not make the screenshots folder itself; writeScreenshot has to see to it.
    EXPECT_EQ(writeScreenshot(f.fb, view, march3()), "screenshots/Screen_20250303_140509.png");
    // Same second, same stem: the name is taken, so numbering starts at _2 and the first picture
    // stays.
    EXPECT_EQ(writeScreenshot(f.fb, view, march3()), "screenshots/Screen_20250303_140509_2.png");
    EXPECT_TRUE(fs::exists("screenshots/Screen_20250303_140509.png"));
    // Nothing but the two pictures: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()), 2);
}

// Two explorers in one folder: each picture gets a name of its own, none replaces another.
TEST(Screenshot, WritersInOneFolderNeverTakeTheSameName) {
    ScratchDir scratch("claim");
    fs::create_directory("screenshots");
    // Must stay at 256 or below, since the index is stored in one byte of each file's content.
    constexpr int kEach = 150;
    // One list for each thread, so the two push their names without a lock.
    std::vector<std::string> names[2];
    auto storm = [&](int who) {
        for (int i = 0; i < kEach; ++i) {
            std::string error;
            // The content names its writer and its turn, so a file replaced by the other thread
            // would be found out by its bytes and not just by the count.
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(who), static_cast<uint8_t>(i)};
            names[who].push_back(writeFileUnderFreeName("screenshots/Screen_20250303_140509", ".png", bytes, error));
        }
    };
    // The second writer runs while this thread does the same work with the same stem, so both keep
    // reaching for the same next free number.
    std::thread other(storm, 1);
    storm(0);
    other.join();
    std::set<std::string> all;
    for (int who = 0; who < 2; ++who)
        for (int i = 0; i < kEach; ++i) {
            const std::string& name = names[who][i];
            // An empty name is how writeFileUnderFreeName reports failure.
            ASSERT_FALSE(name.empty());
            all.insert(name);
            // Built from two chars, not from a C string: writer 0 puts a NUL first, and the string
            // must still be two bytes long.
            const std::string want = {static_cast<char>(who), static_cast<char>(i)};
            EXPECT_EQ(slurp(name), want) << name;
        }
    // Equal names would merge in the set, so 300 entries mean 300 different names.
    EXPECT_EQ(all.size(), 2u * kEach);
    // The folder holds as many entries as names were given out, so no temporary stays behind
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator("screenshots"), fs::directory_iterator()), 2 * kEach);
}

namespace {

// Each byte is widened to unsigned before its shift, because a top byte of 0x80 or more would
// otherwise be moved into the sign bit of an int. Bytes 00 00 00 0D give 13, the length of an
// IHDR.
uint32_t bigEndian(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// A strict reading of a PNG: every chunk's CRC, the chunk order, and the zlib stream's own
// checksum. Returns the chunk types in order and fills raw with the inflated rows.
std::vector<std::string> strictChunks(const std::vector<uint8_t>& png, std::vector<uint8_t>& raw, size_t rawSize) {
    std::vector<std::string> types;
    std::vector<uint8_t> idat;
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    // A chunk is four bytes of length, four of type, n of data and four of CRC, so 12 bytes is the
    // smallest there can be, and the walk starts behind the 8-byte signature.
    for (size_t p = 8; p + 12 <= png.size();) {
        uint32_t n = bigEndian(&png[p]);
        std::string type(reinterpret_cast<const char*>(&png[p + 4]), 4);
        // The CRC covers the type and the data but not the length, hence 4 + n bytes from p + 4;
        // the stored value follows the data at p + 8 + n.
        EXPECT_EQ(crc32(0, &png[p + 4], 4 + n), bigEndian(&png[p + 8 + n])) << type;
        // The IDAT chunks are pieces of a single zlib stream and can only be inflated once joined
        // in order.
        if (type == "IDAT") idat.insert(idat.end(), &png[p + 8], &png[p + 8 + n]);
        // Neighbours of one type count once, so the result does not depend on how many IDATs the
        // encoder cuts. IDATs with another chunk between them would be listed twice and fail the
        // comparison.
        if (types.empty() || types.back() != type) types.push_back(type);
        p += 12 + n;
    }
    raw.assign(rawSize + 1, 0);
    // In: the room in raw. Out: the number of bytes inflated.
    uLongf size = raw.size();
    // uncompress checks the Adler-32 at the end; one byte of room more shows a stream too long.
    EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
    EXPECT_EQ(size, rawSize);
    raw.resize(size);
    return types;
}

}  // namespace

// The renderer's encoder over frames of one piece and of many, whole and in bands of any
// height (bands below, around and above the 32 KiB window): every CRC, the stream's checksum and
// every pixel hold, and the bytes do not depend on the number of threads.
TEST(RendererPng, EveryPixelUnderEveryBandingAndThreadCount) {
    // Sizes in bytes, with a row of 1 + 3w: 1000 wide is 3001 a row, so bands of 3, 41 and 300
    // rows are 9003, 123041 and 900300 bytes against a window of 32768. 37 rows in bands of 7 and
    // 300 in bands of 41 leave a short last band of 2 and 13 rows.
    struct Case {
        int32_t w, h, band;
    } cases[] = {{1, 1, 1}, {61, 37, 7}, {1000, 300, 300}, {1000, 300, 41}, {1000, 300, 3}, {5000, 40, 1}};
    for (const Case& c : cases) {
        TestFrame f(c.w, c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                putPixel(frameRow(f.fb, y) + 3 * x, ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0x3F));
        const ViewRecord view{Mandelbrot, kMandelbrotStart, 1, c.w, c.h};
        std::vector<uint8_t> bytes[2];
        for (int threads : {1, 0}) {
            // Slot 0 takes the run with one thread, slot 1 the run with the setting 0, which
            // encodePngFast is given below as well.
            std::vector<uint8_t>& out = bytes[threads == 0];
            PngEncoder enc;
            beginPng(enc, view, threads, out);
            for (int32_t y0 = 0; y0 < c.h; y0 += c.band) {
                // A second descriptor over the same pixels: only the start and the height change,
                // and the stride stays that of the whole frame.
                FrameBuffer part = f.fb;
                part.pixels = frameRow(f.fb, y0);
                // The last band gets what is left: with 37 rows and bands of 7, the one starting
                // at row 35 has 2.
                part.height = std::min(c.band, c.h - y0);
                ASSERT_TRUE(addPngRows(enc, part, part.height, out));
            }
            ASSERT_TRUE(finishPng(enc, out));
        }
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " bands of " + std::to_string(c.band);
        EXPECT_TRUE(bytes[0] == bytes[1]) << what;
        // Each PNG row starts with a byte for its filter type, ahead of the pixels.
        const size_t rowBytes = 1 + 3 * static_cast<size_t>(c.w);
        std::vector<uint8_t> raw;
        EXPECT_EQ(strictChunks(bytes[0], raw, rowBytes * c.h), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}))
            << what;
        ASSERT_EQ(raw.size(), rowBytes * c.h) << what;
        for (int32_t y = 0; y < c.h; ++y) {
            const uint8_t* row = raw.data() + rowBytes * y;
            const uint8_t* px = frameRow(f.fb, y);
            // Filter type 0 leaves the bytes as they are, which is what allows the direct
            // comparison with the frame below.
            ASSERT_EQ(row[0], 0) << what;
            for (int32_t x = 0; x < c.w; ++x)
                ASSERT_TRUE(row[1 + 3 * x] == px[3 * x + 2] && row[2 + 3 * x] == px[3 * x + 1] && row[3 + 3 * x] == px[3 * x])
                    << what << " at " << x << "," << y;
        }
        // The whole frame at once is the same stream as one band of all rows.
        if (c.band == c.h) {
            EXPECT_TRUE(encodePngFast(f.fb, view, 0) == bytes[0]) << what;
        }
        std::string text;
        // readPngText wants a FILE, and fmemopen gives it one over the bytes in memory. The vector
        // must outlive the handle.
        std::FILE* file = fmemopen(bytes[0].data(), bytes[0].size(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(readPngText(file, kViewChunkKeyword, text), "");
        std::fclose(file);
        EXPECT_EQ(text, formatViewText(view));
    }
}

// 1366 pixels take 4098 bytes and the stride is 4100. If the encoder took the stride for the row
// length, the padding would show up as pixels and shift what follows.
TEST(Screenshot, PngHoldsThePixelsRedFirstWithoutTheTailBytes) {
    // Width 1366 has two tail bytes a row; channels all distinct so a swap shows.
    TestFrame f(1366, 3, 0xEE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1366; ++x) putPixel(frameRow(f.fb, y) + 3 * x, (x & 0xFF) << 16 | (y * 40) << 8 | 7);
    std::vector<uint8_t> rgb = frameToRgb(f.fb, 1366, 3);
    std::vector<uint8_t> png = encodePng(rgb.data(), 1366, 3, f.fb.stride);
    int w, h, comp;
    // The last argument asks for three channels back, while comp reports what the file itself
    // holds, so comp == 3 shows there is no alpha channel.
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
    // The folder is not there, so no temporary can be made beside the target; the message has to
    // name the path.
    EXPECT_FALSE(writeFileAtomically("missing/out.png", {1, 2, 3}, error));
    EXPECT_NE(error.find("missing/out.png"), std::string::npos);
    // A directory in the way of the final name: the temporary is removed again.
    fs::create_directory("taken.png");
    // With something inside it, the directory can't be replaced by a rename, so the failure comes
    // at the last step, after the bytes were written.
    fs::create_directory("taken.png/x");
    EXPECT_FALSE(writeFileAtomically("taken.png", {1, 2, 3}, error));
    // The one entry is taken.png itself; the listing does not go down into it.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    EXPECT_TRUE(writeFileAtomically("ok.bin", {1, 2, 3}, error));
    EXPECT_EQ(fs::file_size("ok.bin"), 3u);
}

TEST(ParamLogLine, ReadsWhatTheExplorerWrites) {
    std::tm t{};
    // 125 is 2025. The day has to be set, because a zeroed tm has day 0, while month 0 is January.
    t.tm_year = 125;
    t.tm_mday = 1;
    // In order zoom, centerX, centerY, cRe, cIm, hue, maxIter. The first five need no more than
    // six decimals, so they can be compared exactly after the trip through text. The negative
    // maxIter shows that the parser checks its width, not its sign.
    FractalParams p{0.5, -0.75, 0.125, -0.8, 0.15912, 310.9, -7};
    std::string line = formatParamLogLine(t, p, Mandelbrot);
    // With its CR LF and trailing space, with a bare LF, and with nothing after the mode.
    for (std::string l : {line, line.substr(0, line.size() - 2) + "\n", line.substr(0, line.size() - 3)}) {
        FractalParams back{};
        // Starts as a mode other than the one written, so the check below fails if the parser
        // leaves it alone.
        FractalMode mode = Julia;
        ASSERT_EQ(parseParamLogLine(l, back, mode), "") << l;
        EXPECT_EQ(mode, Mandelbrot);
        EXPECT_EQ(back.zoom, 0.5);
        EXPECT_EQ(back.centerX, -0.75);
        EXPECT_EQ(back.centerY, 0.125);
        EXPECT_EQ(back.cRe, -0.8);
        EXPECT_EQ(back.cIm, 0.15912);
        EXPECT_EQ(back.hue, 310.0);  // the log keeps the whole degrees
        EXPECT_EQ(back.maxIter, -7);
    }
}

TEST(ParamLogLine, BadLinesSayWhatIsWrong) {
    const std::string stamp = "2025-03-03 14:05:09 ";
    // A good line has ten fields: date, time and eight values. Fields are split at single spaces,
    // so a double space makes an empty one and the count goes to 11. 2147483648 is one past the
    // largest 32-bit integer, and 1e999 overflows a double. A zoom of zero, with either sign, gets
    // the hint to --from-png; a truly negative one gets the plain message.
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {"", "empty line"},
        {" \r\n", "empty line"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 310 512", "found 9"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0 7", "found 11"},
        {stamp + "0.220000  0.000000 0.000000 -0.800000 0.159120 310 512 0", "found 11"},
        {"2025-3-03 14:05:09 0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0", "date and time"},
        {"2025-03-03 14.05.09 0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 0", "date and time"},
        {stamp + "0,220000 0.000000 0.000000 -0.800000 0.159120 310 512 0", "zoom is not a finite number"},
        {stamp + "0.220000 nan 0.000000 -0.800000 0.159120 310 512 0", "centerX is not a finite number"},
        {stamp + "0.220000 0.000000 inf -0.800000 0.159120 310 512 0", "centerY is not a finite number"},
        {stamp + "0.220000 0.000000 0.000000 1e999 0.159120 310 512 0", "cRe is not a finite number"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 +0.1 310 512 0", "cIm is not a finite number"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 31.5 512 0", "hue is not a 32-bit integer"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 310 2147483648 0", "maxIter is not a 32-bit"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 3", "mode must be 0, 1 or 2"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 310 512 x", "mode must be 0, 1 or 2"},
        {stamp + "0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2 \r\n", "--from-png"},
        {stamp + "-0.000000 0.000000 0.000000 0.000000 0.000000 246 54 2", "--from-png"},
        {stamp + "-2.000000 0.000000 0.000000 0.000000 0.000000 246 54 2", "zoom must be positive"},
        {stamp + "0.220000 0.000000 0.000000 -0.800000 0.159120 " + std::string(2000, '3') + " 512 0",
         "hue is not a 32-bit integer: '3333333333333333333333333333333333333333...' (2000 characters)"},
    };
    for (const Case& c : cases) {
        FractalParams p = kJuliaStart;
        FractalMode mode = Julia;
        std::string why = parseParamLogLine(c.line, p, mode);
        // Only a part of the message is looked for, so its wording around that part may change.
        EXPECT_NE(why.find(c.says), std::string::npos) << "'" << c.line << "' -> '" << why << "'";
    }
}

TEST(ViewChunk, EveryValueComesBackBitForBit) {
    // Values at the edges: the smallest subnormal, negative zero, the largest double, a sum with
    // no short decimal form, both ends of maxIter, and a hue of -2147483648, the lowest one
    // allowed.
    const ViewRecord views[] = {
        {Newton, kNewtonStart, 1, 1920, 1080},
        {Julia, {5e-324, -0.0, 1e300, -1e-300, 0.1 + 0.2, -2147483648.0, INT_MIN}, 0, 1, 1},
        {Mandelbrot, {1.7976931348623157e308, 1.0 / 3, -2.0 / 3, 1e-17, 123456789.123456789, 1e9, INT_MAX}, 1,
         16384, 16384},
    };
    for (const ViewRecord& v : views) {
        std::string text = formatViewText(v);
        ViewRecord back;
        ASSERT_EQ(parseViewText(text, back), "") << text;
        EXPECT_EQ(back.mode, v.mode);
        // Compares bits, not values, since == would take -0.0 for 0.0. It relies on zoom to hue
        // being six doubles in a row with maxIter after them; a field put in between would break
        // the check.
        EXPECT_EQ(std::memcmp(&back.params.zoom, &v.params.zoom, 6 * sizeof(double)), 0) << text;
        EXPECT_EQ(back.params.maxIter, v.params.maxIter);
        EXPECT_EQ(back.banding, v.banding);
        EXPECT_EQ(back.width, v.width);
        EXPECT_EQ(back.height, v.height);
    }
    // Seventeen significant digits bring a double back exactly, which is why -0.8 ends in 04;
    // trailing zeros are dropped, so 0.22 stays short.
    EXPECT_EQ(formatViewText({Julia, kJuliaStart, 0, 64, 48}),
              "mode=julia zoom=0.22 centerX=0 centerY=0 cRe=-0.80000000000000004 cIm=0.15912000000000001 hue=310 "
              "maxIter=512 banding=0 width=64 height=48");
}

TEST(ViewChunk, DamagedTextIsRefused) {
    const std::string good = formatViewText({Julia, kJuliaStart, 0, 64, 48});
    // Changes one entry of a good text and leaves the rest valid, so the message can only come
    // from that entry. The text to replace must occur in it: replace throws on a position of npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Texts with a NUL are built with an explicit length, 11 and 9 bytes, because the plain
    // constructor would stop at the NUL. The hue of -2147483649 lies just below the lowest value
    // the round trip above accepts.
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"", "malformed"},
        {good + " ", "malformed"},
        {good + " width=64", "width given twice"},
        {good + " colour=3", "unknown entry 'colour'"},
        {replaced("mode=julia ", ""), "mode missing"},
        {replaced(" height=48", ""), "height missing"},
        {replaced("mode=julia", "mode=burning"), "unknown mode"},
        {replaced("zoom=0.22", "zoom=nan"), "zoom is not a finite number"},
        {replaced("zoom=0.22", "zoom=0"), "zoom must be positive"},
        {replaced("zoom=0.22", "zoom=-1"), "zoom must be positive"},
        {replaced("centerX=0", "centerX=1e999"), "centerX is not a finite number"},
        {replaced("hue=310", "hue=inf"), "hue is not a finite number"},
        {replaced("maxIter=512", "maxIter=2147483648"), "maxIter is not a 32-bit"},
        {replaced("maxIter=512", "maxIter=5.0"), "maxIter is not a 32-bit"},
        {replaced("banding=0", "banding=2"), "banding must be 0 or 1"},
        // The display and the log cut the hue to a 32-bit integer: beyond it is undefined.
        {replaced("hue=310", "hue=1e308"), "hue out of range"},
        {replaced("hue=310", "hue=3e9"), "hue out of range"},
        {replaced("hue=310", "hue=-1e308"), "hue out of range"},
        {replaced("hue=310", "hue=-2147483649"), "hue out of range"},
        // A long bad field is cut in the message.
        {replaced("centerX=0", "centerX=" + std::string(3000, '7') + "x"),
         "centerX is not a finite number: '7777777777777777777777777777777777777777...' (3001 characters)"},
        {replaced("width=64", "width=0"), "at least 1"},
        // Outside bytes are shown, never cut at a NUL (the explorer prints a C string).
        {replaced("mode=julia", std::string("mode=jul\0ia", 11)), "unknown mode 'jul\\x00ia'"},
        {replaced("zoom=0.22", std::string("zoom=0.2\0", 9)), "zoom is not a finite number: '0.2\\x00'"},
    };
    for (const Case& c : cases) {
        ViewRecord v;
        std::string why = parseViewText(c.text, v);
        EXPECT_NE(why.find(c.says), std::string::npos) << "'" << c.text << "' -> '" << why << "'";
    }
}

// The view chunk among the others: one a picture, of a length a view has, in a whole file.
TEST(ViewChunk, OneViewAPictureReadToTheEnd) {
    TestFrame f(3, 2);
    std::vector<uint8_t> rgb = frameToRgb(f.fb, 3, 2);
    const std::vector<uint8_t> plain = encodePng(rgb.data(), 3, 2, f.fb.stride);
    const ViewRecord v{Mandelbrot, kMandelbrotStart, 1, 3, 2};
    const std::string text = formatViewText(v);
    auto with = [&](std::vector<std::vector<uint8_t>> chunks) {
        std::vector<uint8_t> png = plain;
        // Each splice lands right behind the header, in front of the earlier ones, so going
        // backwards leaves the chunks in the order listed: for {other, view} the view goes in
        // first and other then lands before it.
        for (auto c = chunks.rbegin(); c != chunks.rend(); ++c) EXPECT_TRUE(spliceAfterHeader(png, *c));
        return png;
    };
    const auto view = pngTextChunk(kViewChunkKeyword, text);
    // 3 MiB, above the 1 MiB limit, which counts for view chunks alone; a foreign chunk of this
    // length is passed over.
    const auto other = pngTextChunk("Comment", std::string(3u << 20, 'x'));  // long, but not ours
    std::vector<uint8_t> cut = with({view});
    // IEND has no data, so it is 12 bytes: length, type and CRC. The view in front of it is whole,
    // yet the file is refused, since the reader goes on to the end before it answers.
    cut.resize(cut.size() - 12);  // IEND gone
    struct Case {
        std::vector<uint8_t> png;
        const char* says;  // empty: the view is read
    } cases[] = {
        {with({view}), ""},
        {with({other, view}), ""},
        {with({view, pngTextChunk(kViewChunkKeyword, text)}), "damaged PNG (two orbelin-view chunks)"},
        {with({pngTextChunk(kViewChunkKeyword, text + " " + std::string(1u << 20, 'x'))}),
         "damaged PNG (an orbelin-view chunk longer than 1 MiB, not a view)"},
        {cut, "damaged PNG (cut short)"},
        {plain, "no orbelin-view chunk"},
    };
    for (Case& c : cases) {
        std::string got;
        std::FILE* file = fmemopen(c.png.data(), c.png.size(), "rb");
        ASSERT_NE(file, nullptr);
        std::string why = readPngText(file, kViewChunkKeyword, got);
        std::fclose(file);
        // Compares the start of the message only. With an empty says there is nothing to compare,
        // and the text below decides.
        EXPECT_EQ(why.substr(0, std::strlen(c.says)), c.says);
        if (!*c.says) {
            EXPECT_EQ(got, text);
        }
    }
}

TEST(ViewChunk, SplicedAfterTheHeaderWithTheImageDataUnchanged) {
    TestFrame f(13, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) putPixel(frameRow(f.fb, y) + 3 * x, x * 0x131 + y * 0x70003);
    std::vector<uint8_t> rgb = frameToRgb(f.fb, 13, 5);
    const std::vector<uint8_t> plain = encodePng(rgb.data(), 13, 5, f.fb.stride);
    std::vector<uint8_t> png = plain;
    const ViewRecord v{Mandelbrot, kMandelbrotStart, 1, 13, 5};
    ASSERT_TRUE(embedView(png, v));
    std::vector<uint8_t> chunk = pngTextChunk(kViewChunkKeyword, formatViewText(v));
    // Signature and IHDR, the chunk, then every byte of the plain encoding as it was.
    const size_t header = 8 + 25;
    ASSERT_EQ(png.size(), plain.size() + chunk.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + header, png.begin()));
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), png.begin() + header));
    EXPECT_TRUE(std::equal(plain.begin() + header, plain.end(), png.begin() + header + chunk.size()));
    // A strict decoder checks the CRC of every chunk it reads.
    int w, h, comp;
    unsigned char* a = stbi_load_from_memory(plain.data(), static_cast<int>(plain.size()), &w, &h, &comp, 3);
    unsigned char* b = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &comp, 3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Same 195 bytes of pixels from both files: the decoder passes over the added chunk.
    EXPECT_EQ(std::memcmp(a, b, 13 * 5 * 3), 0);
    stbi_image_free(a);
    stbi_image_free(b);
    // The standard check value of the CRC-32 that PNG chunks carry.
    EXPECT_EQ(pngCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);

    // Without its first byte the signature no longer matches, and the splice has to refuse what is
    // not a PNG.
    std::vector<uint8_t> notPng(plain.begin() + 1, plain.end());
    EXPECT_FALSE(spliceAfterHeader(notPng, chunk));
}
