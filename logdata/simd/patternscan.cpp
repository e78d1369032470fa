/*
 * Prepares a search text for scanning raw bytes and finds the next place worth a closer look.
 * MakeBytePattern turns the target into byte tables, ChooseNext picks a scan function to suit the
 * pattern and the selected kernel, and that function returns a position from `from` up to `limit`,
 * or `limit` when there is none. A candidate has only its first and last byte checked, so the
 * whole match is still to be compared. The kernel choice is shared by the whole process and
 * matters when ChooseNext runs, not during later scans.
 */
#include "logdata/simd/patternscan.h"

#include <algorithm>

#include "logdata/simd/cpufeatures.h"

namespace rillview {

namespace {

// Set on first use to the best kernel the processor can run, and returned by reference so that
// SelectScanKernel can replace it.
ScanKernel& KernelInUse() {
    static ScanKernel kernel = CpuHasAvx2() ? ScanKernel::Avx2 : ScanKernel::Portable;
    return kernel;
}

std::vector<uchar> BytesOf(const std::array<bool, 256>& set, int end = 256) {
    std::vector<uchar> bytes;
    for (int b = 0; b < end; ++b) {
        if (set[b])
            bytes.push_back(uchar(b));
    }
    return bytes;
}

} // namespace

BytePattern MakeBytePattern(const QString& target, bool caseSensitive, const QLocale& locale,
                            bool text) {
    BytePattern pattern;
    pattern.text = text;
    for (int b = 0; b < 256; ++b) {
        if (text && b >= 0x80) {
            pattern.fold[b] = kNoSingleUpper;
            pattern.multi[b] = true;
            continue;
        }
        if (caseSensitive) {
            pattern.fold[b] = quint32(b);
            continue;
        }
        // The byte is taken as the character with the same number: 'a' folds to 'A', while 0xDF
        // becomes "SS", two units, and is marked multi instead.
        const QString upper = locale.toUpper(QString(QChar(b)));
        if (upper.size() == 1) {
            pattern.fold[b] = upper.at(0).unicode();
        } else {
            pattern.fold[b] = kNoSingleUpper;
            pattern.multi[b] = true;
        }
    }
    // The target is not folded here, so without case sensitivity it must arrive upper-cased: 'a'
    // and 'A' both fold to 'A', and a lower-case 'a' in the needle would be reached by no byte and
    // turn candidates off.
    for (const QChar unit : target)
        pattern.needle.push_back(unit.unicode());

    // Lines never hold CR or LF, so a needle with one matches nothing.
    pattern.candidates =
        !target.isEmpty() && !target.contains(QChar(u'\r')) && !target.contains(QChar(u'\n'));
    for (std::size_t i = 0; i < pattern.needle.size() && pattern.candidates; ++i) {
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
    // A text pattern marks all 128 bytes from 0x80 up as multi. They are left out of the list
    // because the vector loop finds them by their sign bit, and listing them would exceed the
    // limit of three below.
    pattern.multiBytes = BytesOf(pattern.multi, text ? 0x80 : 256);
    pattern.vectorFriendly = pattern.firstBytes.size() <= 2 && pattern.lastBytes.size() <= 2 &&
                             pattern.multiBytes.size() <= 3;
    return pattern;
}

namespace portable {

// `limit` bounds where a match starts, not where it ends, so data[limit - 1 + lastOffset] must be
// readable. For the needle "abc" in "abXabc", position 0 fails as 'X' is not 'c', and position 3
// is returned.
std::size_t Next(const BytePattern& pattern, const uchar* data, std::size_t from,
                 std::size_t limit) {
    const std::size_t lastOffset = pattern.needle.empty() ? 0 : pattern.needle.size() - 1;
    for (std::size_t at = from; at < limit; ++at) {
        const uchar byte = data[at];
        if ((byte == '\r' || pattern.multi[byte]) && FlaggedAt(pattern, data, at))
            return at;
        if (pattern.candidates && pattern.firstSet[byte] && pattern.lastSet[data[at + lastOffset]])
            return at;
    }
    return limit;
}

} // namespace portable

namespace {

#if RILLVIEW_X86_VECTORS

// Looks at the first and last entry alone, so the set must hold one or two bytes: vectorFriendly
// ensures the upper bound, candidates the lower.
__attribute__((target("avx2"))) inline __m256i AnyOf(__m256i v, const std::vector<uchar>& set) {
    const __m256i a = _mm256_set1_epi8(char(set.front()));
    const __m256i b = _mm256_set1_epi8(char(set.back()));
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b));
}

template <bool Text, int MultiCount, bool Candidates>
__attribute__((target("avx2,bmi"))) std::size_t
NextAvx2(const BytePattern& pattern, const uchar* data, std::size_t from, std::size_t limit) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i multi[MultiCount > 0 ? MultiCount : 1];
    for (int i = 0; i < MultiCount; ++i)
        multi[i] = _mm256_set1_epi8(char(pattern.multiBytes[std::size_t(i)]));
    const std::size_t lastOffset = Candidates ? pattern.needle.size() - 1 : 0;
    // Whole vectors are loaded even near the end, so the buffer must be readable past `limit`: up
    // to data[limit + 31] for the following bytes and data[limit + 30 + lastOffset] for the tail.
    for (std::size_t at = from; at < limit; at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        __m256i hit;
        if constexpr (Text) {
            hit = v; // the sign bit marks bytes above 0x7F
        } else {
            const __m256i next =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
            // andnot inverts its first operand, so a CR is a hit unless an LF follows it.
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
        // A hit in the last block may lie beyond `limit`; min turns it into the answer for nothing
        // found.
        if (mask != 0)
            return std::min(limit, at + std::size_t(__builtin_ctz(mask)));
    }
    return limit;
}

#endif

#if RILLVIEW_X86_VECTORS
template <bool Text, bool Candidates> NextFunction Avx2For(std::size_t multiCount) {
    switch (multiCount) {
    case 0:
        return &NextAvx2<Text, 0, Candidates>;
    case 1:
        return &NextAvx2<Text, 1, Candidates>;
    case 2:
        return &NextAvx2<Text, 2, Candidates>;
    // ChooseNext comes here only with vectorFriendly patterns, so this case means exactly three.
    default:
        return &NextAvx2<Text, 3, Candidates>;
    }
}

#endif

} // namespace

NextFunction ChooseNext(const BytePattern& pattern) {
    if (KernelInUse() != ScanKernel::Avx2 || !pattern.vectorFriendly)
        return &portable::Next;
#if RILLVIEW_X86_VECTORS
    const std::size_t multi = pattern.multiBytes.size();
    if (pattern.text)
        return pattern.candidates ? Avx2For<true, true>(multi) : Avx2For<true, false>(multi);
    return pattern.candidates ? Avx2For<false, true>(multi) : Avx2For<false, false>(multi);
#else
    return &portable::Next;
#endif
}
ScanKernel ActiveScanKernel() {
    return KernelInUse();
}

// Returns false and keeps the current kernel when the processor cannot run the one asked for. A
// function that ChooseNext handed out earlier is not affected by a switch.
bool SelectScanKernel(ScanKernel kernel) {
    if (kernel == ScanKernel::Avx2 && !CpuHasAvx2())
        return false;
    KernelInUse() = kernel;
    return true;
}

} // namespace rillview
