/*
 * Ties each log line to the record it belongs to: a head line starts one and the lines after it
 * inherit it. RecordWalker does this in file order, carrying the state from line to line, while
 * RecordLookup answers for single lines by reading backwards and remembering what it found. Both
 * build records through NextRecordState, so they agree on what a head passes on. Remembered
 * answers hold only while the log is unchanged.
 */
#include "analysis/logs/records.h"

namespace rillview {

// A continuation returns the state untouched, so a level found in its own text does not replace
// the head's.
RecordState NextRecordState(const RecordState& before, const ParsedLine& parsed, LineNumber line) {
    if (!parsed.head)
        return before;
    RecordState record;
    record.inRecord = true;
    record.start = line;
    record.hasTime = parsed.hasTime;
    record.time = parsed.time;
    record.level = parsed.level;
    return record;
}

// The kind is asked of parser_ because `format` has been moved into it by then.
RecordWalker::RecordWalker(ByteSource& source, const ReadMode& mode, SharedFormat format,
                           LineParser::Parts parts, ByteOffset from, LineNumber firstLine,
                           ByteOffset to, TextEncoding encodingInUse, std::size_t keepBytes)
    : walker_(source, mode, from, firstLine, to, encodingInUse, keepBytes),
      parser_(std::move(format)), parts_(parts) {
    // Times and levels of text lines are ASCII: their bytes need no recoding.
    const LogKind kind = parser_.format().kind;
    walker_.SetVerbatim(parts != LineParser::Parts::All &&
                        (kind == LogKind::Text || kind == LogKind::Plain));
}

// At the end record_ keeps the last line's record, which record() still returns.
bool RecordWalker::Next(RecordLine& line) {
    if (!walker_.Next(line.view))
        return false;
    const ParsedLine& parsed = parser_.Parse(line.view.text, parts_);
    record_ = NextRecordState(record_, parsed, line.view.line);
    line.parsed = &parsed;
    line.record = record_;
    return true;
}

namespace {

// Lines remembered at most; past that the oldest are let go.
constexpr std::size_t kKnownLines = 8192;
// Lines read back at a time while looking for a record's head.
constexpr qint64 kBackStep = 64;

} // namespace

RecordLookup::RecordLookup(SharedFormat format, LineTexts texts)
    : parser_(std::move(format)), texts_(std::move(texts)) {}

// The map is ordered by line number, so the entry dropped is the lowest line known. Room is made
// before inserting, so the new line is not the one lost.
void RecordLookup::Remember(LineNumber line, const RecordState& record) {
    if (known_.size() >= kKnownLines)
        known_.erase(known_.begin());
    known_[line.value()] = record;
}

// A remembered line is answered without looking at `text`.
RecordState RecordLookup::RecordOf(LineNumber line, QStringView text) {
    if (const auto found = known_.find(line.value()); found != known_.end())
        return found->second;
    const QByteArray bytes = RowBytes(text);
    const ParsedLine& own =
        parser_.Parse(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                      LineParser::Parts::TimeAndLevel);
    if (own.head) {
        const RecordState record = NextRecordState({}, own, line);
        Remember(line, record);
        return record;
    }
    // A continuation: the nearest head before it, read back a few lines at a time.
    RecordState record;
    for (qint64 last = line.value() - 1; last >= 0 && line.value() - last <= kLookBack;) {
        // A known continuation already carries its record, so going down a long record line by
        // line needs just the line above.
        if (const auto found = known_.find(last); found != known_.end()) {
            record = found->second;
            break;
        }
        const qint64 first = std::max<qint64>(0, last - kBackStep + 1);
        const std::vector<QString> lines = texts_(LineNumber(first), LineNumber(last));
        bool headFound = false;
        // Read upwards so that the nearest head wins; entry i is line first + i.
        for (qint64 i = qint64(lines.size()) - 1; i >= 0; --i) {
            const QByteArray b = RowBytes(lines[std::size_t(i)]);
            const ParsedLine& p =
                parser_.Parse(std::string_view(b.constData(), std::size_t(b.size())),
                              LineParser::Parts::TimeAndLevel);
            if (p.head) {
                record = NextRecordState({}, p, LineNumber(first + i));
                headFound = true;
                break;
            }
        }
        if (headFound || lines.empty() || first == 0)
            break;
        last = first - 1;
    }
    // An empty result is remembered too, which saves repeating the search for a line with no head
    // in reach.
    Remember(line, record);
    return record;
}

} // namespace rillview
