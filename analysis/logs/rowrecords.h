#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "analysis/logs/records.h"
#include "logdata/rows/rowsource.h"

namespace rillview {

// What the years and dates a log leaves out are counted back from: the modification time of the
// file the user opened (an archive, a remote file), or now where there is none (a pipe).
QDateTime ReferenceTimeOf(const SourceOpener& opened);

// The format of a loaded log, learned from a sample of its lines: its start, and places further
// in when `seeksCheaply` (a plain file, a gzip log after its count). Throws FileError.
SharedFormat DetectFormatOfLog(const SourceOpener& log, const ReadMode& mode, bool seeksCheaply,
                               const QDateTime& reference,
                               const QTimeZone& zone = QTimeZone::systemTimeZone());

// The records of the rows a list shows, found from the rows' own text: what the level colours
// and the time label read. A row that continues a record (no time of its own in a log of times)
// takes its record from the rows above it; for the first of them the lines above it in the file
// are asked for. One object serves one thread.
class RowRecords {
public:
    // The `count` lines before file line `line` (fewer near the start), in file order, as rows
    // show them; empty when they cannot be read.
    using LinesAbove = std::function<std::vector<QString>(LineNumber line, int count)>;
    // How far up a record's start is looked for.
    static constexpr int kLookBack = 256;

    explicit RowRecords(SharedFormat format);
    const SharedFormat& format() const { return format_; }

    // Finds the records of rows first..last of `rows` (read already), replacing those it held.
    void Fill(const RowSource& rows, qint64 first, qint64 last, const LinesAbove& above);
    // The record of row `index`, or of the row of file line `line`, as the last Fill found it;
    // none where it did not reach.
    std::optional<RecordState> Of(qint64 index) const;
    std::optional<RecordState> OfLine(LineNumber line) const;
    // The record of one row, found now (Fill's rules, nothing kept).
    RecordState Find(const RowSource& rows, qint64 index, const LinesAbove& above);
    // The record a row of `text` starts; none when it continues one.
    RecordState OfText(const QString& text) { return Next(text, LineNumber(-1), {}); }
    void Forget() {
        states_.clear();
        lines_.clear();
    }

private:
    // The record of a line of `text` at file line `line`, given the record above it.
    RecordState Next(const QString& text, LineNumber line, const RecordState& above);
    // The record in progress just above file line `line`, from the lines above it.
    RecordState Above(LineNumber line, const LinesAbove& above);

    SharedFormat format_;
    LineParser parser_;
    qint64 first_ = 0;
    std::vector<RecordState> states_;
    std::vector<qint64> lines_; // each filled row's line, rising (-1 unknown)
};

} // namespace rillview
