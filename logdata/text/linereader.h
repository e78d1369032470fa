#pragma once

#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"
#include "logdata/units.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "logdata/simd/bytescan.h"

namespace rillview {

// Block size of the raw byte passes: counting, range reading and search.
constexpr std::size_t kRawBlockSize = 64 * 1024;

struct MarkChoice {
    TextEncoding encoding;
    int markLength;
};
// Which encoding reads a file that starts with `head`, and how many bytes of mark to skip.
MarkChoice ChooseByMark(QByteArrayView head, TextEncoding encoding, bool detect);
// The same choice for a log, from its first bytes. Throws FileError.
MarkChoice ProbeMark(ByteSource& source, TextEncoding encoding, bool detect);

// Appends raw bytes as U+0000..U+00FF, leaving out every CR (raw lines end at LF alone), at
// most `room` characters of them; returns how many characters the bytes hold in all.
qint64 AppendRawText(QString& text, const char* begin, const char* end,
                     qint64 room = std::numeric_limits<qint64>::max());

// Reads `source` from `offset` in blocks of kRawBlockSize into `block`, and hands each block
// with its line-feed count to visit(blockOffset, data, size, feeds) until visit returns false or
// the log ends.
template <typename Visit>
void ForEachRawBlock(ByteSource& source, ByteOffset offset, char* block, Visit visit) {
    for (;;) {
        const std::size_t got = source.ReadAt(offset, block, kRawBlockSize);
        if (got == 0)
            return;
        const qint64 feeds = qint64(CountByte(block, got, '\n'));
        if (!visit(offset, static_cast<const char*>(block), got, feeds))
            return;
        offset += qint64(got);
    }
}

// Decoded lines of a log; CR, LF or CR LF end a line; a break at the very end starts no line.
class LineReader {
public:
    enum class BomRule { Detect, SkipOwnMarkOnly };
    // Detect: a UTF-8 / UTF-16 LE / UTF-16 BE mark at the start replaces the encoding and is
    // skipped. SkipOwnMarkOnly: only the mark of `encoding` itself is skipped. A startOffset
    // above 0 must be a line start; no mark handling then. `invalid` says what UTF-8 text does
    // with an ill-formed sequence. Throws FileError. The source must outlive the reader.
    LineReader(ByteSource& source, TextEncoding encoding, BomRule rule,
               ByteOffset startOffset = ByteOffset(0), InvalidUtf8 invalid = InvalidUtf8::Refuse);
    // The same over a source the reader keeps.
    LineReader(std::unique_ptr<ByteSource> source, TextEncoding encoding, BomRule rule,
               ByteOffset startOffset = ByteOffset(0), InvalidUtf8 invalid = InvalidUtf8::Refuse);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool AtEnd();
    // Throws DecodeError naming the byte offset; the failed line is then passed over.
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
    // UTF-8 read replacing invalid bytes: where SkipLines met the first ill-formed sequence;
    // -1 while it met none (and always in other modes).
    ByteOffset firstReplaced() const { return ByteOffset(firstReplaced_); }

    // Lines read or skipped so far; a line that failed to decode is not counted.
    qint64 linesPassed() const { return linesPassed_; }
    // Offset of the next byte not yet taken into the buffer.
    ByteOffset bytesRead() const { return ByteOffset(readOffset_); }
    // Where the line of the last ReadLine began; -1 for UTF-7, whose offsets are lost in
    // decoding.
    ByteOffset lastLineStart() const { return ByteOffset(lastLineStart_); }
    // Called while skipping, at most once per `spacing` bytes, with a line start that a reader
    // opened there (same encoding in use) would continue from exactly, and the number of the
    // line that starts there. Never for UTF-7. The spacing counts from `lastPoint` when given
    // (a count that goes on where an earlier one took its last line start), else from here.
    void SetLineStartSink(std::function<void(ByteOffset, LineNumber)> sink, qint64 spacing,
                          ByteOffset lastPoint = ByteOffset(-1));
    // Called with bytesRead() after every read; it may throw to stop the reader.
    void SetReadSink(std::function<void(ByteOffset bytesRead)> sink) {
        readSink_ = std::move(sink);
    }

private:
    bool Fill();
    void SettlePendingCR();
    std::size_t FindBreak(std::size_t from, std::size_t to) const;
    std::size_t CountBreaks(std::size_t from, std::size_t to) const;
    std::size_t AlignedEnd() const;
    bool UnitIs(std::size_t at, char16_t unit) const;
    QString DecodeLine(std::size_t from, std::size_t to) const;
    void ValidateSkipped(std::size_t from, std::size_t to);
    bool ChecksUtf8() const { return strictUtf8_ || (replacingUtf8_ && firstReplaced_ < 0); }
    void PassOverRestOfLine();
    void OfferLineStart(std::size_t windowStart, std::size_t windowEnd);
    qint64 UnitsIn(std::size_t from, std::size_t to) const;
    template <typename Take> void WalkLine(Take take);

    std::unique_ptr<ByteSource> owned_;
    ByteSource* source_;
    TextEncoding encoding_;
    TextEncoding unitEncoding_;  // how buf_ holds the text: UTF-7 is decoded into UTF-16 LE
    bool strictUtf8_ = false;    // UTF-8 that refuses an ill-formed sequence
    bool replacingUtf8_ = false; // UTF-8 that reads one as U+FFFD
    qint64 firstReplaced_ = -1;
    int width_ = 1;
    std::unique_ptr<Utf7Decoder> utf7_;
    std::string raw_;                     // UTF-7 bytes before decoding
    std::unique_ptr<char16_t[]> decoded_; // one block of UTF-7 decoded

    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;   // next unread byte of buf_
    std::size_t end_ = 0;   // bytes held in buf_
    qint64 bufOffset_ = 0;  // offset of buf_[0] (not for UTF-7)
    qint64 readOffset_ = 0; // offset of the next read
    bool eof_ = false;
    bool shortRead_ = false; // the last read got less than it asked for
    bool pendingCR_ = false; // the last line ended at a CR; an LF next belongs to it
    qint64 linesPassed_ = 0;
    qint64 lastLineStart_ = -1;

    std::function<void(ByteOffset, LineNumber)> sink_;
    std::function<void(ByteOffset)> readSink_;
    qint64 sinkSpacing_ = 0;
    qint64 lastOffered_ = 0;
};

} // namespace rillview
