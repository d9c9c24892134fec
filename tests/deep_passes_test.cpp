// The render thread's deep frames: the previews refine, every 8th pixel, then every 4th and every
// 2nd, each block showing its top-left pixel of the finished frame, and the finished frame is byte
// for byte the one rendered whole. Run with two threads, so that each pass takes a while.
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/deep_nav.h"
#include "app/frame_scheduler.h"
#include "render/paint.h"
#include "view/view.h"

namespace {

// The README's view at 1e1000 (limit 8128), at the size given.
FrameRequest deepRequestAt(int32_t w, int32_t h) {
    std::ifstream in(ORBELIN_DEEP_VIEW_FILE);
    std::string line;
    std::getline(in, line);
    FrameRequest r;
    EXPECT_EQ(parseViewText(line, r.view), "");
    r.view.width = w;
    r.view.height = h;
    return r;
}

struct Stage {
    int32_t block;  // 0: the finished frame
    FrameBuffer frame;
};

// Every stage of r's frame, as the loop would take them, until the finished frame.
std::vector<Stage> stagesOf(const FrameRequest& r) {
    std::vector<Stage> out;
    requestFrame(r, wallSeconds());
    FrameBuffer fb;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        FrameNews n = takeFrameNews(fb);
        if (!n.any) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_FALSE(n.failed);
        EXPECT_TRUE(n.refused.empty()) << n.refused;
        if (n.failed || !n.refused.empty()) break;
        out.push_back(Stage{n.complete ? 0 : n.block, fb});
        fb = FrameBuffer{};
        if (n.complete) break;
    }
    freeFrameBuffer(fb);
    return out;
}

bool samePixels(const FrameBuffer& a, const FrameBuffer& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(frameRow(const_cast<FrameBuffer&>(a), y), frameRow(const_cast<FrameBuffer&>(b), y),
                        3 * static_cast<size_t>(a.width)) != 0)
            return false;
    return true;
}

// The pixels of the preview that are not their block's top-left pixel of the frame.
int64_t offBlockPixels(const FrameBuffer& preview, const FrameBuffer& frame, int32_t block) {
    int64_t off = 0;
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* p = frameRow(const_cast<FrameBuffer&>(preview), y);
        const uint8_t* f = frameRow(const_cast<FrameBuffer&>(frame), y / block * block);
        for (int32_t x = 0; x < frame.width; ++x)
            off += std::memcmp(p + 3 * static_cast<size_t>(x), f + 3 * static_cast<size_t>(x / block * block), 3) != 0;
    }
    return off;
}

void freeStages(std::vector<Stage>& stages) {
    for (Stage& s : stages) freeFrameBuffer(s.frame);
}

}  // namespace

// One test: the render thread, once started, serves the whole process.
TEST(DeepPasses, PreviewsRefineToTheFrameRenderedWhole) {
    enableFrameThread();
    // A pan from the view as the explorer makes it: a new centre, so a new reference.
    FrameRequest r = deepRequestAt(1280, 720);
    std::vector<Stage> first = stagesOf(r);
    freeStages(first);
    ASSERT_TRUE(r.view.deep);
    deepPan(*r.view.deep, r.view.width, -100, 0);
    std::vector<Stage> stages = stagesOf(r);
    ASSERT_FALSE(stages.empty());
    ASSERT_EQ(stages.back().block, 0) << "no finished frame";
    const FrameBuffer& frame = stages.back().frame;
    FileFrame whole = renderFileFrameHere(r, 0);
    ASSERT_FALSE(whole.failed);
    EXPECT_TRUE(samePixels(frame, whole.frame)) << "the finished frame is not the one rendered whole";
    freeFrameBuffer(whole.frame);
    std::vector<int32_t> blocks;
    for (const Stage& s : stages)
        if (s.block > 0) {
            blocks.push_back(s.block);
            EXPECT_EQ(offBlockPixels(s.frame, frame, s.block), 0) << "preview of block " << s.block;
        }
    EXPECT_EQ(blocks, (std::vector<int32_t>{8, 4, 2})) << "previews of 8, 4 and 2 pixel blocks, in that order";
    freeStages(stages);

    // A size the lattices do not fit: one preview drawn on its own, and the same finished frame.
    r = deepRequestAt(1276, 716);
    stages = stagesOf(r);
    ASSERT_FALSE(stages.empty());
    ASSERT_EQ(stages.back().block, 0);
    whole = renderFileFrameHere(r, 0);
    EXPECT_TRUE(samePixels(stages.back().frame, whole.frame));
    freeFrameBuffer(whole.frame);
    EXPECT_EQ(stages.front().block, 8);
    freeStages(stages);
    EXPECT_TRUE(stopFrameThread(30));
}
