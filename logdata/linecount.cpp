/*
 * Counts a log's lines in one pass and, when asked, collects checkpoints: byte offsets where a
 * line starts, each with its line number. Raw mode counts line feeds block by block; otherwise a
 * LineReader decodes the file and reports line starts. CountLines resets the checkpoints, runs one
 * of the two passes, then has FillFingerprints read the file again to tie each point to the bytes
 * before it.
 */
#include "logdata/linecount.h"

#include "logdata/linereader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {

void CountRawLines(const QString& path, qint64& lineCount, LineCheckpoints* checkpoints,
                   rillview::JobControl* control) {
    rillview::ReadOnlyFile file(path);
    file.AdviseSequential();
    if (control)
        control->SetTotal(file.CurrentSize());
    const auto block = std::make_unique<char[]>(rillview::kRawBlockSize);
    qint64 offset = 0, linesSoFar = 0, lastCheckpoint = 0;
    char lastByte = '\n';
    rillview::ForEachRawBlock(
        file, 0, block.get(),
        [&](qint64 blockOffset, const char* data, std::size_t got, qint64 feeds) {
            lineCount += feeds;
            // Kept apart from lineCount, which may start above zero; checkpoints need numbers
            // counted from the start of the file.
            linesSoFar += feeds;
            lastByte = data[got - 1];
            offset = blockOffset + qint64(got);
            // May throw on a stop request, so the block's lines are added to lineCount before it.
            rillview::ReportStep(control, offset);
            if (checkpoints && offset - lastCheckpoint >= rillview::kCheckpointSpacing) {
                // The line after the block's last line feed, when it starts inside the block.
                const auto* feed = static_cast<const char*>(memrchr(data, '\n', got));
                // When the feed is the block's last byte, no point is made and lastCheckpoint
                // stays, so the next block tries again.
                if (feed && feed + 1 < data + got) {
                    // With the block at 1000 and its last feed at index 99, the line starts at
                    // 1100. linesSoFar already includes that feed, so it is the line's number
                    // counted from 0.
                    lastCheckpoint = blockOffset + (feed + 1 - data);
                    checkpoints->points.push_back({lastCheckpoint, linesSoFar});
                }
            }
            return true;
        });
    // A last line without a feed counts too: "a\nb" has two lines, "a\n" one, an empty file none.
    if (offset > 0 && lastByte != '\n')
        ++lineCount;
    if (checkpoints)
        checkpoints->fileSize = offset;
}

void CountEncodedLines(const QString& path, TextEncoding encoding, qint64& lineCount,
                       LineCheckpoints* checkpoints, rillview::JobControl* control) {
    LineReader reader(path, encoding, LineReader::BomRule::Detect);
    if (control) {
        control->SetTotal(rillview::ReadOnlyFile(path).CurrentSize());
        reader.SetReadSink(
            [control](qint64 bytesRead) { rillview::ReportStep(control, bytesRead); });
    }
    if (checkpoints) {
        checkpoints->encodingUsed = reader.encoding();
        reader.SetLineStartSink(
            [checkpoints](qint64 byteOffset, qint64 lineNumber) {
                checkpoints->points.push_back({byteOffset, lineNumber});
            },
            rillview::kCheckpointSpacing);
    }
    try {
        // No file has this many lines, so the reader runs to the end; the sinks must be set before
        // this call.
        reader.SkipLines(std::numeric_limits<qint64>::max());
    } catch (...) {
        // Lines passed before the failure still reach the caller's count, as in the raw pass.
        lineCount += reader.linesPassed();
        throw;
    }
    lineCount += reader.linesPassed();
    if (checkpoints)
        checkpoints->fileSize = reader.bytesRead();
}

void FillFingerprints(LineCheckpoints& checkpoints) {
    if (checkpoints.points.empty())
        return;
    rillview::ReadOnlyFile file(checkpoints.path);
    checkpoints.modifiedNs = file.ModifiedTimeNs();
    for (LineCheckpoint& point : checkpoints.points)
        point.fingerprint = rillview::CheckpointFingerprint(file, point.byteOffset);
}

} // namespace

quint64 rillview::CheckpointFingerprint(ReadOnlyFile& file, qint64 byteOffset) {
    constexpr qint64 kFingerprintBytes = 256;
    // Covers up to 256 bytes just before the offset: 1000 hashes bytes 744 to 999, 100 hashes
    // bytes 0 to 99, and 0 hashes none.
    const qint64 start = std::max<qint64>(0, byteOffset - kFingerprintBytes);
    char bytes[kFingerprintBytes];
    const std::size_t got = file.ReadAt(start, bytes, std::size_t(byteOffset - start));
    // FNV-1a over the bytes and their count.
    quint64 hash = 14695981039346656037ull ^ got;
    for (std::size_t i = 0; i < got; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return hash;
}

void CountLines(const QString& path, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints, rillview::JobControl* control) {
    // Results of an earlier count are dropped here, whereas lineCount is not reset: the lines are
    // added to what the caller passed in.
    if (checkpoints) {
        *checkpoints = LineCheckpoints{};
        checkpoints->path = path;
        checkpoints->mode = mode;
    }
    try {
        if (mode.raw)
            CountRawLines(path, lineCount, checkpoints, control);
        else
            CountEncodedLines(path, mode.encoding, lineCount, checkpoints, control);
        if (checkpoints)
            FillFingerprints(*checkpoints);
    } catch (...) {
        // Half a count describes no file state that a later read could rely on.
        if (checkpoints)
            checkpoints->points.clear();
        throw;
    }
}
