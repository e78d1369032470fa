#include "analysis/logs/records.h"

namespace rillview {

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

RecordWalker::RecordWalker(ByteSource& source, const ReadMode& mode, SharedFormat format,
                           LineParser::Parts parts, ByteOffset from, LineNumber firstLine,
                           ByteOffset to, TextEncoding encodingInUse, std::size_t keepBytes)
    : walker_(source, mode, from, firstLine, to, encodingInUse, keepBytes),
      parser_(std::move(format)), parts_(parts) {
    // Times and levels of text lines are ASCII: their bytes need no recoding.
    const LogKind kind = parser_.format().kind;
    walker_.SetVerbatim(parts == LineParser::Parts::TimeAndLevel &&
                        (kind == LogKind::Text || kind == LogKind::Plain));
}

bool RecordWalker::Next(RecordLine& line) {
    if (!walker_.Next(line.view))
        return false;
    const ParsedLine& parsed = parser_.Parse(line.view.text, parts_);
    record_ = NextRecordState(record_, parsed, line.view.line);
    line.parsed = &parsed;
    line.record = record_;
    return true;
}

} // namespace rillview
