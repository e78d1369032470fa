/*
 * Counts and finds bytes, line ends, ASCII runs and UTF-16 lengths in raw buffers. Each public
 * routine checks the processor and runs either an AVX2 loop or the scalar one, which the portable
 * namespace also exposes. The AVX2 loops take whole blocks of 32, 64 or 128 bytes and hand the
 * rest to the scalar loop, so a change to a rule has to be made in both. ByteSetMask is the
 * exception: it pads a short window instead. Nothing but the processor check is kept between
 * calls, so a line end split over two buffers is for the caller to handle.
 */
#include "logdata/simd/bytescan.h"

#include <algorithm>
#include <cstring>

#include "logdata/simd/cpufeatures.h"

namespace rillview {

// The portable loops, internal so that the vector loops take over their tails inline.
namespace {

std::size_t CountByteScalar(const char* data, std::size_t size, char byte) {
    // Each memchr call starts just past the last hit. After a hit on the final byte p equals end,
    // the length is 0 and memchr returns null, which ends the loop.
    std::size_t count = 0;
    const char* end = data + size;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, byte, end - p))); ++p)
        ++count;
    return count;
}

std::size_t FindLineBreakScalar(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == '\n' || data[i] == '\r')
            return i;
    return size;
}

// `crBefore`: the byte before data[0] was a CR of these bytes.
std::size_t CountLineBreaksScalar(const char* data, std::size_t size, bool crBefore) {
    // A CR counts at once and an LF right behind it is skipped, so CR LF is one line end. For
    // "a\r\n\nb" the CR gives 1, the first LF only clears crBefore, and the second LF gives 2.
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!crBefore)
                ++count;
            crBefore = false;
        } else {
            crBefore = data[i] == '\r';
            if (crBefore)
                ++count; // an LF right after it is then not counted again
        }
    }
    return count;
}

// Every byte but a continuation byte (0x80..0xBF, below -64 as a signed byte) starts a
// character; four-byte ones (0xF0 and up, -16..-1) take two units.
qint64 Utf8UnitCountScalar(const char* data, std::size_t size) {
    // The signed view turns the byte ranges into plain comparisons. C3 A9 is -61 and -87 and gives
    // 1 + 0 units; F0 9F 98 80 gives 2 for the F0 (-16) and 0 for the other three. The `< 0` test
    // keeps ASCII, which is also above -16, from counting twice.
    const auto* bytes = reinterpret_cast<const signed char*>(data);
    qint64 units = 0;
    for (std::size_t i = 0; i < size; ++i)
        units += int(bytes[i] >= -64) + int(bytes[i] >= -16 && bytes[i] < 0);
    return units;
}

// Tests the top bits of eight bytes at once, so eight bytes must be readable at p. The memcpy
// makes the load valid at any alignment.
bool AllAscii8(const unsigned char* p) {
    quint64 word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

std::size_t AsciiPrefixScalar(const unsigned char* p, std::size_t size) {
    std::size_t i = 0;
    while (i + 8 <= size && AllAscii8(p + i))
        i += 8;
    // Finds the exact end of the run: the word loop stops at a word with a high byte anywhere in
    // it, or with fewer than eight bytes left. With ten ASCII bytes before a C3 it stops at 8 and
    // this loop goes on to 10.
    while (i < size && p[i] < 0x80)
        ++i;
    return i;
}

std::size_t FindAnyOfScalar(const char* data, std::size_t size, const ByteSet& set) {
    for (std::size_t i = 0; i < size; ++i)
        if (set.contains(data[i]))
            return i;
    return size;
}

quint64 ByteSetMaskScalar(const char* data, std::size_t size, const ByteSet& set) {
    quint64 mask = 0;
    // Stops at 64 because the mask has no more bits, and a shift by 64 or more would be undefined.
    for (std::size_t i = 0; i < size && i < 64; ++i)
        mask |= quint64(set.contains(data[i])) << i;
    return mask;
}

} // namespace

// Filling the unused places with the first byte lets contains() and the vector loops compare with
// all six places without keeping a count: {'a', 'b'} is stored as a b a a a a. Bytes past the
// sixth are dropped, and an empty list leaves six zero bytes, a set that holds NUL.
ByteSet::ByteSet(std::initializer_list<char> wanted) {
    int i = 0;
    for (const char byte : wanted)
        if (i < 6)
            bytes[i++] = byte;
    for (; i < 6; ++i)
        bytes[i] = bytes[0];
}

bool ByteSet::contains(char byte) const {
    return byte == bytes[0] || byte == bytes[1] || byte == bytes[2] || byte == bytes[3] ||
           byte == bytes[4] || byte == bytes[5];
}

