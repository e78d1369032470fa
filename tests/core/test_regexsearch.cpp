#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include "gzipbytes.h"
#include "regexreference.h"
#include "testenv.h"

#include "logdata/search/search.h"
#include "logdata/text/linecount.h"

using namespace rillview;
using testref::RegexRequest;

namespace {

// Which lines a pattern matches, line by line through Qt's own regular expressions.
QList<qint64> ReferenceMatches(const QList<QString>& lines, const QString& pattern,
                               bool caseSensitive) {
    const QRegularExpression expression(pattern, caseSensitive
                                                     ? QRegularExpression::NoPatternOption
                                                     : QRegularExpression::CaseInsensitiveOption);
    QList<qint64> numbers;
    for (qint64 number = 0; number < lines.size(); ++number)
        if (expression.match(lines[number]).hasMatch())
            numbers << number;
    return numbers;
}

QList<qint64> FoundLines(const SearchResultList& found) {
    QList<qint64> numbers;
    for (qint64 i = 0; i < found.size(); ++i)
        numbers << found.ref(i).lineNumber.value();
    return numbers;
}

// Log lines as they come, with what a log may also hold: letters beyond ASCII, CR LF and lone
// CR ends, empty lines, bytes that are not UTF-8, a line longer than a read block, and enough
// of it that read blocks cut lines and CR LF pairs.
QByteArray MixedLog() {
    const QList<QByteArray> lines{
        "127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326",
        "10.1.22.3 - frank \"POST /api/v1/items HTTP/1.1\" 404 12",
        "192.168.100.250 - - \"GET /index.html HTTP/1.1\" 500 0",
        "ERROR disk full on /dev/sda1",
        "warning: Caf\xc3\xa9 M\xc3\xbcnchen \xce\xa9mega \xe6\x97\xa5\xe6\x9c\xac",
        "CAF\xc3\x89 \xc3\x9f STRASSE",
        "ol\xc3\xa9 only",
        "latin1 caf\xe9 na\xefve",
        "bad utf8 \xff\xfe here",
        "",
        "aaab aab ab b",
        "a\tb  trailing space ",
        "x",
        "abc\rdef",
        "crlf line ends here\r",
        "\r",
        "tab\tand | pipe",
        "Mozilla/5.0 (X11) Safari/537.36\"",
        "Safari/537.36\" not at the end",
        "\xc5\xbftrasse: a long s, which any case takes for an s",
    };
    QRandomGenerator random(1807);
    QByteArray bytes;
    while (bytes.size() < 200000) {
        bytes += lines.at(random.bounded(lines.size()));
        bytes += '\n';
        if (random.bounded(500) == 0)
            bytes += QByteArray(70000, 'z') + " long GET\n";
    }
    bytes[65535] = '\r'; // a CR LF pair that the first read block cuts
    bytes[65536] = '\n';
    bytes += "last line GET without a break";
    return bytes;
}

QStringList Patterns() {
    return {
        "^GET", // anchors
        "HTTP/1\\.[01]\" (4|5)\\d\\d ",
        "here$",
        "^$",
        "^x$",
        "^\\r?$",
        "full|space|pipe", // alternation
        "caf|STRASSE|aab",
        "line",
        "e d",                                               // words, found by the byte scanner
        "[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}", // classes and bounds
        "\\d{4}",
        "a{2,3}b",
        "[^a-z ]{3}",
        "\\s$",
        ".*GET",
        ".*",
        ".*?b$",
        ".*+",
        ".*|x",
        ".*\\d{4}",        // a leading .*
        "\\p{Lu}\\p{Ll}+", // Unicode letters
        "\\p{L}{4} \\p{L}",
        "caf.\\b",
        "^.{5}$",
        "\\x{e9}",
        QString::fromUtf8("é|ß|日"),
        "a.*?b",
        "a+?b$",
        "G.+?T", // lazy
        "z*",
        "(?:)",
        "q?", // empty matches
        "a\\sb",
        "b\\n?$",
        "\\s+\\w",
        "e\\R?d", // what could run into the next line
        "(?<=a)b",
        "\\Aab",
        "(?-m)^x$",
        "x(?!.)",
        "(?s).x",
        "\\bcaf",
        "\\Kb",
        "Safari/537\\.36\"$", // text every match holds, sought first
        "^.*strasse",
        "items HTTP/1\\.1\" 404 \\d+$",
        "ab b$",
        "c\\rdef",
        "(?<=\\()X11\\) Safari",
    };
}

QList<ReadMode> Modes() {
    return {ReadMode{true, TextEncoding::Ansi}, ReadMode{false, TextEncoding::Utf8},
            ReadMode{false, TextEncoding::Ansi}, ReadMode{false, TextEncoding::Ascii}};
}

QString ModeName(const ReadMode& mode) {
    return mode.raw ? QStringLiteral("raw") : EncodingName(mode.encoding);
}

// ASCII text as a file in `encoding` holds it: UTF-16 LE for Unicode, else the bytes themselves.
QByteArray InEncoding(const QByteArray& text, TextEncoding encoding) {
    if (encoding != TextEncoding::Unicode)
        return text;
    QByteArray bytes;
    for (const char c : text)
        bytes += QByteArray(1, c) + QByteArray(1, '\0');
    return bytes;
}

// A control that asks the job to stop at its first step.
class StopAtOnce : public JobControl {
protected:
    void Stepped() override { Cancel(); }
};

// A control that remembers where the job's first step had read to.
class FirstStep : public JobControl {
public:
    qint64 first = -1;

protected:
    void Stepped() override {
        if (first < 0)
            first = done();
    }
};

// A control that counts the looks at its stop request and asks the job to stop at the
// `stopAt`-th.
class CountingControl : public JobControl {
public:
    explicit CountingControl(int stopAt) : stopAt_(stopAt) {}
    int looks = 0;

protected:
    void Stepped() override {
        if (++looks == stopAt_)
            Cancel();
    }

private:
    const int stopAt_;
};

} // namespace

