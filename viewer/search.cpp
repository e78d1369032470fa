#include "viewer/search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <immintrin.h>
#include <unistd.h>

#include <QFile>

#include "platform/errors.h"
#include "viewer/linereader.h"

qint64 DefaultSearchMemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return qint64(1) << 30;
    return qint64(pages) * pageSize / 2;
}

namespace rillview {

qint64 EstimatedLineCost(qsizetype length) {
    // Qt's array header, the UTF-16 units with their terminator, malloc's chunk header, rounded
    // to malloc's 16-byte granule; the list slot is counted twice for the list's growth slack.
    const qint64 block = 16 + 2 * (qint64(length) + 1) + 8;
    const qint64 chunk = std::max<qint64>(32, (block + 15) & ~qint64(15));
    return chunk + 2 * qint64(sizeof(QString));
}

} // namespace rillview

LineCollector::LineCollector(const SearchRequest& request, QStringList& results)
    : results_(results), text_(request.text), locale_(QLocale()),
      caseSensitive_(request.caseSensitive), budget_(request.memoryBudget) {
    upperText_ = caseSensitive_ ? text_ : locale_.toUpper(text_);
}

bool LineCollector::Matches(QStringView line) const {
    if (text_.isEmpty())
        return true;
    if (caseSensitive_)
        return line.contains(QStringView(text_));
    return locale_.toUpper(line.toString()).contains(upperText_);
}

bool LineCollector::Admit(qsizetype length) {
    if (stopped_)
        return false;
    const qint64 cost = rillview::EstimatedLineCost(length);
    if (cost > budget_ - used_) {
        stopped_ = true;
        return false;
    }
    used_ += cost;
    return true;
}

void LineCollector::CollectMatched(QString line) {
    if (!Admit(line.size()))
        return;
    results_.append(std::move(line));
    ++count_;
}

void LineCollector::CollectIfMatch(QStringView line) {
    if (stopped_ || !Matches(line))
        return;
    CollectMatched(line.toString());
}

namespace rillview {
namespace {

constexpr size_t RawBlockSize = 65536;
// Pieces in which an over-long line is tested, so that testing it never needs its whole text.
constexpr size_t LongLinePiece = size_t(1) << 20;
constexpr quint32 NoSingleUpper = 0x10000; // no UTF-16 unit equals it

ScanKernel& KernelInUse() {
    static ScanKernel kernel =
        __builtin_cpu_supports("avx2") ? ScanKernel::Avx2 : ScanKernel::Portable;
    return kernel;
}

// A raw line's text: bytes as U+0000..U+00FF with every carriage return left out.
QString DecodeRawLine(const uchar* bytes, size_t size) {
    while (size > 0 && bytes[size - 1] == '\r')
        --size; // CR LF ends are the common case; keep them on the fast path
    const char* text = reinterpret_cast<const char*>(bytes);
    if (!memchr(text, '\r', size))
        return QString::fromLatin1(text, qsizetype(size));
    QString line(qsizetype(size), Qt::Uninitialized);
    QChar* out = line.data();
    qsizetype kept = 0;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\r')
            out[kept++] = QChar(bytes[i]);
    }
    line.truncate(kept);
    return line;
}

size_t DecodedRawLength(const uchar* bytes, size_t size) {
    return size - size_t(std::count(bytes, bytes + size, uchar('\r')));
}

// What the byte scanner looks for. A line can match only where its bytes, folded one by one,
// spell the needle; lines whose folding is not one unit per byte (a carriage return inside the
// line, a byte whose upper case is several characters) are "flagged" and judged by the exact rule.
struct RawPattern {
    std::vector<quint32> needle;      // the units to find, as folded bytes give them
    std::array<quint32, 256> fold{};  // byte -> unit it matches, or NoSingleUpper
    std::array<bool, 256> multi{};    // bytes whose upper case is not one unit
    std::array<bool, 256> firstSet{}; // bytes that can start a match
    std::array<bool, 256> lastSet{};  // bytes that can end a match
    std::vector<uchar> firstBytes, lastBytes, multiBytes;
    bool candidates = false;     // false: no byte sequence can match, only flagged lines
    bool vectorFriendly = false; // fits the AVX2 kernel's fixed set sizes
};

std::vector<uchar> BytesOf(const std::array<bool, 256>& set) {
    std::vector<uchar> bytes;
    for (int b = 0; b < 256; ++b) {
        if (set[b])
            bytes.push_back(uchar(b));
    }
    return bytes;
}

RawPattern MakeRawPattern(const LineCollector& collector) {
    RawPattern pattern;
    const QString& target = collector.upperText();
    for (int b = 0; b < 256; ++b) {
        if (collector.caseSensitive()) {
            pattern.fold[b] = quint32(b);
            continue;
        }
        const QString upper = collector.locale().toUpper(QString(QChar(b)));
        if (upper.size() == 1) {
            pattern.fold[b] = upper.at(0).unicode();
        } else {
            pattern.fold[b] = NoSingleUpper;
            pattern.multi[b] = true;
        }
    }
    for (const QChar unit : target)
        pattern.needle.push_back(unit.unicode());

    // Lines never hold CR or LF, so a needle with one matches nothing.
    pattern.candidates =
        !target.isEmpty() && !target.contains(QChar(u'\r')) && !target.contains(QChar(u'\n'));
    for (size_t i = 0; i < pattern.needle.size() && pattern.candidates; ++i) {
        bool reachable = false;
        for (int b = 0; b < 256; ++b)
            reachable = reachable || pattern.fold[b] == pattern.needle[i];
        pattern.candidates = reachable;
    }
    if (pattern.candidates) {
        for (int b = 0; b < 256; ++b) {
            pattern.firstSet[b] = pattern.fold[b] == pattern.needle.front();
            pattern.lastSet[b] = pattern.fold[b] == pattern.needle.back();
        }
    }
    pattern.firstBytes = BytesOf(pattern.firstSet);
    pattern.lastBytes = BytesOf(pattern.lastSet);
    pattern.multiBytes = BytesOf(pattern.multi);
    pattern.vectorFriendly = pattern.firstBytes.size() <= 2 && pattern.lastBytes.size() <= 2 &&
                             pattern.multiBytes.size() <= 3;
    return pattern;
}

bool FlaggedAt(const RawPattern& pattern, const uchar* data, size_t at) {
    // A CR directly before LF only ends a line; any other CR joins the text around it.
    return pattern.multi[data[at]] || (data[at] == '\r' && data[at + 1] != '\n');
}

bool NeedleAt(const RawPattern& pattern, const uchar* data, size_t at, size_t end) {
    const size_t length = pattern.needle.size();
    if (at + length > end)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (pattern.fold[data[at + i]] != pattern.needle[i])
            return false;
    }
    return true;
}

