#include "logdata/search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QScopeGuard>

#include "logdata/cpufeatures.h"
#include "logdata/linereader.h"
#include "platform/errors.h"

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

namespace {

// The results are many small strings on the main heap, and a search that collects hundreds of
// megabytes spends most of its time on first touches of fresh 4 KiB pages (measured here: 3.7 s
// against 0.85 s for 2,000,000 lines). While a search runs, the heap grows in large steps and
// each new stretch is advised for huge pages before it is touched.
class HeapGrowthAdvice {
public:
    HeapGrowthAdvice() {
        mallopt(M_TOP_PAD, GrowthStep);
        lastBreak_ = static_cast<char*>(sbrk(0));
    }
    ~HeapGrowthAdvice() { mallopt(M_TOP_PAD, DefaultTopPad); }
    HeapGrowthAdvice(const HeapGrowthAdvice&) = delete;
    HeapGrowthAdvice& operator=(const HeapGrowthAdvice&) = delete;

    // Cheap: sbrk(0) only reads the current break.
    void AdviseNewHeap() {
        char* const now = static_cast<char*>(sbrk(0));
        if (now <= lastBreak_)
            return;
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t start = (uintptr_t(lastBreak_) + page - 1) & ~(page - 1);
        if (start < uintptr_t(now))
            madvise(reinterpret_cast<void*>(start), uintptr_t(now) - start, MADV_HUGEPAGE);
        lastBreak_ = now;
    }

private:
    static constexpr int GrowthStep = 64 << 20;
    static constexpr int DefaultTopPad = 128 << 10; // glibc's own default
    char* lastBreak_ = nullptr;
};

thread_local HeapGrowthAdvice* activeAdvice = nullptr; // set while SearchFile runs

} // namespace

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
    if (rillview::activeAdvice)
        rillview::activeAdvice->AdviseNewHeap();
}

void LineCollector::CollectIfMatch(QStringView line) {
    if (stopped_ || !Matches(line))
        return;
    CollectMatched(line.toString());
}

