/*
 * Searches UTF-16 text and raw bytes for the first place that needs special care: a given unit, a
 * tag start, a surrogate, a NUL or a non-ASCII byte. The portable functions go one unit at a time
 * and define the results. With SSE2 the public functions test whole blocks, then pass the tail to
 * the portable ones; without it they only forward. A block is loaded only when that much input is
 * left, so nothing beyond the end is read, and the loads need no alignment.
 */
#include "platform/evtx/unitscan.h"

#include "platform/evtx/bytes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rillview::evtx {

namespace portable {

const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c) {
    for (; p != end; ++p) {
        if (*p == a || *p == b || *p == c)
            return p;
    }
    return end;
}

// The size is in units, so the buffer must hold twice as many bytes. The result is the length of
// the run before the first stop, or all the units.
std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul) {
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint16_t unit = Le16(bytes + 2 * i);
        // The mask keeps the top five bits, which are the same for D800 to DFFF, so either half of
        // a pair stops the count: DC41 gives D800, while E000 stays E000.
        if ((unit & 0xF800) == 0xD800 || (unit == 0 && stopAtNul))
            return i;
    }
    return units;
}

// Returns how many bytes were widened; a result below the size is the index of the first byte of
// 0x80 or more.
std::size_t WidenAscii(const std::uint8_t* bytes, std::size_t size, char16_t* out) {
    std::size_t i = 0;
    for (; i < size && bytes[i] < 0x80; ++i)
        out[i] = char16_t(bytes[i]);
    return i;
}

// Moves the caller's pointer to where the scan stopped, so that a further call can go on from
// there. For "<a<b<c" with capacity 2 it stores units 0 and 2 and leaves the pointer at unit 3.
std::size_t FindTagStarts(const char16_t*& p, const char16_t* end, const char16_t** found,
                          std::size_t capacity) {
    std::size_t count = 0;
    for (; p != end && count < capacity; ++p) {
        // The pointer stays on the NUL, which lets the caller tell this stop from the end of the
        // text or a full array.
        if (*p == u'\0')
            return count;
        if (*p == u'<')
            found[count++] = p;
    }
    return count;
}

} // namespace portable

#if defined(__SSE2__)

const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c) {
    const __m128i va = _mm_set1_epi16(short(a));
    const __m128i vb = _mm_set1_epi16(short(b));
    const __m128i vc = _mm_set1_epi16(short(c));
    for (; end - p >= 8; p += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, va), _mm_cmpeq_epi16(units, vb)),
                         _mm_cmpeq_epi16(units, vc));
        // The mask has two bits for each unit, so the bit index is halved: a hit in unit 3 sets
        // bits 6 and 7, and 6 / 2 is 3.
        if (const int mask = _mm_movemask_epi8(hits))
            return p + __builtin_ctz(unsigned(mask)) / 2;
    }
    return portable::FindAnyUnit(p, end, a, b, c);
}

// Thirty-two units a step: most searches run over a whole event's XML.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t unit) {
    const __m128i v = _mm_set1_epi16(short(unit));
    for (; end - p >= 32; p += 32) {
        const auto* at = reinterpret_cast<const __m128i*>(p);
        // A comparison gives FFFF or 0 per unit, and signed packing turns these into FF or 0.
        // Sixteen units then fit one register with a byte, and later a mask bit, for each.
        const __m128i hits01 = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(at), v),
                                               _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), v));
        const __m128i hits23 = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(at + 2), v),
                                               _mm_cmpeq_epi16(_mm_loadu_si128(at + 3), v));
        // One test for all 32 units keeps the common case, no hit, to a single branch. The OR
        // loses which half was hit, so the mask below is built from the two halves.
        if (_mm_movemask_epi8(_mm_or_si128(hits01, hits23)) == 0)
            continue;
        // The second half goes into the upper 16 bits: a hit in unit 20 is bit 4 of that half and
        // bit 20 of the mask, so no halving is needed.
        const auto mask = std::uint32_t(_mm_movemask_epi8(hits01)) |
                          std::uint32_t(_mm_movemask_epi8(hits23)) << 16;
        return p + __builtin_ctz(mask);
    }
    // Fewer than 32 units are left; they go on in steps of 8, then singly.
    return FindAnyUnit(p, end, unit, unit, unit);
}