// The first position in [from, limit) that may start a match or is flagged, else limit.
// data must be readable up to limit + needle length + 32.
size_t NextPortable(const RawPattern& pattern, const uchar* data, size_t from, size_t limit) {
    const size_t lastOffset = pattern.needle.empty() ? 0 : pattern.needle.size() - 1;
    for (size_t at = from; at < limit; ++at) {
        const uchar byte = data[at];
        if ((byte == '\r' || pattern.multi[byte]) && FlaggedAt(pattern, data, at))
            return at;
        if (pattern.candidates && pattern.firstSet[byte] && pattern.lastSet[data[at + lastOffset]])
            return at;
    }
    return limit;
}

#pragma GCC push_options
#pragma GCC target("avx2,bmi")

inline __m256i AnyOf(__m256i v, const std::vector<uchar>& set) {
    const __m256i a = _mm256_set1_epi8(char(set.front()));
    const __m256i b = _mm256_set1_epi8(char(set.back()));
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b));
}

template <int MultiCount, bool Candidates>
size_t NextAvx2(const RawPattern& pattern, const uchar* data, size_t from, size_t limit) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i multi[MultiCount > 0 ? MultiCount : 1];
    for (int i = 0; i < MultiCount; ++i)
        multi[i] = _mm256_set1_epi8(char(pattern.multiBytes[size_t(i)]));
    const size_t lastOffset = Candidates ? pattern.needle.size() - 1 : 0;
    for (size_t at = from; at < limit; at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        __m256i hit = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr));
        for (int i = 0; i < MultiCount; ++i)
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, multi[i]));
        if constexpr (Candidates) {
            const __m256i tail =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + lastOffset));
            hit = _mm256_or_si256(hit, _mm256_and_si256(AnyOf(v, pattern.firstBytes),
                                                        AnyOf(tail, pattern.lastBytes)));
        }
        const quint32 mask = quint32(_mm256_movemask_epi8(hit));
        if (mask != 0)
            return std::min(limit, at + size_t(__builtin_ctz(mask)));
    }
    return limit;
}

#pragma GCC pop_options

