#pragma once

#include <memory>
#include <vector>

#include "logdata/rows/rowsource.h"

namespace rillview {

// The rows of another source in another order: row i is row order[i] of the source (a table
// sorted by a column). Streams (ForEachRow, ForEachLine) go in the source's own order, which is
// all that counting needs and reads the log front to back.
class PermutedRows : public RowSource {
public:
    PermutedRows(std::shared_ptr<const RowSource> source, std::vector<qint64> order);

    const RowSource& source() const { return *source_; }
    qint64 SourceIndex(qint64 index) const { return (*order_)[std::size_t(index)]; }

    qint64 Count() const override { return qint64(order_->size()); }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override;
    // The row of the nearest line at or after `line`.
    qint64 IndexOfLine(LineNumber line) const override;
    bool IsStale() const override { return source_->IsStale(); }
    // The source's rows behind the range, read in runs of neighbouring source rows.
    PrefetchResult Prefetch(qint64 first, qint64 last) const override;
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override {
        source_->ForEachRow(visit, control);
    }
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override {
        source_->ForEachLine(visit, byteLimit, control);
    }
    // The selected rows in this order.
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    std::shared_ptr<const RowSource> source_;
    std::shared_ptr<const std::vector<qint64>> order_;
};

} // namespace rillview
