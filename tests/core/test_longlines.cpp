#include "testenv.h"

#include "logdata/results/resultswriter.h"
#include "logdata/row.h"
#include "logdata/search/search.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textlines.h"
#include "platform/errors.h"

using namespace rillview;

Q_DECLARE_METATYPE(ReadMode)

using rillview::kRowCharLimit;

namespace {

ReadMode Raw() {
    return ReadMode{true, TextEncoding::Ansi};
}
ReadMode Text(TextEncoding encoding) {
    return ReadMode{false, encoding};
}

QByteArray Encode(const QString& text, const ReadMode& mode) {
    if (mode.raw || mode.encoding == TextEncoding::Ansi || mode.encoding == TextEncoding::Ascii)
        return text.toLatin1();
    if (mode.encoding == TextEncoding::Utf8)
        return text.toUtf8();
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (mode.encoding == TextEncoding::BigEndianUnicode) {
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

// A line of `units` UTF-16 units: "x" filler around a few marks that show where it is cut, and,
// for the Unicode encodings, characters of two and four UTF-8 bytes and a surrogate pair that
// straddles the row limit.
QString LongLine(qint64 units, const ReadMode& mode) {
    QString line(qsizetype(units), QLatin1Char('x'));
    if (units > 8)
        line.replace(0, 5, QStringLiteral("START"));
    const bool unicode =
        !mode.raw && mode.encoding != TextEncoding::Ansi && mode.encoding != TextEncoding::Ascii;
    if (unicode && units > kRowCharLimit + 8) {
        line[100] = QChar(0xE9);
        line[qsizetype(kRowCharLimit) - 1] = QChar(0xD83D); // cut between the pair's halves
        line[qsizetype(kRowCharLimit)] = QChar(0xDE00);
        line[qsizetype(kRowCharLimit) + 5] = QChar(0x20AC);
    }
    if (units > 8)
        line.replace(line.size() - 3, 3, QStringLiteral("END"));
    return line;
}

// What the list holds for the line: whole up to the limit, else cut with the marker.
QString Expected(const QString& line) {
    if (line.size() <= kRowCharLimit)
        return line;
    QString kept = line.left(qsizetype(kRowCharLimit));
    rillview::DropCutSurrogate(kept);
    return kept + rillview::RowContinuesMarker(line.size());
}

} // namespace

class TestLongLines : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

    void addModes(qint64 units) {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<qint64>("units");
        const QList<QPair<const char*, ReadMode>> modes = {
            {"raw", Raw()},
            {"ANSI", Text(TextEncoding::Ansi)},
            {"UTF-8", Text(TextEncoding::Utf8)},
            {"UTF-16 LE", Text(TextEncoding::Unicode)},
            {"UTF-16 BE", Text(TextEncoding::BigEndianUnicode)}};
        for (const auto& [name, mode] : modes) {
            if (units > 0) {
                QTest::newRow(name) << mode << units;
                continue;
            }
            for (const qint64 length :
                 {kRowCharLimit - 1, kRowCharLimit, kRowCharLimit + 1, 3 * kRowCharLimit + 7})
                QTest::addRow("%s, %lld units", name, length) << mode << length;
        }
    }

private slots:
    // Rows up to the limit come whole; longer ones come cut with a marker giving their length,
    // and the rows around them are untouched. A whole read gives the line itself.
    void rowsAreCutPastTheLimit_data() { addModes(0); }
    void rowsAreCutPastTheLimit() {
        QFETCH(ReadMode, mode);
        QFETCH(qint64, units);
        const QString line = LongLine(units, mode);
        const QString path = dir_.Write(Encode("first\r\n" + line + "\r\nlast", mode));

        const QStringList rows =
            SplitLines(ReadLineRange(path, mode, 0, 5, nullptr, {.capLongRows = true}));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], QString("first"));
        QCOMPARE(rows[2], QString("last"));
        QCOMPARE(rows[1].size(), Expected(line).size());
        QVERIFY(rows[1] == Expected(line));
        const std::vector<Row> values =
            ReadRows(*OpenSource(path), mode, 0, 5, nullptr, {.capLongRows = true});
        QCOMPARE(values[1].cut, units > kRowCharLimit);
        // What a view paints of it ends in the marker, cut by the reader or only by the view.
        const QString painted = rillview::PaintedText(values[1], 4096);
        QVERIFY(painted.size() <= 4096);
        QVERIFY(painted.endsWith(rillview::RowContinuesMarker(units)));
        QVERIFY(line.startsWith(painted.left(4000)));
        QCOMPARE(rillview::PaintedTextChars(values[1], 4096),
                 painted.size() - rillview::RowContinuesMarker(units).size());

