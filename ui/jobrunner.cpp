/*
 * Runs work on a JobWorker, mirrors its progress in a bar and a Cancel button, and lets a caller
 * wait for the end. Start hands the work to the worker; the worker's busyChanged starts and stops
 * a 100 ms ticker, whose ticks read the job's control and refresh the widgets once the job has run
 * for kShowAfterMs. Run wraps Start in a Completion, whose Wait spins a nested event loop until
 * Done quits it.
 */
#include "ui/jobrunner.h"

#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include "logdata/displayformat.h"

namespace rillview {

ProgressWidgets ProgressWidgets::Create(QWidget* panel) {
    ProgressWidgets widgets;
    widgets.bar = new QProgressBar(panel);
    widgets.bar->setObjectName("JobProgress");
    widgets.bar->setFixedWidth(220);
    widgets.bar->setMaximumHeight(18);
    widgets.bar->hide();
    widgets.cancel = new QPushButton("Cancel", panel);
    widgets.cancel->setObjectName("JobCancel");
    widgets.cancel->setFocusPolicy(Qt::NoFocus);
    widgets.cancel->hide();
    return widgets;
}

JobRunner::JobRunner(JobWorker* worker, ProgressWidgets widgets, QObject* parent)
    : QObject(parent), worker_(worker), widgets_(widgets) {
    ticker_.setInterval(100);
    connect(&ticker_, &QTimer::timeout, this, &JobRunner::UpdateProgress);
    connect(worker_, &JobWorker::busyChanged, this, &JobRunner::OnBusyChanged);
    // Several runners may share the widgets: the button stops the job of the one shown.
    connect(widgets_.cancel, &QPushButton::clicked, this, [this] {
        if (shown_)
            Cancel();
    });
}

JobRunner::~JobRunner() = default;

void JobRunner::Start(JobWork work, const QString& counts, JobWorker::Done done) {
    // OnBusyChanged moves this into counts_ when the job begins, so it is set before the worker
    // starts.
    nextCounts_ = counts;
    worker_->Start(std::move(work), std::move(done));
}

void JobRunner::Run(const std::function<void(JobControl&)>& work, const QString& counts) {
    // Shared with the callback, so both live until the callback and this frame have let go of
    // them.
    auto failure = std::make_shared<std::exception_ptr>();
    auto ended = std::make_shared<Completion>();
    Start(work, counts, [failure, ended](std::exception_ptr thrown) {
        *failure = thrown;
        ended->Done();
    });
    ended->Wait();
    if (*failure)
        std::rethrow_exception(*failure);
}

void JobRunner::OnBusyChanged(bool busy) {
    if (busy) {
        counts_ = nextCounts_;
        nextCounts_.clear();
        elapsed_.start();
        ticker_.start();
        return;
    }
    ticker_.stop();
    if (shown_)
        HideProgress();
}

void JobRunner::SetShown(bool shown) {
    shown_ = shown;
    if (!shown)
        return; // the runner shown now takes the widgets over
    // The runner shown before may have left its own progress here; UpdateProgress brings the
    // widgets back if this runner's job has run long enough.
    HideProgress();
    UpdateProgress();
}

void JobRunner::HideProgress() {
    widgets_.bar->hide();
    widgets_.cancel->hide();
}

void JobRunner::UpdateProgress() {
    const JobControl* control = worker_->Control();
    if (!shown_ || !control || elapsed_.elapsed() < kShowAfterMs)
        return;
    const qint64 total = control->total();
    const qint64 done = control->done();
    const qint64 found = control->found();
    // A known total gives a percentage; otherwise the bar just shows that work goes on.
    widgets_.bar->setRange(0, total > 0 ? 1000 : 0);
    // The bar counts thousandths: 250 done of 2000 sets 125 and gives the text "12%".
    if (total > 0)
        widgets_.bar->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
    QString text = total > 0 ? QStringLiteral("%1%").arg(done * 100 / total) : QString();
    // With 7 hits the text becomes "12% - 7 found"; without a total it is "7 found". A negative
    // count is left out.
    if (!counts_.isEmpty() && found >= 0)
        text += (text.isEmpty() ? QString() : QStringLiteral(" - ")) + FormatCount(found) + u' ' +
                counts_;
    widgets_.bar->setFormat(text);
    widgets_.bar->setTextVisible(true);
    widgets_.bar->show();
    widgets_.cancel->show();
}

bool CallerWaits() {
    return QThread::currentThread()->loopLevel() == 0;
}

void Completion::Done() {
    done_ = true;
    // With no loop waiting, done_ alone is enough: a later Wait returns at once.
    if (auto* loop = qobject_cast<QEventLoop*>(loop_.data()))
        loop->quit();
}

void Completion::Wait() {
    if (done_)
        return;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

} // namespace rillview