class TestRegexSearch : public QObject {
    Q_OBJECT

private:
    testenv::ScratchFiles dir_;

    void CompareWithReference(const QString& path, const QList<ReadMode>& modes) {
        for (const ReadMode& mode : modes) {
            const QList<QString> lines = testref::ReferenceLines(path, mode);
            for (const QString& pattern : Patterns()) {
                for (const bool caseSensitive : {true, false}) {
                    SearchResultList found;
                    const SearchOutcome outcome =
                        SearchFile(path, RegexRequest(pattern, caseSensitive, mode), found);
                    const QList<qint64> expected = ReferenceMatches(lines, pattern, caseSensitive);
                    const QString what = QStringLiteral("/%1/ %2 %3")
                                             .arg(pattern, ModeName(mode),
                                                  caseSensitive ? "case-sensitive" : "any case");
                    QVERIFY2(!outcome.tooComplex && !outcome.stopped, qPrintable(what));
                    QVERIFY2(FoundLines(found) == expected, qPrintable(what));
                    QVERIFY2(outcome.count == expected.size(), qPrintable(what));
                }
            }
        }
    }

private slots:
    // Every pattern of the table, in every read mode and both case rules, finds exactly the lines
    // the slow line-by-line reference finds.
    void matchesLineByLineReference() {
        const QByteArray bytes = MixedLog();
        CompareWithReference(dir_.Write(bytes), Modes());
    }

