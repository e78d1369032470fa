#include "testenv.h"

#include <QSignalSpy>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "followreference.h"
#include "logdata/logdocument.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/growth.h"
#include "platform/errors.h"

using namespace rillview;
using namespace testfollow;

Q_DECLARE_METATYPE(ReadMode)

namespace {

void FollowToTheEnd(LogDocument& document, qint64 budget) {
    for (int guard = 0; guard < 100000 && document.FollowStep(budget).more; ++guard) {
    }
}

// A loaded document over a log held in memory, following it.
struct FollowedLog {
    FollowedLog(const QByteArray& bytes, const ReadMode& mode)
        : log(std::make_shared<MemoryLog>(QStringLiteral("memory.log"), bytes)) {
        document.SetRaw(mode.raw);
        document.SetEncoding(mode.encoding);
        document.BeginLoad(MemoryLog::Opener(log));
        document.Load();
        document.SetFollowing(true);
    }
    std::shared_ptr<MemoryLog> log;
    LogDocument document;
};

// An opener that counts the bytes read through it.
class CountingOpener : public SourceOpener {
public:
    CountingOpener(SharedOpener inner, std::shared_ptr<std::atomic<qint64>> read)
        : inner_(std::move(inner)), read_(std::move(read)) {}
    std::unique_ptr<ByteSource> Open() const override {
        return std::make_unique<Source>(inner_->Open(), read_);
    }
    FileIdentity Identity() const override { return inner_->Identity(); }
    QString Name() const override { return inner_->Name(); }
    bool Exists() const override { return inner_->Exists(); }

private:
    class Source : public ByteSource {
    public:
        Source(std::unique_ptr<ByteSource> inner, std::shared_ptr<std::atomic<qint64>> read)
            : inner_(std::move(inner)), read_(std::move(read)) {}
        std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
            const std::size_t got = inner_->ReadAt(offset, buffer, size);
            *read_ += qint64(got);
            return got;
        }
        FileIdentity Identity() const override { return inner_->Identity(); }
        QString Name() const override { return inner_->Name(); }

    private:
        std::unique_ptr<ByteSource> inner_;
        std::shared_ptr<std::atomic<qint64>> read_;
    };
    SharedOpener inner_;
    std::shared_ptr<std::atomic<qint64>> read_;
};

QByteArray Lines(int from, int count, const char* word = "line") {
    QByteArray bytes;
    for (int i = from; i < from + count; ++i)
        bytes += word + (' ' + QByteArray::number(i)) + (i % 3 ? " ok\n" : " key\n");
    return bytes;
}

void AppendToFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
        qFatal("cannot append to %s", qPrintable(path));
}

// Loads and follows the log `opener` opens in `mode`, counting the bytes read into `read`.
void FollowCounted(LogDocument& document, const ReadMode& mode, SharedOpener opener,
                   const std::shared_ptr<std::atomic<qint64>>& read) {
    document.SetRaw(mode.raw);
    document.SetEncoding(mode.encoding);
    document.BeginLoad(std::make_shared<CountingOpener>(std::move(opener), read));
    document.Load();
    document.SetFollowing(true);
}

} // namespace

