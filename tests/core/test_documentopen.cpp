#include "testenv.h"

#include <QEventLoop>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include "analysis/openservices.h"
#include "logdata/jobworker.h"
#include "logdata/logdocument.h"
#include "platform/errors.h"

using namespace rillview;

Q_DECLARE_METATYPE(LogOrigin::Kind)

namespace {

struct Opened {
    QList<OpenStage> stages;
    OpenOutcome outcome;
};

// Opens `path` on the document's worker and runs the event loop until the open has ended.
Opened OpenAndWait(LogDocument& document, const QString& path) {
    Opened seen;
    bool ended = false;
    QEventLoop loop;
    document.Open(
        path, [&](OpenStage stage) { seen.stages.append(stage); },
        [&](const OpenOutcome& outcome) {
            seen.outcome = outcome;
            ended = true;
            loop.quit();
        });
    if (!ended)
        loop.exec();
    return seen;
}

QByteArray FirstLine(const QString& fixture) {
    QFile file(testenv::Fixture(fixture));
    file.open(QIODevice::ReadOnly);
    return file.readLine().chopped(1);
}

QString What(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

// Holds a job at its first step until released.
class HeldControl : public JobControl {
public:
    explicit HeldControl(std::atomic<bool>& release, std::atomic<bool>& reached)
        : release_(release), reached_(reached) {}

protected:
    void Stepped() override {
        reached_ = true;
        while (!release_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool>& release_;
    std::atomic<bool>& reached_;
};

} // namespace

// The document opens a log in one call, without a window: the first bytes tell what it is, an
// event log is converted and a compressed log unpacked into a scratch file of the data folder
// (or a gzip log read in place), the lines are counted, and where the log came from is known in
// one place.
class TestDocumentOpen : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    QString data_;

private slots:
    void initTestCase() {
        data_ = files_.filePath("data") + '/';
        QDir().mkpath(data_);
    }

    void opensEachKind_data() {
        QTest::addColumn<QString>("source"); // a fixture, or "" for a small plain log
        QTest::addColumn<LogOrigin::Kind>("kind");
        QTest::addColumn<QString>("stages");
        QTest::addColumn<QString>("readName"); // the file read: "" for the one opened
        QTest::addColumn<qint64>("lines");
        QTest::newRow("plain") << "" << LogOrigin::Kind::Plain << "L"
                               << "" << qint64(3);
        QTest::newRow("gzip, read in place")
            << "compressed/access.log.gz" << LogOrigin::Kind::Gzip << "L"
            << "" << qint64(2000);
        QTest::newRow("xz, unpacked")
            << "compressed/access.log.xz" << LogOrigin::Kind::Unpacked << "UL"
            << "temp.log" << qint64(2000);
        QTest::newRow("zip, unpacked")
            << "compressed/access.zip" << LogOrigin::Kind::Unpacked << "UL"
            << "temp.log" << qint64(2000);
        QTest::newRow("event log, converted")
            << "evtx/omer__new-user-security.evtx" << LogOrigin::Kind::EventLog << "CL"
            << "temp.csv" << qint64(-1);
    }
    void opensEachKind() {
        QFETCH(QString, source);
        QFETCH(LogOrigin::Kind, kind);
        QFETCH(QString, stages);
        QFETCH(QString, readName);
        QFETCH(qint64, lines);
        const QString path =
            source.isEmpty() ? files_.Write("first\nsecond\nthird\n") : testenv::Fixture(source);
        LogDocument document(StandardOpenServices(data_));
        const Opened opened = OpenAndWait(document, path);
        QString seen;
        for (const OpenStage stage : opened.stages)
            seen += stage == OpenStage::Converting  ? "C"
                    : stage == OpenStage::Unpacking ? "U"
                                                    : "L";
        QCOMPARE(seen, stages);
        QCOMPARE(int(opened.outcome.result), int(OpenOutcome::Result::Loaded));

        const LogOrigin& origin = document.Origin();
        QCOMPARE(origin.kind, kind);
        QCOMPARE(origin.opened, path);
        QCOMPARE(origin.shownName, path);
        const QString read = readName.isEmpty() ? path : data_ + readName;
        QCOMPARE(origin.readPath, read);
        QCOMPARE(document.CurrentLogFile(), read);
        QCOMPARE(document.SourcePath(), path);
        QCOMPARE(document.CanFollow(), kind == LogOrigin::Kind::Plain);
        QCOMPARE(origin.scratch != nullptr, !readName.isEmpty());
        if (lines >= 0)
            QCOMPARE(document.LineCount(), lines);
        else
            QVERIFY(document.LineCount() > 1);
        QCOMPARE(document.RowCache().size(),
                 std::size_t(std::min<qint64>(document.LineCount(), kRowCacheSize)));
        if (source.startsWith("compressed/"))
            QCOMPARE(document.RowCache()[0].rowtext, QString(FirstLine("apache/access.log")));
        else if (kind == LogOrigin::Kind::EventLog)
            QVERIFY(document.RowCache()[0].rowtext.count("\",\"") >= 7);
        else
            QCOMPARE(document.RowCache()[0].rowtext, QString("first"));
        QVERIFY(opened.outcome.loadSeconds >= 0);
        // The event CSV starts with a UTF-8 mark, which raw mode shows: the hint says so.
        QCOMPARE(opened.outcome.advice.shown(), kind == LogOrigin::Kind::EventLog);
    }

    // Each failure ends the open in its own way and says why; none is shown as a loaded log.
    void failuresSayWhy_data() {
        QTest::addColumn<QByteArray>("bytes"); // the file's bytes; "-" for no file at all
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << QByteArray("-") << "missing.log"
                                 << int(OpenOutcome::Result::Failed) << "missing";
        QTest::newRow("not an event log")
            << QByteArray("no events here") << "fake.evtx" << int(OpenOutcome::Result::Rejected)
            << "Windows rejected the file";
        QTest::newRow("xz cut short")
            << QByteArray("\xFD"
                          "7zXZ\x00\x00\x04garbage",
                          15)
            << "cut.xz" << int(OpenOutcome::Result::UnpackFailed) << "cannot be unpacked";
        QTest::newRow("invalid UTF-8") << QByteArray("fine\n\xFF\xFE bad\n") << "bad.log"
                                       << int(OpenOutcome::Result::Failed) << "5";
    }
    void failuresSayWhy() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, why);
        const QString path = files_.filePath(name);
        if (bytes != "-")
            testenv::WriteFile(path, bytes);
        LogDocument document(StandardOpenServices(data_));
        document.SetRaw(name != "bad.log");
        document.SetEncoding(TextEncoding::Utf8);
        const Opened opened = OpenAndWait(document, path);
        QCOMPARE(int(opened.outcome.result), result);
        const QString said =
            opened.outcome.error ? What(opened.outcome.error) : opened.outcome.message;
        QVERIFY2(said.contains(why), qPrintable(said));
        QCOMPARE(document.CurrentLogFile(), path);
        QCOMPARE(document.SourcePath(), path);
        QVERIFY(document.RowCache().empty());
        if (name == "bad.log") {
            QCOMPARE(document.LineCount(), qint64(1)); // the count before the bad bytes
            QCOMPARE(int(opened.outcome.advice.cause), int(HintCause::DecodeFailed));
        }
    }

