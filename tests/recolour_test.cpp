// The render thread's recolouring: a frame that differs from the last one only in colour comes
// from that frame's kept counts, and is byte for byte the frame rendered from scratch.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/frame_scheduler.h"
#include "render/paint.h"
#include "view/view.h"

namespace {

ViewRecord parsed(const std::string& text) {
    ViewRecord v;
    EXPECT_EQ(parseViewText(text, v), "");
    return v;
}

// The render thread's finished frame of r, waited for.
FrameNews rendered(const FrameRequest& r, FrameBuffer& fb) {
    requestFrame(r, wallSeconds());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        FrameNews n = takeFrameNews(fb);
        if (n.any && (n.complete || n.failed || !n.refused.empty())) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no frame";
    return FrameNews{};
}

// Whole frames, the pixels of every row.
void expectSamePixels(const FrameBuffer& a, const FrameBuffer& b, const std::string& what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    int32_t differ = 0;
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(frameRow(const_cast<FrameBuffer&>(a), y), frameRow(const_cast<FrameBuffer&>(b), y),
                        3 * static_cast<size_t>(a.width)) != 0)
            ++differ;
    EXPECT_EQ(differ, 0) << what << ": rows differ";
}

struct Change {
    const char* what;
    std::function<void(ViewRecord&)> apply;
    bool recoloured;  // from the kept counts; else rendered
};

const Change kChanges[] = {
    {"hue", [](ViewRecord& v) { v.params.hue += 37; }, true},
    {"banding", [](ViewRecord& v) { v.banding = 1 - v.banding; }, true},
    {"cycle auto", [](ViewRecord& v) { v.colouring = Colouring::Cycle; v.colourPeriod = kAutoColourPeriod; }, true},
    {"cycle period", [](ViewRecord& v) { v.colouring = Colouring::Cycle; v.colourPeriod = 24; }, true},
    {"period x2", [](ViewRecord& v) { v.colourPeriod = 48; }, true},
    {"palette", [](ViewRecord& v) { v.palette = {0xFF0000, 0x00FF40, 0x2020FF, 0xFFFFFF, 0xFF0000}; }, true},
    {"seed again", [](ViewRecord& v) { v.colouring = Colouring::Seed; }, true},
    {"built-in palette", [](ViewRecord& v) { v.palette.clear(); }, true},
    {"limit", [](ViewRecord& v) { v.params.maxIter += 50; }, false},
    {"hue after a render", [](ViewRecord& v) { v.params.hue -= 100; }, true},
};

// The colourings that carry the derivative, from a seed frame on: the first needs the derivative
// the seed frame did not keep; after it, every colour change comes from the kept values.
const Change kDerivativeChanges[] = {
    {"distance", [](ViewRecord& v) { v.colouring = Colouring::Distance; }, false},
    {"slopes on", [](ViewRecord& v) { v.slopes = 0.5; }, true},
    {"slope angle", [](ViewRecord& v) { v.slopeAngle += 30; }, true},
    {"slope strength", [](ViewRecord& v) { v.slopes = 1.25; }, true},
    {"hue", [](ViewRecord& v) { v.params.hue += 20; }, true},
    {"banding", [](ViewRecord& v) { v.banding = 1 - v.banding; }, true},
    {"palette", [](ViewRecord& v) { v.palette = {0xFF0000, 0x00FF40, 0x2020FF, 0xFFFFFF, 0xFF0000}; }, true},
    {"distance off", [](ViewRecord& v) { v.colouring = Colouring::Seed; }, true},
    {"cycle auto", [](ViewRecord& v) { v.colouring = Colouring::Cycle; v.colourPeriod = kAutoColourPeriod; }, true},
    {"slopes off", [](ViewRecord& v) { v.slopes = 0; }, true},
    {"distance again", [](ViewRecord& v) { v.colouring = Colouring::Distance; }, true},
    {"limit", [](ViewRecord& v) { v.params.maxIter += 10; }, false},
    {"slopes after a render", [](ViewRecord& v) { v.slopes = 0.8; }, true},
};

