#include "logdata/text/linecount.h"

#include "logdata/stretches.h"
#include "logdata/text/growth.h"
#include "logdata/text/linereader.h"
#include "platform/cores.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace rillview {

namespace {

// Bytes one read of a stretch takes: few calls, and still a step often enough for progress.
constexpr std::size_t kStretchBlock = 256 * 1024;
// Workers of a count, at most.
constexpr int kMaxCountWorkers = 16;

// Thrown inside a stretch's reader when its work is no longer wanted.
struct StretchAbandoned {};

// How many workers a count of `source` takes: one unless its reads may run in parallel.
int CountWorkers(const ByteSource& source) {
    if (!source.ConcurrentReads() || source.Size() < 2 * MinStretchBytes())
        return 1;
    return WorkerCount(kMaxCountWorkers);
}

// The last multiple of the checkpoint spacing at or before `at`.
ByteOffset SpacingMark(ByteOffset at) {
    return ByteOffset(at.value() / kCheckpointSpacing * kCheckpointSpacing);
}

// What a raw count of one stretch found. Line numbers of its checkpoints count from its start.
struct RawStretch {
    qint64 feeds = 0;
    ByteOffset end{0}; // bytes read up to here
    char lastByte = '\n';
    bool cutShort = false; // the log ended before the stretch did
    std::vector<LineCheckpoint> points;
};

struct BlockRead {
    std::size_t want = 0; // bytes up to the block's size or the stretch's end
    std::size_t got = 0;  // fewer where the log ended first
};

// The next block of a stretch, from `at`; throws StretchAbandoned when the work is not wanted.
BlockRead ReadStretchBlock(ByteSource& source, const Stretch& stretch, ByteOffset at, char* block,
                           StretchRun& run, std::size_t index) {
    if (run.Abandoned(index))
        throw StretchAbandoned();
    const std::size_t want = std::size_t(std::min<qint64>(kStretchBlock, stretch.end - at));
    return {want, source.ReadAt(at, block, want)};
}

void CountRawStretch(ByteSource& source, const Stretch& stretch, RawStretch& out, StretchRun& run,
                     std::size_t index, bool withPoints) {
    const auto block = std::make_unique_for_overwrite<char[]>(kStretchBlock);
    ByteOffset at = stretch.begin;
    // Spaced as one pass from the start would space them, whatever the stretches.
    ByteOffset lastPoint = SpacingMark(stretch.begin);
    out.end = at;
    while (at < stretch.end) {
        const auto [want, got] = ReadStretchBlock(source, stretch, at, block.get(), run, index);
        const char* data = block.get();
        if (got > 0) {
            out.feeds += qint64(CountByte(data, got, '\n'));
            out.lastByte = data[got - 1];
            // A checkpoint about once per spacing, as the serial count takes them.
            if (withPoints && at + qint64(got) - lastPoint >= kCheckpointSpacing) {
                const auto* feed = static_cast<const char*>(memrchr(data, '\n', got));
                const bool endsWithFeed = feed && feed + 1 == data + got;
                if (endsWithFeed)
                    feed = static_cast<const char*>(memrchr(data, '\n', std::size_t(feed - data)));
                if (feed && feed + 1 < data + got) {
                    lastPoint = at + (feed + 1 - data);
                    out.points.push_back({lastPoint, LineNumber(out.feeds - (endsWithFeed ? 1 : 0)),
                                          CheckpointFingerprint(source, lastPoint)});
                }
            }
        }
        at += qint64(got);
        out.end = at;
        run.AddDone(qint64(got));
        if (got < want) {
            out.cutShort = true;
            return;
        }
    }
}

// The raw count on several workers, each counting the line feeds of its stretches, joined in
// order. Stops at the first stretch that found the log ending early: what follows it was read
// from another state of the log.
void CountRawInParallel(ByteSource& source, RawCountState& state,
                        std::vector<LineCheckpoint>* points, JobControl* control, int workers) {
    source.AdviseSequential();
    if (control)
        control->SetTotal(source.ProgressTotal());
    // The bytes there at the start: the count is of the log as it was then.
    const std::vector<Stretch> stretches =
        SplitIntoStretches(state.end, ByteOffset(source.Size()), workers);
    std::vector<RawStretch> found(stretches.size());
    std::vector<std::exception_ptr> errors;
    RunStretches(
        stretches.size(), workers, control, state.end.value(),
        [&](std::size_t i, StretchRun& run) {
            CountRawStretch(source, stretches[i], found[i], run, i, points != nullptr);
            if (found[i].cutShort)
                run.EndAfter(i);
        },
        errors);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const RawStretch& stretch = found[i];
        if (points)
            for (LineCheckpoint point : stretch.points) {
                point.lineNumber += state.feeds;
                points->push_back(point);
            }
        state.feeds += stretch.feeds;
        if (stretch.end > stretches[i].begin)
            state.lastByte = stretch.lastByte;
        state.end = stretch.end;
        if (points && !points->empty())
            state.lastPoint = points->back().byteOffset;
        if (errors[i])
            std::rethrow_exception(errors[i]);
        if (stretch.cutShort)
            break;
    }
}

