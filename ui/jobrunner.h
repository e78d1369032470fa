#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

#include "logdata/jobcontrol.h"
#include "logdata/jobworker.h"

class QProgressBar;
class QPushButton;
class QWidget;

namespace rillview {

// The progress bar and its Cancel button that a window shows for long jobs, hidden until needed.
struct ProgressWidgets {
    QProgressBar* bar = nullptr;
    QPushButton* cancel = nullptr;
    // Makes the two, hidden, in `panel` (JobProgress, JobCancel).
    static ProgressWidgets Create(QWidget* panel);
};

// Shows the jobs of one worker (a document's, or a window's own): a progress bar with its Cancel
// button appears after about 300 ms and is updated ten times a second, while the runner is
// shown (one of several tabs shares the widgets). The window stays alive meanwhile; nothing is
// held back but the commands of the tab the job belongs to. Jobs started elsewhere on the same
// worker (the document's own) are shown the same way.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // `worker` and `widgets` outlive the runner.
    JobRunner(JobWorker* worker, ProgressWidgets widgets, QObject* parent = nullptr);
    ~JobRunner() override;

    // Starts work(control) on the worker and returns; `done` gets what it threw (CancelledError
    // when stopped), or nullptr, on this thread once it ended. `counts` names what the job
    // finds, shown beside the percentage ("found"), or is empty. Throws Error while a job runs.
    void Start(JobWork work, const QString& counts, JobWorker::Done done);
    // Runs work(control) to its end and rethrows what it threw, for code that goes on only after
    // it: the event loop runs meanwhile. Throws Error while another job runs.
    void Run(const std::function<void(JobControl&)>& work, const QString& counts = QString());
    // What the next job started on the worker by others finds, shown as Start shows it.
    void ExpectCounts(const QString& counts) { nextCounts_ = counts; }

    // Makes the control each job reports to; a plain JobControl unless set. Tests give controls
    // that slow every step, to stop a job partway.
    using ControlFactory = JobWorker::ControlFactory;
    void SetControlFactory(ControlFactory factory) {
        worker_->SetControlFactory(std::move(factory));
    }

    bool busy() const { return worker_->Busy(); }
    void Cancel() { worker_->Cancel(); }
    // Whether this runner's progress is the one the widgets show.
    void SetShown(bool shown);
    bool shown() const { return shown_; }

    // How long a job runs before its progress shows.
    static constexpr int kShowAfterMs = 300;

    QProgressBar* progressBar() const { return widgets_.bar; }
    QPushButton* cancelButton() const { return widgets_.cancel; }

private:
    void OnBusyChanged(bool busy);
    void UpdateProgress();
    void HideProgress();

    JobWorker* worker_;
    ProgressWidgets widgets_;
    QTimer ticker_;
    QElapsedTimer elapsed_;
    QString counts_;
    QString nextCounts_;
    bool shown_ = true;
};

// Whether the code that runs a command goes on only after the command's work has ended: code
// that drives a window outside any event loop (a test, a script) does; from the event loop a
// command returns at once and its window finishes the work when the job ends.
bool CallerWaits();

// The end of a piece of work that a caller may wait for: Wait runs the event loop until Done.
class Completion {
public:
    void Done();
    void Wait();
    bool done() const { return done_; }

private:
    bool done_ = false;
    QPointer<QObject> loop_;
};

} // namespace rillview
