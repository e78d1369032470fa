#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/logs/logformat.h"
#include "analysis/logs/loglevel.h"
#include "analysis/logs/logtime.h"

namespace rillview {

// One line read by its log's format.
//
// The record structure: a line whose time stands where the log's lines have theirs starts a
// record (`head`); a line without one belongs to the record above it (a stack trace, a wrapped
// message), whose time and level it takes (RecordWalker carries them). In a log without times
// every line is a record of its own. Lines before the first head belong to no record.
struct ParsedLine {
    bool head = true;
    bool hasTime = false;
    LogTime time{0};        // UTC, when hasTime
    int fractionDigits = 0; // digits of a fraction of a second as written
    LogLevel level = LogLevel::None;
    // The parts as written, each a view of the line or of the parser's own buffer (a JSON text
    // with escapes), valid until the parser reads its next line; empty where the line has none.
    // `message` is what follows the header: the whole line where no header was found, the
    // message key's value in a structured line (the whole line when it has no such key).
    std::string_view timeText;
    std::string_view levelText;
    std::string_view source;
    std::string_view message;
    // Where `message` starts in the line, in bytes; -1 when it is not a part of the line (a JSON
    // or logfmt value).
    int messageStart = 0;
};

// Reads lines by a format: the time (to UTC: a zone where the line has one, else the format's
// zone; a year or date left out counted back from the format's reference time), the level, the
// source and the message. Fast enough for a pass over every line of a large log (a few tens of
// nanoseconds for a text header). One parser serves one thread; make one per worker.
class LineParser {
public:
    explicit LineParser(SharedFormat format);
    ~LineParser();
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    const LogFormat& format() const { return *format_; }
    const SharedFormat& sharedFormat() const { return format_; }

    // What a pass needs of each line: the time and level alone (the record structure, the
    // timeline, the level filter) cost less than every part, and the time alone (ordering by
    // time) less again. `head`, `hasTime` and `time` are the same whichever is asked for.
    enum class Parts { Time, TimeAndLevel, All };
    // Reads one line of text (UTF-8, no line break; LineWalker and RowBytes give it so).
    const ParsedLine& Parse(std::string_view line, Parts parts = Parts::All);

    // A structured line's value of `key` as written (a text unescaped, anything else as its
    // JSON); false when the line is not structured (then `structured` is set false) or has no
    // such key.
    bool Value(std::string_view line, std::string_view key, std::string& out,
               bool* structured = nullptr);

    // The parser's zone clock (the format's zone), for showing times as local time.
    ZoneClock& clock() { return clock_; }

private:
    struct Json;
    void ParseText(std::string_view line, Parts parts);
    void ParseHeader(std::string_view line, int from, int before, Parts parts);
    void ParseStructured(std::string_view line, Parts parts);
    bool ReadTime(const TimeMatch& match, LogTime& time);
    bool TimeOfValue(std::string_view value, bool number, LogTime& time, int& fractionDigits);
    // LocateTime, with the last line's time remembered.
    bool LocateRemembered(std::string_view line, int from, TimeMatch& match, int& start);
    // The time of a line like the last ones (the same minute), and its level (one met before)
    // when `withLevel`, read in one go; false where the full reading is needed.
    bool QuickLine(std::string_view line, bool withLevel);

    SharedFormat format_;
    ZoneClock clock_;
    qint64 referenceLocal_ = 0; // the reference time in the zone's local time, seconds
    CivilTime referenceCivil_;
    ParsedLine parsed_;
    std::unique_ptr<Json> json_;
    // The last line's time as found, and its level column's token.
    struct TimeMemo {
        bool valid = false;
        TimeMatch match;
        std::string text;
        int next = -1; // the byte after it; -1 at the line's end
    } timeMemo_;
    // The level column's tokens met so far, the first few (a log has a handful).
    struct LevelMemo {
        std::string token;
        LogLevel level = LogLevel::None;
        std::size_t wordAt = 0;
        std::size_t wordLength = 0;
    };
    static constexpr std::size_t kLevelMemos = 12;
    std::vector<LevelMemo> levelMemos_;
    // The last day's first second, local.
    int dayKey_ = -1;
    qint64 daySeconds_ = 0;
    // The minute of the last time read, local, for QuickLine.
    struct Quick {
        bool shapeAllows = false; // the format's lines can be read so
        bool withDate = false;    // the last time had its whole date: no year counted back
        bool ready = false;       // the remembered time's minute is read
        qint64 minuteLocal = 0;
    } quick_;
    std::string levelScratch_, sourceScratch_, messageScratch_, timeScratch_;
};

// The time of a line of a log with times, when it has one where its lines have theirs: what a
// caller with single rows needs (the status bar, Go to Time's reading of one stretch).
bool TimeOfLine(LineParser& parser, std::string_view line, LogTime& time);

} // namespace rillview
