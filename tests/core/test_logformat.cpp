/*
 * Tests how log text is recognised and read: a format is detected from sample lines, a parser
 * built on it reads each line into time, level, source and message, and the lines are folded into
 * records. The free helpers turn bytes into lines and parser output into comparable text, so most
 * slots are a table of inputs beside exact expected results. Other slots check that quicker or
 * stateful paths (a parser that remembers, a time-only read, a walk over bytes, a lookup that
 * reads back) give what the plain path gives. Parsers carry state from line to line, so lines are
 * fed in log order.
 */
#include "testenv.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include "analysis/logs/lineparser.h"
#include "analysis/logs/linewalker.h"
#include "analysis/logs/loglevel.h"
#include "analysis/logs/records.h"
#include "analysis/logs/timestamp.h"
#include "logdata/sources/memorysource.h"

using namespace rillview;

namespace {

// Every fixture is read as if it were in this zone, its file last changed at this moment.
const QDateTime kReference(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());

// Splits at LF and takes one CR off the end of each piece: "a\r\nb\n" splits into "a\r", "b" and
// "", and comes back as "a" and "b".
std::vector<std::string> LinesOf(const QByteArray& bytes) {
    std::vector<std::string> lines;
    // Taken by value, since chop() below changes the piece.
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line.toStdString());
    }
    // Only the one empty piece after a final newline goes. "a\n\n" still gives "a" and an empty
    // line, so line numbers stay those of the log, and empty input gives no lines at all.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The result is held by shared pointer so that several parsers can be built on one detected
// format, as the tests that compare parsers do.
SharedFormat Detect(const std::vector<std::string>& lines, const QTimeZone& zone = QTimeZone::utc(),
                    const QDateTime& reference = kReference) {
    // The zone applies to lines that name none, and the reference is the moment from which a
    // missing year or date is counted back. Both are fixed by default so that results do not
    // depend on the machine or the day of the run.
    DetectOptions options;
    options.zone = zone;
    options.reference = reference;
    return std::make_shared<LogFormat>(DetectLogFormat(lines, options));
}

// Copies the view into a string of its own, so the result stays good after the parser moves to
// another line. The size is passed because a view need not end in a NUL.
QString Text(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// One line per line of the log: a head with its time (local), level, level as written,
// source and message; a continuation with the head line (1-based) of the record it joins.
QStringList Dump(const std::vector<std::string>& lines, const SharedFormat& format) {
    // The description comes first, so a dump is one entry longer than the log, and a change in
    // what is detected shows as the first difference.
    QStringList out{QStringLiteral("# ") + format->Describe()};
    LineParser parser(format);
    RecordState record;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // This refers to the parser's result and is used up before the next Parse call.
        const ParsedLine& p = parser.Parse(lines[i]);
        // The state of the line before goes in and the state at this line comes out, so lines must
        // be visited in order and none skipped, continuations included.
        record = NextRecordState(record, p, LineNumber(qint64(i)));
        if (!p.head) {
            // Record starts count from 0 and the dump from 1: a continuation of the head at index
            // 1 reads "joins 2". A line before the first head has no record to join and is written
            // as "-".
            out << (record.inRecord ? QStringLiteral("C\tjoins %1").arg(record.start.value() + 1)
                                    : QStringLiteral("-"));
            continue;
        }
        // A part that is missing leaves an empty field rather than dropping out, so a head always
        // has six tab-separated fields and the columns keep their meaning.
        out << QStringList{QStringLiteral("H"),
                           p.hasTime ? FormatLocalTime(p.time, p.fractionDigits, parser.clock())
                                     : QString(),
                           LevelName(p.level),
                           Text(p.levelText),
                           Text(p.source),
                           Text(p.message)}
                   .join(u'\t');
    }
    return out;
}

// A source over bytes held in memory; the opener keeps them.
struct MemorySource {
    // Opening reads through the opener member, which is initialised first because it is declared
    // first.
    explicit MemorySource(const QByteArray& bytes)
        : opener(MemoryLog::Opener(std::make_shared<MemoryLog>(QStringLiteral("mem.log"), bytes))),
          source(opener->Open()) {}
    // Keep this above the source: members are built in the order of declaration and destroyed in
    // reverse, so the opener exists before Open() is called and outlives the source it made.
    SharedOpener opener;
    std::unique_ptr<ByteSource> source;
};