namespace portable {

// Makes the internal scalar loop callable from outside, whatever the processor; the six functions
// below do the same for theirs.
std::size_t FindAnyOf(const char* data, std::size_t size, const ByteSet& set) {
    return FindAnyOfScalar(data, size, set);
}

quint64 ByteSetMask(const char* data, std::size_t size, const ByteSet& set) {
    return ByteSetMaskScalar(data, size, set);
}

std::size_t CountByte(const char* data, std::size_t size, char byte) {
    return CountByteScalar(data, size, byte);
}

std::size_t FindLineBreak(const char* data, std::size_t size) {
    return FindLineBreakScalar(data, size);
}

std::size_t CountLineBreaks(const char* data, std::size_t size, bool crBefore) {
    return CountLineBreaksScalar(data, size, crBefore);
}

qint64 Utf8UnitCount(const char* data, std::size_t size) {
    return Utf8UnitCountScalar(data, size);
}

std::size_t AsciiPrefix(const unsigned char* data, std::size_t size) {
    return AsciiPrefixScalar(data, size);
}

} // namespace portable

namespace {

#if RILLVIEW_X86_VECTORS

// The sum of absolute differences against zero adds each group of eight counters into its own
// 64-bit lane, so nothing overflows while the bytes are added up; the four lanes are then summed.
__attribute__((target("avx2"))) std::size_t SumBytes(__m256i counts) {
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    return std::size_t(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                       _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// Compare, subtract the all-ones matches into byte counters, fold them before they overflow.
__attribute__((target("avx2"))) std::size_t CountByteAvx2(const char* data, std::size_t size,
                                                          char byte) {
    const __m256i needle = _mm256_set1_epi8(byte);
    std::size_t i = 0, count = 0;
    while (i + 128 <= size) {
        __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
        // A byte counter grows by at most 1 a round, so 255 rounds is the most it can hold. For
        // 40000 bytes the first pass takes 255 rounds (32640 bytes), the second 57 (7296), and the
        // last 64 bytes go to the scalar loop.
        const std::size_t rounds = std::min<std::size_t>((size - i) / 128, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 128) {
            const auto* p = reinterpret_cast<const __m256i*>(data + i);
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(_mm256_loadu_si256(p), needle));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), needle));
            c = _mm256_sub_epi8(c, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 2), needle));
            d = _mm256_sub_epi8(d, _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 3), needle));
        }
        count += SumBytes(a) + SumBytes(b) + SumBytes(c) + SumBytes(d);
    }
    return count + CountByteScalar(data + i, size - i, byte);
}

__attribute__((target("avx2"))) std::size_t FindLineBreakAvx2(const char* data, std::size_t size) {
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the first break.
        // __builtin_ctz is undefined for 0, hence the test before it.
        if (mask)
            return i + std::size_t(__builtin_ctz(mask));
    }
    return i + FindLineBreakScalar(data + i, size - i);
}

__attribute__((target("avx2,popcnt"))) std::size_t CountLineBreaksAvx2(const char* data,
                                                                       std::size_t size) {
    // 64 bytes a step and no branch on what they hold: a line end every few hundred bytes made
    // a test per 32 bytes mispredict often.
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    std::size_t i = 0, count = 0;
    quint64 crCarry = 0;
    for (; i + 64 <= size; i += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        // movemask returns an int: without the cast to unsigned, a match at byte 31 would
        // sign-extend and set the upper 32 bits too.
        const quint64 lfMask = quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf)))) |
                               quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf))))
                                   << 32;
        const quint64 crMask = quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr)))) |
                               quint64(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr))))
                                   << 32;
        // Each LF directly after a CR is taken off the sum. For "a\r\nb" crMask is 2 and lfMask is
        // 4; 2 << 1 meets the 4, so the count is 1 + 1 - 1 = 1. The shift loses bit 63, so crCarry
        // brings the last byte of the previous block into bit 0.
        const quint64 pairs = ((crMask << 1) | crCarry) & lfMask;
        count +=
            std::size_t(_mm_popcnt_u64(lfMask) + _mm_popcnt_u64(crMask) - _mm_popcnt_u64(pairs));
        crCarry = crMask >> 63;
    }
    // The tail has to know whether the last whole block ended in a CR, or an LF at its start would
    // be counted again.
    return count + CountLineBreaksScalar(data + i, size - i, crCarry != 0);
}

__attribute__((target("avx2,popcnt"))) qint64 Utf8UnitCountAvx2(const signed char* bytes,
                                                                std::size_t size) {
    // AVX2 orders signed bytes by strict greater-than, so the scalar `>= -16` becomes `> -17`, and
    // continuation bytes are those where -64 is greater.
    const __m256i continuationTop = _mm256_set1_epi8(-64);
    const __m256i wideBottom = _mm256_set1_epi8(-17);
    qint64 units = 0;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const unsigned high = unsigned(_mm256_movemask_epi8(v));
        if (high == 0) { // ASCII alone
            units += 32;
            continue;
        }
        const unsigned continuation =
            unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(continuationTop, v)));
        // ASCII bytes are above -17 as well; masking with the sign bits leaves only F0 and up. A
        // block of eight F0 9F 98 80 characters gives 32 - 24 + 8 = 16 units.
        const unsigned wide =
            high & unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, wideBottom)));
        units += 32 - _mm_popcnt_u32(continuation) + _mm_popcnt_u32(wide);
    }
    return units + Utf8UnitCountScalar(reinterpret_cast<const char*>(bytes + i), size - i);
}

