#include "testenv.h"

#include <QRegularExpression>

#include <algorithm>
#include <random>

#include "analysis/logs/records.h"
#include "analysis/merge/mergedorder.h"
#include "analysis/merge/mergedrows.h"
#include "analysis/merge/mergedsearch.h"
#include "analysis/merge/mergedview.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/growth.h"

using namespace rillview;

namespace {

const QDateTime kReference(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
const QDateTime kStart(QDate(2024, 1, 31), QTime(10, 0), QTimeZone::utc());
const ReadMode kRaw{true, TextEncoding::Ansi};
constexpr qint64 kMs = 1'000'000;

// How a generated log writes its times: in UTC with a Z, with an offset of +05:30, in the
// local time of the log's zone (Europe/Berlin) without a zone, or not at all.
enum class Style { Utc, Offset, Local, None };

// A record of a generated log: its time (ms after kStart, UTC) and the lines without a time
// that continue it (a stack trace).
struct Record {
    qint64 ms = 0;
    int continuation = 0;
};

// A generated log and what a merge must make of it: the time (ns, UTC) each line is ordered by,
// known from how it was written, not from reading it.
struct Generated {
    QByteArray bytes;
    std::vector<qint64> lineTimes;
    std::vector<QString> lines;
};

QString TimeText(qint64 ms, Style style) {
    const QDateTime utc = kStart.addMSecs(ms);
    switch (style) {
    case Style::Utc:
        return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + 'Z';
    case Style::Offset:
        return utc.toOffsetFromUtc(5 * 3600 + 1800)
                   .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
               QStringLiteral("+05:30");
    case Style::Local:
        return utc.toTimeZone(QTimeZone("Europe/Berlin"))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case Style::None:
        break;
    }
    return {};
}

// Writes records in `style`; `lead` lines without a time come first (a header).
Generated Write(const std::vector<Record>& records, Style style, const QString& tag, int lead = 0) {
    Generated out;
    const auto add = [&](const QString& line, qint64 time) {
        out.lines.push_back(line);
        out.lineTimes.push_back(time);
        out.bytes += line.toLatin1() + '\n';
    };
    const qint64 firstTime =
        records.empty() ? 0 : records.front().ms * kMs + kStart.toMSecsSinceEpoch() * kMs;
    for (int i = 0; i < lead; ++i)
        add(QStringLiteral("%1 log header line %2").arg(tag).arg(i), firstTime);
    int n = 0;
    for (const Record& record : records) {
        const qint64 time = (kStart.toMSecsSinceEpoch() + record.ms) * kMs;
        const char* level = n % 7 == 0 ? "ERROR" : n % 3 == 0 ? "WARN" : "INFO";
        if (style == Style::None)
            add(QStringLiteral("%1 plain line %2 %3").arg(tag).arg(n).arg(QLatin1String(level)),
                time);
        else
            add(QStringLiteral("%1 %2 [main] %3.Worker: record %4 at %5")
                    .arg(TimeText(record.ms, style), QLatin1String(level), tag)
                    .arg(n)
                    .arg(record.ms),
                time);
        for (int c = 0; c < record.continuation; ++c)
            add(QStringLiteral("\tat %1.Worker.step%2(Worker.java:%3)").arg(tag).arg(c).arg(n),
                time);
        ++n;
    }
    return out;
}

// Records from `from` ms on, about `stepMs` apart (some at the same ms), every `traceEvery`th
// with a trace of `trace` lines; with `shuffled` out of time order.
std::vector<Record> Records(int count, qint64 from, qint64 stepMs, int traceEvery, int trace,
                            bool shuffled, quint32 seed) {
    std::mt19937 random(seed);
    std::vector<Record> records;
    qint64 ms = from;
    for (int i = 0; i < count; ++i) {
        records.push_back({ms, traceEvery > 0 && i % traceEvery == traceEvery - 1 ? trace : 0});
        ms += random() % 4 == 0 ? 0 : qint64(random() % quint32(2 * stepMs + 1));
    }
    if (shuffled)
        std::shuffle(records.begin(), records.end(), random);
    return records;
}

// A generated log loaded as a tab would load it: counted, with its format detected.
struct TestLog {
    TestLog(Generated generated, const QString& name)
        : truth(std::move(generated)), memory(std::make_shared<MemoryLog>(name, truth.bytes)),
          loaded(std::make_shared<LoadedLog>()) {
        loaded->Use(MemoryLog::Opener(memory));
        loaded->mode = kRaw;
        Count();
        const std::unique_ptr<ByteSource> source = loaded->Open();
        DetectOptions options;
        options.zone = QTimeZone("Europe/Berlin");
        options.reference = kReference;
        format =
            std::make_shared<LogFormat>(DetectLogFormat(SampleLines(*source, kRaw, true), options));
    }
    void Count() {
        CountLogFile(*loaded->Opener(), kRaw, loaded->lineCount, loaded->checkpoints, nullptr,
                     &loaded->marks);
    }
    // Appends lines and counts them as following does; the step for the merge.
    MergeGrowth Append(int log, const QByteArray& bytes, const std::vector<qint64>& times,
                       const std::vector<QString>& lines, bool unfinishedBefore = false) {
        memory->Append(bytes);
        truth.bytes += bytes;
        if (unfinishedBefore) {
            // The old last line was still being written: it ends now and reads whole.
            truth.lines.pop_back();
            truth.lineTimes.pop_back();
        }
        truth.lines.insert(truth.lines.end(), lines.begin(), lines.end());
        truth.lineTimes.insert(truth.lineTimes.end(), times.begin(), times.end());
        const std::unique_ptr<ByteSource> source = loaded->Open();
        const GrowthStep step =
            CountAppended(*source, kRaw, loaded->marks, loaded->checkpoints, qint64(1) << 30);
        loaded->lineCount = std::max<qint64>(1, step.linesAfter);
        return {log, step.firstChanged, step.from, step.to};
    }
    MergeLog Merged() const { return {loaded, format}; }

    Generated truth;
    std::shared_ptr<MemoryLog> memory;
    std::shared_ptr<LoadedLog> loaded;
    SharedFormat format;
};

MergeLogs MergedOf(const std::vector<std::unique_ptr<TestLog>>& logs) {
    MergeLogs merged;
    for (const auto& log : logs)
        merged.push_back(log->Merged());
    return merged;
}

// The reference: every line of the logs with times, sorted by (time, log) keeping each log's
// line order.
std::vector<quint64> ReferenceOrder(const std::vector<std::unique_ptr<TestLog>>& logs,
                                    const std::vector<int>& leftOut = {}) {
    struct Key {
        qint64 time;
        int log;
        qint64 line;
    };
    std::vector<Key> keys;
    for (int l = 0; l < int(logs.size()); ++l) {
        if (std::count(leftOut.begin(), leftOut.end(), l))
            continue;
        const std::vector<qint64>& times = logs[std::size_t(l)]->truth.lineTimes;
        for (qint64 i = 0; i < qint64(times.size()); ++i)
            keys.push_back({times[std::size_t(i)], l, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.time < b.time || (a.time == b.time && a.log < b.log);
    });
    std::vector<quint64> words;
    for (const Key& key : keys)
        words.push_back(MergedOrder::Pack(key.log, LineNumber(key.line)));
    return words;
}

// Where two orders first differ, for a failure message.
QString FirstDifference(const std::vector<quint64>& got, const std::vector<quint64>& want) {
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        const auto show = [](const std::vector<quint64>& words, std::size_t i) {
            if (i >= words.size())
                return QStringLiteral("(none)");
            const MergedPlace place = MergedOrder::Unpack(words[i]);
            return QStringLiteral("log %1 line %2").arg(place.log).arg(place.line.value());
        };
        if (i >= got.size() || i >= want.size() || got[i] != want[i])
            return QStringLiteral("row %1: got %2, want %3 (%4 rows, want %5)")
                .arg(i)
                .arg(show(got, i), show(want, i))
                .arg(got.size())
                .arg(want.size());
    }
    return {};
}

#define COMPARE_ORDER(got, want)                                                                   \
    do {                                                                                           \
        const QString difference = FirstDifference(got, want);                                     \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                    \
    } while (false)

std::vector<std::unique_ptr<TestLog>> MakeCase(const QString& name) {
    std::vector<std::unique_ptr<TestLog>> logs;
    const auto add = [&](Generated generated) {
        logs.push_back(std::make_unique<TestLog>(std::move(generated),
                                                 QStringLiteral("log%1.log").arg(logs.size())));
    };
    if (name == "equal times") {
        // Records at the same milliseconds in both logs and within each.
        std::vector<Record> a, b;
        for (int i = 0; i < 60; ++i) {
            a.push_back({(i / 3) * 1000, 0});
            b.push_back({(i / 2) * 1000, 0});
        }
        add(Write(a, Style::Utc, "a"));
        add(Write(b, Style::Utc, "b"));
    } else if (name == "continuation lines") {
        add(Write(Records(120, 0, 500, 4, 3, false, 1), Style::Utc, "a", 2));
        add(Write(Records(100, 200, 600, 5, 2, false, 2), Style::Local, "b"));
    } else if (name == "out of order") {
        add(Write(Records(150, 0, 400, 3, 2, true, 3), Style::Utc, "a"));
        add(Write(Records(150, 0, 400, 6, 1, false, 4), Style::Local, "b"));
        add(Write(Records(80, 100, 700, 0, 0, true, 5), Style::Offset, "c", 1));
    } else if (name == "zones") {
        // Read as text the +05:30 times sort after the others, the local ones in between.
        add(Write(Records(100, 0, 300, 0, 0, false, 6), Style::Offset, "a"));
        add(Write(Records(100, 50, 300, 0, 0, false, 7), Style::Local, "b"));
        add(Write(Records(100, 100, 300, 0, 0, false, 8), Style::Utc, "c"));
    } else if (name == "many lines on several workers") {
        add(Write(Records(40'000, 0, 20, 50, 2, false, 9), Style::Utc, "a"));
        add(Write(Records(70'000, 0, 11, 0, 0, true, 10), Style::Local, "b"));
        add(Write(Records(30'000, 5000, 25, 9, 1, false, 11), Style::Offset, "c"));
    }
    return logs;
}

// A control that cancels at its first look.
class CancelAtOnce : public JobControl {
protected:
    void Stepped() override { Cancel(); }
};

// Checkpoints every `every` lines, as a count would take them once per MiB: so that a small
// log's walks start inside records.
void DenseCheckpoints(TestLog& log, int every) {
    LineCheckpoints& points = log.loaded->checkpoints;
    points.points.clear();
    const std::unique_ptr<ByteSource> source = log.loaded->Open();
    qint64 offset = 0;
    for (qint64 line = 0; line < qint64(log.truth.lines.size()); ++line) {
        if (line > 0 && line % every == 0)
            points.points.push_back({ByteOffset(offset), LineNumber(line),
                                     CheckpointFingerprint(*source, ByteOffset(offset))});
        offset += log.truth.lines[std::size_t(line)].size() + 1;
    }
}

bool Matches(const QString& line, const QString& text, bool regex) {
    return regex ? QRegularExpression(text).match(line).hasMatch()
                 : line.contains(text, Qt::CaseInsensitive);
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Small logs still cut into parts for several workers.
        SetMinStretchBytes(4093);
    }
    void cleanupTestCase() { SetMinStretchBytes(0); }

    // The merged order against the reference sort, on one worker and on four.
    void mergeOrder_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"equal times", "continuation lines", "out of order", "zones",
                                 "many lines on several workers"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void mergeOrder() {
        QFETCH(QString, name);
        const auto logs = MakeCase(name);
        for (const auto& log : logs)
            QVERIFY(log->format->HasTimes());
        const std::vector<quint64> want = ReferenceOrder(logs);
        for (const int workers : {1, 4}) {
            const MergeOutcome outcome = BuildMergedOrder(MergedOf(logs), nullptr, workers);
            QVERIFY(outcome.leftOut.empty());
            COMPARE_ORDER(outcome.order.words(), want);
            for (int l = 0; l < int(logs.size()); ++l)
                QCOMPARE(outcome.order.LinesOf(l),
                         qint64(logs[std::size_t(l)]->truth.lines.size()));
            QVERIFY(outcome.order.MemoryBytes() <= std::size_t(outcome.order.size()) * 8 + 64);
        }
    }

    // A log without times is left out and named; the others are merged.
    void logWithoutTimesIsLeftOut() {
        std::vector<std::unique_ptr<TestLog>> logs;
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(40, 0, 500, 0, 0, false, 1), Style::Utc, "a"), "a.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(40, 0, 500, 0, 0, false, 2), Style::None, "p"), "plain.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(40, 0, 500, 0, 0, false, 3), Style::Local, "b"), "b.log"));
        QVERIFY(!logs[1]->format->HasTimes());
        const MergeOutcome outcome = BuildMergedOrder(MergedOf(logs));
        QCOMPARE(outcome.leftOut, std::vector<int>{1});
        QCOMPARE(outcome.order.LinesOf(1), qint64(0));
        COMPARE_ORDER(outcome.order.words(), ReferenceOrder(logs, {1}));
    }

    void cancelStopsTheMerge() {
        const auto logs = MakeCase("continuation lines");
        CancelAtOnce control;
        QVERIFY_THROWS_EXCEPTION(CancelledError, BuildMergedOrder(MergedOf(logs), &control, 4));
    }

    // Every row read from its own log: text, its own line number, its log; through the cache
    // (past its size, so that it refills), a whole pass and a selection.
    void rowsComeFromTheirLogs() {
        std::vector<std::unique_ptr<TestLog>> logs;
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(500, 0, 300, 4, 3, true, 21), Style::Utc, "a"), "a.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(600, 0, 250, 0, 0, false, 22), Style::Local, "b"), "b.log"));
        const MergeLogs merged = MergedOf(logs);
        const MergedOrder order = BuildMergedOrder(merged).order;
        QVERIFY(order.size() > kRowCacheSize);
        RowCacheItems cache;
        const MergedRows rows(order, merged, cache);
        rows.FillCache();
        const auto truthOf = [&](qint64 row) {
            const MergedPlace place = order.At(row);
            return logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())];
        };
        for (const qint64 first : {qint64(0), qint64(997), order.size() / 2, order.size() - 40}) {
            rows.Prefetch(first, first + 39);
            for (qint64 r = first; r < std::min(order.size(), first + 40); ++r) {
                const Row row = rows.RowAt(r);
                QCOMPARE(row.text, truthOf(r));
                QCOMPARE(row.line, order.At(r).line);
                QCOMPARE(rows.LogOf(r), order.At(r).log);
                QCOMPARE(rows.WholeText(r, -1), truthOf(r));
            }
        }
        qint64 seen = 0;
        rows.ForEachRow([&](const Row& row) {
            QCOMPARE(row.text, truthOf(seen));
            ++seen;
        });
        QCOMPARE(seen, order.size());
        const QString selected =
            rows.SelectedText({{10, 12}, {order.size() - 2, order.size() - 1}}, -1, false);
        QCOMPARE(selected, QStringList({truthOf(10), truthOf(11), truthOf(12),
                                        truthOf(order.size() - 2), truthOf(order.size() - 1)})
                               .join(QStringLiteral("\r\n")));
        QCOMPARE(rows.IndexOfLine(LineNumber(25)), qint64(25));
    }

    // A followed log's new lines join the merge at their time: appended after the other log's
    // last row, continuing its last record, finishing an unfinished line, and earlier than the
    // other log's last records (placed inside). After each step the order is that of a merge
    // made afresh, and so the reference's.
    void growingLogJoins() {
        std::vector<std::unique_ptr<TestLog>> logs;
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(200, 0, 500, 5, 2, false, 31), Style::Utc, "a"), "a.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(200, 100, 500, 0, 0, false, 32), Style::Local, "b"), "b.log"));
        MergeLogs merged = MergedOf(logs);
        MergedOrder order = BuildMergedOrder(merged).order;
        RowCacheItems cache;
        MergedRows rows(order, merged, cache);
        rows.FillCache();
        const auto step = [&](int log, const QByteArray& bytes, const std::vector<qint64>& times,
                              const std::vector<QString>& lines, bool unfinishedBefore) {
            TestLog& grown = *logs[std::size_t(log)];
            const MergeGrowth growth = grown.Append(log, bytes, times, lines, unfinishedBefore);
            const MergeChange change = order.Grow(merged, growth);
            QCOMPARE(change.rowsAfter, order.size());
            COMPARE_ORDER(order.words(), BuildMergedOrder(merged).order.words());
            COMPARE_ORDER(order.words(), ReferenceOrder(logs));
            QVERIFY(rows.RefreshFrom(change.firstRow));
            rows.Prefetch(order.size() - 30, order.size() - 1);
            for (qint64 r = order.size() - 30; r < order.size(); ++r) {
                const MergedPlace place = order.At(r);
                QCOMPARE(
                    rows.RowAt(r).text,
                    logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())]);
            }
        };
        const auto lineAt = [](qint64 ms, Style style, const QString& tag, int n) {
            return QStringLiteral("%1 INFO [main] %2.Worker: grown %3")
                .arg(TimeText(ms, style), tag)
                .arg(n);
        };
        const auto time = [](qint64 ms) { return (kStart.toMSecsSinceEpoch() + ms) * kMs; };
        const qint64 aLast = logs[0]->truth.lineTimes.back() / kMs - kStart.toMSecsSinceEpoch();
        const qint64 bLast = logs[1]->truth.lineTimes.back() / kMs - kStart.toMSecsSinceEpoch();
        const qint64 late = std::max(aLast, bLast) + 1000;
        {
            // Continuation lines of a's last record, then a record after everything.
            const QString c1 = QStringLiteral("\tat a.Late.one(Late.java:1)");
            const QString c2 = QStringLiteral("\tat a.Late.two(Late.java:2)");
            const QString r = lineAt(late, Style::Utc, "a", 1);
            step(0, (c1 + '\n' + c2 + '\n' + r + '\n').toLatin1(),
                 {time(aLast), time(aLast), time(late)}, {c1, c2, r}, false);
        }
        {
            // b's records, the first earlier than a's last row, so placed inside the merge.
            const QString r1 = lineAt(late - 500, Style::Local, "b", 1);
            const QString r2 = lineAt(late, Style::Local, "b", 2);
            const QString r3 = lineAt(late + 10, Style::Local, "b", 3);
            step(1, (r1 + '\n' + r2 + '\n' + r3 + '\n').toLatin1(),
                 {time(late - 500), time(late), time(late + 10)}, {r1, r2, r3}, false);
        }
        {
            // An unfinished line, then its end.
            const QString whole = lineAt(late + 5, Style::Utc, "a", 2);
            const QString begun = whole.left(30);
            step(0, begun.toLatin1(), {time(late + 5)}, {begun}, false);
            step(0, (whole.mid(30) + '\n').toLatin1(), {time(late + 5)}, {whole}, true);
        }
        {
            // A record of a much earlier time (a log out of order now).
            const QString early = lineAt(50, Style::Utc, "a", 3);
            const QString trace = QStringLiteral("\tat a.Early.run(Early.java:3)");
            step(0, (early + '\n' + trace + '\n').toLatin1(), {time(50), time(50)}, {early, trace},
                 false);
        }
    }

