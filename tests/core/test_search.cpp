/*
 * Checks that SearchFile finds the right lines of a log, with their line numbers and byte offsets,
 * by setting it beside two slow reference searches: one over the raw bytes, one over the line
 * reader's lines. Typically a test writes a file, puts the same request to both and compares
 * texts, references and outcome; several repeat this for every scan kernel the processor can run.
 * The default QLocale, which drives upper-casing, and the selected kernel outlive a test, so tests
 * that change them hold a scope object that puts the old value back. The later tests turn to the
 * result list itself: its budget, reading back, copies, changed files and saving.
 */
#include <QRandomGenerator>

#include "testenv.h"

#include "logdata/results/resultswriter.h"
#include "logdata/search/search.h"
#include "logdata/text/linereader.h"
#include "platform/errors.h"

using namespace rillview;

namespace {

// The search as first described: byte by byte, CR dropped, LF ends a line, each line tested by
// the plain rule. The fast raw path must give exactly these lines.
// Also gives where each found line starts: its number and byte offset.
QStringList ReferenceRawSearch(const QByteArray& bytes, const QString& text, bool caseSensitive,
                               QList<rillview::LineRef>* where = nullptr) {
    // The default locale is read at each call, so a caller's LocaleScope decides how case is
    // folded. Whole strings are upper-cased rather than single characters because the length can
    // change: ß becomes SS, so "STRASSE" finds "straße".
    const QLocale locale;
    const QString upperText = locale.toUpper(text);
    QStringList found;
    // Both count from 0. The number goes up at every line feed, whether or not the line matched,
    // so it stays a position in the file and not in the results.
    qint64 lineNumber = 0, lineStart = 0;
    auto collectIfMatch = [&](const QString& line) {
        const bool match =
            text.isEmpty() ||
            (caseSensitive ? line.contains(text) : locale.toUpper(line).contains(upperText));
        if (match) {
            found << line;
            if (where)
                where->append({LineNumber(lineNumber), ByteOffset(lineStart)});
        }
    };
    QString line;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar byte = uchar(bytes[i]);
        // A CR leaves the text but still counts in the offsets, because lineStart comes from the
        // byte index: in "a\r\nb" the first line reads "a" and the second starts at offset 3.
        if (byte == 13)
            continue;
        if (byte == 10) {
            collectIfMatch(line);
            line.clear();
            ++lineNumber;
            lineStart = i + 1;
        } else {
            // Widening the byte to a QChar of the same value is exactly the Latin-1 reading, so
            // 0xE9 becomes é.
            line += QChar(byte);
        }
    }
    // An unfinished last line counts only if something remains once its CRs are dropped. "a\nb"
    // gives two lines, while "a\n" and "a\n\r" give one, even for the empty search text.
    if (!line.isEmpty())
        collectIfMatch(line);
    return found;
}

