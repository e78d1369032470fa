// Exclude and Search in Results: the excluded lines are exactly the lines a search does not
// take, in every way of reading and through every scan (plain text, a pattern of words, a
// pattern, lines judged by their text, long lines read in pieces); a refine takes the lines of
// the first results that a second search would take; both agree with grep.

#include <QProcess>
#include <QRegularExpression>

#include "logdata/results/searchresults.h"
#include "logdata/search/refine.h"
#include "logdata/search/search.h"
#include "logdata/text/rangereader.h"
#include "testenv.h"

using namespace rillview;

// The test data tables carry a ReadMode in a typed column, and QTest::addColumn and QFETCH need
// the type known to Qt's meta-type system. The macro has to stand at global scope, outside the
// anonymous namespace below, with the full name.
Q_DECLARE_METATYPE(rillview::ReadMode)

namespace {

// Lines with words to find in either case, a non-ASCII word, CRs inside some lines, and two
// lines longer than the search holds whole (one with a match far in, one without).
QStringList LogLines() {
    QStringList lines;
    const char* const verbs[] = {"GET", "POST", "get", "DELETE"};
    for (int n = 0; n < 12000; ++n) {
        // The four remainders vary independently, so verb, item, status and number mix. For n = 33
        // the line is "POST /item/33 450 33 error": 33 % 4 = 1, 33 % 7 = 5, and 33 is a multiple
        // of 11 but not of 13, 17 or 19.
        QString line = QStringLiteral("%1 /item/%2 %3 %4")
                           .arg(QLatin1StringView(verbs[n % 4]))
                           .arg(n % 97)
                           .arg(200 + (n % 7) * 50)
                           .arg(n);
        if (n % 11 == 0)
            line += QStringLiteral(" error");
        if (n % 13 == 0)
            line += QStringLiteral(" \u00C9chec Error");
        if (n % 17 == 0)
            line += QStringLiteral(" xy");
        if (n % 19 == 0)
            line = QString();
        lines << line;
    }
    lines[5000] = QString(1500 * 1024, u'a') + QStringLiteral(" error at the end");
    lines[7000] = QString(1200 * 1024, u'b');
    return lines;
}

// Lines are separated by CR LF, but the last one ends with a bare LF, so both endings occur. Raw
// mode gets UTF-8 bytes whatever its encoding field says. For UTF-16, the FF FE mark states
// little-endian order while utf16() gives the host's order, so the two agree on a little-endian
// host.
QByteArray Encode(const QStringList& lines, const ReadMode& mode) {
    QByteArray bytes;
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\n");
    if (mode.raw || mode.encoding == TextEncoding::Utf8)
        bytes = text.toUtf8();
    else if (mode.encoding == TextEncoding::Ansi)
        bytes = text.toLatin1();
    else if (mode.encoding == TextEncoding::Unicode)
        bytes = QByteArray("\xFF\xFE") +
                QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // The byte F6 can't occur in valid UTF-8, so a replacing reader has something to replace. The
    // swap is case-sensitive: "Error" stays as it is, and a search for "error" in any case still
    // finds those lines.
    if (mode.invalidUtf8 == InvalidUtf8::Replace)
        bytes.replace("error", "err\xF6r"); // every "error" now reads "err\uFFFDr"
    return bytes;
}

// The exclude flag keeps its default here; tests that want the lines not taken set it on the
// returned request.
SearchRequest Request(const QString& text, bool caseSensitive, bool regex, const ReadMode& mode) {
    return {.text = text, .caseSensitive = caseSensitive, .regex = regex, .mode = mode};
}

// The request judged without the engine, line by line.
class Judge {
public:
    // The initialisers rely on the order in which the members are declared: locale_ must come
    // before upper_, which is computed with it. The pattern is built for plain text too, but Takes
    // consults it only when the request is a regex.
    explicit Judge(const SearchRequest& request)
        : request_(request), upper_(locale_.toUpper(request.text)),
          pattern_(request.text, request.caseSensitive
                                     ? QRegularExpression::NoPatternOption
                                     : QRegularExpression::CaseInsensitiveOption) {}
    bool Takes(const QString& line) const {
        // Empty text counts as found in each line, so a plain search takes them all and an
        // excluding one takes none.
        if (request_.text.isEmpty())
            return !request_.exclude;
        // Without case sensitivity, plain text is compared by upper-casing both sides, which also
        // covers non-ASCII letters: "éCHEC" and "Échec" both become "ÉCHEC".
        const bool match = request_.regex           ? pattern_.match(line).hasMatch()
                           : request_.caseSensitive ? line.contains(request_.text)
                                                    : locale_.toUpper(line).contains(upper_);
        // The inequality flips the answer when excluding, so for the same text each line is taken
        // by exactly one of the two searches.
        return match != request_.exclude;
    }

private:
    const SearchRequest request_;
    const QLocale locale_;
    const QString upper_;
    const QRegularExpression pattern_;
};

struct Expected {
    QList<qint64> lines;
    QStringList texts;
};

// Works on rows that were already decoded by the row reader, so a difference from the search
// points at the scan and not at how the log was written. Line numbers count from 0.
Expected Reference(const SearchRequest& request, const std::vector<Row>& rows) {
    Expected expected;
    const Judge judge(request);
    for (const Row& row : rows) {
        if (judge.Takes(row.text)) {
            expected.lines << row.line.value();
            expected.texts << row.text;
        }
    }
    return expected;
}

QList<qint64> LinesOf(const SearchResultList& results) {
    QList<qint64> lines;
    for (qint64 i = 0; i < results.size(); ++i)
        lines << results.LineNumberOf(i).value();
    return lines;
}

// A shell pipeline's output, under the C locale.
QString Shell(const QString& command) {
    // The C locale makes grep compare bytes, independent of the machine's language settings.
    // Commands put the path in single quotes, so it must not contain one itself.
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    shell.setProcessEnvironment(environment);
    shell.start("sh", {"-c", command});
    // A pipeline still running after 60 seconds ends the whole test program through qFatal, since
    // there is no count to compare.
    if (!shell.waitForFinished(60000))
        qFatal("the shell did not finish: %s", qPrintable(command));
    // Trimming removes the newline after grep's count, so the result can be compared directly with
    // QString::number.
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

} // namespace

// Qt Test runs all slots on one object, so the big log is written once for each way of reading and
// shared between tests and data rows. Tests must not change those shared files; the ones that need
// special bytes or rewrite a log create their own.
class TestExcludeRefine : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;
    QStringList lines_ = LogLines();
    QHash<QString, QString> files_; // one log for each way of reading
    // Filled by LogFor together with files_, under the same key.
    QHash<QString, std::vector<Row>> rows_;

