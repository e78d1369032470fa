#pragma once

#include <QString>
#include <QStringList>

#include "logdata/jobcontrol.h"
#include "logdata/searchresults.h"

namespace rillview {

// Writes `lines` to `path` as UTF-8 with a byte-order mark, CR LF after every line. The file is
// replaced whole or not at all. Throws rillview::FileError naming the file.
void WriteResultLines(const QString& path, const QStringList& lines);
// The same for search results, streamed from the file they refer to; throws StaleResultsError
// (and writes nothing) when that file changed since the search, and an error naming the limit
// (leaving the target as it was) when a line holds more than `lineByteLimit` bytes. With a
// control it reports the lines written and stops with CancelledError when asked to, leaving the
// target as it was.
void WriteResultLines(const QString& path, const SearchResultList& results,
                      qint64 lineByteLimit = -1, JobControl* control = nullptr);

} // namespace rillview
