// Converts .evtx files to the event CSV one after another in one process and prints the events,
// the time (and the CPU time of the whole process over the conversions), events per second and
// the peak of anonymous memory (RssAnon: mapped and cached file pages do not count).
//   bench_evtx [--reader ours|libevtx|ours-as-libevtx] [--threads N] [--out FOLDER] FILE...
// --threads 0 (the default) takes one worker per core the process may use, at most 8; libevtx
// reads on one. With
// --out, file i's CSV is kept as FOLDER/<i>.csv, for comparing readers.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "analysis/EventLogReader.h"
#include "oracle/libevtxapi.h"
#include "platform/evtapi.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long rssAnonKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    }
    return -1;
}

// Samples RssAnon every few milliseconds while it lives.
class PeakSampler {
public:
    PeakSampler() : thread_([this] { run(); }) {}
    ~PeakSampler() {
        stop_ = true;
        thread_.join();
    }
    long peakKiB() const { return peak_.load(); }

private:
    void run() {
        while (!stop_) {
            const long now = rssAnonKiB();
            if (now > peak_)
                peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

qint64 lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    static char block[1 << 16];
    for (qint64 got; (got = file.read(block, sizeof block)) > 0;)
        lines += std::count(block, block + got, '\n');
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString reader = QStringLiteral("ours");
    unsigned threads = 0;
    QString out;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--reader") && i + 1 < argc)
            reader = QString::fromLocal8Bit(argv[++i]);
        else if (arg == QStringLiteral("--threads") && i + 1 < argc)
            threads = unsigned(std::atoi(argv[++i]));
        else if (arg == QStringLiteral("--out") && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else
            files << arg;
    }
    if (files.isEmpty()) {
        std::fprintf(stderr,
                     "usage: %s [--reader ours|libevtx|ours-as-libevtx] [--threads N] "
                     "[--out FOLDER] FILE...\n",
                     argv[0]);
        return 2;
    }
    rillview::EventLogApi* api = &rillview::DefaultEventLogApi();
    if (reader == QStringLiteral("libevtx"))
        api = &oracle::LibevtxEventLogApi();
    else if (reader == QStringLiteral("ours-as-libevtx"))
        api = &oracle::ReferenceFaultsEventLogApi();
    else if (reader != QStringLiteral("ours"))
        return std::fprintf(stderr, "unknown reader %s\n", qPrintable(reader)), 2;
    const rillview::ScopedEventLogApi scope(*api);

    QTemporaryDir temp;
    const QString folder = out.isEmpty() ? temp.path() : out;
    QDir().mkpath(folder);
    qint64 events = 0;
    double seconds = 0;
    double cpu = 0;
    long peak = 0;
    {
        const PeakSampler sampler;
        const long before = rssAnonKiB();
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString target = QStringLiteral("%1/%2.csv").arg(folder).arg(i);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            const EvtxConversion result = ConvertEvtxFile(files[i], target, nullptr, threads);
            cpu += cpuSeconds() - cpuStart;
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!result.converted) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(files[i]),
                             qPrintable(result.rejectionText));
                return 1;
            }
            events += lineCount(target);
            if (out.isEmpty())
                QFile::remove(target);
        }
        peak = sampler.peakKiB();
        std::printf("rss_anon_before_kib %ld\n", before);
    }
    std::printf("reader %s\nthreads %u\nfiles %lld\nevents %lld\nseconds %.3f\ncpu_seconds %.3f\n"
                "events_per_second %.0f\nrss_anon_peak_kib %ld\n",
                qPrintable(reader), threads, static_cast<long long>(files.size()),
                static_cast<long long>(events), seconds, cpu, events / seconds, peak);
    return 0;
}
