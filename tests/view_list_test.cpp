// The files a view list lives in: one view of a list read back (the explorer's FILE:N and the
// renderer's --from-view alike), and each line appended whole by one write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/param_log.h"
#include "output/view_list.h"
#include "scratch_dir.h"
#include "view/deep_view.h"

namespace {

const char kJuliaLine[] =
    "mode=julia zoom=1.5 centerX=0.25 centerY=0 cRe=-0.5 cIm=0.5 hue=10 maxIter=64 banding=0 width=32 height=24";
const char kNewtonLine[] =
    "mode=newton zoom=1 centerX=0 centerY=0 cRe=0 cIm=0 hue=1 maxIter=9 banding=1 width=4 height=4";

void put(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

// The text a view line reads back to, or the error, for comparing what two reads give.
std::string readBack(const std::string& arg) {
    ViewRecord v;
    std::string why = loadViewArgument(arg, v);
    return why.empty() ? formatViewText(v) : "error: " + why;
}

std::string canonical(const std::string& line) {
    ViewRecord v;
    EXPECT_EQ(parseViewText(line, v), "") << line.substr(0, 80);
    return formatViewText(v);
}

// A Mandelbrot view at the deepest zoom whose centre has `digits` digits a coordinate, the last
// one `last`: as long a line as F2 writes there.
std::string deepLine(size_t digits, char last) {
    std::string x = "-1.", y = "0.";
    for (size_t i = 0; i + 1 < digits; ++i) {
        x += static_cast<char>('0' + (i * 7 + 3) % 10);
        y += static_cast<char>('0' + (i * 3 + 1) % 10);
    }
    x += last;
    y += last;
    return "mode=mandelbrot zoom=1e+100000 centerX=" + x + " centerY=" + y +
           " cRe=0 cIm=0 hue=250 maxIter=1000 banding=0 width=640 height=360 precision=" +
           std::to_string(kMaxWorkingBits);
}

}  // namespace

TEST(ViewList, ViewNOfAListWithBlankLinesIgnoredAndTheLastByDefault) {
    ScratchDir scratch("view-list");
    const std::string a = kJuliaLine, b = kNewtonLine;
    put("two.txt", a + "\n" + b + "\n");
    put("blank-after.view", a + "\n\n");
    put("crlf.txt", "\r\n  \t \r\n" + a + "\r\n\r\n  " + b + " \t\r\n\n\n");
    put("no-end.txt", a + "\n" + b);
    put("one.view", a);
    put("blanks.txt", "\n \r\n\t\n");
    put("empty.txt", "");
    put("bad-last.txt", a + "\n\nmode=julia\n");
    struct Case {
        const char* arg;
        std::string want;  // the view's text, or "error: " and the message
    } cases[] = {
        {"two.txt", canonical(b)},
        {"two.txt:1", canonical(a)},
        {"two.txt:2", canonical(b)},
        {"two.txt:3", "error: two.txt: no view 3 (it holds 2)"},
        {"blank-after.view", canonical(a)},
        {"crlf.txt", canonical(b)},
        {"crlf.txt:1", canonical(a)},
        {"crlf.txt:2", canonical(b)},
        {"no-end.txt", canonical(b)},
        {"one.view", canonical(a)},
        {"one.view:1", canonical(a)},
        {"blanks.txt", "error: blanks.txt: empty, not a view"},
        {"blanks.txt:1", "error: blanks.txt: no view 1 (it holds 0)"},
        {"empty.txt", "error: empty.txt: empty, not a view"},
        // What the parser says after that is its own.
        {"bad-last.txt", "error: bad-last.txt:2 (line 3): not a view: "},
        {"bad-last.txt:1", canonical(a)},
        {"missing.txt:2", "error: cannot read missing.txt: no such file"},
    };
    for (const Case& c : cases) {
        const std::string got = readBack(c.arg);
        EXPECT_EQ(c.want.back() == ' ' ? got.substr(0, c.want.size()) : got, c.want) << c.arg;
    }
}

// 27 views at the deepest zoom make a list of 5.6 MB; each one of them opens. Only a line has
// a limit, and the message names it.
TEST(ViewList, AListOfAnyLengthOpensAndOnlyALineHasALimit) {
    ScratchDir scratch("view-list-long");
    std::string list;
    for (int k = 0; k < 27; ++k) list += deepLine(103000, static_cast<char>('1' + k % 9)) + "\n";
    ASSERT_GT(list.size(), size_t{5} << 20);
    put("deep.txt", list);
    EXPECT_EQ(readBack("deep.txt:1"), canonical(deepLine(103000, '1')));
    EXPECT_EQ(readBack("deep.txt:12"), canonical(deepLine(103000, '3')));
    EXPECT_EQ(readBack("deep.txt"), canonical(deepLine(103000, '9')));

    // The deepest view this program writes, every digit its precision holds, fits one line.
    std::string digits;
    for (int i = 0; i < 120000; ++i) digits += static_cast<char>('0' + (i * 7919 + 11) % 10);
    const std::string deepest = canonical("mode=julia zoom=1e+100000 centerX=0." + digits + " centerY=-0." + digits +
                                          " cRe=-0." + digits + " cIm=0." + digits +
                                          " hue=0 maxIter=9 banding=0 width=16384 height=16384 precision=" +
                                          std::to_string(kMaxWorkingBits));
    ASSERT_GT(deepest.size(), size_t{400000});
    ASSERT_LT(deepest.size(), kMaxViewLine);
    put("deepest.view", deepest + "\n");
    EXPECT_EQ(readBack("deepest.view"), deepest);

    // A line past the limit is no view; the views around it still open.
    const std::string a = kJuliaLine, b = kNewtonLine;
    const std::string huge = "mode=julia zoom=0." + std::string(kMaxViewLine, '1');
    put("long.txt", a + "\n" + huge + "\n" + b + "\n");
    put("long-last.txt", a + "\n" + huge);
    EXPECT_EQ(readBack("long.txt:1"), canonical(a));
    EXPECT_EQ(readBack("long.txt:3"), canonical(b));
    EXPECT_EQ(readBack("long.txt"), canonical(b));
    EXPECT_EQ(readBack("long.txt:2"), "error: long.txt:2: longer than 1 MiB, more than the deepest view takes: not a view");
    EXPECT_EQ(readBack("long-last.txt"),
              "error: long-last.txt:2: longer than 1 MiB, more than the deepest view takes: not a view");
}

// Two processes append lines of 70 KB each to one file at the same time: every line stays
// whole, none runs into another.
TEST(AppendWhole, LinesOfTwoProcessesNeverMixWhateverTheirLength) {
    ScratchDir scratch("append-two");
    constexpr size_t kLength = 70000;
    constexpr int kEach = 150;
    const std::string lines[2] = {std::string(kLength - 1, 'a') + "\n", std::string(kLength - 1, 'b') + "\n"};
    // Both start when the pipe closes, so that their writes overlap.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            bool ok = true;
            for (int i = 0; i < kEach; ++i) ok = appendToLog("list.txt", lines[c]).error == 0 && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string all = slurp("list.txt");
    ASSERT_EQ(all.size(), 2 * kEach * kLength);
    int whole[2] = {0, 0};
    for (size_t at = 0; at < all.size(); at += kLength) {
        const std::string line = all.substr(at, kLength);
        for (int c = 0; c < 2; ++c) whole[c] += line == lines[c];
    }
    EXPECT_EQ(whole[0], kEach);
    EXPECT_EQ(whole[1], kEach);
}

// F2 onto a FIFO: the open never waits for a reader. Without one the line is refused at once,
// with one it goes through.
TEST(AppendWhole, AFifoWithoutAReaderIsRefusedAtOnce) {
    ScratchDir scratch("append-fifo");
    ASSERT_EQ(::mkfifo("saved.txt", 0600), 0);
    auto append = std::async(std::launch::async, [] { return appendToLog("saved.txt", "a line\r\n"); });
    if (append.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the waiting open, so the test ends.
        int reader = ::open("saved.txt", O_RDONLY | O_NONBLOCK);
        append.wait();
        ::close(reader);
        FAIL() << "the append waited for a reader";
    }
    LogAppend refused = append.get();
    EXPECT_FALSE(refused.opened);
    EXPECT_EQ(refused.error, ENXIO);

    int reader = ::open("saved.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LogAppend read = appendToLog("saved.txt", "a line\r\n");
    EXPECT_TRUE(read.opened);
    EXPECT_EQ(read.error, 0);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 8);
    EXPECT_STREQ(got, "a line\r\n");
    ::close(reader);
}
