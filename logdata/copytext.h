#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>

#include "logdata/rowcache.h"

namespace rillview {

// Copying more than this many bytes of text would exhaust memory for no use.
constexpr qint64 kCopyByteLimit = qint64(256) << 20;

// Sorted, merged, inclusive row ranges, as the row view reports its selection.
using RowRanges = QList<QPair<int, int>>;

// Visits every selected index that exists in a list of `size` entries, in row order.
template <typename Visit>
void ForEachSelected(const RowRanges& selection, qsizetype size, Visit visit) {
    for (const auto& [first, last] : selection) {
        const qsizetype from = std::max<qsizetype>(first, 0);
        const qsizetype to = std::min<qsizetype>(last, size - 1);
        for (qsizetype i = from; i <= to; ++i)
            visit(i);
    }
}

// Rows joined as the clipboard and saved results take them: CR LF after each row, and a limit
// on the UTF-16 bytes held so that a huge selection fails with a message instead of exhausting
// memory.
class RowTextJoiner {
public:
    // A negative limit means none.
    explicit RowTextJoiner(qint64 byteLimit = -1) : byteLimit_(byteLimit) {}

    // Throws rillview::Error naming the limit when the row would pass it.
    void Append(QStringView row);
    // The text; without `finalBreak` the CR LF after the last row is left off.
    QString Take(bool finalBreak);

private:
    QString text_;
    qint64 byteLimit_;
    qint64 bytes_ = 0;
};

// The selected entries of `rows` in row order, each followed by CR LF.
QString SelectedLinesText(const QStringList& rows, const RowRanges& selection);

// The selected rows of the file list, each followed by CR LF. Rows come from the cache when it
// holds them whole and otherwise from `read` (which must give whole lines), in bounded runs;
// past `byteLimit` it throws.
QString SelectedFileRowsText(const RowCacheItems& cache, qint64 lineCount,
                             const RowRanges& selection, const LineRangeSource& read,
                             qint64 byteLimit);

} // namespace rillview
