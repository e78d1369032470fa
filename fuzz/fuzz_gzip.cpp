// A gzip log read in place over arbitrary bytes: the pass from the start ends (damage ends it
// early), every read through the access points agrees with it, and the count is that of its
// text.

#include <cstdint>

#include <QByteArray>

#include "fuzz/memfile.h"
#include "logdata/gzipsource.h"
#include "logdata/linecount.h"
#include "logdata/memorysource.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto gzip = std::make_shared<GzipOpener>(
        MemoryLog::Opener(std::make_shared<MemoryLog>(QStringLiteral("fuzz.gz"), bytes)), kTuning);
    const QByteArray text = ReadWhole(*gzip->Open());
    const std::shared_ptr<const GzipIndex> index = gzip->Index();
    FUZZ_CHECK(index->complete);
    FUZZ_CHECK(index->covered == text.size());
    FUZZ_CHECK(gzip->Damage().isEmpty() == !index->damage.has_value());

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
