// Times the regular-expression search against grep on the same warm file, pattern by pattern,
// and prints a table with both counts and the ratios.
//
//   bench_regex [--runs N] <log file>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "logdata/search/search.h"

using namespace rillview;

namespace {

// One row of the table. The same pattern text goes to grep and to the search, so it must mean the
// same in both syntaxes. The cases in main are filled in by position, so the order of the fields
// matters.
struct Case {
    const char* what;
    QString pattern;
    bool caseSensitive;
    QStringList grepOptions; // -E where it can express the pattern, else -P
};

double Seconds(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e9;
}

// grep's best time of `runs` and its count; LC_ALL=C, as the search reads raw bytes.
std::pair<double, qint64> TimeGrep(const Case& c, const QString& path, int runs) {
    double best = 1e30;
    qint64 count = -1;
    for (int i = 0; i < runs; ++i) {
        QProcess grep;
        // Starts from the inherited environment, so that grep is still found through PATH, and
        // replaces just the locale.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C");
        grep.setProcessEnvironment(environment);
        QStringList arguments = c.grepOptions;
        // With -c grep prints a number instead of the matching lines, so the time is not spent on
        // passing output through the pipe, and the number can be compared with the search's count.
        arguments << "-c";
        if (!c.caseSensitive)
            arguments << "-i";
        QElapsedTimer timer;
        timer.start();
        // -e marks the next argument as the pattern, even if it were to begin with a dash. The
        // time from here includes starting the process and waiting for its end.
        grep.start("grep", arguments << "-e" << c.pattern << path);
        // -1 waits without a limit, where the default would give up after 30 seconds. The exit
        // code is not tested, as grep returns 1 when no line matches; a failed start or a crash
        // ends the bench.
        if (!grep.waitForFinished(-1) || grep.exitStatus() != QProcess::NormalExit)
            qFatal("grep did not run");
        best = std::min(best, Seconds(timer));
        count = grep.readAllStandardOutput().trimmed().toLongLong();
    }
    return {best, count};
}

// The counterpart of TimeGrep: the same pattern and case rule, the best time of the runs and the
// count of the last one.
std::pair<double, qint64> TimeSearch(const Case& c, const QString& path, int runs) {
    double best = 1e30;
    qint64 count = -1;
    SearchResultList results;
    for (int i = 0; i < runs; ++i) {
        // Emptied before the timer starts, so a run neither adds to the previous results nor pays
        // for freeing them.
        results.clear();
        SearchRequest request;
        request.text = c.pattern;
        request.caseSensitive = c.caseSensitive;
        request.regex = true;
        QElapsedTimer timer;
        timer.start();
        const SearchOutcome outcome = SearchFile(path, request, results);
        best = std::min(best, Seconds(timer));
        count = outcome.count;
    }
    return {best, count};
}

// How long a search of a pattern that backtracks at every place of every line takes to stop
// after Cancel: 100,000 lines of 22 a's and a '!' against (a+)+$, each line just under the
// backtracking limit, cancelled a second in. The slowest of `runs`, in milliseconds.
double CancelLatencyMs(int runs) {
    // Deletes the folder and the log in it when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath("backtracking.log");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // 24 bytes with the line break, so the file is 2,400,000 bytes.
    const QByteArray line = QByteArray(22, 'a') + "!\n";
    for (int i = 0; i < 100'000; ++i)
        file.write(line);
    // Closing writes out what QFile still buffers; the search opens the file by its path and would
    // otherwise miss the end.
    file.close();
    SearchRequest request;
    // The '!' keeps $ from matching after the a's, so a backtracking matcher tries one way after
    // another to divide them into groups. 22 a's can be divided in 2^21 = 2,097,152 ways.
    request.text = "(a+)+$";
    request.caseSensitive = true;
    request.regex = true;
    double slowest = 0;
    for (int i = 0; i < runs; ++i) {
        // A new control for each run, as the one before has been cancelled.
        JobControl control;
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Stamped before Cancel is called, so the latency includes the call itself.
            cancelledAt = std::chrono::steady_clock::now();
            control.Cancel();
        });
        SearchResultList results;
        const SearchOutcome outcome = SearchFile(path, request, results, &control);
        // Taken before the join, so that waiting for the thread to end is not measured.
        const auto ended = std::chrono::steady_clock::now();
        // The join also makes the thread's write to cancelledAt visible here, so the value must
        // not be read earlier.
        stopper.join();
        // A search that finished by itself has no latency to report, so the bench stops instead of
        // printing a meaningless number.
        if (!outcome.cancelled)
            qFatal("the backtracking search ended before Cancel");
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(ended - cancelledAt).count());
    }
    return slowest;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int runs = 1;
    if (arguments.size() >= 2 && arguments.first() == "--runs") {
        runs = arguments.at(1).toInt();
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: bench_regex [--runs N] <log file>\n");
        return 2;
    }
    const QString path = arguments.first();
    const QStringList E{"-E"};
    const QStringList P{"-P"};
    const std::vector<Case> cases{
        {"rare literal word", "zqxjkv", true, E},
        {"alternation of three words", "Checkout|Download|Archive", true, E},
        {"IPv4 address class", "^10\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3} ", true, E},
        {"status group", "\" (4|5)[0-9][0-9] ", true, E},
        {"\\d status group (-P)", "\" (4|5)\\d\\d ", true, P},
        {"case-insensitive word", "googlebot", false, E},
        {"leading .*", ".*Firefox/1[0-9]+", true, E},
        {"most lines", "HTTP/1\\.[01]\"", true, E},
        {"anchored at the end", "Safari/537\\.36\"$", true, E},
        {"lazy quantifier (-P)", "GET /.*?\\.php", true, P},
    };
    std::printf(
        "| pattern | what | grep | matching lines | grep -c time | search | ratio | pattern "
        "and scratch |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::vector<double> ratios;
    bool same = true;
    for (const Case& c : cases) {
        const auto [grepSeconds, grepCount] = TimeGrep(c, path, runs);
        const auto [searchSeconds, searchCount] = TimeSearch(c, path, runs);
        // Above 1 the search is slower than grep: 0.50 s against 0.25 s gives 2.00x.
        const double ratio = searchSeconds / grepSeconds;
        ratios.push_back(ratio);
        // One differing count keeps this false for the rest of the cases, and it decides the exit
        // status.
        same = same && grepCount == searchCount;
        // Builds the pattern once more just to ask for its size, outside both timings.
        const double footprint =
            LinePattern(c.pattern, c.caseSensitive).FootprintBytes() / (1024.0 * 1024.0);
        // The count shown is the search's; grep's is added in brackets if it differs.
        std::printf("| `%s` | %s | %s%s | %lld%s | %.3f s | %.3f s | %.2fx | %.2f MiB |\n",
                    qPrintable(c.pattern), c.what, qPrintable(c.grepOptions.join(' ')),
                    c.caseSensitive ? "" : " -i", static_cast<long long>(searchCount),
                    grepCount == searchCount ? ""
                                             : qPrintable(QString(" (grep %1)").arg(grepCount)),
                    grepSeconds, searchSeconds, ratio, footprint);
        // Shows each row as soon as its pattern is done, also when the output goes to a pipe or a
        // file.
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    // With an even number of cases the median is the mean of the two middle ratios: for these ten,
    // elements 4 and 5 after sorting.
    const double median = ratios.size() % 2
                              ? ratios[ratios.size() / 2]
                              : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    // At least three runs, even when --runs asks for fewer. Each waits a second before its cancel,
    // so this step takes three seconds or more.
    const double cancelMs = CancelLatencyMs(std::max(runs, 3));
    std::printf("\nCancel of `(a+)+$` over 100,000 lines of 22 a's and a '!', a second in: "
                "stopped after %.1f ms at most (target 100 ms)\n",
                cancelMs);
    // Covers this process and not the grep children. Read last, so the cancel test counts towards
    // the peak as well.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nmedian ratio %.2fx, worst %.2fx, counts %s; peak memory %.1f MB\n", median,
                ratios.back(), same ? "all equal to grep's" : "DIFFER", usage.ru_maxrss / 1024.0);
    // The status reflects the counts alone; a poor ratio or a slow cancel is printed but does not
    // fail the bench.
    return same ? 0 : 1;
}
