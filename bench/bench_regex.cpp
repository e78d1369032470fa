// Times the regular-expression search against grep on the same warm file, pattern by pattern,
// and prints a table with both counts and the ratios.
//
//   bench_regex [--runs N] <log file>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "logdata/search/search.h"

using namespace rillview;

namespace {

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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C");
        grep.setProcessEnvironment(environment);
        QStringList arguments = c.grepOptions;
        arguments << "-c";
        if (!c.caseSensitive)
            arguments << "-i";
        QElapsedTimer timer;
        timer.start();
        grep.start("grep", arguments << "-e" << c.pattern << path);
        if (!grep.waitForFinished(-1) || grep.exitStatus() != QProcess::NormalExit)
            qFatal("grep did not run");
        best = std::min(best, Seconds(timer));
        count = grep.readAllStandardOutput().trimmed().toLongLong();
    }
    return {best, count};
}

std::pair<double, qint64> TimeSearch(const Case& c, const QString& path, int runs) {
    double best = 1e30;
    qint64 count = -1;
    SearchResultList results;
    for (int i = 0; i < runs; ++i) {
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
        const double ratio = searchSeconds / grepSeconds;
        ratios.push_back(ratio);
        same = same && grepCount == searchCount;
        const double footprint =
            LinePattern(c.pattern, c.caseSensitive).FootprintBytes() / (1024.0 * 1024.0);
        std::printf("| `%s` | %s | %s%s | %lld%s | %.3f s | %.3f s | %.2fx | %.2f MiB |\n",
                    qPrintable(c.pattern), c.what, qPrintable(c.grepOptions.join(' ')),
                    c.caseSensitive ? "" : " -i", static_cast<long long>(searchCount),
                    grepCount == searchCount ? ""
                                             : qPrintable(QString(" (grep %1)").arg(grepCount)),
                    grepSeconds, searchSeconds, ratio, footprint);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.size() % 2
                              ? ratios[ratios.size() / 2]
                              : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nmedian ratio %.2fx, worst %.2fx, counts %s; peak memory %.1f MB\n", median,
                ratios.back(), same ? "all equal to grep's" : "DIFFER", usage.ru_maxrss / 1024.0);
    return same ? 0 : 1;
}
