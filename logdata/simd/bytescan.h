#pragma once

#include <QtGlobal>

#include <cstddef>
#include <initializer_list>

// The byte loops of the line rules, each a vector routine beside its portable twin. The plain
// names pick the vector one where the processor has it; the twins stay callable so that tests
// can hold the two to the same answers.
namespace rillview {

// How many bytes equal `byte`.
std::size_t CountByte(const char* data, std::size_t size, char byte);
// Index of the first CR or LF, or `size`.
std::size_t FindLineBreak(const char* data, std::size_t size);
// Line ends in the bytes: every LF, and every CR not directly followed by an LF of these bytes.
std::size_t CountLineBreaks(const char* data, std::size_t size);
// How many UTF-16 units well-formed UTF-8 bytes decode to.
qint64 Utf8UnitCount(const char* data, std::size_t size);
// Length of the run of ASCII bytes at the start.
std::size_t AsciiPrefix(const unsigned char* data, std::size_t size);

// Up to six bytes looked for at once; unused places repeat the first byte.
struct ByteSet {
    char bytes[6] = {};
    ByteSet() = default;
    ByteSet(std::initializer_list<char> wanted);
    bool contains(char byte) const;
};
// Index of the first byte that is in `set`, or `size`.
std::size_t FindAnyOf(const char* data, std::size_t size, const ByteSet& set);
// Bit i set where data[i] is in `set`, for every i below min(size, 64).
quint64 ByteSetMask(const char* data, std::size_t size, const ByteSet& set);

namespace portable {
std::size_t CountByte(const char* data, std::size_t size, char byte);
std::size_t FindLineBreak(const char* data, std::size_t size);
// `crBefore`: the byte before data[0] was a CR of these bytes.
std::size_t CountLineBreaks(const char* data, std::size_t size, bool crBefore = false);
qint64 Utf8UnitCount(const char* data, std::size_t size);
std::size_t AsciiPrefix(const unsigned char* data, std::size_t size);
std::size_t FindAnyOf(const char* data, std::size_t size, const ByteSet& set);
quint64 ByteSetMask(const char* data, std::size_t size, const ByteSet& set);
} // namespace portable

} // namespace rillview
