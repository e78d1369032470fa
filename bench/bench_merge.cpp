// Several logs as one: the merge of two logs by time beside counting both (as their loads do,
// on every core), a search of the merge beside the same search of the two logs one after the
// other, and the rows of a screen of the merge read at random places. Prints key value lines
// for bench/merge-bench.sh.
//
//   bench_merge LOG1 LOG2 [--runs N] [--text T] [--screens N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "analysis/logs/linewalker.h"
#include "analysis/merge/mergedorder.h"
#include "analysis/merge/mergedrows.h"
#include "analysis/merge/mergedsearch.h"
#include "bench/procstat.h"
#include "logdata/text/linecount.h"
#include "platform/cores.h"

using namespace rillview;

namespace {

QString Arg(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

const ReadMode kRaw{true, TextEncoding::Ansi};

double Seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// The log as its load leaves it: counted (timed), its format detected.
MergeLog Load(const QString& path, double& countSeconds) {
    auto log = std::make_shared<LoadedLog>();
    log->path = path;
    log->mode = kRaw;
    QElapsedTimer timer;
    timer.start();
    CountLogFile(*log->Opener(), kRaw, log->lineCount, log->checkpoints, nullptr, &log->marks);
    countSeconds = Seconds(timer);
    const std::unique_ptr<ByteSource> source = log->Open();
    DetectOptions options;
    options.reference = QFileInfo(path).lastModified();
    return {log, std::make_shared<LogFormat>(
                     DetectLogFormat(SampleLines(*source, kRaw, true), options))};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_merge LOG1 LOG2 [--runs N] [--text T] [--screens N]\n");
        return 2;
    }
    const int runs = std::max(1, Arg(args, "--runs", "3").toInt());
    const QString text = Arg(args, "--text", "connection reset");
    const int screens = Arg(args, "--screens", "50").toInt();
    std::printf("cores %d\n", UsableCores());

    double count = 1e30;
    MergeLogs logs;
    for (int run = 0; run < runs; ++run) {
        double a = 0, b = 0;
        MergeLogs loaded{Load(args[1], a), Load(args[2], b)};
        count = std::min(count, a + b);
        logs = std::move(loaded);
    }
    double merge = 1e30;
    MergedOrder order;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        MergeOutcome outcome = BuildMergedOrder(logs);
        merge = std::min(merge, Seconds(timer));
        order = std::move(outcome.order);
    }
    const qint64 lines = logs[0].log->lineCount + logs[1].log->lineCount;
    std::printf("lines %lld\nrows %lld\ncount_seconds %.3f\nmerge_seconds %.3f\nmerge_ratio %.2f\n"
                "bytes_per_line %.2f\n",
                lines, order.size(), count, merge, merge / count,
                double(order.MemoryBytes()) / double(std::max<qint64>(1, order.size())));

    SearchRequest request;
    request.text = text;
    request.mode = kRaw;
    double apart = 1e30, together = 1e30;
    qint64 foundApart = 0, foundTogether = 0;
    const auto shared = std::make_shared<const MergedOrder>(std::move(order));
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        qint64 found = 0;
        for (const MergeLog& log : logs) {
            SearchResultList results;
            found += SearchFile(log.log->Opener(), request, results).count;
        }
        apart = std::min(apart, Seconds(timer));
        foundApart = found;
        timer.restart();
        CombinedResults results;
        foundTogether = SearchMerged(shared, logs, request, results).count;
        together = std::min(together, Seconds(timer));
    }
    std::printf("search_text %s\nsearch_found %lld\nsearch_found_merged %lld\n"
                "search_apart_seconds %.3f\nsearch_merged_seconds %.3f\nsearch_ratio %.3f\n",
                qPrintable(QString(text).replace(' ', '_')), foundApart, foundTogether, apart,
                together, together / apart);

    // A screen of 60 rows at random places, read from their logs as a jump to them reads them.
    std::mt19937_64 random(7);
    std::vector<double> ms;
    RowCacheItems cache;
    const MergedRows rows(*shared, logs, cache);
    for (int s = 0; s < screens; ++s) {
        const qint64 first = qint64(random() % quint64(std::max<qint64>(1, shared->size() - 60)));
        QElapsedTimer timer;
        timer.start();
        const std::vector<Row> screen = rows.ReadRows(first, first + 59);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (screen.size() != 60)
            std::fprintf(stderr, "a screen at %lld read %zu rows\n", first, screen.size());
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf("screen_rows_median_ms %.2f\nscreen_rows_max_ms %.2f\n", ms[ms.size() / 2],
                    ms.back());
    std::printf("peak_mib %.0f\n", benchstat::MemoryMiB("VmHWM"));
    return 0;
}
