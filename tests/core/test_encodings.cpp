/*
 * Checks how bytes in a file become lines of text in each supported encoding, and what happens
 * when they cannot. A case typically writes its bytes to a scratch file, opens that as a source
 * for a LineReader, reads or skips until the end and compares the lines. The reader settles on an
 * encoding from the chosen one, the mark rule and the file's first bytes; then it splits the
 * decoded text at line breaks. Invalid UTF-8 throws with a byte offset, while the other encodings
 * put a replacement character or a fallback in its place. ICU confirms the invalid UTF-8 cases and
 * encodes the UTF-7 input.
 */
#include "testenv.h"

#include "logdata/text/linereader.h"
#include "logdata/text/textencoding.h"
#include "platform/errors.h"

#include <unicode/ucnv.h>

using namespace rillview;

Q_DECLARE_METATYPE(TextEncoding)
Q_DECLARE_METATYPE(LineReader::BomRule)

class TestEncodings : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

    QString Write(const QByteArray& bytes) { return dir_.Write(bytes); }

    // AtEnd is asked before each line, so a file that holds nothing but a mark gives an empty
    // list, not one empty line. A DecodeError passes through to the caller and the lines read so
    // far are lost.
    static QStringList ReadAll(LineReader& reader) {
        QStringList lines;
        while (!reader.AtEnd())
            lines << reader.ReadLine();
        return lines;
    }

    // With the default rule a mark in the bytes overrides `encoding`; pass SkipOwnMarkOnly to hold
    // the reader to the chosen one.
    QStringList ReadAll(const QByteArray& bytes, TextEncoding encoding,
                        LineReader::BomRule rule = LineReader::BomRule::Detect) {
        LineReader reader(OpenSource(Write(bytes)), encoding, rule);
        return ReadAll(reader);
    }