    // Joins the fields that decide how the log is written and read. If another field of ReadMode
    // comes to affect either, it has to be added here, or two modes would share one cached file
    // and its rows.
    static QString Key(const ReadMode& mode) {
        return QStringLiteral("%1 %2 %3")
            .arg(mode.raw)
            .arg(int(mode.encoding))
            .arg(int(mode.invalidUtf8));
    }
    // The log written in `mode`, and its lines as the row reader reads them whole.
    QString LogFor(const ReadMode& mode) {
        const QString key = Key(mode);
        if (!files_.contains(key)) {
            files_[key] = dir_.Write(Encode(lines_, mode));
            // Asks for one row more than the log has, so that a surplus row would show up instead
            // of being cut off.
            rows_[key] = ReadRows(*OpenSource(files_[key]), mode, 0, lines_.size() + 1);
        }
        return files_[key];
    }
    // LogFor must have been called with the same mode first. Otherwise operator[] inserts an empty
    // list and the reference finds no lines. The returned reference shouldn't be kept across a
    // LogFor call that adds a mode, as that can move the hash's contents.
    const std::vector<Row>& RowsFor(const ReadMode& mode) { return rows_[Key(mode)]; }

private slots:
    void excludedAreTheLinesNotTaken_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("regex");
        const struct {
            const char* name;
            ReadMode mode;
        } modes[] = {{"raw", ReadMode{}},
                     {"UTF-8", ReadMode{false, TextEncoding::Utf8}},
                     {"UTF-8 replacing", ReadMode{false, TextEncoding::Utf8, InvalidUtf8::Replace}},
                     {"ANSI", ReadMode{false, TextEncoding::Ansi}},
                     {"UTF-16", ReadMode{false, TextEncoding::Unicode}}};
        const struct {
            const char* name;
            const char* text;
            bool caseSensitive;
            bool regex;
        } needles[] = {{"word", "error", true, false},
                       {"word, any case", "error", false, false},
                       {"non-ASCII word, any case", "\u00E9CHEC", false, false},
                       {"words of a pattern", "DELETE|xy", true, true},
                       {"pattern", "\\b(250|400) \\d+$", true, true},
                       {"pattern looking around", "(?<=x)y", true, true},
                       {"replaced character", "err\uFFFDr", true, false},
                       {"empty text", "", false, false}};
        for (const auto& mode : modes)
            for (const auto& needle : needles)
                QTest::addRow("%s, %s", mode.name, needle.name)
                    << mode.mode << QString::fromUtf8(needle.text) << needle.caseSensitive
                    << needle.regex;
    }
    void excludedAreTheLinesNotTaken() {
        QFETCH(ReadMode, mode);
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, regex);
        const QString path = LogFor(mode);
        // Both directions run on the same log, and their expected lines together cover each row
        // once. Numbers and texts are compared as well as the count, since a wrong line could
        // leave the count right.
        for (const bool exclude : {false, true}) {
            SearchRequest request = Request(text, caseSensitive, regex, mode);
            request.exclude = exclude;
            const Expected expected = Reference(request, RowsFor(mode));
            SearchResultList results;
            const SearchOutcome outcome = SearchFile(path, request, results);
            QCOMPARE(outcome.count, qint64(expected.lines.size()));
            QCOMPARE(LinesOf(results), expected.lines);
            QCOMPARE(results.Texts(), expected.texts);
        }
    }

    // Raw lines as grep sees them: a raw CR is text, an unfinished last line of CRs is none.
    void excludeCountsAsGrep() {
        const QByteArray bytes = "one\r\nerror two\nthree\r\n\r\nfour error\nfive\n\r\r";
        const QString path = dir_.Write(bytes);
        SearchRequest request = Request("error", true, false, ReadMode{});
        request.exclude = true;
        SearchResultList results;
        SearchFile(path, request, results);
        // The CR before an LF belongs to the line ending, so "one\r\n" gives "one" and the lone
        // "\r\n" gives an empty text, which is taken because it doesn't contain "error".
        QCOMPARE(results.Texts(), QStringList({"one", "three", "", "five"}));
        // grep counts the last bytes as a line of their own; the viewer shows no such line.
        QCOMPARE(QString::number(results.size() + 1),
                 Shell(QStringLiteral("grep -v -c -F error '%1'").arg(path)));
        // This log ends with LF, so grep and the viewer agree on the number of lines and no
        // correction is needed. The request still excludes, and results still holds the four
        // earlier lines, so the count fits only if a search replaces what the list held.
        const QString big = LogFor(ReadMode{});
        request.text = "GET";
        SearchFile(big, request, results);
        QCOMPARE(QString::number(results.size()),
                 Shell(QStringLiteral("grep -v -c -F GET '%1'").arg(big)));
    }

    // A line that strict UTF-8 cannot read counts as empty: never a match, so always excluded.
    void undecodableLinesAreExcluded() {
        const QString path = dir_.Write("error 1\nbad \xFF error\nfine\n");
        SearchRequest request = Request("error", true, false, ReadMode{false, TextEncoding::Utf8});
        request.exclude = true;
        SearchResultList results;
        const SearchOutcome outcome = SearchFile(path, request, results);
        QVERIFY(outcome.encodingMismatch);
        QCOMPARE(LinesOf(results), QList<qint64>({1, 2}));
        QCOMPARE(results.Texts(), QStringList({"", "fine"}));
    }

    void findNextExcluding() {
        const QString path = LogFor(ReadMode{});
        SearchRequest request = Request("GET", false, false, ReadMode{});
        request.exclude = true; // lines without "get" in any case: empty, POST and DELETE ones
        QCOMPARE(FindMatchingLine(OpenerFor(path), request, nullptr, LineNumber(-1), true),
                 LineNumber(0));
        QCOMPARE(FindMatchingLine(OpenerFor(path), request, nullptr, LineNumber(0), true),
                 LineNumber(1));
        QCOMPARE(FindMatchingLine(OpenerFor(path), request, nullptr, LineNumber(4), true),
                 LineNumber(5));
        QCOMPARE(FindMatchingLine(OpenerFor(path), request, nullptr, LineNumber(5), false),
                 LineNumber(3));
    }

    void refineTakesFromTheResults_data() {
        QTest::addColumn<ReadMode>("mode");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("exclude");
        const ReadMode utf8{false, TextEncoding::Utf8};
        QTest::newRow("raw, word in words") << ReadMode{} << "error"
                                            << "POST" << false << false;
        QTest::newRow("raw, excluding") << ReadMode{} << "error"
                                        << "POST" << false << true;
        QTest::newRow("UTF-8, pattern, long line") << utf8 << "error"
                                                   << "a{1000}|DELETE" << true << false;
        QTest::newRow("UTF-8, long line excluded") << utf8 << "error"
                                                   << "a{1000}" << true << true;
        QTest::newRow("UTF-16") << ReadMode{false, TextEncoding::Unicode} << "\u00E9chec"
                                << "GET" << false << false;
        QTest::newRow("empty second text") << ReadMode{} << "xy"
                                           << "" << false << false;
    }
    void refineTakesFromTheResults() {
        QFETCH(ReadMode, mode);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, regex);
        QFETCH(bool, exclude);
        const QString path = LogFor(mode);
        SearchResultList found;
        SearchFile(path, Request(first, false, false, mode), found);
        const QStringList firstTexts = found.Texts();

        SearchRequest again = Request(second, true, regex, mode);
        again.exclude = exclude;
        QStringList expected;
        QList<qint64> expectedLines;
        const Judge judge(again);
        for (qint64 i = 0; i < found.size(); ++i) {
            if (judge.Takes(firstTexts[i])) {
                expected << firstTexts[i];
                expectedLines << found.LineNumberOf(i).value();
            }
        }
        SearchResultList refined;
        const SearchOutcome outcome = RefineResults(found, again, refined);
        QCOMPARE(outcome.count, qint64(expected.size()));
        QCOMPARE(LinesOf(refined), expectedLines);
        QCOMPARE(refined.Texts(), expected);

        // Back returns to the first results as they were.
        SearchSteps steps;
        // The first results are pushed after the refine but compared with texts copied before it,
        // so this also shows that refining left them unchanged.
        steps.Push({found, Request(first, false, false, mode), qint64(lines_.size())});
        QVERIFY(steps.CanGoBack());
        const SearchSteps::Step before = steps.Back();
        QVERIFY(!steps.CanGoBack());
        QCOMPARE(before.results.Texts(), firstTexts);
        QCOMPARE(before.request.text, first);
    }

    // Both steps are case-sensitive to match grep's default. The second refine writes into the
    // list the first one filled, so its count holds only if the old contents are replaced.
    void refineCountsAsASecondGrep() {
        const QString path = LogFor(ReadMode{});
        SearchResultList found, refined;
        SearchFile(path, Request("error", true, false, ReadMode{}), found);
        RefineResults(found, Request("GET", true, false, ReadMode{}), refined);
        QCOMPARE(QString::number(refined.size()),
                 Shell(QStringLiteral("grep -F error '%1' | grep -c -F GET").arg(path)));
        SearchRequest without = Request("GET", true, false, ReadMode{});
        without.exclude = true;
        RefineResults(found, without, refined);
        QCOMPARE(QString::number(refined.size()),
                 Shell(QStringLiteral("grep -F error '%1' | grep -v -c -F GET").arg(path)));
    }

    void refineOfChangedResultsIsRefused() {
        const QString path = dir_.Write("error 1\nerror 2\n");
        SearchResultList found, refined;
        SearchFile(path, Request("error", true, false, ReadMode{}), found);
        // The new text also has a "1" in its first line, so a refine that simply read the file
        // again could find a match there instead of noticing the change.
        testenv::WriteFile(path, "other 1\nother 2\nmore\n");
        QVERIFY_THROWS_EXCEPTION(
            StaleResultsError,
            RefineResults(found, Request("1", true, false, ReadMode{}), refined));
        // The results are still stale at this point, so the unclosed pattern has to be reported
        // ahead of the changed file.
        QVERIFY_THROWS_EXCEPTION(
            PatternError, RefineResults(found, Request("(", true, true, ReadMode{}), refined));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here, after the class.
RILLVIEW_TEST_MAIN(TestExcludeRefine)
#include "test_excluderefine.moc"
