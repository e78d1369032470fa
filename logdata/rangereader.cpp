/*
 * Reads a range of lines from a log as text joined with CR LF, and single raw lines at a byte
 * offset. ReadLineRange takes one of two paths: raw mode scans blocks for LF itself, while encoded
 * mode probes the byte-order mark and leaves breaks and decoding to LineReader. Both first ask
 * UsableCheckpoint where to start and count lines from there, so a checkpoint that no longer holds
 * must come back as {0, 0}, or the wrong lines would be returned. Row cuts and size limits apply
 * while the text grows.
 */
#include "logdata/rangereader.h"

#include "logdata/rowlimit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using rillview::kRawBlockSize;
using rillview::kRowCharLimit;

// Counts two bytes for each UTF-16 unit: a limit of 100 bytes lets 50 units through and throws at
// 51.
void CheckTextSize(const QString& text, const RowTextLimits& limits) {
    if (!limits.capLongRows && limits.byteLimit >= 0 &&
        qint64(text.size()) * qint64(sizeof(QChar)) > limits.byteLimit)
        throw rillview::TextTooLargeError(limits.byteLimit);
}

// Raw text of the lines in the range as it is read block by block, each line cut at the row
// limit when asked to, its length still counted.
class RawRangeText {
public:
    explicit RawRangeText(const RowTextLimits& limits)
        : limits_(limits),
          keep_(limits.capLongRows ? kRowCharLimit : std::numeric_limits<qint64>::max()) {}

    // Bytes of the current line; every CR is left out.
    void AddBytes(const char* begin, const char* end) {
        // A line can arrive in several pieces, so the room left is the limit less what earlier
        // pieces counted. With a limit of 100 and 130 counted, the next piece adds no text but
        // still adds to the length.
        lineChars_ +=
            rillview::AppendRawText(text_, begin, end, std::max<qint64>(0, keep_ - lineChars_));
        CheckTextSize(text_, limits_);
    }
    // The marker needs the line's full count, so it goes in before the count returns to zero.
    void EndLine(bool withBreak) {
        if (limits_.capLongRows && lineChars_ > kRowCharLimit)
            text_ += rillview::RowContinuesMarker(lineChars_);
        if (withBreak)
            text_.append(QLatin1StringView("\r\n"));
        lineChars_ = 0;
    }
    QString& text() { return text_; }

private:
    const RowTextLimits& limits_;
    const qint64 keep_;
    qint64 lineChars_ = 0;
    QString text_;
};

// Works in two phases over one buffer: pass the lines before `first`, then collect up to the break
// of `last`. `offset` is where the loaded block starts in the file, `got` how much of the buffer
// is filled and `at` the next byte to use.
QString ReadRawRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                     const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    rillview::ReadOnlyFile file(path);
    const LineCheckpoint start =
        rillview::UsableCheckpoint(file, mode, mode.encoding, first, checkpoints);
    const auto block = std::make_unique<char[]>(kRawBlockSize);
    qint64 offset = start.byteOffset, line = start.lineNumber;
    std::size_t got = 0, at = 0;
    if (line < first) {
        // Pass over the lines before `first` a block at a time, then find the exact spot.
        rillview::ForEachRawBlock(
            file, offset, block.get(),
            [&](qint64 blockOffset, const char* data, std::size_t size, qint64 feeds) {
                if (line + feeds < first) {
                    line += feeds;
                    return true;
                }
                const char* p = data;
                while (line < first) {
                    // The feed count has shown that enough LFs lie ahead, so memchr finds one each
                    // time.
                    p = static_cast<const char*>(std::memchr(p, '\n', data + size - p)) + 1;
                    ++line;
                }
                // Hands the loaded block to the loop below, which goes on from `at` without
                // reading it again.
                offset = blockOffset;
                got = size;
                at = std::size_t(p - data);
                return false;
            });
        if (line < first)
            return QString();
    }
    RawRangeText range(limits);
    // Whether the text ends with the break of a line in range, with no bytes after it: a last
    // line of only CRs is empty but still a line.
    bool endsWithBreak = false;
    for (;;) {
        // Also taken at the start when nothing was skipped, or when the last feed passed was the
        // final byte of its block.
        if (at >= got) {
            offset += qint64(got);
            got = file.ReadAt(offset, block.get(), kRawBlockSize);
            at = 0;
            // At the end of the file the last line may have no feed, yet a cut one still needs its
            // marker.
            if (got == 0) {
                range.EndLine(false);
                break;
            }
        }
        const char* p = block.get() + at;
        const char* end = block.get() + got;
        // Marks the block as used up. A line that runs past its end goes on in the next one, with
        // its count carried over in `range`.
        at = got;
        bool done = false;
        while (p < end && !done) {
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
            range.AddBytes(p, feed ? feed : end);
            if (!feed) {
                endsWithBreak = false; // an unfinished line follows
                break;
            }
            range.EndLine(true);
            endsWithBreak = true;
            p = feed + 1;
            done = ++line > last;
        }
        if (done)
            break;
    }
    QString& text = range.text();
    if (endsWithBreak)
        text.chop(2);
    return std::move(text);
}

// The next line of the reader as the limits want it.
QString NextLine(LineReader& reader, const QString& textSoFar, const RowTextLimits& limits) {
    qint64 fullUnits = 0;
    if (limits.capLongRows) {
        QString kept = reader.ReadLineCapped(kRowCharLimit, fullUnits);
        return rillview::CappedRow(std::move(kept), fullUnits);
    }
    if (limits.byteLimit < 0)
        return reader.ReadLine();
    // Room left in units: a limit of 100 bytes with 30 units already in the text leaves 20. The
    // capped read bounds memory however long the line is, and its full length tells whether it
    // fits.
    const qint64 room =
        std::max<qint64>(0, limits.byteLimit / qint64(sizeof(QChar)) - qint64(textSoFar.size()));
    QString line = reader.ReadLineCapped(room + 1, fullUnits);
    if (fullUnits > room)
        throw rillview::TextTooLargeError(limits.byteLimit);
    return line;
}

