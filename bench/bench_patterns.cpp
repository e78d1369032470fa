// Message patterns: the grouping's accuracy on generated logs whose kinds are known, and the speed
// of grouping every line of a log (the whole job: reading, splitting, grouping).
//
//   bench_patterns accuracy [--lines N] [--seed N] [--show STYLE [--whole|--detected]]
//   bench_patterns write PATH LINES [--kinds N]   a log of N kinds (30 by default)
//   bench_patterns speed PATH [--workers N] [--runs N] [--whole]   --whole: no format, whole lines

#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include "analysis/messagepatterns.h"
#include "analysis/patternrows.h"
#include "bench/memoryuse.h"
#include "tests/kindedlogs.h"

using namespace rillview;

namespace {

// CPU time of the whole process, summed over its threads, so a difference of two readings can
// exceed the wall time: four workers busy for 2 seconds add about 8.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// For options that take a value: the word after the name is returned, or the fallback if there is
// none. Bare flags such as --whole are tested with contains() instead.
QString Arg(const QStringList& args, const QString& name, const QString& fallback) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
}

// Where the grouping of one style went wrong: each pattern that holds more than one kind, or a
// kind that more than one pattern holds.
void ShowMistakes(const kindedlogs::Style& style, const std::vector<kindedlogs::Line>& lines,
                  const PatternTable& table) {
    // The same assignment seen from both sides: for each pattern row, how many lines of each kind
    // it holds, and for each kind, the set of rows its lines went to.
    std::map<quint32, std::map<int, int>> kindsOf;
    std::map<int, std::set<quint32>> patternsOf;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Generated line i must be line i of the table, so the table has to be built from these
        // same lines in the same order.
        const quint32 row = table.PatternOfLine(qint64(i));
        ++kindsOf[row][lines[i].kind];
        patternsOf[lines[i].kind].insert(row);
    }
    for (qint64 row = 0; row < table.size(); ++row) {
        // A row is wrong if it mixes kinds, or if a kind it holds also appears in another row.
        // When kind 3 is split over rows 0 and 5, both rows are printed, even if each holds
        // nothing else.
        bool wrong = kindsOf[quint32(row)].size() > 1;
        for (const auto& [kind, count] : kindsOf[quint32(row)])
            wrong = wrong || patternsOf[kind].size() > 1;
        if (!wrong)
            continue;
        std::printf("  %6lld  %s\n", qlonglong(table[row].count), qPrintable(table[row].pattern));
        // The kind number is an index into the style's kinds, which is where the printed name
        // comes from.
        for (const auto& [kind, count] : kindsOf[quint32(row)])
            std::printf("          %s: %d lines (the kind is in %zu patterns)\n",
                        style.kinds[std::size_t(kind)].name.c_str(), count,
                        patternsOf[kind].size());
    }
}

// Groups the same lines of each style in three ways and prints one table row per style, so that
// the three accuracies can be compared directly.
int Accuracy(const QStringList& args) {
    const long long count = Arg(args, "--lines", "2000").toLongLong();
    const std::uint64_t seed = Arg(args, "--seed", "42").toULongLong();
    const QString show = Arg(args, "--show", "");
    std::printf("| style | kinds | patterns | accuracy, message given | message detected | whole "
                "line |\n");
    std::printf("|---|---|---|---|---|---|\n");
    double sumMessage = 0, sumWhole = 0, sumDetected = 0;
    int styles = 0;
    for (const kindedlogs::Style& style : kindedlogs::Styles()) {
        const std::vector<kindedlogs::Line> lines = kindedlogs::Generate(style, count, seed);
        // Counts the kinds that occur in the generated lines, not those the style defines, so a
        // small --lines can show fewer.
        std::set<int> kinds;
        for (const kindedlogs::Line& line : lines)
            kinds.insert(line.kind);
        double accuracy[2];
        qint64 patterns = 0;
        // Pass 0 fills the "message given" column and pass 1 the "whole line" column. The detected
        // grouping follows separately, though its column is printed between the two.
        for (int whole = 0; whole < 2; ++whole) {
            const PatternTable table = kindedlogs::GroupLines(lines, whole == 1);
            accuracy[whole] = kindedlogs::AccuracyOf(table, lines);
            // The patterns column describes pass 0; the other two groupings may have a different
            // number of patterns.
            if (whole == 0)
                patterns = table.size();
            if (show == QString::fromStdString(style.name) &&
                whole == (args.contains("--whole") ? 1 : 0))
                ShowMistakes(style, lines, table);
        }
        const PatternTable detected = kindedlogs::GroupDetected(lines);
        const double accuracyDetected = kindedlogs::AccuracyOf(detected, lines);
        if (show == QString::fromStdString(style.name) && args.contains("--detected"))
            ShowMistakes(style, lines, detected);
        std::printf("| %s | %zu | %lld | %.4f | %.4f | %.4f |\n", style.name.c_str(), kinds.size(),
                    qlonglong(patterns), accuracy[0], accuracyDetected, accuracy[1]);
        // Plain sums over the styles: each style weighs the same in the average, however many
        // kinds it has.
        sumMessage += accuracy[0];
        sumWhole += accuracy[1];
        sumDetected += accuracyDetected;
        ++styles;
    }
    std::printf("| average of %d | | | %.4f | %.4f | %.4f |\n", styles, sumMessage / styles,
                sumDetected / styles, sumWhole / styles);
    return 0;
}

