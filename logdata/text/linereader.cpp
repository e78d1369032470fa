#include "logdata/text/linereader.h"

#include "logdata/row.h"
#include "logdata/simd/bytescan.h"
#include "platform/errors.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace rillview {

namespace {

constexpr std::size_t kBlockSize = 128 * 1024;
constexpr std::size_t kUtf7BlockSize = 32 * 1024;
// Bytes of an unfinished line taken as one piece when a line is read in pieces, so that a long
// line never makes the buffer grow.
constexpr std::size_t kPieceBytes = kBlockSize / 2;

} // namespace

MarkChoice ChooseByMark(QByteArrayView head, TextEncoding encoding, bool detect) {
    if (!detect) {
        const QByteArrayView own = OwnMark(encoding);
        return {encoding, !own.isEmpty() && head.startsWith(own) ? int(own.size()) : 0};
    }
    for (TextEncoding marked :
         {TextEncoding::Utf8, TextEncoding::Unicode, TextEncoding::BigEndianUnicode}) {
        if (head.startsWith(OwnMark(marked)))
            return {marked, int(OwnMark(marked).size())};
    }
    return {encoding, 0};
}

MarkChoice ProbeMark(ByteSource& source, TextEncoding encoding, bool detect) {
    char head[3];
    const std::size_t got = source.ReadAt(ByteOffset(0), head, sizeof head);
    return ChooseByMark(QByteArrayView(head, qsizetype(got)), encoding, detect);
}

qint64 AppendRawText(QString& text, const char* begin, const char* end, qint64 room) {
    qint64 chars = 0;
    while (begin < end) {
        const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', end - begin));
        const char* stop = cr ? cr : end;
        const qint64 size = stop - begin;
        if (room > chars)
            text.append(QLatin1StringView(begin, qsizetype(std::min(size, room - chars))));
        chars += size;
        begin = cr ? cr + 1 : end;
    }
    return chars;
}

LineReader::LineReader(std::unique_ptr<ByteSource> source, TextEncoding encoding, BomRule rule,
                       ByteOffset startOffset, InvalidUtf8 invalid)
    : LineReader(*source, encoding, rule, startOffset, invalid) {
    owned_ = std::move(source);
}

LineReader::LineReader(ByteSource& source, TextEncoding encoding, BomRule rule,
                       ByteOffset startOffset, InvalidUtf8 invalid)
    : source_(&source), encoding_(encoding) {
    // The buffer comes with the first read, at half a block: a short log never needs more, and
    // a reader opened for a few rows is cheap. A longer one grows it to a block on the next.
    qint64 start = startOffset.value();
    if (start <= 0) {
        const MarkChoice choice = ProbeMark(*source_, encoding, rule == BomRule::Detect);
        encoding_ = choice.encoding;
        start = choice.markLength;
        source_->AdviseSequential();
    }
    bufOffset_ = readOffset_ = start;
    unitEncoding_ = encoding_ == TextEncoding::Utf7 ? TextEncoding::Unicode : encoding_;
    strictUtf8_ = encoding_ == TextEncoding::Utf8 && invalid == InvalidUtf8::Refuse;
    replacingUtf8_ = encoding_ == TextEncoding::Utf8 && invalid == InvalidUtf8::Replace;
    width_ = UnitWidth(unitEncoding_);
    if (encoding_ == TextEncoding::Utf7)
        utf7_ = std::make_unique<Utf7Decoder>();
}

LineReader::~LineReader() = default;

void LineReader::SetLineStartSink(std::function<void(ByteOffset, LineNumber)> sink, qint64 spacing,
                                  ByteOffset lastPoint) {
    sink_ = std::move(sink);
    sinkSpacing_ = spacing;
    lastOffered_ = lastPoint.value() >= 0 ? lastPoint.value() : bufOffset_ + qint64(pos_);
}

