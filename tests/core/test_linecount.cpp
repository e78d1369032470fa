/*
 * Checks CountLines by writing bytes to scratch files, counting their lines and comparing the
 * result with hand-made tables or with line starts computed here. Raw mode breaks lines at byte 10
 * alone, while the encoded modes also break at CR and take CR LF as one break. Small inputs fix
 * the rules for final breaks, marks and errors. Generated files of over 3 MiB then go through the
 * same call, and both its count and its checkpoints must match starts found by walking the whole
 * file in memory.
 */
#include "testenv.h"

#include "logdata/text/linecount.h"
#include "platform/errors.h"

#include <QRandomGenerator>

using namespace rillview;

// Lets the test tables carry TextEncoding as a column. The macro specializes a global template, so
// it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(TextEncoding)

namespace {

ReadMode Raw() {
    return ReadMode{true, TextEncoding::Ansi};
}
// Leaves the handling of invalid UTF-8 at its default, which the tests below expect to refuse with
// a DecodeError.
ReadMode Encoded(TextEncoding encoding) {
    return ReadMode{false, encoding};
}

// Line starts by the encoded rules, computed the slow and obvious way over 16-bit units or bytes.
std::vector<qint64> LineStarts(const QByteArray& bytes, int width, bool bigEndian, int skip) {
    std::vector<qint64> starts;
    // Reads two bytes when width is 2, so callers must keep at + 1 inside the array. The unsigned
    // casts stop bytes from 0x80 up from turning negative and spoiling the shift.
    auto unit = [&](qint64 at) -> int {
        if (width == 1)
            return static_cast<unsigned char>(bytes[at]);
        const auto a = static_cast<unsigned char>(bytes[at]),
                   b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? a << 8 | b : b << 8 | a;
    };
    // Leaves out a trailing half unit, which unit() could not read: 7 bytes with a mark of 2 and
    // width 2 give 7 - 5 % 2 = 6.
    const qint64 end = bytes.size() - (bytes.size() - skip) % width;
    if (skip < bytes.size())
        starts.push_back(skip);
    for (qint64 at = skip; at < end; at += width) {
        const int u = unit(at);
        if (u != '\n' && u != '\r')
            continue;
        // Stepping onto the LF makes CR LF one break. For CR CR LF the first CR adds start 1, the
        // second moves on to the LF at 2, and 3 is the file's end, so the starts are 0 and 1.
        if (u == '\r' && at + width < end && unit(at + width) == '\n')
            at += width;
        // Compares with the full size, not with end, so that a half unit after a break still
        // starts a line, while a break at the very end starts none.
        if (at + width < bytes.size())
            starts.push_back(at + width);
    }
    return starts;
}

} // namespace

class TestLineCount : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

    QString Write(const QByteArray& bytes) { return dir_.Write(bytes); }

    // Starts from zero because CountLines adds to the value it is given.
    static qint64 Count(const QString& path, const ReadMode& mode) {
        qint64 count = 0;
        CountLines(path, mode, count);
        return count;
    }

    // Several MiB of text with LF and CR LF ends, empty lines, lone CRs and non-ASCII letters.
    static QString GeneratedText(int lines) {
        // The fixed seed gives the same text on each run, so a failure can be repeated.
        QRandomGenerator random(7);
        static const QStringList words{"GET",
                                       "post",
                                       "/index.html",
                                       QStringLiteral("caf\u00E9"),
                                       QStringLiteral("\u20AC12"),
                                       "200",
                                       "Mozilla/5.0",
                                       ""};
        static const QStringList ends{"\n", "\r\n", "\r\n", "\n", "\r"};
        QString text;
        for (int i = 0; i < lines; ++i) {
            // Zero words give an empty line. When such a line ends in LF and follows a lone CR,
            // the two merge into one CR LF, so the text can have fewer lines than asked for;
            // expected counts must come from the bytes.
            const int count = random.bounded(40);
            for (int w = 0; w < count; ++w)
                text += words[random.bounded(words.size())] + QLatin1Char(' ');
            text += ends[random.bounded(ends.size())];
        }
        return text;
    }