__attribute__((target("avx2"))) std::size_t AsciiPrefixAvx2(const unsigned char* p,
                                                            std::size_t size) {
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // Which half holds the high byte does not matter here: i stays at the start of the block
        // and the scalar loop finds the place.
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)))
            break;
    }
    return i + AsciiPrefixScalar(p + i, size - i);
}

__attribute__((target("avx2,bmi"))) std::size_t FindAnyOfAvx2(const char* data, std::size_t size,
                                                              const ByteSet& set) {
    // The six wanted bytes are spread over vectors once, ahead of the loop. Places that repeat the
    // first byte just match again, which changes nothing in the OR.
    __m256i wanted[6];
    for (int j = 0; j < 6; ++j)
        wanted[j] = _mm256_set1_epi8(set.bytes[j]);
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        __m256i hit = _mm256_cmpeq_epi8(v, wanted[0]);
        for (int j = 1; j < 6; ++j)
            hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, wanted[j]));
        if (const auto mask = unsigned(_mm256_movemask_epi8(hit)))
            return i + _tzcnt_u32(mask);
    }
    return i + FindAnyOfScalar(data + i, size - i, set);
}

__attribute__((target("avx2"))) quint64 ByteSetMaskAvx2(const char* data, std::size_t size,
                                                        const ByteSet& set) {
    // A short window is copied into one padded with a byte the set lacks, so that the vectors
    // never read past the data.
    alignas(32) char padded[64];
    if (size < 64) {
        // The set holds at most six different bytes, so one of 1 to 7 is free and the search ends
        // there; with {1, 2} the filler is 3. This keeps bits from `size` upwards at zero.
        char filler = 1;
        while (set.contains(filler))
            ++filler;
        std::memset(padded, filler, sizeof padded);
        std::memcpy(padded, data, size);
        data = padded;
    }
    // However large `size` is, just the first 64 bytes are looked at, one for each bit of the
    // result.
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    __m256i lowHit = _mm256_setzero_si256(), highHit = lowHit;
    for (int j = 0; j < 6; ++j) {
        const __m256i wanted = _mm256_set1_epi8(set.bytes[j]);
        lowHit = _mm256_or_si256(lowHit, _mm256_cmpeq_epi8(low, wanted));
        highHit = _mm256_or_si256(highHit, _mm256_cmpeq_epi8(high, wanted));
    }
    return quint64(unsigned(_mm256_movemask_epi8(lowHit))) |
           quint64(unsigned(_mm256_movemask_epi8(highHit))) << 32;
}
#endif

} // namespace

// CpuHasAvx2 keeps its answer after the first use, so asking on each call is cheap. Where the
// vector paths are not built, the block drops out and the scalar loop alone remains.
std::size_t FindAnyOf(const char* data, std::size_t size, const ByteSet& set) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return FindAnyOfAvx2(data, size, set);
#endif
    return FindAnyOfScalar(data, size, set);
}

quint64 ByteSetMask(const char* data, std::size_t size, const ByteSet& set) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return ByteSetMaskAvx2(data, size, set);
#endif
    return ByteSetMaskScalar(data, size, set);
}

std::size_t CountByte(const char* data, std::size_t size, char byte) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return CountByteAvx2(data, size, byte);
#endif
    return CountByteScalar(data, size, byte);
}

std::size_t FindLineBreak(const char* data, std::size_t size) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return FindLineBreakAvx2(data, size);
#endif
    return FindLineBreakScalar(data, size);
}

// Starts as if no CR came before, while the portable twin can be told of one. A CR LF split
// between two calls is therefore counted twice, once for each byte.
std::size_t CountLineBreaks(const char* data, std::size_t size) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return CountLineBreaksAvx2(data, size);
#endif
    return CountLineBreaksScalar(data, size, false);
}

// The bytes are not validated: a lone continuation byte adds 0, and an F0 adds 2 even when its
// other bytes are cut off.
qint64 Utf8UnitCount(const char* data, std::size_t size) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return Utf8UnitCountAvx2(reinterpret_cast<const signed char*>(data), size);
#endif
    return Utf8UnitCountScalar(data, size);
}

std::size_t AsciiPrefix(const unsigned char* p, std::size_t size) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return AsciiPrefixAvx2(p, size);
#endif
    return AsciiPrefixScalar(p, size);
}

} // namespace rillview
