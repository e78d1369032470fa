#include "testenv.h"

#include "logdata/rows/copytext.h"
#include "logdata/rows/filerows.h"
#include "logdata/rows/heldrows.h"
#include "logdata/rows/rowcache.h"
#include "platform/errors.h"

using namespace rillview;

namespace {

QString Line(qint64 row) {
    return QStringLiteral("line %1").arg(row);
}

// A file of `lines` numbered lines that records every read it is asked for.
struct FakeFile {
    qint64 lines = 0;
    bool fail = false;
    QList<QPair<qint64, qint64>> reads;

    LineRangeSource Source() {
        return [this](qint64 first, qint64 last) {
            reads.append({first, last});
            if (fail)
                throw FileError(QStringLiteral("gone"));
            std::vector<Row> out;
            for (qint64 row = first; row <= last && row < lines; ++row)
                out.push_back(RowOfText(Line(row), LineNumber(row)));
            return out;
        };
    }
};

QList<qint64> RowNumbers(const RowCacheItems& cache) {
    QList<qint64> rows;
    for (const TMyListCacheItem& item : cache)
        rows.append(item.rowno);
    return rows;
}

} // namespace

class TestRowCache : public QObject {
    Q_OBJECT

private slots:
    void initialCacheHoldsTheFirstRows_data() {
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<int>("entries");
        QTest::newRow("empty file counted as one line") << qint64(1) << 1;
        QTest::newRow("small file") << qint64(5) << 5;
        QTest::newRow("exactly the cache") << qint64(1000) << 1000;
        QTest::newRow("larger than the cache") << qint64(5000) << 1000;
    }
    void initialCacheHoldsTheFirstRows() {
        QFETCH(qint64, lines);
        QFETCH(int, entries);
        FakeFile file{lines, false, {}};
        const RowCacheItems cache = InitialRowCache(lines, file.Source());
        QCOMPARE(int(cache.size()), entries);
        QCOMPARE(file.reads, (QList<QPair<qint64, qint64>>{{0, kRowCacheSize - 1}}));
        for (int i = 0; i < entries; ++i) {
            QCOMPARE(cache[size_t(i)].rowno, qint64(i));
            QCOMPARE(cache[size_t(i)].rowtext, i < lines ? Line(i) : QString());
        }
    }

    // The new range goes to the front; the rows before it move behind it in their order.
    void refillMovesNewRowsToTheFront() {
        FakeFile file{5000, false, {}};
        RowCacheItems cache = InitialRowCache(5000, file.Source());
        QCOMPARE(RefillRowCache(cache, 3000, 3019, file.Source()), RefillResult::Filled);
        QCOMPARE(cache.size(), size_t(1000));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(cache[size_t(i)].rowtext, Line(3000 + i));
        QCOMPARE(cache[20].rowno, qint64(0));
        QCOMPARE(cache[999].rowno, qint64(979));

        file.reads.clear();
        QCOMPARE(RefillRowCache(cache, 3005, 3010, file.Source()), RefillResult::AlreadyCached);
        QVERIFY(file.reads.isEmpty());
        QCOMPARE(FindCachedRow(cache, 3010)->rowtext, Line(3010));
        QVERIFY(!FindCachedRow(cache, 980));

        // A range that overlaps the cache (a followed log's end scrolled down) reads only the
        // rows the cache lacks, and still puts the whole range in front in order.
        QCOMPARE(RefillRowCache(cache, 3010, 3029, file.Source()), RefillResult::Filled);
        QCOMPARE(file.reads, (QList<QPair<qint64, qint64>>{{3020, 3029}}));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(cache[size_t(i)].rowtext, Line(3010 + i));
    }

    void refillLongerThanTheCacheFillsOnlyTheCache() {
        FakeFile file{5000, false, {}};
        RowCacheItems cache = InitialRowCache(5000, file.Source());
        QCOMPARE(RefillRowCache(cache, 2000, 3499, file.Source()), RefillResult::Filled);
        QCOMPARE(cache.size(), size_t(1000));
        QCOMPARE(cache.front().rowno, qint64(2000));
        QCOMPARE(cache.back().rowno, qint64(2999));
    }

