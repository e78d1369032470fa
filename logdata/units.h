#pragma once

#include <QtGlobal>

#include <compare>

namespace rillview {

// A 64-bit position of one kind that does not mix with another kind or with a plain count:
// a line number passed where a byte offset belongs does not compile. Moving a position by a
// count, and the distance between two positions, are the only arithmetic it has.
template <typename Kind> class Position {
public:
    constexpr Position() = default;
    constexpr explicit Position(qint64 value) : value_(value) {}
    constexpr qint64 value() const { return value_; }

    constexpr auto operator<=>(const Position&) const = default;
    constexpr Position& operator+=(qint64 count) {
        value_ += count;
        return *this;
    }
    constexpr Position& operator-=(qint64 count) {
        value_ -= count;
        return *this;
    }
    constexpr Position& operator++() {
        ++value_;
        return *this;
    }
    friend constexpr Position operator+(Position position, qint64 count) {
        return position += count;
    }
    friend constexpr Position operator-(Position position, qint64 count) {
        return position -= count;
    }
    friend constexpr qint64 operator-(Position to, Position from) {
        return to.value_ - from.value_;
    }

private:
    qint64 value_ = 0;
};

struct LineNumberKind;
struct ByteOffsetKind;
// A 0-based line of a file, as the line rules of the read mode number them.
using LineNumber = Position<LineNumberKind>;
// A byte of a file (of the uncompressed stream, for a compressed source).
using ByteOffset = Position<ByteOffsetKind>;

struct LogTimeKind;
// A moment a log line names: nanoseconds since 1970-01-01 00:00:00 UTC (years 1678 to 2262).
using LogTime = Position<LogTimeKind>;

} // namespace rillview