// What an encoded count of one stretch found.
struct EncodedStretch {
    qint64 lines = 0;   // lines its reader passed, an unfinished last one included
    qint64 breaks = 0;  // line ends among them
    ByteOffset end{0};  // bytes read up to here
    char16_t first = 0; // its first unit and its last
    char16_t last = 0;
    bool cutShort = false;        // the log ended before the stretch did
    ByteOffset firstReplaced{-1}; // UTF-8 replacing invalid bytes: the first it replaced
    std::vector<LineCheckpoint> points;
};

char16_t UnitAt(ByteSource& source, ByteOffset at, int width, TextEncoding encoding) {
    unsigned char bytes[2] = {};
    if (source.ReadAt(at, reinterpret_cast<char*>(bytes), std::size_t(width)) < std::size_t(width))
        return 0;
    if (width == 1)
        return bytes[0];
    return encoding == TextEncoding::Unicode ? char16_t(bytes[0] | bytes[1] << 8)
                                             : char16_t(bytes[0] << 8 | bytes[1]);
}

// Moves a stretch boundary in UTF-8 text past continuation bytes, so that it starts a character.
ByteOffset CharacterStart(ByteSource& source, ByteOffset at) {
    unsigned char bytes[4] = {};
    const std::size_t got = source.ReadAt(at, reinterpret_cast<char*>(bytes), sizeof bytes);
    std::size_t skip = 0;
    while (skip < got && skip < 3 && (bytes[skip] & 0xC0) == 0x80)
        ++skip;
    return at + qint64(skip);
}

// The first unit of a stretch and the last one it read, for the join.
void NoteEdgeUnits(ByteSource& source, const Stretch& stretch, TextEncoding inUse,
                   EncodedStretch& out) {
    if (out.end <= stretch.begin)
        return;
    const int width = UnitWidth(inUse);
    out.first =
        UnitAt(source, stretch.begin.value() == 0 ? ByteOffset(0) : stretch.begin, width, inUse);
    out.last = UnitAt(source, out.end - width, width, inUse);
}

// Bytes of a block a one-byte stretch checks and counts at a time: both passes stay in the
// first-level cache.
constexpr std::size_t kCountPiece = 32 * 1024;