namespace {

// Takes the '<' and NUL of a block whose bit i is set where unit i is one of them; false at a NUL.
bool takeTags(std::uint32_t mask, const char16_t*& p, const char16_t** found, std::size_t& count) {
    // Clearing the lowest set bit each time yields the hits in text order. There is no check of
    // the room in the array, so callers must have a free slot for each unit of the block.
    for (; mask; mask &= mask - 1) {
        const char16_t* at = p + __builtin_ctz(mask);
        // Tags before the NUL are kept and those after it are not. With '<' at units 2 and 9 and a
        // NUL at 5, only unit 2 is stored and the pointer ends at 5. When no NUL is met the
        // pointer is unmoved, and the caller steps over the block.
        if (*at == u'\0') {
            p = at;
            return false;
        }
        found[count++] = at;
    }
    return true;
}

// Compiled for AVX2 whatever the rest of the build targets, so it may run only after the processor
// check in FindTagStarts.
__attribute__((target("avx2"))) std::size_t findTagStartsAvx2(const char16_t*& p,
                                                              const char16_t* end,
                                                              const char16_t** found,
                                                              std::size_t capacity) {
    const __m256i open = _mm256_set1_epi16(u'<');
    const __m256i nul = _mm256_setzero_si256();
    std::size_t count = 0;
    // A block could be nothing but tags, so 32 free slots are required before one is taken.
    while (end - p >= 32 && capacity - count >= 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
        const __m256i lowHits =
            _mm256_or_si256(_mm256_cmpeq_epi16(low, open), _mm256_cmpeq_epi16(low, nul));
        const __m256i highHits =
            _mm256_or_si256(_mm256_cmpeq_epi16(high, open), _mm256_cmpeq_epi16(high, nul));
        // packs works within each 128-bit lane: put the units back in order.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi16(lowHits, highHits), 0xD8);
        // The permute put the 64-bit groups in the order 0, 2, 1, 3, so bit i now stands for unit
        // i. Straight after packing, unit 8 was at byte 16, and tags would have come out of order.
        if (!takeTags(std::uint32_t(_mm256_movemask_epi8(packed)), p, found, count))
            return count;
        p += 32;
    }
    // Finishes a short tail, and also long text once fewer than 32 slots are free; the portable
    // loop checks the capacity at each unit.
    return count + portable::FindTagStarts(p, end, found + count, capacity - count);
}

} // namespace

std::size_t FindTagStarts(const char16_t*& p, const char16_t* end, const char16_t** found,
                          std::size_t capacity) {
    // The processor is asked once, on the first call, and the answer kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return findTagStartsAvx2(p, end, found, capacity);
    const __m128i open = _mm_set1_epi16(u'<');
    const __m128i nul = _mm_setzero_si128();
    std::size_t count = 0;
    while (end - p >= 16 && capacity - count >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        // A 128-bit pack has a single lane, so the units are already in order here and need no
        // permute.
        const __m128i hits =
            _mm_packs_epi16(_mm_or_si128(_mm_cmpeq_epi16(low, open), _mm_cmpeq_epi16(low, nul)),
                            _mm_or_si128(_mm_cmpeq_epi16(high, open), _mm_cmpeq_epi16(high, nul)));
        if (!takeTags(std::uint32_t(_mm_movemask_epi8(hits)), p, found, count))
            return count;
        p += 16;
    }
    return count + portable::FindTagStarts(p, end, found + count, capacity - count);
}

std::size_t WidenAscii(const std::uint8_t* bytes, std::size_t size, char16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    // The index grows only when 16 bytes are left, so the unsigned subtraction cannot wrap.
    for (; size - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        // The mask collects the top bit of each byte, which ASCII never sets. With the first such
        // byte at index 5 of the block, the 5 bytes before it are widened and the result is i + 5.
        if (const int high = _mm_movemask_epi8(v))
            return i + portable::WidenAscii(bytes + i, std::size_t(__builtin_ctz(unsigned(high))),
                                            out + i);
        // Interleaving with zero bytes makes little-endian units: 41 followed by 00 is 0041.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
    return i + portable::WidenAscii(bytes + i, size - i, out + i);
}

std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul) {
    // The registers read units in the machine's byte order, which matches the file's low byte
    // first only on a little-endian machine.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    const __m128i surrogateBits = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    // Comparing with D800 again finds only what the surrogate test has found, so one loop serves
    // both settings without a branch.
    const __m128i nul = stopAtNul ? _mm_setzero_si128() : surrogate; // nothing more when not
    std::size_t i = 0;
    for (; units - i >= 8; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        const __m128i stops = _mm_or_si128(
            _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate), _mm_cmpeq_epi16(v, nul));
        if (const int mask = _mm_movemask_epi8(stops))
            return i + std::size_t(__builtin_ctz(unsigned(mask))) / 2;
    }
    // The index counts units, so the byte pointer moves on by twice as much.
    return i + portable::PlainUnitCount(bytes + 2 * i, units - i, stopAtNul);
}

#else

const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c) {
    return portable::FindAnyUnit(p, end, a, b, c);
}

const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t unit) {
    return portable::FindAnyUnit(p, end, unit, unit, unit);
}

std::size_t FindTagStarts(const char16_t*& p, const char16_t* end, const char16_t** found,
                          std::size_t capacity) {
    return portable::FindTagStarts(p, end, found, capacity);
}

std::size_t WidenAscii(const std::uint8_t* bytes, std::size_t size, char16_t* out) {
    return portable::WidenAscii(bytes, size, out);
}

std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul) {
    return portable::PlainUnitCount(bytes, units, stopAtNul);
}

#endif

} // namespace rillview::evtx
