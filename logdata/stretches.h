#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "logdata/jobcontrol.h"
#include "logdata/units.h"

namespace rillview {

// A stretch of a log that one worker of a pass reads: bytes [begin, end).
struct Stretch {
    ByteOffset begin{0};
    ByteOffset end{0};
};

// The stretches a pass over bytes [from, to) is cut into for `workers` workers: a few per worker
// (so that one slow worker does not hold the rest up), none shorter than MinStretchBytes(); one
// stretch when the bytes are too few to share, or there is one worker.
std::vector<Stretch> SplitIntoStretches(ByteOffset from, ByteOffset to, int workers);
// The shortest stretch worth a worker of its own.
qint64 MinStretchBytes();
// For tests, so that small logs are read in several stretches; 0 goes back to the default.
void SetMinStretchBytes(qint64 bytes);

// What the workers of one pass share: the bytes read so far, the stop request, and the first
// stretch after which nothing is wanted (one failed, or found the log ended early).
class StretchRun {
public:
    // Whether the work on stretch `index` is no longer wanted.
    bool Abandoned(std::size_t index) const {
        return stopped_.load(std::memory_order_relaxed) ||
               index > last_.load(std::memory_order_relaxed);
    }
    void AddDone(qint64 bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
    qint64 done() const { return done_.load(std::memory_order_relaxed); }
    // Nothing after stretch `index` is wanted.
    void EndAfter(std::size_t index);
    void Stop() { stopped_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<qint64> done_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<std::size_t> last_{std::size_t(-1)};
};

// Runs work(index, run) for stretches 0..count-1, each once, on up to `workers` threads that take
// them in order. The calling thread waits, reporting `progressBase` + the bytes done to the control
// (its Step, so Stepped runs on the job's thread alone); when the control asks to stop, the
// workers stop at their next block and CancelledError is thrown once they have ended. What a
// stretch throws is kept in errors[index] (which is resized to count) and ends the stretches
// after it; the caller decides what it means.
void RunStretches(std::size_t count, int workers, JobControl* control, qint64 progressBase,
                  const std::function<void(std::size_t, StretchRun&)>& work,
                  std::vector<std::exception_ptr>& errors);

} // namespace rillview
