#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"
#include "logdata/units.h"

namespace rillview {

class LineReader;

// Bytes of a line the log analysis looks at: enough for any header and any JSON record a log
// writes; a longer line is given cut there.
constexpr std::size_t kWalkKeepBytes = 1 << 20;

// One line as the analysis reads it: its text as UTF-8, whatever the read mode (raw bytes are
// the U+0000..U+00FF characters the list shows, so a byte above 0x7F becomes two), with the
// line rules of the mode (raw: ends at LF, every CR dropped; encoded: CR, LF or CR LF).
struct LineView {
    std::string_view text; // valid until the next line is asked for
    bool cut = false;      // the line goes on past `text`
    bool ended = true;     // false for a last line the data ends inside (a log being written)
    LineNumber line;
    ByteOffset offset; // where the line starts in the log; -1 for UTF-7, whose offsets are lost
};

// The lines of a log from a line start on, each as a LineView: the reader behind the time
// index, the level search, the log fields and the records. Raw mode and the single-byte and
// UTF-8 encodings are read as bytes a block at a time; UTF-16 and UTF-7 are decoded through
// the line reader. One walker serves one thread.
class LineWalker {
public:
    // Reads `source` from `from` (a line start whose number is `firstLine`) up to `to` (the end
    // when negative), in `mode`; `encodingInUse` is the encoding a byte-order mark chose (what
    // the checkpoints say), used when starting past the first byte. Throws FileError.
    LineWalker(ByteSource& source, const ReadMode& mode, ByteOffset from = ByteOffset(0),
               LineNumber firstLine = LineNumber(0), ByteOffset to = ByteOffset(-1),
               TextEncoding encodingInUse = TextEncoding::Ansi,
               std::size_t keepBytes = kWalkKeepBytes);
    ~LineWalker();
    LineWalker(const LineWalker&) = delete;
    LineWalker& operator=(const LineWalker&) = delete;

    // The next line; false at the end. Throws FileError.
    bool Next(LineView& line);
    // Gives single-byte lines as their bytes, not recoded, and raw lines with only a CR at
    // their end dropped: enough for what looks at ASCII alone (the times and levels of a text
    // log), and faster.
    void SetVerbatim(bool verbatim) { verbatim_ = verbatim; }
    // Bytes read so far from the source, counted from `from`: what progress reports.
    qint64 BytesRead() const { return readOffset_ - from_; }
    // Where the line after the last one handed out starts (the start of an unfinished last
    // line, which may yet grow); -1 for UTF-16 and UTF-7, read through the line reader.
    ByteOffset NextLineStart() const { return ByteOffset(bytes_ ? lineStart_ : -1); }
    // The encoding the walk reads with: a byte-order mark at the start may have chosen it.
    TextEncoding encoding() const { return encoding_; }

private:
    bool NextBytes(LineView& line);
    bool NextDecoded(LineView& line);
    bool Fill();
    void Keep(const char* p, std::size_t n);
    std::string_view Text(const char* p, std::size_t n);

    ByteSource& source_;
    ReadMode mode_;
    TextEncoding encoding_;
    bool bytes_; // read as bytes (raw, ANSI, ASCII, UTF-8)
    bool verbatim_ = false;
    qint64 from_;
    qint64 to_;
    std::size_t keep_;
    LineNumber line_;

    std::unique_ptr<char[]> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    qint64 blockOffset_ = 0; // offset of block_[0]
    qint64 readOffset_ = 0;
    bool eof_ = false;
    std::string carry_; // a line that runs across blocks (its first keep_ bytes)
    bool carryCut_ = false;
    bool carryHanded_ = false; // carry_ went out with the last line
    bool pendingCR_ = false;   // an encoded line ended at a CR at a block's end
    bool lineOpen_ = false;
    qint64 lineStart_ = 0;
    std::string text_; // a line recoded to UTF-8

    std::unique_ptr<LineReader> reader_;
};

// Line starts that cut [from, size) of a log into `parts` parts of about the same size: `from`
// first and `size` last, parts+1 of them (a part may be empty). A byte after a line feed is a
// line start in every mode that splits as bytes; what the workers of a whole-file pass take.
std::vector<qint64> PartBoundaries(ByteSource& source, qint64 from, qint64 size, int parts);

// Up to `count` complete lines of a log, from the start and, when `further` (a source that
// seeks cheaply: a plain file, or a gzip log after its count), from places further in and its
// end: what format detection looks at. Each line at most `lineBytes` long.
std::vector<std::string> SampleLines(ByteSource& source, const ReadMode& mode, bool further,
                                     int startLines = 400, int linesPerPlace = 100,
                                     std::size_t lineBytes = 4096);

// A row's text as the analysis reads it: UTF-8, the same bytes a walker gives for its line.
inline QByteArray RowBytes(QStringView row) {
    return row.toUtf8();
}

} // namespace rillview