    void aStoppedOpenKeepsNothing() {
        LogDocument document(StandardOpenServices(data_));
        QCOMPARE(int(OpenAndWait(document, files_.Write("one\ntwo\n")).outcome.result),
                 int(OpenOutcome::Result::Loaded));
        class Stop : public JobControl {
        protected:
            void Stepped() override { Cancel(); }
        };
        document.Worker()->SetControlFactory([] { return std::make_unique<Stop>(); });
        const Opened opened = OpenAndWait(document, testenv::Fixture("compressed/access.log.xz"));
        QCOMPARE(int(opened.outcome.result), int(OpenOutcome::Result::Cancelled));
        QCOMPARE(document.LineCount(), qint64(2));
        QVERIFY(document.Origin().scratch == nullptr);
    }

    // An encoding chosen for an unpacked log reads its scratch file again, as the same log;
    // once someone else changed that file, it is no longer the log: its rows say so, a search
    // refuses, and the next load unpacks the log anew.
    void theScratchFileIsTheLogOnlyAsWritten() {
        LogDocument document(StandardOpenServices(data_));
        const QString xz = testenv::Fixture("compressed/access.log.xz");
        OpenAndWait(document, xz);
        const QString scratch = document.CurrentLogFile();
        const Opened again = OpenAndWait(document, scratch);
        QCOMPARE(again.stages, QList<OpenStage>{OpenStage::Loading});
        QCOMPARE(document.Origin().shownName, xz);
        QCOMPARE(document.SourcePath(), xz);
        QCOMPARE(document.LineCount(), qint64(2000));

        testenv::WriteFile(scratch, "another process's log\n");
        QCOMPARE(document.PrefetchRows(0, 39), PrefetchResult::RowsMarked);
        QVERIFY(document.FileLines().RowAt(0).stale);
        SearchRequest request;
        request.text = "GET";
        QVERIFY_THROWS_EXCEPTION(StaleResultsError, document.Search(request));
        const Opened anew = OpenAndWait(document, scratch);
        QCOMPARE(anew.stages, (QList<OpenStage>{OpenStage::Unpacking, OpenStage::Loading}));
        QCOMPARE(document.LineCount(), qint64(2000));
        QVERIFY(!document.FileLines().RowAt(0).stale);
    }

