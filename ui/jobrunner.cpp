#include "ui/jobrunner.h"

#include <exception>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

namespace rillview {

JobRunner::JobRunner(QWidget* window, QWidget* panel) : QObject(window), window_(window) {
    bar_ = new QProgressBar(panel);
    bar_->setObjectName("JobProgress");
    bar_->setFixedWidth(220);
    bar_->setMaximumHeight(18);
    bar_->hide();
    cancel_ = new QPushButton("Cancel", panel);
    cancel_->setObjectName("JobCancel");
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &JobRunner::Cancel);
    ticker_.setInterval(100);
    connect(&ticker_, &QTimer::timeout, this, &JobRunner::UpdateProgress);
}

JobRunner::~JobRunner() = default;

void JobRunner::Cancel() {
    if (control_)
        control_->Cancel();
}

void JobRunner::Run(const std::function<void(JobControl&)>& work, const QString& counts) {
    if (busy())
        throw Error("Another task is still running. Wait for it or cancel it first.");
    const std::unique_ptr<JobControl> owned =
        makeControl_ ? makeControl_() : std::make_unique<JobControl>();
    JobControl& control = *owned;
    control_ = &control;
    counts_ = counts;
    closeWhenDone_ = false;
    std::exception_ptr failure;
    QEventLoop loop;
    elapsed_.start();
    qApp->installEventFilter(this);
    ticker_.start();
    std::thread worker([&] {
        try {
            work(control);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    ticker_.stop();
    qApp->removeEventFilter(this);
    bar_->hide();
    cancel_->hide();
    control_ = nullptr;
    if (closeWhenDone_)
        QTimer::singleShot(0, window_, &QWidget::close);
    if (failure)
        std::rethrow_exception(failure);
}

void JobRunner::UpdateProgress() {
    if (!control_ || elapsed_.elapsed() < kShowAfterMs)
        return;
    const qint64 total = control_->total();
    const qint64 done = control_->done();
    const qint64 found = control_->found();
    // A known total gives a percentage; otherwise the bar just shows that work goes on.
    bar_->setRange(0, total > 0 ? 1000 : 0);
    if (total > 0)
        bar_->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
    QString text = total > 0 ? QStringLiteral("%1%").arg(done * 100 / total) : QString();
    if (!counts_.isEmpty() && found >= 0)
        text += (text.isEmpty() ? QString() : QStringLiteral(" - ")) +
                QLocale().toString(static_cast<qlonglong>(found)) + u' ' + counts_;
    bar_->setFormat(text);
    bar_->setTextVisible(true);
    bar_->show();
    cancel_->show();
}

bool JobRunner::IsCancelTarget(QObject* watched) const {
    return watched == cancel_ || watched == cancel_->windowHandle();
}

bool JobRunner::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            Cancel();
        return true;
    }
    case QEvent::Close:
        // Closing the window stops the job; the window closes once the job has ended.
        if (watched == window_) {
            Cancel();
            closeWhenDone_ = true;
            event->ignore();
            return true;
        }
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return !IsCancelTarget(watched);
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace rillview
