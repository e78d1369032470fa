// The encoding hint: for each cause, what it finds in a log's first bytes and which encoding it
// offers; and nothing at all where the way of reading fits.

#include "logdata/sources/memorysource.h"
#include "logdata/text/encodinghint.h"
#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "testenv.h"

using namespace rillview;

// Test table columns are typed by metatype, so addColumn and QFETCH need the optional declared;
// the macro must stand at global scope.
Q_DECLARE_METATYPE(std::optional<rillview::TextEncoding>)

namespace {

// Writes each UTF-16 code unit as two bytes in the asked order and adds no mark; cases that need
// one put it in front. U+00E9 becomes E9 00 in little-endian order and 00 E9 in big-endian.
QByteArray Utf16(const QString& text, bool littleEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xff), high = char(c.unicode() >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

// Each line has one letter beyond ASCII, two bytes in UTF-8 and one in Latin-1, so the same text
// gives different bytes in each encoding. Both lines together take 88 bytes in Latin-1, 90 in
// UTF-8 and 176 in UTF-16.
const QString kLines = QStringLiteral("10.0.0.1 - - [x] \"GET /K\u00f6ln HTTP/1.1\" 200 5\n"
                                      "10.0.0.2 - - [x] \"GET /caf\u00e9 HTTP/1.1\" 404 7\n");
const QString kAscii = QStringLiteral("10.0.0.1 - - [x] \"GET / HTTP/1.1\" 200 5\n");

} // namespace

class TestEncodingHint : public QObject {
    Q_OBJECT

private slots:
    void adviceForEachCause_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("cause");
        QTest::addColumn<std::optional<TextEncoding>>("reopenIn");
        QTest::addColumn<QString>("text");
        // A streamed cell must have exactly its column's type, so the parameter turns a bare
        // TextEncoding or std::nullopt into the optional, and the cause is cast to int.
        const auto row = [](const char* name, const QByteArray& head, bool raw, HintCause cause,
                            std::optional<TextEncoding> reopenIn, const QString& text) {
            QTest::newRow(name) << head << raw << int(cause) << reopenIn << text;
        };
        const QByteArray event =
            "\xef\xbb\xbf\"Information\",\"2019-03-19 23:34:47\",\"Service\"\r\n";
        // These bytes have a mark and are also valid UTF-8 text; the expected cause is the mark,
        // so it comes before the look of the text.
        row("UTF-8 mark, raw", "\xef\xbb\xbf" + kLines.toUtf8(), true, HintCause::ByteOrderMark,
            TextEncoding::Utf8, "This file looks like UTF-8.");
        row("converted event log, raw", event, true, HintCause::ByteOrderMark, TextEncoding::Utf8,
            "This file looks like UTF-8.");
        row("UTF-16 LE mark, raw", "\xff\xfe" + Utf16(kLines, true), true, HintCause::ByteOrderMark,
            TextEncoding::Unicode, "This file looks like UTF-16 LE.");
        row("UTF-16 BE mark, raw", "\xfe\xff" + Utf16(kLines, false), true,
            HintCause::ByteOrderMark, TextEncoding::BigEndianUnicode,
            "This file looks like UTF-16 BE.");
        row("UTF-8 text, raw", kLines.toUtf8(), true, HintCause::Utf8Text, TextEncoding::Utf8,
            "This file looks like UTF-8.");
        // All characters of kLines lie below U+0100, so half of the bytes are zero: the second of
        // each pair here, the first of each pair in the big-endian row.
        row("UTF-16 LE without a mark, raw", Utf16(kLines, true), true, HintCause::Utf16WithoutMark,
            TextEncoding::Unicode, "This file looks like UTF-16 LE.");
        row("UTF-16 BE without a mark, raw", Utf16(kLines, false), true,
            HintCause::Utf16WithoutMark, TextEncoding::BigEndianUnicode,
            "This file looks like UTF-16 BE.");
        row("ASCII, raw", kAscii.toUtf8(), true, HintCause::None, std::nullopt, QString());
        row("Latin-1, raw", kLines.toLatin1(), true, HintCause::None, std::nullopt, QString());
        row("UTF-8 text read as UTF-8", kLines.toUtf8(), false, HintCause::None, std::nullopt,
            QString());
        row("UTF-8 mark read as UTF-8", "\xef\xbb\xbf" + kAscii.toUtf8(), false, HintCause::None,
            std::nullopt, QString());
        // 64 KiB of UTF-8 whose last character the probe cuts in half.
        QByteArray cut = QString(QChar(0x20ac)).toUtf8().repeated(kHintProbeBytes / 3 + 1);
        // The euro sign takes three bytes: 65,536 / 3 + 1 gives 21,846 signs, or 65,538 bytes.
        // Cutting at 65,536 leaves 21,845 whole signs and the first byte of one more, which must
        // not count against UTF-8.
        cut.truncate(kHintProbeBytes);
        row("UTF-8 cut by the probe, raw", cut, true, HintCause::Utf8Text, TextEncoding::Utf8,
            "This file looks like UTF-8.");
        // The same cut at the log's own end is not UTF-8.
        row("UTF-8 cut by the end, raw", cut.left(1000), true, HintCause::None, std::nullopt,
            QString());
    }
    void adviceForEachCause() {
        QFETCH(QByteArray, head);
        QFETCH(bool, raw);
        QFETCH(int, cause);
        QFETCH(std::optional<TextEncoding>, reopenIn);
        QFETCH(QString, text);
        const EncodingAdvice advice =
            AdviseEncoding(head, ReadMode{raw, raw ? TextEncoding::Ansi : TextEncoding::Utf8});
        QCOMPARE(int(advice.cause), cause);
        QCOMPARE(advice.shown(), cause != int(HintCause::None));
        QCOMPARE(advice.reopenIn, reopenIn);
        QCOMPARE(advice.text, text);
        // QCOMPARE returns on failure, so a wrong shown() has already ended the test and the
        // optional is read only for rows that fill it.
        if (advice.shown())
            QCOMPARE(advice.buttonText, "Reopen as " + HintName(*reopenIn));
    }

