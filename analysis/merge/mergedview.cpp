/*
 * Holds private copies of several logs and shows them as one list of rows, either their merged
 * order or the results of a search. An order is built or a search run through const calls, and the
 * outcome is then handed back through the Take methods. Follow extends the copies in place, then
 * the order, then the cached rows. Every list of logs here shares one index, so a log's number
 * means the same in the members, the loads and the order.
 */
#include "analysis/merge/mergedview.h"

#include <algorithm>

#include "logdata/text/growth.h"

namespace rillview {

// A member without a load gets an empty one, which keeps the indexes aligned. Both lists point at
// the same load, so what Follow changes through one is seen by calls given the other.
MergedView::MergedView(std::vector<MergeMember> members) : members_(std::move(members)) {
    for (const MergeMember& member : members_) {
        loads_.push_back(member.log.log ? member.log.log->Copy() : std::make_shared<LoadedLog>());
        logs_.push_back({loads_.back(), member.log.format});
    }
}

void MergedView::TakeOrder(MergedOrder order) {
    // The old rows were built over the old order, so they go before it is replaced.
    rows_.reset();
    order_ = std::make_shared<MergedOrder>(std::move(order));
    rows_ = std::make_unique<MergedRows>(*order_, logs_, cache_);
    rows_->FillCache();
}

void MergedView::TakeResults(CombinedResults results) {
    results_ = std::move(results);
    hasResults_ = true;
    resultsShown_ = true;
}

const RowSource& MergedView::Rows() const {
    if (ResultsShown() || !rows_)
        return results_;
    return *rows_;
}

MergedPlace MergedView::PlaceOf(qint64 row) const {
    if (ResultsShown() || !rows_) {
        const CombinedResults::Entry entry = results_.EntryAt(row);
        if (entry.log < 0)
            return {};
        return {entry.log, results_.LineNumberOf(row)};
    }
    return rows_->PlaceOf(row);
}

qint64 MergedView::MergedRowOfResult(qint64 row) const {
    return results_.MergedRowOf(row);
}

MergeOutcome MergedView::Build(JobControl* control) const {
    return BuildMergedOrder(logs_, control);
}

SearchOutcome MergedView::Search(const SearchRequest& request, CombinedResults& results,
                                 JobControl* control) const {
    // The results share ownership of the order, so they can outlive its replacement in TakeOrder.
    if (order_)
        return SearchMerged(order_, logs_, request, results, control);
    return SearchLogs(logs_, request, results, control);
}

QString MergedView::Title() const {
    qint64 merged = 0;
    // Logs that gave the order no lines are not counted: three members, one of them without lines,
    // make "Merged: 2 logs".
    for (int i = 0; order_ && i < order_->LogCount(); ++i)
        merged += order_->LinesOf(i) > 0 ? 1 : 0;
    return QStringLiteral("Merged: %1 logs").arg(order_ ? merged : qint64(members_.size()));
}

MergedView::Growth MergedView::Follow(qint64 byteBudget) {
    Growth growth;
    growth.rowsBefore = growth.rowsAfter = order_ ? order_->size() : 0;
    if (!order_)
        return growth;
    qint64 firstRow = -1;
    for (std::size_t i = 0; i < loads_.size(); ++i) {
        LoadedLog& log = *loads_[i];
        if (int(i) >= order_->LogCount() || order_->LinesOf(int(i)) == 0 ||
            !log.marks.identity.valid())
            continue; // left out, or not counted as a file that can grow
        // Counting works on copies, so a failure to open or read leaves the load untouched.
        LogMarks marks = log.marks;
        LineCheckpoints checkpoints = log.checkpoints;
        GrowthStep step;
        try {
            const std::unique_ptr<ByteSource> source = log.Open();
            if (source->Size() <= marks.end.value())
                continue;
            step = CountAppended(*source, log.mode, marks, checkpoints, byteBudget);
        } catch (const Error&) {
            continue;
        }
        if (marks.end == log.marks.end)
            continue; // part of a character: it waits for the rest
        const LogMarks marksBefore = log.marks;
        LineCheckpoints pointsBefore = log.checkpoints;
        const qint64 linesBefore = log.lineCount;
        const ByteOffset limitBefore = log.readLimit;
        log.marks = marks;
        log.checkpoints = std::move(checkpoints);
        // A log with no lines still counts as one row.
        log.lineCount = std::max<qint64>(1, marks.lines);
        log.readLimit = marks.end;
        // Must come before Grow, which changes in place the order these results may share.
        results_.Unbind(); // the merge's rows move
        results_.Followed(int(i), marks.end);
        try {
            const MergeChange change =
                order_->Grow(logs_, {int(i), step.firstChanged, step.from, step.to});
            // Keeps the lowest row changed by any log: 500 and then 120 gives 120, and one refresh
            // from there covers both.
            if (change.firstRow >= 0)
                firstRow = firstRow < 0 ? change.firstRow : std::min(firstRow, change.firstRow);
        } catch (const Error&) {
            // Read again at the next look.
            log.marks = marksBefore;
            log.checkpoints = std::move(pointsBefore);
            log.lineCount = linesBefore;
            log.readLimit = limitBefore;
            continue;
        }
        growth.grew = true;
        growth.more = growth.more || step.more;
    }
    if (growth.grew) {
        rows_->RefreshFrom(firstRow);
        growth.rowsAfter = order_->size();
    }
    return growth;
}

} // namespace rillview
