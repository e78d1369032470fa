#pragma once

#include <QString>

#include "logdata/jobcontrol.h"
#include "logdata/sources/packing.h"
#include "platform/errors.h"

namespace rillview {

// A compressed file that holds no single log to show: not an archive of one file, or data the
// decompressor rejects.
class UnpackError : public Error {
public:
    using Error::Error;
};

// True for the packings that are unpacked to a file before they are shown: zstd, xz, bzip2 and
// zip (a gzip log is read in place).
bool NeedsUnpacking(Packing packing);

// Where an unpacked log goes: temp.log in the data folder (which ends in '/'), replaced by each
// unpack.
QString UnpackedLogPath(const QString& dataFolder);

// Unpacks the log that `source` holds (zstd, xz or bzip2 data, or a zip archive of one file)
// into `target`. The text is written beside the target (a file created new, never through a
// link) and renamed over it once whole, so a failed or cancelled unpack leaves no file of its own
// and the target as it was. With a control
// it reports the compressed bytes read and stops with CancelledError when asked to. Throws
// FileError when a file cannot be read or written, and UnpackError when the data is damaged or
// the archive does not hold exactly one file (its message lists what it holds).
void UnpackLog(const QString& source, const QString& target, JobControl* control = nullptr);
// The same for a source whose packing its first bytes told already (they are not read again).
void UnpackLog(const QString& source, Packing packing, const QString& target,
               JobControl* control = nullptr);

} // namespace rillview