    // A search of the merge finds what each line of the merge would match, in the merge's
    // order; each result shows its line from its log.
    void searchMerged_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::newRow("word, any case") << QStringLiteral("error") << false;
        QTest::newRow("continuation lines") << QStringLiteral("Worker.step1") << false;
        QTest::newRow("regular expression") << QStringLiteral("record [0-9]*7 at") << true;
        QTest::newRow("no line") << QStringLiteral("nowhere at all") << false;
        QTest::newRow("every line") << QString() << false;
    }
    void searchMerged() {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        const auto logs = MakeCase("out of order");
        const MergeLogs merged = MergedOf(logs);
        const auto order =
            std::make_shared<MergedOrder>(BuildMergedOrder(merged, nullptr, 4).order);
        SearchRequest request;
        request.text = text;
        request.regex = regex;
        CombinedResults results;
        const SearchOutcome outcome = SearchMerged(order, merged, request, results);
        std::vector<qint64> want;
        for (qint64 r = 0; r < order->size(); ++r) {
            const MergedPlace place = order->At(r);
            if (Matches(logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())],
                        text, regex))
                want.push_back(r);
        }
        QCOMPARE(outcome.count, qint64(want.size()));
        QCOMPARE(results.Count(), qint64(want.size()));
        results.Prefetch(0, results.Count() - 1);
        for (qint64 i = 0; i < results.Count(); ++i) {
            const MergedPlace place = order->At(want[std::size_t(i)]);
            QCOMPARE(results.MergedRowOf(i), want[std::size_t(i)]);
            QCOMPARE(results.LogOf(i), place.log);
            QCOMPARE(results.LineNumberOf(i), place.line);
            QCOMPARE(results.RowAt(i).text,
                     logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())]);
        }
        if (!want.empty())
            QCOMPARE(results.IndexOfMergedRow(want.back()), results.Count() - 1);
    }

    void searchMergedCancelled() {
        const auto logs = MakeCase("continuation lines");
        const MergeLogs merged = MergedOf(logs);
        const auto order = std::make_shared<MergedOrder>(BuildMergedOrder(merged).order);
        CancelAtOnce control;
        SearchRequest request;
        request.text = QStringLiteral("record");
        CombinedResults results;
        const SearchOutcome outcome = SearchMerged(order, merged, request, results, &control);
        QVERIFY(outcome.cancelled);
        QCOMPARE(results.Count(), outcome.count);
    }

    // One search over several logs: what each log's own search finds, every result marked with
    // its log, ordered by time as the merge orders the lines when all have times, else log
    // after log. The walks start at checkpoints inside records, so that lines of a trace take
    // their record's time from before the walk's start.
    void searchLogs_data() {
        QTest::addColumn<bool>("plainLog");
        QTest::addColumn<int>("checkpointEvery");
        QTest::newRow("by time") << false << 0;
        QTest::newRow("by time, walks inside records") << false << 3;
        QTest::newRow("by tab, a log without times") << true << 0;
    }
    void searchLogs() {
        QFETCH(bool, plainLog);
        QFETCH(int, checkpointEvery);
        std::vector<std::unique_ptr<TestLog>> logs;
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(300, 0, 300, 3, 6, true, 41), Style::Utc, "a", 2), "a.log"));
        logs.push_back(std::make_unique<TestLog>(Write(Records(300, 0, 300, 4, 2, false, 42),
                                                       plainLog ? Style::None : Style::Local, "b"),
                                                 "b.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(200, 80, 450, 5, 1, false, 43), Style::Offset, "c"), "c.log"));
        if (checkpointEvery > 0) {
            for (const auto& log : logs)
                DenseCheckpoints(*log, checkpointEvery);
        }
        const MergeLogs merged = MergedOf(logs);
        SearchRequest request;
        request.text = QStringLiteral("at ");
        CombinedResults results;
        const SearchOutcome outcome = SearchLogs(merged, request, results);

        std::vector<quint64> want;
        if (plainLog) {
            for (int l = 0; l < int(logs.size()); ++l) {
                SearchRequest own = request;
                own.mode = kRaw;
                SearchResultList alone;
                SearchFile(logs[std::size_t(l)]->loaded->Opener(), own, alone);
                for (qint64 i = 0; i < alone.Count(); ++i)
                    want.push_back(MergedOrder::Pack(l, alone.LineNumberOf(i)));
            }
        } else {
            for (const quint64 word : ReferenceOrder(logs)) {
                const MergedPlace place = MergedOrder::Unpack(word);
                if (Matches(
                        logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())],
                        request.text, false))
                    want.push_back(word);
            }
        }
        std::vector<quint64> got;
        for (qint64 i = 0; i < results.Count(); ++i)
            got.push_back(MergedOrder::Pack(results.LogOf(i), results.LineNumberOf(i)));
        COMPARE_ORDER(got, want);
        QCOMPARE(outcome.count, qint64(want.size()));
        // Each log's own results are what its search alone finds.
        for (int l = 0; l < int(logs.size()); ++l) {
            SearchRequest own = request;
            own.mode = kRaw;
            SearchResultList alone;
            SearchFile(logs[std::size_t(l)]->loaded->Opener(), own, alone);
            QCOMPARE(results.ResultsOf(l).Texts(), alone.Texts());
        }
        const QStringList texts = results.Texts();
        for (qint64 i = 0; i < results.Count(); i += 37) {
            const MergedPlace place = MergedOrder::Unpack(got[std::size_t(i)]);
            QCOMPARE(texts[i],
                     logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())]);
        }
    }

    // Find Next and Find Previous over the merge: the nearest matching row in the merge's order
    // (rows of other logs between), from anywhere and from the ends, against a scan of the truth.
    void findMergedRow_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::newRow("rare word") << QStringLiteral("record 7") << false;
        QTest::newRow("continuation lines") << QStringLiteral("Worker.step1") << false;
        QTest::newRow("regular expression") << QStringLiteral("^c .*ERROR") << true;
        QTest::newRow("no line") << QStringLiteral("nowhere at all") << false;
    }
    void findMergedRow() {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        const auto logs = MakeCase("out of order");
        const MergeLogs merged = MergedOf(logs);
        const MergedOrder order = BuildMergedOrder(merged).order;
        RowCacheItems cache;
        const MergedRows rows(order, merged, cache);
        const auto matches = [&](qint64 r) {
            const MergedPlace place = order.At(r);
            return Matches(
                logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())], text,
                regex);
        };
        SearchRequest request;
        request.text = text;
        request.regex = regex;
        for (const qint64 from :
             {qint64(-1), qint64(3), order.size() / 2, order.size() - 2, order.size()}) {
            qint64 next = -1;
            for (qint64 r = from + 1; r < order.size() && next < 0; ++r)
                next = matches(r) ? r : -1;
            qint64 previous = -1;
            for (qint64 r = std::min(from, order.size()) - 1; r >= 0 && previous < 0; --r)
                previous = matches(r) ? r : -1;
            QCOMPARE(FindMergedRow(rows, request, from, true), next);
            QCOMPARE(FindMergedRow(rows, request, from, false), previous);
        }
    }

    // A merged view follows its logs: lines appended to either join at their times (one before
    // the other log's last record), the rows shown read them, and results of a search of the
    // merge keep their lines once the rows move.
    void viewFollowsItsLogs() {
        std::vector<std::unique_ptr<TestLog>> logs;
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(80, 0, 500, 4, 2, false, 61), Style::Utc, "a"), "a.log"));
        logs.push_back(std::make_unique<TestLog>(
            Write(Records(80, 100, 500, 0, 0, false, 62), Style::Local, "b"), "b.log"));
        std::vector<MergeMember> members;
        for (const auto& log : logs)
            members.push_back({log->Merged(), "name", "path"});
        MergedView view(std::move(members));
        QCOMPARE(view.Follow(1 << 20).grew, false); // nothing to follow before a merge
        view.TakeOrder(view.Build(nullptr).order);
        SearchRequest request;
        request.text = QStringLiteral("ERROR");
        CombinedResults results;
        view.Search(request, results, nullptr);
        const QStringList found = results.Texts();
        view.TakeResults(std::move(results));
        view.SetResultsShown(false);
        QCOMPARE(view.Follow(1 << 20).grew, false); // nothing appended

        const auto time = [](qint64 ms) { return (kStart.toMSecsSinceEpoch() + ms) * kMs; };
        const qint64 bLast = logs[1]->truth.lineTimes.back() / kMs - kStart.toMSecsSinceEpoch();
        const QString early = QStringLiteral("%1 INFO [main] a.Worker: appended early")
                                  .arg(TimeText(bLast - 300, Style::Utc));
        const QString late = QStringLiteral("%1 WARN [main] b.Worker: appended late")
                                 .arg(TimeText(bLast + 5000, Style::Local));
        logs[0]->Append(0, (early + '\n').toLatin1(), {time(bLast - 300)}, {early});
        logs[1]->Append(1, (late + '\n').toLatin1(), {time(bLast + 5000)}, {late});
        const qint64 before = view.Order()->size();
        const MergedView::Growth growth = view.Follow(1 << 20);
        QVERIFY(growth.grew);
        QCOMPARE(growth.rowsBefore, before);
        QCOMPARE(growth.rowsAfter, before + 2);
        COMPARE_ORDER(view.Order()->words(), ReferenceOrder(logs));
        view.Rows().Prefetch(0, view.Rows().Count() - 1);
        for (qint64 r = 0; r < view.Rows().Count(); ++r) {
            const MergedPlace place = view.PlaceOf(r);
            QCOMPARE(view.Rows().RowAt(r).text,
                     logs[std::size_t(place.log)]->truth.lines[std::size_t(place.line.value())]);
        }
        QVERIFY(!view.Results().OverMerge());
        QCOMPARE(view.Results().Texts(), found);
    }

    // The time each line is ordered by, read from the log around the lines asked for alone.
    void mergeTimesOfLines() {
        TestLog log(Write(Records(200, 0, 300, 2, 7, true, 51), Style::Utc, "a", 3), "a.log");
        DenseCheckpoints(log, 5);
        std::vector<LineNumber> lines;
        std::vector<qint64> want;
        for (qint64 i = 0; i < qint64(log.truth.lines.size()); i += 1 + i % 11) {
            lines.push_back(LineNumber(i));
            want.push_back(log.truth.lineTimes[std::size_t(i)]);
        }
        QCOMPARE(MergeTimesOf(log.Merged(), lines, nullptr, 3), want);
    }
};

RILLVIEW_TEST_MAIN(TestMerge)
#include "test_merge.moc"