// Keeps the unread bytes, makes room and reads more. False once the data is exhausted.
bool LineReader::Fill() {
    if (eof_)
        return false;
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        bufOffset_ += qint64(pos_);
        pos_ = 0;
    }
    const std::size_t room = utf7_ ? 2 * kUtf7BlockSize + 64 : kBlockSize / 2;
    // After a read that came back short, at the end of the log, the room left is enough to see
    // whether more was written: a short log never grows the buffer.
    const bool roomEnough = !utf7_ && shortRead_ && capacity_ > end_;
    if (capacity_ - end_ < room && !roomEnough) {
        // The first read, or a line longer than the buffer: it must be whole before it can be
        // decoded.
        std::size_t grown = std::max(capacity_ * 2, end_ + room);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        if (end_ > 0)
            std::memcpy(bigger.get(), buf_.get(), end_);
        buf_ = std::move(bigger);
        capacity_ = grown;
    }
    if (!utf7_) {
        const std::size_t got =
            source_->ReadAt(ByteOffset(readOffset_), buf_.get() + end_, capacity_ - end_);
        readOffset_ += qint64(got);
        shortRead_ = got < capacity_ - end_;
        end_ += got;
        eof_ = got == 0;
        if (readSink_)
            readSink_(ByteOffset(readOffset_));
        return got > 0;
    }
    // UTF-7 is decoded as it is read; buf_ then holds UTF-16 LE, the byte offsets are lost.
    for (;;) {
        if (!decoded_) {
            raw_.resize(kUtf7BlockSize);
            decoded_ =
                std::make_unique_for_overwrite<char16_t[]>(Utf7Decoder::MaxUnits(kUtf7BlockSize));
        }
        const std::size_t got = source_->ReadAt(ByteOffset(readOffset_), raw_.data(), raw_.size());
        readOffset_ += qint64(got);
        const bool last = got < raw_.size();
        const std::size_t units = utf7_->Decode(raw_.data(), got, last, decoded_.get());
        qToLittleEndian<quint16>(decoded_.get(), qsizetype(units), buf_.get() + end_);
        end_ += units * 2;
        if (readSink_)
            readSink_(ByteOffset(readOffset_));
        if (last)
            eof_ = true;
        if (units > 0 || eof_)
            return units > 0;
    }
}

std::size_t LineReader::AlignedEnd() const {
    return width_ == 1 ? end_ : pos_ + ((end_ - pos_) & ~std::size_t(1));
}

bool LineReader::UnitIs(std::size_t at, char16_t unit) const {
    if (width_ == 1)
        return static_cast<unsigned char>(buf_[at]) == unit;
    const quint16 value = unitEncoding_ == TextEncoding::Unicode
                              ? qFromLittleEndian<quint16>(buf_.get() + at)
                              : qFromBigEndian<quint16>(buf_.get() + at);
    return value == unit;
}

std::size_t LineReader::FindBreak(std::size_t from, std::size_t to) const {
    if (width_ == 1)
        return from + FindLineBreak(buf_.get() + from, to - from);
    // Look for the byte 10 or 13 with the vector search, then keep it only where it is the low
    // byte of a unit whose high byte is 0.
    const std::size_t low = unitEncoding_ == TextEncoding::Unicode ? 0 : 1;
    std::size_t at = from;
    while (at < to) {
        const std::size_t hit = at + FindLineBreak(buf_.get() + at, to - at);
        if (hit >= to)
            break;
        const std::size_t unit = hit - ((hit - from) & 1);
        if (hit - unit == low && buf_[unit + (1 - low)] == 0)
            return unit;
        at = hit + 1;
    }
    return to;
}

std::size_t LineReader::CountBreaks(std::size_t from, std::size_t to) const {
    if (width_ == 1)
        return CountLineBreaks(buf_.get() + from, to - from);
    std::size_t count = 0;
    for (std::size_t at = FindBreak(from, to); at < to; at = FindBreak(at, to)) {
        ++count;
        const bool cr = UnitIs(at, u'\r');
        at += 2;
        if (cr && at < to && UnitIs(at, u'\n'))
            at += 2;
    }
    return count;
}

QString LineReader::DecodeLine(std::size_t from, std::size_t to) const {
    return DecodeUnits(buf_.get() + from, to - from, unitEncoding_, bufOffset_ + qint64(from),
                       replacingUtf8_ ? InvalidUtf8::Replace : InvalidUtf8::Refuse);
}

void LineReader::SettlePendingCR() {
    if (!pendingCR_)
        return;
    while (pos_ + std::size_t(width_) > end_ && Fill()) {
    }
    if (pos_ + std::size_t(width_) <= end_ && UnitIs(pos_, u'\n'))
        pos_ += std::size_t(width_);
    pendingCR_ = false;
}

bool LineReader::AtEnd() {
    SettlePendingCR();
    while (pos_ >= end_)
        if (!Fill())
            return true;
    return false;
}

