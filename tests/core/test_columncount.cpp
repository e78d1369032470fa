// Counting one column over every line of a log: the counts equal a plain count of the field of
// each whole line, in every way of reading that splits bytes and in those that decode first, by
// one worker and by several; a stop ends it; a log whose lines changed is refused by the
// whole-file rows.

#include <QHash>
#include <QStringDecoder>

#include <random>

#include "analysis/columncount.h"
#include "analysis/splitters.h"
#include "logdata/results/resultstore.h"
#include "logdata/rows/wholefilerows.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "testenv.h"

using namespace rillview;

namespace {

// Lines that exercise both splitters: quotes, doubled quotes, brackets, commas inside quotes,
// empty fields and lines, non-ASCII text, CRs inside lines.
QStringList TrickyLines(int count, bool withCarriageReturns) {
    // A fixed seed and a plain remainder give the same lines on every run and platform; the
    // standard's distributions may differ between libraries. pick(n) returns 0 to n - 1 and needs
    // n above 0.
    std::mt19937 random(7);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // The piece with an unclosed quote runs on into whatever follows it, so the splitters also
    // meet separators after a quote that never ends.
    const QStringList pieces = {"200",
                                "404",
                                "\"GET / HTTP/1.1\"",
                                "[01/Jan/2023:00:00:01 +0000]",
                                "-",
                                "K\u00f6ln",
                                "\"a,b\"",
                                "\"say \"\"hi\"\"\"",
                                "x[y]z",
                                "",
                                "\"open",
                                "\u20ac5",
                                "a b",
                                "\"\"",
                                "Mozilla/5.0 (X11; Linux) [en]"};
    QStringList lines;
    for (int n = 0; n < count; ++n) {
        QString line;
        // From 0 to 10 fields: none makes an empty line, and many lines are too short to have the
        // field a test asks for.
        const int fields = pick(11);
        for (int f = 0; f < fields; ++f) {
            // Blanks and commas are mixed within a line, so each splitter also meets the other
            // one's separator as ordinary text.
            if (f > 0)
                line += pick(2) ? u' ' : u',';
            line += pieces[pick(int(pieces.size()))];
        }
        // The position runs from 0 to the line's length, so a CR may also come last, right before
        // the line break. The added 1 keeps pick() from dividing by zero on an empty line.
        if (withCarriageReturns && pick(10) == 0)
            line.insert(pick(int(line.size()) + 1), u'\r');
        lines.append(line);
    }
    return lines;
}

// Turns the lines into the bytes of a log. The join puts breaks only between lines; finalBreak
// decides whether the last line gets one too.
QByteArray Encode(const QStringList& lines, const QString& encoding, const QByteArray& lineEnd,
                  bool finalBreak) {
    QString text = lines.join(QString::fromLatin1(lineEnd));
    if (finalBreak)
        text += QString::fromLatin1(lineEnd);
    // Written by hand as a byte order mark and then the low byte of each unit before the high one:
    // the euro sign U+20AC becomes AC 20.
    if (encoding == "utf-16le") {
        QByteArray bytes("\xff\xfe");
        for (QChar c : text)
            bytes += char(c.unicode() & 0xff), bytes += char(c.unicode() >> 8);
        return bytes;
    }
    // Latin-1 has no euro sign, so that character is lost here. This does not matter to the
    // comparison, as the expected counts are read from the same bytes.
    if (encoding == "latin1")
        return text.toLatin1();
    // These two are the only non-ASCII characters in TrickyLines, so each of them turns into an
    // invalid sequence.
    if (encoding == "utf-8, damaged") // a Latin-1 byte, and a character cut short
        return text.toUtf8().replace("\xC3\xB6", "\xF6").replace("\xE2\x82\xAC", "\xE2\x82");
    return text.toUtf8();
}

using Counts = QHash<QString, qint64>;

// The field of every line as the row reader reads it whole, counted one by one.
Counts ReferenceCounts(const SharedOpener& opener, const ReadMode& mode, const QString& logType,
                       int field, qint64 rowCount) {
    Counts counts;
    qint64 rows = 0;
    // Reads the log from its start with no upper limit; returning true from the callback asks for
    // the next row.
    VisitRows(*opener->Open(), mode, 0, std::numeric_limits<qint64>::max(), nullptr, {},
              [&](Row&& row) {
                  ++counts[SplitField(logType, row.text, field)];
                  ++rows;
                  return true;
              });
    // Lines that were counted but not delivered by the reader go in as empty values, so the counts
    // add up to rowCount.
    if (rows < rowCount)
        counts[QString()] += rowCount - rows;
    return counts;
}

// Equal values are added together, so a value listed twice shows only in the warning and in
// table.size(), which countsEqualTheFieldOfEveryLine compares separately.
Counts CountsOf(const ValueTable& table) {
    Counts counts;
    for (qint64 i = 0; i < table.size(); ++i) {
        if (counts.contains(table.Text(i).toString()))
            qWarning("value listed twice: %s", qPrintable(table.Text(i).toString()));
        counts[table.Text(i).toString()] += table.CountOf(i);
    }
    return counts;
}

// Stops the job at its second step.
class StopAtSecondStep : public JobControl {
protected:
    void Stepped() override {
        if (++steps_ == 2)
            Cancel();
    }

private:
    int steps_ = 0;
};

} // namespace

