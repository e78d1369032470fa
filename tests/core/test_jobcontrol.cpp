/*
 * Checks that counting lines, searching, saving results and counting values report their progress
 * to a JobControl and stop once it is cancelled. The log is generated once in initTestCase and
 * shared by the tests that read a file. The stop checks of these engines cancel the control before
 * the call, so they do not depend on timing. The last two tests start real threads through
 * JobWorker, hold the job with a flag or a loop, and let the event loop of the test thread deliver
 * its end.
 */
#include "testenv.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "analysis/valuecount.h"
#include "logdata/jobcontrol.h"
#include "logdata/jobworker.h"
#include "logdata/results/resultswriter.h"
#include "logdata/search/search.h"
#include "logdata/text/linecount.h"

using namespace rillview;

// The engines run the same with a control as without, report how far they got, and stop when
// the control asks them to, keeping what the caller relies on.
class TestJobControl : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    QString log_;
    // Size of the log in bytes, compared with the progress of a count and with the size of the
    // saved results.
    qint64 logSize_ = 0;

private slots:
    // Writes 40000 lines that contain "line"; those whose number divides by 5, which makes 8000,
    // also contain "key".
    void initTestCase() {
        QByteArray bytes;
        for (int i = 0; i < 40000; ++i)
            bytes += "line " + QByteArray::number(i) + (i % 5 ? " ok\r\n" : " key\r\n");
        log_ = files_.Write(bytes);
        logSize_ = bytes.size();
    }

    void countReportsEveryByte_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::newRow("raw") << true << int(TextEncoding::Ansi);
        QTest::newRow("UTF-8") << false << int(TextEncoding::Utf8);
        QTest::newRow("UTF-7") << false << int(TextEncoding::Utf7);
    }
    void countReportsEveryByte() {
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        // The table carries the encoding as an int, so it is cast back here.
        const ReadMode mode{raw, TextEncoding(encoding)};
        qint64 plain = 0, watched = 0;
        CountLines(log_, mode, plain);
        JobControl control;
        CountLines(log_, mode, watched, nullptr, &control);
        QCOMPARE(watched, plain);
        QCOMPARE(control.total(), logSize_);
        // Progress is measured in bytes of the file, and the last block has to be reported too, or
        // done() would end below total().
        QCOMPARE(control.done(), logSize_);

        JobControl stopped;
        stopped.Cancel();
        qint64 partial = 0;
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 CountLines(log_, mode, partial, nullptr, &stopped));
        // The count is an output argument, so it can still be read after the exception; it must
        // not look like a full count.
        QVERIFY(partial < plain);
    }

    void searchKeepsWhatItFoundWhenStopped_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::newRow("raw") << true << int(TextEncoding::Ansi);
        QTest::newRow("ANSI") << false << int(TextEncoding::Ansi);
        QTest::newRow("UTF-7, through the line reader") << false << int(TextEncoding::Utf7);
    }
    // Unlike CountLines, a cancelled SearchFile does not throw: it returns normally with cancelled
    // set, so the hits found so far stay usable.
    void searchKeepsWhatItFoundWhenStopped() {
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        SearchRequest request;
        request.text = "key";
        request.mode = ReadMode{raw, TextEncoding(encoding)};
        SearchResultList plain, watched;
        const SearchOutcome expected = SearchFile(log_, request, plain);
        JobControl control;
        const SearchOutcome outcome = SearchFile(log_, request, watched, &control);
        QCOMPARE(outcome.count, expected.count);
        QCOMPARE(watched.Texts(), plain.Texts());
        QCOMPARE(control.found(), expected.count);
        QVERIFY(!outcome.cancelled);

        JobControl stopped;
        stopped.Cancel();
        SearchResultList early;
        const SearchOutcome cut = SearchFile(log_, request, early, &stopped);
        QVERIFY(cut.cancelled);
        QVERIFY(cut.count < expected.count);
        QCOMPARE(early.size(), cut.count);
        // What was kept must be the beginning of the full result, with no gap and no reordering.
        // An empty list also passes, since stopping before the first hit is allowed.
        QCOMPARE(early.Texts(), plain.Texts().mid(0, early.size()));
    }

    void stoppedSaveLeavesTheTarget() {
        SearchRequest request;
        request.text = "line";
        SearchResultList results;
        SearchFile(log_, request, results);
        const QString target = files_.filePath("saved.txt");
        testenv::WriteFile(target, "earlier");
        JobControl stopped;
        stopped.Cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, WriteResultLines(target, results, -1, &stopped));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
        // The pattern also finds names that go on after "saved.txt", so a partial file left beside
        // the target would raise the number to 2.
        QCOMPARE(QDir(files_.path()).entryList({"saved.txt*"}, QDir::Files).size(), 1);

        JobControl control;
        WriteResultLines(target, results, -1, &control);
        // Here progress is measured in result lines, not in bytes as it is for counting.
        QCOMPARE(control.total(), qint64(40000));
        QVERIFY(QFileInfo(target).size() > logSize_);
    }

    void valueCountingStops() {
        QStringList values;
        // The remainders 0 to 6 give seven distinct values, however long the list is.
        for (int i = 0; i < 200000; ++i)
            values << QString::number(i % 7);
        JobControl control;
        QCOMPARE(CountAndSortValues(values, &control).size(), 7);
        QCOMPARE(control.total(), qint64(values.size()));
        JobControl stopped;
        stopped.Cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, CountAndSortValues(values, &stopped));
    }

    // A worker runs one job at a time on its own thread and tells its end on its owner's thread,
    // from the event loop; a second job is refused while one runs.
    void aWorkerRunsOneJobAndTellsItsEndAtHome() {
        JobWorker worker;
        QSignalSpy busy(&worker, &JobWorker::busyChanged);
        std::atomic<bool> release{false};
        Qt::HANDLE jobThread = nullptr;
        Qt::HANDLE doneThread = nullptr;
        // Starts as an exception on purpose: the later check for null then proves that the end was
        // told with no error. Starting from null, it would pass without any call.
        std::exception_ptr failure = std::make_exception_ptr(std::logic_error("not told"));
        worker.Start(
            [&](JobControl& control) {
                jobThread = QThread::currentThreadId();
                // The total doubles as the sign that the job is running; it is set after
                // jobThread, and the test waits for it below.
                control.SetTotal(10);
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [&](std::exception_ptr thrown) {
                doneThread = QThread::currentThreadId();
                failure = thrown;
            });
        QVERIFY(worker.Busy());
        // Control() is tested before it is used because it may be null. The macro keeps the event
        // loop going while it waits, which the end of a job also needs.
        QTRY_VERIFY(worker.Control() && worker.Control()->total() == 10);
        try {
            worker.Start([](JobControl&) {}, {});
            QFAIL("a second job started");
        } catch (const Error& error) {
            QCOMPARE(error.message(), JobWorker::BusyText());
        }
        release = true;
        QTRY_VERIFY(!worker.Busy());
        QVERIFY(jobThread != QThread::currentThreadId());
        QCOMPARE(doneThread, QThread::currentThreadId());
        QVERIFY(!failure);
        // One change to busy and one back; the refused second start must not add another.
        QCOMPARE(busy.size(), 2);

        // What a job throws, a cancel among it, reaches its end.
        worker.Start(
            [](JobControl& control) {
                for (;;) {
                    control.ThrowIfCancelled();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            [&](std::exception_ptr thrown) { failure = thrown; });
        // The job loops without an end of its own, so only this cancel can finish it.
        worker.Cancel();
        QTRY_VERIFY(!worker.Busy());
        QVERIFY_THROWS_EXCEPTION(CancelledError, std::rethrow_exception(failure));
    }

    // A worker that goes stops its job and waits for it; the job's end is never told.
    void aWorkerThatGoesStopsItsJob() {
        std::atomic<bool> started{false}, stopped{false};
        bool told = false;
        {
            JobWorker worker;
            worker.Start(
                [&](JobControl& control) {
                    started = true;
                    while (!control.cancelled())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    stopped = true;
                },
                [&](std::exception_ptr) { told = true; });
            // Without this wait the worker could be gone before its job began, and the stop would
            // not be tested. The closing brace then destroys the worker, which must wait for the
            // thread, as the job writes to variables of this function.
            QTRY_VERIFY(started);
        }
        QVERIFY(stopped);
        // Gives an end that was already queued the chance to arrive; without it told could be
        // false only because no event had been handled.
        QCoreApplication::processEvents();
        QVERIFY(!told);
    }
};

RILLVIEW_TEST_MAIN(TestJobControl)
#include "test_jobcontrol.moc"