// Following a growing log without a window: what an append, a rewrite, a rotation and a
// deletion do to the counts and rows, held against lines split here after every step.
class TestFollow : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    // Appends cut anywhere (inside a CR LF pair, a character, a UTF-16 unit), taken in steps of
    // a few bytes and all at once: the count and every row match the reference after each one,
    // and an unfinished last line is shown, then replaced, never counted twice.
    void appendsMatchTheReference_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<QByteArray>("bytes");
        const QString text = QStringLiteral(
            "alpha\r\nbeta \u00e9t\u00e9\rgamma \U0001F600 key\n\ndelta\r\r\nepsilon\r"
            "\n\u00fc\u00dfzeta key\rlast line without end");
        for (const ReadMode mode :
             {ReadMode{true, TextEncoding::Ansi}, ReadMode{false, TextEncoding::Ansi},
              ReadMode{false, TextEncoding::Utf8}, ReadMode{false, TextEncoding::Unicode},
              ReadMode{false, TextEncoding::BigEndianUnicode}}) {
            const QString name = mode.raw ? QStringLiteral("raw") : EncodingName(mode.encoding);
            const bool latin1 = mode.raw || mode.encoding == TextEncoding::Ansi;
            QByteArray bytes = Encode(
                latin1 ? QString(text).replace(QStringLiteral("\U0001F600"), "x") : text, mode);
            if (mode.encoding == TextEncoding::Unicode && !mode.raw)
                bytes.prepend("\xFF\xFE");
            QTest::newRow(qPrintable(name)) << mode << bytes;
        }
        // UTF-7 ends a line inside an encoded run too ("+AAo-" is an LF).
        QTest::newRow("UTF-7") << ReadMode{false, TextEncoding::Utf7}
                               << QByteArray(
                                      "one +AOk-t+AOk-\r\ntwo+AAo-three\r\rfour key\n+AOk-nd");
    }
    void appendsMatchTheReference() {
        QFETCH(ReadMode, mode);
        QFETCH(QByteArray, bytes);
        for (const int chunk : {1, 2, 3, 5, 7}) {
            for (const qint64 budget : {qint64(1), qint64(1) << 20}) {
                FollowedLog followed(bytes.left(chunk), mode);
                LogDocument& document = followed.document;
                for (qsizetype at = chunk; at < bytes.size() + chunk; at += chunk) {
                    followed.log->Append(bytes.mid(at, chunk));
                    FollowToTheEnd(document, budget);
                    const QByteArray now = followed.log->Bytes();
                    const QStringList expected = ReferenceLines(now, mode);
                    const QString where = QStringLiteral("chunk %1, budget %2, %3 bytes")
                                              .arg(chunk)
                                              .arg(budget)
                                              .arg(now.size());
                    QVERIFY2(document.LineCount() == std::max<qint64>(1, expected.size()),
                             qPrintable(where + ": " + QString::number(document.LineCount()) +
                                        " lines, expected " + QString::number(expected.size())));
                    const QStringList shown = ShownRows(document);
                    QVERIFY2(
                        shown == (expected.isEmpty() ? QStringList{QString()} : expected),
                        qPrintable(where + ": " + shown.join('|') + " != " + expected.join('|')));
                }
            }
        }
    }

    // A log that grows by megabytes is counted a step at a time from where the count ended:
    // the checkpoints grow and keep what they held, and each step reads only new bytes (and
    // the last line again, when it ends).
    void aGrowingLogIsCountedFromItsEnd_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16") << ReadMode{false, TextEncoding::Unicode};
    }
    void aGrowingLogIsCountedFromItsEnd() {
        QFETCH(ReadMode, mode);
        const auto text = [&](int from, int count) {
            return Encode(QString::fromLatin1(Lines(from, count)), mode);
        };
        auto log = std::make_shared<MemoryLog>(QStringLiteral("big.log"), text(0, 150'000));
        auto read = std::make_shared<std::atomic<qint64>>(0);
        LogDocument document;
        FollowCounted(document, mode, MemoryLog::Opener(log), read);
        const std::vector<LineCheckpoint> before = document.Checkpoints().points;
        QVERIFY(before.size() >= 2);

        const QByteArray appended = text(150'000, 400'000) + Encode("unfinished", mode);
        log->Append(appended);
        *read = 0;
        QSignalSpy grown(&document, &LogDocument::grown);
        int steps = 0;
        while (document.FollowStep(1 << 20).more)
            ++steps;
        QVERIFY(steps >= appended.size() / (1 << 20) - 1);
        QCOMPARE(grown.size(), steps + 1);
        QCOMPARE(document.LineCount(), qint64(550'001));
        // New bytes once, the unfinished line and fingerprints again: far less than the log.
        QVERIFY2(read->load() < appended.size() + appended.size() / 4,
                 qPrintable(QString::number(read->load())));
        const auto& points = document.Checkpoints().points;
        QVERIFY(points.size() > before.size() + 3);
        for (std::size_t i = 0; i < before.size(); ++i) {
            QCOMPARE(points[i].byteOffset, before[i].byteOffset);
            QCOMPARE(points[i].lineNumber, before[i].lineNumber);
        }
        // Rows near the end are read from the new checkpoints.
        QCOMPARE(document.RefillRowCache(549'990, 550'000), PrefetchResult::Refilled);
        QCOMPARE(DisplayText(document.FileLines().RowAt(549'999)), QString("line 549999 key"));
        QCOMPARE(DisplayText(document.FileLines().RowAt(550'000)), QString("unfinished"));
        *read = 0;
        QCOMPARE(document.RefillRowCache(500'000, 500'010), PrefetchResult::Refilled);
        QVERIFY2(read->load() < 3 * kCheckpointSpacing, qPrintable(QString::number(read->load())));
    }

    // A log that grows a few lines at a time, as a busy logger writes it, gains checkpoints as
    // it grows (every step ends at a line end), so that rows near its end are read from one near
    // them, never from the start.
    void smallAppendsAddCheckpoints_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16 BE") << ReadMode{false, TextEncoding::BigEndianUnicode};
    }
    void smallAppendsAddCheckpoints() {
        QFETCH(ReadMode, mode);
        const auto text = [&](int from, int count) {
            QByteArray lines = Lines(from, count);
            if (!mode.raw && from % 2)
                lines.replace("\n", "\r\n");
            return Encode(QString::fromLatin1(lines), mode);
        };
        auto log = std::make_shared<MemoryLog>(QStringLiteral("small.log"), text(0, 10));
        auto read = std::make_shared<std::atomic<qint64>>(0);
        LogDocument document;
        FollowCounted(document, mode, MemoryLog::Opener(log), read);
        int lines = 10;
        while (log->Bytes().size() < 3 * kCheckpointSpacing) {
            log->Append(text(lines, 51));
            lines += 51;
            FollowToTheEnd(document, 1 << 20);
        }
        QCOMPARE(document.LineCount(), qint64(lines));
        const auto& points = document.Checkpoints().points;
        QVERIFY2(points.size() >= 2, qPrintable(QString::number(points.size())));
        const QStringList expected = ReferenceLines(log->Bytes(), mode);
        for (const LineCheckpoint& point : points) {
            const qint64 line = point.lineNumber.value();
            QCOMPARE(document.RefillRowCache(line, line + 1), PrefetchResult::Refilled);
            QCOMPARE(DisplayText(document.FileLines().RowAt(line)), expected[line]);
        }
        *read = 0;
        QCOMPARE(document.RefillRowCache(lines - 20, lines - 1), PrefetchResult::Refilled);
        QCOMPARE(DisplayText(document.FileLines().RowAt(lines - 1)), expected.last());
        QVERIFY2(read->load() < 2 * kCheckpointSpacing, qPrintable(QString::number(read->load())));
    }

    void changesAreToldApart() {
        FollowedLog followed(Lines(0, 100'000), ReadMode{});
        MemoryLog& log = *followed.log;
        LogDocument& document = followed.document;
        const auto classify = [&] {
            return ClassifyChange(*MemoryLog::Opener(followed.log), document.Log().marks,
                                  document.Checkpoints());
        };
        QCOMPARE(classify(), LogChange::Unchanged);
        log.Append("more\n");
        QCOMPARE(classify(), LogChange::Appended);
        FollowToTheEnd(document, 1 << 20);
        QCOMPARE(classify(), LogChange::Unchanged);

        const QByteArray bytes = log.Bytes();
        // Written over in the middle and grown: the head and the counted end are as they were,
        // a checkpoint's bytes are not.
        QVERIFY(!document.Checkpoints().points.empty());
        QByteArray middle = bytes;
        middle[qsizetype(document.Checkpoints().points.front().byteOffset.value()) - 5] = 'X';
        log.Rewrite(middle + "appended\n");
        QCOMPARE(classify(), LogChange::Rewritten);
        // Written over in place at the same size: the time tells.
        log.Rewrite(middle);
        QCOMPARE(classify(), LogChange::Rewritten);
        // A rewrite that grows the log is no append when its head differs.
        log.Rewrite("other head\n" + bytes);
        QCOMPARE(classify(), LogChange::Rewritten);
        // The copy-and-truncate rotation.
        log.Rewrite(bytes);
        log.Truncate(0);
        QCOMPARE(classify(), LogChange::Rewritten);
        log.Append("x" + bytes);
        QCOMPARE(classify(), LogChange::Rewritten); // longer than before, with another head
        log.Replace(bytes);
        QCOMPARE(classify(), LogChange::Replaced);
        log.Remove();
        QCOMPARE(classify(), LogChange::Missing);
    }

    // In results mode what is appended is searched with the same request: the results grow,
    // an unfinished line found once is not found twice, and while the log is followed an append
    // leaves them current; without following it makes them stale, as before.
    void resultsGrowWithTheLog_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16") << ReadMode{false, TextEncoding::BigEndianUnicode};
        QTest::newRow("UTF-7 (texts held)") << ReadMode{false, TextEncoding::Utf7};
    }
    void resultsGrowWithTheLog() {
        QFETCH(ReadMode, mode);
        const auto encode = [&](const QByteArray& latin1) {
            return Encode(QString::fromLatin1(latin1), mode);
        };
        FollowedLog followed(encode(Lines(0, 3000) + "tail k"), mode);
        LogDocument& document = followed.document;
        document.BeginSearch();
        SearchRequest request;
        request.text = "key";
        request.caseSensitive = true;
        request.mode = mode;
        QCOMPARE(document.Search(request).count, qint64(1000));
        document.SetFollowing(true);
        QSignalSpy grown(&document, &LogDocument::grown);

        const auto expected = [&] {
            QStringList matching;
            for (const QString& line : ReferenceLines(followed.log->Bytes(), mode))
                if (line.contains("key"))
                    matching << line;
            return matching;
        };
        // The unfinished line matches once it has its word, and stays one result.
        for (const QByteArray& piece :
             {QByteArray("e"), QByteArray("y"), QByteArray(" here"), QByteArray("\n"),
              Lines(3000, 30), QByteArray("x key\r\n")}) {
            followed.log->Append(encode(piece));
            FollowToTheEnd(document, 1 << 20);
            const RowSource& rows = document.Rows();
            QVERIFY(!rows.IsStale());
            QCOMPARE(rows.Texts(), expected());
            QCOMPARE(grown.last().at(1).toLongLong(), rows.Count());
        }
        QCOMPARE(document.Rows().Count(), qint64(1000 + 1 + 10 + 1));
        QCOMPARE(document.Rows().LineNumberOf(1000), LineNumber(3000));

        // Without following, an append is a change of the log.
        document.SetFollowing(false);
        followed.log->Append(encode("late key\n"));
        if (mode.encoding != TextEncoding::Utf7 || mode.raw)
            QVERIFY(document.Rows().IsStale());
    }

    void linesAndResultsAreFoundByNumber() {
        FollowedLog followed(Lines(0, 30), ReadMode{});
        LogDocument& document = followed.document;
        QCOMPARE(document.RowOfLine(1, 100), qint64(0));
        QCOMPARE(document.RowOfLine(30, 100), qint64(29));
        QVERIFY_THROWS_EXCEPTION(Error, document.RowOfLine(0, 100));
        QVERIFY_THROWS_EXCEPTION(Error, document.RowOfLine(31, 100));
        QVERIFY_THROWS_EXCEPTION(Error, document.RowOfLine(20, 10)); // past the list's rows
        document.BeginSearch();
        SearchRequest request;
        request.text = "key";
        request.caseSensitive = true;
        document.Search(request);
        // Results at lines 1, 4, 7, ... (1-based): the nearest at or after the one asked for.
        QCOMPARE(document.RowOfLine(1, 100), qint64(0));
        QCOMPARE(document.RowOfLine(2, 100), qint64(1));
        QCOMPARE(document.RowOfLine(28, 100), qint64(9));
        try {
            document.RowOfLine(29, 100);
            QFAIL("no result after line 28");
        } catch (const Error& error) {
            QCOMPARE(error.message(), QString("No search result is at line 29 or after it."));
        }
        // Show in File: the result's line, and the results are released as a load does.
        QSignalSpy results(&document, &LogDocument::resultsChanged);
        QCOMPARE(document.ShowResultInFile(3), LineNumber(9));
        QVERIFY(!document.ResultsMode());
        QCOMPARE(document.SearchResults().Count(), qint64(0));
        QCOMPARE(results.size(), 1);
        QCOMPARE(document.Rows().Count(), qint64(30));
        QCOMPARE(document.LastSearch().text, QString("key"));
    }

    void badBytesAndAConvertedLogAreNotFollowed() {
        FollowedLog followed("one\n", ReadMode{false, TextEncoding::Utf8});
        LogDocument& document = followed.document;
        QSignalSpy stopped(&document, &LogDocument::followStopped);
        followed.log->Append("two \xFF\nthree\n");
        QCOMPARE(document.FollowStep(1 << 20).change, LogChange::Unreadable);
        QCOMPARE(stopped.size(), 1);
        QVERIFY(stopped.first().at(1).toString().contains("byte offset"));
        QVERIFY(!document.IsFollowing());
        QCOMPARE(document.LineCount(), qint64(1)); // the rows shown stay

        // The event CSV shown in place of an event log: its name, not the CSV's, is reopened.
        const QString csv = files_.Write("\"a\"\n");
        LogDocument converted;
        converted.BeginLoad(QStringLiteral("/logs/System.EVTX"));
        converted.SetCurrentLogFile(csv);
        converted.Load();
        converted.BeginLoad(csv); // a change of encoding loads the CSV again
        converted.Load();
        QCOMPARE(converted.SourcePath(), QString("/logs/System.EVTX"));
        QVERIFY(converted.ShowsConvertedLog());
        converted.SetFollowing(true);
        AppendToFile(csv, "\"b\"\n");
        QCOMPARE(converted.FollowStep(1 << 20).change, LogChange::Unchanged);
        QCOMPARE(converted.LineCount(), qint64(1));
    }

    // A real file on disk, changed by a writer thread while the document follows it through its
    // change notices: appends in bursts with lines cut anywhere, the copy-and-truncate rotation,
    // the create rotation, and the end of the file.
    void aWriterThreadIsFollowedOnDisk_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16") << ReadMode{false, TextEncoding::Unicode};
    }
    void aWriterThreadIsFollowedOnDisk() {
        QFETCH(ReadMode, mode);
        const auto encode = [&](const QString& text) { return Encode(text, mode); };
        const QString path = files_.NextPath();
        testenv::WriteFile(path, encode("first\n"));
        LogDocument document;
        document.SetRaw(mode.raw);
        document.SetEncoding(mode.encoding);
        document.BeginLoad(path);
        document.Load();
        document.SetFollowing(true);
        int reloads = 0;
        connect(&document, &LogDocument::reloadNeeded, &document, [&] {
            ++reloads;
            document.BeginLoad(path);
            document.Load();
        });
        const auto matches = [&](const QByteArray& bytes) {
            const QStringList expected = ReferenceLines(bytes, mode);
            return document.LineCount() == std::max<qint64>(1, expected.size()) &&
                   ShownRows(document) == (expected.isEmpty() ? QStringList{""} : expected);
        };
        const auto onDisk = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };

        // Bursts of lines written in pieces of odd sizes while the document follows.
        std::atomic<bool> written{false};
        std::thread writer([&] {
            const QByteArray bytes = encode(QString::fromUtf8(Lines(0, 3000, "w\u00e9rd")));
            for (qsizetype at = 0; at < bytes.size(); at += 997) {
                AppendToFile(path, bytes.mid(at, 997));
                if (at % (997 * 20) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            written = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(written && matches(onDisk()), 20000);
        writer.join();
        QCOMPARE(document.LineCount(), qint64(3001));

        // Copy and truncate: the log is cut to nothing, then written again.
        std::thread([&] {
            QFile file(path);
            if (file.open(QIODevice::ReadWrite))
                file.resize(0);
        }).join();
        QTRY_VERIFY_WITH_TIMEOUT(reloads == 1 && matches(onDisk()), 10000);
        std::thread([&] { AppendToFile(path, encode("after truncation\nand more")); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(matches(onDisk()), 10000);
        QCOMPARE(document.LineCount(), qint64(2));

        // Rename and create: the new file at the name is followed.
        std::thread([&] {
            QFile::rename(path, path + ".1");
            testenv::WriteFile(path, encode("new generation\n"));
        }).join();
        QTRY_VERIFY_WITH_TIMEOUT(reloads == 2 && matches(onDisk()), 10000);
        std::thread([&] { AppendToFile(path, encode("second line\n")); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(matches(onDisk()), 10000);
        QCOMPARE(document.LineCount(), qint64(2));

        // Deleted: following stops, the rows stay.
        QSignalSpy stopped(&document, &LogDocument::followStopped);
        std::thread([&] { QFile::remove(path); }).join();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);
        QCOMPARE(stopped.first().at(0).value<LogChange>(), LogChange::Missing);
        QVERIFY(!document.IsFollowing());
        QCOMPARE(document.LineCount(), qint64(2));
        QCOMPARE(DisplayText(document.FileLines().RowAt(1)), QString("second line"));
    }

    // Lines written to the log after the last look at it, and then the log renamed away (a new
    // one created at the name, or not yet) or deleted: the old file's tail is counted, and its
    // rows read from it, before the new file is asked for or following stops.
    void theTailOfARotatedLogIsCounted_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed, new file created") << "rotate";
        QTest::newRow("renamed, no file yet") << "rename";
        QTest::newRow("deleted") << "delete";
    }
    void theTailOfARotatedLogIsCounted() {
        QFETCH(QString, change);
        const QString path = files_.Write(Lines(0, 10));
        LogDocument document;
        document.BeginLoad(path);
        document.Load();
        document.SetFollowing(true);
        FollowToTheEnd(document, 1 << 20);
        QSignalSpy reloads(&document, &LogDocument::reloadNeeded);
        QSignalSpy stopped(&document, &LogDocument::followStopped);

        const QByteArray tail = Lines(10, 5) + "unfinished";
        AppendToFile(path, tail);
        const QStringList expected = ReferenceLines(Lines(0, 10) + tail, ReadMode{});
        if (change == "delete")
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(QFile::rename(path, path + ".1"));
        if (change == "rotate")
            testenv::WriteFile(path, "new generation\n");
        FollowToTheEnd(document, 64);
        QCOMPARE(document.LineCount(), qint64(expected.size()));
        QCOMPARE(ShownRows(document), expected);
        QStringList read;
        for (const Row& row : document.FileLines().ReadRows(8, 15))
            read << DisplayText(row);
        QCOMPARE(read, expected.mid(8));
        QCOMPARE(reloads.size(), change == "rotate" ? 1 : 0);

        if (change == "rename") {
            testenv::WriteFile(path, "new generation\n");
            FollowToTheEnd(document, 64);
            QCOMPARE(reloads.size(), 1);
            QCOMPARE(reloads.first().at(0).value<LogChange>(), LogChange::Replaced);
        } else if (change == "delete") {
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 5000);
            QCOMPARE(stopped.first().at(0).value<LogChange>(), LogChange::Missing);
            QCOMPARE(ShownRows(document), expected);
        }
        QCOMPARE(document.LineCount(), qint64(expected.size()));
    }

    // A file that cannot be read any more (here: a folder now stands at its name) stops
    // following with one notice.
    void anUnreadableLogStopsFollowing() {
        const QString path = files_.Write("one\n");
        LogDocument document;
        document.BeginLoad(path);
        document.Load();
        document.SetFollowing(true);
        QSignalSpy stopped(&document, &LogDocument::followStopped);
        QFile::remove(path);
        QVERIFY(QDir().mkdir(path));
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 5000);
        QCOMPARE(stopped.first().at(0).value<LogChange>(), LogChange::Unreadable);
        QTest::qWait(1200);
        QCOMPARE(stopped.size(), 1);
        QDir().rmdir(path);
    }
};

RILLVIEW_TEST_MAIN(TestFollow)
#include "test_follow.moc"