class TestColumnCount : public QObject {
    Q_OBJECT

private slots:
    // bytesAs says how the log is written and encoding how it is to be read. Some rows make them
    // disagree on purpose, such as ASCII over UTF-8 bytes or ANSI over a log with a UTF-16 mark.
    // The encoding travels as an int and is cast back in the test.
    void countsEqualTheFieldOfEveryLine_data() {
        QTest::addColumn<QString>("logType");
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("bytesAs");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<int>("workers");
        const auto add = [](const char* name, const char* type, int field, bool raw,
                            TextEncoding encoding, const char* bytesAs, const char* end,
                            int workers) {
            QTest::newRow(name) << QString(type) << field << raw << int(encoding)
                                << QString(bytesAs) << QByteArray(end) << workers;
        };
        add("apache raw, status", "apache", 5, true, TextEncoding::Ansi, "utf-8", "\n", 1);
        add("apache raw, agent, CR LF", "apache", 8, true, TextEncoding::Ansi, "utf-8", "\r\n", 1);
        add("apache raw, three workers", "apache", 3, true, TextEncoding::Ansi, "utf-8", "\n", 3);
        add("csv raw, field 0", "evtx", 0, true, TextEncoding::Ansi, "utf-8", "\n", 1);
        add("csv raw, field 7, four workers", "evtx", 7, true, TextEncoding::Ansi, "utf-8", "\n",
            4);
        add("apache UTF-8, status", "apache", 5, false, TextEncoding::Utf8, "utf-8", "\n", 1);
        add("apache UTF-8, request, CR LF", "apache", 4, false, TextEncoding::Utf8, "utf-8", "\r\n",
            2);
        // A CR alone ends the lines here, which is why the test puts no CRs inside lines unless
        // the mode is raw.
        add("csv UTF-8, CR ends lines", "evtx", 2, false, TextEncoding::Utf8, "utf-8", "\r", 1);
        add("csv UTF-8, two workers", "evtx", 6, false, TextEncoding::Utf8, "utf-8", "\r\n", 2);
        add("csv UTF-8 replacing, two workers", "evtx", 0, false, TextEncoding::Utf8,
            "utf-8, damaged", "\r\n", 2);
        add("apache UTF-8 replacing", "apache", 8, false, TextEncoding::Utf8, "utf-8, damaged",
            "\n", 1);
        add("apache ANSI", "apache", 8, false, TextEncoding::Ansi, "latin1", "\n", 2);
        add("apache ASCII over UTF-8 bytes", "apache", 0, false, TextEncoding::Ascii, "utf-8", "\n",
            1);
        add("csv UTF-16 with a mark, decoded", "evtx", 1, false, TextEncoding::Unicode, "utf-16le",
            "\r\n", 1);
        add("apache, ANSI chosen, UTF-16 mark", "apache", 2, false, TextEncoding::Ansi, "utf-16le",
            "\n", 1);
    }
    void countsEqualTheFieldOfEveryLine() {
        QFETCH(QString, logType);
        QFETCH(int, field);
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        QFETCH(QString, bytesAs);
        QFETCH(QByteArray, lineEnd);
        QFETCH(int, workers);
        // Only the damaged logs are read with replacement. Elsewhere an invalid sequence must be
        // refused, so that it cannot slip into both counts unnoticed.
        const ReadMode mode{raw, TextEncoding(encoding),
                            bytesAs.endsWith("damaged") ? InvalidUtf8::Replace
                                                        : InvalidUtf8::Refuse};
        // With and without a final break; CRs inside lines only where they do not end one.
        for (const bool finalBreak : {true, false}) {
            // Enough lines to cross several read blocks, with lines cut by a block's end.
            const QStringList lines = TrickyLines(20000, raw);
            const QByteArray bytes = Encode(lines, bytesAs, lineEnd, finalBreak);
            const auto log = std::make_shared<MemoryLog>("column.log", bytes);
            const SharedOpener opener = MemoryLog::Opener(log);
            qint64 lineCount = 0;
            // The line count goes both to the column count and to the reference, so they agree on
            // how many rows there are to account for.
            CountLines(*opener->Open(), mode, lineCount);

            ColumnRequest request{logType, field, mode, lineCount, workers};
            const ValueTable table = CountColumn(*opener, request);
            const Counts expected = ReferenceCounts(opener, mode, logType, field, lineCount);
            // The three comparisons build on each other: no row lost or counted twice, no value
            // listed twice, and then the counts themselves.
            QCOMPARE(table.rows(), lineCount);
            QCOMPARE(table.size(), qint64(expected.size()));
            QCOMPARE(CountsOf(table), expected);
            // Asks only that no entry belongs before the one ahead of it, so entries that rank
            // equal may stand in either order.
            for (qint64 i = 1; i < table.size(); ++i)
                QVERIFY(!ComesBefore(table[i], table[i - 1]));
        }
    }

