#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>

namespace rillview {

// Copying more than this many bytes of text would exhaust memory for no use.
constexpr qint64 kCopyByteLimit = qint64(256) << 20;

// Sorted, merged, inclusive row ranges, as the row view reports its selection.
using RowRanges = QList<QPair<qint64, qint64>>;

// Visits every selected index that exists in a list of `size` entries, in row order.
template <typename Visit>
void ForEachSelected(const RowRanges& selection, qint64 size, Visit visit) {
    for (const auto& [first, last] : selection) {
        const qint64 from = std::max<qint64>(first, 0);
        const qint64 to = std::min<qint64>(last, size - 1);
        for (qint64 i = from; i <= to; ++i)
            visit(i);
    }
}

// Rows joined as the clipboard takes them: CR LF after each row, and a limit on the UTF-16
// bytes held so that a huge selection fails with a message instead of exhausting memory.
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

} // namespace rillview
