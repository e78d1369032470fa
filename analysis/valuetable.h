#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "analysis/valuecount.h" // TItemCount

namespace rillview {

// Appends byte strings into chunks that never move, so that a string stays where it was put
// and the store grows without copying what it holds.
template <typename Unit> class ChunkedText {
public:
    struct Place {
        quint32 chunk;
        quint32 at;
    };
    Place Append(const Unit* data, std::size_t size);
    const Unit* At(Place place) const { return chunks_[place.chunk].data.get() + place.at; }
    // Frees every chunk before `chunk`; strings in them must not be read again.
    void ReleaseBefore(quint32 chunk);
    void clear() { chunks_.clear(); }
    std::size_t bytes() const;
    std::size_t units() const; // units appended and not released

private:
    static constexpr std::size_t kChunkUnits = std::size_t(1) << 20;
    struct Chunk {
        std::unique_ptr<Unit[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Chunk> chunks_;
};

// A multiply-and-shift hash over 8 bytes at a time: the values counted are short, and a general
// hash costs more than the rest of the counting. Counters take a seed that differs from run to
// run, so lines written to collide slow down no two runs alike.
quint32 HashBytes(const char* data, std::size_t size, quint64 seed);

// How the bytes a counter holds become text: as one character per byte (raw mode), through a
// single-byte table (ANSI, and ASCII, whose keys hold 0x80 for every byte above 0x7F), or as
// strict UTF-8 (also the form other encodings' values are held in).
enum class ValueBytes { Latin1, Ansi, Ascii, Utf8 };

// Counts byte strings: a hash index of 4 bytes a slot (at most half full) over entries of 24
// bytes kept in insertion order in chunks, and the strings' bytes in a chunked store. At most
// 24 + 16 bytes per distinct value besides its bytes, and nothing per occurrence.
class ByteValueCounter {
public:
    ByteValueCounter();
    // Counts `size` bytes at `data` `count` more times.
    void Add(const char* data, std::size_t size, qint64 count = 1);
    // Counts every value of `other` into this one, freeing `other` as it goes.
    void Absorb(ByteValueCounter&& other);
    qint64 distinct() const { return qint64(size_); }
    qint64 total() const { return total_; }
    // Visits every value in the order first seen: visit(data, size, count). Frees what it has
    // visited as it goes: the counter is empty afterwards.
    template <typename Visit> void Drain(Visit visit);
    // Memory the counter holds, for the benchmark's bound.
    std::size_t bytes() const;
    // The most the counter and the ValueTable made of it hold together: that table takes an
    // entry and (at most) a UTF-16 unit for every byte a value holds here.
    std::size_t bytesWithTable() const;

private:
    struct Entry {
        ChunkedText<char>::Place place;
        quint32 length;
        quint32 hash;
        qint64 count;
    };
    static_assert(sizeof(Entry) == 24);
    static constexpr std::size_t kEntriesPerChunk = std::size_t(1) << 16;

    Entry& EntryAt(std::size_t index) {
        return entries_[index / kEntriesPerChunk][index % kEntriesPerChunk];
    }
    void Grow();

    std::vector<quint32> slots_; // entry index + 1; 0 is empty
    std::vector<std::unique_ptr<Entry[]>> entries_;
    std::size_t size_ = 0;
    qint64 total_ = 0;
    quint64 seed_;
    ChunkedText<char> text_;
};

template <typename Visit> void ByteValueCounter::Drain(Visit visit) {
    slots_ = {};
    for (std::size_t i = 0; i < size_; ++i) {
        const Entry entry = EntryAt(i);
        visit(text_.At(entry.place), std::size_t(entry.length), entry.count);
        if ((i + 1) % kEntriesPerChunk == 0) {
            // Later entries' texts lie in this text chunk or later ones.
            entries_[i / kEntriesPerChunk].reset();
            text_.ReleaseBefore(entry.place.chunk);
        }
    }
    entries_.clear();
    text_.clear();
    size_ = 0;
    total_ = 0;
}

// The distinct values of a column and their counts, held compactly: the texts in chunks of
// UTF-16 and an entry of 24 bytes each, in the order a list shows them. Counts are 64-bit: a
// whole file may hold more of one value than a 32-bit count takes.
class ValueTable {
public:
    // The standard order (falling count, then text), or a column's order either way.
    enum class Order { Standard, ValueUp, ValueDown, CountUp, CountDown };

    ValueTable() = default;
    // The items as they are (TItemCount texts and counts), in their order.
    static ValueTable FromItems(const QList<TItemCount>& items);
    // The counter's values as text, in the standard order; the counter is emptied.
    static ValueTable FromCounter(ByteValueCounter&& counter, ValueBytes form);

    qint64 size() const { return qint64(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }
    QStringView Text(qint64 index) const;
    qint64 CountOf(qint64 index) const { return entries_[std::size_t(index)].count; }
    // Rows the values came from: the sum of the counts.
    qint64 rows() const { return rows_; }
    Order order() const { return order_; }
    void Sort(Order order);
    // Set when counting stopped at its memory budget: the table holds the values counted so far.
    bool countStopped() const { return countStopped_; }
    void setCountStopped(bool stopped) { countStopped_ = stopped; }

    // The item as the standard list holds it (a count past 32 bits is held at its largest).
    TItemCount operator[](qint64 index) const;
    TItemCount first() const { return (*this)[0]; }
    TItemCount last() const { return (*this)[size() - 1]; }

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TItemCount;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TItemCount;
        const_iterator(const ValueTable* table, qint64 index) : table_(table), index_(index) {}
        TItemCount operator*() const { return (*table_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const ValueTable* table_;
        qint64 index_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Memory the table holds, for the benchmark's bound.
    std::size_t bytes() const;

private:
    struct Entry {
        ChunkedText<char16_t>::Place place;
        quint64 length;
        qint64 count;
    };
    static_assert(sizeof(Entry) == 24);
    void Append(QStringView text, qint64 count);

    ChunkedText<char16_t> text_;
    std::vector<Entry> entries_;
    qint64 rows_ = 0;
    Order order_ = Order::Standard;
    bool countStopped_ = false;
};

// "text (count)" for each selected row, in row order, joined by CR LF without a final break.
QString JoinSelectedCounts(const ValueTable& table, const RowRanges& selection);

// A field of a CSV file: as it is, or quoted (quotes doubled) when it holds a comma, a quote, a
// line break or blanks at either end.
QString CsvQuoted(QStringView text);
// Writes "Item,Count" and a line per value in the table's order, as Utf8LineFile writes text
// (UTF-8, CR LF, the target replaced whole only once all is written). Throws FileError.
void WriteValueTableCsv(const QString& path, const ValueTable& table);

// Text of `size` bytes held in the form `form`, decoded.
QString DecodeValueBytes(const char* data, std::size_t size, ValueBytes form);

} // namespace rillview