// The encoded search as first described: the line reader's lines, one by one, through the
// per-line rule; a line that fails to decode counts as empty. Each result costs the budget one
// reference (UTF-7: its text).
SearchOutcome ReferenceEncodedSearch(const QString& path, const SearchRequest& request,
                                     QStringList& results,
                                     QList<rillview::LineRef>* where = nullptr) {
    // The collector is used for its Matches rule alone and never collects anything here. Budget,
    // count and stopping are worked out below, so the collector's own bookkeeping is checked
    // against something independent of it.
    SearchResultList unused;
    const LineCollector rule(request, unused);
    // The reader has to stay with the requested encoding, as the search does; following another
    // encoding's mark would give reference lines the search is not meant to find.
    LineReader reader(OpenSource(path), request.mode.encoding,
                      LineReader::BomRule::SkipOwnMarkOnly);
    SearchOutcome outcome;
    qint64 used = 0;
    for (qint64 lineNumber = 0;; ++lineNumber) {
        QString line;
        // Text and offset are declared anew for each line and assigned only when decoding
        // succeeds. A line that throws therefore keeps the empty text and the undecodable marker,
        // yet still takes a line number. The loop relies on the reader having moved past the bad
        // line when it throws.
        ByteOffset offset = rillview::kUndecodableLine;
        try {
            if (reader.AtEnd())
                break;
            line = reader.ReadLine();
            offset = reader.lastLineStart();
        } catch (const rillview::DecodeError&) {
            outcome.encodingMismatch = true;
        }
        // An undecodable line passes through here as empty text, so the empty search text still
        // reports it while a word such as "key" does not.
        if (!rule.Matches(line))
            continue;
        // UTF-7 results are charged by length because they keep their text; the other encodings
        // pay a fixed price per reference, however long the line is.
        used += request.mode.encoding == TextEncoding::Utf7
                    ? rillview::EstimatedLineCost(line.size())
                    : SearchResultList::kBytesPerReference;
        // The cost is added before the test and the line is appended after it, so a budget of
        // exactly ten references admits ten results. The eleventh sets stopped and is neither
        // stored nor counted.
        if (used > request.memoryBudget) {
            outcome.stopped = true;
            break;
        }
        results << line;
        if (where)
            where->append({LineNumber(lineNumber), offset});
        ++outcome.count;
    }
    return outcome;
}

// Sets the default locale for one scope. saved_ is initialised before the constructor body runs,
// and a default-constructed QLocale is a copy of the current default, so it captures the old
// locale just before it is replaced. Qt Test's checks return from the function on failure, which
// still runs the destructor.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

// Remembers the kernel active at construction and selects it again at the end. It changes nothing
// itself, so it must be created before the first SelectScanKernel of a test; otherwise it would
// save the test's own choice and pass it on to later tests.
class KernelScope {
public:
    ~KernelScope() { rillview::SelectScanKernel(saved_); }

private:
    rillview::ScanKernel saved_ = rillview::ActiveScanKernel();
};

} // namespace

// Qt Test runs the private slots, repeating a test for each row of the slot with the same name
// plus "_data". The helpers stand under plain private so that they are not taken for tests.
class TestSearch : public QObject {
    Q_OBJECT

private:
    // One scratch folder serves the whole class, so files of earlier tests may still be there.
    // Tests take the path that WriteFile returns instead of assuming a name.
    testenv::ScratchFiles dir_;

    QString WriteFile(const QByteArray& bytes) { return dir_.Write(bytes); }

    // Leaves the budget at its default. A test that leaves out the mode gets the default ReadMode,
    // which is the one compared with ReferenceRawSearch.
    static SearchRequest Request(const QString& text, bool caseSensitive,
                                 ReadMode mode = ReadMode{}) {
        SearchRequest request;
        request.text = text;
        request.caseSensitive = caseSensitive;
        request.mode = mode;
        return request;
    }

