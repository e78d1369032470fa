#pragma once

#include <QString>

#include "logdata/sources/spool.h"

namespace rillview {

// What standard input is called where a file's name would stand.
QString StandardInputLabel();
// True when `path` names a named pipe (a FIFO, or /dev/stdin when that is a pipe): such a log is
// read as a stream into a spool, not in place.
bool IsNamedPipe(const QString& path);

// Reads the stream `fd` (a pipe, standard input, anything read() serves; closed when reading
// ends) into a new spool at `spool` on a thread of its own, as fast as it comes, so the
// writer never waits longer than the pipe's buffer takes to drain. The log is the spool: it
// grows while the stream lasts, ends with it, and stops at the free-space reserve (saying so).
// `label` names it ("standard input", the pipe's path). Throws FileError when the spool cannot
// be made.
SharedOpener OpenStream(int fd, const QString& label, const SpoolName& spool);
// Standard input, as OpenStream reads it; the process's own descriptor 0 stays open.
SharedOpener OpenStandardInput(const SpoolName& spool);
// Standard input, read once per process: while anyone holds its log, every caller gets that log;
// the first one makes its spool where `claim` says.
SharedOpener SharedStandardInput(const std::function<SpoolName()>& claim);
// The named pipe at `path`, opened without waiting for a writer; its end comes when the last
// writer closes it. Throws FileError when it cannot be opened or is no pipe.
SharedOpener OpenNamedPipe(const QString& path, const SpoolName& spool);

} // namespace rillview
