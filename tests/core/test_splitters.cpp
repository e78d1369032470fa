/*
 * Checks the code that cuts a log line into nine fields, once at blanks for web server logs and
 * once at commas for event logs. Tables of hand-written lines with their expected fields come
 * first, then random lines whose results must match two slow reference splitters kept here.
 * Expected and actual fields are both turned into string lists of nine entries, so a missing
 * trailing field shows up as an empty string. The later tests go through the callers: choice of
 * splitter by log type, single-field access, and a column collected over search results.
 */
#include "testenv.h"

#include <random>

#include "analysis/EventLogReader.h"
#include "analysis/splitters.h"
#include "analysis/valuecount.h"
#include "logdata/rows/heldrows.h"
#include "logdata/search/search.h"

using namespace rillview;

using rillview::LineFields;

namespace {

// The splitters read character by character, exactly as the rules are worded; the real ones
// take slices, and every result must match these.
LineFields ReferenceApache(const QString& line) {
    LineFields fields;
    bool inQuotes = false, inBrackets = false;
    QString current;
    // k is the index of the field being built. It stops growing at 9, so a long line can't write
    // past the last field.
    int k = 0;
    for (const QChar c : line) {
        if (c == u' ') {
            // A blank separates only when neither flag is set. In [10/Oct/2000:13:55:36 -0700] it
            // is kept as part of the time.
            if (inQuotes || inBrackets) {
                current.append(c);
            } else {
                if (k <= 8)
                    fields[k++] = current;
                current.clear();
            }
        } else if (c == u'"') {
            // Quotes toggle inside brackets too, and brackets are noticed inside quotes. The two
            // flags don't depend on each other, and none of these characters reaches the field.
            inQuotes = !inQuotes;
        } else if (c == u'[') {
            // This is a flag and not a depth, so the first closing bracket ends the group however
            // many were opened.
            inBrackets = true;
        } else if (c == u']') {
            inBrackets = false;
        } else {
            current.append(c);
        }
    }
    // The last field has no blank after it and is stored here. For "1 2 3 4 5 6 7 8 9 10 11" k is
    // already 9, so "11" is dropped just as "10" was.
    if (k <= 8)
        fields[k] = current;
    return fields;
}

// Works like the blank splitter above, but commas separate, brackets are plain text and a doubled
// quote inside quotes stands for one quote.
LineFields ReferenceCsv(const QString& line) {
    LineFields fields;
    bool inQuotes = false;
    QString current;
    int k = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            // The pair counts only inside quotes. For four quotes in a row the first opens, the
            // second and third give one quote character, and the fourth closes, leaving a single
            // quote as the field.
            if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                current.append(u'"');
                // Skips the second quote of the pair. Without this it would be read again and
                // close the quoted part.
                ++i;
            } else {
                // Outside quotes a doubled quote lands here twice, opening and closing again, so
                // a""b,c gives "ab" and "c".
                inQuotes = !inQuotes;
            }
        } else if (c == u',' && !inQuotes) {
            if (k <= 8)
                fields[k++] = current;
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (k <= 8)
        fields[k] = current;
    return fields;
}

QStringList ToList(const LineFields& fields) {
    return QStringList(fields.begin(), fields.end());
}

// Nine expected fields from the given ones, the rest empty.
QStringList Fields(QStringList given) {
    // Padding with null strings is fine, since QString treats null and empty as equal when
    // comparing. A list longer than nine is left as it is and would fail the comparison.
    while (given.size() < 9)
        given.append(QString());
    return given;
}

