#pragma once

#include <QObject>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "logdata/jobcontrol.h"

namespace rillview {

// The thread a document (or a window of its own) runs its long jobs on: one job at a time, each
// started with Start and ended by a call of its `done` on the thread that owns the worker, queued
// to that thread's event loop once the job has returned. Nothing waits inside a nested loop, and
// no job waits for another worker's. A job must read nothing the owner's thread may change
// meanwhile: it takes what it needs by value, or as a shared_ptr to a const snapshot.
class JobWorker : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::exception_ptr failure)>;
    // Makes the control each job reports to; a plain JobControl unless set. Tests give controls
    // that slow every step, to stop or hold a job partway.
    using ControlFactory = std::function<std::unique_ptr<JobControl>()>;

    explicit JobWorker(QObject* parent = nullptr);
    // Cancels a running job and waits for it to return (jobs look at Cancel often).
    ~JobWorker() override;

    // Runs work(control) on the worker's thread; `done` gets what it threw (CancelledError when
    // stopped), or nullptr, on the owner's thread afterwards. Throws Error while a job runs.
    void Start(JobWork work, Done done);
    bool Busy() const { return busy_; }
    void Cancel();
    // The running job's control, to show its progress; nullptr while no job runs.
    const JobControl* Control() const { return control_.get(); }
    void SetControlFactory(ControlFactory factory) { makeControl_ = std::move(factory); }

    // The refusal a second job gets while one runs.
    static QString BusyText();

signals:
    // A job started, or ended (just before its `done` runs).
    void busyChanged(bool busy);

private:
    void Loop();
    void Finish(std::exception_ptr failure);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    JobWork pending_;   // the job for the thread to take, guarded by mutex_
    bool stop_ = false; // guarded by mutex_
    // The window's side: set by Start, cleared by Finish.
    bool busy_ = false;
    std::shared_ptr<JobControl> control_;
    Done done_;
    ControlFactory makeControl_;
};

} // namespace rillview
