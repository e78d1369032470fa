#pragma once

#include <QtGlobal>

#include <functional>

#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"

namespace rillview {

// Workers a whole-file pass over `size` bytes uses: `requested` when above 0, else one for a
// small log and one per usable core (at most 8) for a large one.
int PartWorkers(qint64 size, int requested);

// One part of a log, [begin, end) (line starts, or the log's end), read from its own source:
// `progress` takes the bytes read since its last call and may throw CancelledError. Returns the
// lines it read.
using PartWork = std::function<qint64(int part, ByteSource& source, qint64 begin, qint64 end,
                                      const std::function<void(qint64)>& progress)>;

// Runs `work` over the log cut at line starts into `parts` parts of about the same size, part i
// on a thread of its own: the first on the calling thread over `source` (it reports to the
// control and takes the user's stop), the others over sources of their own, stopping when any
// part fails. Returns the lines of every part. A part's own failure is rethrown before the stops
// it caused.
qint64 RunParts(const SourceOpener& opener, ByteSource& source, int parts, JobControl* control,
                const PartWork& work);

} // namespace rillview
