/*
 * Cuts a byte range into adjoining stretches and runs numbered pieces of work on a pool of threads
 * while the calling thread reports progress. The workers share a counter, a StretchRun and an
 * error list. An exception from the work is left in that list under its index, for the caller to
 * look at, and lowers the index after which work ends.
 */
#include "logdata/stretches.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rillview {

namespace {

constexpr qint64 kDefaultMinStretch = 8 << 20;
constexpr int kStretchesPerWorker = 4;
std::atomic<qint64> minStretch{0};

} // namespace

qint64 MinStretchBytes() {
    const qint64 set = minStretch.load(std::memory_order_relaxed);
    return set > 0 ? set : kDefaultMinStretch;
}

// Zero or a negative size brings the default back.
void SetMinStretchBytes(qint64 bytes) {
    minStretch.store(std::max<qint64>(0, bytes), std::memory_order_relaxed);
}

std::vector<Stretch> SplitIntoStretches(ByteOffset from, ByteOffset to, int workers) {
    const qint64 size = std::max<qint64>(0, to - from);
    // With the default minimum, 100 MiB allows 12 stretches, so 4 workers get 12 rather than 16;
    // an empty range still gives one empty stretch.
    const qint64 most = std::max<qint64>(1, size / MinStretchBytes());
    const qint64 count =
        workers <= 1 ? 1 : std::clamp<qint64>(qint64(workers) * kStretchesPerWorker, 1, most);
    std::vector<Stretch> stretches;
    stretches.reserve(std::size_t(count));
    // Neighbours compute their shared border alike, so rounding leaves no gap or overlap.
    for (qint64 i = 0; i < count; ++i)
        stretches.push_back({from + size * i / count, from + size * (i + 1) / count});
    return stretches;
}

void StretchRun::EndAfter(std::size_t index) {
    std::size_t last = last_.load(std::memory_order_relaxed);
    // Only ever lowers the index: a failed exchange reloads `last`, and a smaller one set
    // meanwhile wins.
    while (index < last && !last_.compare_exchange_weak(last, index, std::memory_order_relaxed)) {
    }
}

void RunStretches(std::size_t count, int workers, JobControl* control, qint64 progressBase,
                  const std::function<void(std::size_t, StretchRun&)>& work,
                  std::vector<std::exception_ptr>& errors) {
    errors.assign(count, nullptr);
    StretchRun run;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    const int threads = int(std::clamp<std::size_t>(std::size_t(std::max(1, workers)), 1, count));
    int running = threads;
    const auto worker = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count || run.Abandoned(index))
                break;
            try {
                work(index, run);
            } catch (...) {
                // Each index is handed out once, so no two workers write the same slot.
                errors[index] = std::current_exception();
                run.EndAfter(index);
            }
        }
        const std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads));
    const auto joinAll = [&] {
        for (std::thread& thread : pool)
            thread.join();
    };
    ReportStep(control, progressBase); // a job stopped already starts nothing
    try {
        for (int i = 0; i < threads; ++i)
            pool.emplace_back(worker);
        std::unique_lock lock(mutex);
        while (running > 0) {
            ended.wait_for(lock, std::chrono::milliseconds(20));
            // Reporting runs unlocked, so workers that finish are not held up by it.
            lock.unlock();
            ReportStep(control, progressBase + run.done());
            lock.lock();
        }
    } catch (...) {
        // The threads use this function's locals, so they must be joined before the exception
        // leaves.
        run.Stop();
        joinAll();
        throw;
    }
    joinAll();
    ReportStep(control, progressBase + run.done());
}

} // namespace rillview
