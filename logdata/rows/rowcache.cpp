/*
 * Keeps a bounded list of file rows in which each entry carries its own row number, so position
 * and number need not agree. Lookups go through FindCachedRow, which takes the first match from
 * the front. A refill moves the wanted rows to the front and may leave an older duplicate behind,
 * which that search order hides. File reads come in through a callback, and both updating
 * functions turn its exceptions into a return value.
 */
#include "logdata/rows/rowcache.h"

#include <algorithm>
#include <optional>

namespace rillview {

TMyListCacheItem CacheItemOf(qint64 rowno, Row row) {
    return {rowno, std::move(row.text), row.fullLength, row.cut};
}

Row RowOf(const TMyListCacheItem& item) {
    // For an uncut row the length is taken from the text itself, so fullLength counts for cut rows
    // alone.
    return {item.rowtext, LineNumber(item.rowno), item.cut ? item.fullLength : item.rowtext.size(),
            item.cut, false};
}

RowCacheItems InitialRowCache(qint64 lineCount, const LineRangeSource& read) {
    RowCacheItems cache(static_cast<size_t>(std::clamp<qint64>(lineCount, 0, kRowCacheSize)));
    std::vector<Row> lines = read(0, kRowCacheSize - 1);
    // The read may give fewer or more rows than lineCount promised, so the smaller size bounds the
    // copy. Entries past it keep row number 0 and no text.
    const std::size_t filled = std::min(lines.size(), cache.size());
    for (std::size_t i = 0; i < filled; ++i)
        cache[i] = CacheItemOf(qint64(i), std::move(lines[i]));
    return cache;
}

RefillResult RefillRowCache(RowCacheItems& cache, qint64 startIndex, qint64 endIndex,
                            const LineRangeSource& read) {
    if (endIndex < startIndex)
        return RefillResult::AlreadyCached;
    bool allCached = true;
    for (qint64 row = startIndex; row <= endIndex && allCached; ++row)
        allCached = FindCachedRow(cache, row) != nullptr;
    if (allCached)
        return RefillResult::AlreadyCached;

    const qint64 size = qint64(cache.size());
    // A range longer than the cache is served from its start: 5000..6999 with 1000 entries gives n
    // = 1000, rows 5000..5999. An empty cache gives n = 0.
    const qint64 n = std::min<qint64>(endIndex - startIndex + 1, size);
    // Rows the cache holds are kept, not read again: after a followed log grew, the new rows at
    // its end are all that is missing.
    std::vector<std::optional<TMyListCacheItem>> kept(static_cast<size_t>(std::max<qint64>(0, n)));
    qint64 firstMissing = -1, lastMissing = -1;
    for (qint64 l = 0; l < n; ++l) {
        if (const TMyListCacheItem* item = FindCachedRow(cache, startIndex + l)) {
            // A copy is needed, because the shift below overwrites entries that the found pointer
            // may refer to.
            kept[size_t(l)] = *item;
        } else {
            if (firstMissing < 0)
                firstMissing = startIndex + l;
            lastMissing = startIndex + l;
        }
    }
    // Going from the back keeps entries from being overwritten before they move. With 5 entries
    // and n = 2, entries 2, 1, 0 go to 4, 3, 2, and the last two drop out.
    for (qint64 k = size - 1 - n; k >= 0; --k)
        cache[size_t(k + n)] = cache[size_t(k)];
    for (qint64 l = 0; l < n; ++l) {
        if (kept[size_t(l)])
            cache[size_t(l)] = std::move(*kept[size_t(l)]);
    }
    // Reached when the range is longer than the cache but its first n rows were all held, or when
    // the cache is empty.
    if (firstMissing < 0)
        return RefillResult::Filled;

    std::vector<Row> lines;
    RefillResult result = RefillResult::Filled;
    try {
        // One read spans the gap from the first to the last missing row. With 10 and 12 held out
        // of 10..14 it reads 11..14, and the loop below passes over 12.
        lines = read(firstMissing, lastMissing);
    } catch (const std::exception&) {
        // The caller shows the failure its own way; the list just keeps what it had.
        result = RefillResult::ReadFailed;
    }
    for (qint64 row = firstMissing; row <= lastMissing; ++row) {
        const qint64 l = row - startIndex;
        const std::size_t index = std::size_t(row - firstMissing);
        // A slot the read did not reach keeps its old number along with its old text, so it still
        // describes the row it names.
        if (!kept[size_t(l)] && index < lines.size())
            cache[size_t(l)] = CacheItemOf(row, std::move(lines[index]));
    }
    return result;
}

bool RefreshGrownRows(RowCacheItems& cache, qint64 firstChanged, qint64 lineCount,
                      const LineRangeSource& read) {
    qint64 first = lineCount, last = -1;
    const qint64 held = qint64(cache.size());
    // Needs a cache of at most kRowCacheSize entries, as clamp requires ordered bounds. A
    // lineCount below the held size leaves the size unchanged.
    const qint64 size = std::clamp<qint64>(lineCount, held, kRowCacheSize);
    if (size > held) {
        // Only a cache that held every line is smaller than the limit: row i sits at entry i.
        cache.resize(std::size_t(size));
        // Numbering the new entries first lets the final loop find them by number. Growing from
        // 300 to 320 lines numbers entries 300..319.
        for (qint64 i = held; i < size; ++i)
            cache[std::size_t(i)].rowno = i;
        first = held;
        last = size - 1;
    }
    for (const TMyListCacheItem& item : cache) {
        if (item.rowno >= firstChanged && item.rowno < lineCount) {
            first = std::min(first, item.rowno);
            last = std::max(last, item.rowno);
        }
    }
    if (last < first)
        return true;
    std::vector<Row> rows;
    try {
        rows = read(first, last);
    } catch (const std::exception&) {
        return false;
    }
    for (TMyListCacheItem& item : cache) {
        const qint64 index = item.rowno - first;
        // Rows before firstChanged can fall inside the span when the cache has grown, and they
        // keep their text.
        if (item.rowno < firstChanged || index < 0 || index > last - first)
            continue;
        // A row the read did not reach is no line of the log (an empty log shows one empty row).
        item = index < qint64(rows.size()) ? CacheItemOf(item.rowno, rows[std::size_t(index)])
                                           : TMyListCacheItem{item.rowno, {}, 0, false};
    }
    return true;
}

const TMyListCacheItem* FindCachedRow(const RowCacheItems& cache, qint64 row) {
    const auto found =
        std::find_if(cache.begin(), cache.end(),
                     [row](const TMyListCacheItem& item) { return item.rowno == row; });
    return found == cache.end() ? nullptr : &*found;
}

} // namespace rillview
