/*
 * Works out the records of a range of rows and keeps them by row index and by file line. Fill goes
 * through the range once, carrying the record from row to row and reading the lines above only
 * when none is in hand; Of and OfLine then answer from what it stored, and Find computes a row
 * outside it. Two helpers prepare for this by choosing a reference time and detecting the log's
 * format.
 */
#include "analysis/logs/rowrecords.h"

#include <algorithm>

#include "analysis/logs/linewalker.h"

namespace rillview {

// Without a valid identity or a modification time after the epoch, the present time is the
// reference.
QDateTime ReferenceTimeOf(const SourceOpener& opened) {
    const FileIdentity identity = opened.Identity();
    if (identity.valid() && identity.modifiedNs > 0)
        return QDateTime::fromMSecsSinceEpoch(identity.modifiedNs / 1'000'000, QTimeZone::utc());
    return QDateTime::currentDateTimeUtc();
}

SharedFormat DetectFormatOfLog(const SourceOpener& log, const ReadMode& mode, bool seeksCheaply,
                               const QDateTime& reference, const QTimeZone& zone) {
    const std::unique_ptr<ByteSource> source = log.Open();
    DetectOptions options;
    options.zone = zone;
    options.reference = reference;
    return std::make_shared<LogFormat>(
        DetectLogFormat(SampleLines(*source, mode, seeksCheaply), options));
}

// Members are initialised in declaration order, so format_ has to be declared before parser_;
// otherwise it would copy a pointer already moved from.
RowRecords::RowRecords(SharedFormat format) : format_(format), parser_(std::move(format)) {}

// With an empty `above`, inRecord in the result tells whether the line is itself a head; the other
// methods here call it that way.
RecordState RowRecords::Next(const QString& text, LineNumber line, const RecordState& above) {
    const QByteArray bytes = RowBytes(text);
    const ParsedLine& parsed = parser_.Parse(std::string_view(bytes.constData(), bytes.size()),
                                             LineParser::Parts::TimeAndLevel);
    if (!parsed.head)
        return above;
    RecordState record;
    record.inRecord = true;
    record.start = line;
    record.hasTime = parsed.hasTime;
    record.time = parsed.time;
    record.level = parsed.level;
    return record;
}

RecordState RowRecords::Above(LineNumber line, const LinesAbove& above) {
    if (line.value() <= 0 || !above)
        return {};
    const std::vector<QString> lines = above(line, kLookBack);
    // The nearest head above, read upwards.
    const qint64 first = line.value() - qint64(lines.size());
    for (qint64 i = qint64(lines.size()) - 1; i >= 0; --i) {
        const RecordState record = Next(lines[std::size_t(i)], LineNumber(first + i), {});
        if (record.inRecord)
            return record;
    }
    return {};
}

void RowRecords::Fill(const RowSource& rows, qint64 first, qint64 last, const LinesAbove& above) {
    Forget();
    first = std::max<qint64>(first, 0);
    last = std::min(last, rows.Count() - 1);
    first_ = first;
    if (last < first)
        return;
    states_.reserve(std::size_t(last - first + 1));
    lines_.reserve(std::size_t(last - first + 1));
    RecordState record;
    // Not a neighbour of any real line, so the first row starts with no record carried over.
    qint64 previousLine = -2;
    for (qint64 index = first; index <= last; ++index) {
        const Row row = rows.RowAt(index);
        // Rows that are not next to each other in the file (results) carry nothing between them.
        if (row.line.value() < 0 || row.line.value() != previousLine + 1)
            record = RecordState{};
        // Its own head comes first, then the record carried down, and only then a read of the
        // lines above. A row with a negative line has no place in the file to read back from.
        const RecordState own = Next(row.text, row.line, {});
        if (own.inRecord)
            record = own;
        else if (!record.inRecord && row.line.value() >= 0)
            record = Above(row.line, above);
        // Both lists grow together: entry i of each describes row first_ + i.
        states_.push_back(record);
        lines_.push_back(row.line.value());
        previousLine = row.line.value();
    }
}

std::optional<RecordState> RowRecords::Of(qint64 index) const {
    // With first_ at 100, row 105 is entry 5; rows before the range come out negative.
    const qint64 at = index - first_;
    if (at < 0 || at >= qint64(states_.size()))
        return std::nullopt;
    return states_[std::size_t(at)];
}

std::optional<RecordState> RowRecords::OfLine(LineNumber line) const {
    // The binary search relies on lines_ being ascending, as it is when the rows come in file
    // order.
    const auto found = std::lower_bound(lines_.begin(), lines_.end(), line.value());
    if (line.value() < 0 || found == lines_.end() || *found != line.value())
        return std::nullopt;
    return states_[std::size_t(found - lines_.begin())];
}

// Computes without storing, so repeated calls for a row outside the filled range parse it again.
RecordState RowRecords::Find(const RowSource& rows, qint64 index, const LinesAbove& above) {
    if (const std::optional<RecordState> known = Of(index))
        return *known;
    if (index < 0 || index >= rows.Count())
        return {};
    const Row row = rows.RowAt(index);
    const RecordState own = Next(row.text, row.line, {});
    if (own.inRecord || row.line.value() < 0)
        return own;
    return Above(row.line, above);
}

} // namespace rillview
