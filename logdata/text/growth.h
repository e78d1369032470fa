#pragma once

#include "logdata/sources/bytesource.h"
#include "logdata/text/linecount.h"
#include "logdata/text/textencoding.h"
#include "logdata/units.h"

namespace rillview {

// How a log was found to have changed since its lines were counted.
enum class LogChange {
    Unchanged,
    Appended,   // it grew, and the bytes counted are still in place
    Rewritten,  // cut short (the copy-and-truncate rotation) or written over in place
    Replaced,   // another file stands at the name now (the create rotation)
    Missing,    // nothing is at the name
    Unreadable, // something is at the name that cannot be read as a log
};

// Bytes of the head of a log whose fingerprint tells a log written anew from one appended to.
constexpr qint64 kHeadBytes = 4096;

// What a count learned about the end of a log: what tells an append from a rewrite, and where a
// count of the grown log goes on, so that only new bytes are read.
struct LogMarks {
    FileIdentity identity; // the log's, after the count; invalid when nothing was counted
    ByteOffset end{0};     // bytes counted
    qint64 lines = 0;      // lines among them (none for no bytes, where LineCount says 1)
    quint64 headHash = 0;  // fingerprint of the first bytes, up to kHeadBytes of them
    quint64 endHash = 0;   // fingerprint of the bytes just before `end`
    // Where the last line starts: every line before it has ended for good, while a CR at the
    // very end may still be joined by an LF to come. Found when first needed; -1 until then.
    ByteOffset lastLineStart{-1};
    qint64 linesBefore = 0; // lines before lastLineStart
};

// The marks of a count that read `end` bytes of `source` and found `lines` lines. Throws
// FileError.
LogMarks MarkCountedEnd(ByteSource& source, ByteOffset end, qint64 lines);

// What a count notes of its log before it reads: its state, and the fingerprint of its head.
struct CountStart {
    FileIdentity identity; // of the file opened
    qint64 headBytes = 0;  // how many of the first bytes headHash covers
    quint64 headHash = 0;
};
// Throws FileError.
CountStart NoteCountStart(ByteSource& source);

// How the log changed while `source`, opened from `opener`, was counted up to `counted` bytes
// with `checkpoints`: Replaced when another file stands at the name now, Rewritten when the file
// counted is shorter now than the count or its bytes before a checkpoint (a sample of them, and
// the head) are no longer those the count read, else Unchanged (an append during the count
// included: the count is of what it read). Plain files only; a log read through a decompressor
// reports its own damage. Throws FileError.
LogChange ChangedWhileCounted(const SourceOpener& opener, ByteSource& source,
                              const CountStart& start, ByteOffset counted,
                              const LineCheckpoints& checkpoints);

// Compares the log with what was counted: its identity, its first bytes, the bytes before the
// counted end and before a sample of the checkpoints. A log of the counted size with a newer
// time was written over in place; one that only grew past intact bytes was appended to.
LogChange ClassifyChange(const SourceOpener& opener, const LogMarks& marks,
                         const LineCheckpoints& checkpoints);

// What one step of counting a grown log did.
struct GrowthStep {
    qint64 linesBefore = 0; // lines of the marks before the step, and after it
    qint64 linesAfter = 0;
    // The first line whose text may read otherwise now: the old last line, perhaps unfinished
    // before. Lines from there on start at `from`; the step counted up to `to`.
    LineNumber firstChanged{0};
    ByteOffset from{0};
    ByteOffset to{0};
    bool more = false; // bytes past what this step took are waiting
};

// Counts what was appended past marks.end, at most `byteBudget` bytes of it, by the line rules
// of `mode` (the encoding actually used is the checkpoints' own, a byte-order mark's choice
// included). The marks and checkpoints are extended, never rebuilt. An unfinished last line
// counts as one line, and is counted again, once, when its end arrives; a character cut by the
// end of what is there waits for its other bytes. Throws FileError, and DecodeError for bytes
// the strict decoder rejects; the marks and checkpoints are then as they were.
GrowthStep CountAppended(ByteSource& source, const ReadMode& mode, LogMarks& marks,
                         LineCheckpoints& checkpoints, qint64 byteBudget);

} // namespace rillview
