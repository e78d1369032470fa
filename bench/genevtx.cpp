// Writes a large event log for the benchmarks from the chunks of smaller ones: every chunk of the
// given .evtx files that holds records, taken in turn until the file reaches the size, behind a
// file header that counts them (clean, so that a reader takes exactly those chunks, and with its
// checksum).
//   genevtx <output.evtx> <size, e.g. 1G, 300M> <input.evtx>...
// Each chunk carries its own templates and names, so the copies read as the originals do; the
// same inputs give the same bytes.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace {

constexpr qint64 kHeaderSize = 4096;
constexpr qint64 kChunkSize = 65536;
constexpr qint64 kMaxChunks = 65535; // the header counts chunks in 16 bits

qint64 parseSize(const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    switch (*end) {
    case 'G':
    case 'g':
        value *= 1 << 30;
        break;
    case 'M':
    case 'm':
        value *= 1 << 20;
        break;
    case 'K':
    case 'k':
        value *= 1 << 10;
        break;
    default:
        break;
    }
    return qint64(value);
}

// The chunks of a file that carry the chunk signature and at least one record.
std::vector<QByteArray> chunksWithRecords(const QString& path) {
    std::vector<QByteArray> chunks;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return chunks;
    const QByteArray bytes = file.readAll();
    for (qint64 at = kHeaderSize; at + kChunkSize <= bytes.size(); at += kChunkSize) {
        const QByteArray chunk = bytes.mid(at, kChunkSize);
        if (chunk.startsWith(QByteArray("ElfChnk\0", 8)) && chunk.mid(512, 2) == "**")
            chunks.push_back(chunk);
    }
    return chunks;
}

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320).
quint32 crc32(const char* data, qint64 size) {
    quint32 crc = 0xFFFFFFFFu;
    for (qint64 i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray fileHeader(qint64 chunks) {
    QByteArray header(kHeaderSize, '\0');
    char* p = header.data();
    std::memcpy(p, "ElfFile\0", 8);
    qToLittleEndian<quint64>(0, p + 8);                     // first chunk number
    qToLittleEndian<quint64>(quint64(chunks - 1), p + 16);  // last chunk number
    qToLittleEndian<quint64>(1, p + 24);                    // next record identifier
    qToLittleEndian<quint32>(128, p + 32);                  // header size
    qToLittleEndian<quint16>(1, p + 36);                    // minor version
    qToLittleEndian<quint16>(3, p + 38);                    // major version
    qToLittleEndian<quint16>(quint16(kHeaderSize), p + 40); // chunk data offset
    qToLittleEndian<quint16>(quint16(chunks), p + 42);      // number of chunks
    qToLittleEndian<quint32>(crc32(p, 120), p + 124);       // checksum of the fields above
    return header;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.evtx SIZE INPUT.evtx...\n", argv[0]);
        return 2;
    }
    std::vector<QByteArray> chunks;
    for (int i = 3; i < argc; ++i) {
        for (QByteArray& chunk : chunksWithRecords(QString::fromLocal8Bit(argv[i])))
            chunks.push_back(std::move(chunk));
    }
    if (chunks.empty()) {
        std::fprintf(stderr, "no chunk with records in the inputs\n");
        return 1;
    }
    const qint64 wanted =
        std::min(kMaxChunks, std::max<qint64>(1, (parseSize(argv[2]) - kHeaderSize) / kChunkSize));
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(fileHeader(wanted)) != kHeaderSize) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    for (qint64 i = 0; i < wanted; ++i) {
        if (out.write(chunks[std::size_t(i) % chunks.size()]) != kChunkSize) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    }
    std::printf("%s: %lld chunks from %zu distinct ones, %lld bytes\n", argv[1],
                static_cast<long long>(wanted), chunks.size(),
                static_cast<long long>(kHeaderSize + wanted * kChunkSize));
    return 0;
}