QString RandomLine(std::mt19937& random) {
    // Blank, quote and comma are listed twice so that they are drawn twice as often as the others,
    // which gives more separators and more open or closed groups per line.
    static const char16_t alphabet[] = {u'a', u'b', u' ', u' ',  u'"',      u'"',     u'[',
                                        u']', u',', u',', u'\t', u'\u00e9', u'\uFEFF'};
    std::uniform_int_distribution<int> length(0, 40);
    // The upper bound is inclusive, hence the minus one. The length range above also includes both
    // ends, so empty lines are drawn too.
    std::uniform_int_distribution<int> pick(0, int(std::size(alphabet)) - 1);
    QString line;
    for (int n = length(random); n > 0; --n)
        line.append(QChar(alphabet[pick(random)]));
    return line;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestSplitters : public QObject {
    Q_OBJECT

private slots:
    void apacheLine_data();
    void apacheLine();
    void csvLine_data();
    void csvLine();
    void eventCsvRoundTrip();
    void splitterChosenByExactLogType_data();
    void splitterChosenByExactLogType();
    void fieldNumbersOutOfRangeAreEmpty();
    void agreesWithCharacterByCharacterRules();
    void columnOfSearchResults_data();
    void columnOfSearchResults();
};

void TestSplitters::apacheLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    const QString agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_1) AppleWebKit/537.36";
    QTest::newRow("combined") << "83.149.9.216 - - [17/May/2015:10:05:03 +0000] \"GET "
                                 "/images/kibana-search.png HTTP/1.1\" 200 203023 "
                                 "\"http://semicomplete.com/presentations/\" \"" +
                                     agent + "\""
                              << Fields({"83.149.9.216", "-", "-", "17/May/2015:10:05:03 +0000",
                                         "GET /images/kibana-search.png HTTP/1.1", "200", "203023",
                                         "http://semicomplete.com/presentations/", agent});
    QTest::newRow("common layout leaves referrer and agent empty")
        << "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326"
        << Fields({"127.0.0.1", "-", "frank", "10/Oct/2000:13:55:36 -0700",
                   "GET /apache_pb.gif HTTP/1.0", "200", "2326"});
    // Only the bracket characters go. The blank after "[en]" is still inside the quotes, so the
    // agent stays one field.
    QTest::newRow("brackets inside quoted agent vanish, blanks stay")
        << "1.2.3.4 - - [t] \"GET / HTTP/1.1\" 404 0 \"-\" \"Opera/9.80 [en] (X11; Linux)\""
        << Fields({"1.2.3.4", "-", "-", "t", "GET / HTTP/1.1", "404", "0", "-",
                   "Opera/9.80 en (X11; Linux)"});
    QTest::newRow("odd number of quotes keeps the rest in one field")
        << "a \"b c d e f g h i j" << Fields({"a", "b c d e f g h i j"});
    QTest::newRow("two blanks make an empty field") << "a  b" << Fields({"a", "", "b"});
    QTest::newRow("trailing blank ends with an empty field") << "a b " << Fields({"a", "b", ""});
    QTest::newRow("empty line") << "" << Fields({});
    QTest::newRow("text after the ninth field is dropped")
        << "1 2 3 4 5 6 7 8 9 10 11" << Fields({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    QTest::newRow("no blanks: all in field 0") << "abc,def\"g\"" << Fields({"abc,defg"});
    QTest::newRow("quotes mid-field group and vanish") << "ab\"c d\"e f" << Fields({"abc de", "f"});
    QTest::newRow("brackets mid-field") << "x[1 2]y z" << Fields({"x1 2y", "z"});
    // The quote after the backslash closes the group, so the next blank separates. The final quote
    // then opens a group that never ends, and "b" is still stored.
    QTest::newRow("backslash is an ordinary character") << "\"a\\\" b\"" << Fields({"a\\", "b"});
    QTest::newRow("tab is not a separator") << "a\tb c" << Fields({"a\tb", "c"});
    QTest::newRow("unclosed bracket") << "[a b c" << Fields({"a b c"});
}

void TestSplitters::apacheLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    QCOMPARE(ToList(SplitApacheLine(line)), expected);
}

void TestSplitters::csvLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("event line: eight values, field 8 empty")
        << "\"Information\",\"2019-03-19 23:34:47\",\"Microsoft-Windows-Security-Auditing\","
           "\"4624\",\"Logon\",\"S-1-5-18\",\"WIN-PC\",\"An account was logged on.\""
        << Fields({"Information", "2019-03-19 23:34:47", "Microsoft-Windows-Security-Auditing",
                   "4624", "Logon", "S-1-5-18", "WIN-PC", "An account was logged on."});
    // After "hi" come three quotes: the first two make one quote character, the third closes the
    // field, and the comma then separates.
    QTest::newRow("doubled quotes")
        << "\"He said \"\"hi\"\"\",x" << Fields({"He said \"hi\"", "x"});
    QTest::newRow("comma inside quotes") << "\"a,b\",c" << Fields({"a,b", "c"});
    QTest::newRow("quotes toggle mid-field") << "ab\"c,d\"e,f" << Fields({"abc,de", "f"});
    QTest::newRow("BOM stays in front of field 0")
        << QString(QChar(0xFEFF)) + "\"Level\",\"x\""
        << Fields({QString(QChar(0xFEFF)) + "Level", "x"});
    // fromLatin1 turns each byte into one character, so three characters precede the quote here
    // where the row above has one. The quote still opens a group although it isn't first in the
    // field.
    QTest::newRow("BOM as raw characters stays in front of field 0")
        << QString::fromLatin1("\xEF\xBB\xBF\"Information\",\"x\"")
        << Fields({QString::fromLatin1("\xEF\xBB\xBFInformation"), "x"});
    QTest::newRow("empty line") << "" << Fields({});
    QTest::newRow("text after the ninth field is dropped")
        << "1,2,3,4,5,6,7,8,9,10,11" << Fields({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    QTest::newRow("odd number of quotes") << "a,\"b,c,d" << Fields({"a", "b,c,d"});
    QTest::newRow("doubled quote outside quotes toggles twice")
        << "a\"\"b,c" << Fields({"ab", "c"});
    QTest::newRow("lone escaped quote") << "\"\"\"\"" << Fields({"\""});
    QTest::newRow("empty quoted value and trailing comma") << "\"\",x," << Fields({"", "x", ""});
    QTest::newRow("blanks are ordinary") << "a b, c" << Fields({"a b", " c"});
}

void TestSplitters::csvLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    QCOMPARE(ToList(SplitCsvLine(line)), expected);
}

