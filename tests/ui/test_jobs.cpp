/*
 * Drives long jobs through the main window and checks that a cancel, whether from Escape, the
 * Cancel button, closing the window or a direct call, ends the work and leaves window, results and
 * files in a known state. The call that starts a job returns only after it ends, so the tests arm
 * their timers first; these fire from the event loop that keeps running meanwhile. SlowSteps
 * stretches a job so that a timer can catch it midway. A cancel leaves Run as a CancelledError,
 * while the window's own handlers turn it into a status text.
 */
#include "formtest.h"
#include "uitestenv.h"

#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "logdata/jobcontrol.h"
#include "ui/jobrunner.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;
using testenv::SlowSteps;

namespace {

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the widget still paints while it is being counted.
        return false;
    }
};

QByteArray NumberedLines(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "line " + QByteArray::number(i) + (i % 2 ? " key\n" : " ok\n");
    return bytes;
}

// Stops the running job the way a user would, once its progress bar has appeared.
class CancelOnceProgressShows {
public:
    CancelOnceProgressShows(JobRunner* jobs, std::function<void()> stop) {
        // The lambda keeps this pointer, so the object must stay where it was built until the job
        // has ended. Destroying poll_ ends the connection.
        QObject::connect(&poll_, &QTimer::timeout, [this, jobs, stop] {
            if (!done && jobs->progressBar()->isVisible()) {
                // Set before stop() runs, so that a tick arriving while stop() handles events
                // cannot stop the job twice.
                done = true;
                stop();
            }
        });
        poll_.start(10);
    }
    // Tests check this afterwards: if it is still false, the job ended before any cancel and the
    // other checks would prove nothing.
    bool done = false;

private:
    QTimer poll_;
};

void PressEscape(QWidget* window) {
    QTest::keyClick(window, Qt::Key_Escape);
}

} // namespace