// Each change in turn: shown as the table says (recoloured or rendered), with the very pixels and
// period of a frame rendered from scratch.
template <size_t N>
void applyChanges(FrameRequest& r, FrameBuffer& shown, const std::string& text, const Change (&changes)[N]) {
    for (const Change& c : changes) {
        c.apply(r.view);
        FrameNews n = rendered(r, shown);
        ASSERT_TRUE(n.complete) << c.what;
        EXPECT_EQ(n.recoloured, c.recoloured) << c.what;
        FileFrame scratch = renderFileFrameHere(r, 0);
        ASSERT_FALSE(scratch.failed);
        expectSamePixels(shown, scratch.frame, text + ": " + c.what);
        EXPECT_EQ(n.colourPeriod, scratch.colourPeriod) << c.what;
        freeFrameBuffer(scratch.frame);
    }
}

void runChanges(const std::string& text, bool shaded, bool roots = false) {
    enableFrameThread();
    FrameRequest r;
    r.view = parsed(text);
    FrameBuffer shown;
    FrameNews first = rendered(r, shown);
    ASSERT_TRUE(first.complete);
    EXPECT_FALSE(first.recoloured);
    applyChanges(r, shown, text, kChanges);
    if (shaded) applyChanges(r, shown, text, kDerivativeChanges);
    if (roots) {
        // The counts hold no roots: the roots colouring iterates, and the seed one after it too.
        for (Colouring c : {Colouring::Roots, Colouring::Seed}) {
            r.view.colouring = c;
            FrameNews n = rendered(r, shown);
            EXPECT_FALSE(n.recoloured) << colouringName(c);
            FileFrame scratch = renderFileFrameHere(r, 0);
            expectSamePixels(shown, scratch.frame, text + ": " + colouringName(c));
            freeFrameBuffer(scratch.frame);
        }
    }
    if (roots) {
        // The counts hold no roots: the roots colouring iterates, and the seed one after it too.
        for (Colouring c : {Colouring::Roots, Colouring::Seed}) {
            r.view.colouring = c;
            FrameNews n = rendered(r, shown);
            EXPECT_FALSE(n.recoloured) << colouringName(c);
            FileFrame scratch = renderFileFrameHere(r, 0);
            expectSamePixels(shown, scratch.frame, text + ": " + colouringName(c));
            freeFrameBuffer(scratch.frame);
        }
    }
    freeFrameBuffer(shown);
}

}  // namespace

// One test: the render thread, once started, serves the whole process.
TEST(Recolour, ColourChangesComeFromTheKeptCountsAsFromScratch) {
    runChanges("mode=mandelbrot zoom=0.8 centerX=-0.6 centerY=0.1 cRe=0 cIm=0 hue=0 maxIter=300 banding=0 "
               "width=321 height=203",
               true);
    runChanges("mode=julia zoom=1.3 centerX=0 centerY=0 cRe=-0.8 cIm=0.156 hue=90 maxIter=250 banding=1 "
               "width=300 height=170",
               true);
    runChanges("mode=newton zoom=0.5 centerX=0 centerY=0 cRe=0 cIm=0 hue=10 maxIter=60 banding=0 "
               "width=257 height=150",
               false, true);
    // Deep: past the doubles, drawn by the deep engine (the derivative too).
    runChanges("mode=mandelbrot zoom=1e500 centerX=-1.75 centerY=0.0001 cRe=0 cIm=0 hue=324 maxIter=256 banding=0 "
               "width=240 height=135",
               true);
    runChanges("mode=newton zoom=1e30 centerX=-5.37970618437231345181942077134564617025369023592258726475e-1 "
               "centerY=-1.73397371226955213381891361268433587962337251103283243541e-1 cRe=0 cIm=0 hue=200 "
               "maxIter=3000 banding=0 width=160 height=90",
               false, true);
    EXPECT_TRUE(stopFrameThread(30));
}
