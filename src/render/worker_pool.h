// One process-wide set of worker threads for the row loops of every render, the explorer's and
// the headless renderer's alike. Rows are handed out one at a time, so uneven rows keep every
// thread busy; idle workers sleep in the kernel after a short spin, so an idle program or a
// busy shared machine loses no cores to them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

// Lets a render be stopped between rows and watched from another thread.
struct RowGate {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> rowsDone{0};
};

// body(y, slot) for every y in [first, last), on the pool and the calling thread; slot lies in
// [0, poolSlots()) and no two threads use the same slot at once, so it can index per-thread
// scratch. Returns the sum of body's results. A call made while the pool is busy (from another
// thread or from inside a body) runs its rows on the calling thread alone.
uint64_t parallelRows(int32_t first, int32_t last, const std::function<uint64_t(int32_t y, int32_t slot)>& body);

// How many threads parallelRows may use at once, the caller included: one a processor of the
// affinity mask, or more when OMP_NUM_THREADS asks. A call uses no more than the calling
// thread's omp_get_max_threads(), so omp_set_num_threads and OMP_NUM_THREADS keep their meaning.
int32_t poolSlots();

// How many threads a parallelRows call made here now would use.
int32_t poolThreadsHere();

// While one is alive, the rows of parallelRows calls made on this thread are taken from gate:
// once gate->stop is set no further row starts, and each finished row counts in rowsDone.
class ScopedRowGate {
public:
    explicit ScopedRowGate(RowGate* gate);
    ~ScopedRowGate();
    ScopedRowGate(const ScopedRowGate&) = delete;
    ScopedRowGate& operator=(const ScopedRowGate&) = delete;

private:
    RowGate* previous_;
};

// While one is alive, parallelRows calls made on this thread use at most `threads` threads.
class ScopedPoolThreads {
public:
    explicit ScopedPoolThreads(int32_t threads);
    ~ScopedPoolThreads();
    ScopedPoolThreads(const ScopedPoolThreads&) = delete;
    ScopedPoolThreads& operator=(const ScopedPoolThreads&) = delete;

private:
    int32_t previous_;
};
