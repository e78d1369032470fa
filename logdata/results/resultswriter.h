#pragma once

#include <QString>
#include <QStringList>

#include "logdata/jobcontrol.h"
#include "logdata/rows/rowsource.h"

namespace rillview {

// Writes `lines` to `path` as UTF-8 with a byte-order mark, CR LF after every line. The file is
// replaced whole or not at all. Throws FileError naming the file.
void WriteResultLines(const QString& path, const QStringList& lines);
// The same for the lines of a row source (the search results), streamed from the log they
// refer to; throws StaleResultsError (and writes nothing) when that log changed since the
// search, and an error naming the limit (leaving the target as it was) when a line holds more
// than `lineByteLimit` bytes. With a control it reports the lines written and stops with
// CancelledError when asked to, leaving the target as it was.
void WriteResultLines(const QString& path, const RowSource& rows, qint64 lineByteLimit = -1,
                      JobControl* control = nullptr);

} // namespace rillview