// ANSI, ASCII or UTF-8 counted straight from blocks of the file: the line breaks of each piece,
// after a check of UTF-8 over the same piece, a character cut by a block's end read again with
// the next block. False, with `out` as it was, when the stretch holds an ill-formed sequence or
// ends inside a character: the line reader, which knows what each mode does with those, counts
// it then. `reported` is how far progress was reported.
bool CountByteStretch(ByteSource& source, const Stretch& stretch, TextEncoding inUse,
                      int markLength, EncodedStretch& out, StretchRun& run, std::size_t index,
                      bool withPoints, ByteOffset& reported) {
    const bool checkUtf8 = inUse == TextEncoding::Utf8;
    const auto block = std::make_unique_for_overwrite<char[]>(kStretchBlock);
    EncodedStretch found;
    ByteOffset at = stretch.begin.value() == 0 ? ByteOffset(markLength) : stretch.begin;
    // Spaced as one pass from the start would space them, whatever the stretches.
    ByteOffset lastPoint = SpacingMark(stretch.begin);
    qint64 breaks = 0;
    char last = '\n'; // nothing read: no line begun
    while (at < stretch.end) {
        const auto [want, got] = ReadStretchBlock(source, stretch, at, block.get(), run, index);
        const char* data = block.get();
        std::size_t used = 0;
        while (used < got) {
            const std::size_t size = std::min(kCountPiece, got - used);
            const char* piece = data + used;
            std::size_t take = size;
            if (checkUtf8) {
                const Utf8Scan scan = ScanUtf8(piece, size);
                if (scan.invalid)
                    return false;
                take = scan.validLength;
                // A character cut by the piece's end is taken with the next piece, or read again
                // with the next block; cut by the stretch's end or the log's, it is the line
                // reader's to judge.
                if (take < size && used + size == got &&
                    (got < want || at + qint64(got) == stretch.end))
                    return false;
                if (take == 0)
                    break;
            }
            qint64 pieceBreaks = qint64(CountLineBreaks(piece, take));
            // A CR LF pair cut by the pieces' boundary ended one line.
            if (last == '\r' && piece[0] == '\n')
                --pieceBreaks;
            const ByteOffset pieceAt = at + qint64(used);
            if (withPoints && pieceAt + qint64(take) - lastPoint >= kCheckpointSpacing) {
                // The line after the piece's last line feed, when it starts inside the piece.
                const auto* feed = static_cast<const char*>(memrchr(piece, '\n', take));
                if (feed && feed + 1 == piece + take)
                    feed =
                        static_cast<const char*>(memrchr(piece, '\n', std::size_t(feed - piece)));
                if (feed) {
                    const std::size_t before = std::size_t(feed + 1 - piece);
                    qint64 line = breaks + qint64(CountLineBreaks(piece, before));
                    if (last == '\r' && piece[0] == '\n')
                        --line;
                    lastPoint = pieceAt + qint64(before);
                    found.points.push_back(
                        {lastPoint, LineNumber(line), CheckpointFingerprint(source, lastPoint)});
                }
            }
            breaks += pieceBreaks;
            last = piece[take - 1];
            used += take;
        }
        at += qint64(used);
        run.AddDone(at - reported);
        reported = at;
        if (got < want)
            break; // the log ended before the stretch did
    }
    found.end = at;
    found.cutShort = at < stretch.end;
    found.lines = breaks + (last == '\n' || last == '\r' ? 0 : 1);
    NoteEdgeUnits(source, stretch, inUse, found);
    found.breaks = breaks;
    out = std::move(found);
    return true;
}

void CountEncodedStretch(ByteSource& source, const Stretch& stretch, const ReadMode& mode,
                         TextEncoding inUse, EncodedStretch& out, StretchRun& run,
                         std::size_t index, bool withPoints, ByteOffset reported) {
    LimitedSource limited(source, stretch.end);
    const bool first = stretch.begin.value() == 0;
    LineReader reader(limited, first ? mode.encoding : inUse,
                      first ? LineReader::BomRule::Detect : LineReader::BomRule::SkipOwnMarkOnly,
                      stretch.begin, mode.invalidUtf8);
    // What an earlier try reported is not reported again.
    qint64 lastRead = reported.value();
    reader.SetReadSink([&](ByteOffset bytesRead) {
        if (bytesRead.value() > lastRead) {
            run.AddDone(bytesRead.value() - lastRead);
            lastRead = bytesRead.value();
        }
        if (run.Abandoned(index))
            throw StretchAbandoned();
    });
    if (withPoints)
        reader.SetLineStartSink(
            [&](ByteOffset offset, LineNumber line) {
                out.points.push_back({offset, line, CheckpointFingerprint(source, offset)});
            },
            kCheckpointSpacing, SpacingMark(stretch.begin));
    try {
        reader.SkipLines(std::numeric_limits<qint64>::max());
    } catch (const DecodeError&) {
        out.lines = out.breaks = reader.linesPassed(); // the lines ended before the bad bytes
        throw;
    }
    out.lines = reader.linesPassed();
    out.end = reader.bytesRead();
    out.cutShort = out.end < stretch.end;
    out.firstReplaced = reader.firstReplaced();
    NoteEdgeUnits(source, stretch, inUse, out);
    const bool endsAtBreak = out.last == u'\n' || out.last == u'\r';
    out.breaks = out.lines - (out.end > stretch.begin && !endsAtBreak ? 1 : 0);
}

