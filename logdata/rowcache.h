#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// One cached row of the loaded file.
struct TMyListCacheItem {
    qint64 rowno = 0;
    QString rowtext;
};

namespace rillview {

// The rows of the file list held in memory: at most kRowCacheSize, the most recently read first.
using RowCacheItems = std::vector<TMyListCacheItem>;
constexpr int kRowCacheSize = 1000;

// Lines first..last (inclusive, 0-based) of the loaded file, one entry per line; throws
// rillview::Error when they cannot be read.
using LineRangeSource = std::function<QStringList(qint64 first, qint64 last)>;

// The cache right after a load: rows 0..n-1 in order, n = min(lineCount, kRowCacheSize), filled
// from the first lines of the file (rows past what `read` gives stay empty).
RowCacheItems InitialRowCache(qint64 lineCount, const LineRangeSource& read);

enum class RefillResult { AlreadyCached, Filled, ReadFailed };

// Brings rows startIndex..endIndex to the front of the cache, moving the others behind them.
// Nothing is read when every row is cached already. A range longer than the cache fills only
// the cache. On a failed read the moved-away slots keep their old rows' numbers and text.
RefillResult RefillRowCache(RowCacheItems& cache, qint64 startIndex, qint64 endIndex,
                            const LineRangeSource& read);

// The cached row `row`, or nullptr.
const TMyListCacheItem* FindCachedRow(const RowCacheItems& cache, qint64 row);

} // namespace rillview
