/*
 * Counts byte strings in a hash table and turns the result into a compact, sortable table of
 * UTF-16 texts. A counter takes values through Add, or whole counters through Absorb; FromCounter
 * then drains it, decoding each distinct value once and freeing the counter's chunks along the
 * way. Both sides keep their strings in chunked stores and refer to them by place, so growing an
 * index or sorting entries never moves any text. The copy and CSV functions read the table in its
 * current order.
 */
#include "analysis/valuetable.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QRandomGenerator>

#include "logdata/text/linewriter.h"
#include "logdata/text/textencoding.h"

namespace rillview {

template <typename Unit>
typename ChunkedText<Unit>::Place ChunkedText<Unit>::Append(const Unit* data, std::size_t size) {
    // A string never spans two chunks: when it does not fit, the rest of the last chunk stays
    // unused. The empty check gives even an empty first string a chunk, so its place can be looked
    // up.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
        // A value longer than a chunk gets a chunk of its own size.
        Chunk chunk;
        chunk.capacity = std::max(kChunkUnits, size);
        chunk.data = std::make_unique_for_overwrite<Unit[]>(chunk.capacity);
        chunks_.push_back(std::move(chunk));
    }
    Chunk& chunk = chunks_.back();
    const Place place{quint32(chunks_.size() - 1), quint32(chunk.used)};
    // An empty string may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(chunk.data.get() + chunk.used, data, size * sizeof(Unit));
    chunk.used += size;
    return place;
}

template <typename Unit> void ChunkedText<Unit>::ReleaseBefore(quint32 chunk) {
    // Only the buffers go. The chunk records stay in the vector, because places hold chunk numbers
    // that would shift if records were erased.
    for (quint32 i = 0; i < chunk && i < chunks_.size(); ++i)
        chunks_[i].data.reset();
}

template <typename Unit> std::size_t ChunkedText<Unit>::bytes() const {
    std::size_t total = chunks_.capacity() * sizeof(Chunk);
    // Counts whole capacities, not just the used part, and nothing for released chunks.
    for (const Chunk& chunk : chunks_)
        total += chunk.data ? chunk.capacity * sizeof(Unit) : 0;
    return total;
}

template <typename Unit> std::size_t ChunkedText<Unit>::units() const {
    std::size_t total = 0;
    for (const Chunk& chunk : chunks_)
        total += chunk.data ? chunk.used : 0;
    return total;
}

// The member templates are defined in this source file, so a further unit type needs its own line
// here to link.
template class ChunkedText<char>;
template class ChunkedText<char16_t>;

quint32 HashBytes(const char* data, std::size_t size, quint64 seed) {
    // The length goes into the start value because the tail below is padded with zeros: without
    // it, "a" and "a" followed by a zero byte would hash alike.
    quint64 h = seed ^ (size * 0x9E3779B97F4A7C15ull);
    while (size >= 8) {
        quint64 word;
        // memcpy reads the word from any address; `data` need not be aligned. A 13-byte value
        // takes one turn here and leaves 5 bytes for the tail.
        std::memcpy(&word, data, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        data += 8;
        size -= 8;
    }
    if (size > 0) {
        quint64 word = 0;
        std::memcpy(&word, data, size);
        h = (h ^ word) * 0x94D049BB133111EBull;
        h ^= h >> 29;
    }
    h *= 0xFF51AFD7ED558CCDull;
    // Folds the high half into the low one, since the counter picks its slot from the low bits.
    return quint32(h ^ (h >> 32));
}

// The slot count must be a power of two, as Add masks the hash with size - 1; Grow keeps this by
// doubling.
ByteValueCounter::ByteValueCounter()
    : slots_(1024, 0), seed_(QRandomGenerator::system()->generate64()) {}

void ByteValueCounter::Add(const char* data, std::size_t size, qint64 count) {
    total_ += count;
    const quint32 hash = HashBytes(data, size, seed_);
    const std::size_t mask = slots_.size() - 1;
    // Linear probing, wrapping at the end. It always stops, because at most half the slots are
    // taken and an empty one is met sooner or later.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const quint32 taken = slots_[slot];
        if (taken == 0) {
            if (size_ % kEntriesPerChunk == 0)
                entries_.push_back(std::make_unique_for_overwrite<Entry[]>(kEntriesPerChunk));
            EntryAt(size_) = Entry{text_.Append(data, size), quint32(size), hash, count};
            slots_[slot] = quint32(++size_);
            // With 1024 slots, the 513th distinct value triggers the growth to 2048.
            if (size_ * 2 > slots_.size())
                Grow();
            return;
        }
        Entry& entry = EntryAt(taken - 1);
        // Hash and length are checked first, so bytes are compared only for a likely match.
        if (entry.hash == hash && entry.length == size &&
            std::memcmp(text_.At(entry.place), data, size) == 0) {
            entry.count += count;
            return;
        }
    }
}

void ByteValueCounter::Grow() {
    std::vector<quint32> grown(slots_.size() * 2, 0);
    const std::size_t mask = grown.size() - 1;
    // Entries keep their index and their stored hash, so no string is read again. They are known
    // to be distinct, so the first free slot will do.
    for (std::size_t i = 0; i < size_; ++i) {
        std::size_t slot = EntryAt(i).hash & mask;
        while (grown[slot] != 0)
            slot = (slot + 1) & mask;
        grown[slot] = quint32(i + 1);
    }
    slots_ = std::move(grown);
}

// Goes through Add because each counter has its own seed, which makes the hashes stored in `other`
// useless here. Values new to this counter follow its own, in the order `other` first saw them.
void ByteValueCounter::Absorb(ByteValueCounter&& other) {
    other.Drain(
        [this](const char* data, std::size_t size, qint64 count) { Add(data, size, count); });
}

