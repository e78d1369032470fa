#include "testenv.h"

#include "logdata/logdocument.h"
#include "logdata/results/resultswriter.h"
#include "logdata/rows/rowcache.h"
#include "logdata/search/search.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textlines.h"
#include "platform/errors.h"

#include <unistd.h>

using namespace rillview;

Q_DECLARE_METATYPE(ReadMode)

namespace {

// Numbered lines of varying length, a few MiB so that the count leaves line checkpoints.
QByteArray Lines(int count, const QByteArray& word) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += word + ' ' + QByteArray::number(i) + ' ' + QByteArray(i % 97, 'p') + '\n';
    return bytes;
}

void Replace(const QString& path, const QByteArray& bytes) {
    const QString fresh = path + ".new";
    testenv::WriteFile(fresh, bytes);
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) ==
            0);
}

void RewriteInPlace(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite)); // no truncation: same inode, bytes overwritten
    QCOMPARE(file.write(bytes), bytes.size());
    QVERIFY(file.resize(bytes.size()));
}

// The changes a shown file can go through.
enum class Change { Truncate, TruncateAndRegrow, RewriteSameSize, Replace, Delete };

void Apply(Change change, const QString& path, const QByteArray& original) {
    switch (change) {
    case Change::Truncate:
        QVERIFY(QFile::resize(path, original.size() / 2 + 3)); // cuts a line in two
        break;
    case Change::TruncateAndRegrow:
        QVERIFY(QFile::resize(path, 1000));
        RewriteInPlace(path, Lines(90'000, "other"));
        break;
    case Change::RewriteSameSize: {
        QByteArray shifted = original;
        shifted.replace("row", "ROW");
        shifted.insert(0, "x");
        shifted.chop(1);
        RewriteInPlace(path, shifted);
        break;
    }
    case Change::Replace:
        Replace(path, Lines(70'000, "swapped"));
        break;
    case Change::Delete:
        QVERIFY(QFile::remove(path));
        break;
    }
}

void AddChanges() {
    QTest::addColumn<ReadMode>("mode");
    QTest::addColumn<Change>("change");
    const QList<QPair<const char*, Change>> changes = {
        {"truncated", Change::Truncate},
        {"truncated and regrown", Change::TruncateAndRegrow},
        {"rewritten, same size", Change::RewriteSameSize},
        {"replaced", Change::Replace},
        {"deleted", Change::Delete}};
    for (const auto& [name, change] : changes) {
        QTest::addRow("raw, %s", name) << ReadMode{true, TextEncoding::Ansi} << change;
        QTest::addRow("UTF-8, %s", name) << ReadMode{false, TextEncoding::Utf8} << change;
    }
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestChangingFile : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

private slots:
    // The list's cache is refilled from a file that changed after the load: every row it then
    // holds for the range is the row the file holds now, or the range stays unfilled.
    void refillAfterTheFileChanged_data() { AddChanges(); }
    void refillAfterTheFileChanged() {
        QFETCH(ReadMode, mode);
        QFETCH(Change, change);
        const QByteArray original = Lines(60'000, "row");
        const QString path = dir_.Write(original);
        qint64 lineCount = 0;
        LineCheckpoints checkpoints;
        rillview::CountLogFile(path, mode, lineCount, checkpoints);
        QCOMPARE(lineCount, qint64(60'000));
        QVERIFY(checkpoints.points.size() >= 2);
        const rillview::LineRangeSource read = [&](qint64 first, qint64 last) {
            return ReadRows(*OpenSource(path), mode, first, last, &checkpoints,
                            {.capLongRows = true});
        };
        rillview::RowCacheItems cache = rillview::InitialRowCache(lineCount, read);

        Apply(change, path, original);
        for (const qint64 first : {qint64(45'000), qint64(29'990), qint64(5'000)}) {
            const qint64 last = first + 40;
            const rillview::RefillResult result =
                rillview::RefillRowCache(cache, first, last, read);
            QCOMPARE(result == rillview::RefillResult::ReadFailed, change == Change::Delete);
            QStringList now;
            if (change != Change::Delete)
                now = SplitLines(ReadLineRange(path, mode, first, last)); // from the first byte
            for (qint64 row = first; row <= last; ++row) {
                const TMyListCacheItem* item = rillview::FindCachedRow(cache, row);
                if (change == Change::Delete) {
                    QVERIFY(!item);
                    continue;
                }
                // Rows past a shortened end are not filled and show empty.
                const qsizetype index = qsizetype(row - first);
                const QString expected = index < now.size() ? now[index] : QString();
                QVERIFY(item || index >= now.size());
                QCOMPARE(item ? item->rowtext : QString(), expected);
            }
        }
    }

    // Between a search and a save, any change makes the results refuse: Save leaves its target
    // as it was, Copy and Show Line throw, and the list marks its rows.
    void resultsRefuseAfterTheFileChanged_data() { AddChanges(); }
    void resultsRefuseAfterTheFileChanged() {
        QFETCH(ReadMode, mode);
        QFETCH(Change, change);
        const QByteArray original = Lines(60'000, "row");
        const QString path = dir_.Write(original);
        SearchRequest request;
        request.text = "row 4";
        request.mode = mode;
        SearchResultList results;
        SearchFile(path, request, results);
        QVERIFY(results.size() > 1000);

        Apply(change, path, original);
        QVERIFY(!results.IsCurrent());
        const QString target = dir_.Write("earlier results");
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError,
                                 rillview::WriteResultLines(target, results, -1));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier results"));
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError, results.at(7));
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError, results.SelectedText({{0, 3}}, -1));
        results.Prefetch(0, 3);
        QVERIFY(results.Cached(2)->startsWith("[The file changed since the search."));
    }
};

RILLVIEW_TEST_MAIN(TestChangingFile)
#include "test_changingfile.moc"
