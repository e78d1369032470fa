// A gzip log read in place: the pass from the start ends (damage ends it early), its text is what
// zlib's one-shot inflate makes of the same bytes (all of it when nothing is damaged, else the
// first part of it), every read through the access points agrees with it, and the count is
// that of its text.
//
// An input that starts with the gzip magic is the file itself. Any other is text compressed
// here and then damaged:
//   0    members (1 to 3), level, and full flushes every 200 bytes (64), so that access points
//        fall between blocks and members
//   1    bits to flip (0 to 3), and the deflate window (512 bytes to 32 KiB)
//   2-7  where: a little-endian 16-bit place for each, taken modulo the compressed bits
//   8-   the text

#include <algorithm>
#include <cstdint>

#include <QByteArray>

#include <zlib.h>

#include "fuzz/memfile.h"
#include "logdata/sources/gzipsource.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/linecount.h"

namespace {

using namespace rillview;

// Points close together, so that a few KiB of input have several.
constexpr GzipTuning kTuning{512, 1 << 20};

QByteArray ReadWhole(ByteSource& source) {
    QByteArray text;
    char block[4096];
    for (;;) {
        const std::size_t got = source.ReadAt(ByteOffset(text.size()), block, sizeof block);
        if (got == 0)
            return text;
        text.append(block, qsizetype(got));
    }
}

qint64 LinesOf(const SharedOpener& opener) {
    qint64 lines = 0;
    CountLines(*opener->Open(), ReadMode{}, lines);
    return lines;
}

// The text zlib inflates from the bytes in one go, member after member as gzip -d does; `clean`
// when every byte belonged to a whole member that passed its checks.
QByteArray InflateAll(const QByteArray& bytes, bool& clean) {
    QByteArray text;
    clean = false;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return text;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    static char out[16384];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        text.append(out, qsizetype(sizeof out - stream.avail_out));
        if (status == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                clean = true;
                break;
            }
            inflateReset(&stream); // the next member
            continue;
        }
        if (status != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0))
            break; // damaged, or cut short
    }
    inflateEnd(&stream);
    return text;
}

// One gzip member of the text, with full flushes every `flushEvery` bytes when asked.
// A small window and little hash memory keep each run cheap, and vary the headers and blocks.
QByteArray Member(QByteArrayView text, int level, int windowBits, qsizetype flushEvery) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + windowBits, 1, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // A full flush adds at most a few bytes past the bound.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(text.size()))) +
                       8 * (text.size() / flushEvery + 2),
                   '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    for (qsizetype at = 0;;) {
        const qsizetype take = std::min(flushEvery, text.size() - at);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        stream.avail_in = uInt(take);
        at += take;
        const bool last = at >= text.size();
        deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
        if (last)
            break;
    }
    out.truncate(out.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

constexpr std::size_t kCompressHeader = 8;

// The file an input stands for (see the top of this file).
QByteArray FileOf(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (input.startsWith("\x1f\x8b") || size < kCompressHeader)
        return input;
    const int members = 1 + data[0] % 3;
    const int level = data[0] / 3 % 10;
    const int windowBits = 9 + data[1] / 4 % 7;
    const QByteArrayView text = QByteArrayView(input).sliced(kCompressHeader);
    const qsizetype flushEvery = data[0] & 64 ? 200 : text.size() + 1;
    QByteArray file;
    const qsizetype part = text.size() / members + 1;
    for (int m = 0; m < members; ++m) {
        const qsizetype from = std::min(text.size(), m * part);
        file += Member(text.sliced(from, std::min(part, text.size() - from)), level, windowBits,
                       flushEvery);
    }
    for (int flip = 0; flip < data[1] % 4 && !file.isEmpty(); ++flip) {
        const std::size_t bit = (data[2 + 2 * flip] | data[3 + 2 * flip] << 8) % (file.size() * 8);
        file[qsizetype(bit / 8)] = char(file[qsizetype(bit / 8)] ^ (1 << bit % 8));
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = FileOf(data, size);
    const auto gzip = std::make_shared<GzipOpener>(
        MemoryLog::Opener(std::make_shared<MemoryLog>(QStringLiteral("fuzz.gz"), bytes)), kTuning);
    const QByteArray text = ReadWhole(*gzip->Open());
    const std::shared_ptr<const GzipIndex> index = gzip->Index();
    FUZZ_CHECK(index->complete);
    FUZZ_CHECK(index->covered == text.size());
    FUZZ_CHECK(gzip->Damage().isEmpty() == !index->damage.has_value());
    bool clean = false;
    const QByteArray inflated = InflateAll(bytes, clean);
    FUZZ_CHECK(text == inflated.first(std::min(text.size(), inflated.size())));
    if (clean || !index->damage)
        FUZZ_CHECK(text == inflated);
    if (clean)
        FUZZ_CHECK(!index->damage);

    // Backwards, so that every read starts again from a point.
    const std::unique_ptr<ByteSource> source = gzip->Open();
    char byte = 0;
    FUZZ_CHECK(source->ReadAt(ByteOffset(text.size()), &byte, 1) == 0);
    for (qint64 at = text.size() - 1; at >= 0; at -= 331) {
        FUZZ_CHECK(source->ReadAt(ByteOffset(at), &byte, 1) == 1);
        FUZZ_CHECK(byte == text[at]);
    }
    const auto plain = MemoryLog::Opener(std::make_shared<MemoryLog>(QStringLiteral("t"), text));
    FUZZ_CHECK(LinesOf(gzip) == LinesOf(plain));
    return 0;
}
