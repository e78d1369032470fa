#pragma once

// Bounds-checked little-endian reading of an event log's bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace rillview::evtx {

// Damage in the bytes of one event: it cannot be rendered. Thrown and caught inside the reader.
struct Damaged {};

[[noreturn]] inline void Fail() {
    throw Damaged{};
}

inline std::uint16_t Le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t Le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A position in a block of bytes (a chunk) with an end that may lie before the block's end;
// positions are offsets from the block's start, as the format's own offsets are.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> block, std::size_t pos, std::size_t end)
        : block_(block), pos_(pos), end_(end <= block.size() ? end : block.size()) {
        if (pos_ > end_)
            Fail();
    }

    std::size_t pos() const { return pos_; }
    std::size_t end() const { return end_; }
    std::size_t left() const { return end_ - pos_; }
    bool atEnd() const { return pos_ >= end_; }
    std::span<const std::uint8_t> block() const { return block_; }

    std::uint8_t peek() const {
        need(1);
        return block_[pos_];
    }
    std::uint8_t u8() {
        need(1);
        return block_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = Le16(&block_[pos_]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        need(4);
        const std::uint32_t v = Le32(&block_[pos_]);
        pos_ += 4;
        return v;
    }
    std::span<const std::uint8_t> bytes(std::size_t n) {
        need(n);
        const auto out = block_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    void skip(std::size_t n) {
        need(n);
        pos_ += n;
    }

private:
    void need(std::size_t n) const {
        if (n > end_ - pos_)
            Fail();
    }

    std::span<const std::uint8_t> block_;
    std::size_t pos_;
    std::size_t end_;
};

} // namespace rillview::evtx