// Long jobs run on a worker while the window stays alive; the handlers still return only when
// the work has ended.
class TestJobs : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void cancelledLoadLeavesTheWindowCleared() {
        TAppForm form;
        form.show();
        const QString path = files_.Write(NumberedLines(200000)); // about 30 blocks
        const SlowSteps slow(form.Jobs, 40000);
        CancelOnceProgressShows cancel(form.Jobs, [&] { PressEscape(&form); });
        form.DosyaAc(path);
        QVERIFY(cancel.done);
        QCOMPARE(form.StatusPanel0->text(), QString("Cancelled"));
        QVERIFY(form.CurrentLogFile.isEmpty());
        QCOMPARE(form.Label1->text(), QString("[None]"));
        // The load is stopped midway, so this shows that lines already read are dropped and not
        // left as a partial list.
        QCOMPARE(form.ListView1->model()->rowCount(), 0);
        QVERIFY(form.RowCache.empty());
        QVERIFY(!form.Jobs->progressBar()->isVisible());
    }

    void cancelledSearchKeepsTheLinesFoundSoFar() {
        TAppForm form;
        form.show();
        const QByteArray bytes = NumberedLines(200000);
        form.DosyaAc(files_.Write(bytes));
        form.Edit1->setText("key");
        // Set up after the file is open, so the load runs at full speed and only the search is
        // slowed.
        const SlowSteps slow(form.Jobs, 40000);
        CancelOnceProgressShows cancel(
            form.Jobs, [&] { QTest::mouseClick(form.Jobs->cancelButton(), Qt::LeftButton); });
        form.ButtonSearch->click();
        QVERIFY(cancel.done);
        const qint64 found = form.SearchResults.size();
        QVERIFY(found > 0);
        // Half of the 200000 lines match, so a complete search would find 100000; fewer means it
        // really stopped early.
        QVERIFY(found < 100000);
        QCOMPARE(form.StatusPanel0->text(), "Found: " + FormatCount(found));
        QVERIFY(form.StatusPanel2->text().endsWith("(search cancelled)"));
        QCOMPARE(form.SearchResults.last(), "line " + QString::number(2 * found - 1) + " key");
        QVERIFY(form.ButtonSearch->isEnabled());
    }

    // The window paints and shows progress while a job runs, and the Cancel button stops it.
    void windowLivesWhileAJobRuns() {
        TAppForm form;
        form.show();
        PaintCounter counter(form.StatusBar1);
        bool progressShown = false, inputHeld = true;
        QTimer poke;
        connect(&poke, &QTimer::timeout, [&] {
            form.StatusBar1->update();
            // Latched, because the bar is hidden again by the time the checks run.
            progressShown = progressShown || form.Jobs->progressBar()->isVisible();
        });
        poke.start(20);
        // A click on Select Log File... during the job must not open the dialog.
        QTimer::singleShot(100, &form, [&] {
            QTest::mouseClick(form.ButtonLoad, Qt::LeftButton);
            inputHeld = QApplication::activeModalWidget() == nullptr;
        });
        // Cancel once the window has shown it lives; a window that does not gives up after 20 s.
        QElapsedTimer waited;
        waited.start();
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            // The 150 ms floor lets the click due at 100 ms happen before the job is cancelled.
            if ((counter.paints > 5 && progressShown && waited.elapsed() > 150) ||
                waited.elapsed() > 20000)
                QTest::mouseClick(form.Jobs->cancelButton(), Qt::LeftButton);
        });
        stopper.start(20);
        int steps = 0;
        QVERIFY_THROWS_EXCEPTION(rillview::CancelledError,
                                 form.Jobs->Run([&](rillview::JobControl& control) {
                                     control.SetTotal(1000);
                                     // The loop has no end of its own; it is left when ReportStep
                                     // throws after the cancel. The remainder keeps the reported
                                     // step within 0 to 999, below the total, so step 1000 reports
                                     // 0 again.
                                     for (;; ++steps) {
                                         rillview::ReportStep(&control, steps % 1000);
                                         QThread::msleep(5);
                                     }
                                 }));
        QVERIFY(counter.paints > 5);
        QVERIFY(progressShown);
        QVERIFY(inputHeld);
        QVERIFY(steps > 10);
        QVERIFY(!form.Jobs->progressBar()->isVisible());
        QVERIFY(!form.Jobs->busy());
    }

    void oneJobAtATime() {
        TAppForm form;
        QString refused;
        // A job that runs to its end first, to show that a finished one does not block the next.
        form.Jobs->Run([&](rillview::JobControl&) { QThread::msleep(50); });
        // Fires 10 ms into the 200 ms job below. The error is caught inside the slot because
        // exceptions must not pass through Qt's event loop.
        QTimer::singleShot(10, &form, [&] {
            try {
                form.Jobs->Run([](rillview::JobControl&) {});
            } catch (const rillview::Error& error) {
                refused = QString::fromUtf8(error.what());
            }
        });
        form.Jobs->Run([&](rillview::JobControl&) { QThread::msleep(200); });
        QVERIFY2(refused.contains("Another task"), qPrintable(refused));
    }

    // Closing the window stops the job; the window closes once the job has ended.
    void closingCancelsAndCloses() {
        TAppForm form;
        form.show();
        QTimer::singleShot(50, &form, [&] { form.close(); });
        QVERIFY_THROWS_EXCEPTION(rillview::CancelledError,
                                 form.Jobs->Run([](rillview::JobControl& control) {
                                     for (;;) {
                                         control.ThrowIfCancelled();
                                         QThread::msleep(2);
                                     }
                                 }));
        // Retried, since the window may close only when the event loop runs again after Run has
        // thrown.
        QTRY_VERIFY(!form.isVisible());
    }

    void cancelledSaveKeepsTheTarget() {
        TAppForm form;
        form.DosyaAc(files_.Write(NumberedLines(100000)));
        form.ButtonSearch->click(); // every line
        const QString target = files_.filePath("kept.txt");
        testenv::WriteFile(target, "earlier");
        form.SaveDialog1->selectFile(target);
        const SlowSteps slow(form.Jobs, 20000);
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // Tested before QDialog, because a QMessageBox is one too and would be taken for the
            // save dialog. Accepting that dialog is deferred, so this slot returns before any
            // question that accept() opens. With no modal window left, a busy runner means the
            // save has begun and can be cancelled.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) // replace the existing file?
                box->button(QMessageBox::Yes)->click();
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            else if (form.Jobs->busy())
                form.Jobs->Cancel();
        });
        poll.start(20);
        form.ButtonSave->click();
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        // The pattern also matches names that extend the target's, so a count of 1 means that no
        // partial file was left beside it.
        QCOMPARE(QDir(files_.path()).entryList({"kept.txt*"}, QDir::Files).size(), 1);
    }
};

RILLVIEW_UI_TEST_MAIN(TestJobs)
#include "test_jobs.moc"
