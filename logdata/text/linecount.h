#pragma once

#include <QString>

#include <vector>

#include "logdata/jobcontrol.h"
#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"
#include "logdata/units.h"

namespace rillview {

struct LogMarks;

struct LineCheckpoint {
    ByteOffset byteOffset; // where the line starts
    LineNumber lineNumber;
    // Hash of the bytes just before the line start, so that a log rewritten in place with other
    // content is noticed even where a line still ends at the checkpoint.
    quint64 fingerprint = 0;
};

// Sparse line starts (about one per MiB) recorded by a counting pass, valid only for the same
// log, mode and encoding, and only while the log is not shorter than at the count and the bytes
// just before a checkpoint are still those of the count and end a line.
struct LineCheckpoints {
    QString path; // the log's name (ByteSource::Name)
    ReadMode mode;
    qint64 fileSize = 0; // bytes counted
    // The modification time before the count: a log of the same size that changed since was
    // edited in place, not appended to.
    qint64 modifiedNs = 0;
    std::vector<LineCheckpoint> points;
    // The encoding the count actually read with: a byte-order mark may have replaced mode.encoding.
    TextEncoding encodingUsed = TextEncoding::Ansi;
    // UTF-8 read replacing invalid bytes: where the first ill-formed sequence was; -1 for none.
    ByteOffset firstReplaced{-1};
};

constexpr qint64 kCheckpointSpacing = 1024 * 1024;

// The whole state of a raw count, so that a count can go on from where it stopped when the log
// grows: only the bytes after `end` are then read.
struct RawCountState {
    ByteOffset end{0};       // bytes counted
    qint64 feeds = 0;        // line feeds among them
    char lastByte = '\n';    // the last byte counted
    ByteOffset lastPoint{0}; // the last checkpoint taken
    // Lines so far: an unfinished last line counts as one.
    qint64 Lines() const { return feeds + (end.value() > 0 && lastByte != '\n' ? 1 : 0); }
};

// Counts raw lines from state.end to the end of the source, taking a checkpoint with its
// fingerprint about once per kCheckpointSpacing bytes. Throws FileError; the state then holds
// what was counted before the failure.
void CountRawFrom(ByteSource& source, RawCountState& state,
                  std::vector<LineCheckpoint>* points = nullptr, JobControl* control = nullptr);

// Counts the lines of the source by the rules of `mode`, adding to lineCount as it goes (so a
// failed read leaves the partial count). An empty log has 0 lines. Throws FileError and
// DecodeError. Fills `checkpoints` when given (replacing what they held). With a control it
// reports the bytes read and stops with CancelledError when asked to.
void CountLines(ByteSource& source, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints = nullptr, JobControl* control = nullptr);
void CountLines(const QString& path, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints = nullptr, JobControl* control = nullptr);

// The counting steps of a load: the log must open (a file as a regular file, never blocking on a
// FIFO or device); then lineCount starts at 0 and takes the count, at least 1 (an empty log is
// one empty line), with checkpoints for later reads. A failed open leaves lineCount as it was, a
// failed read leaves the partial count.
// With `marks`, what a count of the log grown later goes on from (growth.h).
void CountLogFile(const SourceOpener& opener, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control = nullptr,
                  LogMarks* marks = nullptr);
void CountLogFile(const QString& path, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control = nullptr);

// The fingerprint of the (up to 256) bytes that end at byteOffset. Throws FileError.
quint64 CheckpointFingerprint(ByteSource& source, ByteOffset byteOffset);
// A fingerprint of bytes (FNV-1a over them and their count).
quint64 BytesFingerprint(const char* bytes, std::size_t size);

} // namespace rillview
