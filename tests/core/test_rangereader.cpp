#include "testenv.h"

#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textlines.h"
#include "platform/errors.h"

#include <QRandomGenerator>

using namespace rillview;

Q_DECLARE_METATYPE(TextEncoding)

namespace {

ReadMode Raw() {
    return ReadMode{true, TextEncoding::Ansi};
}
ReadMode Ansi() {
    return ReadMode{false, TextEncoding::Ansi};
}
ReadMode Utf8() {
    return ReadMode{false, TextEncoding::Utf8};
}

} // namespace

class TestRangeReader : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

    QString Write(const QByteArray& bytes, QString path = QString()) {
        if (path.isEmpty())
            path = dir_.NextPath();
        return testenv::WriteFile(path, bytes);
    }

    static void Append(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size())
            qFatal("cannot append");
    }

    // Log lines with LF and CR LF ends, non-ASCII letters and now and then an empty line.
    static QByteArray GeneratedLog(int lines, quint32 seed) {
        QRandomGenerator random(seed);
        QByteArray bytes;
        for (int i = 0; i < lines; ++i) {
            if (random.bounded(20) == 0) {
                bytes += "\n";
                continue;
            }
            bytes += QStringLiteral("10.0.%1.%2 - - [10/Oct/2023:13:55:%3] \"GET /caf\u00E9/%4 "
                                    "HTTP/1.1\" 200 %5 \"-\" \"Mozilla/5.0\"")
                         .arg(random.bounded(256))
                         .arg(random.bounded(256))
                         .arg(i % 60)
                         .arg(QString(random.bounded(1, 120), QLatin1Char('x')))
                         .arg(i)
                         .toUtf8();
            bytes += random.bounded(2) ? "\r\n" : "\n";
        }
        return bytes;
    }

    // Random ranges, near the start, around checkpoints, at the end and past it, read with and
    // without the checkpoints: the texts must be equal.
    static void CompareRanges(const QString& path, const ReadMode& mode, qint64 lineCount,
                              const LineCheckpoints& checkpoints, quint32 seed) {
        QRandomGenerator random(seed);
        std::vector<std::pair<qint64, qint64>> ranges{{0, 39},
                                                      {lineCount - 40, lineCount - 1},
                                                      {lineCount - 5, lineCount + 30},
                                                      {lineCount + 3, lineCount + 9}};
        for (const LineCheckpoint& point : checkpoints.points)
            ranges.push_back({point.lineNumber.value() - 1, point.lineNumber.value() + 2});
        for (int i = 0; i < 12; ++i) {
            const qint64 first = random.bounded(lineCount);
            ranges.push_back({first, first + random.bounded(60)});
        }
        for (const auto& [first, last] : ranges) {
            const QString plain = ReadLineRange(path, mode, first, last);
            const QString fast = ReadLineRange(path, mode, first, last, &checkpoints);
            if (fast != plain)
                QFAIL(qPrintable(QStringLiteral("lines %1..%2 differ").arg(first).arg(last)));
            if (first < lineCount - 1 && last < lineCount - 1)
                QVERIFY(!plain.isEmpty() || first == last);
        }
    }