private slots:
    // These names differ from those on the hint's buttons, where Unicode is offered as "UTF-16 LE"
    // and Ansi as "ANSI (Windows-1252)".
    void names() {
        QCOMPARE(EncodingName(TextEncoding::Ansi), QStringLiteral("ANSI"));
        QCOMPARE(EncodingName(TextEncoding::Ascii), QStringLiteral("ASCII"));
        QCOMPARE(EncodingName(TextEncoding::Utf7), QStringLiteral("UTF-7"));
        QCOMPARE(EncodingName(TextEncoding::Utf8), QStringLiteral("UTF-8"));
        QCOMPARE(EncodingName(TextEncoding::BigEndianUnicode), QStringLiteral("BigEndianUnicode"));
        QCOMPARE(EncodingName(TextEncoding::Unicode), QStringLiteral("Unicode"));
    }

    // ANSI means Windows-1252 here: 80 becomes U+20AC, and the five bytes that code page leaves
    // undefined keep their own value, 81 as U+0081. ASCII has no such fallback: from 80 up each
    // byte tested becomes U+FFFD.
    void singleByteMapping_data() {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("expected");
        const auto ansi = TextEncoding::Ansi, ascii = TextEncoding::Ascii;
        QTest::newRow("ansi letter") << ansi << 0x41 << 0x41;
        QTest::newRow("ansi euro") << ansi << 0x80 << 0x20AC;
        QTest::newRow("ansi 81 undefined") << ansi << 0x81 << 0x81;
        QTest::newRow("ansi 8D undefined") << ansi << 0x8D << 0x8D;
        QTest::newRow("ansi 8F undefined") << ansi << 0x8F << 0x8F;
        QTest::newRow("ansi 90 undefined") << ansi << 0x90 << 0x90;
        QTest::newRow("ansi 9D undefined") << ansi << 0x9D << 0x9D;
        QTest::newRow("ansi quote") << ansi << 0x93 << 0x201C;
        QTest::newRow("ansi Y diaeresis") << ansi << 0x9F << 0x178;
        QTest::newRow("ansi e acute") << ansi << 0xE9 << 0xE9;
        QTest::newRow("ansi zero") << ansi << 0x00 << 0x00;
        QTest::newRow("ascii letter") << ascii << 0x7A << 0x7A;
        QTest::newRow("ascii DEL") << ascii << 0x7F << 0x7F;
        QTest::newRow("ascii 80") << ascii << 0x80 << 0xFFFD;
        QTest::newRow("ascii E9") << ascii << 0xE9 << 0xFFFD;
        QTest::newRow("ascii FF") << ascii << 0xFF << 0xFFFD;
    }
    void singleByteMapping() {
        QFETCH(TextEncoding, encoding);
        QFETCH(int, byte);
        QFETCH(int, expected);
        // Between two letters so that the byte is decoded inside a line, as read from a file.
        const QByteArray bytes = QByteArray("x") + char(byte) + "y\n";
        const QStringList lines = ReadAll(bytes, encoding);
        QCOMPARE(lines.size(), 1);
        // One byte must give exactly one character; the size is checked first so that index 1 is
        // the decoded byte.
        QCOMPARE(lines[0].size(), 3);
        QCOMPARE(int(lines[0][1].unicode()), expected);
    }

    void validUtf8() {
        // The text has sequences of one to four bytes, 11 bytes in all. The last character but one
        // needs a surrogate pair, so the QString holds 6 units.
        const QString text = QStringLiteral("a\u00E9\u20AC\U0001F600z");
        const QStringList lines =
            ReadAll(text.toUtf8() + "\r\n" + text.toUtf8(), TextEncoding::Utf8);
        QCOMPARE(lines, QStringList({text, text}));
        // A U+FEFF that is not at the file start is text, not a mark.
        QCOMPARE(ReadAll("a\n\xEF\xBB\xBF"
                         "b",
                         TextEncoding::Utf8),
                 QStringList({"a", QStringLiteral("\uFEFFb")}));
    }

    // The offset counts bytes from the start of the file, not of the line, and points at the first
    // byte of the bad sequence. In "ok\nab\x80z" three bytes precede the second line and two
    // letters the bad byte: 5.
    void invalidUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("stray continuation") << QByteArray("ok\nab\x80z\n") << qint64(5);
        // These four rows are well formed bit by bit but forbidden: C0 AF would be a slash in two
        // bytes, E0 80 80 a zero in three, ED A0 80 the surrogate U+D800, and F4 90 80 80 the
        // value 110000, one past the last code point.
        QTest::newRow("overlong slash") << QByteArray("ab\xC0\xAF") << qint64(2);
        QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\x80") << qint64(0);
        QTest::newRow("surrogate") << QByteArray("x\xED\xA0\x80y") << qint64(1);
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << qint64(0);
        QTest::newRow("FE byte") << QByteArray("abc\xFE") << qint64(3);
        // The line feed shows that the character is incomplete, yet the error points at its lead
        // byte E2 at offset 2, not at the line feed at 4.
        QTest::newRow("cut before line end") << QByteArray("12\xE2\x82\nnext") << qint64(2);
        QTest::newRow("cut at file end") << QByteArray("a\nbc\xF0\x9F\x98") << qint64(4);
        QTest::newRow("lead then ascii") << QByteArray("\xC3(\n") << qint64(0);
    }
    void invalidUtf8() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, offset);
        LineReader reader(OpenSource(Write(bytes)), TextEncoding::Utf8,
                          LineReader::BomRule::Detect);
        bool thrown = false;
        try {
            ReadAll(reader);
        } catch (const rillview::DecodeError& error) {
            thrown = true;
            QCOMPARE(error.offset, offset);
            QCOMPARE(error.message(),
                     QStringLiteral("The file is not valid UTF-8: invalid byte sequence at byte "
                                    "offset %1.")
                         .arg(offset));
        }
        QVERIFY(thrown);

        // ICU, strict by its own rules, agrees that the bytes are not UTF-8.
        UErrorCode status = U_ZERO_ERROR;
        UConverter* icu = ucnv_open("UTF-8", &status);
        // By default ICU replaces malformed input and reports success; the stop callback makes it
        // return an error instead.
        ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        UChar out[64];
        // A full output buffer is a failure status as well, so a new row must decode to fewer than
        // 64 units for this check to speak of its bytes.
        ucnv_toUChars(icu, out, 64, bytes.constData(), int(bytes.size()), &status);
        ucnv_close(icu);
        QVERIFY(U_FAILURE(status));
    }

    void readingGoesOnAfterADecodeError() {
        LineReader reader(OpenSource(Write("one\nt\xFFwo\r\nthree")), TextEncoding::Utf8,
                          LineReader::BomRule::SkipOwnMarkOnly);
        QCOMPARE(reader.ReadLine(), QStringLiteral("one"));
        // The throw uses up the whole bad line with its CR LF: the next read gives "three",
        // neither the rest "wo" nor an empty line.
        QVERIFY_THROWS_EXCEPTION(rillview::DecodeError, reader.ReadLine());
        QVERIFY(!reader.AtEnd());
        QCOMPARE(reader.ReadLine(), QStringLiteral("three"));
        QVERIFY(reader.AtEnd());

        // Skipping checks the bytes it passes over and goes on after the bad line, too.
        LineReader skipper(OpenSource(Write("one\nt\xFFwo\nthree\nfour")), TextEncoding::Utf8,
                           LineReader::BomRule::Detect);
        try {
            skipper.SkipLines(3);
            QFAIL("no error");
        } catch (const rillview::DecodeError& error) {
            QCOMPARE(error.offset, qint64(5));
        }
        // The bad line is not counted as passed, though the reader already stands behind it.
        QCOMPARE(skipper.linesPassed(), qint64(1));
        QCOMPARE(skipper.ReadLine(), QStringLiteral("three"));
    }

    // Detect lets any mark override the chosen encoding. SkipOwnMarkOnly keeps the choice and
    // drops only that encoding's own mark; another encoding's mark is decoded as text.
    void marks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TextEncoding>("chosen");
        QTest::addColumn<LineReader::BomRule>("rule");
        QTest::addColumn<TextEncoding>("inUse");
        QTest::addColumn<QStringList>("lines");
        const auto detect = LineReader::BomRule::Detect;
        const auto own = LineReader::BomRule::SkipOwnMarkOnly;
        const auto ansi = TextEncoding::Ansi, utf8 = TextEncoding::Utf8, le = TextEncoding::Unicode,
                   be = TextEncoding::BigEndianUnicode;
        // The literal is split because "a" is a hex digit and would be read as part of the escape
        // before it.
        const QByteArray utf8Text("\xEF\xBB\xBF"
                                  "a\xC3\xA9\nb");
        // UTF-16 text holds zero bytes, at which a QByteArray made from a plain literal would end,
        // so the length is given: a mark and four units make 10 bytes.
        const QByteArray leText("\xFF\xFE"
                                "a\0\xE9\0\n\0b\0",
                                10);
        const QByteArray beText("\xFE\xFF\0a\0\xE9\0\n\0b", 10);
        const QStringList decoded{QStringLiteral("a\u00E9"), "b"};
        QTest::newRow("UTF-8 mark, ANSI") << utf8Text << ansi << detect << utf8 << decoded;
        QTest::newRow("UTF-16 LE mark, ANSI") << leText << ansi << detect << le << decoded;
        QTest::newRow("UTF-16 BE mark, ANSI") << beText << ansi << detect << be << decoded;
        QTest::newRow("UTF-16 LE mark, UTF-8") << leText << utf8 << detect << le << decoded;
        QTest::newRow("own UTF-8 mark") << utf8Text << utf8 << own << utf8 << decoded;
        QTest::newRow("own LE mark") << leText << le << own << le << decoded;
        QTest::newRow("own BE mark") << beText << be << own << be << decoded;
        QTest::newRow("UTF-8 mark is ANSI text")
            << utf8Text << ansi << own << ansi
            << QStringList{QStringLiteral("\u00EF\u00BB\u00BFa\u00C3\u00A9"), "b"};
        QTest::newRow("BE mark read as LE")
            << QByteArray("\xFE\xFF"
                          "a\0",
                          4)
            << le << own << le << QStringList{QStringLiteral("\uFFFEa")};
        QTest::newRow("half a mark") << QByteArray("\xEF\xBBx") << ansi << detect << ansi
                                     << QStringList{QStringLiteral("\u00EF\u00BBx")};
        QTest::newRow("mark only")
            << QByteArray("\xFF\xFE") << ansi << detect << le << QStringList{};
    }
    void marks() {
        QFETCH(QByteArray, bytes);
        QFETCH(TextEncoding, chosen);
        QFETCH(LineReader::BomRule, rule);
        QFETCH(TextEncoding, inUse);
        QFETCH(QStringList, lines);
        LineReader reader(OpenSource(Write(bytes)), chosen, rule);
        QCOMPARE(reader.encoding(), inUse);
        QCOMPARE(ReadAll(reader), lines);
    }

    void utf16Lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QStringList>("lines");
        const auto le = TextEncoding::Unicode, be = TextEncoding::BigEndianUnicode;
        // CR LF, a lone CR and a lone LF each end one line: seven units, three lines, and no empty
        // line after the last break.
        QTest::newRow("LE breaks")
            << QByteArray("a\0\r\0\n\0b\0\r\0c\0\n\0", 14) << le << QStringList{"a", "b", "c"};
        QTest::newRow("BE breaks")
            << QByteArray("\0a\0\r\0\n\0b\0\r\0c\0\n", 14) << be << QStringList{"a", "b", "c"};
        // Bytes 0D 0A inside one unit are the character U+0A0D, no line break.
        QTest::newRow("CR LF bytes in one unit")
            << QByteArray("\r\nx\0", 4) << le << QStringList{QStringLiteral("\u0A0Dx")};
        QTest::newRow("LF CR bytes in one BE unit")
            << QByteArray("\n\r\0x", 4) << be << QStringList{QStringLiteral("\u0A0Dx")};
        // The fifth byte is half a unit; it becomes one replacement character on a line of its own
        // and is not dropped.
        QTest::newRow("odd last byte")
            << QByteArray("a\0\n\0b", 5) << le << QStringList{"a", QStringLiteral("\uFFFD")};
        QTest::newRow("break at the end") << QByteArray("\0a\0\n", 4) << be << QStringList{"a"};
    }
    void utf16Lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(TextEncoding, encoding);
        QFETCH(QStringList, lines);
        QCOMPARE(ReadAll(bytes, encoding), lines);
    }

    // +AGEAYgBj- is Base64 for the UTF-16 units of "abc", +AAo- encodes a line feed, and +- stands
    // for a plus sign. Lines can therefore be split only after decoding.
    void utf7() {
        // An LF may arrive encoded; the decoded text is what ends lines.
        QCOMPARE(ReadAll("Hi +AGEAYgBj-!\r\nx+AAo-y\n1 +- 2", TextEncoding::Utf7),
                 QStringList({"Hi abc!", "x", "y", "1 + 2"}));
        // Bytes outside UTF-7 do not stop the reading.
        const QStringList lines = ReadAll("a\xFF"
                                          "b\nc",
                                          TextEncoding::Utf7);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QChar(QChar::ReplacementCharacter)));
        QCOMPARE(lines[1], QStringLiteral("c"));
    }

    void longLinesAndBlockEdges_data() {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::newRow("ANSI") << TextEncoding::Ansi;
        QTest::newRow("UTF-8") << TextEncoding::Utf8;
        QTest::newRow("UTF-16 LE") << TextEncoding::Unicode;
        QTest::newRow("UTF-16 BE") << TextEncoding::BigEndianUnicode;
        QTest::newRow("UTF-7") << TextEncoding::Utf7;
    }
    void longLinesAndBlockEdges() {
        QFETCH(TextEncoding, encoding);
        // Lines of every length around the buffer sizes, CR LF pairs and characters falling
        // across block edges, one line far longer than any buffer.
        QStringList lines;
        // Each length adds two entries, a text line one character longer than the length and an
        // empty one, so there are 20. Joining puts 19 breaks between them, and the last, empty
        // entry makes the text end in a break.
        for (int length : {0, 1, 4095, 4096, 65535, 65536, 131071, 131072, 131073, 700001})
            lines << QString(length, QChar(u'\u00E9')) + QStringLiteral("\u20AC") << QString();
        QString text = lines.join(QStringLiteral("\r\n"));
        QByteArray bytes;
        if (encoding == TextEncoding::Unicode || encoding == TextEncoding::BigEndianUnicode) {
            for (QChar c : text) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
                bytes.append(encoding == TextEncoding::Unicode ? lo : hi);
                bytes.append(encoding == TextEncoding::Unicode ? hi : lo);
            }
        } else if (encoding == TextEncoding::Utf7) {
            UErrorCode status = U_ZERO_ERROR;
            UConverter* icu = ucnv_open("UTF-7", &status);
            // The buffer starts with room for six bytes per unit and is then cut to the length ICU
            // returns. If the room were too small, the status check below would fail.
            bytes.resize(text.size() * 6 + 16);
            bytes.resize(ucnv_fromUChars(icu, bytes.data(), int(bytes.size()),
                                         reinterpret_cast<const UChar*>(text.utf16()),
                                         int(text.size()), &status));
            ucnv_close(icu);
            QVERIFY(U_SUCCESS(status));
        } else if (encoding == TextEncoding::Utf8) {
            bytes = text.toUtf8();
        } else {
            // Latin-1 has no euro sign, so input and expected lines both take an x in its place,
            // which leaves the line lengths as they were.
            text.replace(QStringLiteral("\u20AC"), QStringLiteral("x"));
            lines.replaceInStrings(QStringLiteral("\u20AC"), QStringLiteral("x"));
            bytes = text.toLatin1();
        }
        QStringList expected = lines;
        expected.removeLast(); // the final break starts no line
        QCOMPARE(ReadAll(bytes, encoding), expected);

        LineReader skipper(OpenSource(Write(bytes)), encoding, LineReader::BomRule::Detect);
        // Index 7 is the empty line after the 4096 one, so skipping has to stop exactly between
        // two long lines.
        QCOMPARE(skipper.SkipLines(7), qint64(7));
        QCOMPARE(skipper.ReadLine(), expected[7]);
        // Asking for more lines than remain is no error; the result is the number passed. Of 19
        // lines, 7 were skipped and 1 read, which leaves 11.
        QCOMPARE(skipper.SkipLines(1000), qint64(expected.size() - 8));
        QVERIFY(skipper.AtEnd());
    }

    // A missing file and a folder must both fail with FileError on opening, before a line is asked
    // for; for the folder the message must also name the reason.
    void openErrors() {
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 LineReader(OpenSource(dir_.filePath("missing.log")),
                                            TextEncoding::Ansi, LineReader::BomRule::Detect));
        try {
            LineReader reader(OpenSource(dir_.path()), TextEncoding::Ansi,
                              LineReader::BomRule::Detect);
            QFAIL("a folder was opened");
        } catch (const rillview::FileError& error) {
            QVERIFY(error.message().contains(QStringLiteral("is a folder")));
        }
    }
};

RILLVIEW_TEST_MAIN(TestEncodings)
#include "test_encodings.moc"
