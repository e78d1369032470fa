/*
 * Fetches the text of result lines by byte offset, holding a window of the log in memory so that
 * lines close together can share a read. ReadRow and ReadWhole both go through Read and differ in
 * how much they keep and in how they treat a longer line. Read takes the line from the window when
 * LineInWindow can hold it there, and otherwise turns to ReadLong, which reads from the source
 * directly. Calls move the shared window, so pointers into it last only until the next
 * LineInWindow.
 */
#include "logdata/results/resultreader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "logdata/text/linereader.h"
#include "logdata/text/rangereader.h"

namespace rillview {

namespace {

std::size_t LengthToFeed(const char* begin, const char* end) {
    const void* feed = std::memchr(begin, '\n', std::size_t(end - begin));
    return feed ? std::size_t(static_cast<const char*>(feed) - begin) : std::size_t(end - begin);
}

} // namespace

// Raw mode counts as one byte per unit whatever the encoding, which lets it use the window.
ResultReader::ResultReader(const SourceOpener& opener, const ReadMode& mode, ByteOffset limit)
    : source_(OpenUpTo(opener, limit)), mode_(mode),
      unitWidth_(mode.raw ? 1 : UnitWidth(mode.encoding)) {}

ResultReader::~ResultReader() = default;

Row ResultReader::ReadRow(const LineRef& ref) {
    qint64 fullUnits = 0;
    QString kept = Read(ref.byteOffset, kRowCharLimit, fullUnits);
    return RowOfRead(std::move(kept), fullUnits, ref.lineNumber);
}

QString ResultReader::ReadWhole(ByteOffset offset, qint64 byteLimit) {
    // A limit of 101 bytes keeps 50 units, and a line of 51 throws.
    const qint64 keep =
        byteLimit < 0 ? std::numeric_limits<qint64>::max() : byteLimit / qint64(sizeof(QChar));
    qint64 fullUnits = 0;
    QString line = Read(offset, keep, fullUnits);
    if (fullUnits > keep)
        throw TextTooLargeError(byteLimit);
    return line;
}

QString ResultReader::Read(ByteOffset offset, qint64 keepUnits, qint64& fullUnits) {
    fullUnits = 0;
    if (offset == kUndecodableLine)
        return QString();
    try {
        // Two-byte encodings bypass the window: there a byte 0A may be half of another character.
        if (unitWidth_ == 2 || !LineInWindow(offset.value()))
            return ReadLong(offset, keepUnits, fullUnits);
        // Taken only after LineInWindow, which may move the window or replace its buffer.
        const char* begin = window_.get() + (offset.value() - windowOffset_);
        const char* end = window_.get() + size_;
        const std::size_t length =
            mode_.raw ? LengthToFeed(begin, end) : FindLineBreak(begin, std::size_t(end - begin));
        QString line;
        if (mode_.raw)
            AppendRawText(line, begin, begin + length);
        else
            line = DecodeUnits(begin, length, mode_.encoding, offset.value(), mode_.invalidUtf8);
        fullUnits = line.size();
        if (fullUnits > keepUnits) {
            line.truncate(qsizetype(keepUnits));
            // With 10 units kept and a surrogate pair at units 9 and 10 (from 0), the cut would
            // leave half a character.
            DropCutSurrogate(line);
        }
        return line;
    } catch (const DecodeError&) {
        // The search decoded this line, so the bytes are no longer those it read.
        throw StaleResultsError(FileChangedText());
    }
}

QString ResultReader::ReadLong(ByteOffset offset, qint64 keepUnits, qint64& fullUnits) {
    if (mode_.raw)
        return ReadRawLineAt(*source_, offset, keepUnits, fullUnits);
    // Offset 0 is where the search began, after the encoding's own mark if any.
    LineReader reader(*source_, mode_.encoding, LineReader::BomRule::SkipOwnMarkOnly, offset,
                      mode_.invalidUtf8);
    return reader.AtEnd() ? QString() : reader.ReadLineCapped(keepUnits, fullUnits);
}

bool ResultReader::HasBreak(const char* begin, const char* end) const {
    const std::size_t size = std::size_t(end - begin);
    // Also keeps the null window_ before the first read out of the search.
    if (size == 0)
        return false;
    return mode_.raw ? std::memchr(begin, '\n', size) != nullptr
                     : FindLineBreak(begin, size) < size;
}

// Whether the window holds the line at `offset` whole: up to its break, or to the end of the
// log. Lines read in log order mostly lie in the window already; otherwise it starts afresh at
// the line and grows, up to kMaxWindow, until the break is in.
bool ResultReader::LineInWindow(qint64 offset) {
    // An offset right at the window's end passes only if the log ends there too.
    const qint64 windowEnd = windowOffset_ + qint64(size_);
    if (offset >= windowOffset_ && offset <= windowEnd) {
        const char* from = window_.get() + (offset - windowOffset_);
        if (windowAtEnd_ || HasBreak(from, window_.get() + size_))
            return true;
    }
    windowOffset_ = offset;
    size_ = 0;
    windowAtEnd_ = false;
    while (!windowAtEnd_ && !HasBreak(window_.get(), window_.get() + size_)) {
        // Tested before reading, so the last read may carry the window past kMaxWindow.
        if (size_ >= kMaxWindow)
            return false;
        // Asks for at least as much as is held, so a full read doubles the window or more, and few
        // rounds search it again.
        const std::size_t want = std::max<std::size_t>(4 * kRawBlockSize, size_);
        if (size_ + want > capacity_) {
            auto grown = std::make_unique_for_overwrite<char[]>(size_ + want);
            if (size_ > 0)
                std::memcpy(grown.get(), window_.get(), size_);
            window_ = std::move(grown);
            capacity_ = size_ + want;
        }
        const std::size_t got =
            source_->ReadAt(ByteOffset(windowOffset_ + qint64(size_)), window_.get() + size_, want);
        size_ += got;
        // A short read is taken as the end of the log, where a line needs no break to be whole.
        windowAtEnd_ = got < want;
    }
    return true;
}

} // namespace rillview
