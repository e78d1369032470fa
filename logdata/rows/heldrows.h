#pragma once

#include <QStringList>

#include <memory>
#include <vector>

#include "logdata/rows/rowcache.h"
#include "logdata/rows/rowsource.h"

namespace rillview {

// Rows held in memory, fixed when they are taken: the Analyze window's snapshot of the row
// cache, in the cache's order, duplicates and never-filled entries included. It knows only what
// the cache held, so a cut row stays cut: its whole text is the row as shown. Copies share the
// rows.
class HeldRows : public RowSource {
public:
    explicit HeldRows(std::vector<Row> rows);
    static std::shared_ptr<HeldRows> OfCache(const RowCacheItems& cache);
    // Texts taken as whole lines (a line past the row limit shows cut), line numbers unknown.
    static std::shared_ptr<HeldRows> OfTexts(const QStringList& texts);

    qint64 Count() const override { return qint64(rows_->size()); }
    Row RowAt(qint64 index) const override;
    LineNumber LineNumberOf(qint64 index) const override;
    qint64 IndexOfLine(LineNumber line) const override;
    bool IsStale() const override { return false; }
    PrefetchResult Prefetch(qint64, qint64) const override { return PrefetchResult::NoRefill; }
    QString WholeText(qint64 index, qint64 byteLimit) const override;
    void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const override;
    void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                     JobControl* control = nullptr) const override;
    QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const override;
    std::shared_ptr<const RowSource> Snapshot() const override;

private:
    std::shared_ptr<const std::vector<Row>> rows_;
};

} // namespace rillview