    // The text every match of a pattern holds, which the search looks for first: none where a
    // part of the pattern could do without it or the walk cannot read the pattern for certain.
    void requiredLiteral_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("required");
        QTest::newRow("escaped punctuation")
            << QString(R"(Safari/537\.36"$)") << QString(R"(Safari/537.36")");
        QTest::newRow("optional letters left out") << QString("ab?cdef*gh") << QString("cde");
        QTest::newRow("once at least") << QString("xyz+abc{2}d{0,1}") << QString("xyz");
        QTest::newRow("groups and classes skipped")
            << QString("(ab|cd)efg[hij)]klmn") << QString("klmn");
        QTest::newRow("class escapes") << QString(R"(\d+\.items\?id=\w)") << QString(".items?id=");
        QTest::newRow("leading .*") << QString(".*GET /api") << QString("GET /api");
        QTest::newRow("too short") << QString("ab.cd") << QString("");
        QTest::newRow("alternatives") << QString("abcd|efgh") << QString("");
        QTest::newRow("option setting") << QString("(?i)abcdef") << QString("");
        QTest::newRow("quoted") << QString(R"(\Qabcdef\E)") << QString("");
        QTest::newRow("escaped letter") << QString(R"(abc\x41def)") << QString("");
        QTest::newRow("brace as text") << QString("abc{x}def") << QString("");
        QTest::newRow("named group") << QString("(?<n>x)abcdef") << QString("");
        QTest::newRow("beyond ASCII") << QString::fromUtf8("caf\u00e9 au lait") << QString("");
    }
    void requiredLiteral() {
        QFETCH(QString, pattern);
        QFETCH(QString, required);
        QCOMPARE(LinePattern(pattern, true).RequiredLiteral(), required);
    }

    // A gzip file is searched as its text, in raw mode too; a file that only starts as gzip
    // does has none.
    void gzipFileIsSearchedAsItsText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("gzip") << testenv::Gzip(MixedLog());
        QTest::newRow("gzip's first bytes only") << QByteArray("\x1f\x8b" + MixedLog());
    }
    void gzipFileIsSearchedAsItsText() {
        QFETCH(QByteArray, bytes);
        CompareWithReference(dir_.Write(bytes), Modes());
    }

    // The same in the two UTF-16 modes, whose lines come through the line reader.
    void matchesReferenceInUtf16_data() {
        QTest::addColumn<int>("encoding");
        QTest::newRow("Unicode") << int(TextEncoding::Unicode);
        QTest::newRow("BigEndianUnicode") << int(TextEncoding::BigEndianUnicode);
    }
    void matchesReferenceInUtf16() {
        QFETCH(int, encoding);
        QString text = QString::fromUtf8(MixedLog().left(30000));
        text.remove(QChar(0xFFFD)); // what the bytes that are not UTF-8 became
        const bool little = TextEncoding(encoding) == TextEncoding::Unicode;
        QByteArray bytes;
        for (const QChar c : text) {
            const char16_t unit = c.unicode();
            const char low = char(unit & 0xFF), high = char(unit >> 8);
            bytes += little ? QByteArray{&low, 1} + QByteArray{&high, 1}
                            : QByteArray{&high, 1} + QByteArray{&low, 1};
        }
        CompareWithReference(dir_.Write(bytes), {ReadMode{false, TextEncoding(encoding)}});
    }

    // With no CR in the file and a plain ASCII pattern, raw mode counts as grep -P does.
    void countsAsGrep() {
        const QString grep = QStandardPaths::findExecutable("grep");
        if (grep.isEmpty())
            QSKIP("no grep");
        QByteArray bytes = MixedLog();
        bytes.replace('\r', "");
        const QString path = dir_.Write(bytes);
        for (const char* pattern : {"^GET", "full|space|pipe", "\\d{4}", "a.*?b", "(4|5)\\d\\d ",
                                    "^$", "z*", "\\s$", "[^a-z ]{3}", "caf.\\b"}) {
            for (const bool caseSensitive : {true, false}) {
                QProcess process;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert("LC_ALL", "C");
                process.setProcessEnvironment(environment);
                QStringList arguments{"-a", "-P", "-c"};
                if (!caseSensitive)
                    arguments << "-i";
                process.start(grep, arguments << "-e" << pattern << path);
                QVERIFY(process.waitForFinished(30000));
                const qint64 expected = process.readAllStandardOutput().trimmed().toLongLong();
                SearchResultList found;
                const SearchOutcome outcome =
                    SearchFile(path, RegexRequest(pattern, caseSensitive, ReadMode{}), found);
                QVERIFY2(outcome.count == expected,
                         qPrintable(QStringLiteral("/%1/ %2: %3, grep %4")
                                        .arg(pattern)
                                        .arg(caseSensitive)
                                        .arg(outcome.count)
                                        .arg(expected)));
            }
        }
    }

    // A pattern that does not compile is refused before anything is read, with the engine's
    // reason and the offset, and the previous results stay.
    void invalidPatternKeepsResults_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message");
        QTest::newRow("open group") << "ab(c"
                                    << "offset 4: missing closing parenthesis";
        QTest::newRow("bad bound") << "a{3,1}"
                                   << "offset 5: numbers out of order";
        QTest::newRow("lone bracket") << "x["
                                      << "offset 2: missing terminating ]";
        QTest::newRow("bad escape") << "\\"
                                    << "offset 1: \\ at end of pattern";
    }
    void invalidPatternKeepsResults() {
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        const QString path = dir_.Write("abc\nabd\nxyz\n");
        SearchResultList results;
        SearchFile(path, RegexRequest("ab", true, ReadMode{}), results);
        QCOMPARE(results.size(), qint64(2));
        try {
            SearchFile(path, RegexRequest(pattern, true, ReadMode{}), results);
            QFAIL("no error");
        } catch (const PatternError& error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
        QCOMPARE(results.size(), qint64(2));
        QCOMPARE(results.Texts(), QStringList({"abc", "abd"}));
        QVERIFY_THROWS_EXCEPTION(PatternError,
                                 CheckPattern(RegexRequest(pattern, false, ReadMode{})));
        // As plain text the same characters are only a text to find.
        SearchRequest plain = RegexRequest(pattern, true, ReadMode{});
        plain.regex = false;
        CheckPattern(plain);
    }

    // Catastrophic backtracking stops the search at the line that causes it, with a message, and
    // keeps what was found before it; the window never waits for it.
    void backtrackingStopsAtTheLimit_data() {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("raw");
        QTest::newRow("raw") << int(TextEncoding::Ansi) << true;
        QTest::newRow("UTF-8") << int(TextEncoding::Utf8) << false;
        QTest::newRow("Unicode") << int(TextEncoding::Unicode) << false;
    }
    void backtrackingStopsAtTheLimit() {
        QFETCH(int, encoding);
        QFETCH(bool, raw);
        const QByteArray text = "aaaa\n" + QByteArray(40, 'a') + "b\naa\n";
        const QString path = dir_.Write(InEncoding(text, TextEncoding(encoding)));
        SearchResultList found;
        const SearchOutcome outcome = SearchFile(
            path, RegexRequest("(a+)+$", true, ReadMode{raw, TextEncoding(encoding)}), found);
        QVERIFY(outcome.tooComplex);
        QVERIFY(outcome.message.contains("too much backtracking"));
        QCOMPARE(FoundLines(found), QList<qint64>{0});
        QCOMPARE(outcome.count, qint64(1));
    }

    // Cancel stops a pattern search in every kind of loop, keeping what was found.
    void cancelStopsThePatternSearch_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("raw");
        QTest::newRow("block") << "line" << true;
        QTest::newRow("line by line") << "(?<=l)ine" << true;
        QTest::newRow("UTF-8") << "line" << false;
    }
    void cancelStopsThePatternSearch() {
        QFETCH(QString, pattern);
        QFETCH(bool, raw);
        QByteArray bytes;
        while (bytes.size() < 1000000)
            bytes += "a line\n";
        const QString path = dir_.Write(bytes);
        SearchResultList found;
        StopAtOnce control;
        const SearchOutcome outcome = SearchFile(
            path, RegexRequest(pattern, true, ReadMode{raw, TextEncoding::Utf8}), found, &control);
        QVERIFY(outcome.cancelled);
        QVERIFY(outcome.count < 1000000 / 7);
    }

    // A match that backtracks for long, at many places of a line but never past the limit at
    // one, looks at the stop request between slices of its steps: Cancel stops it there, keeping
    // the lines found before it, in the block search, line by line and in decoded text.
    void cancelStopsALongMatch_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::newRow("block") << "(a+)+$" << true << int(TextEncoding::Ansi);
        QTest::newRow("line by line") << "(?<!x)(a+)+$" << true << int(TextEncoding::Ansi);
        QTest::newRow("UTF-8") << "(a+)+$" << false << int(TextEncoding::Utf8);
        QTest::newRow("Unicode") << "(a+)+$" << false << int(TextEncoding::Unicode);
    }
    void cancelStopsALongMatch() {
        QFETCH(QString, pattern);
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        // Each line of 22 a's and a '!' takes the engine millions of steps to refuse.
        QByteArray text = "aaa\n";
        for (int i = 0; i < 40; ++i)
            text += QByteArray(22, 'a') + "!\n";
        const QString path = dir_.Write(InEncoding(text, TextEncoding(encoding)));
        constexpr int kStopAt = 4;
        CountingControl control(kStopAt);
        SearchResultList found;
        const SearchOutcome outcome =
            SearchFile(path, RegexRequest(pattern, true, ReadMode{raw, TextEncoding(encoding)}),
                       found, &control);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.tooComplex);
        QCOMPARE(control.looks, kStopAt);
        QCOMPARE(FoundLines(found), QList<qint64>{0});
    }

    // A line longer than the search holds at once is searched in pieces: anchors stay at the
    // line's ends and a match across two pieces is found.
    void longLinesInPieces_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<qint64>>("lines");
        QTest::newRow("start") << "^s" << QList<qint64>{1};
        QTest::newRow("end") << "e$" << QList<qint64>{1};
        QTest::newRow("not the start") << "^x" << QList<qint64>{0, 2};
        QTest::newRow("not the end") << "x$" << QList<qint64>{2};
        QTest::newRow("across pieces") << "needle\\d+" << QList<qint64>{1};
        QTest::newRow("nowhere") << "y" << QList<qint64>{};
    }
    void longLinesInPieces() {
        QFETCH(QString, pattern);
        QFETCH(QList<qint64>, lines);
        QByteArray longLine = "s" + QByteArray(3 << 20, 'x') + "e";
        longLine.replace((1 << 20) - 3, 9, "needle123");
        const QByteArray bytes = "x1\n" + longLine + "\nx";
        const QString path = dir_.Write(bytes);
        for (const ReadMode& mode : {ReadMode{}, ReadMode{false, TextEncoding::Utf8}}) {
            SearchResultList found;
            SearchFile(path, RegexRequest(pattern, true, mode), found);
            QCOMPARE(FoundLines(found), lines);
        }
    }

    // Find Next and Find Previous from a line: the nearest matching line after or before it,
    // none at either end, read from the checkpoint next to that line rather than the start.
    void findNextAndPrevious_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("next from the top") << qint64(-1) << true << qint64(5);
        QTest::newRow("next from a match") << qint64(5) << true << qint64(30000);
        QTest::newRow("next over checkpoints") << qint64(6) << true << qint64(30000);
        QTest::newRow("next near the end") << qint64(59000) << true << qint64(59990);
        QTest::newRow("none after the last") << qint64(59990) << true << qint64(-1);
        QTest::newRow("previous from the end") << qint64(60000) << false << qint64(59990);
        QTest::newRow("previous over checkpoints") << qint64(59990) << false << qint64(30000);
        QTest::newRow("previous at a checkpoint's stretch") << qint64(30000) << false << qint64(5);
        QTest::newRow("none before the first") << qint64(5) << false << qint64(-1);
        QTest::newRow("none before the top") << qint64(0) << false << qint64(-1);
    }
    void findNextAndPrevious() {
        QFETCH(qint64, from);
        QFETCH(bool, forward);
        QFETCH(qint64, expected);
        QByteArray bytes;
        for (int line = 0; line < 60000; ++line) {
            bytes += "2026-12-16 line " + QByteArray::number(line) +
                     (line == 5 || line == 30000 || line == 59990 ? " the Needle 42" : " hay") +
                     QByteArray(40, '.') + (line % 3 ? "\n" : "\r\n");
        }
        const QString path = dir_.Write(bytes);
        for (const ReadMode& mode : {ReadMode{}, ReadMode{false, TextEncoding::Utf8}}) {
            qint64 lines = 0;
            LineCheckpoints checkpoints;
            CountLogFile(path, mode, lines, checkpoints);
            QVERIFY(checkpoints.points.size() >= 3);
            for (const bool regex : {false, true}) {
                SearchRequest request =
                    RegexRequest(regex ? "need\\w+ \\d+" : "needle", false, mode);
                request.regex = regex;
                FirstStep control;
                const LineNumber found = FindMatchingLine(OpenerFor(path), request, &checkpoints,
                                                          LineNumber(from), forward, &control);
                QCOMPARE(found.value(), expected);
                // Never a read from the first byte for a line far from it.
                if (from > 50000)
                    QVERIFY2(control.first > bytes.size() / 2,
                             qPrintable(QString::number(control.first)));
            }
        }
    }

    // The stretches a highlight paints: every non-empty match, left to right.
    void spans_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QList<int>>("spans"); // start, length, ...
        QTest::newRow("text") << "abcabc"
                              << "bc" << false << true << QList<int>{1, 2, 4, 2};
        QTest::newRow("text, any case") << "aBcAbC"
                                        << "bc" << false << false << QList<int>{1, 2, 4, 2};
        QTest::newRow("text, no overlap") << "aaaa"
                                          << "aa" << false << true << QList<int>{0, 2, 2, 2};
        QTest::newRow("text, case kept") << "aBc"
                                         << "bc" << false << true << QList<int>{};
        QTest::newRow("text, sharp s")
            << QString::fromUtf8("Straße strasse") << QString::fromUtf8("ß") << false << false
            << QList<int>{4, 1};
        QTest::newRow("pattern") << "a12b345"
                                 << "\\d+" << true << true << QList<int>{1, 2, 4, 3};
        QTest::newRow("pattern, any case") << "GET get"
                                           << "get" << true << false << QList<int>{0, 3, 4, 3};
        QTest::newRow("empty matches skipped") << "axxb"
                                               << "x*" << true << true << QList<int>{1, 2};
        QTest::newRow("surrogate pair")
            << QString::fromUtf8("a😀b") << "." << true << true << QList<int>{0, 1, 1, 2, 3, 1};
    }
    void spans() {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(bool, caseSensitive);
        QFETCH(QList<int>, spans);
        const std::vector<TextSpan> found = regex ? LinePattern(text, caseSensitive).Spans(line)
                                                  : TextSpans(line, text, caseSensitive);
        QList<int> flat;
        for (const TextSpan& span : found)
            flat << int(span.start) << int(span.length);
        QCOMPARE(flat, spans);
    }
};

RILLVIEW_TEST_MAIN(TestRegexSearch)
#include "test_regexsearch.moc"