    // Parts cut at line starts: a huge log is not needed to cut it into many parts.
    void partsNeverSplitALine() {
        QByteArray bytes;
        // Every seventh line is long, 72 of the 500, which makes about 226 KB. An even share for
        // 64 workers is about 3.5 KB, little more than one long line, so many even cuts would fall
        // inside a line. Field 1 holds only the 13 values 0 to 12, so a broken line would disturb
        // the counts.
        for (int n = 0; n < 500; ++n)
            bytes +=
                QByteArray(n % 7 == 0 ? 3000 : 20, 'x') + ' ' + QByteArray::number(n % 13) + '\n';
        const auto log = std::make_shared<MemoryLog>("parts.log", bytes);
        const SharedOpener opener = MemoryLog::Opener(log);
        const ReadMode raw;
        for (const int workers : {1, 2, 5, 16, 64}) {
            const ValueTable table = CountColumn(*opener, {"apache", 1, raw, 500, workers});
            QCOMPARE(CountsOf(table), ReferenceCounts(opener, raw, "apache", 1, 500));
        }
    }

    void emptyLogIsOneEmptyRow() {
        const auto log = std::make_shared<MemoryLog>("empty.log");
        // The request says one row although the log has no bytes. That row is counted as one empty
        // value, not left out.
        const ValueTable table =
            CountColumn(*MemoryLog::Opener(log), {"apache", 5, ReadMode{}, 1, 1});
        QCOMPARE(table.size(), qint64(1));
        QCOMPARE(table.Text(0).toString(), QString());
        QCOMPARE(table.CountOf(0), qint64(1));
    }

    void invalidUtf8IsAnError() {
        // C3 opens a two-byte character and 28 cannot continue it. The bad bytes are in field 1 of
        // the second line while field 0 is counted, so the whole line has to be valid, not just
        // the wanted field.
        const auto log = std::make_shared<MemoryLog>("bad.log", QByteArray("a b\nc \xc3\x28 d\n"));
        const ReadMode utf8{false, TextEncoding::Utf8};
        try {
            CountColumn(*MemoryLog::Opener(log), {"apache", 0, utf8, 2, 1});
            QFAIL("an invalid sequence was counted");
        } catch (const DecodeError& error) {
            // The offset counts from the start of the log: "a b" and its break take bytes 0 to 3,
            // "c" and the blank 4 and 5, so C3 is at 6.
            QCOMPARE(error.offset, qint64(6));
        }
    }

    void stopsWhenCancelled_data() {
        QTest::addColumn<int>("workers");
        QTest::newRow("one worker") << 1;
        QTest::newRow("three workers") << 3;
    }
    void stopsWhenCancelled() {
        QFETCH(int, workers);
        // Blocks of 256 KiB: a few MiB give a stop midway plenty of steps.
        QByteArray bytes;
        while (bytes.size() < 6 * 1024 * 1024)
            bytes += "10.0.0.1 - - [x] \"GET / HTTP/1.1\" 200 5 \"-\" \"agent\"\n";
        const auto log = std::make_shared<MemoryLog>("stop.log", bytes);
        StopAtSecondStep control;
        QVERIFY_THROWS_EXCEPTION(
            CancelledError,
            CountColumn(*MemoryLog::Opener(log), {"apache", 5, ReadMode{}, 0, workers}, &control));
        // Fewer bytes reported than the log holds shows that the job ended midway and did not
        // first read to the end.
        QVERIFY(control.done() < bytes.size());
        // Counted through to the end, the same log reports every byte.
        JobControl whole;
        const ValueTable table =
            CountColumn(*MemoryLog::Opener(log), {"apache", 5, ReadMode{}, 0, workers}, &whole);
        QCOMPARE(whole.done(), qint64(bytes.size()));
        // The lines are all the same, so the status field gives a single value.
        QCOMPARE(table.size(), qint64(1));
    }