namespace rillview {
namespace {

// Pieces in which an over-long line is tested, so that testing it never needs its whole text.
constexpr size_t LongLinePiece = size_t(1) << 20;
constexpr quint32 NoSingleUpper = 0x10000; // no UTF-16 unit equals it

ScanKernel& KernelInUse() {
    static ScanKernel kernel = CpuHasAvx2() ? ScanKernel::Avx2 : ScanKernel::Portable;
    return kernel;
}

// A raw line's text: bytes as U+0000..U+00FF with every carriage return left out.
QString DecodeRawLine(const uchar* bytes, size_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    QString line;
    AppendRawText(line, text, text + size);
    return line;
}

size_t DecodedRawLength(const uchar* bytes, size_t size) {
    return size - size_t(std::count(bytes, bytes + size, uchar('\r')));
}

// What the byte scanner looks for. A line can match only where its bytes, folded one by one,
// spell the needle; lines whose bytes do not map one to one onto upper-case units (a carriage
// return inside a raw line, a byte whose upper case is several characters, any byte above 0x7F
// in decoded text) are "flagged" and judged by the exact rule.
struct BytePattern {
    bool text = false;                // decoded text: CR ends lines, bytes above 0x7F are flagged
    std::vector<quint32> needle;      // the units to find, as folded bytes give them
    std::array<quint32, 256> fold{};  // byte -> unit it matches, or NoSingleUpper
    std::array<bool, 256> multi{};    // flagged bytes
    std::array<bool, 256> firstSet{}; // bytes that can start a match
    std::array<bool, 256> lastSet{};  // bytes that can end a match
    std::vector<uchar> firstBytes, lastBytes, multiBytes; // multiBytes: flagged bytes below 0x80
    bool candidates = false;     // false: no byte sequence can match, only flagged lines
    bool vectorFriendly = false; // fits the AVX2 kernel's fixed set sizes
};

std::vector<uchar> BytesOf(const std::array<bool, 256>& set, int end = 256) {
    std::vector<uchar> bytes;
    for (int b = 0; b < end; ++b) {
        if (set[b])
            bytes.push_back(uchar(b));
    }
    return bytes;
}

BytePattern MakeBytePattern(const LineCollector& collector, bool text) {
    BytePattern pattern;
    pattern.text = text;
    const QString& target = collector.upperText();
    for (int b = 0; b < 256; ++b) {
        if (text && b >= 0x80) {
            pattern.fold[b] = NoSingleUpper;
            pattern.multi[b] = true;
            continue;
        }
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
    pattern.multiBytes = BytesOf(pattern.multi, text ? 0x80 : 256);
    pattern.vectorFriendly = pattern.firstBytes.size() <= 2 && pattern.lastBytes.size() <= 2 &&
                             pattern.multiBytes.size() <= 3;
    return pattern;
}

bool FlaggedAt(const BytePattern& pattern, const uchar* data, size_t at) {
    // In a raw line a CR directly before LF only ends the line; any other CR joins the text
    // around it.
    return pattern.multi[data[at]] || (!pattern.text && data[at] == '\r' && data[at + 1] != '\n');
}

bool NeedleAt(const BytePattern& pattern, const uchar* data, size_t at, size_t end) {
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
size_t NextPortable(const BytePattern& pattern, const uchar* data, size_t from, size_t limit) {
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

#if RILLVIEW_X86_VECTORS

__attribute__((target("avx2"))) inline __m256i AnyOf(__m256i v, const std::vector<uchar>& set) {
    const __m256i a = _mm256_set1_epi8(char(set.front()));
    const __m256i b = _mm256_set1_epi8(char(set.back()));
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b));
}

template <bool Text, int MultiCount, bool Candidates>
__attribute__((target("avx2,bmi"))) size_t NextAvx2(const BytePattern& pattern, const uchar* data,
                                                    size_t from, size_t limit) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i multi[MultiCount > 0 ? MultiCount : 1];
    for (int i = 0; i < MultiCount; ++i)
        multi[i] = _mm256_set1_epi8(char(pattern.multiBytes[size_t(i)]));
    const size_t lastOffset = Candidates ? pattern.needle.size() - 1 : 0;
    for (size_t at = from; at < limit; at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        __m256i hit;
        if constexpr (Text) {
            hit = v; // the sign bit marks bytes above 0x7F
        } else {
            const __m256i next =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
            hit = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr));
        }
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

#endif

using NextFunction = size_t (*)(const BytePattern&, const uchar*, size_t, size_t);

#if RILLVIEW_X86_VECTORS
template <bool Text, bool Candidates> NextFunction Avx2For(size_t multiCount) {
    switch (multiCount) {
    case 0:
        return &NextAvx2<Text, 0, Candidates>;
    case 1:
        return &NextAvx2<Text, 1, Candidates>;
    case 2:
        return &NextAvx2<Text, 2, Candidates>;
    default:
        return &NextAvx2<Text, 3, Candidates>;
    }
}

#endif

NextFunction ChooseNext(const BytePattern& pattern) {
    if (KernelInUse() != ScanKernel::Avx2 || !pattern.vectorFriendly)
        return &NextPortable;
#if RILLVIEW_X86_VECTORS
    const size_t multi = pattern.multiBytes.size();
    if (pattern.text)
        return pattern.candidates ? Avx2For<true, true>(multi) : Avx2For<true, false>(multi);
    return pattern.candidates ? Avx2For<false, true>(multi) : Avx2For<false, false>(multi);
#else
    return &NextPortable;
#endif
}

// Decides whether one very long raw line matches, fed in pieces, keeping only a needle's length
// of it. Relies on upper case being taken character by character, as the byte folding does too.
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

// The line loop of the encoded search, from the first byte or from a known line start.
bool SearchWithLineReader(const QString& path, TextEncoding encoding, LineCollector& collector,
                          qint64 startOffset = 0) {
    bool mismatch = false;
    LineReader reader(path, encoding, LineReader::BomRule::SkipOwnMarkOnly, startOffset);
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

bool HasHighByte(const uchar* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] >= 0x80)
            return true;
    }
    return false;
}

// The search on bytes: blocks read in turn, complete lines scanned in place, the unfinished
// last line carried to the front of the buffer for the next block. Raw mode, or text in an
// encoding whose bytes below 0x80 are ASCII (ANSI, ASCII, UTF-8), where only lines holding other
// bytes are decoded, exactly as the line reader would.
class ByteSearch {
public:
    ByteSearch(const QString& path, const ReadMode& mode, LineCollector& collector)
        : path_(path), encoding_(mode.encoding), text_(!mode.raw), collector_(collector),
          pattern_(MakeBytePattern(collector, text_)), next_(ChooseNext(pattern_)),
          padding_(pattern_.needle.size() + 64) {}

