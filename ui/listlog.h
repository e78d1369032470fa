#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

#include "analysis/valuecount.h" // TItemCount
#include "analysis/valuetable.h"

class QAction;
class QFileDialog;
class QLabel;

namespace rillview {
class RowModel;
class RowView;
} // namespace rillview

// The value frequency list: the distinct values of one column with how often each occurs,
// most frequent first. Filled once through ProcessAndDisplayStrings, then read-only. A click on
// a header sorts by that column, rising, then falling; a third click on the same header gives the
// first order back. "Export CSV..." writes the values and counts in the order shown.
class TFormListLog : public QWidget {
    Q_OBJECT
public:
    explicit TFormListLog(QWidget* parent = nullptr);

    // Counts the strings (nullptr or an empty list leaves the window empty). The window keeps
    // only its counts; the caller may drop the list as soon as this returns.
    void ProcessAndDisplayStrings(const QStringList* sourceList);
    // Shows counts already made, in display order (CountAndSortValues).
    void DisplayCounts(QList<TItemCount> counts);
    void DisplayTable(rillview::ValueTable table);

    // Cell text for the list: column 0 the value, column 1 its count in plain digits.
    QString ListView1Data(qint64 row, int column) const;

    void Copy1Click();      // "text (count)" lines of the selected rows; nothing selected: no-op
    void SelectAll1Click(); // selects every row
    void ExportCSV1Click(); // asks for a file and exports to it
    // Writes "Item,Count" and a row per value, in the order shown: UTF-8, CR LF, replaced whole.
    void ExportCsv(const QString& path) const;
    // A click on column `column`'s header (0 the values, 1 the counts).
    void SortByColumn(int column);

    rillview::ValueTable MyDataList; // display order
    QLabel* LabelDistinct;
    QFileDialog* ExportDialog;

private:
    void ShowSortIndicator();

    rillview::RowModel* model_;
    rillview::RowView* ListView1;
    QAction* Copy1;
    QAction* SelectAll1;
    QAction* ExportCSV1;
    int sortColumn_ = -1; // -1: the standard order
};

namespace rillview {

// Shows `model` in `list` as a read-only report: captions, grid lines, whole-row multiple
// selection.
void SetUpReportList(RowView* list, RowModel* model);

// Adds "Copy" (Copy1, Ctrl+C while the list has focus) and "Select All" (SelectAll1) as the
// list's context menu and returns them in that order.
QPair<QAction*, QAction*> AddCopyMenu(RowView* list);

} // namespace rillview