// A file that can't be read ends the whole run through qFatal, so callers need not tell an
// unreadable fixture from an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// The instant a line names, in UTC with milliseconds, as ISO 8601.
QString UtcOf(const ParsedLine& p) {
    // The parsed time is already an instant, so no log zone enters here. Digits finer than a
    // millisecond do not show in the text.
    return DateTimeOfTime(p.time, QTimeZone::utc()).toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a "_data" twin once for each row the
// twin adds. A failed QCOMPARE or QVERIFY returns from the function it stands in, which is why
// later lines may rely on earlier checks.
class TestLogFormat : public QObject {
    Q_OBJECT

private slots:
    // Each fixture is a log of one format, written from the format's description; beside it,
    // what every line must read as. RILLVIEW_WRITE_EXPECTED=1 writes the expectations anew
    // into the source tree, for a reviewer to read before they are committed.
    void formats_data() {
        // The row holds only the path. The file is read in the test itself, so a row costs nothing
        // until it runs.
        QTest::addColumn<QString>("log");
        QDirIterator it(testenv::Fixture("logformats"), {"*.log", "*.txt"}, QDir::Files);
        QStringList logs;
        while (it.hasNext())
            logs << it.next();
        // A directory iterator promises no order; sorting makes the rows come the same way on
        // every machine.
        logs.sort();
        // A moved or empty fixture directory would otherwise give few rows or none, and nothing
        // would be compared.
        QVERIFY(logs.size() >= 25);
        for (const QString& log : logs)
            QTest::newRow(qPrintable(QFileInfo(log).fileName())) << log;
    }
    void formats() {
        QFETCH(QString, log);
        // The whole fixture serves as the sample for detection, not just its first lines.
        const std::vector<std::string> lines = LinesOf(ReadAll(log));
        const QStringList dump = Dump(lines, Detect(lines));
        // Cuts at the last dot, so "a.b.log" is checked against "a.b.expected". Two fixtures that
        // differ only in extension would share one expectation.
        const QString expectedPath = log.left(log.lastIndexOf('.')) + ".expected";
        // Unset, zero or text that is no number all read as 0, which leaves the expectations
        // alone. After writing, the row is skipped, not passed, because nothing was compared.
        if (qEnvironmentVariableIntValue("RILLVIEW_WRITE_EXPECTED")) {
            testenv::WriteFile(expectedPath, (dump.join('\n') + '\n').toUtf8());
            QSKIP("expectations written");
        }
        // Dropping empty parts removes the piece after the final newline. It can't hide a real
        // entry, because each dump line starts with "#", "H", "C" or "-".
        const QStringList expected =
            QString::fromUtf8(ReadAll(expectedPath)).split('\n', Qt::SkipEmptyParts);
        // Equal sizes are settled first, so the index into the expected lines below stays in
        // range.
        QCOMPARE(dump.size(), expected.size());
        for (qsizetype i = 0; i < dump.size(); ++i)
            QCOMPARE(dump[i], expected[i]);
    }

    // Shapes a timestamp takes, read alone: civil time, zone, fraction digits; and look-alikes
    // that are no time at all.
    void timestampShapes_data() {
        // Length is the number of bytes the match takes, counted from the start of the text. In
        // rows with an empty civil time the last three columns are not looked at, as the test
        // returns before them.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("civil");   // empty: no match
        QTest::addColumn<int>("zoneMinutes"); // -9999: no zone
        QTest::addColumn<int>("fraction");
        QTest::addColumn<int>("length");
        const int none = -9999;
        // The offset is 5 * 60 + 30 = 330 minutes, and the length is 19 for date and time, 2 for
        // ".5" and 6 for the zone, 27 in all; the " x" after it is not taken.
        QTest::newRow("rfc3339") << QByteArray("2024-01-31T10:15:00.5+05:30 x")
                                 << "2024-01-31 10:15:00.500000000" << 330 << 1 << 27;
        QTest::newRow("rfc3339 Z nanos") << QByteArray("2024-01-31T10:15:00.123456789Z")
                                         << "2024-01-31 10:15:00.123456789" << 0 << 9 << 30;
        QTest::newRow("space, comma fraction")
            << QByteArray("2024-01-31 10:15:00,250 INFO") << "2024-01-31 10:15:00.250000000" << none
            << 3 << 23;
        // The zone is part of the match although a blank stands before it: 20 + 1 + 5 = 26 bytes,
        // leaving the closing bracket. Seven hours west is -420 minutes.
        QTest::newRow("zone after blank") << QByteArray("10/Oct/2000:13:55:36 -0700]")
                                          << "2000-10-10 13:55:36.000000000" << -420 << 0 << 26;
        QTest::newRow("basic iso")
            << QByteArray("20240131T101500Z") << "2024-01-31 10:15:00.000000000" << 0 << 0 << 16;
        // The three digits after the blank are no fraction: the match ends after 13 bytes.
        QTest::newRow("yyMMdd HHmmss") << QByteArray("081109 203615 148")
                                       << "2008-11-09 20:36:15.000000000" << none << 0 << 13;
        QTest::newRow("yy/MM/dd") << QByteArray("17/06/09 20:10:40 INFO")
                                  << "2017-06-09 20:10:40.000000000" << none << 0 << 17;
        // The first field is 31, which no month can be, so it is the day.
        QTest::newRow("day before month") << QByteArray("31.01.2024 10:15:00")
                                          << "2024-01-31 10:15:00.000000000" << none << 0 << 19;
        // Twelve in the morning is hour 0, so 12:05 AM becomes 00:05. The marker belongs to the
        // match: 19 + 3 = 22 bytes.
        QTest::newRow("AM/PM") << QByteArray("01/31/2024 12:05:00 AM x")
                               << "2024-01-31 00:05:00.000000000" << none << 0 << 22;
        // The year is missing from the text, and the match says so instead of filling one in; the
        // test writes it as "?".
        QTest::newRow("month name, padded day") << QByteArray("Jan  1 00:00:01 host")
                                                << "?-01-01 00:00:01.000000000" << none << 0 << 15;
        // The year stands after the time and the zone name, so the match has to run on past both
        // to reach 28 bytes.
        QTest::newRow("ctime with zone name") << QByteArray("Wed Jan 31 10:15:01 UTC 2024")
                                              << "2024-01-31 10:15:01.000000000" << 0 << 0 << 28;
        QTest::newRow("rfc 2822") << QByteArray("Wed, 31 Jan 2024 10:15:00 +0000")
                                  << "2024-01-31 10:15:00.000000000" << 0 << 0 << 31;
        QTest::newRow("dotted time after dash")
            << QByteArray("2005-06-03-15.42.50.675872 R02") << "2005-06-03 15:42:50.675872000"
            << none << 6 << 26;
        // A fourth group after a colon is read as the fraction: 606 gives .606 with 3 digits, and
        // the length is 8 + 1 + 8 + 4 = 21.
        QTest::newRow("millis after colon") << QByteArray("20171223-22:15:29:606|Step")
                                            << "2017-12-23 22:15:29.606000000" << none << 3 << 21;
        // Second 60 is accepted and kept as 60 in the civil fields, not rolled over into the next
        // day.
        QTest::newRow("leap day") << QByteArray("2024-02-29 23:59:60")
                                  << "2024-02-29 23:59:60.000000000" << none << 0 << 19;
        QTest::newRow("no Feb 29 in 2023")
            << QByteArray("2023-02-29 10:00:00") << "" << none << 0 << 0;
        QTest::newRow("IPv4 address") << QByteArray("10.0.0.1 - -") << "" << none << 0 << 0;
        QTest::newRow("version") << QByteArray("2.6.5-1.358 kernel") << "" << none << 0 << 0;
        QTest::newRow("date alone") << QByteArray("2024-01-31 started") << "" << none << 0 << 0;
        QTest::newRow("hour 25") << QByteArray("2024-01-31 25:00:00") << "" << none << 0 << 0;
        QTest::newRow("glued to a word")
            << QByteArray("2024-01-31 10:15:00abc") << "" << none << 0 << 0;
        // "Mar" begins the word, but a month name must not be found inside a longer one.
        QTest::newRow("month as a word")
            << QByteArray("Marked 12 10:00:00") << "" << none << 0 << 0;
    }
    void timestampShapes() {
        QFETCH(QByteArray, text);
        QFETCH(QString, civil);
        QFETCH(int, zoneMinutes);
        QFETCH(int, fraction);
        QFETCH(int, length);
        TimeMatch m;
        // The text is passed as a pair of pointers, the second one past the last byte.
        const bool found = MatchTimestamp(text.constData(), text.constData() + text.size(), m);
        QCOMPARE(found, !civil.isEmpty());
        if (!found)
            return;
        const CivilTime& c = m.civil;
        const QString year = m.hasYear ? QString::number(c.year) : QStringLiteral("?");
        // The civil fields are put into one string, so a single comparison covers them all and a
        // failure shows the whole time. Nanoseconds are padded to nine digits: a fraction of .5
        // prints as .500000000.
        QCOMPARE(year + QString::asprintf("-%02d-%02d %02d:%02d:%02d.%09d", c.month, c.day, c.hour,
                                          c.minute, c.second, c.nanos),
                 civil);
        // The offset is held in seconds: -25200 / 60 = -420.
        QCOMPARE(m.hasZone ? m.zoneOffset / 60 : -9999, zoneMinutes);
        QCOMPARE(m.fractionDigits, fraction);
        QCOMPARE(m.length, length);
    }

    // Times in UTC: a zone where the line names one, else the log's zone; a year or a date the
    // line leaves out counted back from the file's modification time, across a new year.
    void zonesAndYears_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QStringList>("utc");
        const QDateTime march(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
        // Berlin is two hours ahead of UTC in July and one in January, so noon becomes 10:00 and
        // 11:00. The second line names +02:00 itself and lands on the same instant as the first.
        QTest::newRow("local zone, and a named offset")
            << QByteArray(
                   "2024-07-01 12:00:00 a\n2024-07-01T12:00:00+02:00 b\n2024-01-15 12:00:00 c\n")
            << "Europe/Berlin" << march
            << QStringList{"2024-07-01T10:00:00.000Z", "2024-07-01T10:00:00.000Z",
                           "2024-01-15T11:00:00.000Z"};
        // 02:30 does not exist on this day in New York. It is read with the offset in force before
        // the change, five hours, giving 07:30 UTC, which is later than the 07:00 UTC of the 03:00
        // line after it.
        QTest::newRow("a local time the change to summer time skips")
            << QByteArray("2024-03-10 01:59:59 a\n2024-03-10 02:30:00 b\n2024-03-10 03:00:00 c\n")
            << "America/New_York" << march
            << QStringList{"2024-03-10T06:59:59.000Z", "2024-03-10T07:30:00.000Z",
                           "2024-03-10T07:00:00.000Z"};
        // With the reference at 00:30 on 1 January 2024, 31 December 2024 would lie in the future,
        // so that line falls in 2023, while 00:00:01 on 1 January is already past and stays in
        // 2024.
        QTest::newRow("years back across a new year")
            << QByteArray("Dec 31 23:59:58 h a: x\nJan  1 00:00:01 h a: y\n") << "UTC"
            << QDateTime(QDate(2024, 1, 1), QTime(0, 30), QTimeZone::utc())
            << QStringList{"2023-12-31T23:59:58.000Z", "2024-01-01T00:00:01.000Z"};
        // Counting back from June 2025, 2025 has no 29 February, so the nearest year that has one
        // is taken, while 1 March stays in 2025.
        QTest::newRow("Feb 29 from a year without one")
            << QByteArray("Feb 29 10:00:00 h a: x\nMar  1 10:00:00 h a: y\n") << "UTC"
            << QDateTime(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc())
            << QStringList{"2024-02-29T10:00:00.000Z", "2025-03-01T10:00:00.000Z"};
        // The reference, 15:00 UTC, is already midnight on 1 January 2024 in Tokyo. The line's
        // 23:30 is thus half an hour earlier, in 2023, and nine hours off gives 14:30 UTC.
        QTest::newRow("years in the file's own zone")
            << QByteArray("Dec 31 23:30:00 h a: x\n") << "Asia/Tokyo"
            << QDateTime(QDate(2023, 12, 31), QTime(15, 0), QTimeZone::utc())
            << QStringList{"2023-12-31T14:30:00.000Z"};
        // Five minutes past midnight on 1 March, 23:59:59 has not come yet that day, so it belongs
        // to the day before, 29 February in this leap year.
        QTest::newRow("time of day alone, across midnight")
            << QByteArray("23:59:59.000 [main] INFO a - x\n00:00:01.000 [main] INFO a - y\n")
            << "UTC" << QDateTime(QDate(2024, 3, 1), QTime(0, 5), QTimeZone::utc())
            << QStringList{"2024-02-29T23:59:59.000Z", "2024-03-01T00:00:01.000Z"};
    }
    void zonesAndYears() {
        QFETCH(QByteArray, log);
        QFETCH(QString, zone);
        QFETCH(QDateTime, reference);
        QFETCH(QStringList, utc);
        const std::vector<std::string> lines = LinesOf(log);
        // One parser reads all lines of the row in order, so what it keeps from one line to the
        // next is tested along with the conversion.
        LineParser parser(Detect(lines, QTimeZone(zone.toLatin1()), reference));
        QStringList got;
        for (const std::string& line : lines) {
            const ParsedLine& p = parser.Parse(line);
            // A line without a time still adds an entry, so the ones after it stay beside their
            // expected values.
            got << (p.hasTime ? UtcOf(p) : QStringLiteral("none"));
        }
        QCOMPARE(got, utc);
    }

    // The texts the window shows: the Time column (the fraction the line has), a span between
    // rows, a range of the timeline.
    void timeTexts() {
        ZoneClock clock(QTimeZone("Europe/Berlin"));
        const auto at = [](const char* iso) {
            return TimeOfDateTime(
                QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs));
        };
        QCOMPARE(FormatLocalTime(at("2024-07-01T10:00:00.250Z"), 3, clock),
                 QStringLiteral("2024-07-01 12:00:00.250"));
        QCOMPARE(FormatLocalTime(at("2024-01-01T10:00:00.250Z"), 0, clock),
                 QStringLiteral("2024-01-01 11:00:00"));
        // QDateTime goes no finer than milliseconds, so the nanoseconds are added to the time
        // value itself, which counts in nanoseconds.
        QCOMPARE(FormatLocalTime(at("2024-01-01T10:00:00.000Z") + 123456789, 9, clock),
                 QStringLiteral("2024-01-01 11:00:00.123456789"));
        // 192.5 seconds are 3 minutes and 12.5 seconds; the sign is written for positive spans
        // too.
        QCOMPARE(FormatTimeSpan(192'500'000'000LL), QStringLiteral("+00:03:12.500"));
        QCOMPARE(FormatTimeSpan(-1'000'000LL), QStringLiteral("-00:00:00.001"));
        // 360,000 seconds are 100 hours: hours run on past 24 and past two digits instead of
        // turning into days.
        QCOMPARE(FormatTimeSpan(360'000LL * 1'000'000'000LL), QStringLiteral("+100:00:00.000"));
        QCOMPARE(FormatTimeRange(at("2024-07-01T08:02:00Z"), at("2024-07-01T08:05:00Z"), clock),
                 QStringLiteral("10:02:00.000 to 10:05:00.000"));
        // In Berlin this range runs from 23:00 to midnight. An end exactly at midnight still
        // counts with the day before, so no dates are written.
        QCOMPARE(FormatTimeRange(at("2024-07-01T21:00:00Z"), at("2024-07-01T22:00:00Z"), clock),
                 QStringLiteral("23:00:00.000 to 00:00:00.000"));
        // One hour more and the end, 01:00, lies truly in the next day, so both ends carry their
        // date.
        QCOMPARE(FormatTimeRange(at("2024-07-01T21:00:00Z"), at("2024-07-01T23:00:00Z"), clock),
                 QStringLiteral("2024-07-01 23:00:00.000 to 2024-07-02 01:00:00.000"));
    }

    void levels_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("level");
        const auto row = [](const char* token, LogLevel level) {
            // The token doubles as the row's name, so a failure names the word that was misread.
            QTest::newRow(token) << QString::fromLatin1(token) << int(level);
        };
        row("ERROR", LogLevel::Error);
        row("err", LogLevel::Error);
        row("Warning", LogLevel::Warning);
        row("WARN", LogLevel::Warning);
        row("[notice]", LogLevel::Notice);
        row("<info>", LogLevel::Info);
        row("error:", LogLevel::Error);
        // With a colon inside the brackets, the level is the part after it.
        row("[core:crit]", LogLevel::Critical);
        row("FATAL", LogLevel::Critical);
        row("SEVERE", LogLevel::Error);
        // A digit at the end of the word does not keep it from being recognised.
        row("DEBUG2", LogLevel::Debug);
        row("trace5", LogLevel::Trace);
        row("ERRO", LogLevel::Error);
        row("erro", LogLevel::None); // a four-letter short form only in capitals
        // Capitals and small letters mixed at random are not taken for a level word.
        row("eRRoR", LogLevel::None);
        // The whole token must be a level word; beginning with one is not enough, here or in
        // "infolog" below.
        row("errors", LogLevel::None);
        row("Information", LogLevel::Info);
        row("infolog", LogLevel::None);
    }
    void levels() {
        QFETCH(QString, token);
        QFETCH(int, level);
        const QByteArray bytes = token.toLatin1();
        // The view points into the byte array above, which therefore has to be a named local that
        // lives through the call.
        QCOMPARE(int(LevelOfToken(std::string_view(bytes.constData(), std::size_t(bytes.size())))),
                 level);
    }
    // The two number scales run opposite ways: for severities the smaller number is the graver (3
    // is Error, 5 Notice), for the other the larger (50 is Error, 60 Critical). A value between
    // steps, such as 35, gives no level instead of the nearest one.
    void numberedLevels() {
        QCOMPARE(LevelOfSeverity(3), LogLevel::Error);
        QCOMPARE(LevelOfSeverity(5), LogLevel::Notice);
        QCOMPARE(LevelOfNumber(50), LogLevel::Error);
        QCOMPARE(LevelOfNumber(60), LogLevel::Critical);
        QCOMPARE(LevelOfNumber(35), LogLevel::None);
        QCOMPARE(LevelOfLetter('W'), LogLevel::Warning);
        QCOMPARE(LevelOfLetter('X'), LogLevel::None);
    }

    // The walker reads every read mode's lines as the list shows them, as UTF-8; a row's text
    // (RowBytes) reads the same.
    void walkerModes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QStringList>("lines");
        // In raw mode a CR never ends a line: it is dropped even in the middle, so "a\rb" becomes
        // "ab". The last line counts without a newline after it.
        QTest::newRow("raw: CR dropped, Latin-1")
            << QByteArray("a\rb\ncaf\xe9\r\nlast") << true << int(TextEncoding::Ansi)
            << QStringList{"ab", QStringLiteral("caf\u00e9"), "last"};
        // A lone CR and a CR LF pair are one break each, so no empty line appears between "x", "y"
        // and the third line. Byte 0x80 is the euro sign in Windows-1252.
        QTest::newRow("ANSI: CR ends a line, Windows-1252")
            << QByteArray("x\ry\r\n\x80 euro\n") << false << int(TextEncoding::Ansi)
            << QStringList{"x", "y", QStringLiteral("\u20ac euro")};
        // The three bytes of the mark belong to no line; left in, they would show at the front of
        // the first one.
        QTest::newRow("UTF-8 with a mark")
            << QByteArray("\xef\xbb\xbfna\xc3\xafve\nz") << false << int(TextEncoding::Utf8)
            << QStringList{QStringLiteral("na\u00efve"), "z"};
        // The size is given because the text holds NUL bytes; without it the array would end after
        // the first "a".
        QTest::newRow("UTF-16 LE") << QByteArray("a\0b\0\n\0c\0", 8) << false
                                   << int(TextEncoding::Unicode) << QStringList{"ab", "c"};
        QTest::newRow("ASCII: a high byte is a replacement")
            << QByteArray("a\xffz\n") << false << int(TextEncoding::Ascii)
            << QStringList{QStringLiteral("a\ufffdz")};
    }
    void walkerModes() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        QFETCH(QStringList, lines);
        MemorySource log(bytes);
        const ReadMode mode{raw, TextEncoding(encoding)};
        LineWalker walker(*log.source, mode);
        QStringList got;
        LineView line;
        while (walker.Next(line)) {
            got << Text(line.text);
            // Going back from the row's string to bytes must give exactly the walker's bytes, so
            // that work on either form finds the same text at the same place. The view is used
            // before the next call of Next.
            QCOMPARE(RowBytes(got.back()),
                     QByteArray(line.text.data(), qsizetype(line.text.size())));
        }
        QCOMPARE(got, lines);
    }

    // A line longer than a block, and longer than what is kept of it, in both byte paths.
    void walkerLongLines() {
        const QByteArray longLine(600 * 1024, 'x');
        const QByteArray bytes = "head\n" + longLine + "\r\ntail";
        for (const bool raw : {true, false}) {
            MemorySource log(bytes);
            // The last argument is how much of a line is kept, 100 KiB here against a line of 600
            // KiB.
            LineWalker walker(*log.source, ReadMode{raw, TextEncoding::Utf8}, ByteOffset(0),
                              LineNumber(0), ByteOffset(-1), TextEncoding::Utf8, 100 * 1024);
            LineView line;
            QVERIFY(walker.Next(line));
            QCOMPARE(Text(line.text), QStringLiteral("head"));
            QVERIFY(walker.Next(line));
            QCOMPARE(line.text.size(), std::size_t(100 * 1024));
            QVERIFY(line.cut);
            // The offset is that of the line's first byte in the log: "head" and its newline take
            // 5 bytes.
            QCOMPARE(line.offset, ByteOffset(5));
            QVERIFY(walker.Next(line));
            QCOMPARE(Text(line.text), QStringLiteral("tail"));
            // The part that was not kept is still read past, so the next line starts at the right
            // place and has the right number, counted from 0.
            QCOMPARE(line.line, LineNumber(2));
            // The log stops without a newline, so this line is complete as far as it goes but not
            // ended.
            QVERIFY(!line.ended);
            QVERIFY(!walker.Next(line));
        }
    }

    // Detection looks at the start and, where the log seeks cheaply, at places further in: a log
    // whose first quarter holds no times is still found to have them.
    void sampleFurtherIn() {
        QByteArray bytes;
        while (bytes.size() < 2 * 1024 * 1024)
            bytes += "plain banner text without any time at all\n";
        // These lines are 55 bytes each, 3.3 million in all, after about 2.1 million bytes of
        // banner: the times begin roughly two fifths into the log.
        for (int i = 0; i < 60000; ++i)
            bytes += "2024-01-31 10:15:00,123 ERROR [main] app.Main: failure\n";
        MemorySource log(bytes);
        const ReadMode mode{true, TextEncoding::Ansi};
        // With sampling further in switched off, only the banner is seen. This proves that the log
        // really needs the wider sample below.
        QVERIFY(!Detect(SampleLines(*log.source, mode, false))->HasTimes());
        const std::vector<std::string> further = SampleLines(*log.source, mode, true);
        const SharedFormat format = Detect(further);
        QVERIFY(format->HasTimes());
        QVERIFY(format->HasLevels());
    }

    // A long line in a sample, cut, and a log of one line.
    void oddSamples() {
        QCOMPARE(Detect({})->kind, LogKind::Plain);
        QCOMPARE(Detect({""})->kind, LogKind::Plain);
        const SharedFormat one = Detect({"2024-01-31 10:15:00 hello"});
        QVERIFY(one->HasTimes());
        LineParser parser(one);
        // The message is copied out within the same expression, before the parser reads anything
        // else.
        QCOMPARE(Text(parser.Parse("2024-01-31 10:15:00 hello").message), QStringLiteral("hello"));
        // A line shorter than its header, and one that is a time alone.
        QVERIFY(parser.Parse("2024-01-31 10:15:00").hasTime);
        QCOMPARE(parser.Parse("2024-01-31 10:15:00").message.size(), std::size_t(0));
        QVERIFY(!parser.Parse("").head);
        // Thousands of opening brackets with nothing to close them must end in a plain "no head".
        QVERIFY(!parser.Parse(std::string(5000, '[')).head);
    }

    // A parser that remembers the last line's time reads each line as a fresh parser does:
    // lines that share their time up to the seconds but differ after it (fractions, zones,
    // AM/PM, a year after the time, more digits, none).
    void rememberedTimes_data() {
        QTest::addColumn<QByteArrayList>("lines");
        // The times share all but their last digits, while what follows them changes from line to
        // line. The last entry breaks off inside the seconds, where a remembered time must not be
        // used to complete it.
        QTest::newRow("fractions and zones") << QByteArrayList{
            "2024-01-31 10:15:00.123 INFO a",          "2024-01-31 10:15:01.124 INFO b",
            "2024-01-31 10:15:02.1255 INFO c",         "2024-01-31 10:15:03 INFO d",
            "2024-01-31 10:15:04.5Z INFO e",           "2024-01-31 10:15:05.6Z INFO f",
            "2024-01-31 10:15:06.7+02:00 INFO g",      "2024-01-31 10:15:07.8+0200 INFO h",
            "2024-01-31 10:15:08.9 +0100 INFO i",      "2024-01-31 10:15:09.9 UTC x",
            "2024-01-31 10:15:10.123456789012 INFO j", "2024-01-31 10:15:1x INFO k"};
        // The longer host name moves the time four bytes to the right, so its place in the line
        // can't be taken over from the line before.
        QTest::newRow("access log zones")
            << QByteArrayList{"h - - [10/Oct/2000:13:55:36 -0700] \"GET /\" 200 1",
                              "host2 - - [10/Oct/2000:13:55:37 -0700] \"GET /\" 200 1",
                              "h - - [10/Oct/2000:13:55:38 -07:00] \"GET /\" 200 1",
                              "h - - [10/Oct/2000:13:55:39 +0100] \"GET /\" 200 1"};
        // The minute and then the day change, a continuation stands in between, and "INFOS" starts
        // like a level that was just read.
        QTest::newRow("levels, and a minute that changes") << QByteArrayList{
            "2024-01-31 10:15:58.100 INFO a",    "2024-01-31 10:15:59.200 WARN b",
            "2024-01-31 10:15:59.300 INFO c",    "  continued",
            "2024-01-31 10:16:00.400 [ERROR] d", "2024-01-31 10:16:01.500 INFO e",
            "2024-01-31 10:16:02.600 INFOS f",   "2024-01-31 10:16:03.700 , INFO g",
            "2024-01-31 10:16:04.800 ERROR h",   "2024-02-01 00:00:00.000 INFO i"};
        // The third line lacks the marker, so the half of the day must not be carried over from
        // the one before.
        QTest::newRow("AM/PM") << QByteArrayList{"01/31/2024 01:15:00 AM Information a",
                                                 "01/31/2024 01:15:01 PM Information b",
                                                 "01/31/2024 01:15:02 Information c"};
        QTest::newRow("year after the time") << QByteArrayList{"Jan 31 10:15:00 host app: a",
                                                               "Jan 31 10:15:01 2023 host app: b",
                                                               "Jan 31 10:15:02 host app: c",
                                                               "Jan 31 10:15:03 CET 2023 host: d",
                                                               "Jan 31 10:15:04 +0100 host app: e",
                                                               "Jan 31 10:15:05 +0100 2022 x",
                                                               "Jan 31 10:15:06 2022",
                                                               "Jan 31 10:15:07 20221 host: f"};
    }
    void rememberedTimes() {
        QFETCH(QByteArrayList, lines);
        std::vector<std::string> sample;
        for (const QByteArray& line : lines)
            sample.push_back(line.toStdString());
        const SharedFormat format = Detect(sample);
        // Without this the comparison could pass for the wrong reason, with neither parser reading
        // any time.
        QVERIFY(format->HasTimes());
        // A pass over every line reads the time and level alone, and goes quicker still.
        for (const LineParser::Parts parts :
             {LineParser::Parts::All, LineParser::Parts::TimeAndLevel}) {
            // Made once for all lines, so it carries its memory along, while the other parser is
            // made anew for each line and has nothing to remember.
            LineParser shared(format);
            for (const std::string& line : sample) {
                LineParser fresh(format);
                const ParsedLine& a = shared.Parse(line, parts);
                // Each parser has its own result, so reading with this one leaves the other's
                // untouched.
                const ParsedLine b = fresh.Parse(line, parts);
                QCOMPARE(a.head, b.head);
                QCOMPARE(a.hasTime, b.hasTime);
                QCOMPARE(a.time, b.time);
                QCOMPARE(Text(a.timeText), Text(b.timeText));
                QCOMPARE(a.fractionDigits, b.fractionDigits);
                QCOMPARE(int(a.level), int(b.level));
                QCOMPARE(Text(a.levelText), Text(b.levelText));
            }
        }
    }

    // Reading the time alone (what merging by time asks for) gives each line the same record
    // start and time as reading every part, line by line over every fixture's layout, each
    // parser remembering its last lines; and a walk of the bytes gives the same records.
    void timeAloneAgrees_data() { formats_data(); }
    void timeAloneAgrees() {
        QFETCH(QString, log);
        const QByteArray bytes = ReadAll(log);
        const std::vector<std::string> lines = LinesOf(bytes);
        const SharedFormat format = Detect(lines);
        // Each way of reading has a parser of its own, so none can profit from what another has
        // remembered.
        LineParser timeAlone(format), timeAndLevel(format), every(format);
        for (const std::string& line : lines) {
            const ParsedLine a = timeAlone.Parse(line, LineParser::Parts::Time);
            const ParsedLine b = timeAndLevel.Parse(line, LineParser::Parts::TimeAndLevel);
            const ParsedLine& c = every.Parse(line, LineParser::Parts::All);
            for (const ParsedLine* other : {&b, &c}) {
                QCOMPARE(a.head, other->head);
                QCOMPARE(a.hasTime, other->hasTime);
                QCOMPARE(a.time, other->time);
                QCOMPARE(a.fractionDigits, other->fractionDigits);
            }
        }
        // Each walker gets its own source over the same bytes, so neither moves the other's place.
        MemorySource source(bytes);
        const ReadMode mode{false, TextEncoding::Utf8};
        RecordWalker fast(*source.source, mode, format, LineParser::Parts::Time);
        MemorySource again(bytes);
        RecordWalker full(*again.source, mode, format, LineParser::Parts::All);
        RecordLine x, y;
        qint64 walked = 0;
        while (fast.Next(x)) {
            // The two walkers go in step: the full one must have a line wherever the quick one
            // has, and the check after the loop makes sure it has no more.
            QVERIFY(full.Next(y));
            QCOMPARE(x.view.line, y.view.line);
            QCOMPARE(x.parsed->head && x.parsed->hasTime, y.parsed->head && y.parsed->hasTime);
            QCOMPARE(x.record.start, y.record.start);
            QCOMPARE(x.record.hasTime, y.record.hasTime);
            QCOMPARE(x.record.time, y.record.time);
            ++walked;
        }
        QVERIFY(!full.Next(y));
        // If both walks gave nothing they would agree too, so at least one line is required.
        QVERIFY(walked > 0);
    }

    // One line's record, as the window asks: its own, or the head's found by reading back;
    // none past the look-back limit or before the first record.
    void recordLookup() {
        std::vector<std::string> lines = {"banner", "2024-01-31 10:00:00 ERROR [main] a.B: failed"};
        for (int i = 0; i < 700; ++i)
            lines.push_back("\tat frame " + std::to_string(i));
        // Heads are few among the lines of a long trace: 2 % is enough.
        for (int i = 0; i < 15; ++i)
            lines.push_back("2024-01-31 10:00:01 INFO [main] a.B: next");
        QStringList texts;
        for (const std::string& line : lines)
            texts << QString::fromStdString(line);
        int reads = 0;
        // The lookup asks for lines through this callback, both ends included. It captures locals
        // by reference, so they are declared first and outlive the lookup.
        RecordLookup lookup(Detect(lines), [&](LineNumber first, LineNumber last) {
            ++reads;
            std::vector<QString> out;
            // A range that reaches past the end gives fewer lines instead of an index out of
            // range.
            for (qint64 i = first.value(); i <= last.value() && i < texts.size(); ++i)
                out.push_back(texts[i]);
            return out;
        });
        const auto recordOf = [&](qint64 line) {
            return lookup.RecordOf(LineNumber(line), texts[line]);
        };
        QVERIFY(!recordOf(0).inRecord);
        const RecordState head = recordOf(1);
        QCOMPARE(head.level, LogLevel::Error);
        // This is a trace line, so the record comes from the head 299 lines above it, with that
        // head's level and time.
        QCOMPARE(recordOf(300).start, LineNumber(1));
        QCOMPARE(recordOf(300).level, LogLevel::Error);
        QCOMPARE(recordOf(300).time, head.time);
        // Shows that the answers above did need lines that were not handed in with the question.
        QVERIFY(reads > 0);
        // Line 600 is further than the look-back from the head, and no line between is known.
        lookup.Forget();
        QVERIFY(!recordOf(600).inRecord);
        // The last line is a head itself, so its own text is enough.
        QCOMPARE(recordOf(lines.size() - 1).level, LogLevel::Info);
    }

    // The message part's offset is where the message stands in the line, for the grouping of
    // messages; JSON's is a value, with no offset.
    void messageOffsets() {
        const std::vector<std::string> lines =
            LinesOf(ReadAll(testenv::Fixture("logformats/log4j.log")));
        LineParser parser(Detect(lines));
        for (const std::string& line : lines) {
            const ParsedLine& p = parser.Parse(line);
            QVERIFY(p.messageStart >= 0);
            // The message reaches to the end of the line, so the offset alone is enough to cut it
            // out.
            QCOMPARE(std::string(p.message), line.substr(std::size_t(p.messageStart)));
        }
        const std::vector<std::string> json =
            LinesOf(ReadAll(testenv::Fixture("logformats/json.log")));
        LineParser jsonParser(Detect(json));
        QCOMPARE(jsonParser.Parse(json[0]).messageStart, -1);
        // Quotes inside a JSON string are escaped in the line but plain in the message. The
        // message is therefore not a stretch of the line, which is why it can have no offset.
        QCOMPARE(Text(jsonParser.Parse(json[1]).message), QStringLiteral("slow \"upstream\""));
    }
};

// The moc include below is needed because a class with Q_OBJECT is declared in a source file;
// without it the meta-object would be undefined at link time.
RILLVIEW_TEST_MAIN(TestLogFormat)
#include "test_logformat.moc"