    // At the budget the count stops with what it counted: real values and counts, every line
    // whole, no empty value for the rows not reached, the table within the budget.
    void stopsAtTheMemoryBudget_data() {
        QTest::addColumn<int>("workers");
        QTest::addColumn<bool>("utf16");
        QTest::newRow("bytes, one worker") << 1 << false;
        QTest::newRow("bytes, three workers") << 3 << false;
        QTest::newRow("decoded UTF-16") << 1 << true;
    }
    void stopsAtTheMemoryBudget() {
        QFETCH(int, workers);
        QFETCH(bool, utf16);
        QStringList lines;
        // Field 0 is different on every line, 200,000 values in all, while field 1 takes only 0, 1
        // and 2. One log thus serves for a count that must stop and one that must not.
        for (int n = 0; n < 200'000; ++n) // fixed width: a cut value would be no real one
            lines << QStringLiteral("value-%1,%2").arg(n, 8, 10, QChar('0')).arg(n % 3);
        const QByteArray bytes = Encode(lines, utf16 ? "utf-16le" : "utf-8", "\n", true);
        const auto log = std::make_shared<MemoryLog>("many.log", bytes);
        const ReadMode mode = utf16 ? ReadMode{false, TextEncoding::Unicode} : ReadMode{};
        // 10 MiB, or about 52 bytes for each of the 200,000 values, their bookkeeping included,
        // which is too little for field 0.
        const qint64 budget = 10 << 20;
        ColumnRequest request{"evtx", 0, mode, qint64(lines.size()), workers};
        request.memoryBudget = budget;
        const ValueTable table = CountColumn(*MemoryLog::Opener(log), request);
        QVERIFY(table.countStopped());
        QVERIFY(table.size() > 1000);
        QVERIFY(table.size() < lines.size());
        // Each value stands on one line only, so rows and values must be equal in number. Rows
        // that were never reached would make rows() larger if they were added as empty values.
        QCOMPARE(table.rows(), table.size());
        QVERIFY2(qint64(table.bytes()) <= budget, qPrintable(QString::number(table.bytes())));
        // The set of values the log really holds, the text before the first comma of each line. A
        // value cut short at the stop would not be in it.
        const QSet<QString> real = [&] {
            QSet<QString> values;
            for (const QString& line : lines)
                values.insert(line.section(',', 0, 0));
            return values;
        }();
        for (qint64 i = 0; i < table.size(); ++i) {
            if (!real.contains(table.Text(i).toString()) || table.CountOf(i) != 1)
                QFAIL(qPrintable(table.Text(i).toString() + " counted " +
                                 QString::number(table.CountOf(i))));
        }
        // A short column fits: the same log counted whole.
        request.field = 1;
        const ValueTable few = CountColumn(*MemoryLog::Opener(log), request);
        QVERIFY(!few.countStopped());
        QCOMPARE(few.size(), qint64(3));
        QCOMPARE(few.rows(), qint64(lines.size()));
    }

    void tableSortsEitherWay() {
        // "C" and "c" have the same count and differ only in case. The checks below avoid fixing
        // which of the two comes first.
        const QList<TItemCount> items = {{"b", 2}, {"a", 3}, {"C", 1}, {"c", 1}, {"10", 2}};
        ValueTable table = ValueTable::FromItems(items);
        const auto texts = [&] {
            QStringList out;
            for (const TItemCount& item : table)
                out.append(item.Text + ':' + QString::number(item.Count));
            return out;
        };
        table.Sort(ValueTable::Order::Standard);
        // Higher counts come first and equal counts go by value, so "10" stands before "b", both
        // with 2. Only three entries are compared, as the two left are the c's.
        QCOMPARE(texts().mid(0, 3), QStringList({"a:3", "10:2", "b:2"}));
        table.Sort(ValueTable::Order::ValueUp);
        QCOMPARE(texts().mid(0, 3), QStringList({"10:2", "a:3", "b:2"}));
        table.Sort(ValueTable::Order::ValueDown);
        QVERIFY(texts().first().compare("c:1", Qt::CaseInsensitive) == 0);
        QCOMPARE(texts().last(), QString("10:2"));
        table.Sort(ValueTable::Order::CountUp);
        QCOMPARE(texts().last(), QString("a:3"));
        // Turning the order of the counts round does not turn the ties: "10" still comes before
        // "b".
        QCOMPARE(texts().mid(2), QStringList({"10:2", "b:2", "a:3"}));
        table.Sort(ValueTable::Order::CountDown);
        QCOMPARE(texts().first(), QString("a:3"));
        // The counts 2, 3, 1, 1 and 2 add up to 9; sorting leaves the sum as it was.
        QCOMPARE(table.rows(), qint64(9));
    }

    void counterKeepsEveryDistinctValue() {
        // Enough values to grow the index several times and fill more than one entry chunk.
        ByteValueCounter counter;
        // The first round enters the values and the second has to find each of them again after
        // the index has grown, which leaves every count at 2.
        for (int round = 0; round < 2; ++round)
            for (int n = 0; n < 150'000; ++n) {
                // The largest product, 149,999 times 7919, is 1,187,842,081 and still fits a
                // 32-bit int, so the values stay distinct.
                const QByteArray value = QByteArray::number(n * 7919);
                counter.Add(value.constData(), std::size_t(value.size()));
            }
        QCOMPARE(counter.distinct(), qint64(150'000));
        ByteValueCounter other;
        // "x" is new to the first counter and "0" is there already from n = 0, so absorbing adds
        // one distinct value, not two.
        other.Add("x", 1, 5);
        other.Add("0", 1, 1);
        counter.Absorb(std::move(other));
        QCOMPARE(counter.distinct(), qint64(150'001));
        const ValueTable table = ValueTable::FromCounter(std::move(counter), ValueBytes::Latin1);
        // The table has taken over the contents, and the counter must then report itself empty.
        QCOMPARE(counter.distinct(), qint64(0));
        QCOMPARE(table.size(), qint64(150'001));
        QCOMPARE(table.Text(0).toString(), QString("x"));
        QCOMPARE(table.CountOf(0), qint64(5));
        QCOMPARE(table.Text(1).toString(), QString("0")); // twice, and once more from the other
        QCOMPARE(table.CountOf(1), qint64(3));
        // Two rounds of 150,000, and 5 and 1 from the other counter.
        QCOMPARE(table.rows(), qint64(300'006));
    }

    void wholeFileRowsHoldTheLoadedLog() {
        const auto log = std::make_shared<MemoryLog>("whole.log", QByteArray("a 1\nb 2\nc 3\n"));
        LoadedLog loaded;
        loaded.Use(MemoryLog::Opener(log));
        // Fills in the mode, line count and checkpoints that the rows are read with. The identity
        // is set separately in the next step, while the log is still as it was loaded.
        CountLogFile(*loaded.Opener(), loaded.mode, loaded.lineCount, loaded.checkpoints);
        loaded.marks.identity = loaded.Opener()->Identity();

        const WholeFileRows rows(loaded);
        QCOMPARE(rows.Count(), qint64(3));
        QCOMPARE(rows.Prefetch(0, 2), PrefetchResult::NoRefill);
        QCOMPARE(rows.RowAt(2).text, QString("c 3"));
        QCOMPARE(rows.Texts(), QStringList({"a 1", "b 2", "c 3"}));
        const auto snapshot = rows.Snapshot();

        // The three loaded lines keep their bytes, yet the rows count as stale: a change anywhere
        // in the log is enough.
        log->Append("d 4\n");
        QCOMPARE(rows.Prefetch(0, 2), PrefetchResult::RowsMarked);
        QVERIFY(rows.RowAt(0).stale);
        QCOMPARE(DisplayText(rows.RowAt(0)), '[' + FileChangedSinceLoadText() + ']');
        // Single rows can be shown with a notice in place of their text, but a pass over the rows
        // or a copied selection throws, so that nothing is built from a changed log.
        QVERIFY_THROWS_EXCEPTION(StaleResultsError, rows.ForEachRow([](const Row&) {}));
        QVERIFY_THROWS_EXCEPTION(StaleResultsError, rows.SelectedText({{0, 0}}, -1));
        // A snapshot taken before the change finds it too.
        QVERIFY(snapshot->IsStale());
    }
};

RILLVIEW_TEST_MAIN(TestColumnCount)
#include "test_columncount.moc"