    // The portable kernel is listed unconditionally. The AVX2 one is added only when the processor
    // reports support, since running its instructions elsewhere would kill the test program.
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
        // The second line holds nothing but a CR, which is dropped, and an empty unfinished line
        // is not a line. This differs from the empty line in the first row, which a line feed
        // ends.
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
        // The needle's bytes are not adjacent in the file: "bc" lies across "b\rc". A plain scan
        // for the needle's bytes would miss it.
        QTest::newRow("match across a dropped CR")
            << QByteArray("x\nab\rc\ny\n") << "bc" << true << QStringList{"abc"};
        // Any number of CRs before the line feed disappears, so "y2\r\r\n" reads as "y2". It is
        // left out only because it has no 1.
        QTest::newRow("CR LF ends")
            << QByteArray("x1\r\ny2\r\r\nz1\r\n") << "1" << true << QStringList{"x1", "z1"};
        QTest::newRow("match at the first and last byte")
            << QByteArray("key a\nb\nc key") << "key" << true << QStringList{"key a", "c key"};
        QTest::newRow("text with a line break matches nothing")
            << QByteArray("a\nb\n") << "a\nb" << true << QStringList{};
        // The needle holds a character that no single byte can stand for, so it must find nothing.
        // Cutting it down to one byte per character could produce false matches.
        QTest::newRow("text beyond Latin-1 matches nothing")
            << QByteArray("caf\xe9\n") << QString::fromUtf8("caf\u20ac") << true << QStringList{};
        QTest::newRow("bytes are Latin-1")
            << QByteArray("\xe9t\xe9\nete\n") << QString::fromUtf8("ÉTÉ") << false
            << QStringList{QString::fromUtf8("été")};
        // The literal is split after \xdf because the following e is a hexadecimal digit and would
        // be read as part of the escape. The same split is needed before the a further down.
        QTest::newRow("sharp s upper-cases to SS")
            << QByteArray("stra\xdf"
                          "e\nstrasse\nstrase\n")
            << "STRASSE" << false << QStringList{QString::fromUtf8("straße"), "strasse"};
        // Here the needle is the one that grows: ß becomes SS, which CLASS contains and "clas",
        // with a single S, does not.
        QTest::newRow("needle sharp s") << QByteArray("CLASS\nclas\n") << QString::fromUtf8("ß")
                                        << false << QStringList{"CLASS"};
        // ÿ is a Latin-1 byte, but its capital Ÿ is U+0178. A needle outside Latin-1 can therefore
        // still match when case is ignored, and must not be turned away as in the case-sensitive
        // row above.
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
        // The expected lists assume English upper-casing. Under a Turkish default locale, for
        // instance, i would become İ and not I.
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
        // Each filler line takes 38 bytes with its line feed. The loop stops at 6899 lines or
        // 262162 bytes, just past four blocks, so all the positions replaced below exist.
        const QByteArray filler(37, '.');
        QByteArray bytes;
        while (bytes.size() < 4 * 65536)
            bytes += filler + '\n';
        const QByteArray needle("NeedLE");
        // The six-byte needle is cut after 3, 1 and 4 bytes at the three block edges. None of the
        // places covers a line feed: within their 38-byte lines they begin at columns 0, 21, 9 and
        // 30, and the line feed is at column 37. Changing the filler's length could join two lines
        // and alter the expected count.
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
            // Four needles in the filler and one at the end of the file give 5. The lower-case one
            // in the long line is found only when case is ignored, which gives 6. The fixed
            // numbers also guard against a reference that finds nothing.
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
        // The braces matter: with parentheses, this would declare a function named scope taking a
        // QLocale parameter, and the locale would never be set.
        const LocaleScope scope{QLocale(localeName)};
        // i I: Turkish dotted and dotless; \xdf sharp s; \xff y diaeresis; \xb5 micro;
        // \xe9 \xc9 e acute; \r inside lines.
        const QByteArray alphabet("aAiIsSeExX \xdf\xff\xb5\xe9\xc9\r\n");
        // Several of these lie outside Latin-1 and can match only through case folding. ı, for
        // example, is no byte of the file, but its capital is I, so it finds lines holding I.
        const QStringList specialNeedles{QString::fromUtf8("İ"),
                                         QString::fromUtf8("ı"),
                                         QString::fromUtf8("Ÿ"),
                                         QString::fromUtf8("Μ"),
                                         QString::fromUtf8("ß"),
                                         "SS",
                                         "ss",
                                         "i",
                                         "I"};
        // The fixed seed gives the same bytes and needles on every run, so a failure can be
        // repeated. With 80000 bytes the file passes the first 64 KiB block, and about one byte in
        // 18 ends a line.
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
                // The bound leaves out the last two bytes of the alphabet, CR and LF, which can
                // never be part of a line's text. Keep those two at the end if the alphabet
                // changes.
                const uchar byte = uchar(alphabet.at(random.bounded(alphabet.size() - 2)));
                if (byte != '\r')
                    needle += QChar(byte);
            }
            needles << needle;
        }
        const KernelScope restore;
        for (const QString& needle : needles) {
            for (const bool caseSensitive : {false, true}) {
                QList<rillview::LineRef> where;
                const QStringList expected =
                    ReferenceRawSearch(bytes, needle, caseSensitive, &where);
                for (const auto kernel : Kernels()) {
                    rillview::SelectScanKernel(kernel);
                    SearchResultList found;
                    SearchFile(path, Request(needle, caseSensitive), found);
                    const QStringList results = found.Texts();
                    // The sizes are compared first because the loop indexes where by the position
                    // in found. Comparing references as well as texts catches a result that has
                    // the right text but comes from another line with the same content, which is
                    // likely with so small an alphabet.
                    bool sameRefs = found.size() == where.size();
                    for (qint64 i = 0; sameRefs && i < found.size(); ++i)
                        sameRefs = found.ref(i).lineNumber == where[i].lineNumber &&
                                   found.ref(i).byteOffset == where[i].byteOffset;
                    QVERIFY2(sameRefs, qPrintable(needle));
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
        // Lone lead and continuation bytes are mixed with complete UTF-8 sequences. The same file
        // thus holds valid and invalid lines as UTF-8, while a one-byte encoding reads C3 A9 as
        // two separate characters.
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
        // Offset 65535 is the last byte of the first 64 KiB block and 65536 the first of the
        // second. Overwriting may break up a random sequence, which does no harm because the
        // expected lines are read from the finished file.
        bytes[65535] = '\r'; // a CR LF pair split by the read blocks
        bytes[65536] = '\n';
        // Inserted after the pair above is set and behind it, so the pair keeps its place. The
        // long line starts at 80001 and its a is at 150001, beyond the block edge at 131072, so a
        // search for "a" has to carry the line over that edge.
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
                QList<rillview::LineRef> where;
                const SearchOutcome reference =
                    ReferenceEncodedSearch(path, request, expected, &where);
                for (const auto kernel : Kernels()) {
                    rillview::SelectScanKernel(kernel);
                    SearchResultList found;
                    const SearchOutcome outcome = SearchFile(path, request, found);
                    const QStringList results = found.Texts();
                    const QString what = QString("needle \"%1\" %2, kernel %3")
                                             .arg(needle, caseSensitive ? "sensitive" : "")
                                             .arg(int(kernel));
                    // This must come before the loop: the reference fills expected and where
                    // together, so equal texts also mean that where has an entry for every index
                    // used below.
                    QVERIFY2(results == expected, qPrintable(what));
                    for (qint64 i = 0; i < found.size(); ++i) {
                        QVERIFY2(found.ref(i).lineNumber == where[i].lineNumber, qPrintable(what));
                        QVERIFY2(found.ref(i).byteOffset == where[i].byteOffset, qPrintable(what));
                    }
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
        // CR LF is the ending on which both readings agree: raw mode drops the CR and ends at the
        // LF, text mode takes the pair as one break. With a lone CR the two would part, as only
        // text mode breaks there.
        for (int i = 0; i < 5000; ++i)
            bytes += "line " + QByteArray::number(i) + (i % 7 ? " ok" : " Error") + "\r\n";
        const QString path = WriteFile(bytes);
        for (const bool caseSensitive : {true, false}) {
            QStringList raw, ansi;
            SearchFile(path, Request("error", caseSensitive), raw);
            const SearchOutcome outcome = SearchFile(
                path, Request("error", caseSensitive, ReadMode{false, TextEncoding::Ansi}), ansi);
            QCOMPARE(ansi, raw);
            // " Error" goes to the multiples of 7 from 0 to 4998, which are 715 lines. The
            // lower-case needle finds none of them when case counts.
            QCOMPARE(raw.size(), caseSensitive ? 0 : 715);
            QVERIFY(!outcome.encodingMismatch);
        }
    }

    void encodingMismatch_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // The second line contains "key" but is not found, because a line that fails to decode
        // counts as empty. The search still goes on to the third line and reports the mismatch at
        // the end.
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
        // The first 20 lines match in either case and the other 80 only without regard to case.
        // There are thus always more matches than the ten that the budget allows.
        for (int i = 0; i < 100; ++i)
            bytes += (i < 20 ? "Match line " : "match ") + QByteArray::number(i) + '\n';
        SearchRequest request = Request(caseSensitive ? "Match" : "MATCH", caseSensitive,
                                        ReadMode{raw, TextEncoding::Ansi});
        // Exactly ten references: the limit is inclusive, so a change from "more than" to "at
        // least" in the budget test would leave nine results here.
        request.memoryBudget = 10 * SearchResultList::kBytesPerReference;
        QStringList results;
        const SearchOutcome outcome = SearchFile(WriteFile(bytes), request, results);
        QVERIFY(outcome.stopped);
        QCOMPARE(outcome.count, 10);
        QCOMPARE(results.size(), 10);
        QCOMPARE(results.front(), "Match line 0");
        QCOMPARE(results.back(), "Match line 9");
    }

    // Lines past the long-line threshold are tested in pieces, never held whole, and still come
    // back whole as results.
    void longLinesAreFoundInPieces_data() {
        QTest::addColumn<QByteArray>("longLine");
        QTest::addColumn<bool>("caseSensitive");
        // 3 MiB and a bit, so the line spans many read blocks and goes well past 1 MiB, where the
        // search begins to take a line in pieces.
        const QByteArray body(3 * (1 << 20) + 12345, 'x');
        QByteArray astride = body;
        // The long line starts at byte 6 of the file; the key straddles the block at 32 * 64 KiB.
        astride.replace(32 * 65536 - 7, 4, "keyx");
        QTest::newRow("no match") << body << true;
        QTest::newRow("match astride a block") << astride << true;
        QTest::newRow("match astride a block, insensitive") << astride << false;
        QTest::newRow("match at its end") << body + "key" << false;
        QTest::newRow("match hidden by case") << body + "KEY" << true;
        // Two MiB of bytes come down to the three-letter line "key". The line is long in the file
        // but short as text, and the match itself is broken by a CR.
        QTest::newRow("CRs inside") << QByteArray(2 << 20, '\r') + "k\rey" << true;
    }

    void longLinesAreFoundInPieces() {
        QFETCH(QByteArray, longLine);
        QFETCH(bool, caseSensitive);
        // The first ending puts the long line in the middle, with matches after it to show that
        // numbers and offsets go on correctly. The empty one makes it the last line, with no line
        // feed to finish it.
        for (const QByteArray& end : {QByteArray("\r\nkey 2\nlast key"), QByteArray()}) {
            const QByteArray bytes = "key 1\n" + longLine + end;
            SearchResultList results;
            const SearchOutcome outcome =
                SearchFile(WriteFile(bytes), Request("key", caseSensitive), results);
            QVERIFY(!outcome.stopped);
            QList<rillview::LineRef> where;
            const QStringList expected = ReferenceRawSearch(bytes, "key", caseSensitive, &where);
            QCOMPARE(results.size(), expected.size());
            QCOMPARE(results.Texts(), expected);
            for (qint64 i = 0; i < results.size(); ++i) {
                QCOMPARE(results.ref(i).lineNumber, where[i].lineNumber);
                QCOMPARE(results.ref(i).byteOffset, where[i].byteOffset);
            }
        }
    }

    void collectorStopsForGood() {
        SearchResultList results;
        results.Start(dir_.filePath("any.log"), ReadMode{});
        SearchRequest request = Request("", true);
        // Room for a single reference. The second line goes over it, and the third must be refused
        // too, although it is shorter: stopping is final, so the results are an unbroken run from
        // the start with no gaps.
        request.memoryBudget = SearchResultList::kBytesPerReference;
        LineCollector collector(request, results);
        collector.CollectIfMatch(u"12345", {LineNumber(0), ByteOffset(0)});
        collector.CollectIfMatch(u"123456", {LineNumber(1), ByteOffset(6)});
        collector.CollectIfMatch(u"1", {LineNumber(2), ByteOffset(13)});
        QVERIFY(collector.stopped());
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.ref(0).byteOffset, ByteOffset(0));
        QCOMPARE(collector.count(), 1);
    }

    // Each result is a reference (line number, byte offset) that reads back the line the plain
    // rule finds, in every mode.
    void resultsReadBackInEveryEncoding_data() {
        QTest::addColumn<int>("encoding"); // -1: raw
        QTest::addColumn<QByteArray>("mark");
        QTest::newRow("raw") << -1 << QByteArray();
        QTest::newRow("ANSI") << int(TextEncoding::Ansi) << QByteArray();
        QTest::newRow("ASCII") << int(TextEncoding::Ascii) << QByteArray();
        QTest::newRow("UTF-8 with mark") << int(TextEncoding::Utf8) << QByteArray("\xef\xbb\xbf");
        QTest::newRow("UTF-7") << int(TextEncoding::Utf7) << QByteArray();
        QTest::newRow("UTF-16 LE with mark")
            << int(TextEncoding::Unicode) << QByteArray("\xff\xfe");
        QTest::newRow("UTF-16 BE") << int(TextEncoding::BigEndianUnicode) << QByteArray();
    }

    void resultsReadBackInEveryEncoding() {
        QFETCH(int, encoding);
        QFETCH(QByteArray, mark);
        const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        // "KéY second" is a near miss: without regard to case it becomes KÉY, which the needle KEY
        // must not match. The empty lines give results of no length, which also have to read back.
        const QStringList lines{"first key", "", "K\u00e9Y second", "no", "x key\u4e2d", "", "key"};
        const QStringList ends{"\n", "\r\n", "\r", "\r\n", "\n", "\n", ""};
        QString text;
        for (qsizetype i = 0; i < lines.size(); ++i)
            text += lines[i] + ends[i];
        QByteArray bytes = mark;
        const TextEncoding chosen = encoding < 0 ? TextEncoding::Ansi : TextEncoding(encoding);
        // The expected lines are later taken from these same bytes, not from text, so it does no
        // harm that a conversion loses a character, as Latin-1 does with U+4E2D.
        if (encoding < 0 || chosen == TextEncoding::Ansi || chosen == TextEncoding::Ascii)
            bytes += text.toLatin1();
        else if (chosen == TextEncoding::Utf8)
            bytes += text.toUtf8();
        else if (chosen == TextEncoding::Utf7)
            bytes += "first key\n\r\nK+AOk-Y second\r\rno\r\nx key+Ti0-\n\nkey";
        else
            for (const QChar c : text) {
                // Each UTF-16 unit is written byte by byte in the chosen order, so the file does
                // not depend on the byte order of the machine running the test.
                const char16_t u = c.unicode();
                const char lo = char(u & 0xff), hi = char(u >> 8);
                bytes += chosen == TextEncoding::Unicode ? QByteArray{lo, hi} : QByteArray{hi, lo};
            }
        const QString path = WriteFile(bytes);
        const ReadMode mode{encoding < 0, chosen};
        for (const QString& needle : {QString(), QString("key"), QString("KEY")}) {
            for (const bool caseSensitive : {false, true}) {
                const SearchRequest request = Request(needle, caseSensitive, mode);
                QStringList expected;
                if (mode.raw)
                    expected = ReferenceRawSearch(bytes, needle, caseSensitive);
                else
                    ReferenceEncodedSearch(path, request, expected);
                SearchResultList results;
                const SearchOutcome outcome = SearchFile(path, request, results);
                // UTF-7 is the one encoding here whose results hold their text; the others hold a
                // reference and read the line from the file again. Raw mode sets chosen to Ansi,
                // so it is expected to hold references as well.
                QCOMPARE(results.keepsTexts(), chosen == TextEncoding::Utf7 && !mode.raw);
                QCOMPARE(outcome.count, expected.size());
                QCOMPARE(results.Texts(), expected);
                for (qint64 i = results.size() - 1; i >= 0; --i) // out of order too
                    QCOMPARE(results.at(i), expected[i]);
                QCOMPARE(results.RowTexts(), expected);
                // Cached is checked for null before it is read, because it hands back only rows
                // already fetched. Prefetch takes an inclusive range, hence the size minus one.
                results.Prefetch(0, results.size() - 1);
                for (qint64 i = 0; i < results.size(); ++i) // as the list shows them
                    QVERIFY(results.Cached(i) && *results.Cached(i) == expected[i]);
                QVERIFY(results.IsCurrent());
            }
        }
    }

    // Text lines in the byte scan: numbers and offsets of CR, LF and CR LF lines, a mark, and
    // a CR LF pair split by the read blocks.
    void textReferencesCountEveryBreak() {
        // The mark takes offsets 0 to 2, so the first line starts at 3. The literal is split so
        // that the a is not read as part of the escape before it.
        QByteArray bytes("\xef\xbb\xbf"
                         "a\r\nb\rc\n\nd");
        // 12 bytes are already there, so 65523 letters bring the size to 65535. The CR then falls
        // on the last byte of the first block and the LF on the first byte of the next, and "last"
        // starts at 65537. If the pair were counted as two breaks, an extra empty line would
        // appear.
        bytes += QByteArray(65536 - bytes.size() - 1, 'e') + "\r\nlast";
        const QString path = WriteFile(bytes);
        SearchResultList results;
        SearchFile(path, Request("", true, ReadMode{false, TextEncoding::Utf8}), results);
        const QList<qint64> offsets{3, 6, 8, 10, 11, 65537};
        QCOMPARE(results.size(), offsets.size());
        for (qint64 i = 0; i < results.size(); ++i) {
            QCOMPARE(results.ref(i).lineNumber, LineNumber(i));
            QCOMPARE(results.ref(i).byteOffset, ByteOffset(offsets[i]));
        }
        QCOMPARE(results.at(5), QString("last"));
    }

    // A copy keeps the results it was made with while the original searches again and grows,
    // past a chunk of references too.
    void copiesAreFixedSnapshots() {
        QByteArray bytes;
        for (int i = 0; i < 300000; ++i)
            bytes += QByteArray::number(i) + (i % 2 ? " odd\n" : " even\n");
        const QString path = WriteFile(bytes);
        SearchResultList results;
        SearchFile(path, Request("3 odd", true), results);
        const SearchResultList snapshot = results;
        const QStringList found = snapshot.Texts();
        QCOMPARE(found.size(), 30000); // every number ending in 3

        // Searches into the same list again, this time for every line. The snapshot still has to
        // answer with its 30000 lines, so the new search must not write into anything the copy
        // shares with the list.
        SearchFile(path, Request("", true), results);
        QCOMPARE(results.size(), 300000);
        QCOMPARE(snapshot.size(), qint64(found.size()));
        QCOMPARE(snapshot.Texts(), found);

        rillview::LineRefStore refs;
        for (qint64 i = 0; i < 1000; ++i)
            refs.push_back({LineNumber(i), ByteOffset(i * 10)});
        const rillview::LineRefStore fixed = refs;
        // The later offsets are negative, so they cannot be confused with the first thousand,
        // which run from 0 to 9990. An entry written over the copy's part would show at once.
        for (qint64 i = 1000; i < 300000; ++i)
            refs.push_back({LineNumber(i), ByteOffset(-i)});
        QCOMPARE(fixed.size(), std::size_t(1000));
        QCOMPARE(fixed[999].byteOffset, ByteOffset(9990));
        // Every reference where it was put, across the small first chunk and the large ones.
        qint64 misplaced = -1;
        // Only the first wrong index is kept and checked once after the loop, so a failure names
        // the place where the store went wrong.
        for (qint64 i = 0; i < 300000 && misplaced < 0; ++i) {
            const rillview::LineRef& ref = refs[std::size_t(i)];
            if (ref.lineNumber != LineNumber(i) ||
                ref.byteOffset != ByteOffset(i < 1000 ? i * 10 : -i))
                misplaced = i;
        }
        QCOMPARE(misplaced, qint64(-1));
    }

    // Results refer to the file as it was searched; once it changes they refuse to be read.
    void resultsOfAChangedFile_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("appended") << "append";
        QTest::newRow("rewritten in place, same size and time") << "rewrite";
        QTest::newRow("replaced by another file") << "replace";
        QTest::newRow("deleted") << "delete";
    }

    void resultsOfAChangedFile() {
        QFETCH(QString, change);
        QByteArray bytes;
        for (int i = 0; i < 2000; ++i)
            bytes += "line " + QByteArray::number(i) + (i % 3 ? " ok\n" : " key\n");
        const QString path = WriteFile(bytes);
        SearchResultList results;
        SearchFile(path, Request("key", true), results);
        // Every third line from 0 to 1998 holds the key, which makes 667.
        QCOMPARE(results.size(), 667);
        QVERIFY(results.IsCurrent());
        // An existing file with known content, so that the end of the test can show that a refused
        // save leaves the earlier file as it was.
        const QString saved = dir_.filePath("saved.txt");
        testenv::WriteFile(saved, "earlier");

        QFile file(path);
        if (change == "append") {
            QVERIFY(file.open(QIODevice::Append));
            file.write("more key\n");
            file.close();
        } else if (change == "rewrite") {
            // The time is read before the rewrite and put back after it, and "KEY" is as long as
            // "key". Neither size nor modification time then gives the change away, and the
            // results must still be seen as stale.
            const QDateTime modified = QFileInfo(path).lastModified();
            QByteArray other = bytes;
            other.replace("key", "KEY");
            testenv::WriteFile(path, other);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
        } else if (change == "replace") {
            // The new file has the same bytes as the old one. Results must be refused all the
            // same: what counts is that the path now leads to another file, not whether the
            // content differs.
            const QString other = dir_.Write(bytes);
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(other, path));
        } else {
            QVERIFY(QFile::remove(path));
        }

        QVERIFY(!results.IsCurrent());
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError, results.at(5));
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError, results.Texts());
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError, results.SelectedText({{0, 1}}, -1));
        QVERIFY_THROWS_EXCEPTION(rillview::StaleResultsError,
                                 rillview::WriteResultLines(saved, results));
        QFile kept(saved);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        // Unlike the calls above, Prefetch must not throw on a changed file. The rows it fills
        // carry a message in place of the text, so a list that shows them has something to draw.
        results.Prefetch(0, 3);
        QVERIFY(results.Cached(2)->startsWith("[The file changed since the search."));
    }

    // Saving streams the lines from the file: BOM, UTF-8, CR LF after each.
    void saveStreamsFromTheFile() {
        // The three kinds of ending, CR LF, LF and none, must all come out as CR LF. The byte E9
        // is read as é and saved as its two UTF-8 bytes, C3 A9.
        const QString path = WriteFile("a key\r\nb\n\xe9 key\nkey");
        SearchResultList results;
        SearchFile(path, Request("key", true), results);
        const QString saved = dir_.filePath("streamed.txt");
        rillview::WriteResultLines(saved, results);
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\xef\xbb\xbf"
                                            "a key\r\n\xc3\xa9 key\r\nkey\r\n"));
    }

    void missingFileThrows_data() {
        QTest::addColumn<bool>("raw");
        QTest::newRow("raw") << true;
        QTest::newRow("UTF-8") << false;
    }

    void missingFileThrows() {
        QFETCH(bool, raw);
        QStringList results;
        // A file that cannot be opened is reported by an exception, not as an empty result;
        // otherwise it would look like a search without matches. Both the raw and the text path
        // are checked.
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 SearchFile(dir_.filePath("absent.log"),
                                            Request("x", true, ReadMode{raw, TextEncoding::Utf8}),
                                            results));
    }
};

// The moc include below is needed because a class with Q_OBJECT is defined in this source file and
// not in a header; without it, the class's meta-object code would be missing when linking.
RILLVIEW_TEST_MAIN(TestSearch)
#include "test_search.moc"
