// "UTF-8, Replacing Invalid Bytes": each maximal ill-formed subsequence reads as one U+FFFD,
// as ICU's UTF-8 converter (the reference here) reads it; lines are counted as strict UTF-8
// counts them, and the rows, the search, the results read back and the column counts all see
// the replaced text.

#include <unicode/ucnv.h>

#include <QRegularExpression>

#include "analysis/columncount.h"
#include "analysis/splitters.h"
#include "logdata/results/searchresults.h"
#include "logdata/search/search.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textencoding.h"
#include "testenv.h"

using namespace rillview;

namespace {

const ReadMode kReplacing{false, TextEncoding::Utf8, InvalidUtf8::Replace};

// The whole text as ICU decodes it, with its default substitution of U+FFFD.
QString IcuDecode(QByteArrayView bytes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("UTF-8", &status);
    std::u16string out(std::size_t(bytes.size()) + 1, u'\0');
    const int32_t units = ucnv_toUChars(converter, out.data(), int32_t(out.size()), bytes.data(),
                                        int32_t(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status))
        qFatal("ICU could not decode: %s", u_errorName(status));
    return QString::fromStdU16String(out.substr(0, std::size_t(units)));
}

// The reference lines: the decoded text split at CR, LF and CR LF (which no ill-formed
// sequence takes in), a break at the very end starting no line.
QStringList ReferenceLines(const QByteArray& bytes) {
    const QString text = IcuDecode(bytes);
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') {
            line += text[i];
            continue;
        }
        lines << std::exchange(line, QString());
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// Ill-formed pieces of every kind, among valid characters.
const char* const kPieces[] = {
    "M\xC3\xBCller", "M\xFCller",        "\xE2\x82", "\xF0\x9F\x98",     "\xED\xA0\x80", "\xC0\xAF",
    "\xE2\x82\xAC",  "\xF4\x90\x80\x80", "\x80\x80", "\xF0\x9F\x98\x80", "plain",        "\xFF"};

// Lines of those pieces, CR, LF and CR LF breaks, and one line far longer than a read block
// with pieces at every alignment, so that pieces of a long line (the reader's, and the
// search's past 1 MiB) are cut near them.
QByteArray DamagedLog(int lines, bool withLongLine) {
    QByteArray bytes = "K\xC3\xB6ln is fine\nthe first bad byte: \xFF\n";
    const char* const breaks[] = {"\n", "\r\n", "\r"};
    for (int n = 0; n < lines; ++n) {
        for (int k = 0; k < 1 + n % 5; ++k)
            bytes += QByteArray(kPieces[(n * 7 + k) % std::size(kPieces)]) + ' ';
        bytes += QByteArray::number(n);
        if (withLongLine && n == lines / 2) {
            for (int k = 0, end = int(bytes.size()) + 2500 * 1024; bytes.size() < end; ++k)
                bytes += QByteArray(kPieces[k % std::size(kPieces)]) + char('a' + k % 23);
        }
        bytes += breaks[n % 3];
    }
    return bytes + "last \xE2\x82"; // a sequence cut by the end of the log
}

} // namespace

