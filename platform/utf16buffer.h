#pragma once

// UTF-16 text built by appending, that keeps its room when cleared: one buffer takes event after
// event without allocating, and each append costs a comparison and a copy.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace rillview {

class Utf16Buffer {
public:
    Utf16Buffer() = default;
    Utf16Buffer(Utf16Buffer&&) noexcept = default;
    Utf16Buffer& operator=(Utf16Buffer&&) noexcept = default;
    Utf16Buffer(const Utf16Buffer&) = delete;
    Utf16Buffer& operator=(const Utf16Buffer&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char16_t* data() const { return data_.get(); }
    std::u16string_view view() const { return {data_.get(), size_}; }
    std::u16string toString() const { return std::u16string(view()); }

    void clear() { size_ = 0; }
    // Keeps the first `size` units (no more than there are).
    void truncate(std::size_t size) { size_ = std::min(size, size_); }

    void push_back(char16_t unit) {
        if (size_ == capacity_)
            grow(1);
        data_[size_++] = unit;
    }
    void append(std::u16string_view text) {
        if (!text.empty())
            std::memcpy(extend(text.size()), text.data(), text.size() * sizeof(char16_t));
    }
    // A literal, its length known when compiled.
    template <std::size_t N> void append(const char16_t (&text)[N]) {
        append(std::u16string_view(text, N - 1));
    }
    void append(std::size_t count, char16_t unit) { std::fill_n(extend(count), count, unit); }
    // Room for `count` more units at the end, for the caller to fill; returns where they go.
    char16_t* extend(std::size_t count) {
        if (capacity_ - size_ < count)
            grow(count);
        char16_t* at = data_.get() + size_;
        size_ += count;
        return at;
    }

private:
    void grow(std::size_t more) {
        const std::size_t capacity = std::max({capacity_ * 2, size_ + more, std::size_t(64)});
        auto bigger = std::make_unique_for_overwrite<char16_t[]>(capacity);
        if (size_ > 0)
            std::memcpy(bigger.get(), data_.get(), size_ * sizeof(char16_t));
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char16_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace rillview
