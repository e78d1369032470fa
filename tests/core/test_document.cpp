#include "testenv.h"

#include <QSignalSpy>

#include "logdata/logdocument.h"
#include "logdata/rows/heldrows.h"
#include "logdata/sources/memorysource.h"
#include "platform/errors.h"

using namespace rillview;

Q_DECLARE_METATYPE(ReadMode)

namespace {

QByteArray NumberedLines(int count, const char* word = "line") {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += word + (' ' + QByteArray::number(i)) + (i % 4 ? " ok\n" : " key\n");
    return bytes;
}

QByteArray Encoded(const QByteArray& latin1, const ReadMode& mode) {
    if (mode.raw || UnitWidth(mode.encoding) == 1)
        return latin1;
    // UTF-16 LE with its mark: the load follows the mark whatever the chosen encoding.
    const QString text = QString::fromLatin1(latin1);
    return QByteArray("\xFF\xFE", 2) +
           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A document over a log held in memory, loaded.
struct LoadedDocument {
    LoadedDocument(const QByteArray& bytes, const ReadMode& mode = ReadMode{})
        : log(std::make_shared<MemoryLog>(QStringLiteral("memory.log"), bytes)) {
        document.SetRaw(mode.raw);
        document.SetEncoding(mode.encoding);
        document.BeginLoad(MemoryLog::Opener(log));
        document.Load();
    }
    std::shared_ptr<MemoryLog> log;
    LogDocument document;
};

QString Shown(const RowSource& rows, qint64 index) {
    return DisplayText(rows.RowAt(index));
}

SearchRequest Request(const QString& text, const ReadMode& mode = ReadMode{}) {
    SearchRequest request;
    request.text = text;
    request.caseSensitive = true;
    request.mode = mode;
    return request;
}

} // namespace

// The document without a window: a load, the rows a list would show, a refill, a search, and
// results that go stale, over logs held in memory and on disk.
class TestDocument : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void loadCountsAndCachesTheFirstRows_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::newRow("raw") << ReadMode{true, TextEncoding::Ansi};
        QTest::newRow("UTF-8") << ReadMode{false, TextEncoding::Utf8};
        QTest::newRow("UTF-16 with its mark") << ReadMode{false, TextEncoding::Ansi};
    }
    void loadCountsAndCachesTheFirstRows() {
        QFETCH(ReadMode, mode);
        LoadedDocument loaded(Encoded(NumberedLines(2500), mode), mode);
        LogDocument& document = loaded.document;
        QCOMPARE(document.LineCount(), qint64(2500));
        QCOMPARE(document.RowCache().size(), std::size_t(kRowCacheSize));
        const RowSource& rows = document.Rows();
        QCOMPARE(&rows, static_cast<const RowSource*>(&document.FileLines()));
        QCOMPARE(rows.Count(), qint64(2500));
        QCOMPARE(Shown(rows, 999), QString("line 999 ok"));
        QCOMPARE(rows.LineNumberOf(999), LineNumber(999));
        // Past the cache the list shows nothing until a refill reads the range.
        QCOMPARE(Shown(rows, 2000), QString());

        QSignalSpy changed(&document, &LogDocument::rowsChanged);
        QCOMPARE(document.PrefetchRows(2000, 2039), PrefetchResult::Refilled);
        QCOMPARE(changed.size(), 0); // the view paints the range it asked for anyway
        QCOMPARE(Shown(rows, 2000), QString("line 2000 key"));
        QCOMPARE(document.RowCache().front().rowno, qint64(2000));
        QCOMPARE(document.PrefetchRows(2000, 2039), PrefetchResult::NoRefill);
        // A refill asked for directly may change rows on screen: the view repaints them.
        QCOMPARE(document.RefillRowCache(1500, 1509), PrefetchResult::Refilled);
        QCOMPARE(changed.size(), 1);
        // A hint past the end is clipped to the last line.
        QCOMPARE(document.PrefetchRows(2490, 2600), PrefetchResult::Refilled);
        QCOMPARE(Shown(rows, 2499), QString("line 2499 ok"));
        QCOMPARE(rows.WholeText(2499, -1), QString("line 2499 ok"));
    }

    void failedLoadsKeepWhatTheyMust() {
        LoadedDocument loaded(NumberedLines(10));
        LogDocument& document = loaded.document;
        QSignalSpy loadedSignal(&document, &LogDocument::loaded);
        // A log that cannot be opened keeps the count it had.
        document.BeginLoad(files_.filePath("missing.log"));
        QVERIFY_THROWS_EXCEPTION(FileError, document.Load());
        QCOMPARE(document.LineCount(), qint64(10));
        // A stopped count changes nothing, and says so.
        document.BeginLoad(files_.Write(NumberedLines(50)));
        const RunJob stopped = [](const JobWork& work) {
            JobControl control;
            control.Cancel();
            work(control);
        };
        QVERIFY_THROWS_EXCEPTION(CancelledError, document.Load(stopped));
        QCOMPARE(document.LineCount(), qint64(10));
        // Bytes the strict decoder rejects end the load with the count so far.
        document.SetRaw(false);
        document.SetEncoding(TextEncoding::Utf8);
        document.BeginLoad(files_.Write("one\ntwo\nbad \xFF\nfour\n"));
        QVERIFY_THROWS_EXCEPTION(DecodeError, document.Load());
        QCOMPARE(document.LineCount(), qint64(2));
        QCOMPARE(loadedSignal.size(), 0);
    }

    void searchResultsAreTheRowsInResultsMode() {
        LoadedDocument loaded(NumberedLines(2000));
        LogDocument& document = loaded.document;
        QSignalSpy results(&document, &LogDocument::resultsChanged);
        document.BeginSearch();
        QVERIFY(document.ResultsMode());
        QCOMPARE(document.Rows().Count(), qint64(0));
        const SearchOutcome outcome = document.Search(Request("key"));
        QCOMPARE(outcome.count, qint64(500));
        QCOMPARE(results.size(), 2);
        const RowSource& rows = document.Rows();
        QCOMPARE(&rows, static_cast<const RowSource*>(&document.SearchResults()));
        QCOMPARE(rows.Count(), qint64(500));
        QCOMPARE(rows.Prefetch(0, 39), PrefetchResult::NoRefill);
        QCOMPARE(Shown(rows, 3), QString("line 12 key"));
        // Each result knows its line in the file, for a gutter or a jump back to the file.
        QCOMPARE(rows.LineNumberOf(3), LineNumber(12));
        QCOMPARE(rows.SelectedText({{0, 1}}, -1), QString("line 0 key\r\nline 4 key\r\n"));

        // A new load leaves results mode; the results stay until the next search.
        document.BeginLoad(MemoryLog::Opener(loaded.log));
        QVERIFY(!document.ResultsMode());
        QCOMPARE(document.SearchResults().Count(), qint64(500));

        const QString saved = files_.filePath("saved.txt");
        document.SaveResults(saved, -1);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFline 0 key\r\nline 4 key\r\n"));
        QVERIFY(bytes.endsWith("line 1996 key\r\n"));
    }

    // Once the log changes under the results, every row is marked the same way: those read
    // before the change too, which showed their old text before.
    void staleResultsMarkEveryRow_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("appended") << "append";
        QTest::newRow("rewritten, same size and time") << "rewrite";
        QTest::newRow("replaced") << "replace";
    }
    void staleResultsMarkEveryRow() {
        QFETCH(QString, change);
        LoadedDocument loaded(NumberedLines(4000));
        LogDocument& document = loaded.document;
        document.BeginSearch();
        document.Search(Request("key"));
        const RowSource& rows = document.Rows();
        QCOMPARE(document.PrefetchRows(0, 39), PrefetchResult::NoRefill);
        QCOMPARE(Shown(rows, 5), QString("line 20 key"));
        QVERIFY(!rows.IsStale());
        const std::shared_ptr<const RowSource> snapshot = rows.Snapshot();

        const FileIdentity before = loaded.log->Identity();
        if (change == "append") {
            loaded.log->Append("more key\n");
        } else if (change == "rewrite") {
            QByteArray other = loaded.log->Bytes();
            other.replace("key", "KEY");
            loaded.log->Rewrite(other);
            loaded.log->SetModifiedNs(before.modifiedNs);
            QCOMPARE(loaded.log->Identity(), before);
        } else {
            loaded.log->Replace(loaded.log->Bytes());
        }

        QSignalSpy changed(&document, &LogDocument::rowsChanged);
        // A range not yet read finds the change; one already read needs its identity to hold.
        const qint64 first = change == "rewrite" ? 500 : 0;
        QCOMPARE(document.PrefetchRows(first, first + 39), PrefetchResult::RowsMarked);
        QCOMPARE(changed.size(), 1);
        const QString marked = "[" + FileChangedText() + "]";
        for (const qint64 index : {qint64(0), qint64(5), qint64(39), qint64(520), qint64(999)}) {
            QCOMPARE(Shown(rows, index), marked);
            QVERIFY(rows.RowAt(index).stale);
        }
        QVERIFY(rows.IsStale());
        QVERIFY_THROWS_EXCEPTION(StaleResultsError, rows.WholeText(5, -1));
        QVERIFY_THROWS_EXCEPTION(StaleResultsError, rows.SelectedText({{0, 0}}, -1));
        // A snapshot taken before the change (an Analyze window) finds it on its own.
        QCOMPARE(snapshot->Prefetch(first, first + 39), PrefetchResult::RowsMarked);
        QCOMPARE(Shown(*snapshot, 5), marked);
    }

    // A row past the row limit is a value that says it was cut; both sources show it with the
    // marker and give the whole line on demand.
    void cutRowOverBothSources() {
        const QByteArray longLine = "key" + QByteArray(kRowCharLimit + 5, 'x') + "end";
        LoadedDocument loaded("first\n" + longLine + "\nlast key\n");
        LogDocument& document = loaded.document;
        const QString whole = QString::fromLatin1(longLine);
        const QString shown =
            whole.left(qsizetype(kRowCharLimit)) + RowContinuesMarker(longLine.size());

        const Row fileRow = document.Rows().RowAt(1);
        QVERIFY(fileRow.cut);
        QCOMPARE(fileRow.fullLength, qint64(longLine.size()));
        QCOMPARE(fileRow.text.size(), qsizetype(kRowCharLimit));
        QVERIFY(DisplayText(fileRow) == shown);
        QVERIFY(document.Rows().WholeText(1, -1) == whole);
        QCOMPARE(document.Rows().SelectedText({{1, 2}}, -1), whole + "\r\nlast key\r\n");
        QVERIFY_THROWS_EXCEPTION(Error, document.Rows().WholeText(1, 1024));
        // The joined text of a range keeps the shown form, marker and all.
        QVERIFY(document.ReadLineRange(document.CurrentLogFile(), 0, 2) ==
                "first\r\n" + shown + "\r\nlast key");

        document.BeginSearch();
        document.Search(Request("key"));
        const RowSource& results = document.Rows();
        QCOMPARE(results.Count(), qint64(2));
        QCOMPARE(results.Prefetch(0, 1), PrefetchResult::NoRefill);
        const Row resultRow = results.RowAt(0);
        QVERIFY(resultRow.cut);
        QCOMPARE(resultRow.line, LineNumber(1));
        QVERIFY(DisplayText(resultRow) == shown);
        QVERIFY(results.WholeText(0, -1) == whole);
        QCOMPARE(results.RowTexts().back(), QString("last key"));
    }

    // The Analyze window's snapshot of the row cache keeps the cache's order and duplicates,
    // and later refills do not reach it.
    void cacheSnapshotKeepsItsOrder() {
        LoadedDocument loaded(NumberedLines(3000));
        LogDocument& document = loaded.document;
        document.PrefetchRows(2000, 2009);
        document.PrefetchRows(5, 14); // cached already: nothing moves
        const std::shared_ptr<const RowSource> snapshot = document.Rows().Snapshot();
        QCOMPARE(snapshot->Count(), qint64(kRowCacheSize));
        QCOMPARE(Shown(*snapshot, 0), QString("line 2000 key"));
        QCOMPARE(Shown(*snapshot, 10), QString("line 0 key"));
        QCOMPARE(snapshot->LineNumberOf(10), LineNumber(0));
        document.PrefetchRows(2500, 2509);
        QCOMPARE(Shown(*snapshot, 0), QString("line 2000 key"));
        QCOMPARE(snapshot->Texts().size(), qsizetype(kRowCacheSize));

        const auto held = HeldRows::OfTexts({"a", "a", "b"});
        QCOMPARE(held->Texts(), QStringList({"a", "a", "b"}));
        QCOMPARE(held->SelectedText({{1, 2}}, -1, false), QString("a\r\nb"));
    }

    // The whole file's rows stream front to back, as many as the count says.
    void fileRowsStreamEveryLine() {
        LoadedDocument loaded(NumberedLines(1500));
        LogDocument& document = loaded.document;
        QStringList lines;
        JobControl control;
        document.FileLines().ForEachLine([&](const QString& line) { lines.append(line); }, -1,
                                         &control);
        QCOMPARE(lines.size(), qsizetype(1500));
        QCOMPARE(lines[1499], QString("line 1499 ok"));
        QCOMPARE(control.total(), qint64(1500));
        // A log cut short after the count gives empty rows past its new end.
        loaded.log->Truncate(loaded.log->Bytes().indexOf("line 1000 "));
        QStringList rows;
        document.FileLines().ForEachRow([&](const Row& row) { rows.append(DisplayText(row)); });
        QCOMPARE(rows.size(), qsizetype(1500));
        QCOMPARE(rows[999], QString("line 999 ok"));
        QCOMPARE(rows[1000], QString());
    }

    // A log held in memory tells its changes apart as a file's identity would.
    void memoryLogIdentity() {
        MemoryLog log(QStringLiteral("m"), "abc\n");
        const FileIdentity start = log.Identity();
        QCOMPARE(start.size, qint64(4));
        const std::unique_ptr<ByteSource> source =
            MemoryLog::Opener(std::make_shared<MemoryLog>(QStringLiteral("n"), "0123456789"))
                ->Open();
        char bytes[8] = {};
        QCOMPARE(source->ReadAt(ByteOffset(6), bytes, sizeof bytes), std::size_t(4));
        QCOMPARE(QByteArray(bytes, 4), QByteArray("6789"));
        QCOMPARE(source->ReadAt(ByteOffset(20), bytes, sizeof bytes), std::size_t(0));
        log.Append("d");
        QVERIFY(log.Identity().modifiedNs > start.modifiedNs);
        QCOMPARE(log.Identity().inode, start.inode);
        log.Replace("abc\n");
        QVERIFY(log.Identity().inode != start.inode);
    }
};

RILLVIEW_TEST_MAIN(TestDocument)
#include "test_document.moc"
