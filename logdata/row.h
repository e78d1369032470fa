#pragma once

#include <QString>

#include "logdata/units.h"
#include "platform/errors.h"

namespace rillview {

// Rows up to this many UTF-16 units are held whole; a longer one is held as its first
// kRowCharLimit units, and read whole from the file only when it is asked for.
constexpr qint64 kRowCharLimit = qint64(1) << 20;

// One row of a list: a line of the log as a value. What a view shows of it is built from these
// fields when it is shown (DisplayText), never stored as text.
struct Row {
    QString text;           // the line, or its first units when cut
    LineNumber line{-1};    // where the line stands in the file; -1 where the source cannot tell
    qint64 fullLength = 0;  // UTF-16 units of the whole line
    bool cut = false;       // text holds only the first kRowCharLimit units (one fewer at a pair)
    bool stale = false;     // the file changed since the source found the line: text is not it
    bool sinceLoad = false; // stale since the load that counted the lines, not since a search
};

// The row of a line held whole in memory: cut when it is longer than the limit.
Row RowOfText(QString text, LineNumber line = LineNumber(-1));
// The row of a line of `fullLength` units of which `kept` (at least the limit's worth when the
// line is longer) was read.
Row RowOfRead(QString kept, qint64 fullLength, LineNumber line);
// The row shown in place of a line that can no longer be trusted: changed since the search
// found it, or (`sinceLoad`) since the load counted the lines.
Row StaleRow(LineNumber line, bool sinceLoad = false);

// What follows a cut row: says that it goes on and how long it is in all.
QString RowContinuesMarker(qint64 fullLength);
// Why a source's rows are marked: the file changed under them, since the search or the load.
QString FileChangedText();
QString FileChangedSinceLoadText();

// The row as a list shows it: its text, the marker after a cut row, or the changed-file note.
QString DisplayText(const Row& row);
// At most `maxChars` of the shown row for a view that paints no more; a cut row, and a row longer
// than that, keeps the marker at the end, so that what is painted still says that the line goes
// on.
QString PaintedText(const Row& row, qsizetype maxChars);
// How many characters of the row's own text PaintedText holds, before any marker.
qsizetype PaintedTextChars(const Row& row, qsizetype maxChars);

// The error for text that would pass `byteLimit` bytes (UTF-16) when taken whole.
Error TextTooLargeError(qint64 byteLimit);

// Drops a high surrogate left alone at the end by a cut.
void DropCutSurrogate(QString& text);

// The log behind results changed since the search, so its lines can no longer be trusted.
class StaleResultsError : public Error {
public:
    using Error::Error;
};

} // namespace rillview
