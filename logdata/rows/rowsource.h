#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "logdata/jobcontrol.h"
#include "logdata/row.h"
#include "logdata/rows/copytext.h"

namespace rillview {

// What a prefetch asks of the window: the file's row cache was refilled, or its refill failed;
// or the source found its log changed and marks every row from now on, so that the rows on
// screen must all be painted again. Reads into other caches are nothing to show.
enum class PrefetchResult { NoRefill, Refilled, RefillFailed, RowsMarked };

using RowVisitor = std::function<void(const Row&)>;
using LineVisitor = std::function<void(const QString&)>;

// The rows a list shows, wherever they come from: the whole file through a row cache
// (FileRows), the search results (SearchResultList), or rows held in memory (HeldRows, the
// Analyze window's snapshot of the row cache). The lists, Copy, Show Line, Save and the Analyze
// window ask this and nothing else about rows. Caches inside a source change as it is read, so
// a source serves one view's thread; a job on a worker may stream it (ForEach...) meanwhile.
class RowSource {
public:
    virtual ~RowSource() = default;

    virtual qint64 Count() const = 0;
    // Row `index` as a list shows it (cut past the row limit); empty past the end.
    virtual Row RowAt(qint64 index) const = 0;
    // Where row `index` stands in the file; -1 where the source cannot tell.
    virtual LineNumber LineNumberOf(qint64 index) const = 0;
    // The first row whose line stands at or after `line` in the file; -1 when there is none.
    virtual qint64 IndexOfLine(LineNumber line) const = 0;
    // Whether the file changed since the source found its lines. Once stale, every row the
    // source gives is marked so, those read before the change too.
    virtual bool IsStale() const = 0;
    // Reads rows first..last (clipped to the rows there are) before a view shows them.
    virtual PrefetchResult Prefetch(qint64 first, qint64 last) const = 0;
    // Row `index` whole, as Show Line shows it; past `byteLimit` bytes (none when negative) an
    // Error naming the limit. Throws StaleResultsError, FileError.
    virtual QString WholeText(qint64 index, qint64 byteLimit) const = 0;
    // Every row as a list shows it, in order. With a control it reports the rows done and
    // stops with CancelledError when asked to.
    virtual void ForEachRow(const RowVisitor& visit, JobControl* control = nullptr) const = 0;
    // Every line whole, in order; a line of more than `byteLimit` bytes stops it with an Error
    // naming the limit. Control as for ForEachRow.
    virtual void ForEachLine(const LineVisitor& visit, qint64 byteLimit = -1,
                             JobControl* control = nullptr) const = 0;
    // The selected rows whole, in row order, joined by CR LF (see RowTextJoiner), under
    // `byteLimit`; with `finalBreak` the last one is followed by CR LF too.
    virtual QString SelectedText(const RowRanges& selection, qint64 byteLimit,
                                 bool finalBreak = true) const = 0;
    // What the source holds now, fixed: later changes of the source do not reach it (for a
    // window that takes a snapshot when it opens).
    virtual std::shared_ptr<const RowSource> Snapshot() const = 0;

    qint64 size() const { return Count(); }
    bool isEmpty() const { return Count() == 0; }
    QString at(qint64 index, qint64 byteLimit = -1) const { return WholeText(index, byteLimit); }
    QString operator[](qint64 index) const { return at(index); }
    QString last() const { return at(Count() - 1); }
    // Every line whole, and every row as shown.
    QStringList Texts() const;
    QStringList RowTexts() const;
};

// The selected rows as SelectedText gives them, each after its line number in the file (1-based)
// and a tab: what Copy gives with Line Numbers on. A row whose line the source cannot tell has
// no number. The rows are taken a stretch at a time, so that the numbers cost no second copy of
// a large selection; `byteLimit` holds for the numbered text.
QString SelectedTextWithNumbers(const RowSource& rows, const RowRanges& selection, qint64 byteLimit,
                                bool finalBreak = true);

} // namespace rillview
