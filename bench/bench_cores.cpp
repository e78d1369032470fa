// Rillview's whole-file engines on one warm log, with the cores the process may use (pin it with
// taskset): the count in raw and UTF-8 mode, and searches for text and patterns.
//
//   bench_cores [--runs N] <log file> [count|search TEXT CASE|regex PATTERN]...
// CASE is "cs" (case-sensitive) or "ci". Prints one line per job:
//   "<job> <best seconds> <lines or matches>".
// With no jobs: count raw, count UTF-8.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "logdata/search/search.h"
#include "logdata/text/linecount.h"
#include "platform/cores.h"

using namespace rillview;

namespace {

std::pair<double, qint64> Best(int runs, const std::function<qint64()>& work) {
    double best = 1e300;
    qint64 result = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        result = work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return {best, result};
}

qint64 Count(const QString& path, const ReadMode& mode) {
    qint64 lines = 0;
    LineCheckpoints checkpoints;
    CountLogFile(path, mode, lines, checkpoints);
    return lines;
}

qint64 Search(const QString& path, const QString& text, bool caseSensitive, bool regex) {
    SearchRequest request;
    request.text = text;
    request.caseSensitive = caseSensitive;
    request.regex = regex;
    SearchResultList results;
    return SearchFile(path, request, results).count;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int runs = 3;
    if (arguments.size() >= 2 && arguments.first() == "--runs") {
        runs = arguments.at(1).toInt();
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: bench_cores [--runs N] <log file> [jobs...]\n");
        return 2;
    }
    const QString path = arguments.takeFirst();
    if (arguments.isEmpty())
        arguments = {"count"};
    std::printf("cores %d\n", UsableCores());
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString job = arguments[i];
        if (job == "count") {
            const auto [raw, rawLines] = Best(runs, [&] { return Count(path, ReadMode{}); });
            std::printf("count_raw %.6f %lld\n", raw, static_cast<long long>(rawLines));
            const auto [utf8, utf8Lines] = Best(runs, [&] {
                return Count(path, ReadMode{false, TextEncoding::Utf8});
            });
            std::printf("count_utf8 %.6f %lld\n", utf8, static_cast<long long>(utf8Lines));
        } else if (job == "search" && i + 2 < arguments.size()) {
            const QString text = arguments[++i];
            const bool caseSensitive = arguments[++i] == "cs";
            const auto [seconds, found] =
                Best(runs, [&] { return Search(path, text, caseSensitive, false); });
            std::printf("search %.6f %lld\n", seconds, static_cast<long long>(found));
        } else if (job == "regex" && i + 1 < arguments.size()) {
            const QString pattern = arguments[++i];
            const auto [seconds, found] =
                Best(runs, [&] { return Search(path, pattern, true, true); });
            std::printf("regex %.6f %lld\n", seconds, static_cast<long long>(found));
        } else {
            std::fprintf(stderr, "unknown job %s\n", qPrintable(job));
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
