#include <QRandomGenerator>

#include "testenv.h"

#include "logdata/linereader.h"
#include "logdata/search.h"
#include "platform/errors.h"

namespace {

// The search as first described: byte by byte, CR dropped, LF ends a line, each line tested by
// the plain rule. The fast raw path must give exactly these lines.
QStringList ReferenceRawSearch(const QByteArray& bytes, const QString& text, bool caseSensitive) {
    const QLocale locale;
    const QString upperText = locale.toUpper(text);
    QStringList found;
    auto collectIfMatch = [&](const QString& line) {
        const bool match =
            text.isEmpty() ||
            (caseSensitive ? line.contains(text) : locale.toUpper(line).contains(upperText));
        if (match)
            found << line;
    };
    QString line;
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        if (byte == 13)
            continue;
        if (byte == 10) {
            collectIfMatch(line);
            line.clear();
        } else {
            line += QChar(byte);
        }
    }
    if (!line.isEmpty())
        collectIfMatch(line);
    return found;
}

// The encoded search as first described: the line reader's lines, one by one, through the
// per-line rule; a line that fails to decode counts as empty.
SearchOutcome ReferenceEncodedSearch(const QString& path, const SearchRequest& request,
                                     QStringList& results) {
    LineCollector collector(request, results);
    LineReader reader(path, request.mode.encoding, LineReader::BomRule::SkipOwnMarkOnly);
    SearchOutcome outcome;
    while (!collector.stopped()) {
        QString line;
        try {
            if (reader.AtEnd())
                break;
            line = reader.ReadLine();
        } catch (const rillview::DecodeError&) {
            outcome.encodingMismatch = true;
        }
        collector.CollectIfMatch(line);
    }
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    return outcome;
}

class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

class KernelScope {
public:
    ~KernelScope() { rillview::SelectScanKernel(saved_); }

private:
    rillview::ScanKernel saved_ = rillview::ActiveScanKernel();
};

} // namespace

class TestSearch : public QObject {
    Q_OBJECT

private:
    testenv::ScratchFiles dir_;

    QString WriteFile(const QByteArray& bytes) { return dir_.Write(bytes); }

    static SearchRequest Request(const QString& text, bool caseSensitive,
                                 ReadMode mode = ReadMode{}) {
        SearchRequest request;
        request.text = text;
        request.caseSensitive = caseSensitive;
        request.mode = mode;
        return request;
    }

