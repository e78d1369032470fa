#pragma once

#include "analysis/logs/lineparser.h"
#include "analysis/logs/linewalker.h"

#include <functional>
#include <map>
#include <vector>

#include <QString>

// How the rest of the program reads a log's structure (QtCore only):
//
// 1. Detect the format once per load, from sample lines:
//        const std::unique_ptr<ByteSource> source = opener->Open();
//        DetectOptions options;                 // the zone (machine's), and the reference for
//        options.reference = modificationTime;  // years a log leaves out (file's mtime)
//        const SharedFormat format = std::make_shared<LogFormat>(
//            DetectLogFormat(SampleLines(*source, mode, seeksCheaply), options));
// 2. Read one line (a row's text through RowBytes, or a LineView's) with a LineParser (one per
//    thread): ParsedLine gives head (starts a record), time (UTC), level, and the parts as
//    written: timeText, levelText, source, and message (the message part: after the header, the
//    whole line where none was found, a structured line's message value), with messageStart
//    its byte offset in the line (-1 for a JSON or logfmt value).
// 3. Walk many lines with their records through a RecordWalker (below): each line comes with
//    the record it belongs to (its head's line, time in UTC and level), continuation lines
//    included. It starts at a line start (a checkpoint) with Resume() for a record begun before.
// 4. TimeIndex (timeindex.h) for a log's times as a whole: Go to Time, the timeline's counts,
//    the lines of a time range.

namespace rillview {

// The record a line belongs to: started by a head line (one with a time where the log's lines
// have theirs, or any line of a log without times), continued by the lines after it that have
// none. Lines before the first head belong to no record.
struct RecordState {
    bool inRecord = false;
    LineNumber start{-1}; // the head's line
    bool hasTime = false;
    LogTime time{0}; // the head's time (UTC), when hasTime
    LogLevel level = LogLevel::None;
};

// One line of a walk with its record.
struct RecordLine {
    LineView view;
    const ParsedLine* parsed = nullptr; // the line itself, as asked for (valid until Next)
    RecordState record;                 // the record it belongs to (its own, for a head)
};

// Walks the lines of a log with their records: what the timeline, Go to Time, the level filter,
// message patterns (the message part of each line: parsed->message) and merging by time (each
// line's record time, in UTC) read a log through.
//
//     RecordWalker walker(source, mode, format);
//     RecordLine line;
//     while (walker.Next(line))
//         use(line.view.line, line.record.time, line.parsed->message);
//
// A walk that starts at a checkpoint inside a record is told that record with Resume, or its
// first lines count as lines before any record.
class RecordWalker {
public:
    RecordWalker(ByteSource& source, const ReadMode& mode, SharedFormat format,
                 LineParser::Parts parts = LineParser::Parts::All, ByteOffset from = ByteOffset(0),
                 LineNumber firstLine = LineNumber(0), ByteOffset to = ByteOffset(-1),
                 TextEncoding encodingInUse = TextEncoding::Ansi,
                 std::size_t keepBytes = kWalkKeepBytes);

    // The record in progress where the walk starts.
    void Resume(const RecordState& record) { record_ = record; }
    // The next line and its record; false at the end. Throws FileError.
    bool Next(RecordLine& line);
    // The record the last line belongs to.
    const RecordState& record() const { return record_; }
    qint64 BytesRead() const { return walker_.BytesRead(); }
    TextEncoding encoding() const { return walker_.encoding(); }
    ByteOffset NextLineStart() const { return walker_.NextLineStart(); }
    LineParser& parser() { return parser_; }

private:
    LineWalker walker_;
    LineParser parser_;
    LineParser::Parts parts_;
    RecordState record_;
};

// The record state after `parsed` (a line at `line`) given the state before it.
RecordState NextRecordState(const RecordState& before, const ParsedLine& parsed, LineNumber line);

// The records of single lines, as a window asks for them (the colour of the rows on screen,
// the time of the selected row): a line's own reading, or for a line that continues a record,
// the record's head found by reading back at most kLookBack lines before it. Remembers the
// lines it read; Forget when the log changes. One object serves one thread.
class RecordLookup {
public:
    static constexpr qint64 kLookBack = 512;
    // The texts of lines first..last of the log (fewer when the log has fewer), as rows show
    // them.
    using LineTexts = std::function<std::vector<QString>(LineNumber first, LineNumber last)>;

    RecordLookup(SharedFormat format, LineTexts texts);

    // The record of line `line`, whose text is `text`. Throws what `texts` throws.
    RecordState RecordOf(LineNumber line, QStringView text);
    void Forget() { known_.clear(); }
    const LogFormat& format() const { return parser_.format(); }
    LineParser& parser() { return parser_; }

private:
    void Remember(LineNumber line, const RecordState& record);

    LineParser parser_;
    LineTexts texts_;
    std::map<qint64, RecordState> known_;
};

} // namespace rillview
