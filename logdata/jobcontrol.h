#pragma once

#include <atomic>
#include <exception>
#include <functional>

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
    virtual ~JobControl() = default;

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

    // A step of the job: reports `done`, then stops the job with CancelledError when asked to.
    void Step(qint64 done) {
        SetDone(done);
        Stepped();
        ThrowIfCancelled();
    }

    // A look at the stop request from work that no exception may cross (a match inside the
    // regular-expression engine): calls Stepped, then tells whether the job should stop.
    bool StopRequested() {
        Stepped();
        return cancelled();
    }

protected:
    // Called on the job's thread at every step, before the stop request is read. A control
    // made for a test may slow the job down here to stop it partway.
    virtual void Stepped() {}

private:
    std::atomic<qint64> total_{0}; // 0: not known
    std::atomic<qint64> done_{0};
    std::atomic<qint64> found_{-1}; // -1: the job finds nothing
    std::atomic<bool> cancelled_{false};
};

// Whether what a job threw is the user's stop.
inline bool IsCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A job's step: reports `done` and stops the job with CancelledError when asked to. Safe to call
// with no control.
inline void ReportStep(JobControl* control, qint64 done) {
    if (control)
        control->Step(done);
}

// Work that reports to a control, and how it is run: a window runs it on a worker with progress
// and Cancel and returns when it has ended, rethrowing what it threw; RunHere runs it on the
// calling thread.
using JobWork = std::function<void(JobControl&)>;
using RunJob = std::function<void(const JobWork&)>;
inline void RunHere(const JobWork& work) {
    JobControl control;
    work(control);
}

} // namespace rillview