    void failedRefillKeepsTheMovedRows() {
        FakeFile file{5000, false, {}};
        RowCacheItems cache = InitialRowCache(5000, file.Source());
        file.fail = true;
        QCOMPARE(RefillRowCache(cache, 4000, 4009, file.Source()), RefillResult::ReadFailed);
        QCOMPARE(RowNumbers(cache).mid(0, 12), (QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}));
        QVERIFY(!FindCachedRow(cache, 4000));
    }

    void joinerEndsRowsWithCrLf() {
        const QStringList rows = {"a", "", "c", "d"};
        const RowRanges selection = {{0, 1}, {3, 7}};
        QCOMPARE(SelectedLinesText(rows, selection), QString("a\r\n\r\nd\r\n"));
    }

    void joinerRefusesPastItsLimit() {
        RowTextJoiner joiner(20); // two rows of three characters and CR LF: 2 x 10 bytes
        joiner.Append(u"abc");
        joiner.Append(u"def");
        try {
            joiner.Append(u"g");
            QFAIL("the limit was passed silently");
        } catch (const Error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains("20 bytes"), error.what());
        }
    }

    // Cached rows are taken from the cache, the rest read from the file in runs.
    void fileRowsComeFromCacheThenFile() {
        FakeFile file{50000, false, {}};
        RowCacheItems cache = InitialRowCache(50000, file.Source());
        file.reads.clear();
        const QString text =
            SelectedFileRowsText(cache, 50000, {{998, 1001}, {49999, 60000}}, file.Source(), -1);
        QCOMPARE(text, Line(998) + "\r\n" + Line(999) + "\r\n" + Line(1000) + "\r\n" + Line(1001) +
                           "\r\n" + Line(49999) + "\r\n");
        QCOMPARE(file.reads, (QList<QPair<qint64, qint64>>{{1000, 1001}, {49999, 49999}}));

        file.reads.clear();
        SelectedFileRowsText(cache, 50000, {{2000, 49999}}, file.Source(), -1);
        QCOMPARE(file.reads.size(), 3); // runs of at most 20,000 rows
        QVERIFY_THROWS_EXCEPTION(
            Error, SelectedFileRowsText(cache, 50000, {{0, 49999}}, file.Source(), 1024));
    }

    void smallFileRowsComeFromTheCacheByPosition() {
        FakeFile file{3, false, {}};
        const RowCacheItems cache = InitialRowCache(3, file.Source());
        file.fail = true; // nothing may be read
        QCOMPARE(SelectedFileRowsText(cache, 3, {{1, 5}}, file.Source(), 1),
                 Line(1) + "\r\n" + Line(2) + "\r\n");
    }

    // Copy with Line Numbers: each row after its line's number and a tab, over more rows than
    // are taken at once, a row of unknown line without one, and the limit on the numbered text.
    void copyWithLineNumbers() {
        std::vector<Row> rows;
        for (qint64 n = 0; n < 9000; ++n)
            rows.push_back(RowOfText(Line(n), LineNumber(n % 3000 == 5 ? -1 : 3 * n + 1)));
        const HeldRows held(rows);
        const QString text = SelectedTextWithNumbers(held, {{0, 1}, {4095, 4097}}, -1);
        QCOMPARE(text, QStringLiteral("2\tline 0\r\n5\tline 1\r\n12287\tline 4095\r\n"
                                      "12290\tline 4096\r\n12293\tline 4097\r\n"));
        QCOMPARE(SelectedTextWithNumbers(held, {{5, 6}}, -1, false),
                 QStringLiteral("line 5\r\n20\tline 6"));
        const QString all = SelectedTextWithNumbers(held, {{0, 8999}}, -1);
        QCOMPARE(all.count(QLatin1StringView("\r\n")), 9000);
        QVERIFY(all.endsWith(QStringLiteral("26999\tline 8999\r\n")));
        // The plain text fits the limit, the numbered one does not.
        const qint64 plain = held.SelectedText({{0, 99}}, -1).size() * 2;
        QVERIFY_THROWS_EXCEPTION(Error, SelectedTextWithNumbers(held, {{0, 99}}, plain));
    }
};

RILLVIEW_TEST_MAIN(TestRowCache)
#include "test_rowcache.moc"