// The path and the line count are positional. Opening for writing empties a file that already
// exists, and a count that is no number reads as 0 and leaves the file empty.
int Write(const QStringList& args) {
    const QString path = args.value(2);
    const long long lines = args.value(3).toLongLong();
    const int kinds = Arg(args, "--kinds", "30").toInt();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    // In slices, so that a large log needs no more memory than a slice.
    const long long slice = 1000000;
    for (long long done = 0; done < lines; done += slice) {
        // The seed moves with the position so that slices do not all start from the same one. For
        // 2,500,000 lines the slices hold 1,000,000, 1,000,000 and 500,000 lines, with seeds 7,
        // 1000007 and 2000007.
        const std::vector<kindedlogs::Line> part =
            kindedlogs::GenerateMix(kinds, std::min(slice, lines - done), 7 + std::uint64_t(done));
        std::string text;
        for (const kindedlogs::Line& line : part)
            text += line.text, text += '\n';
        file.write(text.data(), qint64(text.size()));
    }
    return 0;
}

// Times the whole job in each run and keeps the best wall and CPU times separately; the counts are
// those of the last run.
int Speed(const QStringList& args) {
    const QString path = args.value(2);
    const int workers = Arg(args, "--workers", "0").toInt();
    const int runs = Arg(args, "--runs", "1").toInt();
    const SharedOpener opener = OpenerFor(path);
    double best = 1e30, bestCpu = 1e30;
    qint64 patterns = 0, lines = 0;
    std::size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = CpuSeconds();
        // The request is made anew after the clocks start, so sampling the format counts in every
        // run. With --whole the format stays as the request's default.
        PatternRequest request;
        request.workers = workers;
        // As the window groups: each line's message part by the format its first lines show.
        if (!args.contains("--whole"))
            request.format = SampleFormat(*opener, request.mode);
        const PatternTable table = FindMessagePatterns(*opener, request);
        best = std::min(best, double(wall.nsecsElapsed()) / 1e9);
        bestCpu = std::min(bestCpu, CpuSeconds() - cpu);
        // Taken once both clocks have been read, so these calls are not timed.
        patterns = table.size();
        lines = table.lines();
        bytes = table.bytes();
    }
    std::printf("seconds %.3f\ncpu_seconds %.3f\nlines %lld\npatterns %lld\n", best, bestCpu,
                qlonglong(lines), qlonglong(patterns));
    // The rate divides the line count by the fastest run's wall time, not by its CPU time.
    std::printf("lines_per_second %.0f\ntable_bytes %zu\npeak_rss_kib %ld\n", double(lines) / best,
                bytes, PeakRssKiB());
    return 0;
}

} // namespace

// A missing or unknown command falls through to the usage text and status 2, apart from the 1 that
// a failed write returns.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString command = args.value(1);
    if (command == "accuracy")
        return Accuracy(args);
    if (command == "write")
        return Write(args);
    if (command == "speed")
        return Speed(args);
    std::fprintf(stderr, "usage: bench_patterns accuracy|write|speed ...\n");
    return 2;
}