QString LineReader::ReadLine() {
    SettlePendingCR();
    lastLineStart_ = utf7_ ? -1 : bufOffset_ + qint64(pos_);
    std::size_t searched = 0; // bytes after pos_ known to hold no break
    for (;;) {
        const std::size_t to = AlignedEnd();
        const std::size_t brk = FindBreak(pos_ + searched, to);
        if (brk < to) {
            const std::size_t from = pos_;
            pendingCR_ = UnitIs(brk, u'\r');
            pos_ = brk + std::size_t(width_);
            QString line = DecodeLine(from, brk);
            ++linesPassed_;
            return line;
        }
        searched = to - pos_;
        if (!Fill()) {
            const std::size_t from = pos_;
            pos_ = end_;
            if (from == end_)
                return QString();
            QString line = DecodeLine(from, end_);
            ++linesPassed_;
            return line;
        }
    }
}

qint64 LineReader::UnitsIn(std::size_t from, std::size_t to) const {
    if (width_ == 2)
        return qint64(to - from + 1) / 2; // an odd last byte decodes to one U+FFFD
    if (strictUtf8_)
        return Utf8UnitCount(buf_.get() + from, to - from);
    if (replacingUtf8_)
        return Utf8ReplacedUnitCount(buf_.get() + from, to - from);
    return qint64(to - from);
}

// Walks the next line through the buffer, handing take(from, to) byte ranges of it in order:
// each ends at a character boundary and, in strict UTF-8, is well-formed (a bad sequence throws
// with its offset once the line is passed over); replacing UTF-8 splits no sequence.
template <typename Take> void LineReader::WalkLine(Take take) {
    SettlePendingCR();
    lastLineStart_ = utf7_ ? -1 : bufOffset_ + qint64(pos_);
    auto takeChecked = [&](std::size_t from, std::size_t to) {
        if (strictUtf8_) {
            const Utf8Scan scan = ScanUtf8(buf_.get() + from, to - from);
            if (scan.validLength != to - from)
                ThrowInvalidUtf8(bufOffset_ + qint64(from + scan.validLength));
        }
        take(from, to);
        ++linesPassed_;
    };
    std::size_t searched = 0; // bytes after pos_ known to hold no break
    bool taken = false;
    for (;;) {
        const std::size_t to = AlignedEnd();
        const std::size_t brk = FindBreak(pos_ + searched, to);
        if (brk < to) {
            const std::size_t from = pos_;
            pendingCR_ = UnitIs(brk, u'\r');
            pos_ = brk + std::size_t(width_);
            takeChecked(from, brk);
            return;
        }
        if (to - pos_ >= kPieceBytes) {
            std::size_t cut = to;
            if (strictUtf8_) {
                const Utf8Scan scan = ScanUtf8(buf_.get() + pos_, to - pos_);
                if (scan.invalid)
                    ValidateSkipped(pos_, to); // passes over the rest of the line and throws
                cut = pos_ + scan.validLength;
            } else if (replacingUtf8_) {
                cut = pos_ + Utf8SafeCut(buf_.get() + pos_, to - pos_);
            }
            take(pos_, cut);
            taken = true;
            pos_ = cut;
        }
        searched = to - pos_;
        if (!Fill()) {
            const std::size_t from = pos_;
            pos_ = end_;
            if (from < end_ || taken)
                takeChecked(from, end_);
            return;
        }
    }
}

QString LineReader::ReadLineCapped(qint64 keepUnits, qint64& fullUnits) {
    QString kept;
    fullUnits = 0;
    WalkLine([&](std::size_t from, std::size_t to) {
        if (kept.size() < keepUnits) {
            kept += DecodeLine(from, to);
            if (kept.size() > keepUnits)
                kept.truncate(qsizetype(keepUnits));
        }
        fullUnits += UnitsIn(from, to);
    });
    if (fullUnits > kept.size())
        DropCutSurrogate(kept);
    return kept;
}

void LineReader::ReadLineInPieces(const std::function<void(QString)>& visit) {
    WalkLine([&](std::size_t from, std::size_t to) { visit(DecodeLine(from, to)); });
}

// UTF-8 bytes passed over unread are still checked; a bad line is dropped whole and reported.
// Replacing UTF-8 notes where the first bad sequence was and goes on.
void LineReader::ValidateSkipped(std::size_t from, std::size_t to) {
    if (!ChecksUtf8())
        return;
    const Utf8Scan scan = ScanUtf8(buf_.get() + from, to - from);
    if (scan.validLength == to - from)
        return;
    const std::size_t bad = from + scan.validLength;
    if (replacingUtf8_) {
        firstReplaced_ = bufOffset_ + qint64(bad);
        return;
    }
    linesPassed_ += qint64(CountBreaks(from, bad));
    const qint64 offset = bufOffset_ + qint64(bad);
    pos_ = bad;
    PassOverRestOfLine();
    ThrowInvalidUtf8(offset);
}

