// The worker pool: a job is a row counter that the caller and the workers draw from.
#include "render/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <omp.h>

#include "render/worker_pool_seam.h"

namespace {

struct Job {
    const std::function<uint64_t(int32_t, int32_t)>* body = nullptr;
    int32_t last = 0;
    RowGate* gate = nullptr;
    int32_t threads = 0;
    std::atomic<int32_t> next{0};
    std::atomic<uint64_t> sum{0};
};

struct Pool {
    std::vector<std::thread> workers;
    std::mutex busy;  // held by the thread whose job is running
    std::atomic<uint32_t> generation{0};
    std::atomic<int32_t> running{0};
    Job* job = nullptr;
    int32_t threads = 0;
    bool started = false;
    // The workers sleep at the exit; joining them there could wait on a row of a render that
    // another thread left running.
    ~Pool() {
        for (std::thread& t : workers) t.detach();
    }
};

Pool pool;
std::mutex startLock;
std::atomic<int32_t> spinMicroseconds{50};
std::atomic<bool> openMpDriver{false};
thread_local RowGate* boundGate = nullptr;
thread_local bool insideBody = false;
thread_local int32_t threadCap = 0;

// Where the spin gives up: a condition variable, not std::atomic::wait, whose fallback in
// libstdc++ 12 off Linux (mingw-w64) can miss a wake-up and leave a worker asleep for good.
// Never destroyed: the workers still sleep on it at the exit.
struct Sleep {
    std::mutex lock;
    std::condition_variable wake;
};
Sleep& sleepers = *new Sleep;

// After a store that sleepers wait for: taking the lock orders the store before any sleeper's
// check, so none can miss it.
void wakeSleepers() {
    { std::lock_guard<std::mutex> lock(sleepers.lock); }
    sleepers.wake.notify_all();
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void runRows(Job& j, int32_t slot) {
    uint64_t sum = 0;
    insideBody = true;
    for (;;) {
        if (j.gate && j.gate->stop.load(std::memory_order_relaxed)) break;
        int32_t y = j.next.fetch_add(1, std::memory_order_relaxed);
        if (y >= j.last) break;
        sum += (*j.body)(y, slot);
        if (j.gate) j.gate->rowsDone.fetch_add(1, std::memory_order_relaxed);
    }
    insideBody = false;
    j.sum.fetch_add(sum, std::memory_order_relaxed);
}

// Spins between looks at the clock (a power of two): reading it costs more than a spin.
constexpr int kSpinsPerClockLook = 64;

// Waits until value leaves `seen`: a short spin, then sleep in the kernel.
template <class T>
T awaitChange(const std::atomic<T>& value, T seen) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::microseconds(spinMicroseconds.load(std::memory_order_relaxed));
    for (int i = 0;; ++i) {
        T now = value.load(std::memory_order_acquire);
        if (now != seen) return now;
        if ((i & (kSpinsPerClockLook - 1)) == kSpinsPerClockLook - 1 && Clock::now() >= until) break;
        cpuRelax();
    }
    std::unique_lock<std::mutex> lock(sleepers.lock);
    T now = seen;
    sleepers.wake.wait(lock, [&] { return (now = value.load(std::memory_order_acquire)) != seen; });
    return now;
}

void workerLoop(int32_t slot) {
    uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(pool.generation, seen);
        if (slot < pool.job->threads) runRows(*pool.job, slot);
        if (pool.running.fetch_sub(1, std::memory_order_acq_rel) == 1) wakeSleepers();
    }
}

// Starts the workers on first use. The processor count follows the affinity mask, so a
// program under taskset uses the processors it was given.
void ensureStarted() {
    std::lock_guard<std::mutex> lock(startLock);
    if (pool.started) return;
    int32_t n = std::max(omp_get_num_procs(), omp_get_max_threads());
    if (n < 1) n = 1;
    pool.generation.store(0);
    for (int32_t slot = 1; slot < n; ++slot) {
        // At the process's thread or memory limit, the pool works with the workers it has.
        try {
            pool.workers.emplace_back(workerLoop, slot);
        } catch (const std::system_error&) {
            break;
        }
    }
    pool.threads = static_cast<int32_t>(pool.workers.size()) + 1;
    pool.started = true;
}

}  // namespace

uint64_t parallelRows(int32_t first, int32_t last, const std::function<uint64_t(int32_t, int32_t)>& body) {
    if (first >= last) return 0;
    if (openMpDriver.load(std::memory_order_relaxed)) {
        uint64_t sum = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : sum)
        for (int32_t y = first; y < last; ++y) sum += body(y, omp_get_thread_num());
        return sum;
    }
    Job job;
    job.body = &body;
    job.last = last;
    job.gate = boundGate;
    job.next.store(first, std::memory_order_relaxed);
    ensureStarted();
    // The calling thread's OpenMP thread count caps the job (omp_set_num_threads, --threads).
    job.threads = std::min(pool.threads, omp_get_max_threads());
    if (threadCap > 0) job.threads = std::min(job.threads, threadCap);
    std::unique_lock<std::mutex> lock(pool.busy, std::try_to_lock);
    if (insideBody || !lock.owns_lock() || job.threads <= 1 || last - first == 1) {
        runRows(job, 0);
        return job.sum.load();
    }
    pool.job = &job;
    pool.running.store(pool.threads - 1, std::memory_order_relaxed);
    pool.generation.fetch_add(1, std::memory_order_acq_rel);
    wakeSleepers();
    runRows(job, 0);
    for (int32_t left = pool.running.load(std::memory_order_acquire); left != 0;
         left = pool.running.load(std::memory_order_acquire))
        awaitChange(pool.running, left);
    pool.job = nullptr;
    return job.sum.load(std::memory_order_relaxed);
}

int32_t poolSlots() {
    ensureStarted();
    return pool.threads;
}

int32_t poolThreadsHere() {
    ensureStarted();
    int32_t n = std::min(pool.threads, omp_get_max_threads());
    if (threadCap > 0) n = std::min(n, threadCap);
    return std::max(n, 1);
}

void setOpenMpRowDriver(bool on) { openMpDriver.store(on); }

void setPoolSpinMicroseconds(int32_t us) { spinMicroseconds.store(us < 0 ? 0 : us); }

ScopedRowGate::ScopedRowGate(RowGate* gate) : previous_(boundGate) { boundGate = gate; }
ScopedRowGate::~ScopedRowGate() { boundGate = previous_; }

ScopedPoolThreads::ScopedPoolThreads(int32_t threads) : previous_(threadCap) { threadCap = threads; }
ScopedPoolThreads::~ScopedPoolThreads() { threadCap = previous_; }
