#pragma once

// An event log file (.evtx): a 4 KiB file header, then chunks of 64 KiB that each hold their
// own records, templates and names, so that each chunk can be read on its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/eventfile.h"
#include "platform/evtx/binxml.h"
#include "platform/evtx/xmlwriter.h"

namespace rillview::evtx {

constexpr std::size_t kFileHeaderSize = 4096;
constexpr std::size_t kChunkSize = 65536;

// Where the records of a chunk start, in order, up to the first damaged one. Empty for a chunk
// without the chunk signature.
std::vector<std::uint32_t> RecordOffsets(std::span<const std::uint8_t> chunk);

// Whether a chunk with its signature has a header that makes the whole file unreadable.
bool ChunkHeaderDamaged(std::span<const std::uint8_t> chunk);

// The number of records a chunk's header claims (from its first and last record numbers), as
// many as could fit at most; 0 for a chunk without the chunk signature.
std::uint32_t HeaderRecordCount(std::span<const std::uint8_t> chunk);

// One chunk's bytes and records, with the templates and names parsed for them so far.
class Chunk final : public EventPart {
public:
    // Takes the chunk's kChunkSize bytes.
    explicit Chunk(std::unique_ptr<std::uint8_t[]> bytes, Faults faults = {},
                   std::shared_ptr<TemplateStore> store = {});
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    std::size_t eventCount() const override { return offsets_.size(); }
    // The XML of record `index`; nothing when its binary XML is damaged.
    std::optional<std::u16string> renderXml(std::size_t index) override;
    bool renderXmlInto(std::size_t index, Utf16Buffer& out) override;

private:
    const std::unique_ptr<std::uint8_t[]> storage_;
    const std::span<const std::uint8_t> bytes_;
    const std::vector<std::uint32_t> offsets_;
    std::mutex mutex_;
    ChunkParser parser_;
    Fragment record_;
    XmlWriter writer_{parser_};
};

// Why a file cannot be read as an event log.
enum class OpenFailure {
    None,
    NotEventLog, // no file signature
    Corrupt,     // the signature is there, but a header cannot be used
    ReadError,   // the file could not be read
};

// An event log opened for reading: its headers checked, its chunks read whole on demand.
class LogFile final : public EventFile {
public:
    // Takes a descriptor of a regular file (closed with the object). Check failure() first.
    explicit LogFile(int fd, Faults faults = {});
    ~LogFile() override;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    OpenFailure failure() const { return failure_; }
    std::int64_t partCount() const override { return std::int64_t(chunkCount_); }
    // The chunk at `index`, read whole; null when it can no longer be read (the file shrank).
    std::shared_ptr<EventPart> part(std::int64_t index) override { return readChunk(index); }
    // A chunk whose templates come from, and go to, the reader's store in `memory`.
    std::shared_ptr<EventPart> readPart(std::int64_t index,
                                        std::shared_ptr<PartMemory>& memory) override;
    std::shared_ptr<Chunk> readChunk(std::int64_t index,
                                     std::shared_ptr<TemplateStore> store = {}) const;
    // The number of records in chunks [first, first + count) as their headers give it: the
    // exact count unless a chunk is damaged, for progress.
    std::int64_t eventCount(std::int64_t first, std::int64_t count) override;

private:
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
    OpenFailure check(std::uint64_t fileSize);

    int fd_;
    Faults faults_;
    std::size_t chunkCount_ = 0;
    std::vector<std::uint32_t> counted_; // records by chunk, from the chunk headers
    OpenFailure failure_ = OpenFailure::None;
};

// Opens the .evtx file behind `fd` (which stays the caller's) for the event-log stand-in; null
// with a Windows error code in `error` when it cannot be read as one.
std::shared_ptr<EventFile> OpenEventFile(int fd, Faults faults, std::uint32_t& error);

} // namespace rillview::evtx