        const QString whole = ReadLineRange(path, mode, 1, 1);
        QCOMPARE(whole.size(), line.size());
        QVERIFY(whole == line);
        const QString limited =
            ReadLineRange(path, mode, 1, 1, nullptr, {.byteLimit = 2 * qint64(line.size())});
        QVERIFY(limited == line);
    }

    // A line past the byte limit is refused with the limit named, in every mode.
    // What a view paints of a row: whole up to its width, else cut with the marker at its end.
    void paintedTextEndsInTheMarker_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("marked");
        QTest::newRow("fits") << qint64(4096) << false;
        QTest::newRow("one past") << qint64(4097) << true;
        QTest::newRow("ten thousand") << qint64(10'000) << true;
        QTest::newRow("cut by the reader") << 2 * kRowCharLimit << true;
    }
    void paintedTextEndsInTheMarker() {
        QFETCH(qint64, length);
        QFETCH(bool, marked);
        QString text;
        for (qint64 i = 0; i < std::min(length, kRowCharLimit); ++i)
            text += QChar(char16_t(u'a' + i % 26));
        const Row row = RowOfRead(text, length, LineNumber(0));
        const QString painted = rillview::PaintedText(row, 4096);
        const QString marker = rillview::RowContinuesMarker(length);
        QVERIFY(painted.size() <= 4096);
        QCOMPARE(painted.endsWith(marker), marked);
        const qsizetype chars = rillview::PaintedTextChars(row, 4096);
        QCOMPARE(chars, marked ? painted.size() - marker.size() : painted.size());
        QVERIFY(painted.left(chars) == text.left(chars));
    }

    void wholeReadsStopAtTheLimit_data() { addModes(2 * kRowCharLimit); }
    void wholeReadsStopAtTheLimit() {
        QFETCH(ReadMode, mode);
        QFETCH(qint64, units);
        const QString path = dir_.Write(Encode("a\n" + LongLine(units, mode) + "\nb\n", mode));
        try {
            ReadLineRange(path, mode, 0, 2, nullptr, {.byteLimit = 1024 * 1024});
            QFAIL("a line past the limit must be refused");
        } catch (const rillview::Error& error) {
            QVERIFY2(error.message().contains("1 MiB"), error.what());
        }
    }

    // The rest of a long UTF-8 line is still checked: a bad byte far past the cut is reported at
    // its offset, and the lines after it still read.
    void badUtf8PastTheCutIsReported() {
        QByteArray bytes = "ok\n" + QByteArray(3 * kRowCharLimit, 'y');
        const qint64 badAt = bytes.size() - 10;
        bytes[badAt] = '\xC0';
        bytes += "\nnext\n";
        const QString path = dir_.Write(bytes);
        try {
            ReadLineRange(path, Text(TextEncoding::Utf8), 0, 2, nullptr, {.capLongRows = true});
            QFAIL("invalid UTF-8 must fail");
        } catch (const rillview::DecodeError& error) {
            QCOMPARE(error.offset, badAt);
        }
        LineReader reader(OpenSource(path), TextEncoding::Utf8, LineReader::BomRule::Detect);
        qint64 full = 0;
        QCOMPARE(reader.ReadLineCapped(10, full), QString("ok"));
        QVERIFY_THROWS_EXCEPTION(rillview::DecodeError, reader.ReadLineCapped(10, full));
        QCOMPARE(reader.ReadLineCapped(10, full), QString("next"));
        QVERIFY(reader.AtEnd());
    }

    // The unit count of UTF-8 bytes agrees with decoding them, over the vector stride and its
    // scalar tail.
    void utf8UnitCountAgreesWithDecoding() {
        const QByteArray mixed = QStringLiteral("a\u00E9\u20AC\U0001F600z").toUtf8();
        for (int copies : {1, 3, 7, 40}) {
            const QByteArray bytes = mixed.repeated(copies);
            for (qsizetype start = 0; start < mixed.size(); ++start) {
                // Cut only at character boundaries: the count is for well-formed bytes.
                const QString text = QString::fromUtf8(bytes.mid(start));
                if (text.contains(QChar::ReplacementCharacter))
                    continue;
                QCOMPARE(rillview::Utf8UnitCount(bytes.constData() + start,
                                                 std::size_t(bytes.size() - start)),
                         qint64(text.size()));
            }
        }
    }

    // Counting needs no line whole: a long line is one line in every mode.
    void countingLongLines_data() { addModes(3 * kRowCharLimit); }
    void countingLongLines() {
        QFETCH(ReadMode, mode);
        QFETCH(qint64, units);
        const QString path =
            dir_.Write(Encode(LongLine(units, mode) + "\r\n" + LongLine(units, mode), mode));
        qint64 count = 0;
        CountLines(path, mode, count);
        QCOMPARE(count, qint64(2));
    }

    // The search finds text anywhere in a long line, across the pieces it is tested in, in any
    // case, and numbers the lines after it right.
    void searchFindsTextInLongLines_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<qint64>>("lines");
        const QList<QPair<const char*, ReadMode>> modes = {
            {"raw", Raw()},
            {"ANSI", Text(TextEncoding::Ansi)},
            {"ASCII", Text(TextEncoding::Ascii)},
            {"UTF-8", Text(TextEncoding::Utf8)},
            {"UTF-16 LE", Text(TextEncoding::Unicode)},
            {"UTF-16 BE", Text(TextEncoding::BigEndianUnicode)}};
        for (const auto& [name, mode] : modes) {
            QTest::addRow("%s, at the end", name)
                << mode << "needleEND" << true << QList<qint64>{1, 3};
            QTest::addRow("%s, across a piece", name)
                << mode << "CROSSING" << true << QList<qint64>{1};
            QTest::addRow("%s, any case", name) << mode << "crossing" << false << QList<qint64>{1};
            QTest::addRow("%s, absent", name) << mode << "absent" << false << QList<qint64>{};
            QTest::addRow("%s, empty text", name)
                << mode << "" << false << QList<qint64>{0, 1, 2, 3};
        }
    }
    void searchFindsTextInLongLines() {
        QFETCH(ReadMode, mode);
        QFETCH(QString, needle);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<qint64>, lines);
        // The crossing text straddles 1 MiB and 64 KiB boundaries; the long line ends in CR LF,
        // one break in text modes and a dropped CR before the LF in raw mode.
        QString longLine(qsizetype(3 * kRowCharLimit), QLatin1Char(u'z'));
        longLine.replace(qsizetype(2 * kRowCharLimit) - 4, 8, QStringLiteral("CROSSING"));
        longLine.replace(longLine.size() - 9, 9, QStringLiteral("needleEND"));
        const QString text =
            "short\n" + longLine + "\r\nbetween\n" + longLine.left(300) + "needleEND";
        const QString path = dir_.Write(Encode(text, mode));
        SearchRequest request;
        request.text = needle;
        request.caseSensitive = caseSensitive;
        request.mode = mode;
        SearchResultList results;
        const SearchOutcome outcome = SearchFile(path, request, results);
        QVERIFY(!outcome.encodingMismatch);
        QList<qint64> found;
        for (qint64 i = 0; i < results.size(); ++i)
            found.append(results.ref(i).lineNumber.value());
        QCOMPARE(found, lines);
        // The list shows the long result cut; the whole line is read back on demand.
        if (lines.size() >= 2 && lines[0] == 1) {
            results.Prefetch(0, results.size() - 1);
            QVERIFY(*results.Cached(0) == Expected(longLine));
            QVERIFY(results.at(0) == longLine);
            QVERIFY(results.RowTexts().front() == Expected(longLine));
        }
    }

    // A long UTF-8 line with a bad byte counts as an empty line: the search reports the mismatch
    // and does not collect it, even where the text matched before the bad byte.
    void searchTakesABadLongLineAsEmpty() {
        QByteArray longLine = "match" + QByteArray(3 * kRowCharLimit, 'q');
        longLine[longLine.size() - 2] = '\xFF';
        const QString path = dir_.Write("match one\n" + longLine + "\nmatch two\n");
        SearchRequest request;
        request.text = "match";
        request.mode = Text(TextEncoding::Utf8);
        SearchResultList results;
        const SearchOutcome outcome = SearchFile(path, request, results);
        QVERIFY(outcome.encodingMismatch);
        QCOMPARE(results.size(), qint64(2));
        QCOMPARE(results.ref(0).lineNumber, LineNumber(0));
        QCOMPARE(results.ref(1).lineNumber, LineNumber(2));
    }

    // Results hand out whole lines under the limit; past it, copy and save refuse with the limit
    // named and the save target stays as it was.
    void resultsGiveWholeLinesUnderTheLimit() {
        const QString longLine = LongLine(2 * kRowCharLimit + 3, Raw());
        const QString path = dir_.Write(("one START\n" + longLine + "\n").toLatin1());
        SearchRequest request;
        request.text = "START";
        request.mode = Raw();
        SearchResultList results;
        SearchFile(path, request, results);
        QCOMPARE(results.size(), qint64(2));
        const rillview::RowRanges all{{0, 1}};
        QVERIFY(results.SelectedText(all, -1) == "one START\r\n" + longLine + "\r\n");
        QVERIFY(results.at(1, 8 * kRowCharLimit) == longLine);

        const qint64 limit = 2 * kRowCharLimit; // bytes: the long line needs twice that
        QVERIFY_THROWS_EXCEPTION(rillview::Error, results.at(1, limit));
        QVERIFY_THROWS_EXCEPTION(rillview::Error, results.SelectedText(all, limit));
        const QString target = dir_.Write("previous");
        try {
            rillview::WriteResultLines(target, results, limit);
            QFAIL("saving a line past the limit must fail");
        } catch (const rillview::Error& error) {
            QVERIFY2(error.message().contains("2 MiB"), error.what());
        }
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("previous"));

        rillview::WriteResultLines(target, results, 8 * kRowCharLimit);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), "\xEF\xBB\xBFone START\r\n" + longLine.toUtf8() + "\r\n");
    }
};

RILLVIEW_TEST_MAIN(TestLongLines)
#include "test_longlines.moc"
