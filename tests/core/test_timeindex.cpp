#include "testenv.h"

#include <map>
#include <random>

#include "analysis/columncount.h"
#include "analysis/logfields.h"
#include "analysis/logs/levelsearch.h"
#include "analysis/logs/rowrecords.h"
#include "analysis/logs/timeindex.h"
#include "logdata/logdocument.h"
#include "logdata/rows/heldrows.h"
#include "logdata/sources/memorysource.h"

using namespace rillview;

namespace {

const QDateTime kReference(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
constexpr qint64 kSecondNs = 1'000'000'000;
const ReadMode kRaw{true, TextEncoding::Ansi};

struct MemoryFile {
    explicit MemoryFile(const QByteArray& bytes)
        : log(std::make_shared<MemoryLog>(QStringLiteral("mem.log"), bytes)),
          opener(MemoryLog::Opener(log)) {}
    std::unique_ptr<ByteSource> Open() const { return opener->Open(); }
    std::shared_ptr<MemoryLog> log;
    SharedOpener opener;
};

// A log4j-style log of `records` records a second apart from 2024-01-31 10:00:00 (UTC), every
// seventh an ERROR with a two-line stack trace, every fifth a WARN. With `shuffled` the record
// times come out of order (each record keeps its lines).
QByteArray Generate(int records, bool shuffled, quint32 seed = 7) {
    std::vector<int> seconds(static_cast<std::size_t>(records));
    for (int i = 0; i < records; ++i)
        seconds[std::size_t(i)] = i;
    if (shuffled)
        std::shuffle(seconds.begin(), seconds.end(), std::mt19937(seed));
    const QDateTime start(QDate(2024, 1, 31), QTime(10, 0), QTimeZone::utc());
    QByteArray out;
    for (int i = 0; i < records; ++i) {
        const int s = seconds[std::size_t(i)];
        const QString time = start.addSecs(s).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const char* level = s % 7 == 0 ? "ERROR" : s % 5 == 0 ? "WARN" : "INFO";
        out += QStringLiteral("%1,%2 %3 [main] app.Worker: record %4 of second %5\n")
                   .arg(time)
                   .arg(i % 1000, 3, 10, QChar('0'))
                   .arg(QString::fromLatin1(level))
                   .arg(i)
                   .arg(s)
                   .toLatin1();
        if (s % 7 == 0)
            out += "java.lang.RuntimeException: failed\n\tat app.Worker.run(Worker.java:1)\n";
    }
    return out;
}

SharedFormat DetectIn(const MemoryFile& file) {
    const std::unique_ptr<ByteSource> source = file.Open();
    DetectOptions options;
    options.zone = QTimeZone::utc();
    options.reference = kReference;
    return std::make_shared<LogFormat>(DetectLogFormat(SampleLines(*source, kRaw, true), options));
}

// What every line is, read one by one: the reference the index and the searches are held to.
struct Truth {
    std::vector<RecordState> records; // per line
    std::vector<LogLevel> levels;
};
Truth ReadTruth(const QByteArray& bytes, const SharedFormat& format) {
    Truth truth;
    LineParser parser(format);
    RecordState record;
    qint64 n = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        const ParsedLine& p =
            parser.Parse(std::string_view(line.constData(), std::size_t(line.size())));
        record = NextRecordState(record, p, LineNumber(n++));
        truth.records.push_back(record);
    }
    if (bytes.endsWith('\n'))
        truth.records.pop_back(); // the empty piece after the last break
    return truth;
}

TimeIndex BuildIndex(const MemoryFile& file, const SharedFormat& format) {
    TimeIndex index(format, kRaw);
    const std::unique_ptr<ByteSource> source = file.Open();
    index.Extend(*source);
    return index;
}

LineNumber ReferenceAtOrAfter(const Truth& truth, LogTime t) {
    for (std::size_t i = 0; i < truth.records.size(); ++i) {
        const RecordState& r = truth.records[i];
        if (r.inRecord && r.hasTime && r.start.value() == qint64(i) && r.time >= t)
            return LineNumber(qint64(i));
    }
    return LineNumber(-1);
}

LogTime At(int second) {
    return TimeOfDateTime(
        QDateTime(QDate(2024, 1, 31), QTime(10, 0), QTimeZone::utc()).addSecs(second));
}

} // namespace

