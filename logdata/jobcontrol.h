#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <QtGlobal>

#include "platform/errors.h"

namespace rillview {

// The user stopped the job; nothing it was building is kept.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("Cancelled")) {}
};

// What a long job and the window watching it share: how far the job got, and whether the user
// asked it to stop. The job writes progress and reads the stop request; the window the reverse.
// Plain atomics: a job reports once per block, so this costs nothing it would notice.
class JobControl {
public:
    void SetTotal(qint64 total) { total_.store(total, std::memory_order_relaxed); }
    void SetDone(qint64 done) { done_.store(done, std::memory_order_relaxed); }
    void SetFound(qint64 found) { found_.store(found, std::memory_order_relaxed); }
    qint64 total() const { return total_.load(std::memory_order_relaxed); }
    qint64 done() const { return done_.load(std::memory_order_relaxed); }
    qint64 found() const { return found_.load(std::memory_order_relaxed); }

    void Cancel() { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void ThrowIfCancelled() const {
        if (cancelled())
            throw CancelledError();
    }

private:
    std::atomic<qint64> total_{0}; // 0: not known
    std::atomic<qint64> done_{0};
    std::atomic<qint64> found_{-1}; // -1: the job finds nothing
    std::atomic<bool> cancelled_{false};
};

// Microseconds every reported step of a job sleeps: tests slow jobs down with it to stop them
// partway. Zero in the program.
inline std::atomic<int> stepDelayForTests{0};

// A job's step: reports `done` and stops the job with CancelledError when asked to. Safe to call
// with no control.
inline void ReportStep(JobControl* control, qint64 done) {
    if (!control)
        return;
    control->SetDone(done);
    if (const int delay = stepDelayForTests.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    control->ThrowIfCancelled();
}

} // namespace rillview