    // Two logs of one process: the second gets a scratch name of its own, which goes with it.
    void aSecondDocumentGetsANameOfItsOwn() {
        const QString xz = testenv::Fixture("compressed/access.log.xz");
        LogDocument first(StandardOpenServices(data_));
        OpenAndWait(first, xz);
        QCOMPARE(first.CurrentLogFile(), data_ + "temp.log");
        QString own;
        {
            LogDocument second(StandardOpenServices(data_));
            OpenAndWait(second, testenv::Fixture("compressed/access.log.bz2"));
            own = second.CurrentLogFile();
            QVERIFY(own.startsWith(data_ + "temp-"));
            QVERIFY(QFile::exists(own));
            QCOMPARE(second.LineCount(), qint64(2000));
        }
        QVERIFY(!QFile::exists(own));
        QVERIFY(QFile::exists(data_ + "temp.log"));
        // The document's next log of another kind lets its name go.
        OpenAndWait(first, files_.Write("plain\n"));
        QVERIFY(first.Origin().scratch == nullptr);
    }

    // A job reads a snapshot: the state may move to a window's place while the job runs, and the
    // job's end lands wherever the state is then.
    void theStateMovesWhileAJobRuns() {
        LogDocument document(StandardOpenServices(data_));
        std::atomic<bool> release{false}, reached{false};
        document.Worker()->SetControlFactory(
            [&] { return std::make_unique<HeldControl>(release, reached); });
        bool ended = false;
        document.Open(files_.Write("a\nb\nc\nd\n"), {}, [&](const OpenOutcome&) { ended = true; });
        QTRY_VERIFY(reached);
        QVERIFY(document.Busy());
        QVERIFY_THROWS_EXCEPTION(Error, document.Open(files_.Write("x\n"), {}, {}));
        DocumentState slot;
        document.MoveStateTo(slot);
        release = true;
        QTRY_VERIFY(ended);
        QCOMPARE(slot.log.lineCount, qint64(4));
        QCOMPARE(document.LineCount(), qint64(4));
        document.MoveStateBack();
        QCOMPARE(slot.log.lineCount, qint64(0));
        QCOMPARE(document.LineCount(), qint64(4));
        QCOMPARE(document.RowCache()[3].rowtext, QString("d"));
    }
};

RILLVIEW_TEST_MAIN(TestDocumentOpen)
#include "test_documentopen.moc"
