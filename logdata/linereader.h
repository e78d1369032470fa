#pragma once

#include "logdata/textencoding.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace rillview {

// A file opened read-only by name, closed when it goes out of scope.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path); // throws FileError
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Throws FileError.
    std::size_t ReadAt(qint64 offset, char* buffer, std::size_t size);
    qint64 CurrentSize() const;
    // Time of the last change to the contents, in nanoseconds since the epoch.
    qint64 ModifiedTimeNs() const;
    void AdviseSequential();
    const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
};

// Block size of the raw byte passes: counting, range reading and search.
constexpr std::size_t kRawBlockSize = 64 * 1024;

// Byte primitives of the line rules, vectorised where the processor allows.
std::size_t CountByte(const char* data, std::size_t size, char byte);
// Index of the first CR or LF, or `size`.
std::size_t FindLineBreak(const char* data, std::size_t size);
// Line ends in the bytes: every LF, and every CR not directly followed by an LF of these bytes.
std::size_t CountLineBreaks(const char* data, std::size_t size);

struct MarkChoice {
    TextEncoding encoding;
    int markLength;
};
// Which encoding reads a file that starts with `head`, and how many bytes of mark to skip.
MarkChoice ChooseByMark(QByteArrayView head, TextEncoding encoding, bool detect);
// The same choice for an open file, from its first bytes. Throws FileError.
MarkChoice ProbeMark(ReadOnlyFile& file, TextEncoding encoding, bool detect);

// Appends raw bytes as U+0000..U+00FF, leaving out every CR (raw lines end at LF alone), at
// most `room` characters of them; returns how many characters the bytes hold in all.
qint64 AppendRawText(QString& text, const char* begin, const char* end,
                     qint64 room = std::numeric_limits<qint64>::max());

// Reads `file` from `offset` in blocks of kRawBlockSize into `block`, and hands each block with
// its line-feed count to visit(blockOffset, data, size, feeds) until visit returns false or the
// file ends.
template <typename Visit>
void ForEachRawBlock(ReadOnlyFile& file, qint64 offset, char* block, Visit visit) {
    for (;;) {
        const std::size_t got = file.ReadAt(offset, block, kRawBlockSize);
        if (got == 0)
            return;
        const qint64 feeds = qint64(CountByte(block, got, '\n'));
        if (!visit(offset, static_cast<const char*>(block), got, feeds))
            return;
        offset += qint64(got);
    }
}

} // namespace rillview

// Decoded lines of a file; CR, LF or CR LF end a line; a break at the very end starts no line.
class LineReader {
public:
    enum class BomRule { Detect, SkipOwnMarkOnly };
    // Detect: a UTF-8 / UTF-16 LE / UTF-16 BE mark at the file start replaces the encoding and
    // is skipped. SkipOwnMarkOnly: only the mark of `encoding` itself is skipped. A startOffset
    // above 0 must be a line start; no mark handling then. Throws rillview::FileError.
    LineReader(const QString& path, TextEncoding encoding, BomRule rule, qint64 startOffset = 0);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool AtEnd();
    // Throws rillview::DecodeError naming the byte offset; the failed line is then passed over.
    QString ReadLine();
    // Reads the next line holding at most `keepUnits` of its UTF-16 units (fewer by one where a
    // cut would split a surrogate pair); `fullUnits` receives its whole length. The rest is
    // passed over in blocks, checked as ReadLine checks it, so memory stays flat in the length
    // of the line. Throws like ReadLine.
    QString ReadLineCapped(qint64 keepUnits, qint64& fullUnits);
    // Hands the next line to `visit` in decoded pieces of bounded size (one piece for a line
    // that fits a block), in order. Throws like ReadLine, possibly after some pieces.
    void ReadLineInPieces(const std::function<void(QString piece)>& visit);
    // Passes over up to `count` lines without decoding them (UTF-8 is still checked, UTF-7 still
    // decoded); returns how many it passed. Throws like ReadLine.
    qint64 SkipLines(qint64 count);
    TextEncoding encoding() const { return encoding_; }

    // Lines read or skipped so far; a line that failed to decode is not counted.
    qint64 linesPassed() const { return linesPassed_; }
    // File offset of the next byte not yet taken into the buffer.
    qint64 bytesRead() const { return readOffset_; }
    // File offset where the line of the last ReadLine began; -1 for UTF-7, whose offsets are
    // lost in decoding.
    qint64 lastLineStart() const { return lastLineStart_; }
    // Called while skipping, at most once per `spacing` bytes, with a line start that a reader
    // opened there (same encoding in use) would continue from exactly. Never for UTF-7.
    void SetLineStartSink(std::function<void(qint64 byteOffset, qint64 lineNumber)> sink,
                          qint64 spacing);
    // Called with bytesRead() after every read from the file; it may throw to stop the reader.
    void SetReadSink(std::function<void(qint64 bytesRead)> sink) { readSink_ = std::move(sink); }

private:
    bool Fill();
    void SettlePendingCR();
    std::size_t FindBreak(std::size_t from, std::size_t to) const;
    std::size_t CountBreaks(std::size_t from, std::size_t to) const;
    std::size_t AlignedEnd() const;
    bool UnitIs(std::size_t at, char16_t unit) const;
    QString DecodeLine(std::size_t from, std::size_t to) const;
    void ValidateSkipped(std::size_t from, std::size_t to);
    void PassOverRestOfLine();
    void OfferLineStart(std::size_t windowStart, std::size_t windowEnd);
    qint64 UnitsIn(std::size_t from, std::size_t to) const;
    template <typename Take> void WalkLine(Take take);

    rillview::ReadOnlyFile file_;
    TextEncoding encoding_;
    TextEncoding unitEncoding_; // how buf_ holds the text: UTF-7 is decoded into UTF-16 LE
    int width_ = 1;
    std::unique_ptr<rillview::Utf7Decoder> utf7_;
    std::string raw_; // UTF-7 bytes before decoding
    std::u16string decoded_;

    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;   // next unread byte of buf_
    std::size_t end_ = 0;   // bytes held in buf_
    qint64 bufOffset_ = 0;  // file offset of buf_[0] (not for UTF-7)
    qint64 readOffset_ = 0; // file offset of the next read
    bool eof_ = false;
    bool pendingCR_ = false; // the last line ended at a CR; an LF next belongs to it
    qint64 linesPassed_ = 0;
    qint64 lastLineStart_ = -1;

    std::function<void(qint64, qint64)> sink_;
    std::function<void(qint64)> readSink_;
    qint64 sinkSpacing_ = 0;
    qint64 lastOffered_ = 0;
};
