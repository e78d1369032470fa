#pragma once

// The text of template values as an event's XML shows them: written as the reference reader
// (libevtx) writes them, except where it is plainly wrong. Its faults can be asked for too, so
// that the tests' comparison with it shows every other difference.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16buffer.h"

namespace rillview::evtx {

enum ValueType : std::uint8_t {
    kNullType = 0x00,
    kStringType = 0x01,
    kAnsiStringType = 0x02,
    kInt8Type = 0x03,
    kUInt8Type = 0x04,
    kInt16Type = 0x05,
    kUInt16Type = 0x06,
    kInt32Type = 0x07,
    kUInt32Type = 0x08,
    kInt64Type = 0x09,
    kUInt64Type = 0x0a,
    kReal32Type = 0x0b,
    kReal64Type = 0x0c,
    kBoolType = 0x0d,
    kBinaryType = 0x0e,
    kGuidType = 0x0f,
    kSizeType = 0x10,
    kFileTimeType = 0x11,
    kSysTimeType = 0x12,
    kSidType = 0x13,
    kHexInt32Type = 0x14,
    kHexInt64Type = 0x15,
    kBinXmlType = 0x21,
    kArrayFlag = 0x80,
};

// The reference reader's faults, reproduced for the tests' comparison only: negative integers
// written as a sign and the remaining bits, negative infinity written as "Inf", characters
// beyond U+FFFF moved down by 0x3FF, a rounding carry out of the first digit written as ':',
// invalid SYSTEMTIME words shifted right by two, NULs inside strings kept (which cuts its XML
// short there), the text of mixed element content pieced together by stale boundaries, only
// the first element or template instance of a value of binary XML, an element's content
// ended by the empty-element token or by its stated size alone, and a record's further
// fragment written on its own when the root element it belongs in is left out.
struct Faults {
    bool reference = false;
};

// What the text of a value type may hold, in order: a piece's kind wins over the ones before.
enum class TextKind {
    Plain,  // no markup characters: numbers, times, identifiers
    Markup, // text to escape: strings
    AsIs,   // text written as it stands, as the reference reader writes ANSI strings
};
TextKind TextKindOf(std::uint8_t type);

// The character of one of XML's predefined entities, or 0.
char16_t PredefinedEntity(std::u16string_view name);

// Appends XML text with &, < and > escaped.
void AppendEscaped(std::u16string_view text, Utf16Buffer& out);

// Text of `unit`-byte characters without its terminating NUL, if it ends in one. The reference
// reader keeps any other NUL, which cuts its XML short there.
std::span<const std::uint8_t> WithoutTerminator(std::span<const std::uint8_t> bytes,
                                                std::size_t unit);

// Appends UTF-16LE text, up to its first NUL when `stopAtNul`, without a byte-order mark in
// front; a broken surrogate pair becomes U+FFFD.
void AppendUtf16(std::span<const std::uint8_t> bytes, bool stopAtNul, Faults faults,
                 Utf16Buffer& out);

// Appends the unescaped text of one value of `type` (not an array, not binary XML); throws
// Damaged when the bytes cannot hold such a value.
void AppendValueText(std::uint8_t type, std::span<const std::uint8_t> bytes, Faults faults,
                     Utf16Buffer& out);

// Splits an array value into its items: strings end at a NUL, other types have a fixed size.
void SplitArray(std::uint8_t type, std::span<const std::uint8_t> bytes,
                std::vector<std::span<const std::uint8_t>>& items);

} // namespace rillview::evtx
