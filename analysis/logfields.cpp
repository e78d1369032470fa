/*
 * Splits a log line into the columns its format has, one field per call. LogFieldsColumns sets the
 * captions and their order, and AppendField reads a field number by that same order: a key of the
 * format for JSON and logfmt, a fixed column otherwise. Field wraps AppendField for a row held as
 * UTF-16.
 */
#include "analysis/logfields.h"

#include "analysis/logs/linewalker.h"

namespace rillview {

namespace {

// The order must stay that of the captions LogFieldsColumns returns, since a field number indexes
// both.
enum TextColumn { TimeColumn, LevelColumn, SourceColumn, MessageColumn, TextColumns };

} // namespace

QStringList LogFieldsColumns(const LogFormat& format) {
    if (format.kind == LogKind::Json || format.kind == LogKind::Logfmt) {
        QStringList captions;
        for (const std::string& key : format.keys.columns)
            captions << QString::fromUtf8(key.data(), qsizetype(key.size()));
        return captions;
    }
    return {QStringLiteral("Time"), QStringLiteral("Level"), QStringLiteral("Source"),
            QStringLiteral("Message")};
}

LogFieldsSplitter::LogFieldsSplitter(SharedFormat format)
    : parser_(format), columns_(int(LogFieldsColumns(*format).size())) {}

// Adds to what `out` already holds and never clears it; a field out of range, a missing key or a
// line without a time adds nothing.
void LogFieldsSplitter::AppendField(std::string_view line, int field, std::string& out) {
    if (field < 0 || field >= columns_)
        return;
    const LogFormat& format = parser_.format();
    if (format.kind == LogKind::Json || format.kind == LogKind::Logfmt) {
        const std::string& key = format.keys.columns[std::size_t(field)];
        // Starts true, so the whole line stands in as the message only when Value has cleared it,
        // not when a structured line merely lacks the key.
        bool structured = true;
        if (parser_.Value(line, key, value_, &structured))
            out.append(value_);
        else if (!structured && key == format.keys.message)
            out.append(line); // not a structured line: its text stands as the message
        return;
    }
    // The time and the level need no more of the line than a pass over every line reads.
    const bool headOnly = field == TimeColumn || field == LevelColumn;
    const ParsedLine& parsed =
        parser_.Parse(line, headOnly ? LineParser::Parts::TimeAndLevel : LineParser::Parts::All);
    switch (field) {
    case TimeColumn:
        if (parsed.hasTime)
            AppendLocalTime(out, parsed.time, parsed.fractionDigits, parser_.clock());
        break;
    case LevelColumn:
        out.append(parsed.levelText);
        break;
    case SourceColumn:
        out.append(parsed.source);
        break;
    case MessageColumn:
        out.append(parsed.message);
        break;
    default:
        break;
    }
}

// False for JSON and logfmt whatever the field, as their values come from keys.
bool LogFieldsSplitter::ReadsAsciiOnly(int field) const {
    const LogKind kind = parser_.format().kind;
    return (kind == LogKind::Text || kind == LogKind::Plain) &&
           (field == TimeColumn || field == LevelColumn);
}

QString LogFieldsSplitter::Field(QStringView row, int field) {
    const QByteArray bytes = RowBytes(row);
    std::string out;
    AppendField(std::string_view(bytes.constData(), std::size_t(bytes.size())), field, out);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

} // namespace rillview
