#pragma once

#include <vector>

#include "analysis/merge/mergedorder.h"
#include "logdata/rows/rowcache.h"
#include "logdata/rows/rowsource.h"
#include "logdata/search/search.h"
#include "logdata/text/rangereader.h"

namespace rillview {

// The rows of a merge as a list shows them: each read from its own log (through that log's
// opener, checkpoints and read mode), through a row cache of the merge's own whose entries are
// numbered by their place in the merge. A row's line number is the line's own in its log;
// LogOf tells which log. Rows are numbered by their place: IndexOfLine(n) is row n.
class MergedRows : public RowSource {
public:
    // All three outlive the source.
    MergedRows(const MergedOrder& order, const MergeLogs& logs, RowCacheItems& cache)
        : order_(order), logs_(logs), cache_(cache) {}

    // Rows first..last of the merge, each from its log: the rows of one log that stand near each
    // other in it are read together. Throws FileError and DecodeError.
    std::vector<Row> ReadRows(qint64 first, qint64 last,
                              const RowTextLimits& limits = RowTextLimits{
                                  .capLongRows = true}) const;
    // The cache after a merge: its first rows. Throws as ReadRows does.
    void FillCache() const;
    // Makes sure rows first..last are in the cache, reading them when one is missing.
    PrefetchResult Refill(qint64 first, qint64 last) const;
    // After a growth: the cached rows from `firstChanged` on are read again (-1: none).
    bool RefreshFrom(qint64 firstChanged) const;

    // The log row `index` comes from (-1 past the end).
    int LogOf(qint64 index) const;
    MergedPlace PlaceOf(qint64 index) const;
    const MergedOrder& order() const { return order_; }
    const MergeLogs& logs() const { return logs_; }

    qint64 Count() const override { return order_.size(); }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override;
    qint64 IndexOfLine(LineNumber line) const override;
    bool IsStale() const override { return false; }
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    // The cache's rows, in its order, with their own line numbers.
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    void Stream(const RowTextLimits& limits, const std::function<void(const Row&)>& visit,
                JobControl* control) const;

    const MergedOrder& order_;
    const MergeLogs& logs_;
    RowCacheItems& cache_;
};

// Find Next and Find Previous over a merge: the nearest row after (forward) or before row `from`
// (-1 and Count() for the ends) whose line `request` matches, reading the rows a block at a
// time, each from its log; -1 when there is none. Rows longer than a row's cap are matched on
// the part a row holds. Throws PatternError, MatchLimitError, FileError, and CancelledError
// when the control asks to stop.
qint64 FindMergedRow(const MergedRows& rows, const SearchRequest& request, qint64 from,
                     bool forward, JobControl* control = nullptr);

} // namespace rillview
