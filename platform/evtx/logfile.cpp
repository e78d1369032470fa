/*
 * Opens an event log from a file descriptor, checks its headers, and hands out its chunks one at a
 * time for rendering records as XML. LogFile validates the file header and the header of each
 * chunk it will serve while it is constructed, and leaves the outcome in `failure_`, which
 * OpenEventFile turns into an error code. Later, readPart loads a chunk whole into memory, and
 * Chunk finds where its records start before any is rendered. Rendering then goes through the
 * chunk's parser into a fragment and from there through its writer into text, under the chunk's
 * lock.
 */
#include "platform/evtx/logfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/evtx/bytes.h"

namespace rillview::evtx {
namespace {

constexpr std::uint8_t kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
constexpr std::uint8_t kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', 0};
// Read little-endian, so the bytes at the start of a record are 2a 2a 00 00.
constexpr std::uint32_t kRecordSignature = 0x00002a2a;
constexpr std::size_t kChunkHeaderSize = 512;
constexpr std::size_t kRecordHeaderSize = 24;
constexpr std::uint32_t kDirtyFlag = 0x0001;

bool hasChunkSignature(std::span<const std::uint8_t> chunk) {
    return chunk.size() >= sizeof kChunkSignature &&
           std::memcmp(chunk.data(), kChunkSignature, sizeof kChunkSignature) == 0;
}

// Where the binary XML of the record at `offset` ends. A record too short to hold any has none;
// the reference reader takes it to run to the end of the chunk.
std::size_t binaryXmlEnd(std::span<const std::uint8_t> chunk, std::uint32_t offset, Faults faults) {
    const std::uint32_t size = Le32(&chunk[offset + 4]);
    // A record is its 24-byte header, the XML, and a closing 4-byte copy of its size. With size
    // 100 at offset 512, the XML runs from 536 to 608; with size 28 it is empty.
    if (size >= kRecordHeaderSize + 4)
        return offset + size - 4;
    return faults.reference ? chunk.size() : offset + kRecordHeaderSize;
}

} // namespace

std::vector<std::uint32_t> RecordOffsets(std::span<const std::uint8_t> chunk) {
    std::vector<std::uint32_t> offsets;
    if (!hasChunkSignature(chunk) || chunk.size() < kChunkHeaderSize)
        return offsets;
    // Records are taken up to the one the header names as the last; free space may hold stale
    // copies of older records past it.
    const std::uint32_t last = Le32(&chunk[44]);
    std::size_t offset = kChunkHeaderSize;
    // `last` is the offset of the last record itself, hence `<=`. The second condition keeps the
    // header reads inside the chunk and the subtraction below from wrapping.
    while (offset <= last && offset + kRecordHeaderSize <= chunk.size()) {
        const std::uint32_t size = Le32(&chunk[offset + 4]);
        // The first bad record ends the walk, and those before it are kept. The minimum size makes
        // each step advance and keeps the read of the closing size within the record.
        if (Le32(&chunk[offset]) != kRecordSignature || size < kRecordHeaderSize ||
            size > chunk.size() - offset || Le32(&chunk[offset + size - 4]) != size)
            break;
        offsets.push_back(std::uint32_t(offset));
        offset += size;
    }
    return offsets;
}

// A chunk without the signature does not count as damaged: check() lets it pass, and it simply
// yields no records.
bool ChunkHeaderDamaged(std::span<const std::uint8_t> chunk) {
    if (!hasChunkSignature(chunk) || chunk.size() < 52)
        return false;
    const std::uint32_t headerSize = Le32(&chunk[40]);
    const std::uint32_t freeSpace = Le32(&chunk[48]);
    return headerSize != 128 || freeSpace < kChunkHeaderSize || freeSpace > kChunkSize;
}

std::uint32_t HeaderRecordCount(std::span<const std::uint8_t> chunk) {
    if (!hasChunkSignature(chunk) || chunk.size() < 24)
        return 0;
    const std::uint64_t first = Le64(&chunk[8]);
    const std::uint64_t last = Le64(&chunk[16]);
    // Caps the count at what fits in a chunk with the smallest records, 24 + 4 bytes each, so a
    // wild range in the header cannot inflate totals. Numbers 101 to 110 give 10 records.
    constexpr std::uint64_t kMost = (kChunkSize - kChunkHeaderSize) / (kRecordHeaderSize + 4);
    return last < first ? 0 : std::uint32_t(std::min(last - first + 1, kMost));
}

// `bytes` must hold kChunkSize bytes. Each initializer uses the member before it, and C++
// initializes in declaration order, so the class must declare them in this order.
Chunk::Chunk(std::unique_ptr<std::uint8_t[]> bytes, Faults faults,
             std::shared_ptr<TemplateStore> store)
    : storage_(std::move(bytes)), bytes_(storage_.get(), kChunkSize),
      offsets_(RecordOffsets(bytes_)), parser_(bytes_, faults, std::move(store)) {}

std::optional<std::u16string> Chunk::renderXml(std::size_t index) {
    Utf16Buffer xml;
    if (!renderXmlInto(index, xml))
        return std::nullopt;
    return xml.toString();
}

// `out` is meaningful only when this returns true, as nothing clears it again once Damaged is
// caught.
bool Chunk::renderXmlInto(std::size_t index, Utf16Buffer& out) {
    out.clear();
    if (index >= offsets_.size())
        return false;
    // Held through parsing and writing, because calls share `record_`, `writer_` and the parser's
    // caches of templates and names.
    const std::lock_guard lock(mutex_);
    try {
        const std::uint32_t offset = offsets_[index];
        const std::size_t end = binaryXmlEnd(bytes_, offset, parser_.faults());
        if (end == offset + kRecordHeaderSize)
            return false; // no binary XML at all
        parser_.parse(offset + kRecordHeaderSize, end, record_);
        writer_.document(record_, out);
        return true;
    } catch (const Damaged&) {
        return false;
    }
}

// Takes ownership of `fd`, which the destructor closes even when the check failed.
LogFile::LogFile(int fd, Faults faults) : fd_(fd), faults_(faults) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        failure_ = OpenFailure::ReadError;
        return;
    }
    failure_ = check(std::uint64_t(info.st_size));
}

