#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "logdata/jobcontrol.h"

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;

namespace rillview {

// Runs a long job on a worker thread while the window that started it waits in a local event
// loop: the window repaints and can be moved and resized, every other input is held back except
// Escape and the Cancel button, which stop the job. A progress bar with its Cancel button
// appears after about 300 ms and is updated ten times a second. Run returns only when the job
// has ended, so callers keep a synchronous flow; the worker never outlives it.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // `window` is the one whose input is held back; `panel` is where the progress widgets go
    // (they stay hidden until needed).
    JobRunner(QWidget* window, QWidget* panel);
    ~JobRunner() override;

    // Runs work(control) to its end and rethrows what it threw (CancelledError when stopped).
    // `counts` names what the job finds, shown beside the percentage ("found"), or is empty.
    // Throws Error when another job of this window is running.
    void Run(const std::function<void(JobControl&)>& work, const QString& counts = QString());

    // Makes the control each job reports to; a plain JobControl unless set. Tests give controls
    // that slow every step, to stop a job partway.
    using ControlFactory = std::function<std::unique_ptr<JobControl>()>;
    void SetControlFactory(ControlFactory factory) { makeControl_ = std::move(factory); }

    bool busy() const { return control_ != nullptr; }
    void Cancel();

    // How long a job runs before its progress shows.
    static constexpr int kShowAfterMs = 300;

    QProgressBar* progressBar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateProgress();
    bool IsCancelTarget(QObject* watched) const;

    QWidget* window_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer ticker_;
    QElapsedTimer elapsed_;
    QString counts_;
    JobControl* control_ = nullptr;
    ControlFactory makeControl_;
    bool closeWhenDone_ = false;
};

} // namespace rillview
