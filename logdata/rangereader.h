#pragma once

#include "logdata/linecount.h"
#include "logdata/linereader.h"
#include "logdata/textencoding.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// How a range read treats long rows.
struct RowTextLimits {
    // Rows over rillview::kRowCharLimit units come cut, followed by the marker with their length.
    bool capLongRows = false;
    // Otherwise, the UTF-16 bytes of text past which the read stops with an error naming the
    // limit (none when negative).
    qint64 byteLimit = -1;
};

// Lines first..last (0-based, inclusive) joined with CR LF, no break after the last line (raw: CR
// dropped everywhere, bytes -> U+0000..U+00FF; encoded: byte-order-mark detection on). Starts
// from the nearest usable checkpoint at or before `first` when given some, else from the first
// byte; the result is the same either way. Memory stays flat in the length of a line unless
// whole rows are asked for. Throws rillview::FileError / rillview::DecodeError, and
// rillview::Error past limits.byteLimit.
QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints = nullptr,
                      const RowTextLimits& limits = {});

// Splits at CR, LF or CR LF; a break at the very end starts no line; empty text gives no lines.
QStringList SplitLines(QStringView text);

namespace rillview {

// Where a read of line `first` may start: the byte offset and the line number found there.
// {0, 0} unless the checkpoints belong to this file, mode and encoding in use and still hold.
// The raw line that starts at `offset`: at most keepUnits of its characters (CRs left out),
// with its whole length in fullUnits. Reads in blocks; memory stays flat in the line's length.
QString ReadRawLineAt(ReadOnlyFile& file, qint64 offset, qint64 keepUnits, qint64& fullUnits);

LineCheckpoint UsableCheckpoint(ReadOnlyFile& file, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints);

} // namespace rillview
