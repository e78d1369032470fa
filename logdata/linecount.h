#pragma once

#include "logdata/jobcontrol.h"
#include "logdata/textencoding.h"

#include <QString>

#include <vector>

struct LineCheckpoint {
    qint64 byteOffset; // where the line starts
    qint64 lineNumber; // 0-based
    // Hash of the bytes just before the line start, so that a file rewritten in place with other
    // content is noticed even where a line still ends at the checkpoint.
    quint64 fingerprint = 0;
};

// Sparse line starts (about one per MiB of file) recorded by a counting pass, valid only for the
// same file, mode and encoding, and only while the file is not shorter than at the count and the
// bytes just before a checkpoint are still those of the count and end a line.
struct LineCheckpoints {
    QString path;
    ReadMode mode;
    qint64 fileSize = 0;
    // The file's modification time after the count: a file of the same size that changed since
    // was edited in place, not appended to.
    qint64 modifiedNs = 0;
    std::vector<LineCheckpoint> points;
    // The encoding the count actually read with: a byte-order mark may have replaced mode.encoding.
    TextEncoding encodingUsed = TextEncoding::Ansi;
};

// Counts the lines of `path` by the rules of `mode`, adding to lineCount as it goes (so a failed
// read leaves the partial count). An empty file has 0 lines. Throws rillview::FileError and
// rillview::DecodeError. Fills `checkpoints` when given (replacing what they held). With a
// control it reports the bytes read and stops with rillview::CancelledError when asked to.
void CountLines(const QString& path, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints = nullptr, rillview::JobControl* control = nullptr);

namespace rillview {
constexpr qint64 kCheckpointSpacing = 1024 * 1024;
class ReadOnlyFile;
// The fingerprint of the (up to 256) bytes that end at byteOffset. Throws FileError.
quint64 CheckpointFingerprint(ReadOnlyFile& file, qint64 byteOffset);
} // namespace rillview
