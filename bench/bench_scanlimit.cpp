// The scan limit: T threads, each counting the line feeds of its own stretch of a warm file with
// the vector byte count, once through a memory map and once through pread, the faster taken.
// Every whole-file engine is reported as a ratio to this at the same T.
//
//   bench_scanlimit [--runs N] <log file> <T>...
// Prints, per T: "probe T <seconds> mapped <seconds> read <seconds> lines <count>".

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QStringList>

#include "logdata/simd/bytescan.h"

using namespace rillview;

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs count(stretch start, stretch end) on `threads` threads over [0, size); returns the seconds
// and the sum.
template <typename Count>
std::pair<double, qint64> OnThreads(int threads, qint64 size, Count count) {
    std::vector<std::thread> pool;
    std::vector<qint64> sums(std::size_t(threads), 0);
    const double start = Now();
    for (int t = 0; t < threads; ++t) {
        const qint64 from = size * t / threads, to = size * (t + 1) / threads;
        pool.emplace_back([&, t, from, to] { sums[std::size_t(t)] = count(from, to); });
    }
    for (std::thread& thread : pool)
        thread.join();
    const double seconds = Now() - start;
    qint64 total = 0;
    for (const qint64 sum : sums)
        total += sum;
    return {seconds, total};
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
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_scanlimit [--runs N] <log file> <threads>...\n");
        return 2;
    }
    const QByteArray path = arguments.first().toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size <= 0) {
        std::fprintf(stderr, "cannot open %s\n", path.constData());
        return 1;
    }
    const qint64 size = info.st_size;
    for (const QString& argument : arguments.mid(1)) {
        const int threads = std::max(1, argument.toInt());
        double mapped = 1e30, read = 1e30;
        qint64 lines = 0;
        for (int run = 0; run < runs; ++run) {
            // Mapped: the map made and dropped inside the timing, as an engine would.
            const double start = Now();
            void* map = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED)
                return 1;
            const char* bytes = static_cast<const char*>(map);
            const auto [seconds, sum] = OnThreads(threads, size, [&](qint64 from, qint64 to) {
                return qint64(CountByte(bytes + from, std::size_t(to - from), '\n'));
            });
            ::munmap(map, std::size_t(size));
            mapped = std::min(mapped, Now() - start);
            (void)seconds;
            lines = sum;
            const auto [readSeconds, readSum] =
                OnThreads(threads, size, [&](qint64 from, qint64 to) {
                    const auto block = std::make_unique<char[]>(kReadBlock);
                    qint64 feeds = 0;
                    for (qint64 at = from; at < to;) {
                        const ssize_t got =
                            ::pread(fd, block.get(),
                                    std::size_t(std::min<qint64>(kReadBlock, to - at)), at);
                        if (got <= 0)
                            break;
                        feeds += qint64(CountByte(block.get(), std::size_t(got), '\n'));
                        at += got;
                    }
                    return feeds;
                });
            read = std::min(read, readSeconds);
            if (readSum != lines)
                std::fprintf(stderr, "mapped and read counts differ\n");
        }
        std::printf("probe %d %.6f mapped %.6f read %.6f lines %lld\n", threads,
                    std::min(mapped, read), mapped, read, static_cast<long long>(lines));
        std::fflush(stdout);
    }
    ::close(fd);
    return 0;
}
