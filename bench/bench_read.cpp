// Line counting and last-screen reading on one warm log.
//   bench_read [--runs N] <log file>
// Prints one "name value" pair per line (seconds, counts, bytes) for bench/run-bench.sh.

#include "logdata/text/linecount.h"
#include "logdata/text/rangereader.h"
#include "logdata/text/textlines.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/resource.h>

using namespace rillview;

namespace {

// The rows in the screen read from the end of the log. Run demands exactly this many back, so the
// log needs at least 40 lines.
constexpr qint64 kScreenRows = 40;

// Best of `runs`: the least disturbed run on a shared machine.
double BestSeconds(int runs, const std::function<void()>& work) {
    // Larger than any real time, so the first run replaces it. The callers pass at least one run;
    // with none this number would be the result.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// A high-water mark for the whole process, which does not fall when memory is freed. That is why
// Run reads it once before any work and again at the end.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Counts go through here as doubles too, so 1200 lines print as 1200.000000.
void Report(const char* name, double value) {
    std::printf("%s %.6f\n", name, value);
}

// For each mode the count comes first, because the screen reads need its line total and its
// checkpoints.
int Run(const QString& path, int runs) {
    const double size = double(QFileInfo(path).size());
    Report("file_bytes", size);
    Report("rss_start_kib", double(PeakRssKiB()));

    struct Mode {
        const char* name;
        ReadMode mode;
    };
    for (const Mode& m : {Mode{"raw", ReadMode{true, TextEncoding::Ansi}},
                          Mode{"utf8", ReadMode{false, TextEncoding::Utf8}}}) {
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        const double count = BestSeconds(runs, [&] {
            // The lambda runs several times on the same variable, so each count starts again from
            // zero.
            lines = 0;
            CountLines(path, m.mode, lines, &checkpoints);
        });
        // The same count reporting its progress and watching for a cancel, as the window runs it.
        const double watched = BestSeconds(runs, [&] {
            qint64 watchedLines = 0;
            rillview::JobControl control;
            CountLines(path, m.mode, watchedLines, &checkpoints, &control);
        });
        const std::string prefix = m.name;
        Report((prefix + "_count_s").c_str(), count);
        Report((prefix + "_count_with_progress_s").c_str(), watched);
        Report((prefix + "_lines").c_str(), double(lines));
        Report((prefix + "_checkpoints").c_str(), double(checkpoints.points.size()));

        QString screen;
        // The range is zero-based and includes both ends: 1000 lines give rows 960 to 999, which
        // is 40. With 3 runs this read is repeated 15 times.
        const double withPoints = BestSeconds(runs * 5, [&] {
            screen = ReadLineRange(path, m.mode, lines - kScreenRows, lines - 1, &checkpoints);
        });
        // Reading without checkpoints serves as the reference. Text that differs, or a wrong
        // number of rows, ends the bench with status 1 before the times of these reads are
        // reported.
        const QString fromStart = ReadLineRange(path, m.mode, lines - kScreenRows, lines - 1);
        if (screen != fromStart || SplitLines(screen).size() != kScreenRows) {
            std::fprintf(stderr, "%s: the last screen differs with checkpoints\n", m.name);
            return 1;
        }
        // Half the runs, but at least one: 3 runs give 1.
        const double withoutPoints = BestSeconds(std::max(1, runs / 2), [&] {
            screen = ReadLineRange(path, m.mode, lines - kScreenRows, lines - 1);
        });
        Report((prefix + "_last_screen_checkpoints_s").c_str(), withPoints);
        Report((prefix + "_last_screen_first_byte_s").c_str(), withoutPoints);
    }
    Report("rss_peak_kib", double(PeakRssKiB()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--runs") == 0) {
        // atoi gives 0 for a word that is no number, and the maximum turns that, or a negative
        // count, into one run.
        runs = std::max(1, std::atoi(argv[arg + 1]));
        arg += 2;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: bench_read [--runs N] <log file>\n");
        return 2;
    }
    // An exception from reading the log becomes a message and status 1, while wrong usage returns
    // 2.
    try {
        return Run(QString::fromLocal8Bit(argv[arg]), runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