std::size_t ByteValueCounter::bytes() const {
    return slots_.capacity() * sizeof(quint32) +
           entries_.size() * kEntriesPerChunk * sizeof(Entry) + text_.bytes();
}

std::size_t ByteValueCounter::bytesWithTable() const {
    // 24 is the size of a ValueTable entry. A 5-byte value thus adds 24 + 10 bytes to what the
    // counter holds.
    return bytes() + size_ * 24 + sizeof(char16_t) * text_.units();
}

QString DecodeValueBytes(const char* data, std::size_t size, ValueBytes form) {
    switch (form) {
    case ValueBytes::Latin1:
        return QString::fromLatin1(data, qsizetype(size));
    case ValueBytes::Ansi:
        return DecodeUnits(data, size, TextEncoding::Ansi, 0);
    case ValueBytes::Ascii:
        return DecodeUnits(data, size, TextEncoding::Ascii, 0);
    case ValueBytes::Utf8:
        break;
    }
    return QString::fromUtf8(data, qsizetype(size));
}

ValueTable ValueTable::FromItems(const QList<TItemCount>& items) {
    ValueTable table;
    table.entries_.reserve(std::size_t(items.size()));
    for (const TItemCount& item : items)
        table.Append(item.Text, item.Count);
    return table;
}

ValueTable ValueTable::FromCounter(ByteValueCounter&& counter, ValueBytes form) {
    ValueTable table;
    table.entries_.reserve(std::size_t(counter.distinct()));
    // `data` points into a chunk that Drain may free after the visit, so the text is decoded and
    // copied at once.
    counter.Drain([&](const char* data, std::size_t size, qint64 count) {
        table.Append(DecodeValueBytes(data, size, form), count);
    });
    table.Sort(Order::Standard);
    return table;
}

void ValueTable::Append(QStringView text, qint64 count) {
    const auto place =
        text_.Append(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    entries_.push_back(Entry{place, quint64(text.size()), count});
    rows_ += count;
}

QStringView ValueTable::Text(qint64 index) const {
    const Entry& entry = entries_[std::size_t(index)];
    return QStringView(text_.At(entry.place), qsizetype(entry.length));
}

TItemCount ValueTable::operator[](qint64 index) const {
    const qint64 count = CountOf(index);
    // A count of 3,000,000,000 comes out as 2,147,483,647; CountOf gives it in full.
    return TItemCount{Text(index).toString(),
                      qint32(std::min<qint64>(count, std::numeric_limits<qint32>::max()))};
}

// Moves only the entries. Views from Text stay valid, but an index may stand for another value
// afterwards.
void ValueTable::Sort(Order order) {
    const auto text = [this](const Entry& entry) {
        return QStringView(text_.At(entry.place), qsizetype(entry.length));
    };
    // Ties on the sorted column fall back to the standard order, so that every order is total
    // up to letter case.
    const auto standard = [&](const Entry& l, const Entry& r) {
        if (l.count != r.count)
            return l.count > r.count;
        return CompareFoldedAscii(text(l), text(r)) < 0;
    };
    const auto byValue = [&](const Entry& l, const Entry& r) {
        const int order = CompareFoldedAscii(text(l), text(r));
        return order != 0 ? order < 0 : l.count > r.count;
    };
    const auto byCount = [&](const Entry& l, const Entry& r) {
        return l.count != r.count ? l.count < r.count : CompareFoldedAscii(text(l), text(r)) < 0;
    };
    switch (order) {
    case Order::Standard:
        std::sort(entries_.begin(), entries_.end(), standard);
        break;
    case Order::ValueUp:
        std::sort(entries_.begin(), entries_.end(), byValue);
        break;
    case Order::ValueDown:
        // Swapping the arguments gives the exact reverse of the rising order, ties included: for
        // equal texts the lower count comes first.
        std::sort(entries_.begin(), entries_.end(),
                  [&](const Entry& l, const Entry& r) { return byValue(r, l); });
        break;
    case Order::CountUp:
        std::sort(entries_.begin(), entries_.end(), byCount);
        break;
    case Order::CountDown:
        std::sort(entries_.begin(), entries_.end(),
                  [&](const Entry& l, const Entry& r) { return byCount(r, l); });
        break;
    }
    order_ = order;
}

QString JoinSelectedCounts(const ValueTable& table, const RowRanges& selection) {
    RowTextJoiner joiner;
    ForEachSelected(selection, table.size(), [&](qint64 i) {
        // Reads CountOf rather than the item, so counts past 32 bits are copied in full.
        joiner.Append(table.Text(i).toString() + QLatin1StringView(" (") +
                      QString::number(table.CountOf(i)) + u')');
    });
    return joiner.Take(false);
}

QString CsvQuoted(QStringView text) {
    const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\r') ||
                       text.contains(u'\n') ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote)
        return text.toString();
    QString quoted = text.toString();
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // say "hi" becomes "say ""hi""".
    quoted.replace(u'"', QLatin1StringView("\"\""));
    return u'"' + quoted + u'"';
}

void WriteValueTableCsv(const QString& path, const ValueTable& table) {
    Utf8LineFile file(path);
    file.WriteLine(u"Item,Count");
    for (qint64 i = 0; i < table.size(); ++i)
        file.WriteLine(CsvQuoted(table.Text(i)) + u',' + QString::number(table.CountOf(i)));
    file.Commit();
}

std::size_t ValueTable::bytes() const {
    return entries_.capacity() * sizeof(Entry) + text_.bytes();
}

} // namespace rillview