    // Returns whether some text could not be decoded.
    bool Run() {
        ReadOnlyFile file(path_);
        file.AdviseSequential();
        Reserve(2 * kRawBlockSize);
        qint64 readOffset = 0;
        while (!collector_.stopped()) {
            if (!MakeRoomForBlock())
                return SearchWithLineReader(path_, encoding_, collector_, bufferOffset_) ||
                       mismatch_;
            const size_t got = file.ReadAt(
                readOffset, reinterpret_cast<char*>(buffer_.get() + filled_), kRawBlockSize);
            if (got == 0)
                break;
            TakeBlock(got, readOffset == 0);
            readOffset += qint64(got);
        }
        if (collector_.stopped())
            return mismatch_;
        if (longLine_) {
            if (longLine_->matched())
                collector_.Admit(longLine_->length());
        } else if (filled_ > 0) {
            ScanLines(filled_, true);
        }
        return mismatch_;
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
    // Once that line could no longer be collected, a raw one is only tested, never held whole;
    // decoded text is handed to the line reader (false), which holds its lines whole anyway.
    bool MakeRoomForBlock() {
        if (filled_ + kRawBlockSize + padding_ <= capacity_)
            return true;
        const size_t length = text_ ? filled_ : DecodedRawLength(buffer_.get(), filled_);
        if (EstimatedLineCost(qsizetype(length)) > collector_.remainingBudget()) {
            if (text_)
                return false;
            longLine_ = std::make_unique<LongLineMatcher>(collector_);
            FeedLongLine(buffer_.get(), filled_);
            bufferOffset_ += qint64(filled_);
            filled_ = 0;
            return true;
        }
        Reserve(std::max(2 * (capacity_ - padding_), filled_ + kRawBlockSize));
        return true;
    }

    void FeedLongLine(const uchar* bytes, size_t size) {
        longLine_->Feed(bytes, size);
        if (longLine_->matched())
            collector_.Admit(longLine_->length()); // cannot fit: ends the search
    }

    void Consume(size_t bytes) {
        memmove(buffer_.get(), buffer_.get() + bytes, filled_ - bytes);
        filled_ -= bytes;
        bufferOffset_ += qint64(bytes);
    }

    void TakeBlock(size_t got, bool first) {
        uchar* const data = buffer_.get();
        size_t fresh = filled_;
        filled_ += got;
        if (first && text_) {
            const QByteArrayView mark = OwnMark(encoding_);
            if (!mark.isEmpty() && QByteArrayView(data, qsizetype(filled_)).startsWith(mark))
                Consume(size_t(mark.size()));
        }
        if (longLine_) {
            const auto* lf = static_cast<const uchar*>(memchr(data + fresh, '\n', got));
            const size_t lineEnd = lf ? size_t(lf - data) : filled_;
            FeedLongLine(data + fresh, lineEnd - fresh);
            if (!lf || collector_.stopped()) {
                bufferOffset_ += qint64(filled_ - fresh);
                filled_ = fresh;
                return;
            }
            longLine_.reset();
            Consume(lineEnd + 1);
            fresh = 0;
        }
        fresh = std::min(fresh, filled_);
        const size_t complete = LastBreak(fresh);
        if (complete == 0)
            return;
        ScanLines(complete, false);
        pendingCr_ = text_ && data[complete - 1] == '\r';
        Consume(complete);
    }

    // Bytes up to and including the last line break at or after `from`; 0 when there is none.
    size_t LastBreak(size_t from) const {
        const uchar* data = buffer_.get();
        const auto* lf = static_cast<const uchar*>(memrchr(data + from, '\n', filled_ - from));
        size_t end = lf ? size_t(lf - data) + 1 : 0;
        if (text_) {
            const auto* cr = static_cast<const uchar*>(
                memrchr(data + std::max(from, end), '\r', filled_ - std::max(from, end)));
            if (cr)
                end = size_t(cr - data) + 1;
        }
        return end;
    }

    bool IsBreak(uchar byte) const { return byte == '\n' || (text_ && byte == '\r'); }

    size_t LineEnd(size_t from, size_t end) const {
        const char* data = reinterpret_cast<const char*>(buffer_.get());
        if (text_)
            return from + FindLineBreak(data + from, end - from);
        const void* lf = memchr(data + from, '\n', end - from);
        return lf ? size_t(static_cast<const char*>(lf) - data) : end;
    }

    size_t LineStart(size_t at) const {
        const uchar* data = buffer_.get();
        if (!text_) {
            const void* lf = memrchr(data, '\n', at);
            return lf ? size_t(static_cast<const uchar*>(lf) - data) + 1 : 0;
        }
        while (at > 0 && !IsBreak(data[at - 1]))
            --at;
        return at;
    }

    // The line as the reader would give it; invalid text gives an empty line and the mismatch.
    QString LineText(size_t start, size_t end, bool& invalid) {
        const uchar* bytes = buffer_.get() + start;
        invalid = false;
        if (!text_)
            return DecodeRawLine(bytes, end - start);
        if (!HasHighByte(bytes, end - start))
            return QString::fromLatin1(reinterpret_cast<const char*>(bytes),
                                       qsizetype(end - start));
        try {
            return DecodeUnits(reinterpret_cast<const char*>(bytes), end - start, encoding_,
                               bufferOffset_ + qint64(start));
        } catch (const DecodeError&) {
            invalid = mismatch_ = true;
            return QString();
        }
    }

    // Lines in buffer_[0, end): each ends with a break, except the last one when atEof.
    void ScanLines(size_t end, bool atEof) {
        if (collector_.text().isEmpty())
            CollectEveryLine(end, atEof);
        else
            CollectMatchingLines(end);
    }

    void CollectEveryLine(size_t end, bool atEof) {
        const uchar* data = buffer_.get();
        size_t start = pendingCr_ && data[0] == '\n' ? 1 : 0; // the LF of a CR LF pair
        while (start < end && !collector_.stopped()) {
            const size_t lineEnd = LineEnd(start, end);
            bool invalid = false;
            QString line = LineText(start, lineEnd, invalid);
            // An empty unfinished last raw line (only CRs) is no line.
            if (!(atEof && lineEnd == end && line.isEmpty() && !invalid))
                collector_.CollectMatched(std::move(line));
            start = lineEnd + 1;
            if (text_ && start < end && data[start - 1] == '\r' && data[start] == '\n')
                ++start;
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
            const size_t lineStart = LineStart(at);
            const size_t lineEnd = LineEnd(at, end);
            bool invalid = false;
            QString line = LineText(lineStart, lineEnd, invalid);
            if (flagged || invalid)
                collector_.CollectIfMatch(line);
            else
                collector_.CollectMatched(std::move(line));
            from = lineEnd + 1;
        }
    }

    const QString path_;
    const TextEncoding encoding_;
    const bool text_;
    LineCollector& collector_;
    const BytePattern pattern_;
    const NextFunction next_;
    const size_t padding_;
    std::unique_ptr<uchar[]> buffer_;
    size_t capacity_ = 0;
    size_t filled_ = 0;
    qint64 bufferOffset_ = 0; // file offset of buffer_[0]
    bool pendingCr_ = false;  // the text before buffer_ ended with CR
    bool mismatch_ = false;
    std::unique_ptr<LongLineMatcher> longLine_;
};

bool ReadableByBytes(const ReadMode& mode) {
    return mode.raw || mode.encoding == TextEncoding::Utf8 || mode.encoding == TextEncoding::Ansi ||
           mode.encoding == TextEncoding::Ascii;
}

} // namespace

ScanKernel ActiveScanKernel() {
    return KernelInUse();
}

bool SelectScanKernel(ScanKernel kernel) {
    if (kernel == ScanKernel::Avx2 && !CpuHasAvx2())
        return false;
    KernelInUse() = kernel;
    return true;
}

} // namespace rillview

SearchOutcome SearchFile(const QString& path, const SearchRequest& request, QStringList& results) {
    rillview::HeapGrowthAdvice advice;
    rillview::activeAdvice = &advice;
    const auto leave = qScopeGuard([] { rillview::activeAdvice = nullptr; });
    LineCollector collector(request, results);
    SearchOutcome outcome;
    if (rillview::ReadableByBytes(request.mode))
        outcome.encodingMismatch = rillview::ByteSearch(path, request.mode, collector).Run();
    else
        outcome.encodingMismatch =
            rillview::SearchWithLineReader(path, request.mode.encoding, collector);
    outcome.count = collector.count();
    outcome.stopped = collector.stopped();
    return outcome;
}
