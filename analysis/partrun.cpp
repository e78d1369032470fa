#include "analysis/partrun.h"

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/logs/linewalker.h"
#include "platform/cores.h"

namespace rillview {

namespace {
// Below this a log is passed by one worker: a second would cost more than it saves.
constexpr qint64 kPartMinimum = 16 * 1024 * 1024;
} // namespace

int PartWorkers(qint64 size, int requested) {
    if (requested > 0)
        return requested;
    if (size < kPartMinimum)
        return 1;
    return WorkerCount(8);
}

qint64 RunParts(const SourceOpener& opener, ByteSource& source, int parts, JobControl* control,
                const PartWork& work) {
    const qint64 size = source.Size();
    // Progress of every part adds up here; the calling thread reports it and takes the user's
    // stop, which the other parts see through `stop`.
    std::atomic<qint64> done{0};
    std::atomic<bool> stop{false};
    const std::function<void(qint64)> reportHere = [&](qint64 bytes) {
        const qint64 now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        ReportStep(control, now);
        // A part that failed stops this one too.
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    const std::function<void(qint64)> reportElsewhere = [&](qint64 bytes) {
        done.fetch_add(bytes, std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed))
            throw CancelledError();
    };
    const std::vector<qint64> bounds = PartBoundaries(source, 0, size, parts);
    std::vector<qint64> partLines(static_cast<std::size_t>(parts), 0);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    for (int i = 1; i < parts; ++i) {
        threads.emplace_back([&, i] {
            try {
                const std::unique_ptr<ByteSource> own = opener.Open();
                partLines[std::size_t(i)] = work(i, *own, bounds[std::size_t(i)],
                                                 bounds[std::size_t(i + 1)], reportElsewhere);
            } catch (...) {
                failures[std::size_t(i)] = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        });
    }
    try {
        partLines[0] = work(0, source, bounds[0], bounds[1], reportHere);
    } catch (...) {
        failures[0] = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
    }
    for (std::thread& thread : threads)
        thread.join();
    // A part's own failure tells more than the stop it caused elsewhere.
    std::exception_ptr stopped;
    for (const std::exception_ptr& failure : failures) {
        if (!failure)
            continue;
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError&) {
            stopped = failure;
        } catch (...) {
            throw;
        }
    }
    if (stopped)
        std::rethrow_exception(stopped);
    if (control)
        control->SetDone(done.load(std::memory_order_relaxed));
    qint64 lines = 0;
    for (const qint64 part : partLines)
        lines += part;
    return lines;
}

} // namespace rillview
