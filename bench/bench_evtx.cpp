// Converts an .evtx file to the event CSV N times and prints events per second and peak RSS.
// Usage: bench_evtx FILE.evtx [N=10]

#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "analysis/EventLogReader.h"

namespace {

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

qint64 lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    char block[65536];
    for (qint64 got; (got = file.read(block, sizeof block)) > 0;)
        lines += std::count(block, block + got, '\n');
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.evtx [N]\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("bench.csv"));

    const long rssBefore = peakRssKiB();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long rssAfterFirst = 0;
    for (int i = 0; i < runs; ++i) {
        const EvtxConversion result = ConvertEvtxFile(source, target);
        if (!result.converted) {
            std::fprintf(stderr, "%s\n", qPrintable(result.rejectionText));
            return 1;
        }
        if (i == 0)
            rssAfterFirst = peakRssKiB();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const qint64 events = lineCount(target);
    std::printf("file: %s\n", argv[1]);
    std::printf("events per conversion: %lld, CSV bytes: %lld\n", static_cast<long long>(events),
                static_cast<long long>(QFile(target).size()));
    std::printf("runs: %d, total %.3f s, %.2f ms per conversion\n", runs, seconds,
                seconds * 1000 / runs);
    std::printf("events per second: %.0f\n", events * runs / seconds);
    std::printf("peak RSS: %ld KiB before, %ld KiB after the first run, %ld KiB after %d runs\n",
                rssBefore, rssAfterFirst, peakRssKiB(), runs);
    return 0;
}