class TestTimeIndex : public QObject {
    Q_OBJECT

private slots:
    // Go to Time on logs in and out of time order: the first line, in file order, of a record at
    // or after the time; records spread over many of the index's stretches.
    void goToTime_data() {
        QTest::addColumn<bool>("shuffled");
        QTest::newRow("in order") << false;
        QTest::newRow("out of order") << true;
    }
    void goToTime() {
        QFETCH(bool, shuffled);
        const int records = 60000;
        const MemoryFile file(Generate(records, shuffled));
        const SharedFormat format = DetectIn(file);
        QVERIFY(format->HasTimes());
        const Truth truth = ReadTruth(file.log->Bytes(), format);
        const TimeIndex index = BuildIndex(file, format);
        QVERIFY(index.stretches().size() > 3);
        QCOMPARE(index.lines(), qint64(truth.records.size()));
        const std::unique_ptr<ByteSource> source = file.Open();
        for (const int second : {-5, 0, 1, 7, 999, 12345, 30000, 59998, 59999}) {
            const LogTime t = At(second);
            QCOMPARE(index.FirstLineAtOrAfter(*source, t), ReferenceAtOrAfter(truth, t));
        }
        // Within a second: records carry fractions of a second.
        QCOMPARE(index.FirstLineAtOrAfter(*source, At(100) + 1),
                 ReferenceAtOrAfter(truth, At(100) + 1));
        QCOMPARE(index.FirstLineAtOrAfter(*source, At(records)), LineNumber(-1));
    }

    // The timeline's counts: every line in the bucket of its record's time, with its record's
    // level (a stack trace's lines with their ERROR); lines before the first record uncounted.
    void histogram() {
        QByteArray bytes = "banner line before any record\n" + Generate(700, true);
        const MemoryFile file(bytes);
        const SharedFormat format = DetectIn(file);
        const Truth truth = ReadTruth(bytes, format);
        const TimeIndex index = BuildIndex(file, format);
        const TimeHistogram& h = index.histogram();
        std::map<qint64, TimeHistogram::Counts> expected; // by minute
        qint64 counted = 0;
        for (const RecordState& r : truth.records) {
            if (!r.inRecord || !r.hasTime)
                continue;
            ++expected[r.time.value() / (60 * kSecondNs)][std::size_t(r.level)];
            ++counted;
        }
        QCOMPARE(h.total(), counted);
        QCOMPARE(h.total(), qint64(truth.records.size()) - 1);
        LogTime start;
        const std::vector<TimeHistogram::Counts> minutes =
            h.Regroup(60 * kSecondNs, h.first(), 12, start);
        QCOMPARE(start, At(0));
        for (int m = 0; m < 12; ++m)
            QCOMPARE(minutes[std::size_t(m)], expected[At(0).value() / (60 * kSecondNs) + m]);
        // A stack trace's lines count with their ERROR record.
        QCOMPARE(minutes[0][std::size_t(LogLevel::Error)], 9 * 3); // seconds 0, 7, ... 56
    }