// The count in ANSI, ASCII, UTF-8 or UTF-16 on several workers: each stretch (starting at a unit,
// or a character in UTF-8) is skipped through by a line reader of its own, and the stretches are
// joined in order, a CR LF pair cut by a boundary counting once.
void CountEncodedInParallel(ByteSource& source, const ReadMode& mode, const MarkChoice& inUse,
                            qint64& lineCount, LineCheckpoints* checkpoints, JobControl* control,
                            int workers) {
    const TextEncoding encoding = inUse.encoding;
    std::vector<Stretch> stretches =
        SplitIntoStretches(ByteOffset(0), ByteOffset(source.Size()), workers);
    const int width = UnitWidth(encoding);
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        ByteOffset at = stretches[i].begin;
        if (width == 2)
            at -= at.value() & 1;
        else if (encoding == TextEncoding::Utf8)
            at = CharacterStart(source, at);
        stretches[i].begin = stretches[i - 1].end = at;
    }
    std::vector<EncodedStretch> found(stretches.size());
    std::vector<std::exception_ptr> errors;
    RunStretches(
        stretches.size(), workers, control, 0,
        [&](std::size_t i, StretchRun& run) {
            ByteOffset reported = stretches[i].begin;
            if (width != 1 || !CountByteStretch(source, stretches[i], encoding, inUse.markLength,
                                                found[i], run, i, checkpoints != nullptr, reported))
                CountEncodedStretch(source, stretches[i], mode, encoding, found[i], run, i,
                                    checkpoints != nullptr, reported);
            if (found[i].cutShort)
                run.EndAfter(i);
        },
        errors);
    qint64 before = 0; // lines ended before the stretch
    for (std::size_t i = 0; i < found.size(); ++i) {
        const EncodedStretch& stretch = found[i];
        // The LF of a CR LF pair cut by the boundary ended no line of its own.
        if (i > 0 && found[i - 1].last == u'\r' && stretch.first == u'\n')
            --before;
        if (checkpoints) {
            for (LineCheckpoint point : stretch.points) {
                point.lineNumber += before;
                checkpoints->points.push_back(point);
            }
            if (checkpoints->firstReplaced.value() < 0)
                checkpoints->firstReplaced = stretch.firstReplaced;
        }
        const bool last = i + 1 == found.size() || stretch.cutShort || errors[i];
        if (last) {
            lineCount += before + stretch.lines;
            if (checkpoints)
                checkpoints->fileSize = stretch.end.value();
            if (errors[i])
                std::rethrow_exception(errors[i]);
            return;
        }
        before += stretch.breaks;
    }
}

void CountEncodedLines(ByteSource& source, const ReadMode& mode, qint64& lineCount,
                       LineCheckpoints* checkpoints, JobControl* control) {
    LineReader reader(source, mode.encoding, LineReader::BomRule::Detect, ByteOffset(0),
                      mode.invalidUtf8);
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
    if (checkpoints) {
        checkpoints->fileSize = reader.bytesRead().value();
        checkpoints->firstReplaced = reader.firstReplaced();
    }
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
        const int workers = CountWorkers(source);
        if (mode.raw) {
            RawCountState state;
            try {
                std::vector<LineCheckpoint>* points = checkpoints ? &checkpoints->points : nullptr;
                if (workers > 1)
                    CountRawInParallel(source, state, points, control, workers);
                else
                    CountRawFrom(source, state, points, control);
            } catch (...) {
                lineCount += state.feeds;
                throw;
            }
            lineCount += state.Lines();
            if (checkpoints)
                checkpoints->fileSize = state.end.value();
        } else {
            const MarkChoice inUse = ProbeMark(source, mode.encoding, true);
            if (workers > 1 && inUse.encoding != TextEncoding::Utf7) {
                if (checkpoints)
                    checkpoints->encodingUsed = inUse.encoding;
                if (control)
                    control->SetTotal(source.ProgressTotal());
                source.AdviseSequential();
                CountEncodedInParallel(source, mode, inUse, lineCount, checkpoints, control,
                                       workers);
            } else {
                CountEncodedLines(source, mode, lineCount, checkpoints, control);
            }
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
