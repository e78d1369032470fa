#include "logdata/text/growth.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "logdata/text/linereader.h"
#include "platform/errors.h"

namespace rillview {

namespace {

// Checkpoints whose fingerprints a change check compares, spread over the log: enough to catch
// most rewrites in the middle at a few reads per check.
constexpr std::size_t kSampledCheckpoints = 32;
constexpr qint64 kScanBlock = 64 * 1024;

// How the line rules of a mode see the bytes.
struct Units {
    int width = 1;        // bytes per unit
    bool little = true;   // UTF-16 byte order
    bool crEnds = false;  // a CR ends a line too (encoded modes)
    bool crSplits = true; // a CR byte is a place where decoding may start afresh (not UTF-7)
    bool utf8 = false;
    bool utf7 = false;

    Units(const ReadMode& mode, TextEncoding inUse) {
        if (mode.raw)
            return;
        width = UnitWidth(inUse);
        little = inUse == TextEncoding::Unicode;
        crEnds = true;
        utf8 = inUse == TextEncoding::Utf8;
        utf7 = inUse == TextEncoding::Utf7;
        // A UTF-7 CR may be followed by an encoded LF, which would join it: only LF bytes are
        // places to start over.
        crSplits = !utf7;
    }
    char16_t At(const char* p) const {
        if (width == 1)
            return static_cast<unsigned char>(*p);
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return little ? char16_t(b[0] | b[1] << 8) : char16_t(b[0] << 8 | b[1]);
    }
};

quint64 HeadHash(ByteSource& source, ByteOffset end) {
    char bytes[kHeadBytes];
    const qint64 size = std::min(end.value(), kHeadBytes);
    const std::size_t got =
        source.ReadAt(ByteOffset(0), bytes, std::size_t(std::max<qint64>(0, size)));
    return BytesFingerprint(bytes, got);
}

// Reads [from, from + size) whole unless the log is shorter now; returns the bytes read.
std::size_t ReadSpan(ByteSource& source, qint64 from, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got =
            source.ReadAt(ByteOffset(from + qint64(done)), buffer + done, size - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The offset just after the last line end in [from, limit) after which reading may start
// afresh: an LF, or (where CR ends lines) a CR that a whole unit follows before `limit`, so that
// no LF to come can join it. -1 when there is none.
qint64 LastSettledBreak(ByteSource& source, const Units& units, qint64 from, qint64 limit) {
    const auto block = std::make_unique<char[]>(std::size_t(kScanBlock));
    if (units.width == 2) {
        // UTF-16 units stand at even offsets (a byte-order mark takes one whole unit).
        from += from & 1;
        limit -= limit & 1;
    }
    const auto lastOf = [](const char* data, std::size_t size, char byte) -> qint64 {
        const void* hit = memrchr(data, byte, size);
        return hit ? static_cast<const char*>(hit) - data : -1;
    };
    qint64 hi = limit;
    while (hi > from) {
        const qint64 lo = std::max(from, hi - kScanBlock);
        const std::size_t got = ReadSpan(source, lo, block.get(), std::size_t(hi - lo));
        const char* data = block.get();
        if (units.width == 1) {
            qint64 last = lastOf(data, got, '\n');
            if (units.crEnds && units.crSplits) {
                qint64 cr = lastOf(data, got, '\r');
                if (cr >= 0 && lo + cr + 1 >= limit)
                    cr = lastOf(data, std::size_t(cr), '\r');
                last = std::max(last, cr);
            }
            if (last >= 0)
                return lo + last + 1;
        } else {
            for (qint64 at = qint64(got & ~std::size_t(1)) - 2; at >= 0; at -= 2) {
                const char16_t unit = units.At(data + at);
                if (unit == u'\n' || (unit == u'\r' && lo + at + 4 <= limit))
                    return lo + at + 2;
            }
        }
        hi = lo;
    }
    return -1;
}

// The end of what can be counted of `available` bytes: without a character cut short by it (the
// rest of it is still to be written), never below `floor`.
qint64 CountableEnd(ByteSource& source, const Units& units, qint64 floor, qint64 available) {
    qint64 end = available;
    if (units.width == 2) {
        end -= end & 1;
    } else if (units.utf8 && end > floor) {
        unsigned char tail[4];
        const qint64 from = std::max(floor, end - 4);
        const std::size_t got =
            ReadSpan(source, from, reinterpret_cast<char*>(tail), std::size_t(end - from));
        for (qint64 i = qint64(got) - 1; i >= 0; --i) {
            const unsigned char byte = tail[i];
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: its lead is further back
            const qint64 need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (qint64(got) - i < need)
                end = from + i;
            break;
        }
    }
    return std::max(floor, end);
}

// Lines of [start, end), which holds no settled line end: one, unless UTF-7 hides line ends in
// its encoded runs, or the stretch is the whole log so far (a byte-order mark alone is no line).
qint64 TailLines(ByteSource& source, const ReadMode& mode, TextEncoding inUse, const Units& units,
                 qint64 start, qint64 end) {
    if (end <= start)
        return 0;
    if (mode.raw || (start > 0 && !units.utf7))
        return 1;
    LimitedSource limited(source, ByteOffset(end));
    LineReader reader(limited, start > 0 ? inUse : mode.encoding, LineReader::BomRule::Detect,
                      ByteOffset(start), mode.invalidUtf8);
    try {
        reader.SkipLines(std::numeric_limits<qint64>::max());
    } catch (const DecodeError&) {
        // Bytes that do not decode still make a line; they are checked once the line ends.
        return std::max<qint64>(1, reader.linesPassed());
    }
    return reader.linesPassed();
}

void FindLastLineStart(ByteSource& source, const ReadMode& mode, TextEncoding inUse,
                       const Units& units, LogMarks& marks) {
    if (marks.lastLineStart.value() >= 0)
        return;
    const qint64 settled = LastSettledBreak(source, units, 0, marks.end.value());
    marks.lastLineStart = ByteOffset(std::max<qint64>(0, settled));
    marks.linesBefore = marks.lines - TailLines(source, mode, inUse, units,
                                                marks.lastLineStart.value(), marks.end.value());
}

// Lines of [from, to), every one of them ended for good, counted strictly; checkpoints for the
// new lines go to `points` (numbered from `linesBefore` on, spaced from `lastPoint`).
qint64 CountSettledLines(ByteSource& source, const ReadMode& mode, TextEncoding inUse, qint64 from,
                         qint64 to, qint64 linesBefore, ByteOffset lastPoint,
                         std::vector<LineCheckpoint>& points) {
    LimitedSource limited(source, ByteOffset(to));
    if (mode.raw) {
        RawCountState state;
        state.end = ByteOffset(from);
        state.lastPoint = lastPoint;
        CountRawFrom(limited, state, &points);
        for (LineCheckpoint& point : points)
            point.lineNumber += linesBefore;
        return state.feeds;
    }
    LineReader reader(limited, from > 0 ? inUse : mode.encoding, LineReader::BomRule::Detect,
                      ByteOffset(from), mode.invalidUtf8);
    reader.SetLineStartSink(
        [&](ByteOffset offset, LineNumber line) {
            points.push_back({offset, line + linesBefore});
        },
        kCheckpointSpacing, lastPoint);
    reader.SkipLines(std::numeric_limits<qint64>::max());
    return reader.linesPassed();
}

} // namespace

LogMarks MarkCountedEnd(ByteSource& source, ByteOffset end, qint64 lines) {
    LogMarks marks;
    marks.identity = source.Identity();
    marks.end = end;
    marks.lines = lines;
    marks.headHash = HeadHash(source, end);
    marks.endHash = CheckpointFingerprint(source, end);
    return marks;
}

CountStart NoteCountStart(ByteSource& source) {
    CountStart start;
    start.identity = source.Identity();
    start.headBytes = std::min(start.identity.size, kHeadBytes);
    start.headHash = HeadHash(source, ByteOffset(start.headBytes));
    return start;
}

LogChange ChangedWhileCounted(const SourceOpener& opener, ByteSource& source,
                              const CountStart& start, ByteOffset counted,
                              const LineCheckpoints& checkpoints) {
    const FileIdentity opened = source.Identity();
    const FileIdentity named = opener.Identity();
    if (named.valid() && (named.device != opened.device || named.inode != opened.inode))
        return LogChange::Replaced;
    if (opened.packedSize != 0 || !start.identity.valid())
        return LogChange::Unchanged;
    if (opened.size < counted.value())
        return LogChange::Rewritten;
    if (opened.size == start.identity.size && opened.modifiedNs == start.identity.modifiedNs)
        return LogChange::Unchanged;
    if (counted.value() >= start.headBytes &&
        HeadHash(source, ByteOffset(start.headBytes)) != start.headHash)
        return LogChange::Rewritten;
    const auto& points = checkpoints.points;
    const std::size_t step = std::max<std::size_t>(1, points.size() / kSampledCheckpoints);
    for (std::size_t i = 0; i < points.size(); i += step)
        if (CheckpointFingerprint(source, points[i].byteOffset) != points[i].fingerprint)
            return LogChange::Rewritten;
    if (!points.empty() &&
        CheckpointFingerprint(source, points.back().byteOffset) != points.back().fingerprint)
        return LogChange::Rewritten;
    return LogChange::Unchanged;
}

LogChange ClassifyChange(const SourceOpener& opener, const LogMarks& marks,
                         const LineCheckpoints& checkpoints) {
    const FileIdentity now = opener.Identity();
    if (!now.valid())
        return opener.Exists() ? LogChange::Unreadable : LogChange::Missing;
    const FileIdentity& then = marks.identity;
    if (now.device != then.device || now.inode != then.inode)
        return LogChange::Replaced;
    if (now.size < marks.end.value())
        return LogChange::Rewritten;
    // A spool is only ever appended to by its own copier, which may touch it without adding
    // bytes: the same size is no change there.
    if (now.size == marks.end.value() &&
        (now.modifiedNs == then.modifiedNs || opener.Arrival().has_value()))
        return LogChange::Unchanged;
    try {
        const std::unique_ptr<ByteSource> source = opener.Open();
        if (HeadHash(*source, marks.end) != marks.headHash ||
            CheckpointFingerprint(*source, marks.end) != marks.endHash)
            return LogChange::Rewritten;
        const auto& points = checkpoints.points;
        const std::size_t step = std::max<std::size_t>(1, points.size() / kSampledCheckpoints);
        for (std::size_t i = 0; i < points.size(); i += step) {
            if (CheckpointFingerprint(*source, points[i].byteOffset) != points[i].fingerprint)
                return LogChange::Rewritten;
        }
    } catch (const FileError&) {
        return LogChange::Unreadable;
    }
    // Of the counted size but newer: written over in place.
    return now.size == marks.end.value() ? LogChange::Rewritten : LogChange::Appended;
}

GrowthStep CountAppended(ByteSource& source, const ReadMode& mode, LogMarks& marks,
                         LineCheckpoints& checkpoints, qint64 byteBudget) {
    const TextEncoding inUse = mode.raw ? mode.encoding : checkpoints.encodingUsed;
    const Units units(mode, inUse);
    FindLastLineStart(source, mode, inUse, units, marks);

    GrowthStep step;
    step.linesBefore = step.linesAfter = marks.lines;
    step.firstChanged = LineNumber(marks.linesBefore);
    step.from = marks.lastLineStart;
    step.to = marks.end;
    const qint64 size = source.Size();
    const qint64 available =
        std::min(size, marks.end.value() + std::max<qint64>(byteBudget, kScanBlock));
    step.more = available < size;
    const qint64 end = CountableEnd(source, units, marks.end.value(), available);
    if (end <= marks.end.value())
        return step;

    // Only the new bytes can hold a new line end, and a CR just before them may be settled now.
    LogMarks next = marks;
    const qint64 scanFrom = std::max(marks.lastLineStart.value(), marks.end.value() - units.width);
    const qint64 settled = LastSettledBreak(source, units, scanFrom, end);
    std::vector<LineCheckpoint> points;
    if (settled > marks.lastLineStart.value()) {
        const ByteOffset lastPoint =
            checkpoints.points.empty() ? ByteOffset(0) : checkpoints.points.back().byteOffset;
        next.linesBefore += CountSettledLines(source, mode, inUse, marks.lastLineStart.value(),
                                              settled, marks.linesBefore, lastPoint, points);
        next.lastLineStart = ByteOffset(settled);
    }
    next.lines =
        next.linesBefore + TailLines(source, mode, inUse, units, next.lastLineStart.value(), end);
    next.end = ByteOffset(end);
    next.endHash = CheckpointFingerprint(source, next.end);
    if (marks.end.value() < kHeadBytes)
        next.headHash = HeadHash(source, next.end);
    next.identity = source.Identity();
    for (LineCheckpoint& point : points)
        point.fingerprint = CheckpointFingerprint(source, point.byteOffset);

    checkpoints.points.insert(checkpoints.points.end(), points.begin(), points.end());
    checkpoints.fileSize = end;
    checkpoints.modifiedNs = next.identity.modifiedNs;
    marks = next;
    step.linesAfter = marks.lines;
    step.to = marks.end;
    return step;
}

} // namespace rillview
