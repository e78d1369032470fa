// One very long line: open it as the main window does (count, then the first rows through the
// range reader, cut at the row limit), or search it, and report the time and the peak memory.
//   bench_longline --generate <folder> <MiB>      writes longline.txt and longline-utf16.txt
//   bench_longline <file> <raw|utf8|utf16> [--search <text>]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>

#include "bench/memoryuse.h"
#include "logdata/logdocument.h"
#include "logdata/rows/rowcache.h"
#include "logdata/search/search.h"
#include "logdata/text/rangereader.h"

using namespace rillview;

namespace {

// Log-like text without a line break, the needle a few bytes before the end.
bool Generate(const QString& folder, qint64 mebibytes) {
    const QByteArray pattern =
        "{\"ts\":\"2024-05-01T12:00:00Z\",\"level\":\"info\",\"msg\":\"request "
        "served\",\"path\":\"/api/v1/items\",\"ms\":42},";
    QByteArray block;
    while (block.size() < (1 << 20))
        block += pattern;
    block.truncate(1 << 20);
    QFile utf8(folder + "/longline.txt");
    QFile utf16(folder + "/longline-utf16.txt");
    if (!utf8.open(QIODevice::WriteOnly) || !utf16.open(QIODevice::WriteOnly))
        return false;
    const QString wide = QString::fromLatin1(block);
    const QByteArray wideBytes(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2);
    utf16.write("\xFF\xFE");
    for (qint64 i = 0; i < mebibytes; ++i) {
        QByteArray piece = block;
        if (i == mebibytes - 1)
            piece.replace(piece.size() - 16, 11, "needle-here");
        utf8.write(piece);
        if (i % 2 == 0) { // the UTF-16 file holds the same number of bytes, half the characters
            const QString text = QString::fromLatin1(piece);
            utf16.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
    }
    if (mebibytes % 2 == 0) { // its needle too
        const QString tail = QStringLiteral("needle-here");
        utf16.write(reinterpret_cast<const char*>(tail.utf16()), tail.size() * 2);
    }
    return utf8.error() == QFile::NoError && utf16.error() == QFile::NoError;
}

ReadMode ModeNamed(const char* name) {
    if (std::strcmp(name, "utf8") == 0)
        return ReadMode{false, TextEncoding::Utf8};
    if (std::strcmp(name, "utf16") == 0)
        return ReadMode{false, TextEncoding::Unicode};
    return ReadMode{true, TextEncoding::Ansi};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return Generate(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong()) ? 0 : 1;
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: bench_longline <file> <raw|utf8|utf16> [--search <text>]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const ReadMode mode = ModeNamed(argv[2]);
    QElapsedTimer timer;
    try {
        if (argc == 5) {
            SearchRequest request;
            request.text = QString::fromLocal8Bit(argv[4]);
            request.caseSensitive = true;
            request.mode = mode;
            SearchResultList results;
            timer.start();
            const SearchOutcome outcome = SearchFile(path, request, results);
            std::printf("search_s %.3f\nmatches %lld\n", timer.nsecsElapsed() / 1e9,
                        static_cast<long long>(outcome.count));
        } else {
            qint64 lineCount = 0;
            LineCheckpoints checkpoints;
            timer.start();
            rillview::CountLogFile(path, mode, lineCount, checkpoints);
            const rillview::RowCacheItems cache =
                rillview::InitialRowCache(lineCount, [&](qint64 first, qint64 last) {
                    return ReadRows(*OpenSource(path), mode, first, last, &checkpoints,
                                    {.capLongRows = true});
                });
            std::printf("open_s %.3f\nlines %lld\nrow0_chars %lld\n", timer.nsecsElapsed() / 1e9,
                        static_cast<long long>(lineCount),
                        static_cast<long long>(cache.empty() ? 0 : cache[0].rowtext.size()));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("peak_rss_kib %ld\n", PeakRssKiB());
    return 0;
}
