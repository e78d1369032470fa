#pragma once

#include "logdata/linecount.h"
#include "logdata/linereader.h"
#include "logdata/textencoding.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// Lines first..last (0-based, inclusive) joined with CR LF, no break after the last line (raw: CR
// dropped everywhere, bytes -> U+0000..U+00FF; encoded: byte-order-mark detection on). Starts
// from the nearest usable checkpoint at or before `first` when given some, else from the first
// byte; the result is the same either way. Throws rillview::FileError / rillview::DecodeError.
QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints = nullptr);

// Splits at CR, LF or CR LF; a break at the very end starts no line; empty text gives no lines.
QStringList SplitLines(QStringView text);

namespace rillview {

// Where a read of line `first` may start: the byte offset and the line number found there.
// {0, 0} unless the checkpoints belong to this file, mode and encoding in use and still hold.
LineCheckpoint UsableCheckpoint(ReadOnlyFile& file, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints);

} // namespace rillview