// Whatever CsvQuote writes, SplitCsvLine must read back unchanged. The values hold commas, quotes
// at the end, a lone quote and an empty string, since a mistake in one of these would also shift
// the values after it.
void TestSplitters::eventCsvRoundTrip() {
    const QStringList values = {"Warning",
                                "2019-03-19 23:34:47",
                                "He said \"hi\", then left",
                                "",
                                "\"",
                                "a,\"b\",c",
                                QString::fromUtf8("Ünïcødé 日本語 \u00a0"),
                                "trailing quote\""};
    QStringList quoted;
    for (const QString& value : values)
        quoted.append(CsvQuote(value));
    const LineFields fields = SplitCsvLine(quoted.join(u','));
    QCOMPARE(ToList(fields).mid(0, 8), values);
    // Eight values fill fields 0 to 7, so the ninth must stay empty.
    QVERIFY(fields[8].isEmpty());
}

void TestSplitters::splitterChosenByExactLogType_data() {
    QTest::addColumn<QString>("logType");
    QTest::addColumn<QString>("field1");

    // "a b,c d": by blanks field 1 is "b,c"; by commas it is "c d".
    QTest::newRow("apache") << "apache"
                            << "b,c";
    QTest::newRow("evtx") << "evtx"
                          << "c d";
    QTest::newRow("case matters") << "Apache"
                                  << "c d";
    QTest::newRow("anything else") << ""
                                   << "c d";
}

void TestSplitters::splitterChosenByExactLogType() {
    QFETCH(QString, logType);
    QFETCH(QString, field1);
    const QString line = "a b,c d";
    // Single-field access and whole-line splitting each pick a splitter by log type, and both must
    // pick the same one.
    QCOMPARE(rillview::SplitField(logType, line, 1), field1);
    QCOMPARE(rillview::SplitLine(logType, line)[1], field1);
}

// The lines hold ten values, so index 9 would find "10" if the limit of nine fields were not kept.
// Index 8 is the last valid one and gives "9".
void TestSplitters::fieldNumbersOutOfRangeAreEmpty() {
    const QString line = "1 2 3 4 5 6 7 8 9 10";
    QVERIFY(rillview::ApacheField(line, -1).isEmpty());
    QVERIFY(rillview::ApacheField(line, 9).isEmpty());
    QVERIFY(rillview::CsvField(u"1,2,3,4,5,6,7,8,9,10", 9).isEmpty());
    QCOMPARE(rillview::ApacheField(line, 8), QString("9"));
}

void TestSplitters::agreesWithCharacterByCharacterRules() {
    // A fixed seed repeats the same lines on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20260316);
    for (int n = 0; n < 3000; ++n) {
        const QString line = RandomLine(random);
        const LineFields apache = ReferenceApache(line);
        const LineFields csv = ReferenceCsv(line);
        QCOMPARE(ToList(SplitApacheLine(line)), ToList(apache));
        QCOMPARE(ToList(SplitCsvLine(line)), ToList(csv));
        // The single-field functions are compared for each index too, as they could differ from
        // the whole-line splitters on the same line.
        for (int k = 0; k < rillview::kFieldCount; ++k) {
            QCOMPARE(rillview::ApacheField(line, k), apache[k]);
            QCOMPARE(rillview::CsvField(line, k), csv[k]);
        }
    }
}

void TestSplitters::columnOfSearchResults_data() {
    QTest::addColumn<QString>("logType");
    QTest::addColumn<int>("field");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("apache User") << "apache" << 2 << QStringList{"bob", "eve"};
    // The second matching line ends in CR LF, so its last field must come out as "0" without the
    // CR.
    QTest::newRow("apache Size, CR dropped") << "apache" << 6 << QStringList{"5", "0"};
    // With no comma the whole line is field 0. Brackets stay because only the blank splitter
    // removes them.
    QTest::newRow("evtx, no commas: the line, quotes dropped")
        << "evtx" << 0
        << QStringList{"a1 - bob [t] GET / HTTP/1.1 200 5", "a2 - eve [t] GET /x HTTP/1.1 404 0"};
}

// "List" over results reads each matching line from the file, as the list shows it.
void TestSplitters::columnOfSearchResults() {
    QFETCH(QString, logType);
    QFETCH(int, field);
    QFETCH(QStringList, values);
    testenv::ScratchFiles files;
    const QString path = files.Write("a1 - bob [t] \"GET / HTTP/1.1\" 200 5\n"
                                     "skip\n"
                                     "a2 - eve [t] \"GET /x HTTP/1.1\" 404 0\r\n");
    SearchResultList results;
    SearchRequest request;
    request.text = "HTTP";
    request.mode.raw = true;
    // Two of the three lines contain "HTTP". The line "skip" must not add an entry to the column.
    SearchFile(path, request, results);
    QVERIFY(!results.keepsTexts());
    QCOMPARE(rillview::CollectField(results, logType, field), values);
    // The same texts held in memory must give the same column as the lines read from the file.
    const auto texts = rillview::HeldRows::OfTexts(results.Texts());
    QCOMPARE(rillview::CollectField(*texts, logType, field), values);
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it.
RILLVIEW_TEST_MAIN(TestSplitters)
#include "test_splitters.moc"
