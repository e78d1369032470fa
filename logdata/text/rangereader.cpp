#include "logdata/text/rangereader.h"

#include "logdata/text/linereader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace rillview {

namespace {

constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

// How many UTF-16 units of text the limits leave for the next line, when `used` are taken.
qint64 RoomLeft(const RowTextLimits& limits, qint64 used) {
    if (limits.capLongRows || limits.byteLimit < 0)
        return kNoLimit;
    const qint64 units = limits.byteLimit / qint64(sizeof(QChar));
    return std::max<qint64>(0, limits.limitEachLine ? units : units - used);
}

// Hands rows to the visitor while keeping count of the text taken against the limits.
class RowSink {
public:
    RowSink(const RowTextLimits& limits, const std::function<bool(Row&&)>& visit)
        : limits_(limits), visit_(visit) {}

    qint64 room() const { return RoomLeft(limits_, used_); }
    // Throws when a line of `units` (or the part of it read so far) passes the byte limit.
    void CheckRoom(qint64 units) const {
        if (units > room())
            throw TextTooLargeError(limits_.byteLimit);
    }
    // The units a line may keep: the row limit when rows are cut, else what the limits leave
    // (and one more, to tell a line that fits from one that does not).
    qint64 keep() const { return limits_.capLongRows ? kRowCharLimit : SaturatedPlusOne(room()); }

    // Takes a line of `fullLength` units whose first units are `kept`; false once the visitor
    // wants no more. Throws past the byte limit.
    bool Take(QString kept, qint64 fullLength, LineNumber line) {
        CheckRoom(fullLength);
        used_ += fullLength + 2;
        Row row = limits_.capLongRows ? RowOfRead(std::move(kept), fullLength, line)
                                      : Row{std::move(kept), line, fullLength, false, false};
        return visit_(std::move(row));
    }

private:
    static qint64 SaturatedPlusOne(qint64 units) { return units == kNoLimit ? units : units + 1; }

    const RowTextLimits& limits_;
    const std::function<bool(Row&&)>& visit_;
    qint64 used_ = 0; // units taken, two more for each break
};

void VisitRawRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                  const LineCheckpoints* checkpoints, RowSink& sink) {
    const LineCheckpoint start = UsableCheckpoint(source, mode, mode.encoding, first, checkpoints);
    const auto block = std::make_unique_for_overwrite<char[]>(kRawBlockSize);
    ByteOffset offset = start.byteOffset;
    qint64 line = start.lineNumber.value();
    std::size_t got = 0, at = 0;
    if (line < first) {
        // Pass over the lines before `first` a block at a time, then find the exact spot.
        ForEachRawBlock(
            source, offset, block.get(),
            [&](ByteOffset blockOffset, const char* data, std::size_t size, qint64 feeds) {
                if (line + feeds < first) {
                    line += feeds;
                    return true;
                }
                const char* p = data;
                while (line < first) {
                    p = static_cast<const char*>(std::memchr(p, '\n', data + size - p)) + 1;
                    ++line;
                }
                offset = blockOffset;
                got = size;
                at = std::size_t(p - data);
                return false;
            });
        if (line < first)
            return;
    }
    QString text;           // what is kept of the current line
    qint64 chars = 0;       // the current line's characters in all
    bool lineBytes = false; // bytes of the current line were read (only CRs, perhaps)
    for (;;) {
        if (at >= got) {
            offset += qint64(got);
            got = source.ReadAt(offset, block.get(), kRawBlockSize);
            at = 0;
            if (got == 0) {
                if (lineBytes)
                    sink.Take(std::move(text), chars, LineNumber(line));
                return;
            }
        }
        const char* p = block.get() + at;
        const char* end = block.get() + got;
        at = got;
        while (p < end) {
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* stop = feed ? feed : end;
            chars += AppendRawText(text, p, stop, std::max<qint64>(0, sink.keep() - text.size()));
            lineBytes = lineBytes || stop > p;
            sink.CheckRoom(chars);
            if (!feed)
                break;
            if (!sink.Take(std::exchange(text, QString()), std::exchange(chars, 0),
                           LineNumber(line)) ||
                ++line > last)
                return;
            lineBytes = false;
            p = feed + 1;
        }
    }
}

void VisitEncodedRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints, RowSink& sink) {
    const TextEncoding inUse = ProbeMark(source, mode.encoding, true).encoding;
    const LineCheckpoint start = UsableCheckpoint(source, mode, inUse, first, checkpoints);
    // A checkpoint lies past the mark, so the reader there must be told the encoding in use.
    LineReader reader(source, start.byteOffset.value() > 0 ? inUse : mode.encoding,
                      LineReader::BomRule::Detect, start.byteOffset, mode.invalidUtf8);
    qint64 line = start.lineNumber.value() + reader.SkipLines(first - start.lineNumber.value());
    for (; line <= last && !reader.AtEnd(); ++line) {
        qint64 fullUnits = 0;
        QString kept;
        if (sink.keep() == kNoLimit) {
            kept = reader.ReadLine();
            fullUnits = kept.size();
        } else {
            kept = reader.ReadLineCapped(sink.keep(), fullUnits);
        }
        if (!sink.Take(std::move(kept), fullUnits, LineNumber(line)))
            return;
    }
}

} // namespace

void VisitRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
               const LineCheckpoints* checkpoints, const RowTextLimits& limits,
               const std::function<bool(Row&&)>& visit) {
    first = std::max<qint64>(first, 0);
    if (last < first)
        return;
    RowSink sink(limits, visit);
    if (mode.raw)
        VisitRawRows(source, mode, first, last, checkpoints, sink);
    else
        VisitEncodedRows(source, mode, first, last, checkpoints, sink);
}

std::vector<Row> ReadRows(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                          const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    std::vector<Row> rows;
    VisitRows(source, mode, first, last, checkpoints, limits, [&](Row&& row) {
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

QString JoinRows(const std::vector<Row>& rows) {
    if (rows.size() == 1)
        return DisplayText(rows.front()); // shared, not copied
    // Sized once for the rows' texts and breaks: a large range would otherwise be copied again
    // at every doubling.
    qsizetype size = 0;
    for (const Row& row : rows)
        size += row.text.size() + 2;
    QString text;
    text.reserve(size);
    for (const Row& row : rows) {
        if (&row != &rows.front())
            text += QLatin1StringView("\r\n");
        text += DisplayText(row);
    }
    return text;
}

QString ReadLineRange(ByteSource& source, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    return JoinRows(ReadRows(source, mode, first, last, checkpoints, limits));
}

QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints, const RowTextLimits& limits) {
    // A missing file is an error even for an empty range.
    return ReadLineRange(*OpenSource(path), mode, first, last, checkpoints, limits);
}

QString ReadRawLineAt(ByteSource& source, ByteOffset offset, qint64 keepUnits, qint64& fullUnits) {
    QString kept;
    fullUnits = 0;
    const auto block = std::make_unique_for_overwrite<char[]>(kRawBlockSize);
    ForEachRawBlock(source, offset, block.get(),
                    [&](ByteOffset, const char* data, std::size_t size, qint64 feeds) {
                        const char* end =
                            feeds > 0 ? static_cast<const char*>(std::memchr(data, '\n', size))
                                      : data + size;
                        fullUnits += AppendRawText(
                            kept, data, end, std::max<qint64>(0, keepUnits - qint64(kept.size())));
                        return feeds == 0;
                    });
    return kept;
}

LineCheckpoint UsableCheckpoint(ByteSource& source, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints) {
    const LineCheckpoint none{ByteOffset(0), LineNumber(0)};
    if (!checkpoints || checkpoints->points.empty() || checkpoints->path != source.Name() ||
        checkpoints->mode.raw != mode.raw)
        return none;
    if (!mode.raw &&
        (checkpoints->mode.encoding != mode.encoding ||
         checkpoints->encodingUsed != encodingInUse || encodingInUse == TextEncoding::Utf7))
        return none;
    const auto& points = checkpoints->points;
    auto after = std::upper_bound(
        points.begin(), points.end(), LineNumber(first),
        [](LineNumber line, const LineCheckpoint& point) { return line < point.lineNumber; });
    if (after == points.begin())
        return none;
    const LineCheckpoint point = *(after - 1);
    const int width = mode.raw ? 1 : UnitWidth(encodingInUse);
    const FileIdentity now = source.Identity();
    if (point.byteOffset.value() < width || now.size < checkpoints->fileSize ||
        point.byteOffset.value() >= checkpoints->fileSize)
        return none;
    if (now.size == checkpoints->fileSize && now.modifiedNs != checkpoints->modifiedNs)
        return none;
    // The unit before the checkpoint must still end a line, and a CR there must not have an LF
    // after it (the checkpoint would then split the pair).
    unsigned char bytes[4] = {};
    const std::size_t got =
        source.ReadAt(point.byteOffset - width, reinterpret_cast<char*>(bytes), 2 * width);
    auto unit = [&](int index) -> char16_t {
        const unsigned char* p = bytes + index * width;
        if (width == 1)
            return p[0];
        return encodingInUse == TextEncoding::Unicode ? char16_t(p[0] | p[1] << 8)
                                                      : char16_t(p[0] << 8 | p[1]);
    };
    if (got < std::size_t(width))
        return none;
    const bool nextIsFeed = got == std::size_t(2 * width) && unit(1) == u'\n';
    const bool endsLine = unit(0) == u'\n' || (!mode.raw && unit(0) == u'\r' && !nextIsFeed);
    if (!endsLine || CheckpointFingerprint(source, point.byteOffset) != point.fingerprint)
        return none;
    return point;
}

} // namespace rillview
