#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "logdata/row.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// How a range read treats long rows.
struct RowTextLimits {
    // Rows over kRowCharLimit units come cut (Row::cut), their whole length kept.
    bool capLongRows = false;
    // Otherwise, the UTF-16 bytes of text (two more for each line break) past which the read
    // stops with an error naming the limit (none when negative)...
    qint64 byteLimit = -1;
    // ... counted for all the rows read together, or for each line alone.
    bool limitEachLine = false;
};

// Hands lines first..last (0-based, inclusive) of the source to `visit` as rows, in order, until
// it returns false (raw: CR dropped everywhere, bytes -> U+0000..U+00FF; encoded: byte-order-mark
// detection on). Starts from the nearest usable checkpoint at or before `first` when given some,
// else from the first byte; the rows are the same either way. Memory stays flat in the length
// of a line unless whole rows are asked for. Throws FileError and DecodeError, and Error past
// limits.byteLimit.
void VisitRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
               const LineCheckpoints* checkpoints, const RowTextLimits& limits,
               const std::function<bool(Row&&)>& visit);
// The same rows collected.
std::vector<Row> ReadRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                          const LineCheckpoints* checkpoints = nullptr,
                          const RowTextLimits& limits = {});

// The rows as they are shown, joined with CR LF, no break after the last one.
QString JoinRows(const std::vector<Row>& rows);

// Lines first..last as one text, each as it is shown (a cut row with its marker), joined with
// CR LF and no break after the last line. Throws as VisitRows does.
QString ReadLineRange(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints = nullptr,
                      const RowTextLimits& limits = {});
// The same for the log at `path`.
QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints = nullptr,
                      const RowTextLimits& limits = {});

// The raw line that starts at `offset`: at most keepUnits of its characters (CRs left out),
// with its whole length in fullUnits. Reads in blocks; memory stays flat in the line's length.
QString ReadRawLineAt(ByteSource& source, ByteOffset offset, qint64 keepUnits, qint64& fullUnits);

// Where a read of line `first` may start: the byte offset and the line number found there.
// {0, 0} unless the checkpoints belong to this log, mode and encoding in use and still hold.
LineCheckpoint UsableCheckpoint(ByteSource& source, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints);

} // namespace rillview
