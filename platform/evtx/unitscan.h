#pragma once

// The UTF-16 loops of event rendering and of the event CSV, eight units at a time or more where
// the processor has SSE2 (every x86-64 one), each beside its portable twin for the tests.

#include <cstddef>
#include <cstdint>

namespace rillview::evtx {

// The first unit in [p, end) equal to one of `a`, `b` and `c`, or `end`.
const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c);
// The first unit in [p, end) equal to `unit`, or `end`.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t unit);

// How many of the `units` little-endian UTF-16 units at `bytes` come before the first surrogate,
// or before the first NUL too when `stopAtNul`: the run that can be copied as it stands.
std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul);

// Where the tags of XML text start: the '<' in [p, end) before its first NUL, in order, into
// `found`, `capacity` (64 or more) of them at most; returns how many. `p` moves on past what was
// looked at: to the NUL where one was met, else to `end` or to where a further call goes on.
std::size_t FindTagStarts(const char16_t*& p, const char16_t* end, const char16_t** found,
                          std::size_t capacity);

// Widens the ASCII bytes at the start of the `size` at `bytes` to UTF-16 at `out`; returns how
// many there were.
std::size_t WidenAscii(const std::uint8_t* bytes, std::size_t size, char16_t* out);

namespace portable {
std::size_t WidenAscii(const std::uint8_t* bytes, std::size_t size, char16_t* out);
const char16_t* FindAnyUnit(const char16_t* p, const char16_t* end, char16_t a, char16_t b,
                            char16_t c);
std::size_t PlainUnitCount(const std::uint8_t* bytes, std::size_t units, bool stopAtNul);
std::size_t FindTagStarts(const char16_t*& p, const char16_t* end, const char16_t** found,
                          std::size_t capacity);
} // namespace portable

} // namespace rillview::evtx