class TestReplacingUtf8 : public QObject {
    Q_OBJECT

private slots:
    void decodesAsIcu_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("valid") << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
        QTest::newRow("latin-1 byte") << QByteArray("M\xFCller");
        QTest::newRow("cut three-byte") << QByteArray("a\xE2\x82z");
        QTest::newRow("cut four-byte") << QByteArray("\xF0\x9F\x98z");
        QTest::newRow("overlong") << QByteArray("\xC0\xAFz");
        QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\x80z");
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80z");
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80z");
        QTest::newRow("stray continuations") << QByteArray("\x80\x80z\xBF");
        QTest::newRow("valid after a cut") << QByteArray("\xE2\x82\x82\x82\x82z");
        QTest::newRow("five-byte form") << QByteArray("\xF8\x88\x80\x80\x80z");
        QTest::newRow("cut at the end") << QByteArray("ab\xF0\x9F\x98");
        QTest::newRow("noncharacter is valid") << QByteArray("a\xEF\xBF\xBEz");
        QTest::newRow("mark inside is text") << QByteArray("a\xEF\xBB\xBFz");
        QTest::newRow("FE FF") << QByteArray("\xFE\xFF");
    }
    void decodesAsIcu() {
        QFETCH(QByteArray, bytes);
        const QString expected = IcuDecode(bytes);
        QCOMPARE(DecodeUtf8Replacing(bytes.constData(), std::size_t(bytes.size())), expected);
        QCOMPARE(DecodeUnits(bytes.constData(), std::size_t(bytes.size()), TextEncoding::Utf8, 0,
                             InvalidUtf8::Replace),
                 expected);
        QCOMPARE(Utf8ReplacedUnitCount(bytes.constData(), std::size_t(bytes.size())),
                 qint64(expected.size()));
        // Wherever the data ends, the safe cut splits nothing: both sides read as the whole.
        for (qsizetype end = 0; end <= bytes.size(); ++end) {
            const std::size_t cut = Utf8SafeCut(bytes.constData(), std::size_t(end));
            QVERIFY(cut <= std::size_t(end) && cut + 3 >= std::size_t(end));
            const QString joined =
                DecodeUtf8Replacing(bytes.constData(), cut) +
                DecodeUtf8Replacing(bytes.constData() + cut, std::size_t(bytes.size()) - cut);
            QVERIFY2(joined == expected,
                     qPrintable(QStringLiteral("cut %1 of %2").arg(cut).arg(end)));
        }
    }

    // The count, the rows from the start and from the count's checkpoints, capped rows and their
    // full lengths, all against the reference; strict UTF-8 refuses the same log.
    void readsLikeStrictButNeverRefuses() {
        const QByteArray bytes = DamagedLog(50000, true); // past a checkpoint
        const QStringList expected = ReferenceLines(bytes);
        const auto log = std::make_shared<MemoryLog>("damaged.log", bytes);
        const SharedOpener opener = MemoryLog::Opener(log);

        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(*opener, kReplacing, lines, checkpoints);
        QCOMPARE(lines, qint64(expected.size()));
        QCOMPARE(checkpoints.firstReplaced, ByteOffset(bytes.indexOf('\xFF')));
        QVERIFY(checkpoints.points.size() > 0);

        const std::vector<Row> rows = ReadRows(*opener->Open(), kReplacing, 0, lines);
        QCOMPARE(qsizetype(rows.size()), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(rows[std::size_t(i)].fullLength, qint64(expected[i].size()));
            QCOMPARE(rows[std::size_t(i)].text, expected[i].left(rows[std::size_t(i)].text.size()));
        }
        // From the checkpoints: the same rows as a read from the first byte.
        for (qint64 first : {qint64(1500), lines / 2, lines - 3}) {
            const std::vector<Row> late =
                ReadRows(*opener->Open(), kReplacing, first, first + 2, &checkpoints);
            QCOMPARE(late.front().text, rows[std::size_t(first)].text);
        }
        // Whole lines, in pieces where they are long: the reference's text.
        LineReader reader(opener->Open(), TextEncoding::Utf8, LineReader::BomRule::Detect,
                          ByteOffset(0), InvalidUtf8::Replace);
        QStringList read;
        while (!reader.AtEnd()) {
            QString line;
            reader.ReadLineInPieces([&](QString piece) { line += piece; });
            read << line;
        }
        QCOMPARE(read, expected);

        qint64 strictLines = 0;
        QVERIFY_THROWS_EXCEPTION(
            DecodeError,
            CountLines(*opener->Open(), ReadMode{false, TextEncoding::Utf8}, strictLines));
    }

    void validLogReportsNothingReplaced() {
        const auto log = std::make_shared<MemoryLog>("valid.log", "M\xC3\xBCller\nzwei\n");
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(*MemoryLog::Opener(log), kReplacing, lines, checkpoints);
        QCOMPARE(lines, qint64(2));
        QCOMPARE(checkpoints.firstReplaced, ByteOffset(-1));
    }

    // The search matches the replaced text: plain text in either case, a pattern, U+FFFD itself,
    // and the empty text; the results read back as the reference's lines.
    void searchSeesTheReplacedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        QTest::newRow("word") << QStringLiteral("M\u00FCller") << true << false;
        QTest::newRow("word, any case") << QStringLiteral("m\u00DCLLER") << false << false;
        QTest::newRow("replacement character") << QStringLiteral("\uFFFD") << true << false;
        QTest::newRow("replacement between letters")
            << QStringLiteral("M\uFFFDller") << true << false;
        QTest::newRow("pattern") << QStringLiteral("M.ller \\S+ \\d+$") << true << true;
        QTest::newRow("pattern over U+FFFD") << QStringLiteral("\\x{FFFD}{2}") << true << true;
        QTest::newRow("every line") << QString() << false << false;
    }
    void searchSeesTheReplacedText() {
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        const QByteArray bytes = DamagedLog(4000, true);
        testenv::ScratchFiles dir;
        const QString path = dir.Write(bytes);

        const QLocale locale;
        const QRegularExpression pattern(text, caseSensitive
                                                   ? QRegularExpression::NoPatternOption
                                                   : QRegularExpression::CaseInsensitiveOption);
        QStringList expected;
        for (const QString& line : ReferenceLines(bytes)) {
            const bool match =
                text.isEmpty() ||
                (regex           ? pattern.match(line).hasMatch()
                 : caseSensitive ? line.contains(text)
                                 : locale.toUpper(line).contains(locale.toUpper(text)));
            if (match)
                expected << line;
        }
        QVERIFY(!expected.isEmpty());

        const SearchRequest request{
            .text = text, .caseSensitive = caseSensitive, .regex = regex, .mode = kReplacing};
        QStringList found;
        const SearchOutcome outcome = SearchFile(path, request, found);
        QVERIFY(!outcome.encodingMismatch);
        QCOMPARE(found.size(), expected.size());
        QCOMPARE(found, expected);
    }

    // Values whose bytes differ but read the same are one value.
    void columnCountsTheReplacedValues() {
        QByteArray bytes;
        for (int n = 0; n < 3000; ++n)
            bytes += QByteArray(n % 4 == 0   ? "K\xF6ln"
                                : n % 4 == 1 ? "K\xFCln"
                                             : "K\xC3\xB6ln") +
                     ",x" + QByteArray::number(n % 3) + '\n';
        const auto log = std::make_shared<MemoryLog>("values.log", bytes);
        for (const int workers : {1, 3}) {
            const ValueTable table =
                CountColumn(*MemoryLog::Opener(log), {"evtx", 0, kReplacing, 3000, workers});
            QCOMPARE(table.size(), qint64(2));
            QHash<QString, qint64> counts;
            for (qint64 i = 0; i < table.size(); ++i)
                counts[table.Text(i).toString()] = table.CountOf(i);
            QCOMPARE(counts.value(QStringLiteral("K\uFFFDln")), qint64(1500));
            QCOMPARE(counts.value(QStringLiteral("K\u00F6ln")), qint64(1500));
        }
    }
};

RILLVIEW_TEST_MAIN(TestReplacingUtf8)
#include "test_replacingutf8.moc"