void LineReader::PassOverRestOfLine() {
    for (;;) {
        const std::size_t to = AlignedEnd();
        const std::size_t brk = FindBreak(pos_, to);
        if (brk < to) {
            pendingCR_ = UnitIs(brk, u'\r');
            pos_ = brk + std::size_t(width_);
            return;
        }
        pos_ = to;
        if (!Fill()) {
            pos_ = end_;
            return;
        }
    }
}

void LineReader::OfferLineStart(std::size_t windowStart, std::size_t windowEnd) {
    if (!sink_ || utf7_ || bufOffset_ + qint64(windowEnd) - lastOffered_ < sinkSpacing_)
        return;
    // The start of the window's last line whose end is settled: a unit of the window follows
    // it. Found with the forward vector search: a window without breaks (a long line) costs no
    // more than the search itself, where a backward walk unit by unit cost several times the
    // count. A window that ends with a line end (as each step of a followed log does) offers
    // the line before.
    const std::size_t width = std::size_t(width_);
    std::size_t start = windowEnd;
    qint64 endsAfter = 0; // line ends past `start`, counted in linesPassed_ already
    for (std::size_t at = FindBreak(windowStart, windowEnd); at < windowEnd;
         at = FindBreak(at, windowEnd)) {
        const bool cr = UnitIs(at, u'\r');
        at += width;
        if (cr && at < windowEnd && UnitIs(at, u'\n'))
            at += width;
        ++endsAfter;
        if (at < windowEnd) {
            start = at;
            endsAfter = 0;
        }
    }
    if (start >= windowEnd)
        return;
    lastOffered_ = bufOffset_ + qint64(start);
    sink_(ByteOffset(lastOffered_), LineNumber(linesPassed_ - endsAfter));
}

qint64 LineReader::SkipLines(qint64 count) {
    qint64 skipped = 0;
    bool midLine = false; // bytes of an unfinished line were passed over
    while (skipped < count) {
        SettlePendingCR();
        if (pos_ >= end_ && !Fill())
            break;
        const std::size_t to = AlignedEnd();
        if (to == pos_) { // half a UTF-16 unit
            if (Fill())
                continue;
            pos_ = end_;
            midLine = true;
            break;
        }
        const std::size_t breaks = CountBreaks(pos_, to);
        const qint64 need = count - skipped;
        if (qint64(breaks) < need) {
            std::size_t stop = to;
            if (ChecksUtf8()) {
                const Utf8Scan scan = ScanUtf8(buf_.get() + pos_, to - pos_);
                if (scan.invalid) {
                    ValidateSkipped(pos_, to); // throws, or notes the place when replacing
                } else if (scan.validLength < to - pos_) {
                    // A character cut by the end of the buffer: finish it with the next read.
                    // Cut by the end of the file, it is an error.
                    if (scan.validLength == 0) {
                        if (Fill())
                            continue;
                        // Fill moved the bytes to the front: `to` is stale. Replacing, the
                        // place is noted and the bytes are passed over as any others.
                        ValidateSkipped(pos_, AlignedEnd());
                        continue;
                    }
                    stop = pos_ + scan.validLength;
                }
            }
            linesPassed_ += qint64(breaks);
            skipped += qint64(breaks);
            OfferLineStart(pos_, stop);
            pendingCR_ = UnitIs(stop - std::size_t(width_), u'\r');
            midLine = !pendingCR_ && !UnitIs(stop - std::size_t(width_), u'\n');
            pos_ = stop;
            continue;
        }
        std::size_t next = pos_, lastEnd = pos_;
        for (qint64 k = 0; k < need; ++k) {
            lastEnd = FindBreak(next, to);
            next = lastEnd + std::size_t(width_);
            if (UnitIs(lastEnd, u'\r') && next < to && UnitIs(next, u'\n'))
                next += std::size_t(width_);
        }
        ValidateSkipped(pos_, lastEnd);
        pendingCR_ = UnitIs(next - std::size_t(width_), u'\r');
        linesPassed_ += need;
        skipped += need;
        pos_ = next;
        midLine = false;
    }
    if (midLine && skipped < count) {
        ++linesPassed_;
        ++skipped;
    }
    return skipped;
}

} // namespace rillview