using NextFunction = size_t (*)(const RawPattern&, const uchar*, size_t, size_t);

template <bool Candidates> NextFunction Avx2For(size_t multiCount) {
    switch (multiCount) {
    case 0:
        return &NextAvx2<0, Candidates>;
    case 1:
        return &NextAvx2<1, Candidates>;
    case 2:
        return &NextAvx2<2, Candidates>;
    default:
        return &NextAvx2<3, Candidates>;
    }
}

NextFunction ChooseNext(const RawPattern& pattern) {
    if (KernelInUse() != ScanKernel::Avx2 || !pattern.vectorFriendly)
        return &NextPortable;
    return pattern.candidates ? Avx2For<true>(pattern.multiBytes.size())
                              : Avx2For<false>(pattern.multiBytes.size());
}

// Decides whether one very long line matches, fed in pieces, keeping only a needle's length of
// it. Relies on upper case being taken character by character, as the byte folding does too.
class LongLineMatcher {
public:
    explicit LongLineMatcher(const LineCollector& collector) : collector_(collector) {}

    void Feed(const uchar* bytes, size_t size) {
        for (size_t done = 0; done < size && !matched_; done += LongLinePiece)
            FeedPiece(bytes + done, std::min(LongLinePiece, size - done));
    }
    bool matched() const { return matched_; }
    qsizetype length() const { return length_; }

private:
    void FeedPiece(const uchar* bytes, size_t size) {
        QString piece = DecodeRawLine(bytes, size);
        length_ += piece.size();
        const QString& needle = collector_.upperText();
        if (needle.isEmpty()) {
            matched_ = true;
            return;
        }
        if (!collector_.caseSensitive())
            piece = collector_.locale().toUpper(piece);
        const QString window = tail_ + piece;
        matched_ = window.contains(needle);
        tail_ = window.right(needle.size() - 1);
    }

    const LineCollector& collector_;
    QString tail_;
    qsizetype length_ = 0;
    bool matched_ = false;
};

// The raw search: blocks of bytes, complete lines scanned in place, the unfinished last line
// carried to the front of the buffer for the next block.
class RawSearch {
public:
    RawSearch(const QString& path, LineCollector& collector)
        : path_(path), collector_(collector), pattern_(MakeRawPattern(collector)),
          next_(ChooseNext(pattern_)), padding_(pattern_.needle.size() + 64) {}

    void Run() {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw FileError(QStringLiteral("Cannot open \"%1\" for searching: %2.")
                                .arg(path_, file.errorString()));
        Reserve(2 * RawBlockSize);
        while (!collector_.stopped()) {
            MakeRoomForBlock();
            const qint64 got =
                file.read(reinterpret_cast<char*>(buffer_.get() + filled_), qint64(RawBlockSize));
            if (got < 0)
                throw FileError(
                    QStringLiteral("Cannot read \"%1\": %2.").arg(path_, file.errorString()));
            if (got == 0)
                break;
            TakeBlock(size_t(got));
        }
        if (collector_.stopped())
            return;
        if (longLine_) {
            if (longLine_->matched())
                collector_.Admit(longLine_->length());
        } else if (filled_ > 0) {
            ScanLines(filled_, true);
        }
    }

private:
    void Reserve(size_t bytes) {
        const size_t wanted = bytes + padding_;
        if (wanted <= capacity_)
            return;
        auto grown = std::make_unique<uchar[]>(wanted);
        if (filled_ > 0)
            memcpy(grown.get(), buffer_.get(), filled_);
        buffer_ = std::move(grown);
        capacity_ = wanted;
    }

    // Only an unfinished line is ever carried, so running out of room means one long line.
    // Once that line could no longer be collected, it is only tested, never held whole.
    void MakeRoomForBlock() {
        if (filled_ + RawBlockSize + padding_ <= capacity_)
            return;
        const size_t length = DecodedRawLength(buffer_.get(), filled_);
        if (EstimatedLineCost(qsizetype(length)) > collector_.remainingBudget()) {
            longLine_ = std::make_unique<LongLineMatcher>(collector_);
            FeedLongLine(buffer_.get(), filled_);
            filled_ = 0;
            return;
        }
        Reserve(std::max(2 * (capacity_ - padding_), filled_ + RawBlockSize));
    }

    void FeedLongLine(const uchar* bytes, size_t size) {
        longLine_->Feed(bytes, size);
        if (longLine_->matched())
            collector_.Admit(longLine_->length()); // cannot fit: ends the search
    }

