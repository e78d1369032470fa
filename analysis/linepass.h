#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "analysis/valuetable.h" // ValueBytes
#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"

namespace rillview {

// Takes the lines of one part of a log, in order, each as its bytes in one or more pieces.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Before the first line: how the bytes fed become text.
    virtual void Begin(ValueBytes form) { (void)form; }
    // The next bytes of the current line (never a line break).
    virtual void Feed(const char* data, std::size_t size) = 0;
    // The current line ended; the next piece starts the next line.
    virtual void EndLine() = 0;
    // Asked before each block is read: true stops this part there (a line the block would have
    // ended is left unended). A sink that fills up stops its part alone.
    virtual bool Full() { return false; }
};

// Workers a pass over the log of `size` bytes uses: `requested` when above 0, else one for a
// small log and one per usable core (at most 8) for a large one.
int LinePassWorkers(qint64 size, int requested);

// One part of a log, [begin, end) (line starts, or the log's end), read from its own source:
// `progress` takes the bytes read since its last call and may throw CancelledError. Returns the
// lines it read.
using PartWork = std::function<qint64(int part, ByteSource& source, qint64 begin, qint64 end,
                                      const std::function<void(qint64)>& progress)>;

// Runs `work` over the log cut at line starts into `parts` parts of about the same size, part i
// on a thread of its own (the first on the calling thread, over `source`, which reports to the
// control and takes the user's stop; the others open their own sources, and stop when any part
// fails). Returns the lines of every part. A part's own failure is rethrown before the stops it
// caused.
qint64 RunParts(const SourceOpener& opener, ByteSource& source, int parts, JobControl* control,
                const PartWork& work);

struct LinePass {
    ValueBytes form = ValueBytes::Latin1; // how the bytes fed become text
    qint64 lines = 0;                     // lines fed, every part together
};

// Feeds every line of the log `opener` opens to the sinks, by the line rules of `mode`: the log
// is cut at line starts into one part per sink, and part i is fed to sinks[i] on a thread of its
// own (the first on the calling thread). In raw mode and in the single-byte and UTF-8 encodings
// the lines are fed as the log's bytes (raw lines end at LF and keep their CRs, encoded ones end
// at CR, LF or CR LF, a byte-order mark is skipped); UTF-16 and UTF-7 lines are decoded and fed
// as UTF-8, all to the first sink (asked whether it is full every 1,024 lines). With a control
// it reports the bytes read and stops with CancelledError. Throws FileError, and DecodeError for
// bytes the strict UTF-8 decoder refuses (after every part has stopped).
LinePass PassLines(const SourceOpener& opener, const ReadMode& mode,
                   const std::vector<LineSink*>& sinks, JobControl* control = nullptr);

} // namespace rillview