LogFile::~LogFile() {
    ::close(fd_);
}

bool LogFile::readAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        // pread leaves the file position alone, which matters because a duplicated descriptor
        // shares it with the caller's. Short reads continue where they stopped; end of file counts
        // as failure.
        const ssize_t n =
            ::pread(fd_, into.data() + done, into.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

OpenFailure LogFile::check(std::uint64_t fileSize) {
    std::vector<std::uint8_t> header(kFileHeaderSize);
    if (fileSize < kFileHeaderSize)
        return OpenFailure::Corrupt;
    if (!readAt(0, header))
        return OpenFailure::ReadError;
    if (std::memcmp(header.data(), kFileSignature, sizeof kFileSignature) != 0)
        return OpenFailure::NotEventLog;
    // Checksums are not checked: a log copied while it was written still gives its events.
    const std::uint16_t blockSize = Le16(&header[40]);
    const std::uint16_t declaredChunks = Le16(&header[42]);
    const std::uint32_t flags = Le32(&header[120]);
    // Rounds down, so an incomplete chunk at the end of the file is left out.
    const std::size_t chunksInFile = std::size_t((fileSize - kFileHeaderSize) / kChunkSize);
    if (blockSize > fileSize)
        return OpenFailure::Corrupt; // the chunks would start past the end
    // Any other block size still opens successfully, as a log with no chunks.
    if (blockSize != kFileHeaderSize)
        chunkCount_ = 0;
    else if (flags & kDirtyFlag)
        chunkCount_ = chunksInFile; // a dirty header may not count the chunks written last
    else
        chunkCount_ = std::min<std::size_t>(declaredChunks, chunksInFile);
    // Enough for the header fields read below, the last of which ends at byte 52.
    std::uint8_t chunkHeader[64];
    counted_.reserve(chunkCount_);
    for (std::size_t i = 0; i < chunkCount_; ++i) {
        if (!readAt(kFileHeaderSize + std::uint64_t(i) * kChunkSize, chunkHeader))
            return OpenFailure::ReadError;
        if (ChunkHeaderDamaged(chunkHeader))
            return OpenFailure::Corrupt;
        counted_.push_back(HeaderRecordCount(chunkHeader));
    }
    return OpenFailure::None;
}

std::shared_ptr<EventPart> LogFile::readPart(std::int64_t index,
                                             std::shared_ptr<PartMemory>& memory) {
    // The caller holds `memory` between calls, so templates parsed in one chunk serve the next. A
    // store of another type, or made for the other `reference` setting, is replaced.
    auto store = std::dynamic_pointer_cast<TemplateStore>(memory);
    if (!store || store->faults().reference != faults_.reference) {
        store = std::make_shared<TemplateStore>(faults_);
        memory = store;
    }
    return readChunk(index, std::move(store));
}

std::shared_ptr<Chunk> LogFile::readChunk(std::int64_t index,
                                          std::shared_ptr<TemplateStore> store) const {
    if (index < 0 || std::size_t(index) >= chunkCount_)
        return nullptr;
    // Read whole before it is looked at, so it needs no clearing first.
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize);
    if (!readAt(kFileHeaderSize + std::uint64_t(index) * kChunkSize,
                std::span(bytes.get(), kChunkSize)))
        return nullptr;
    return std::make_shared<Chunk>(std::move(bytes), faults_, std::move(store));
}

std::int64_t LogFile::eventCount(std::int64_t first, std::int64_t count) {
    const auto begin = std::clamp<std::int64_t>(first, 0, std::int64_t(counted_.size()));
    // Clamping cuts the range to existing chunks: with 10 chunks, first 8 and count 5 sum chunks 8
    // and 9. A negative count gives 0. The sums come from chunk headers, so they can differ from
    // the records a chunk actually yields.
    const auto end = std::clamp<std::int64_t>(first + count, begin, std::int64_t(counted_.size()));
    std::int64_t records = 0;
    for (std::int64_t i = begin; i < end; ++i)
        records += counted_[std::size_t(i)];
    return records;
}

std::shared_ptr<EventFile> OpenEventFile(int fd, Faults faults, std::uint32_t& error) {
    // Works on a duplicate, so the caller still owns `fd` and must close it. On the failing paths
    // below, dropping `file` closes the duplicate.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = 4; // the system cannot open the file
        return nullptr;
    }
    auto file = std::make_shared<LogFile>(own, faults);
    switch (file->failure()) {
    case OpenFailure::None:
        return file;
    case OpenFailure::NotEventLog:
        error = winerror::InvalidData;
        return nullptr;
    case OpenFailure::Corrupt:
        error = winerror::FileCorrupt;
        return nullptr;
    case OpenFailure::ReadError:
        error = 30; // the system cannot read from the specified device
        return nullptr;
    }
    return nullptr;
}

} // namespace rillview::evtx
