#include "logdata/text/linecount.h"

#include "logdata/text/growth.h"
#include "logdata/text/linereader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace rillview {

namespace {

void CountEncodedLines(ByteSource& source, TextEncoding encoding, qint64& lineCount,
                       LineCheckpoints* checkpoints, JobControl* control) {
    LineReader reader(source, encoding, LineReader::BomRule::Detect);
    if (control) {
        control->SetTotal(source.ProgressTotal());
        reader.SetReadSink([control, &source](ByteOffset bytesRead) {
            ReportStep(control, source.ProgressAt(bytesRead));
        });
    }
    if (checkpoints) {
        checkpoints->encodingUsed = reader.encoding();
        reader.SetLineStartSink(
            [checkpoints, &source](ByteOffset byteOffset, LineNumber lineNumber) {
                checkpoints->points.push_back(
                    {byteOffset, lineNumber, CheckpointFingerprint(source, byteOffset)});
            },
            kCheckpointSpacing);
    }
    try {
        reader.SkipLines(std::numeric_limits<qint64>::max());
    } catch (...) {
        lineCount += reader.linesPassed();
        throw;
    }
    lineCount += reader.linesPassed();
    if (checkpoints)
        checkpoints->fileSize = reader.bytesRead().value();
}

// A count of a log that was replaced, cut short or written over meanwhile describes no state of
// it: the rows would be read from another file than the one counted.
void ThrowIfChangedWhileCounted(const SourceOpener& opener, ByteSource& source,
                                const CountStart& start, LineCheckpoints& checkpoints) {
    const LogChange change =
        ChangedWhileCounted(opener, source, start, ByteOffset(checkpoints.fileSize), checkpoints);
    if (change == LogChange::Unchanged)
        return;
    checkpoints.points.clear();
    const QString name = opener.Name();
    if (change == LogChange::Replaced)
        throw FileError(QStringLiteral("\"%1\" was replaced by another file while its lines were "
                                       "being counted. Open it again to show the file now at "
                                       "that name.")
                            .arg(name));
    throw FileError(QStringLiteral("\"%1\" was cut short or written over while its lines were "
                                   "being counted, so the count does not describe it. Open it "
                                   "again to count it as it is now.")
                        .arg(name));
}

} // namespace

void CountRawFrom(ByteSource& source, RawCountState& state, std::vector<LineCheckpoint>* points,
                  JobControl* control) {
    source.AdviseSequential();
    if (control)
        control->SetTotal(source.ProgressTotal());
    const auto block = std::make_unique_for_overwrite<char[]>(kRawBlockSize);
    ForEachRawBlock(source, state.end, block.get(),
                    [&](ByteOffset blockOffset, const char* data, std::size_t got, qint64 feeds) {
                        state.feeds += feeds;
                        state.lastByte = data[got - 1];
                        state.end = blockOffset + qint64(got);
                        ReportStep(control, source.ProgressAt(state.end));
                        if (points && state.end - state.lastPoint >= kCheckpointSpacing) {
                            // The line after the block's last line feed, when it starts inside
                            // the block. Its fingerprint is taken now, while the bytes before it
                            // are at hand (a compressed source would inflate them again later).
                            // A block that ends with one (each step of a followed log) offers
                            // the one before.
                            const auto* feed = static_cast<const char*>(memrchr(data, '\n', got));
                            const bool endsWithFeed = feed && feed + 1 == data + got;
                            if (endsWithFeed)
                                feed = static_cast<const char*>(
                                    memrchr(data, '\n', std::size_t(feed - data)));
                            if (feed && feed + 1 < data + got) {
                                state.lastPoint = blockOffset + (feed + 1 - data);
                                points->push_back({state.lastPoint,
                                                   LineNumber(state.feeds - (endsWithFeed ? 1 : 0)),
                                                   CheckpointFingerprint(source, state.lastPoint)});
                            }
                        }
                        return true;
                    });
}

quint64 CheckpointFingerprint(ByteSource& source, ByteOffset byteOffset) {
    constexpr qint64 kFingerprintBytes = 256;
    const ByteOffset start(std::max<qint64>(0, byteOffset.value() - kFingerprintBytes));
    char bytes[kFingerprintBytes];
    const std::size_t got = source.ReadAt(start, bytes, std::size_t(byteOffset - start));
    return BytesFingerprint(bytes, got);
}

quint64 BytesFingerprint(const char* bytes, std::size_t size) {
    quint64 hash = 14695981039346656037ull ^ size;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return hash;
}

void CountLines(ByteSource& source, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints, JobControl* control) {
    if (checkpoints) {
        *checkpoints = LineCheckpoints{};
        checkpoints->path = source.Name();
        checkpoints->mode = mode;
        // Taken before the fingerprints: a log of the same size whose time moved on since was
        // edited in place, during the count too.
        checkpoints->modifiedNs = source.Identity().modifiedNs;
    }
    try {
        if (mode.raw) {
            RawCountState state;
            try {
                CountRawFrom(source, state, checkpoints ? &checkpoints->points : nullptr, control);
            } catch (...) {
                lineCount += state.feeds;
                throw;
            }
            lineCount += state.Lines();
            if (checkpoints)
                checkpoints->fileSize = state.end.value();
        } else {
            CountEncodedLines(source, mode.encoding, lineCount, checkpoints, control);
        }
    } catch (...) {
        // Half a count describes no state of the log that a later read could rely on.
        if (checkpoints)
            checkpoints->points.clear();
        throw;
    }
}

void CountLines(const QString& path, const ReadMode& mode, qint64& lineCount,
                LineCheckpoints* checkpoints, JobControl* control) {
    CountLines(*OpenSource(path), mode, lineCount, checkpoints, control);
}

void CountLogFile(const SourceOpener& opener, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control, LogMarks* marks) {
    // Opening first gives a clear message for a missing, unreadable or special file.
    const std::unique_ptr<ByteSource> source = opener.Open();
    const CountStart start = NoteCountStart(*source);
    lineCount = 0;
    checkpoints = {};
    CountLines(*source, mode, lineCount, &checkpoints, control);
    ThrowIfChangedWhileCounted(opener, *source, start, checkpoints);
    if (marks)
        *marks = MarkCountedEnd(*source, ByteOffset(checkpoints.fileSize), lineCount);
    if (lineCount == 0)
        lineCount = 1;
}

void CountLogFile(const QString& path, const ReadMode& mode, qint64& lineCount,
                  LineCheckpoints& checkpoints, JobControl* control) {
    CountLogFile(*OpenerFor(path), mode, lineCount, checkpoints, control);
}

} // namespace rillview