    void TakeBlock(size_t got) {
        uchar* const data = buffer_.get();
        size_t fresh = filled_;
        filled_ += got;
        if (longLine_) {
            const auto* lf = static_cast<const uchar*>(memchr(data + fresh, '\n', got));
            const size_t lineEnd = lf ? size_t(lf - data) : filled_;
            FeedLongLine(data + fresh, lineEnd - fresh);
            if (!lf || collector_.stopped()) {
                filled_ = fresh;
                return;
            }
            longLine_.reset();
            memmove(data, data + lineEnd + 1, filled_ - lineEnd - 1);
            filled_ -= lineEnd + 1;
            fresh = 0;
        }
        const void* lastLf = memrchr(data + fresh, '\n', filled_ - fresh);
        if (!lastLf)
            return;
        const size_t complete = size_t(static_cast<const uchar*>(lastLf) - data) + 1;
        ScanLines(complete, false);
        memmove(data, data + complete, filled_ - complete);
        filled_ -= complete;
    }

    // Lines in buffer_[0, end): each ends with LF, except the last one when atEof.
    void ScanLines(size_t end, bool atEof) {
        if (collector_.text().isEmpty())
            CollectEveryLine(end, atEof);
        else
            CollectMatchingLines(end);
    }

    void CollectEveryLine(size_t end, bool atEof) {
        const uchar* data = buffer_.get();
        for (size_t start = 0; start < end && !collector_.stopped();) {
            const auto* lf = static_cast<const uchar*>(memchr(data + start, '\n', end - start));
            const size_t lineEnd = lf ? size_t(lf - data) : end;
            QString line = DecodeRawLine(data + start, lineEnd - start);
            if (!(atEof && !lf && line.isEmpty())) // an empty unfinished last line is no line
                collector_.CollectMatched(std::move(line));
            start = lineEnd + 1;
        }
    }

    void CollectMatchingLines(size_t end) {
        const uchar* data = buffer_.get();
        size_t from = 0;
        while (from < end && !collector_.stopped()) {
            const size_t at = next_(pattern_, data, from, end);
            if (at >= end)
                return;
            const bool flagged = FlaggedAt(pattern_, data, at);
            if (!flagged && !NeedleAt(pattern_, data, at, end)) {
                from = at + 1;
                continue;
            }
            const void* lf = memrchr(data, '\n', at);
            const size_t lineStart = lf ? size_t(static_cast<const uchar*>(lf) - data) + 1 : 0;
            const void* nextLf = memchr(data + at, '\n', end - at);
            const size_t lineEnd = nextLf ? size_t(static_cast<const uchar*>(nextLf) - data) : end;
            QString line = DecodeRawLine(data + lineStart, lineEnd - lineStart);
            if (flagged)
                collector_.CollectIfMatch(line);
            else
                collector_.CollectMatched(std::move(line));
            from = lineEnd + 1;
        }
    }

    const QString path_;
    LineCollector& collector_;
    const RawPattern pattern_;
    const NextFunction next_;
    const size_t padding_;
    std::unique_ptr<uchar[]> buffer_;
    size_t capacity_ = 0;
    size_t filled_ = 0;
    std::unique_ptr<LongLineMatcher> longLine_;
};

bool SearchEncoded(const QString& path, TextEncoding encoding, LineCollector& collector) {
    bool mismatch = false;
    LineReader reader(path, encoding, LineReader::BomRule::SkipOwnMarkOnly);
    while (!collector.stopped()) {
        QString line;
        try {
            if (reader.AtEnd())
                break;
            line = reader.ReadLine();
        } catch (const DecodeError&) {
            // The reader resumes after the bytes it could not decode; the line counts as empty.
            mismatch = true;
            line.clear();
        }
        collector.CollectIfMatch(line);
    }
    return mismatch;
}

} // namespace

ScanKernel ActiveScanKernel() {
    return KernelInUse();
}

bool SelectScanKernel(ScanKernel kernel) {
    if (kernel == ScanKernel::Avx2 && !__builtin_cpu_supports("avx2"))
        return false;
    KernelInUse() = kernel;
    return true;
}

} // namespace rillview

SearchOutcome SearchFile(const QString& path, const SearchRequest& request, QStringList& results) {
    LineCollector collector(request, results);
    SearchOutcome outcome;
    if (request.mode.raw)
        rillview::RawSearch(path, collector).Run();
    else
        outcome.encodingMismatch = rillview::SearchEncoded(path, request.mode.encoding, collector);
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    return outcome;
}
