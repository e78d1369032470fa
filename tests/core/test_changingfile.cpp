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

// A control that makes a change to the log once the job has read `at` bytes of it.
class ChangeWhileRunning : public rillview::JobControl {
public:
    ChangeWhileRunning(qint64 at, std::function<void()> change)
        : at_(at), change_(std::move(change)) {}
    bool changed = false;

protected:
    void Stepped() override {
        if (!changed && done() >= at_) {
            changed = true;
            change_();
        }
    }

private:
    const qint64 at_;
    const std::function<void()> change_;
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestChangingFile : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

private slots:
    // A log replaced, cut short or written over while its lines are counted fails the load with
    // a message that says so, instead of a count of one file shown with the rows of another; one
    // that only grew meanwhile is counted as it was read.
    void countNoticesAChangeWhileItRuns_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<int>("change"); // a Change, or -1 for an append
        QTest::addColumn<QString>("message");
        const QList<QPair<const char*, int>> changes = {
            {"truncated", int(Change::Truncate)},
            {"truncated and regrown", int(Change::TruncateAndRegrow)},
            {"rewritten, same size", int(Change::RewriteSameSize)},
            {"replaced", int(Change::Replace)},
            {"appended to", -1}};
        for (const auto& [name, change] : changes) {
            const QString message = change == int(Change::Replace) ? "was replaced by another file"
                                    : change < 0                   ? QString()
                                                 : "was cut short or written over";
            QTest::addRow("raw, %s", name)
                << ReadMode{true, TextEncoding::Ansi} << change << message;
            QTest::addRow("UTF-8, %s", name)
                << ReadMode{false, TextEncoding::Utf8} << change << message;
            QTest::addRow("Unicode, %s", name)
                << ReadMode{false, TextEncoding::Unicode} << change << message;
        }
    }
    void countNoticesAChangeWhileItRuns() {
        QFETCH(ReadMode, mode);
        QFETCH(int, change);
        QFETCH(QString, message);
        const QByteArray original = Lines(60'000, "row");
        const QString path = dir_.Write(original);
        ChangeWhileRunning control(original.size() * 2 / 3, [&] {
            if (change < 0) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::Append));
                file.write(Lines(100, "more"));
            } else {
                Apply(Change(change), path, original);
            }
        });
        qint64 lineCount = 0;
        LineCheckpoints checkpoints;
        try {
            rillview::CountLogFile(path, mode, lineCount, checkpoints, &control);
            QVERIFY2(message.isEmpty(), "no error");
            QVERIFY(lineCount >= 60'000 || mode.encoding == TextEncoding::Unicode);
        } catch (const rillview::FileError& error) {
            QVERIFY2(!message.isEmpty(), qPrintable(error.message()));
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
            QVERIFY(error.message().contains(path));
            QVERIFY(checkpoints.points.empty());
        }
        QVERIFY(control.changed);
    }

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
