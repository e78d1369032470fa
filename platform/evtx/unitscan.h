#pragma once

// The UTF-16 loops of event rendering and of the event CSV, eight units at a time or more where
// the processor has SSE2 (every x86-64 one), each beside its portable twin for the tests.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rillview::evtx {

// The first unit in [p, end) equal to one of `a`, `b` and `c`, or `end`.
const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c);
// The first unit in [p, end) equal to `unit`, or `end`.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t unit);

// How many of the `units` little-endian UTF-16 units at `bytes` come before the first surrogate,
// or before the first NUL too when `stopAtNul`: the run that can be copied as it stands.
std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul);

// Bit i set where p[i] is `a` or `b`, for the 16 units at `p`.
inline std::uint32_t MatchMask16(const char16_t* p, char16_t a, char16_t b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(short(a));
    const __m128i vb = _mm_set1_epi16(short(b));
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i lowHits = _mm_or_si128(_mm_cmpeq_epi16(low, va), _mm_cmpeq_epi16(low, vb));
    const __m128i highHits = _mm_or_si128(_mm_cmpeq_epi16(high, va), _mm_cmpeq_epi16(high, vb));
    return std::uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lowHits, highHits)));
#else
    std::uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= std::uint32_t(p[i] == a || p[i] == b) << i;
    return mask;
#endif
}

namespace portable {
const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c);
std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul);
std::uint32_t MatchMask16(const char16_t* p, char16_t a, char16_t b);
} // namespace portable

} // namespace rillview::evtx