    // The histogram widens itself to hold any span in its bucket limit, keeping every count.
    void histogramWidens() {
        TimeHistogram h;
        h.Add(LogTime(0), LogLevel::Info);
        h.Add(LogTime(999'999), LogLevel::Info);
        QCOMPARE(h.size(), 1);
        h.Add(LogTime(3 * 86400 * kSecondNs), LogLevel::Error, 5);
        QVERIFY(h.size() <= TimeHistogram::kMaxBuckets);
        QCOMPARE(h.width(), 60 * kSecondNs);
        QCOMPARE(h.total(), qint64(7));
        h.Add(LogTime(-400LL * 86400 * kSecondNs), LogLevel::Debug);
        QVERIFY(h.size() <= TimeHistogram::kMaxBuckets);
        qint64 sum = 0;
        for (int i = 0; i < h.size(); ++i)
            for (const qint64 c : h.Bucket(i))
                sum += c;
        QCOMPARE(sum, qint64(8));
        for (const qint64 w : h.ViewWidths())
            QCOMPARE(w % h.width(), qint64(0));
    }

    // A followed log: extending the index over what was appended, a last line still being
    // written included, gives the index of the whole log.
    void extendAsTheLogGrows() {
        const QByteArray whole = Generate(30000, true, 11);
        const int cut = whole.indexOf('\n', whole.size() / 2) + 20; // inside a line
        const MemoryFile file(whole.left(cut));
        const SharedFormat format = DetectIn(file);
        TimeIndex grown(format, kRaw);
        {
            const std::unique_ptr<ByteSource> source = file.Open();
            grown.Extend(*source);
        }
        file.log->Append(whole.mid(cut));
        {
            const std::unique_ptr<ByteSource> source = file.Open();
            grown.Extend(*source);
        }
        const TimeIndex fresh = BuildIndex(file, format);
        QCOMPARE(grown.lines(), fresh.lines());
        QCOMPARE(grown.end(), fresh.end());
        QCOMPARE(grown.histogram().total(), fresh.histogram().total());
        QCOMPARE(grown.stretches().size(), fresh.stretches().size());
        for (std::size_t i = 0; i < fresh.stretches().size(); ++i) {
            QCOMPARE(grown.stretches()[i].firstLine, fresh.stretches()[i].firstLine);
            QCOMPARE(grown.stretches()[i].maxHead, fresh.stretches()[i].maxHead);
            QCOMPARE(grown.stretches()[i].minHead, fresh.stretches()[i].minHead);
        }
        for (int i = 0; i < fresh.histogram().size(); ++i)
            QCOMPARE(grown.histogram().Bucket(i), fresh.histogram().Bucket(i));
    }

    // The pass on several workers, each part indexed alone and placed after the one before:
    // parts that begin inside a stack trace, a last line still being written, a log out of
    // order; the same lines, counts and answers as one worker's.
    void severalWorkers_data() {
        QTest::addColumn<bool>("shuffled");
        QTest::addColumn<bool>("unfinished");
        QTest::newRow("in order") << false << false;
        QTest::newRow("out of order, an unfinished last line") << true << true;
    }
    void severalWorkers() {
        QFETCH(bool, shuffled);
        QFETCH(bool, unfinished);
        // Records of four lines each: the parts begin inside records.
        QByteArray bytes =
            "a banner before any record\n" +
            Generate(40000, shuffled, 5).replace(" of second", "\n  more\n  more\n  of second");
        if (unfinished)
            bytes += "2024-01-31 23:00:00,000 ERROR [main] app.Worker: half";
        const MemoryFile file(bytes);
        const SharedFormat format = DetectIn(file);
        const TimeIndex one = BuildIndex(file, format);
        TimeIndex several(format, kRaw);
        several.Extend(*file.opener, nullptr, ByteOffset(-1), 4, 64 * 1024);
        // The parts begin stretches of their own, where one worker's do not.
        QVERIFY(several.stretches().size() >= 4);
        QVERIFY(several.stretches()[1].offset != one.stretches()[1].offset);
        QCOMPARE(several.lines(), one.lines());
        QCOMPARE(several.end(), one.end());
        QCOMPARE(several.histogram().total(), one.histogram().total());
        QCOMPARE(several.histogram().size(), one.histogram().size());
        for (int i = 0; i < one.histogram().size(); ++i)
            QCOMPARE(several.histogram().Bucket(i), one.histogram().Bucket(i));
        const std::unique_ptr<ByteSource> source = file.Open();
        for (const int second : {0, 3, 777, 20000, 39999})
            QCOMPARE(several.FirstLineAtOrAfter(*source, At(second)),
                     one.FirstLineAtOrAfter(*source, At(second)));
        const auto lines = [&](const TimeIndex& index) {
            QList<qint64> got;
            index.ForEachLineIn(*source, At(100), At(160), [&](const RecordLine& line) {
                got << line.view.line.value();
                return true;
            });
            return got;
        };
        QCOMPARE(lines(several), lines(one));
        // Completed later, the last line is read again on both.
        if (unfinished) {
            file.log->Append(" done\n2024-01-31 23:00:01,000 INFO [main] app.Worker: after\n");
            TimeIndex grown = several;
            grown.Extend(*file.opener, nullptr, ByteOffset(-1), 4, 64 * 1024);
            QCOMPARE(grown.lines(), BuildIndex(file, format).lines());
            QCOMPARE(grown.histogram().total(), BuildIndex(file, format).histogram().total());
        }
    }

    // A cancelled pass leaves the index as it was.
    void cancelKeepsTheIndex() {
        const MemoryFile file(Generate(20000, false));
        const SharedFormat format = DetectIn(file);
        TimeIndex index(format, kRaw);
        JobControl control;
        control.Cancel();
        const std::unique_ptr<ByteSource> source = file.Open();
        QVERIFY_THROWS_EXCEPTION(CancelledError, index.Extend(*source, &control));
        QCOMPARE(index.lines(), qint64(0));
        QVERIFY(!index.HasTimes());
    }

    // The timeline's drag: every line of the records in [from, to), and the click: the first
    // line of a record in a bucket, on a log out of order.
    void timeRange() {
        const QByteArray bytes = Generate(20000, true, 3);
        const MemoryFile file(bytes);
        const SharedFormat format = DetectIn(file);
        const Truth truth = ReadTruth(bytes, format);
        const TimeIndex index = BuildIndex(file, format);
        const LogTime from = At(600), to = At(660);
        QList<qint64> expected;
        for (std::size_t i = 0; i < truth.records.size(); ++i) {
            const RecordState& r = truth.records[i];
            if (r.inRecord && r.time >= from && r.time < to)
                expected << qint64(i);
        }
        SearchResultList results;
        SearchRequest request;
        request.mode = kRaw;
        const SearchOutcome outcome =
            CollectTimeRange(file.opener, request, index, from, to, results);
        QCOMPARE(outcome.count, qint64(expected.size()));
        QList<qint64> got;
        for (qint64 i = 0; i < results.Count(); ++i)
            got << results.LineNumberOf(i).value();
        QCOMPARE(got, expected);
        const std::unique_ptr<ByteSource> source = file.Open();
        QCOMPARE(index.FirstLineIn(*source, from, to).value(), expected.front());
        QCOMPARE(index.FirstLineIn(*source, At(-100), At(-50)), LineNumber(-1));
    }

    // The level filter: records at the level or worse whose text matches in any of their
    // lines, each with all its lines; an empty text keeps every such record.
    void levelFilter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("least");
        QTest::addColumn<QList<qint64>>("lines"); // 1-based
        QTest::addColumn<bool>("exclude");
        // python.log: INFO, WARNING, ERROR + 3 traceback lines, CRITICAL
        QTest::newRow("errors and worse")
            << "" << int(LogLevel::Error) << QList<qint64>{3, 4, 5, 6, 7} << false;
        QTest::newRow("warnings and worse, text in a stack line")
            << "bad row" << int(LogLevel::Warning) << QList<qint64>{3, 4, 5, 6} << false;
        QTest::newRow("text in a record below the level")
            << "synced" << int(LogLevel::Warning) << QList<qint64>{} << false;
        QTest::newRow("text in two records")
            << "e" << int(LogLevel::Warning) << QList<qint64>{2, 3, 4, 5, 6, 7} << false;
        // Excluding: the records at the level none of whose lines matches.
        QTest::newRow("excluding a text in a stack line")
            << "bad row" << int(LogLevel::Warning) << QList<qint64>{2, 7} << true;
        QTest::newRow("excluding a text below the level")
            << "synced" << int(LogLevel::Error) << QList<qint64>{3, 4, 5, 6, 7} << true;
        QTest::newRow("excluding every line")
            << "" << int(LogLevel::Trace) << QList<qint64>{} << true;
    }
    void levelFilter() {
        QFETCH(QString, text);
        QFETCH(int, least);
        QFETCH(QList<qint64>, lines);
        QFETCH(bool, exclude);
        QFile fixture(testenv::Fixture("logformats/python.log"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const MemoryFile file(fixture.readAll());
        SearchRequest request;
        request.text = text;
        request.exclude = exclude;
        request.mode = kRaw;
        SearchResultList results;
        const SearchOutcome outcome =
            SearchLevels(file.opener, request, DetectIn(file), LogLevel(least), results);
        QList<qint64> got;
        for (qint64 i = 0; i < results.Count(); ++i)
            got << results.LineNumberOf(i).value() + 1;
        QCOMPARE(got, lines);
        QCOMPARE(outcome.count, qint64(lines.size()));
        for (qint64 i = 0; i < results.Count(); ++i)
            QVERIFY(!results.RowAt(i).text.isEmpty());
    }

    // The level filter as the document runs it, searching, then following a log that grows:
    // lines appended to a kept record join it; appended records are filtered alike. The
    // results equal those of a fresh search of the grown log.
    void levelFilterFollowsGrowth() {
        const QByteArray first = "2024-05-02 14:03:11,532 - app - INFO - synced\n"
                                 "2024-05-02 14:03:12,777 - app - ERROR - query failed\n"
                                 "Traceback (most recent call last):\n";
        const QByteArray appended = "  File \"sync.py\", line 10\n"
                                    "ValueError: bad row\n"
                                    "2024-05-02 14:03:13,000 - app - WARNING - slow\n"
                                    "2024-05-02 14:03:14,000 - app - CRITICAL - giving up\n"
                                    "  at the end\n";
        auto log = std::make_shared<MemoryLog>(QStringLiteral("memory.log"), first);
        LogDocument document;
        document.BeginLoad(MemoryLog::Opener(log));
        document.Load();
        document.SetFollowing(true);
        const SharedFormat format = DetectIn(MemoryFile(first + appended));
        SearchRequest request;
        request.mode = document.Mode();
        request.engine = std::make_shared<LevelSearchEngine>(format, LogLevel::Error);
        document.BeginSearch();
        QCOMPARE(document.Search(request).count, qint64(2));
        log->Append(appended);
        for (int guard = 0; guard < 1000 && document.FollowStep(1 << 20).more; ++guard) {
        }
        QList<qint64> got;
        for (qint64 i = 0; i < document.SearchResults().Count(); ++i)
            got << document.SearchResults().LineNumberOf(i).value() + 1;
        QCOMPARE(got, (QList<qint64>{2, 3, 4, 5, 7, 8}));
        SearchResultList fresh;
        SearchRequest plain = request;
        plain.engine = nullptr;
        SearchLevels(MemoryLog::Opener(log), plain, format, LogLevel::Error, fresh);
        QCOMPARE(fresh.Count(), qint64(got.size()));
    }

    // The timeline's drag as the document runs it: the lines of the time range, then a
    // followed log's appended lines by the same rule (a kept record's new lines join it).
    void timeRangeFollowsGrowth() {
        const QByteArray first = "2024-05-02 14:03:11,532 - app - INFO - before\n"
                                 "2024-05-02 14:03:12,777 - app - ERROR - inside\n"
                                 "Traceback (most recent call last):\n";
        const QByteArray appended = "ValueError: bad row\n"
                                    "2024-05-02 14:03:13,000 - app - WARNING - inside too\n"
                                    "2024-05-02 14:03:20,000 - app - INFO - after\n"
                                    "  its own line\n";
        auto log = std::make_shared<MemoryLog>(QStringLiteral("memory.log"), first);
        LogDocument document;
        document.BeginLoad(MemoryLog::Opener(log));
        document.Load();
        document.SetFollowing(true);
        const SharedFormat format = DetectIn(MemoryFile(first + appended));
        auto index = std::make_shared<TimeIndex>(format, kRaw);
        const std::unique_ptr<ByteSource> source = MemoryLog::Opener(log)->Open();
        index->Extend(*source);
        const auto at = [](int second, int ms) {
            return TimeOfDateTime(
                QDateTime(QDate(2024, 5, 2), QTime(14, 3, second, ms), QTimeZone::utc()));
        };
        SearchRequest request;
        request.mode = document.Mode();
        request.engine = std::make_shared<TimeRangeEngine>(index, at(12, 0), at(15, 0));
        document.BeginSearch();
        QCOMPARE(document.Search(request).count, qint64(2));
        log->Append(appended);
        for (int guard = 0; guard < 1000 && document.FollowStep(1 << 20).more; ++guard) {
        }
        QList<qint64> got;
        for (qint64 i = 0; i < document.SearchResults().Count(); ++i)
            got << document.SearchResults().LineNumberOf(i).value() + 1;
        QCOMPARE(got, (QList<qint64>{2, 3, 4, 5}));
    }

    // The record of each shown row: a continuation row takes its record from the rows above,
    // the first shown row from the lines above it in the file; rows apart in the file (results)
    // carry nothing between them.
    void rowRecords_data() {
        QTest::addColumn<QList<qint64>>("shownLines"); // the rows' lines in the file (0-based)
        QTest::addColumn<QList<qint64>>("starts");     // each row's record start, -1 none
        QTest::addColumn<int>("asks");                 // times the lines above are read
        // python.log: 0 INFO, 1 WARNING, 2 ERROR, 3..5 its traceback, 6 CRITICAL
        QTest::newRow("from the top")
            << QList<qint64>{0, 1, 2, 3, 4, 5, 6} << QList<qint64>{0, 1, 2, 2, 2, 2, 6} << 0;
        QTest::newRow("starting inside a trace")
            << QList<qint64>{4, 5, 6} << QList<qint64>{2, 2, 6} << 1;
        QTest::newRow("results apart") << QList<qint64>{0, 5} << QList<qint64>{0, 2} << 1;
    }
    void rowRecords() {
        QFETCH(QList<qint64>, shownLines);
        QFETCH(QList<qint64>, starts);
        QFETCH(int, asks);
        QFile fixture(testenv::Fixture("logformats/python.log"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray bytes = fixture.readAll();
        const SharedFormat format = DetectIn(MemoryFile(bytes));
        QStringList lines = QString::fromUtf8(bytes).split('\n');
        std::vector<Row> rows;
        for (qint64 line : shownLines)
            rows.push_back(RowOfText(lines[line], LineNumber(line)));
        const HeldRows shown(rows);
        int asked = 0;
        const RowRecords::LinesAbove above = [&](LineNumber line, int count) {
            ++asked;
            std::vector<QString> texts;
            for (qint64 i = std::max<qint64>(0, line.value() - count); i < line.value(); ++i)
                texts.push_back(lines[i]);
            return texts;
        };
        RowRecords records(format);
        records.Fill(shown, 0, shown.Count() - 1, above);
        QCOMPARE(asked, asks);
        for (int i = 0; i < starts.size(); ++i) {
            QCOMPARE(records.Of(i)->start.value(), starts[i]);
            QCOMPARE(records.OfLine(LineNumber(shownLines[i]))->start.value(), starts[i]);
            QCOMPARE(records.Find(shown, i, above).start.value(), starts[i]);
        }
        QVERIFY(!records.Of(int(starts.size())));
        QCOMPARE(records.Of(0)->level == LogLevel::Error, starts[0] == 2);
    }

    // Log Fields over every line, on several workers, counts what the grid shows row by row:
    // the whole-file List and the Analyze window agree, raw Latin-1 bytes included.
    void logFieldsCount_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("column");
        QTest::newRow("text: level") << "log4j.log" << 1;
        QTest::newRow("text: time") << "iso8601.log" << 0;
        QTest::newRow("text: message") << "log4j.log" << 3;
        QTest::newRow("JSON: a key") << "json.log" << 2;
        QTest::newRow("JSON: the message, and a line that is no JSON") << "json.log" << 3;
        QTest::newRow("logfmt: a key") << "logfmt.log" << 1;
    }
    void logFieldsCount() {
        QFETCH(QString, fixture);
        QFETCH(int, column);
        QFile in(testenv::Fixture("logformats/" + fixture));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray one = in.readAll();
        one.replace("info", "inf\xf6");
        // Copies enough for three workers to take a part each.
        QByteArray bytes;
        while (bytes.size() < 300 * 1024)
            bytes += one;
        testenv::ScratchFiles files;
        const QString path = files.Write(bytes);
        const SharedOpener opener = OpenerFor(path);
        const MemoryFile sampleFile(one);
        const SharedFormat format = DetectIn(sampleFile);
        LogFieldsSplitter splitter(format);
        std::map<QString, qint64> expected;
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeLast(); // after the last line break
        for (const QByteArray& line : lines)
            ++expected[splitter.Field(QString::fromLatin1(line), column)];
        ColumnRequest request;
        request.logType = kLogFieldsType;
        request.logFormat = format;
        request.field = column;
        request.mode = kRaw;
        request.rowCount = lines.size();
        request.workers = 3;
        const ValueTable table = CountColumn(*opener, request);
        std::map<QString, qint64> got;
        for (qint64 i = 0; i < table.size(); ++i)
            got[table.Text(i).toString()] += table.CountOf(i);
        QCOMPARE(got, expected);
    }
};

RILLVIEW_TEST_MAIN(TestTimeIndex)
#include "test_timeindex.moc"
