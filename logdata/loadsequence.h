#pragma once

#include <QString>

#include "logdata/linecount.h"
#include "logdata/textencoding.h"

namespace rillview {

// True for a file the viewer converts to the event CSV before showing it (an .evtx name).
bool IsEventLogFile(const QString& path);

// Where the converted event log goes: temp.csv in the data folder (which ends in '/').
QString EventCsvPath(const QString& dataFolder);

// The counting steps of a load: the file must open as a regular file (never blocking on a FIFO
// or device); then lineCount starts at 0 and takes the count, at least 1 (an empty file is one
// empty line), with checkpoints for later reads. Throws rillview::FileError and
// rillview::DecodeError; a failed open leaves lineCount as it was, a failed read leaves the
// partial count.
void CountLogFile(const QString& path, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control = nullptr);

} // namespace rillview