    static QList<rillview::ScanKernel> Kernels() {
        QList<rillview::ScanKernel> kernels{rillview::ScanKernel::Portable};
        if (__builtin_cpu_supports("avx2"))
            kernels << rillview::ScanKernel::Avx2;
        return kernels;
    }

private slots:
    void rawLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty text, every line")
            << QByteArray("a\n\nb") << "" << false << QStringList{"a", "", "b"};
        QTest::newRow("empty text, final break adds no line")
            << QByteArray("a\nb\n") << "" << false << QStringList{"a", "b"};
        QTest::newRow("empty text, empty file") << QByteArray() << "" << false << QStringList{};
        QTest::newRow("empty text, last line only a CR")
            << QByteArray("a\n\r") << "" << true << QStringList{"a"};
        QTest::newRow("blanks are part of the text") << QByteArray("an error\nerror x\nno-error\n")
                                                     << " error" << true << QStringList{"an error"};
        QTest::newRow("trailing blank") << QByteArray("error x\nerror\nerrorx\n") << "error "
                                        << false << QStringList{"error x"};
        QTest::newRow("insensitive finds every case")
            << QByteArray("ERROR 1\nError 2\nerror 3\nerr 4\n") << "error" << false
            << QStringList{"ERROR 1", "Error 2", "error 3"};
        QTest::newRow("sensitive finds one case")
            << QByteArray("ERROR 1\nError 2\nerror 3\nerr 4\n") << "error" << true
            << QStringList{"error 3"};
        QTest::newRow("CR-only file is one line")
            << QByteArray("ab\rcd\ref\r") << "cd" << true << QStringList{"abcdef"};
        QTest::newRow("match across a dropped CR")
            << QByteArray("x\nab\rc\ny\n") << "bc" << true << QStringList{"abc"};
        QTest::newRow("CR LF ends")
            << QByteArray("x1\r\ny2\r\r\nz1\r\n") << "1" << true << QStringList{"x1", "z1"};
        QTest::newRow("match at the first and last byte")
            << QByteArray("key a\nb\nc key") << "key" << true << QStringList{"key a", "c key"};
        QTest::newRow("text with a line break matches nothing")
            << QByteArray("a\nb\n") << "a\nb" << true << QStringList{};
        QTest::newRow("text beyond Latin-1 matches nothing")
            << QByteArray("caf\xe9\n") << QString::fromUtf8("caf\u20ac") << true << QStringList{};
        QTest::newRow("bytes are Latin-1")
            << QByteArray("\xe9t\xe9\nete\n") << QString::fromUtf8("ÉTÉ") << false
            << QStringList{QString::fromUtf8("été")};
        QTest::newRow("sharp s upper-cases to SS")
            << QByteArray("stra\xdf"
                          "e\nstrasse\nstrase\n")
            << "STRASSE" << false << QStringList{QString::fromUtf8("straße"), "strasse"};
        QTest::newRow("needle sharp s") << QByteArray("CLASS\nclas\n") << QString::fromUtf8("ß")
                                        << false << QStringList{"CLASS"};
        QTest::newRow("y diaeresis upper-cases beyond Latin-1")
            << QByteArray("\xff"
                          "a\ny\n")
            << QString::fromUtf8("\u0178") << false << QStringList{QString::fromUtf8("ÿa")};
        QTest::newRow("micro sign") << QByteArray("5 \xb5s\n5 ms\n") << QString::fromUtf8("µS")
                                    << false << QStringList{QString::fromUtf8("5 µs")};
    }

    void rawLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(QStringList, expected);
        const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString path = WriteFile(bytes);
        const KernelScope restore;
        for (const auto kernel : Kernels()) {
            rillview::SelectScanKernel(kernel);
            QStringList results;
            const SearchOutcome outcome = SearchFile(path, Request(text, caseSensitive), results);
            QCOMPARE(results, expected);
            QCOMPARE(outcome.count, expected.size());
            QVERIFY(!outcome.stopped);
            QVERIFY(!outcome.encodingMismatch);
        }
    }

    // Needles placed astride the 64 KiB read blocks, at the very start and at the very end.
    void blockBoundaries() {
        const QByteArray filler(37, '.');
        QByteArray bytes;
        while (bytes.size() < 4 * 65536)
            bytes += filler + '\n';
        const QByteArray needle("NeedLE");
        for (const qsizetype at : {qsizetype(0), qsizetype(65536 - 3), qsizetype(2 * 65536 - 1),
                                   qsizetype(3 * 65536 - 4)})
            bytes.replace(at, needle.size(), needle);
        // A line longer than a block, matching only after its first block.
        bytes += QByteArray(100000, 'x') + "needle" + QByteArray(100, 'y') + '\n';
        bytes += filler + '\n' + filler;
        bytes.replace(bytes.size() - needle.size(), needle.size(), needle); // no line feed after
        const QString path = WriteFile(bytes);
        const KernelScope restore;
        for (const bool caseSensitive : {true, false}) {
            const QStringList expected =
                ReferenceRawSearch(bytes, QString::fromLatin1(needle), caseSensitive);
            QCOMPARE(expected.size(), caseSensitive ? 5 : 6);
            for (const auto kernel : Kernels()) {
                rillview::SelectScanKernel(kernel);
                QStringList results;
                SearchFile(path, Request(QString::fromLatin1(needle), caseSensitive), results);
                QCOMPARE(results, expected);
            }
        }
    }

    // Random lines over bytes whose upper case is special in some locale, against the plain rule.
    void matchesReferenceInLocales_data() {
        QTest::addColumn<QString>("localeName");
        for (const char* name : {"en_US", "tr_TR", "de_DE", "el_GR", "lt_LT", "C"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void matchesReferenceInLocales() {
        QFETCH(QString, localeName);
        const LocaleScope scope{QLocale(localeName)};
        // i I: Turkish dotted and dotless; \xdf sharp s; \xff y diaeresis; \xb5 micro;
        // \xe9 \xc9 e acute; \r inside lines.
        const QByteArray alphabet("aAiIsSeExX \xdf\xff\xb5\xe9\xc9\r\n");
        const QStringList specialNeedles{QString::fromUtf8("İ"),
                                         QString::fromUtf8("ı"),
                                         QString::fromUtf8("Ÿ"),
                                         QString::fromUtf8("Μ"),
                                         QString::fromUtf8("ß"),
                                         "SS",
                                         "ss",
                                         "i",
                                         "I"};
        QRandomGenerator random(20240611);
        QByteArray bytes;
        for (int i = 0; i < 80000; ++i)
            bytes += alphabet.at(random.bounded(alphabet.size()));
        const QString path = WriteFile(bytes);

        QStringList needles = specialNeedles;
        for (int n = 0; n < 4; ++n) {
            QString needle;
            const int length = 1 + random.bounded(3);
            while (needle.size() < length) {
                const uchar byte = uchar(alphabet.at(random.bounded(alphabet.size() - 2)));
                if (byte != '\r')
                    needle += QChar(byte);
            }
            needles << needle;
        }
        const KernelScope restore;
        for (const QString& needle : needles) {
            for (const bool caseSensitive : {false, true}) {
                const QStringList expected = ReferenceRawSearch(bytes, needle, caseSensitive);
                for (const auto kernel : Kernels()) {
                    rillview::SelectScanKernel(kernel);
                    QStringList results;
                    SearchFile(path, Request(needle, caseSensitive), results);
                    if (results != expected)
                        QFAIL(qPrintable(QString("needle \"%1\" (%2, kernel %3): %4 lines, "
                                                 "expected %5")
                                             .arg(needle)
                                             .arg(caseSensitive ? "sensitive" : "insensitive")
                                             .arg(int(kernel))
                                             .arg(results.size())
                                             .arg(expected.size())));
                }
            }
        }
    }

    // The byte scan of ANSI, ASCII and UTF-8 text against the line reader's lines: CR, LF and
    // CR LF ends (also split by a block), marks, bytes above 0x7F, invalid UTF-8, and a line too
    // long for a small budget.
    void textMatchesLineReader_data() {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("UTF-8") << int(TextEncoding::Utf8) << DefaultSearchMemoryBudget();
        QTest::newRow("ANSI") << int(TextEncoding::Ansi) << DefaultSearchMemoryBudget();
        QTest::newRow("ASCII") << int(TextEncoding::Ascii) << DefaultSearchMemoryBudget();
        QTest::newRow("UTF-8, small budget") << int(TextEncoding::Utf8) << qint64(60000);
        QTest::newRow("ANSI, small budget") << int(TextEncoding::Ansi) << qint64(60000);
    }

    void textMatchesLineReader() {
        QFETCH(int, encoding);
        QFETCH(qint64, budget);
        const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        // Mostly ASCII, as logs are; every byte above 0x7F sends its line to the exact rule.
        const QByteArray ascii("aAeExX s");
        const QList<QByteArray> rare{"\r",       "\n",   "\r\n", "\r\n", "\xc3\xa9", "\xc3\x89",
                                     "\xc3\x9f", "\xff", "\xc3", "\x80", "\xe9"};
        QRandomGenerator random(4711);
        QByteArray bytes("\xef\xbb\xbf");
        while (bytes.size() < 100000) {
            if (random.bounded(8) == 0)
                bytes += rare.at(random.bounded(rare.size()));
            else
                bytes += ascii.at(random.bounded(ascii.size()));
        }
        bytes[65535] = '\r'; // a CR LF pair split by the read blocks
        bytes[65536] = '\n';
        bytes.insert(80000, "\n" + QByteArray(70000, 'x') + "a\n"); // longer than a block
        const QString path = WriteFile(bytes);
        const ReadMode mode{false, TextEncoding(encoding)};

        const KernelScope restore;
        for (const QString& needle :
             {QString(), QString("a"), QString("AE"), QString("x e"), QString::fromUtf8("é"),
              QString::fromUtf8("É"), QString::fromUtf8("ß"), QString::fromUtf8("Ã")}) {
            for (const bool caseSensitive : {false, true}) {
                SearchRequest request = Request(needle, caseSensitive, mode);
                request.memoryBudget = budget;
                QStringList expected;
                const SearchOutcome reference = ReferenceEncodedSearch(path, request, expected);
                for (const auto kernel : Kernels()) {
                    rillview::SelectScanKernel(kernel);
                    QStringList results;
                    const SearchOutcome outcome = SearchFile(path, request, results);
                    const QString what = QString("needle \"%1\" %2, kernel %3")
                                             .arg(needle, caseSensitive ? "sensitive" : "")
                                             .arg(int(kernel));
                    QVERIFY2(results == expected, qPrintable(what));
                    QVERIFY2(outcome.count == reference.count, qPrintable(what));
                    QVERIFY2(outcome.stopped == reference.stopped, qPrintable(what));
                    QVERIFY2(outcome.encodingMismatch == reference.encodingMismatch,
                             qPrintable(what));
                }
            }
        }
    }

    void rawAndAnsiAgreeOnAsciiCrLf() {
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i)
            bytes += "line " + QByteArray::number(i) + (i % 7 ? " ok" : " Error") + "\r\n";
        const QString path = WriteFile(bytes);
        for (const bool caseSensitive : {true, false}) {
            QStringList raw, ansi;
            SearchFile(path, Request("error", caseSensitive), raw);
            const SearchOutcome outcome = SearchFile(
                path, Request("error", caseSensitive, ReadMode{false, TextEncoding::Ansi}), ansi);
            QCOMPARE(ansi, raw);
            QCOMPARE(raw.size(), caseSensitive ? 0 : 715);
            QVERIFY(!outcome.encodingMismatch);
        }
    }

    void encodingMismatch_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("invalid UTF-8 among valid lines")
            << QByteArray("key one\nbad \xff\xfe key\n\xc3\xa9t\xc3\xa9 key\nnone\n")
            << QStringList{"key one", QString::fromUtf8("été key")};
        // The search does not follow another encoding's mark: FF FE is not UTF-8.
        QTest::newRow("UTF-16 with its mark")
            << QByteArray("\xff\xfek\0e\0y\0\n\0", 10) << QStringList{};
    }

    void encodingMismatch() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        QStringList results;
        const SearchOutcome outcome = SearchFile(
            WriteFile(bytes), Request("key", true, ReadMode{false, TextEncoding::Utf8}), results);
        QVERIFY(outcome.encodingMismatch);
        QCOMPARE(results, expected);
        QVERIFY(!outcome.stopped);
    }

    void budgetStopsQuietly_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("caseSensitive");
        QTest::newRow("raw") << true << true;
        QTest::newRow("raw, insensitive") << true << false;
        QTest::newRow("ANSI") << false << true;
    }

    // Ten lines fit; the eleventh would pass the budget, and nothing after it is collected.
    void budgetStopsQuietly() {
        QFETCH(bool, raw);
        QFETCH(bool, caseSensitive);
        QByteArray bytes;
        for (int i = 0; i < 100; ++i)
            bytes += (i < 20 ? "Match line " : "match ") + QByteArray::number(i) + '\n';
        SearchRequest request = Request(caseSensitive ? "Match" : "MATCH", caseSensitive,
                                        ReadMode{raw, TextEncoding::Ansi});
        request.memoryBudget = 10 * rillview::EstimatedLineCost(12);
        QStringList results;
        const SearchOutcome outcome = SearchFile(WriteFile(bytes), request, results);
        QVERIFY(outcome.stopped);
        QCOMPARE(outcome.count, 10);
        QCOMPARE(results.size(), 10);
        QCOMPARE(results.front(), "Match line 0");
        QCOMPARE(results.back(), "Match line 9");
    }

    // A line too long for the budget is only tested, never held: it stops the search when it
    // matches and is passed over when it does not.
    void longLineAgainstBudget_data() {
        QTest::addColumn<QByteArray>("longLine");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("stops");
        const QByteArray body(300000, 'x');
        QByteArray astride = body;
        // The long line starts at byte 6 of the file; the key straddles the block at 3 * 64 KiB.
        astride.replace(3 * 65536 - 7, 4, "keyx");
        QTest::newRow("no match") << body << true << false;
        QTest::newRow("match astride a block") << astride << true << true;
        QTest::newRow("match astride a block, insensitive") << astride << false << true;
        QTest::newRow("match at its end") << body + "key" << false << true;
        QTest::newRow("match hidden by case") << body + "KEY" << true << false;
    }

    void longLineAgainstBudget() {
        QFETCH(QByteArray, longLine);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, stops);
        const QByteArray bytes = "key 1\n" + longLine + "\r\nkey 2\nlast key";
        SearchRequest request = Request("key", caseSensitive);
        request.memoryBudget = 4096;
        QStringList results;
        const SearchOutcome outcome = SearchFile(WriteFile(bytes), request, results);
        QCOMPARE(outcome.stopped, stops);
        const QStringList expected =
            stops ? QStringList{"key 1"} : QStringList{"key 1", "key 2", "last key"};
        QCOMPARE(results, expected);
    }

    void collectorStopsForGood() {
        QStringList results;
        SearchRequest request = Request("", true);
        request.memoryBudget = rillview::EstimatedLineCost(5);
        LineCollector collector(request, results);
        collector.CollectIfMatch(u"12345");
        collector.CollectIfMatch(u"123456");
        collector.CollectIfMatch(u"1");
        QVERIFY(collector.stopped());
        QCOMPARE(results, QStringList{"12345"});
        QCOMPARE(collector.count(), 1);
    }

    void missingFileThrows_data() {
        QTest::addColumn<bool>("raw");
        QTest::newRow("raw") << true;
        QTest::newRow("UTF-8") << false;
    }

    void missingFileThrows() {
        QFETCH(bool, raw);
        QStringList results;
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 SearchFile(dir_.filePath("absent.log"),
                                            Request("x", true, ReadMode{raw, TextEncoding::Utf8}),
                                            results));
    }
};

RILLVIEW_TEST_MAIN(TestSearch)
#include "test_search.moc"