    // An empty reopenIn differs here from the first table: there is still advice, and its button
    // leads to raw reading, which needs no encoding.
    void failedDecodeOffersWhatReadsTheFile_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<std::optional<TextEncoding>>("reopenIn");
        QTest::addColumn<QString>("button");
        QTest::newRow("Latin-1 text")
            << kLines.toLatin1().repeated(20) << std::optional(TextEncoding::Ansi)
            << "Reopen as ANSI (Windows-1252)";
        QTest::newRow("UTF-16 without a mark")
            << Utf16(kLines, true) << std::optional(TextEncoding::Unicode) << "Reopen as UTF-16 LE";
        // The bad byte lies past the probe: nothing in the first bytes names an encoding.
        QTest::newRow("ASCII start")
            << kAscii.toUtf8() << std::optional<TextEncoding>() << "Reopen as No Encoding (Raw)";
    }
    void failedDecodeOffersWhatReadsTheFile() {
        QFETCH(QByteArray, head);
        QFETCH(std::optional<TextEncoding>, reopenIn);
        QFETCH(QString, button);
        // The text takes the offset from the error, not from a search of the head: 123456 lies far
        // past the longest head here, 1,760 bytes.
        const DecodeError failure("The file is not valid UTF-8.", 123456);
        const EncodingAdvice advice =
            AdviseEncoding(head, ReadMode{false, TextEncoding::Utf8}, &failure);
        QCOMPARE(advice.cause, HintCause::DecodeFailed);
        QCOMPARE(advice.reopenIn, reopenIn);
        QCOMPARE(advice.buttonText, button);
        QVERIFY2(advice.text.startsWith("This file is not valid UTF-8 (at byte offset 123,456)"),
                 qPrintable(advice.text));
        QVERIFY(advice.text.contains("No Encoding (Raw)"));
        // In raw mode nothing fails to decode: a failure there says nothing of the encoding.
        QCOMPARE(AdviseEncoding(head, ReadMode{}, &failure).cause == HintCause::DecodeFailed,
                 false);
    }

    // kAscii has 40 bytes, so 65,536 / 40 + 1 gives 1,639 copies, or 65,560 bytes: the ASCII part
    // alone outgrows the probe by 24 bytes.
    void readsOnlyTheFirstBytesOfALog() {
        // UTF-8 only past the probe: the hint does not read that far.
        QByteArray bytes = kAscii.toUtf8().repeated(int(kHintProbeBytes / kAscii.size()) + 1);
        bytes += kLines.toUtf8();
        const auto log = std::make_shared<MemoryLog>("late.log", bytes);
        QVERIFY(!AdviseEncoding(*MemoryLog::Opener(log), ReadMode{}).shown());
        log->Rewrite(kLines.toUtf8() + bytes);
        QCOMPARE(AdviseEncoding(*MemoryLog::Opener(log), ReadMode{}).cause, HintCause::Utf8Text);
        // A log that cannot be read gets no advice; its load says what is wrong.
        QVERIFY(!AdviseEncoding(*OpenerFor("/nonexistent/file.log"), ReadMode{}).shown());
    }

    // Detect Automatically: the mode from the first bytes, then the count in it, settled; the
    // rows read as the text that was written.
    void detectionReadsEachLogAsWritten_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QStringList>("rows");
        // The empty piece after the last line feed is dropped because a final break starts no
        // line; the counted lines must equal this list's size.
        const QStringList lines = kLines.split('\n', Qt::SkipEmptyParts);
        const auto row = [&](const char* name, const QByteArray& bytes, bool raw,
                             TextEncoding encoding, bool replacing, const QStringList& rows) {
            QTest::newRow(name) << bytes << raw << int(encoding) << replacing << rows;
        };
        // Raw results hand back the encoding that was set before, so this value has to match the
        // one in `before` in the test function.
        const TextEncoding kept = TextEncoding::Ascii; // the menu's encoding before the open
        row("UTF-8", kLines.toUtf8(), false, TextEncoding::Utf8, false, lines);
        row("UTF-8 mark", "\xef\xbb\xbf" + kLines.toUtf8(), false, TextEncoding::Utf8, false,
            lines);
        row("UTF-16 LE mark", "\xff\xfe" + Utf16(kLines, true), false, TextEncoding::Unicode, false,
            lines);
        row("UTF-16 BE mark", "\xfe\xff" + Utf16(kLines, false), false,
            TextEncoding::BigEndianUnicode, false, lines);
        row("UTF-16 LE, no mark", Utf16(kLines, true), false, TextEncoding::Unicode, false, lines);
        row("UTF-16 BE, no mark", Utf16(kLines, false), false, TextEncoding::BigEndianUnicode,
            false, lines);
        // Windows-1252 is read raw, byte for byte (the hint then offers ANSI).
        const QByteArray ansi = "caf\xe9 \x93quoted\x94\n";
        // Raw rows turn each byte into the character of the same value, so 93 and 94 are expected
        // as U+0093 and U+0094, not as curly quotes.
        row("Windows-1252", ansi, true, kept, false, {QString::fromLatin1(ansi.chopped(1))});
        row("ASCII", kAscii.toUtf8(), true, kept, false, {kAscii.trimmed()});
        // One bad byte inside the sample: not UTF-8 text, so raw.
        row("bad byte in the sample", "K\xf6ln " + kLines.toUtf8(), true, kept, false,
            {QString::fromLatin1("K\xf6ln ") + QString::fromLatin1(lines[0].toUtf8()),
             QString::fromLatin1(lines[1].toUtf8())});
        // One bad byte past it: UTF-8 that goes on replacing it.
        const QByteArray head = kLines.toUtf8().repeated(int(kHintProbeBytes / 50));
        QStringList many;
        for (int i = 0; i < head.count('\n'); ++i)
            many << lines[i % 2];
        row("bad byte past the sample", head + "K\xf6ln\n", false, TextEncoding::Utf8, true,
            many + QStringList{QStringLiteral("K\uFFFDln")});
    }
    void detectionReadsEachLogAsWritten() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        QFETCH(bool, replacing);
        QFETCH(QStringList, rows);
        const ReadMode before{true, TextEncoding::Ascii};
        const ReadMode detected = DetectReadMode(bytes.left(kHintProbeBytes), before);
        QCOMPARE(detected.raw, raw);
        QCOMPARE(int(detected.encoding), encoding);

        const auto log = std::make_shared<MemoryLog>("detected.log", bytes);
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(*MemoryLog::Opener(log), detected, lines, checkpoints);
        // Detection saw only the sample and cannot know of a bad byte further on. The count over
        // the whole log reports the first replaced offset, so it must run before the mode is
        // settled, and the rows are read in the settled mode.
        const ReadMode settled = SettleDetectedMode(detected, checkpoints.firstReplaced);
        QCOMPARE(settled.invalidUtf8 == InvalidUtf8::Replace, replacing);
        // In UTF-8 the letter U+00F6 is C3 B6, so the only F6 byte is the appended one, at 117,900
        // + 1 for the K before it.
        if (replacing)
            QCOMPARE(checkpoints.firstReplaced, ByteOffset(bytes.lastIndexOf('\xf6')));
        QCOMPARE(lines, qint64(rows.size()));
        QStringList read;
        for (const Row& row : ReadRows(*MemoryLog::Opener(log)->Open(), settled, 0, lines))
            read << row.text;
        QCOMPARE(read, rows);
    }

    // uchardet guesses single-byte charsets from statistics, so it gets twenty copies of the text,
    // and either family of names will do: F6 and E9 are the same letters in ISO-8859-1 and
    // Windows-1252.
    void uchardetNamesLatinText() {
        const QString latin = DetectCharset(kLines.toLatin1().repeated(20));
        QVERIFY2(latin.startsWith("ISO-8859") || latin.startsWith("WINDOWS-125"),
                 qPrintable(latin));
        QCOMPARE(DetectCharset(kLines.toUtf8()), QString("UTF-8"));
    }
};

RILLVIEW_TEST_MAIN(TestEncodingHint)
#include "test_encodinghint.moc"
