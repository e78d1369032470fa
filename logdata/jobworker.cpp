#include "logdata/jobworker.h"

#include "platform/errors.h"

namespace rillview {

JobWorker::JobWorker(QObject* parent) : QObject(parent) {}

JobWorker::~JobWorker() {
    if (control_)
        control_->Cancel();
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

QString JobWorker::BusyText() {
    return QStringLiteral("Another task is still running. Wait for it or cancel it first.");
}

void JobWorker::Start(JobWork work, Done done) {
    if (busy_)
        throw Error(BusyText());
    control_ =
        makeControl_ ? std::shared_ptr<JobControl>(makeControl_()) : std::make_shared<JobControl>();
    done_ = std::move(done);
    busy_ = true;
    {
        const std::lock_guard lock(mutex_);
        // The control lives as long as the job that reports to it, whatever the window does.
        pending_ = [work = std::move(work), control = control_](JobControl&) { work(*control); };
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { Loop(); });
    wake_.notify_one();
    emit busyChanged(true);
}

void JobWorker::Cancel() {
    if (control_)
        control_->Cancel();
}

void JobWorker::Loop() {
    for (;;) {
        JobWork work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            work = std::move(pending_);
            pending_ = nullptr;
        }
        std::exception_ptr failure;
        try {
            JobControl unused;
            work(unused);
        } catch (...) {
            failure = std::current_exception();
        }
        work = nullptr; // what the job held goes here, before its end is told
        // Queued to the owner's thread; dropped if the worker is gone by then (its destructor
        // joins this thread first, so `this` is alive while the call is posted).
        QMetaObject::invokeMethod(
            this, [this, failure] { Finish(failure); }, Qt::QueuedConnection);
    }
}

void JobWorker::Finish(std::exception_ptr failure) {
    busy_ = false;
    control_.reset();
    const Done done = std::move(done_);
    done_ = nullptr;
    emit busyChanged(false);
    // Last: `done` may start the next job, or let the worker go.
    if (done)
        done(failure);
}

} // namespace rillview