private slots:
    void lineTable_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<qint64>("encoded");
        QTest::newRow("a LF b") << QByteArray("a\nb") << qint64(2) << qint64(2);
        QTest::newRow("a LF b LF") << QByteArray("a\nb\n") << qint64(2) << qint64(2);
        QTest::newRow("a CR b") << QByteArray("a\rb") << qint64(1) << qint64(2);
        QTest::newRow("only LF") << QByteArray("\n") << qint64(1) << qint64(1);
        QTest::newRow("empty") << QByteArray() << qint64(0) << qint64(0);
        QTest::newRow("CR LF file") << QByteArray("a\r\nb\r\n") << qint64(2) << qint64(2);
        QTest::newRow("CR LF no end") << QByteArray("a\r\n\r\nb") << qint64(3) << qint64(3);
        QTest::newRow("only CR") << QByteArray("\r") << qint64(1) << qint64(1);
        // Raw sees one LF at the end, so one line. Encoded, the first CR ends a line and CR LF
        // ends a second.
        QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << qint64(1) << qint64(2);
        // LF then CR is two breaks, unlike CR LF: encoded, the lines are "a", an empty one and
        // "b".
        QTest::newRow("LF CR") << QByteArray("a\n\rb") << qint64(2) << qint64(3);
        QTest::newRow("empty lines") << QByteArray("\n\n\n") << qint64(3) << qint64(3);
        QTest::newRow("no break") << QByteArray("abc") << qint64(1) << qint64(1);
    }
    void lineTable() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, raw);
        QFETCH(qint64, encoded);
        const QString path = Write(bytes);
        QCOMPARE(Count(path, Raw()), raw);
        for (TextEncoding encoding :
             {TextEncoding::Ansi, TextEncoding::Ascii, TextEncoding::Utf8, TextEncoding::Utf7})
            QCOMPARE(Count(path, Encoded(encoding)), encoded);
    }

    void addsToTheGivenCount() {
        qint64 count = 10;
        CountLines(Write("a\nb"), Raw(), count);
        QCOMPARE(count, qint64(12));
    }

    void utf16WithMark() {
        // "a LF b CR LF c" in UTF-16 LE with its mark: ANSI follows the mark, raw sees bytes.
        const QByteArray bytes("\xFF\xFE"
                               "a\0\n\0b\0\r\0\n\0c\0",
                               14);
        const QString path = Write(bytes);
        QCOMPARE(Count(path, Encoded(TextEncoding::Ansi)), qint64(3));
        // The mark also wins over an explicit choice of UTF-8.
        QCOMPARE(Count(path, Encoded(TextEncoding::Utf8)), qint64(3));
        QCOMPARE(Count(path, Raw()), qint64(3)); // two byte-10s plus the trailing "c\0"
        QCOMPARE(Count(Write("\xFF\xFE"), Encoded(TextEncoding::Ansi)), qint64(0));
        // Half a unit at the end is one more character, so one more line.
        QCOMPARE(Count(Write(QByteArray("\xFF\xFE"
                                        "a\0\n\0b",
                                        7)),
                       Encoded(TextEncoding::Ansi)),
                 qint64(2));
    }

    void invalidUtf8KeepsThePartialCount_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("partial");
        // The offset is that of the lead byte, not of the "(" that fails to continue it: 3 bytes
        // for the first line, 4 for the second and 2 for "ab" put it at 9.
        QTest::newRow("third line")
            << QByteArray("l1\nl2\r\nab\xC3(\nl4\n") << qint64(9) << qint64(2);
        QTest::newRow("cut at the end") << QByteArray("x\n\xE2\x82") << qint64(2) << qint64(1);
        // Moved to the front of the buffer, the cut lead byte is followed by stale bytes that
        // would complete it: the error is still where the file ends.
        QTest::newRow("cut after a character")
            << QByteArray("\xC3\xA9\n\xD1") << qint64(3) << qint64(1);
        // Far into the file, so that the error lies several blocks after the start.
        const QByteArray lines = QByteArray("0123456789abcdef\r\n").repeated(40000);
        // 40000 lines of 18 bytes make 720000, and "zz" puts the bad byte at 720002.
        QTest::newRow("deep") << lines + "zz\xFF\nok\n"
                              << qint64(lines.size() + 2) << qint64(40000);
    }
    void invalidUtf8KeepsThePartialCount() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, offset);
        QFETCH(qint64, partial);
        qint64 count = 0;
        LineCheckpoints checkpoints;
        try {
            // After a decode error the count keeps the lines ended before it, but the checkpoints
            // must hold no points.
            CountLines(Write(bytes), Encoded(TextEncoding::Utf8), count, &checkpoints);
            QFAIL("no error");
        } catch (const rillview::DecodeError& error) {
            QCOMPARE(error.offset, offset);
            // The full stop closes the number, so that offset 9 could not pass for the start of a
            // longer one.
            QVERIFY(error.message().contains(QStringLiteral("byte offset %1.").arg(offset)));
        }
        QCOMPARE(count, partial);
        QVERIFY(checkpoints.points.empty());
        // The same bytes are fine as ANSI.
        QVERIFY(Count(Write(bytes), Encoded(TextEncoding::Ansi)) > partial);
    }

    void fileErrors() {
        qint64 count = 5;
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 CountLines(dir_.filePath("none.log"), Raw(), count));
        QVERIFY_THROWS_EXCEPTION(
            rillview::FileError,
            CountLines(dir_.filePath("none.log"), Encoded(TextEncoding::Utf8), count));
        // A folder is refused like a missing file, and none of the three failures may touch the
        // count.
        QVERIFY_THROWS_EXCEPTION(rillview::FileError, CountLines(dir_.path(), Raw(), count));
        QCOMPARE(count, qint64(5));
    }

    void countsAndCheckpointsOnALargeFile_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("mark");
        QTest::newRow("raw") << true << TextEncoding::Ansi << QByteArray();
        QTest::newRow("ANSI") << false << TextEncoding::Ansi << QByteArray();
        QTest::newRow("UTF-8") << false << TextEncoding::Utf8 << QByteArray();
        QTest::newRow("UTF-8 by mark")
            << false << TextEncoding::Ascii << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("UTF-16 LE by mark") << false << TextEncoding::Ansi << QByteArray("\xFF\xFE");
        QTest::newRow("UTF-16 BE") << false << TextEncoding::BigEndianUnicode << QByteArray();
    }
    void countsAndCheckpointsOnALargeFile() {
        QFETCH(bool, raw);
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, mark);
        const QString text = GeneratedText(30000);
        QByteArray bytes = mark;
        TextEncoding inUse = encoding;
        // Works out the encoding that the mark should impose, whatever the row chose, to build the
        // bytes and to check encodingUsed.
        if (mark == "\xFF\xFE")
            inUse = TextEncoding::Unicode;
        else if (!mark.isEmpty())
            inUse = TextEncoding::Utf8;
        if (inUse == TextEncoding::Unicode || inUse == TextEncoding::BigEndianUnicode) {
            for (QChar c : text) {
                const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
                bytes.append(inUse == TextEncoding::Unicode ? lo : hi);
                bytes.append(inUse == TextEncoding::Unicode ? hi : lo);
            }
        } else {
            bytes += text.toUtf8();
        }
        // Makes sure that the bounds on the checkpoints below ask for at least two of them.
        QVERIFY(bytes.size() > 3 * 1024 * 1024);
        const QString path = Write(bytes);

        const int width =
            raw                                                                           ? 1
            : (inUse == TextEncoding::Unicode || inUse == TextEncoding::BigEndianUnicode) ? 2
                                                                                          : 1;
        std::vector<qint64> starts;
        if (raw) {
            starts.push_back(0);
            // Stops before the last byte, because a final LF starts no further line.
            for (qint64 at = 0; at + 1 < bytes.size(); ++at)
                if (bytes[at] == '\n')
                    starts.push_back(at + 1);
        } else {
            // Starts are offsets in the file, so the first line begins right after the mark.
            starts =
                LineStarts(bytes, width, inUse == TextEncoding::BigEndianUnicode, int(mark.size()));
        }

        qint64 count = 0;
        LineCheckpoints checkpoints;
        const ReadMode mode{raw, encoding};
        CountLines(path, mode, count, &checkpoints);
        QCOMPARE(count, qint64(starts.size()));
        QCOMPARE(checkpoints.path, path);
        QCOMPARE(checkpoints.fileSize, qint64(bytes.size()));
        QCOMPARE(checkpoints.mode.raw, raw);
        if (!raw)
            QCOMPARE(checkpoints.encodingUsed, inUse);

        // About one per MiB, each a true line start with its true line number.
        const qint64 mib = 1024 * 1024;
        // Whole division leaves a margin of one either way: 3.5 MiB gives 3, so 2 to 4 points
        // pass.
        QVERIFY(qint64(checkpoints.points.size()) >= bytes.size() / mib - 1);
        QVERIFY(qint64(checkpoints.points.size()) <= bytes.size() / mib + 1);
        qint64 previous = 0;
        for (const LineCheckpoint& point : checkpoints.points) {
            // Offsets must rise strictly, and starting from 0 also rules out a point at the file's
            // first byte.
            QVERIFY(point.byteOffset.value() > previous);
            previous = point.byteOffset.value();
            // Keeps points on whole units: in UTF-16 an odd offset would split a character's two
            // bytes.
            QCOMPARE(point.byteOffset.value() % width, qint64(mark.size()) % width);
            QVERIFY(point.lineNumber.value() >= 0 &&
                    point.lineNumber.value() < qint64(starts.size()));
            // Line numbers count from 0, so they index starts directly; the range check above must
            // come first.
            QCOMPARE(starts[std::size_t(point.lineNumber.value())], point.byteOffset.value());
        }
        // A second count over the same file agrees with the first.
        qint64 again = 0;
        CountLines(path, mode, again);
        QCOMPARE(again, count);
    }

    // Stretches longer than a read block, in text where characters of two to four bytes straddle
    // the blocks' and pieces' ends: the count on three workers is one pass's, checkpoints and
    // errors included; an ill-formed sequence is judged as one pass judges it.
    void longStretchesCountAsOnePass_data() {
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QByteArray>("damage"); // written at two thirds of the text
        QTest::newRow("UTF-8") << TextEncoding::Utf8 << QByteArray() << false << QByteArray();
        QTest::newRow("UTF-8 by mark")
            << TextEncoding::Ansi << QByteArray("\xEF\xBB\xBF") << false << QByteArray();
        QTest::newRow("ANSI") << TextEncoding::Ansi << QByteArray() << false << QByteArray("\xFF");
        QTest::newRow("UTF-8, invalid byte refused")
            << TextEncoding::Utf8 << QByteArray() << false << QByteArray("\xFF");
        QTest::newRow("UTF-8, invalid byte replaced")
            << TextEncoding::Utf8 << QByteArray() << true << QByteArray("\xFF");
        QTest::newRow("UTF-8, cut character refused")
            << TextEncoding::Utf8 << QByteArray() << false << QByteArray("\xE2\x82\n");
    }
    void longStretchesCountAsOnePass() {
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, mark);
        QFETCH(bool, replacing);
        QFETCH(QByteArray, damage);
        QRandomGenerator random(11);
        static const QStringList words{QStringLiteral("\u00E9t\u00E9"), QStringLiteral("\u20AC"),
                                       QStringLiteral("\U0001D11E"), QStringLiteral("\u0416\u0416"),
                                       "GET"};
        static const QStringList ends{"\n", "\r\n", "\r"};
        QString text;
        // Counts UTF-16 units, not bytes. The five words take 11 units but 19 bytes in UTF-8, so
        // these 1900 Ki units grow past the 3 MiB required below.
        while (text.size() < 1900 * 1024) {
            const int count = random.bounded(30);
            for (int w = 0; w < count; ++w)
                text += words[random.bounded(words.size())];
            text += ends[random.bounded(ends.size())];
        }
        QByteArray bytes = mark + text.toUtf8();
        // The place may fall inside a character, so the error's offset is not worked out here: the
        // run on one worker supplies the expected value.
        if (!damage.isEmpty())
            bytes.insert(bytes.size() * 2 / 3, damage);
        QVERIFY(bytes.size() > 3 * 1024 * 1024);
        const QString path = Write(bytes);
        const ReadMode mode{false, encoding,
                            replacing ? InvalidUtf8::Replace : InvalidUtf8::Refuse};

        struct Outcome {
            qint64 count = 0;
            LineCheckpoints checkpoints;
            // Stays -1 when the count ends without a decode error.
            qint64 errorAt = -1;
        };
        // The settings outlive the call, so each run sets both again, and ApplyTestWorkers follows
        // the last run. A decode error is caught here so that the partial count and checkpoints
        // can be compared too.
        const auto countOn = [&](int workers) {
            OverrideUsableCores(workers);
            SetMinStretchBytes(300 * 1024); // ten stretches, each longer than a read block
            Outcome outcome;
            try {
                CountLines(path, mode, outcome.count, &outcome.checkpoints);
            } catch (const rillview::DecodeError& error) {
                outcome.errorAt = error.offset;
            }
            return outcome;
        };
        const Outcome one = countOn(1);
        const Outcome three = countOn(3);
        testenv::ApplyTestWorkers();
        QCOMPARE(three.errorAt, one.errorAt);
        QCOMPARE(three.count, one.count);
        QCOMPARE(three.checkpoints.firstReplaced, one.checkpoints.firstReplaced);
        QCOMPARE(three.checkpoints.fileSize, one.checkpoints.fileSize);
        // A refused file has no complete count, so the checks against the whole text do not apply.
        if (one.errorAt >= 0) {
            QVERIFY(three.checkpoints.points.empty());
            return;
        }
        const bool utf8 = encoding == TextEncoding::Utf8 || !mark.isEmpty();
        QCOMPARE(three.checkpoints.firstReplaced.value() >= 0, replacing && !damage.isEmpty());
        QCOMPARE(three.checkpoints.encodingUsed, utf8 ? TextEncoding::Utf8 : TextEncoding::Ansi);
        // Width 1 serves UTF-8 as well, since bytes 10 and 13 do not occur inside its longer
        // characters. Replacing a bad byte moves no line start, as offsets refer to the file.
        const std::vector<qint64> starts = LineStarts(bytes, 1, false, int(mark.size()));
        QCOMPARE(three.count, qint64(starts.size()));
        QVERIFY(three.checkpoints.points.size() >= 2);
        for (const LineCheckpoint& point : three.checkpoints.points) {
            QVERIFY(point.lineNumber.value() < qint64(starts.size()));
            QCOMPARE(starts[std::size_t(point.lineNumber.value())], point.byteOffset.value());
        }
    }
};

RILLVIEW_TEST_MAIN(TestLineCount)
#include "test_linecount.moc"
