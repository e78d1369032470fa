#include "logdata/rangereader.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using rillview::kRawBlockSize;

QString ReadRawRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                     const LineCheckpoints* checkpoints) {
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
                    p = static_cast<const char*>(std::memchr(p, '\n', data + size - p)) + 1;
                    ++line;
                }
                offset = blockOffset;
                got = size;
                at = std::size_t(p - data);
                return false;
            });
        if (line < first)
            return QString();
    }
    QString text;
    // Whether the text ends with the break of a line in range, with no bytes after it: a last
    // line of only CRs is empty but still a line.
    bool endsWithBreak = false;
    for (;;) {
        if (at >= got) {
            offset += qint64(got);
            got = file.ReadAt(offset, block.get(), kRawBlockSize);
            at = 0;
            if (got == 0)
                break;
        }
        const char* p = block.get() + at;
        const char* end = block.get() + got;
        at = got;
        bool done = false;
        while (p < end && !done) {
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
            rillview::AppendRawText(text, p, feed ? feed : end);
            if (!feed) {
                endsWithBreak = false; // an unfinished line follows
                break;
            }
            text.append(QLatin1StringView("\r\n"));
            endsWithBreak = true;
            p = feed + 1;
            done = ++line > last;
        }
        if (done)
            break;
    }
    if (endsWithBreak)
        text.chop(2);
    return text;
}

QString ReadEncodedRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                         const LineCheckpoints* checkpoints) {
    LineCheckpoint start{0, 0};
    TextEncoding inUse = mode.encoding;
    {
        rillview::ReadOnlyFile file(path);
        inUse = rillview::ProbeMark(file, mode.encoding, true).encoding;
        start = rillview::UsableCheckpoint(file, mode, inUse, first, checkpoints);
    }
    // A checkpoint lies past the mark, so the reader there must be told the encoding in use.
    LineReader reader(path, start.byteOffset > 0 ? inUse : mode.encoding,
                      LineReader::BomRule::Detect, start.byteOffset);
    qint64 line = start.lineNumber + reader.SkipLines(first - start.lineNumber);
    QString text;
    for (; line <= last && !reader.AtEnd(); ++line) {
        text += reader.ReadLine();
        text += QLatin1StringView("\r\n");
    }
    if (text.size() >= 2 && text.endsWith(QLatin1StringView("\r\n")))
        text.chop(2);
    return text;
}

} // namespace

QString ReadLineRange(const QString& path, const ReadMode& mode, qint64 first, qint64 last,
                      const LineCheckpoints* checkpoints) {
    first = std::max<qint64>(first, 0);
    if (last < first) {
        rillview::ReadOnlyFile opened(path); // a missing file is still an error
        return QString();
    }
    return mode.raw ? ReadRawRange(path, mode, first, last, checkpoints)
                    : ReadEncodedRange(path, mode, first, last, checkpoints);
}

QStringList SplitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start).toString());
    return lines;
}

namespace rillview {

LineCheckpoint UsableCheckpoint(ReadOnlyFile& file, const ReadMode& mode,
                                TextEncoding encodingInUse, qint64 first,
                                const LineCheckpoints* checkpoints) {
    const LineCheckpoint none{0, 0};
    if (!checkpoints || checkpoints->points.empty() || checkpoints->path != file.path() ||
        checkpoints->mode.raw != mode.raw)
        return none;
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
    const qint64 size = file.CurrentSize();
    if (point.byteOffset < width || size < checkpoints->fileSize ||
        point.byteOffset >= checkpoints->fileSize)
        return none;
    if (size == checkpoints->fileSize && file.ModifiedTimeNs() != checkpoints->modifiedNs)
        return none;
    // The unit before the checkpoint must still end a line, and a CR there must not have an LF
    // after it (the checkpoint would then split the pair).
    unsigned char bytes[4] = {};
    const std::size_t got =
        file.ReadAt(point.byteOffset - width, reinterpret_cast<char*>(bytes), 2 * width);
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
    if (!endsLine || CheckpointFingerprint(file, point.byteOffset) != point.fingerprint)
        return none;
    return point;
}

} // namespace rillview
