#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "analysis/merge/mergedorder.h"
#include "analysis/merge/mergedrows.h"
#include "analysis/merge/mergedsearch.h"

namespace rillview {

// A log of a merged tab, or of a search over every tab: its load and format, and the names a
// row of it shows (its short name, its whole path).
struct MergeMember {
    MergeLog log;
    QString name;
    QString path;
};

// The logs a tab shows as one, and what it shows of them: the merged order with its rows (a
// merged tab), and the results of its last search. A tab of results over every tab has no
// order: its rows are its results. State only; the jobs that build the order and search run
// over what Build and Search are given and hand back what they made.
class MergedView {
public:
    explicit MergedView(std::vector<MergeMember> members);
    MergedView(const MergedView&) = delete;
    MergedView& operator=(const MergedView&) = delete;

    const std::vector<MergeMember>& Members() const { return members_; }
    const MergeLogs& Logs() const { return logs_; }
    bool HasOrder() const { return bool(order_); }
    const MergedOrder* Order() const { return order_.get(); }

    // Takes the order a build made (on the view's thread), and fills the rows' cache.
    void TakeOrder(MergedOrder order);
    // Takes the results of a search; `current` says whether the rows shown are the results.
    void TakeResults(CombinedResults results);
    void SetResultsShown(bool shown) { resultsShown_ = shown && hasResults_; }
    bool ResultsShown() const { return resultsShown_ || !order_; }

    // What the tab shows: the results, or the merged rows.
    const RowSource& Rows() const;
    const CombinedResults& Results() const { return results_; }
    const MergedRows* MergedRowsShown() const { return rows_.get(); }

    // The log row `row` of what is shown comes from (-1 when none), and its line in that log.
    MergedPlace PlaceOf(qint64 row) const;
    // The row of the merge that row `row` of the results stands for (-1 when none).
    qint64 MergedRowOfResult(qint64 row) const;

    // Every line of the logs that can be merged, in order of their records' times (see
    // BuildMergedOrder); thread-safe over a view that does not change meanwhile.
    MergeOutcome Build(JobControl* control) const;
    // The same search over every log: in the merged order with an order, else by the records'
    // times where every log has them, or log after log.
    SearchOutcome Search(const SearchRequest& request, CombinedResults& results,
                         JobControl* control) const;

    // The title of a merged tab: "Merged: N logs".
    QString Title() const;

    // What a look at the logs of a merge found.
    struct Growth {
        bool grew = false;
        qint64 rowsBefore = 0;
        qint64 rowsAfter = 0;
        bool more = false; // a log has bytes past what this look took: look again soon
    };
    // Following: what each merged log gained since it was counted (at most `byteBudget` bytes
    // of each) is counted and joins the merge at its records' times; the cached rows that read
    // otherwise are read again. Results of a search of the merge keep their lines, in their
    // order, no longer tied to the merge's rows. A log that cannot be read now is left as it
    // was. On the view's thread, while no job reads the view.
    Growth Follow(qint64 byteBudget);

private:
    std::vector<MergeMember> members_;
    // The loads the view reads (copies of the members' own, which following extends).
    std::vector<std::shared_ptr<LoadedLog>> loads_;
    MergeLogs logs_;
    std::shared_ptr<MergedOrder> order_;
    RowCacheItems cache_;
    std::unique_ptr<MergedRows> rows_;
    CombinedResults results_;
    bool hasResults_ = false;
    bool resultsShown_ = false;
};

} // namespace rillview
