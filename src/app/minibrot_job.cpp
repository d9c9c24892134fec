// One search thread at a time: a new N stops the old search first; the outcome waits for the loop.
#include "app/minibrot_job.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "render/deep/minibrot.h"

namespace {

struct Job {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> running{false};
    MinibrotNews news;
};

// Never destroyed: the process may end with the thread still stopping.
Job& job = *new Job;

// How long the exit waits for a stopped search, in looks this far apart.
constexpr int kExitLooks = 50;
constexpr std::chrono::milliseconds kExitLookEvery{10};

void search(ViewRecord from, BigFloat x, BigFloat y, bool halfway) {
    MinibrotNews news;
    news.any = true;
    MinibrotResult m = findMinibrot(minibrotSearchAt(from, x, y), &job.cancel);
    if (m.end == MinibrotEnd::Found) {
        news.why = minibrotView(from, m, halfway, news.view);
        news.found = news.why.empty();
        news.period = m.period;
    } else {
        news.why = m.why;
    }
    {
        std::lock_guard<std::mutex> g(job.lock);
        job.news = std::move(news);
    }
    // MPFR keeps caches per thread; this one ends here.
    BigFloat::freeThreadCaches();
    job.running.store(false);
    platformWakeLoop();
}

void join() {
    job.cancel.store(true);
    if (job.thread.joinable()) job.thread.join();
    job.cancel.store(false);
}

}  // namespace

void startMinibrotSearch(const ViewRecord& from, const BigFloat& x, const BigFloat& y, bool halfway) {
    join();
    {
        std::lock_guard<std::mutex> g(job.lock);
        job.news = MinibrotNews{};
    }
    job.running.store(true);
    job.thread = std::thread(search, from, x, y, halfway);
}

bool minibrotSearchRunning() { return job.running.load(); }

void stopMinibrotSearch() { job.cancel.store(true); }

MinibrotNews takeMinibrotNews() {
    std::lock_guard<std::mutex> g(job.lock);
    MinibrotNews n = std::move(job.news);
    job.news = MinibrotNews{};
    return n;
}

bool finishMinibrotSearch() {
    job.cancel.store(true);
    // A step at the deepest precision takes a while; a search still going is left to the exit.
    for (int i = 0; i < kExitLooks && job.running.load(); ++i) std::this_thread::sleep_for(kExitLookEvery);
    if (!job.thread.joinable()) return true;
    if (job.running.load()) {
        job.thread.detach();
        return false;
    }
    job.thread.join();
    return true;
}
