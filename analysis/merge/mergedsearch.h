#pragma once

#include <memory>
#include <vector>

#include "analysis/merge/mergedorder.h"
#include "logdata/results/searchresults.h"
#include "logdata/rows/rowsource.h"
#include "logdata/search/search.h"

namespace rillview {

// The results of one search of several logs, as one list: each log's own results (references
// into it, read back when shown, checked as its own results are) and the order they are shown
// in, one word per result. Over a merge (SearchMerged) each word is the result's row in the
// merge, so results stand in the merged order; across tabs (SearchLogs) each word names the log
// and its result. A result costs 24 bytes: its reference and its word.
class CombinedResults : public RowSource {
public:
    CombinedResults() = default;

    // Where result `index` comes from: its log and the result's index in that log's results.
    struct Entry {
        int log = -1;
        qint64 result = -1;
    };
    Entry EntryAt(qint64 index) const;
    // The log result `index` comes from (-1 past the end).
    int LogOf(qint64 index) const { return EntryAt(index).log; }
    // The result's row in the merge, for results of a merge; else -1.
    qint64 MergedRowOf(qint64 index) const;
    // The first result at or after row `row` of the merge (results of a merge), else -1.
    qint64 IndexOfMergedRow(qint64 row) const;
    int LogCount() const { return int(lists_.size()); }
    const SearchResultList& ResultsOf(int log) const { return lists_[std::size_t(log)]; }
    bool OverMerge() const { return order_ != nullptr; }
    // The results no longer follow the merge's rows (which are about to move): each keeps its
    // log and line, in the order they stand in now.
    void Unbind();
    // Log `log` of the results is followed and grew (its count now ends at `end`): its results
    // still hold.
    void Followed(int log, ByteOffset end);

    qint64 Count() const override { return qint64(words_.size()); }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override;
    // Results are numbered by their place: IndexOfLine(n) is result n.
    qint64 IndexOfLine(LineNumber line) const override;
    bool IsStale() const override;
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    friend SearchOutcome SearchMerged(std::shared_ptr<const MergedOrder> order,
                                      const MergeLogs& logs, const SearchRequest& request,
                                      CombinedResults& results, JobControl* control);
    friend SearchOutcome SearchLogs(const MergeLogs& logs, const SearchRequest& request,
                                    CombinedResults& results, JobControl* control);
    void Stream(bool asRows, qint64 byteLimit, const std::function<void(Row&&)>& visit,
                JobControl* control) const;

    std::vector<SearchResultList> lists_;
    std::vector<quint64> words_;
    std::shared_ptr<const MergedOrder> order_; // set for results of a merge
};

// Searches every log of a merge with the search engine (each in its own read mode, on every
// core, one log after another) and places the lines found in the merge's order, by one pass
// over the order's words (no row is read for it). The results start afresh; a budget, a cancel
// or a pattern too complex stops the search and keeps what was found, as a search of one log
// does. Throws FileError, PatternError.
SearchOutcome SearchMerged(std::shared_ptr<const MergedOrder> order, const MergeLogs& logs,
                           const SearchRequest& request, CombinedResults& results,
                           JobControl* control = nullptr);

// Searches several logs (the open tabs) and lists what was found as one: ordered by the records'
// times, as a merge would order the lines, where every log has times (read back from each line
// found, a checkpoint's stretch at a time), else log after log. Throws as SearchMerged.
SearchOutcome SearchLogs(const MergeLogs& logs, const SearchRequest& request,
                         CombinedResults& results, JobControl* control = nullptr);

// The times lines `lines` (sorted, 0-based) of a log are ordered by in a merge, read from the
// log (the stretches around them alone) on up to `workers` threads: each its record's time,
// the lines before the first record taking its time. A line whose time is not found (a log
// without times) gets the least time. Throws FileError and CancelledError.
std::vector<qint64> MergeTimesOf(const MergeLog& log, const std::vector<LineNumber>& lines,
                                 JobControl* control = nullptr, int workers = 0);

} // namespace rillview
