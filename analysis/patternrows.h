#pragma once

#include <QString>

#include "analysis/logs/logformat.h"
#include "analysis/messagepatterns.h"
#include "logdata/jobcontrol.h"
#include "logdata/rows/copytext.h"
#include "logdata/rows/rowsource.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// The format detection learns from the first lines of a log: what tells each line's message
// part. A log whose start cannot be read has none, and whole lines are grouped.
SharedFormat SampleFormat(const SourceOpener& opener, const ReadMode& mode);

// The patterns of the rows a list shows (the search results), in their order, on one worker:
// each row's message part by `format` (the whole row without one). Reports the rows done; stops
// with CancelledError. Throws StaleResultsError when the rows' log changed.
PatternTable FindRowPatterns(const RowSource& rows, const SharedFormat& format,
                             JobControl* control = nullptr);

// "pattern (count)" for each selected row, as the value list copies its rows.
QString JoinSelectedPatterns(const PatternTable& table, const RowRanges& selection);
// Writes "Count,Pattern,Example" and a row per pattern, as the value list writes its CSV: UTF-8,
// CR LF, the file replaced whole.
void WritePatternTableCsv(const QString& path, const PatternTable& table);

} // namespace rillview
