// Writes application logs for the log-understanding benchmarks: lines with a time, a level, a
// thread and a logger, as a Java service writes them, with a stack trace after some errors; or,
// with --short, one short line per second step, for a log of many lines.
//   genapplog <path> <size, e.g. 2G> [--short] [--lines N] [--seed N]
// --lines N writes N lines instead of a size; --seed N another log of the same kind over the
// same time (two seeds give logs whose records interleave). The same arguments give the same
// bytes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include "bench/sizearg.h"

#include <cstdio>
#include <random>
#include <string>

namespace {

const char* const kLoggers[] = {"com.example.orders.OrderService", "com.example.web.Controller",
                                "com.example.db.ConnectionPool",   "com.example.cache.Cache",
                                "com.example.auth.TokenFilter",    "com.example.jobs.Scheduler"};
const char* const kMessages[] = {"processed order %u for customer %u in %u ms",
                                 "GET /api/v2/items/%u returned %u in %u ms",
                                 "pool has %u idle and %u busy connections of %u",
                                 "cache hit ratio %u%% over %u lookups in %u s",
                                 "token for user %u refreshed, expires in %u s (%u)",
                                 "job %u scheduled on worker %u after %u ms"};

class LineMaker {
public:
    LineMaker(bool shortLines, unsigned long long seed) : short_(shortLines), random_(seed) {}

    // The next record: one line, or a line and its stack trace.
    void Next(std::string& out) {
        millis_ += random_() % (short_ ? 40 : 400);
        const long long ms = millis_;
        const long long s = ms / 1000;
        // 2024-01-01 plus s seconds, the calendar kept simple: 28-day months.
        const int day = int(1 + (s / 86400) % 28), month = int(1 + (s / (86400 * 28)) % 12);
        const unsigned roll = unsigned(random_() % 100);
        const char* level = roll < 2 ? "ERROR" : roll < 8 ? "WARN " : roll < 18 ? "DEBUG" : "INFO ";
        char line[512];
        int n;
        if (short_) {
            n = std::snprintf(line, sizeof line,
                              "2024-%02d-%02d %02lld:%02lld:%02lld.%03lld %s m%u\n", month, day,
                              (s / 3600) % 24, (s / 60) % 60, s % 60, ms % 1000, level,
                              unsigned(random_() % 100000));
        } else {
            char message[256];
            std::snprintf(message, sizeof message, kMessages[random_() % 6],
                          unsigned(random_() % 1000000), unsigned(random_() % 100000),
                          unsigned(random_() % 5000));
            n = std::snprintf(line, sizeof line,
                              "2024-%02d-%02d %02lld:%02lld:%02lld.%03lld %s [worker-%u] %s: %s\n",
                              month, day, (s / 3600) % 24, (s / 60) % 60, s % 60, ms % 1000, level,
                              unsigned(random_() % 16), kLoggers[random_() % 6], message);
        }
        out.append(line, std::size_t(n));
        if (!short_ && roll < 2) {
            out += "java.lang.IllegalStateException: connection reset by peer\n";
            const int frames = 2 + int(random_() % 6);
            for (int i = 0; i < frames; ++i)
                out += "\tat com.example.orders.OrderService.process(OrderService.java:" +
                       std::to_string(100 + i) + ")\n";
        }
    }

private:
    bool short_;
    std::mt19937_64 random_;
    long long millis_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: genapplog <path> <size, e.g. 2G> [--short] [--lines N] [--seed N]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    qint64 size = ParseSize(QString::fromLocal8Bit(argv[2]));
    bool shortLines = false;
    qint64 lines = -1;
    unsigned long long seed = 20240131;
    for (int i = 3; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--short")
            shortLines = true;
        else if (arg == "--lines" && i + 1 < argc)
            lines = QByteArray(argv[++i]).toLongLong();
        else if (arg == "--seed" && i + 1 < argc)
            seed = QByteArray(argv[++i]).toULongLong();
    }
    if (size <= 0 && lines <= 0) {
        std::fprintf(stderr, "not a size: %s\n", argv[2]);
        return 2;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    LineMaker maker(shortLines, seed);
    std::string block;
    block.reserve(4 << 20);
    qint64 written = 0, count = 0;
    for (;;) {
        if (lines > 0 ? count >= lines : written + qint64(block.size()) >= size)
            break;
        maker.Next(block);
        ++count; // records; a short log's records are single lines
        if (block.size() >= (4u << 20)) {
            if (file.write(block.data(), qint64(block.size())) != qint64(block.size()))
                return 1;
            written += qint64(block.size());
            block.clear();
        }
    }
    if (file.write(block.data(), qint64(block.size())) != qint64(block.size()))
        return 1;
    std::printf("%s\n", qPrintable(path));
    return 0;
}
