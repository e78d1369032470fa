/*
 * Shows another source's rows in a new order by turning an index into a source index and passing
 * the request on to source_. SourceIndex checks no bounds, so the methods here test or clip the
 * index before they call it. Source and order sit behind shared pointers, so a copy costs no rows
 * and no order list.
 */
#include "logdata/rows/permutedrows.h"

#include <algorithm>

namespace rillview {

PermutedRows::PermutedRows(std::shared_ptr<const RowSource> source, std::vector<qint64> order)
    : source_(std::move(source)),
      order_(std::make_shared<const std::vector<qint64>>(std::move(order))) {}

Row PermutedRows::RowAt(qint64 index) const {
    return index >= 0 && index < Count() ? source_->RowAt(SourceIndex(index)) : Row{};
}

qint64 PermutedRows::IndexOfLine(LineNumber line) const {
    // Rows are out of file order: the row of the nearest line at or after `line`.
    qint64 best = -1;
    // The scan visits the whole order, since a nearer line may stand anywhere in it. On equal line
    // numbers the earlier row wins, and -1 is left when no row qualifies.
    for (qint64 i = 0; i < Count(); ++i) {
        const LineNumber at = LineNumberOf(i);
        if (at >= line && (best < 0 || at < LineNumberOf(best)))
            best = i;
    }
    return best;
}

LineNumber PermutedRows::LineNumberOf(qint64 index) const {
    return index >= 0 && index < Count() ? source_->LineNumberOf(SourceIndex(index))
                                         : LineNumber(-1);
}

PrefetchResult PermutedRows::Prefetch(qint64 first, qint64 last) const {
    first = std::max<qint64>(first, 0);
    last = std::min(last, Count() - 1);
    std::vector<qint64> wanted;
    for (qint64 i = first; i <= last; ++i)
        wanted.push_back(SourceIndex(i));
    // Sorting lets neighbouring source rows share one request: 7, 3, 4, 9 becomes the runs 3..4,
    // 7..7 and 9..9. The <= below also keeps repeated indexes in one run.
    std::sort(wanted.begin(), wanted.end());
    PrefetchResult result = PrefetchResult::NoRefill;
    for (std::size_t i = 0; i < wanted.size();) {
        std::size_t j = i + 1;
        while (j < wanted.size() && wanted[j] <= wanted[j - 1] + 1)
            ++j;
        const PrefetchResult run = source_->Prefetch(wanted[i], wanted[j - 1]);
        // RowsMarked overrides other results, because the whole screen must be repainted;
        // otherwise the first result other than NoRefill stands.
        if (run == PrefetchResult::RowsMarked || result == PrefetchResult::NoRefill)
            result = run;
        i = j;
    }
    return result;
}

QString PermutedRows::WholeText(qint64 index, qint64 byteLimit) const {
    return index >= 0 && index < Count() ? source_->WholeText(SourceIndex(index), byteLimit)
                                         : QString();
}

QString PermutedRows::SelectedText(const RowRanges& selection, qint64 byteLimit,
                                   bool finalBreak) const {
    RowTextJoiner joiner(byteLimit);
    ForEachSelected(selection, Count(), [&](qint64 i) {
        joiner.Append(source_->SelectedText({{SourceIndex(i), SourceIndex(i)}}, byteLimit, false));
    });
    return joiner.Take(finalBreak);
}

std::shared_ptr<const RowSource> PermutedRows::Snapshot() const {
    return std::make_shared<PermutedRows>(*this);
}

} // namespace rillview
