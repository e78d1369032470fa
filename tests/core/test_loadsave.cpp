/*
 * Checks the file side of loading and saving: how a log is counted before it is shown, and how
 * results and converted events reach the disk. Loading must report bad paths and bad text through
 * exceptions while leaving a usable count. Saving must write exact bytes, or fail and leave the
 * target as it was, which the tests provoke with a file size limit, a small tmpfs and targets that
 * are not regular files. Each failure is followed by a look at what remains on disk.
 */
#include "testenv.h"

#include "fullvolume.h"

#include <sys/stat.h>

#include "analysis/EventLogReader.h"
#include "logdata/logdocument.h"
#include "logdata/results/resultswriter.h"
#include "platform/errors.h"

using namespace rillview;

class TestLoadSave : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

    // Gives an empty array both for an empty file and for one that cannot be opened, so tests that
    // must tell these apart also check that the file exists.
    static QByteArray ReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void eventLogNames_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isEventLog");
        QTest::newRow("lower case") << "/logs/a.evtx" << true;
        QTest::newRow("upper case") << "/logs/A.EVTX" << true;
        QTest::newRow("plain log") << "/logs/a.log" << false;
        // Only the end of the file name counts, not an earlier part or the folder.
        QTest::newRow("evtx inside the name") << "/logs/a.evtx.log" << false;
        QTest::newRow("folder named .evtx") << "/logs.evtx/a" << false;
    }
    void eventLogNames() {
        QFETCH(QString, path);
        QFETCH(bool, isEventLog);
        QCOMPARE(IsEventLogFile(path), isEventLog);
        QCOMPARE(EventCsvPath("/data/"), QString("/data/temp.csv"));
    }

    void countGivesAtLeastOneLine_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("lines");
        QTest::newRow("empty") << QByteArray() << qint64(1);
        QTest::newRow("no final break") << QByteArray("a\nb") << qint64(2);
        QTest::newRow("final break") << QByteArray("a\nb\n") << qint64(2);
    }
    void countGivesAtLeastOneLine() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, lines);
        // A start other than 0 shows that CountLogFile replaces the count, where CountLines would
        // add to it. It also gives 1 for an empty file, where CountLines gives 0.
        qint64 count = 77;
        LineCheckpoints checkpoints;
        CountLogFile(files_.Write(bytes), ReadMode{}, count, checkpoints);
        QCOMPARE(count, lines);
    }

    // A failed open keeps the earlier count; a decode error keeps the lines counted before it.
    void failuresKeepTheEarlierCount() {
        qint64 count = 77;
        LineCheckpoints checkpoints;
        QVERIFY_THROWS_EXCEPTION(FileError, CountLogFile(files_.filePath("missing.log"), ReadMode{},
                                                         count, checkpoints));
        QCOMPARE(count, qint64(77));

        // Two lines end before the invalid byte, so the count goes from 77 to 2 although the call
        // throws.
        const QString bad = files_.Write("one\ntwo\n\xff\n");
        QVERIFY_THROWS_EXCEPTION(DecodeError, CountLogFile(bad, ReadMode{false, TextEncoding::Utf8},
                                                           count, checkpoints));
        QCOMPARE(count, qint64(2));
    }

    // A named pipe with no writer must be refused at once, not block the load.
    void fifoIsRefusedWithoutBlocking() {
        const QString fifo = files_.filePath("pipe.log");
        // Opening a pipe for reading normally waits for a writer, and none comes here, so a plain
        // open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        qint64 count = 0;
        LineCheckpoints checkpoints;
        try {
            CountLogFile(fifo, ReadMode{}, count, checkpoints);
            QFAIL("a FIFO was loaded");
        } catch (const FileError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(fifo), error.what());
        }
    }

    void resultsAreUtf8WithMarkAndCrLf() {
        const QString path = files_.filePath("results.txt");
        WriteResultLines(path, {"first", "", "\u00e9\u4e2d"});
        QCOMPARE(ReadAll(path), QByteArray("\xEF\xBB\xBF"
                                           "first\r\n\r\n\xC3\xA9\xE4\xB8\xAD\r\n"));
        // Saving no lines still replaces the earlier file, leaving the mark alone.
        WriteResultLines(path, QStringList());
        QCOMPARE(ReadAll(path), QByteArray("\xEF\xBB\xBF"));
    }

    // Lines that fill the writer's buffer as it grows and once it is full, in one piece or many.
    void largeResultsAreWrittenWhole_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("many short lines") << QStringList(40000, QStringLiteral("line \u00e9 x"));
        // Each line is 100000 units but 200000 bytes, as the first half takes three bytes a
        // character in UTF-8.
        QTest::newRow("lines of 100 KB")
            << QStringList(30, QString(50000, QChar(0x4e2d)) + QString(50000, QLatin1Char('a')));
        // The last line is made of surrogate pairs. Converting it in pieces must not part a pair,
        // or the halves would no longer encode to the four bytes expected below.
        QTest::newRow("one line of 3 MB, a pair at each cut")
            << QStringList{QStringLiteral("a"), QString(3 << 20, QLatin1Char('b')),
                           QStringView(u"\U0001F600").toString().repeated(400000)};
    }
    void largeResultsAreWrittenWhole() {
        QFETCH(QStringList, lines);
        const QString path = files_.filePath("large.txt");
        WriteResultLines(path, lines);
        QByteArray expected("\xEF\xBB\xBF");
        for (const QString& line : lines)
            expected += line.toUtf8() + "\r\n";
        QCOMPARE(ReadAll(path), expected);
    }

    // Writes that fail past 64 KiB, as on a full disk, leave the earlier file or no file, and no
    // partial file beside it.
    void fullDiskKeepsEarlierResults_data() {
        QTest::addColumn<QByteArray>("earlier");
        QTest::newRow("no earlier file") << QByteArray();
        QTest::newRow("earlier file") << QByteArray("\xEF\xBB\xBF"
                                                    "earlier\r\n");
    }
    void fullDiskKeepsEarlierResults() {
        QFETCH(QByteArray, earlier);
        // Each row gets a folder of its own, so the count of files in it shows any leftover.
        const QDir folder(files_.filePath(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(folder.mkpath("."));
        const QString path = folder.filePath("results.txt");
        if (!earlier.isEmpty())
            testenv::WriteFile(path, earlier);
        const QStringList lines(3000, QString(100, QLatin1Char('x'))); // 300 KB
        {
            // The limit lives only in this block, because the last save below must write more than
            // 64 KiB.
            const testenv::FileSizeLimit limit(64 * 1024);
            QVERIFY_THROWS_EXCEPTION(FileError, WriteResultLines(path, lines));
        }
        // Needed beside the next check, which an empty file left behind would pass in the row
        // without an earlier file.
        QCOMPARE(QFile::exists(path), !earlier.isEmpty());
        QCOMPARE(ReadAll(path), earlier);
        QCOMPARE(folder.entryList(QDir::Files).size(), earlier.isEmpty() ? 0 : 1);
        WriteResultLines(path, lines);
        // 3 bytes of mark, then 3000 lines of 100 letters with CR LF: 306003.
        QCOMPARE(QFileInfo(path).size(), 3 + 3000 * 102);
    }

    // A real full volume: both saved outputs keep their earlier files, and nothing is left
    // beside them.
    void fullTmpfsKeepsEarlierFiles() {
        const QString folder = files_.filePath("tmpfs");
        QVERIFY(QDir().mkpath(folder));
        const testenv::SmallTmpfs volume(folder, 64);
        // Mounting needs rights that the user running the tests may lack, so the test is skipped
        // then, not failed.
        if (!volume.mounted())
            QSKIP("no permission to mount a tmpfs here");
        const QString results = testenv::WriteFile(folder + "/results.txt", "earlier\r\n");
        const QString csv = testenv::WriteFile(folder + "/temp.csv", "earlier csv\r\n");
        QVERIFY_THROWS_EXCEPTION(
            FileError,
            WriteResultLines(results, QStringList(3000, QString(100, QLatin1Char('x')))));
        // 1,730 events, far more than the volume holds.
        QVERIFY_THROWS_EXCEPTION(
            FileError, ConvertEvtxFile(testenv::Fixture("evtx/pyevtx__issue_43.evtx"), csv));
        QCOMPARE(ReadAll(results), QByteArray("earlier\r\n"));
        QCOMPARE(ReadAll(csv), QByteArray("earlier csv\r\n"));
        // Just the two earlier files: a partial file left by either writer would make it three.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    // Saving renames a new file over the target, which must never replace a device or a pipe.
    void specialFilesAreNotReplaced() {
        const QString fifo = files_.filePath("out.pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY_THROWS_EXCEPTION(FileError, WriteResultLines(fifo, {"x"}));
        // The path must still exist and still not be a regular file, which a rename over it would
        // have made it.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        QVERIFY_THROWS_EXCEPTION(FileError, WriteResultLines(files_.path(), {"x"}));
    }
};

RILLVIEW_TEST_MAIN(TestLoadSave)
#include "test_loadsave.moc"