QString ReadEncodedRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                         const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    LineCheckpoint start{0, 0};
    TextEncoding inUse = mode.encoding;
    {
        rillview::ReadOnlyFile file(path);
        // The mark can change the encoding in use, and a checkpoint is tested against the one
        // found here.
        inUse = rillview::ProbeMark(file, mode.encoding, true).encoding;
        start = rillview::UsableCheckpoint(file, mode, inUse, first, checkpoints);
    }
    // A checkpoint lies past the mark, so the reader there must be told the encoding in use.
    LineReader reader(path, start.byteOffset > 0 ? inUse : mode.encoding,
                      LineReader::BomRule::Detect, start.byteOffset);
    // SkipLines returns how many lines it passed, so `line` stays below `first` when the log is
    // too short.
    qint64 line = start.lineNumber + reader.SkipLines(first - start.lineNumber);
    QString text;
    for (; line <= last && !reader.AtEnd(); ++line) {
        text += NextLine(reader, text, limits);
        text += QLatin1StringView("\r\n");
    }
    // Each line was given a break, so the last one comes off; with no lines read there is none.
    if (text.size() >= 2 && text.endsWith(QLatin1StringView("\r\n")))
        text.chop(2);
    return text;
}

} // namespace

QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    first = std::max<qint64>(first, 0);
    if (last < first) {
        rillview::ReadOnlyFile opened(path); // a missing file is still an error
        return QString();
    }
    return mode.raw ? ReadRawRange(path, mode, first, last, checkpoints, limits)
                    : ReadEncodedRange(path, mode, first, last, checkpoints, limits);
}

// Each break closes the line before it, so "a", CR LF, LF, "b" gives "a", an empty line and "b".
QStringList SplitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start).toString());
        // CR LF is one break; without this step its LF would add an empty line.
        if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start).toString());
    return lines;
}

namespace rillview {

QString ReadRawLineAt(ReadOnlyFile& file, qint64 offset, qint64 keepUnits, qint64& fullUnits) {
    QString kept;
    fullUnits = 0;
    const auto block = std::make_unique<char[]>(kRawBlockSize);
    ForEachRawBlock(
        file, offset, block.get(), [&](qint64, const char* data, std::size_t size, qint64 feeds) {
            const char* end =
                feeds > 0 ? static_cast<const char*>(std::memchr(data, '\n', size)) : data + size;
            // Past the limit nothing more is stored, but counting goes on to the end of the line.
            fullUnits += AppendRawText(kept, data, end,
                                       std::max<qint64>(0, keepUnits - qint64(kept.size())));
            return feeds == 0;
        });
    return kept;
}

LineCheckpoint UsableCheckpoint(ReadOnlyFile& file, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints) {
    const LineCheckpoint none{0, 0};
    if (!checkpoints || checkpoints->points.empty() || checkpoints->path != file.path() ||
        checkpoints->mode.raw != mode.raw)
        return none;
    // Raw breaks do not depend on the encoding, so only decoded reads are tested here. UTF-7 is
    // refused because its shifted runs make a byte's meaning depend on those before it.
    if (!mode.raw &&
        (checkpoints->mode.encoding != mode.encoding ||
         checkpoints->encodingUsed != encodingInUse || encodingInUse == TextEncoding::Utf7))
        return none;
    const auto& points = checkpoints->points;
    auto after = std::upper_bound(
        points.begin(), points.end(), first,
        [](qint64 line, const LineCheckpoint& point) { return line < point.lineNumber; });
    if (after == points.begin())
        return none;
    const LineCheckpoint point = *(after - 1);
    const int width = mode.raw ? 1 : UnitWidth(encodingInUse);
    // A log that has grown may keep its checkpoints, a shorter one may not. The point also needs a
    // whole unit before it for the test below.
    const qint64 size = file.CurrentSize();
    if (point.byteOffset < width || size < checkpoints->fileSize ||
        point.byteOffset >= checkpoints->fileSize)
        return none;
    // Growth changes the modified time as well, so the time counts only when the size is the same.
    if (size == checkpoints->fileSize && file.ModifiedTimeNs() != checkpoints->modifiedNs)
        return none;
    // The unit before the checkpoint must still end a line, and a CR there must not have an LF
    // after it (the checkpoint would then split the pair).
    unsigned char bytes[4] = {};
    const std::size_t got =
        file.ReadAt(point.byteOffset - width, reinterpret_cast<char*>(bytes), 2 * width);
    // Low byte first for TextEncoding::Unicode, high byte first for the other two-byte case: 0A 00
    // is LF only in the former.
    auto unit = [&](int index) -> char16_t {
        const unsigned char* p = bytes + index * width;
        if (width == 1)
            return p[0];
        return encodingInUse == TextEncoding::Unicode ? char16_t(p[0] | p[1] << 8)
                                                      : char16_t(p[0] << 8 | p[1]);
    };
    if (got < std::size_t(width))
        return none;
    // At the end of the file there is no whole second unit, so a CR there stands alone.
    const bool nextIsFeed = got == std::size_t(2 * width) && unit(1) == u'\n';
    const bool endsLine = unit(0) == u'\n' || (!mode.raw && unit(0) == u'\r' && !nextIsFeed);
    // A rewritten log could have a break here by chance, so the stored fingerprint must match too.
    if (!endsLine || CheckpointFingerprint(file, point.byteOffset) != point.fingerprint)
        return none;
    return point;
}

} // namespace rillview
