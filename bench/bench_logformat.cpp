// Log understanding: detection on a warm file, the time index (timeline) over a whole log on one
// core, Go to Time through the index, and "List" on a Log Fields column over every line.
// Prints key value lines for bench/logformat-bench.sh.
//
//   bench_logformat detect LOG [--runs N]
//   bench_logformat timeline LOG [--runs N] [--workers N]
//   bench_logformat gototime LOG [--calls N]
//   bench_logformat count LOG COLUMN [--workers N] [--runs N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "analysis/columncount.h"
#include "analysis/logfields.h"
#include "analysis/logs/timeindex.h"
#include "bench/procstat.h"
#include "logdata/text/linecount.h"

using namespace rillview;

namespace {

// The name may stand anywhere in the arguments and the word after it is its value, so options can
// come in any order. A name that is absent, or that is the last word, gives the fallback.
QString Arg(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

const ReadMode kRaw{true, TextEncoding::Ansi};

// The reference time comes from the file's modification time, not from the clock, so repeated runs
// on an unchanged log detect with the same input. The source is opened here and closed on return;
// the callers open the log again for their own reading.
SharedFormat DetectFor(const QString& path) {
    const std::unique_ptr<ByteSource> source = OpenSource(path);
    DetectOptions options;
    options.reference = QFileInfo(path).lastModified();
    return std::make_shared<LogFormat>(DetectLogFormat(SampleLines(*source, kRaw, true), options));
}

// The timer spans the whole of DetectFor, so a run's time includes opening the file and sampling
// its lines as well as the detection itself.
int Detect(const QStringList& args) {
    const QString path = args.value(2);
    const int runs = Arg(args, "--runs", "20").toInt();
    std::vector<double> ms;
    QString what;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const SharedFormat format = DetectFor(path);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        what = format->Describe();
    }
    // Sorted, the middle element is the median and the last one the maximum. With 20 runs the
    // median is element 10, the upper of the two middle values.
    std::sort(ms.begin(), ms.end());
    // Spaces in the description become underscores, so that the value stays one word on its key
    // value line.
    std::printf("detect_median_ms %.3f\ndetect_max_ms %.3f\nformat %s\n", ms[ms.size() / 2],
                ms.back(), qPrintable(what.replace(' ', '_')));
    return 0;
}

// The format is detected and the opener made before the loop, so the clocks cover Extend alone.
// The best wall time and the best CPU time are kept apart and may come from different runs.
int Timeline(const QStringList& args) {
    const QString path = args.value(2);
    const int runs = Arg(args, "--runs", "1").toInt();
    const SharedFormat format = DetectFor(path);
    double best = 1e30, bestCpu = 1e30;
    TimeIndex index;
    const int workers = Arg(args, "--workers", "0").toInt();
    const SharedOpener opener = OpenerFor(path);
    for (int run = 0; run < runs; ++run) {
        // A fresh index for each run, so that Extend has the whole log to index again instead of
        // adding to the last result.
        TimeIndex built(format, kRaw);
        QElapsedTimer timer;
        timer.start();
        const double cpu = benchstat::CpuSeconds();
        built.Extend(*opener, nullptr, ByteOffset(-1), workers);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        bestCpu = std::min(bestCpu, benchstat::CpuSeconds() - cpu);
        // The move comes after both clocks are read. The sizes printed below are those of the last
        // run's index.
        index = std::move(built);
    }
    std::printf("seconds %.3f\ncpu_seconds %.3f\nlines %lld\nstretches %zu\nbuckets %d\n", best,
                bestCpu, qlonglong(index.lines()), index.stretches().size(),
                index.histogram().size());
    // Dividing by 1'000'000 takes the bucket width from nanoseconds to the milliseconds its key
    // names. The line count is raised to at least 1 so that an empty log does not divide by zero.
    std::printf("bucket_width_ms %lld\nindex_bytes %zu\nbytes_per_line %.6f\npeak_rss_mib %.1f\n",
                qlonglong(index.histogram().width() / 1'000'000), index.MemoryBytes(),
                double(index.MemoryBytes()) / double(std::max<qint64>(1, index.lines())),
                benchstat::MemoryMiB("VmHWM"));
    return 0;
}

// Builds the index once and times that apart from the calls, which then share it.
int GoToTime(const QStringList& args) {
    const QString path = args.value(2);
    const int calls = Arg(args, "--calls", "50").toInt();
    const SharedFormat format = DetectFor(path);
    TimeIndex index(format, kRaw);
    QElapsedTimer build;
    build.start();
    index.Extend(*OpenerFor(path));
    const double buildSeconds = build.nsecsElapsed() / 1e9;
    const TimeHistogram& h = index.histogram();
    // The fixed seed gives the same random sequence in every process, so two runs over the same
    // log ask for the same times.
    std::mt19937_64 random(7);
    std::vector<double> ms;
    qint64 found = 0;
    for (int i = 0; i < calls; ++i) {
        const qint64 span = h.last() - h.first();
        // The remainder keeps the time from the first one up to just before the last. With first
        // 1000, last 1500 and a random 1730, the offset is 1730 % 500 = 230 and the time 1230. A
        // span of zero is raised to 1, which makes the offset 0 and avoids a remainder by zero.
        const LogTime at = h.first() + qint64(random() % quint64(std::max<qint64>(span, 1)));
        // Each call opens the log as the window does.
        QElapsedTimer timer;
        timer.start();
        const std::unique_ptr<ByteSource> own = OpenSource(path);
        const LineNumber line = index.FirstLineAtOrAfter(*own, at);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        found += line.value() >= 0 ? 1 : 0;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("lines %lld\nindex_seconds %.3f\ncalls %d\nfound %lld\n", qlonglong(index.lines()),
                buildSeconds, calls, qlonglong(found));
    std::printf("median_ms %.3f\nmax_ms %.3f\n", ms[ms.size() / 2], ms.back());
    return 0;
}

// The column is taken by position, right after the log, and a word that is no number reads as 0.
// The request, with its detected format, is built once and reused, so detection is not part of the
// time.
int Count(const QStringList& args) {
    const QString path = args.value(2);
    const int column = args.value(3).toInt();
    const int workers = Arg(args, "--workers", "0").toInt();
    const int runs = Arg(args, "--runs", "1").toInt();
    ColumnRequest request;
    request.logType = kLogFieldsType;
    request.logFormat = DetectFor(path);
    request.field = column;
    request.mode = kRaw;
    request.workers = workers;
    const SharedOpener opener = OpenerFor(path);
    double best = 1e30, bestCpu = 1e30;
    qint64 distinct = 0, rows = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = benchstat::CpuSeconds();
        const ValueTable table = CountColumn(*opener, request);
        best = std::min(best, wall.nsecsElapsed() / 1e9);
        bestCpu = std::min(bestCpu, benchstat::CpuSeconds() - cpu);
        // Read after both clocks, so that asking the table for its sizes adds nothing to the time.
        distinct = table.size();
        rows = table.rows();
    }
    std::printf("seconds %.3f\ncpu_seconds %.3f\ndistinct %lld\nrows %lld\npeak_rss_mib %.1f\n",
                best, bestCpu, qlonglong(distinct), qlonglong(rows), benchstat::MemoryMiB("VmHWM"));
    return 0;
}

} // namespace

// Argument 0 is the program, 1 the command and 2 the log. value() gives an empty string for a
// missing argument, so a call without a command ends at the usage text and status 2.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString what = args.value(1);
    if (what == "detect")
        return Detect(args);
    if (what == "timeline")
        return Timeline(args);
    if (what == "gototime")
        return GoToTime(args);
    if (what == "count")
        return Count(args);
    std::fprintf(stderr, "usage: bench_logformat detect|timeline|gototime|count LOG ...\n");
    return 2;
}