private slots:
    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("one") << "a" << QStringList{"a"};
        QTest::newRow("break at end") << "a\r\n" << QStringList{"a"};
        QTest::newRow("only a break") << "\r\n" << QStringList{""};
        QTest::newRow("mixed") << "a\rb\nc\r\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("empty between") << "a\r\n\r\nb" << QStringList{"a", "", "b"};
        QTest::newRow("LF CR is two") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("two trailing") << "a\n\n" << QStringList{"a", ""};
    }
    void splitLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(SplitLines(text), lines);
    }

    void ranges_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<QString>("expected");
        const QByteArray abc("a\nb\r\nc\n");
        for (bool raw : {true, false}) {
            const char* mode = raw ? "raw" : "ANSI";
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", mode, name);
            };
            row("all") << abc << raw << qint64(0) << qint64(2) << QStringLiteral("a\r\nb\r\nc");
            row("middle") << abc << raw << qint64(1) << qint64(1) << QStringLiteral("b");
            row("past the end") << abc << raw << qint64(1) << qint64(99)
                                << QStringLiteral("b\r\nc");
            row("first past last line") << abc << raw << qint64(3) << qint64(5) << QString();
            row("first after last") << abc << raw << qint64(2) << qint64(1) << QString();
            row("negative first") << abc << raw << qint64(-4) << qint64(0) << QStringLiteral("a");
            row("empty file") << QByteArray() << raw << qint64(0) << qint64(999) << QString();
            // The trailing empty lines leave breaks that a split drops again.
            row("trailing empty lines") << QByteArray("a\n\n\n") << raw << qint64(0) << qint64(2)
                                        << QStringLiteral("a\r\n\r\n");
            row("empty lines only")
                << QByteArray("\n\n") << raw << qint64(0) << qint64(1) << QStringLiteral("\r\n");
        }
        QTest::newRow("raw CR-only file is one line")
            << QByteArray("a\rb\rc\r") << true << qint64(0) << qint64(5) << QStringLiteral("abc");
        QTest::newRow("ANSI CR-only file") << QByteArray("a\rb\rc\r") << false << qint64(1)
                                           << qint64(5) << QStringLiteral("b\r\nc");
        // The last line is there, empty once its CR is dropped: its separator stays.
        QTest::newRow("raw last line only a CR")
            << QByteArray("a\n\r") << true << qint64(0) << qint64(1) << QStringLiteral("a\r\n");
        QTest::newRow("raw drops every CR") << QByteArray("x\ry\r\r\nz") << true << qint64(0)
                                            << qint64(1) << QStringLiteral("xy\r\nz");
        QTest::newRow("raw bytes as Latin-1")
            << QByteArray("\xE9\x80\x00!", 4) << true << qint64(0) << qint64(0)
            << QString::fromUtf16(u"\u00E9\u0080\u0000!", 4);
        QTest::newRow("ANSI decodes Windows-1252") << QByteArray("\xE9\x80!") << false << qint64(0)
                                                   << qint64(0) << QStringLiteral("\u00E9\u20AC!");
    }
    void ranges() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(QString, expected);
        QCOMPARE(ReadLineRange(Write(bytes), raw ? Raw() : Ansi(), first, last), expected);
    }

    void marks() {
        const QByteArray le("\xFF\xFE"
                            "a\0\r\0\n\0b\0",
                            10);
        const QString path = Write(le);
        QCOMPARE(ReadLineRange(path, Ansi(), 0, 9), QStringLiteral("a\r\nb"));
        QCOMPARE(ReadLineRange(path, Utf8(), 1, 1), QStringLiteral("b"));
        // Raw: the mark shows as two characters, the zero bytes as characters, CR dropped.
        QCOMPARE(ReadLineRange(path, Raw(), 0, 9),
                 QString::fromUtf16(u"\u00FF\u00FEa\0\0\r\n\0b\0", 10));
        QCOMPARE(ReadLineRange(Write("\xEF\xBB\xBFx\ny"), Ansi(), 0, 0), QStringLiteral("x"));
    }

    void decodeErrors() {
        const QString path = Write("good\nba\xE0\x80\x80\nlater\n");
        for (qint64 first : {0, 1}) {
            try {
                ReadLineRange(path, Utf8(), first, 2);
                QFAIL("no error");
            } catch (const rillview::DecodeError& error) {
                QCOMPARE(error.offset, qint64(7));
                QVERIFY(error.message().contains(QStringLiteral("byte offset 7.")));
            }
        }
        // Lines before the bad one read fine, and so does every line in ANSI.
        QCOMPARE(ReadLineRange(path, Utf8(), 0, 0), QStringLiteral("good"));
        QCOMPARE(SplitLines(ReadLineRange(path, Ansi(), 0, 2)).size(), 3);
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 ReadLineRange(dir_.filePath("gone.log"), Raw(), 0, 1));
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 ReadLineRange(dir_.filePath("gone.log"), Utf8(), 5, 1));
    }

    // A checkpoint that passes the checks is really used: one that lies about its line number
    // shows in the result. One that fails a check is ignored.
    void checkpointChecks_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("otherPath");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<TextEncoding>("countedEncoding");
        QTest::addColumn<bool>("used");
        // "l0\nl1\nl2\r\nl3\rl4\nl5\n": line 3 starts at 10, line 4 at 13, line 5 at 16.
        const auto ansi = TextEncoding::Ansi;
        QTest::newRow("used raw") << true << QString() << qint64(16) << qint64(19) << ansi << true;
        QTest::newRow("used ANSI after CR")
            << false << QString() << qint64(13) << qint64(19) << ansi << true;
        QTest::newRow("between CR and LF")
            << false << QString() << qint64(9) << qint64(19) << ansi << false;
        QTest::newRow("raw after CR")
            << true << QString() << qint64(13) << qint64(19) << ansi << false;
        QTest::newRow("not a line start")
            << true << QString() << qint64(14) << qint64(19) << ansi << false;
        QTest::newRow("file shorter than counted")
            << true << QString() << qint64(16) << qint64(20) << ansi << false;
        QTest::newRow("other file")
            << true << QStringLiteral("other.log") << qint64(16) << qint64(19) << ansi << false;
        QTest::newRow("other encoding")
            << false << QString() << qint64(16) << qint64(19) << TextEncoding::Ascii << false;
    }
    void checkpointChecks() {
        QFETCH(bool, raw);
        QFETCH(QString, otherPath);
        QFETCH(qint64, offset);
        QFETCH(qint64, fileSize);
        QFETCH(TextEncoding, countedEncoding);
        QFETCH(bool, used);
        const QString path = Write("l0\nl1\nl2\r\nl3\rl4\nl5\n");
        const ReadMode mode{raw, TextEncoding::Ansi};
        LineCheckpoints checkpoints;
        checkpoints.path = otherPath.isEmpty() ? path : dir_.filePath(otherPath);
        checkpoints.mode = ReadMode{raw, countedEncoding};
        checkpoints.encodingUsed = countedEncoding;
        checkpoints.fileSize = fileSize;
        const std::unique_ptr<ByteSource> file = OpenSource(path);
        checkpoints.modifiedNs = file->Identity().modifiedNs;
        // A lie, with the right fingerprint: no checkpoint is at line 1 here.
        checkpoints.points = {{ByteOffset(offset), LineNumber(1),
                               rillview::CheckpointFingerprint(*file, ByteOffset(offset))}};
        const QString text = ReadLineRange(path, mode, 1, 1, &checkpoints);
        const QString truth = ReadLineRange(path, mode, 1, 1);
        QCOMPARE(truth, QStringLiteral("l1"));
        QCOMPARE(text != truth, used);
    }

    // A line feed put in place of a blank far before every checkpoint keeps the size and the bytes
    // around the checkpoints, but moves every later line.
    void inPlaceEditFallsBackToFirstByte() {
        const QString path = Write(GeneratedLog(40000, 5));
        const ReadMode mode{true, TextEncoding::Ansi};
        qint64 count = 0;
        LineCheckpoints checkpoints;
        CountLines(path, mode, count, &checkpoints);
        QVERIFY(checkpoints.points.size() >= 3);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qsizetype blank = file.peek(200).indexOf(' ');
            QVERIFY(blank > 0);
            QVERIFY(file.seek(blank));
            QCOMPARE(file.write("\n"), qint64(1));
            // Coarse file clocks could leave the time unchanged within one test.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
        }
        CompareRanges(path, mode, count + 1, checkpoints, 21);
    }

    void checkpointReadsEqualPlainReads_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<TextEncoding>("encoding");
        QTest::addColumn<QByteArray>("mark");
        QTest::newRow("raw") << true << TextEncoding::Ansi << QByteArray();
        QTest::newRow("UTF-8") << false << TextEncoding::Utf8 << QByteArray();
        QTest::newRow("ANSI with a UTF-8 mark")
            << false << TextEncoding::Ansi << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("ANSI with a UTF-16 mark")
            << false << TextEncoding::Ansi << QByteArray("\xFF\xFE");
    }
    void checkpointReadsEqualPlainReads() {
        QFETCH(bool, raw);
        QFETCH(TextEncoding, encoding);
        QFETCH(QByteArray, mark);
        auto encode = [&](const QByteArray& utf8) {
            if (mark != "\xFF\xFE")
                return utf8;
            const QString text = QString::fromUtf8(utf8);
            return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        };
        const QString path = Write(mark + encode(GeneratedLog(40000, 1)));
        const ReadMode mode{raw, encoding};
        qint64 count = 0;
        LineCheckpoints checkpoints;
        CountLines(path, mode, count, &checkpoints);
        QVERIFY(checkpoints.points.size() >= 3);
        CompareRanges(path, mode, count, checkpoints, 11);

        // Appended to: the checkpoints still hold and the new lines are read.
        Append(path, encode(GeneratedLog(3000, 2) + "the very end"));
        qint64 grown = 0;
        CountLines(path, mode, grown);
        QVERIFY(grown > count);
        CompareRanges(path, mode, grown, checkpoints, 12);
        QCOMPARE(ReadLineRange(path, mode, grown - 1, grown - 1, &checkpoints),
                 QStringLiteral("the very end"));

        // Rewritten in place with other lines of the same size: a line still ends before every
        // checkpoint, but the bytes differ, so every read falls back to the first byte.
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            QCOMPARE(file.write(QByteArray(size, '\n')), size);
        }
        CompareRanges(path, mode, qint64(QFileInfo(path).size()), checkpoints, 14);

        // Truncated and rewritten with other lines: every read falls back to the first byte.
        {
            QFile file(path);
            QVERIFY(file.resize(file.size() / 2));
        }
        Append(path, encode(GeneratedLog(500, 3)));
        qint64 shrunk = 0;
        CountLines(path, mode, shrunk);
        CompareRanges(path, mode, shrunk, checkpoints, 13);
    }
};

RILLVIEW_TEST_MAIN(TestRangeReader)
#include "test_rangereader.moc"
