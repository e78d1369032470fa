#pragma once

#include <functional>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

#include "logdata/jobcontrol.h"
#include "logdata/rows/copytext.h"
#include "logdata/rows/rowsource.h"

// One distinct value of a column and how often it occurred (at least once).
struct TItemCount {
    QString Text;
    qint32 Count = 0;
};

namespace rillview {

// Orders texts by UTF-16 code unit with only ASCII a-z folded to A-Z; a text that is the start
// of another comes first. Negative, zero or positive like strcmp.
int CompareFoldedAscii(QStringView left, QStringView right);

// True when `left` belongs before `right` in the frequency list: higher count first, then
// CompareFoldedAscii ascending.
bool ComesBefore(const TItemCount& left, const TItemCount& right);

// Field `field` of every row, as the list shows the rows, in row order, split by the splitter
// for `logType`. Rows of the file are read front to back; control as for CountValues.
QStringList CollectField(const RowSource& rows, const QString& logType, int field,
                         JobControl* control = nullptr);
// Field `field` of a row's text as a window splits it (Log Fields: by the log's format); one
// serves one thread.
using FieldSplit = std::function<QString(QStringView row, int field)>;
QStringList CollectField(const RowSource& rows, const FieldSplit& split, int field,
                         JobControl* control = nullptr);

// The distinct values of `values` (exact, case-sensitive) with their counts, in no set order.
// With a control it reports the values counted and stops with CancelledError when asked to.
QList<TItemCount> CountValues(const QStringList& values, JobControl* control = nullptr);

// The distinct values of `values` in display order: falling count, then text.
QList<TItemCount> CountAndSortValues(const QStringList& values, JobControl* control = nullptr);

// Orders two field values as a table column sorts them: two whole numbers (digits only) by
// their value, anything else by CompareFoldedAscii.
int CompareFieldValues(QStringView left, QStringView right);

// The order of the rows sorted by field `field` (rows with equal values keep their order), rising
// or falling: element i is the row shown at i. Streams the rows as CollectField does.
std::vector<qint64> ColumnOrder(const RowSource& rows, const QString& logType, int field,
                                bool descending, JobControl* control = nullptr);
std::vector<qint64> ColumnOrder(const RowSource& rows, const FieldSplit& split, int field,
                                bool descending, JobControl* control = nullptr);

} // namespace rillview
