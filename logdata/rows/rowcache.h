#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "logdata/row.h"

// One cached row of the loaded file. A cut row (past the row limit) holds its first units and
// says so, with the line's whole length.
struct TMyListCacheItem {
    qint64 rowno = 0;
    QString rowtext;
    qint64 fullLength = 0;
    bool cut = false;
};

namespace rillview {

// The rows of the file list held in memory: at most kRowCacheSize, the most recently read first.
using RowCacheItems = std::vector<TMyListCacheItem>;
constexpr int kRowCacheSize = 1000;

// The cache entry of row `rowno`, and the row an entry holds.
TMyListCacheItem CacheItemOf(qint64 rowno, Row row);
Row RowOf(const TMyListCacheItem& item);

// Lines first..last (inclusive, 0-based) of the loaded file as rows, one per line there is;
// throws Error when they cannot be read.
using LineRangeSource = std::function<std::vector<Row>(qint64 first, qint64 last)>;

// The cache right after a load: rows 0..n-1 in order, n = min(lineCount, kRowCacheSize), filled
// from the first lines of the file (rows past what `read` gives stay empty).
RowCacheItems InitialRowCache(qint64 lineCount, const LineRangeSource& read);

enum class RefillResult { AlreadyCached, Filled, ReadFailed };

// Brings rows startIndex..endIndex to the front of the cache, moving the others behind them.
// Nothing is read when every row is cached already. A range longer than the cache fills only
// the cache. On a failed read the moved-away slots keep their old rows' numbers and text.
RefillResult RefillRowCache(RowCacheItems& cache, qint64 startIndex, qint64 endIndex,
                            const LineRangeSource& read);

// After the log grew to `lineCount` lines: the cached rows from `firstChanged` on are read again
// (the old last line may have been unfinished), and a cache that held every line takes the new
// ones at the positions of their numbers, up to kRowCacheSize. Returns false when the read
// failed; the cache then keeps its rows.
bool RefreshGrownRows(RowCacheItems& cache, qint64 firstChanged, qint64 lineCount,
                      const LineRangeSource& read);

// The cached row `row`, or nullptr.
const TMyListCacheItem* FindCachedRow(const RowCacheItems& cache, qint64 row);

} // namespace rillview
