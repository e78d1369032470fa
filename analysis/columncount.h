#pragma once

#include <QString>

#include "analysis/logs/logformat.h"
#include "analysis/valuetable.h"
#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// What a whole-file count of values may hold by default: 1 GiB.
constexpr qint64 DefaultListMemoryBudget() {
    return qint64(1) << 30;
}

// One column of every line of a log, as the Analyze window splits its rows.
struct ColumnRequest {
    QString logType; // "apache" splits as an access log, anything else as CSV
    int field = 0;   // 0..8; for Log Fields, a column of the format
    ReadMode mode;
    // Rows the load counted: an empty log is one empty row, counted as an empty value.
    qint64 rowCount = 0;
    // Workers to count with (a part of the log each); 0 chooses by the cores there are.
    int workers = 0;
    // Bytes the counts and the table made of them may take (ByteValueCounter::bytesWithTable,
    // over every worker); at the budget counting stops with the values counted so far.
    qint64 memoryBudget = DefaultListMemoryBudget();
    // Log Fields: the format of the log, which splits its lines instead of logType.
    SharedFormat logFormat{};
};

// Counts field `field` of every line of the log `opener` opens, whole lines split by the same
// rules as SplitField (or, with a log format, as LogFieldsSplitter splits them: lines are then
// read as text, up to kWalkKeepBytes of each, and values are UTF-8). In raw mode and in the
// single-byte and UTF-8 encodings the lines are split and counted as bytes (the fields end at ASCII
// characters) and each distinct value is decoded once at the end; UTF-16 and UTF-7 lines are
// decoded first. Memory grows with the distinct values only, up to the request's budget: there the
// count stops, and the table holds the values counted so far and says so (countStopped). With a
// control it reports the bytes read and stops with CancelledError. Throws FileError, and
// DecodeError for bytes the strict UTF-8 decoder refuses.
ValueTable CountColumn(const SourceOpener& opener, const ColumnRequest& request,
                       JobControl* control = nullptr);

} // namespace rillview
