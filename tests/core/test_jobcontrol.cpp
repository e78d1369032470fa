#include "testenv.h"

#include "analysis/valuecount.h"
#include "logdata/jobcontrol.h"
#include "logdata/text/linecount.h"
#include "logdata/results/resultswriter.h"
#include "logdata/search/search.h"

using namespace rillview;

// The engines run the same with a control as without, report how far they got, and stop when
// the control asks them to, keeping what the caller relies on.
class TestJobControl : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    QString log_;
    qint64 logSize_ = 0;

private slots:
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
        const ReadMode mode{raw, TextEncoding(encoding)};
        qint64 plain = 0, watched = 0;
        CountLines(log_, mode, plain);
        JobControl control;
        CountLines(log_, mode, watched, nullptr, &control);
        QCOMPARE(watched, plain);
        QCOMPARE(control.total(), logSize_);
        QCOMPARE(control.done(), logSize_);

        JobControl stopped;
        stopped.Cancel();
        qint64 partial = 0;
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 CountLines(log_, mode, partial, nullptr, &stopped));
        QVERIFY(partial < plain);
    }

    void searchKeepsWhatItFoundWhenStopped_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::newRow("raw") << true << int(TextEncoding::Ansi);
        QTest::newRow("ANSI") << false << int(TextEncoding::Ansi);
        QTest::newRow("UTF-7, through the line reader") << false << int(TextEncoding::Utf7);
    }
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
        QCOMPARE(QDir(files_.path()).entryList({"saved.txt*"}, QDir::Files).size(), 1);

        JobControl control;
        WriteResultLines(target, results, -1, &control);
        QCOMPARE(control.total(), qint64(40000));
        QVERIFY(QFileInfo(target).size() > logSize_);
    }

    void valueCountingStops() {
        QStringList values;
        for (int i = 0; i < 200000; ++i)
            values << QString::number(i % 7);
        JobControl control;
        QCOMPARE(CountAndSortValues(values, &control).size(), 7);
        QCOMPARE(control.total(), qint64(values.size()));
        JobControl stopped;
        stopped.Cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, CountAndSortValues(values, &stopped));
    }
};

RILLVIEW_TEST_MAIN(TestJobControl)
#include "test_jobcontrol.moc"
