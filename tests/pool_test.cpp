// The worker pool and the coarse previews built on it.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render/preview.h"
#include "render/worker_pool.h"
#include "test_frames.h"

// The range starts at -5 so that negative row numbers are covered too; y + 5 maps rows -5 to 994
// onto 0 to 999 for the counters and the sum.
TEST(WorkerPool, EveryRowOnceWithSlotsNeverSharedAndTheSumReturned) {
    const int before = omp_get_max_threads();
    for (int threads : {1, 3, 64}) {
        omp_set_num_threads(threads);
        std::vector<std::atomic<int>> seen(1000);
        std::vector<std::atomic<int>> inSlot(static_cast<size_t>(poolSlots()));
        std::atomic<bool> shared{false};
        uint64_t sum = parallelRows(-5, 995, [&](int32_t y, int32_t slot) -> uint64_t {
            // fetch_add returns the count before it, so nonzero means another row is still running
            // in this slot. The flag is never lowered, so a single overlap is enough to fail the
            // check after the call.
            if (inSlot[static_cast<size_t>(slot)].fetch_add(1) != 0) shared = true;
            seen[static_cast<size_t>(y + 5)].fetch_add(1);
            inSlot[static_cast<size_t>(slot)].fetch_sub(1);
            return static_cast<uint64_t>(y + 5);
        });
        EXPECT_EQ(sum, 999u * 1000u / 2) << threads;
        EXPECT_FALSE(shared) << threads;
        for (auto& n : seen) ASSERT_EQ(n.load(), 1) << threads;
    }
    omp_set_num_threads(before);
    // The callback would give 1 for a row, so a sum of 0 shows that an empty range runs none.
    EXPECT_EQ(parallelRows(7, 7, [](int32_t, int32_t) -> uint64_t { return 1; }), 0u);
}

TEST(WorkerPool, NestedAndConcurrentCallsRunOnTheirCaller) {
    std::atomic<uint64_t> inner{0};
    uint64_t outer = parallelRows(0, 50, [&](int32_t, int32_t) -> uint64_t {
        // Rows 0 to 9 add up to 45, and 50 outer rows make 2250; a nested row lost or run twice
        // would change that total.
        inner += parallelRows(0, 10, [](int32_t y, int32_t) -> uint64_t { return static_cast<uint64_t>(y); });
        return 1;
    });
    EXPECT_EQ(outer, 50u);
    EXPECT_EQ(inner.load(), 50u * 45u);
    // Two threads at once: one has the pool, the other does its rows alone; both are right.
    uint64_t a = 0, b = 0;
    auto job = [](uint64_t& out) {
        for (int i = 0; i < 20; ++i) out += parallelRows(0, 300, [](int32_t y, int32_t) -> uint64_t { return y; });
    };
    std::thread other(job, std::ref(a));
    job(b);
    // The other thread writes a through its reference, so a may be read only after the join.
    other.join();
    EXPECT_EQ(a, 20u * 300u * 299u / 2);
    EXPECT_EQ(b, a);
}

TEST(WorkerPool, AStoppedGateStartsNoFurtherRowAndCountsTheDoneOnes) {
    RowGate gate;
    ScopedRowGate bound(&gate);
    std::atomic<int> ran{0};
    parallelRows(0, 10000, [&](int32_t y, int32_t) -> uint64_t {
        // Other threads may already be past row 10 here, so the check below bounds the count
        // instead of fixing it.
        if (y == 10) gate.stop = true;
        ran.fetch_add(1);
        return 0;
    });
    // Rows already taken when the flag went up finish; no thread takes another.
    EXPECT_LT(ran.load(), 10 + 2 * poolSlots());
    EXPECT_EQ(gate.rowsDone.load(), ran.load());
    // The gate stays bound to the end of the test, so this call meets one that is stopped before
    // its first row.
    gate.stop = true;
    EXPECT_EQ(parallelRows(0, 100, [](int32_t, int32_t) -> uint64_t { return 1; }), 0u);
}

TEST(Preview, BlocksShowTheirTopLeftPointAndAOneBlockPreviewIsTheFrame) {
    ViewRecord v;
    v.mode = Mandelbrot;
    v.params = kMandelbrotStart;
    v.width = 67;
    v.height = 45;
    TestFrame full(v.width, v.height);
    PixelMapping m = computePixelMapping(v.width, v.height, v.params.zoom);
    renderRect(RenderKernel::Plain, v, m, PaintRect{0, 0, v.width, v.height}, full.fb);
    FrameBuffer coarse, out;
    ASSERT_TRUE(renderCoarse(RenderKernel::Plain, v, 1, coarse));
    ASSERT_TRUE(expandCoarse(coarse, 1, v.width, v.height, out));
    EXPECT_EQ(frameBytes(out), frameBytes(full.fb));
    ASSERT_TRUE(renderCoarse(RenderKernel::Fast, v, 8, coarse));
    // Sizes round up: 67 columns make 8 full blocks and one 3 pixels wide, 45 rows make 5 full
    // blocks and one 5 rows high.
    EXPECT_EQ(coarse.width, 9);
    EXPECT_EQ(coarse.height, 6);
    ASSERT_TRUE(expandCoarse(coarse, 8, v.width, v.height, out));
    for (int32_t y = 0; y < v.height; ++y) {
        for (int32_t x = 0; x < v.width; ++x)
            ASSERT_EQ(0, std::memcmp(frameRow(out, y) + 3 * x, frameRow(coarse, y / 8) + 3 * (x / 8), 3)) << x << "," << y;
        for (int32_t t = 3 * v.width; t < out.stride; ++t) ASSERT_EQ(frameRow(out, y)[t], 0);
    }
    freeFrameBuffer(coarse);
    freeFrameBuffer(out);
}
