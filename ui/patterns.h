#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "analysis/messagepatterns.h"
#include "logdata/rows/rowsource.h"
#include "logdata/units.h"

class QAction;
class QFileDialog;
class QLabel;
class QPushButton;

namespace rillview {

class JobRunner;
class LogPane;
class RowModel;
class RowView;

// "12 patterns in 1,000,000 lines", "3 patterns in 1,234 search results"; with `merged`, that
// the rarest were merged into the last row.
QString PatternScopeText(qint64 patterns, qint64 rows, bool ofResults, qint64 merged);

} // namespace rillview

// The kinds of message of a tab's lines (Analyze > Message Patterns...): a row per pattern with
// its count and first line, most frequent first. The grouping runs on the tab's worker, with
// progress and Cancel, over the search results when the tab shows them, else over the whole
// file. Show Lines makes the selected patterns' lines the tab's search results.
class TFormPatterns : public QWidget {
    Q_OBJECT
public:
    // `pane` is the tab the window came from.
    TFormPatterns(rillview::LogPane* pane, QWidget* parent = nullptr);

    // Groups the tab's lines as they are now. From code outside an event loop it returns when
    // the grouping has ended, rethrowing its failure; from the event loop at once.
    void Start();
    bool busy() const;
    void Cancel();

    // Column 0 the count in plain digits, 1 the pattern, 2 the example.
    QString ListView1Data(qint64 row, int column) const;
    // The lines of the selected patterns become the tab's search results. Throws Error when
    // nothing is selected, the tab is busy, or its log is no longer the one grouped.
    void ButtonShowLinesClick();
    void Copy1Click();      // "pattern (count)" lines of the selected rows
    void SelectAll1Click(); // selects every row
    void ExportCSV1Click(); // asks for a file and exports to it
    // Writes "Count,Pattern,Example" and a row per pattern, in the order shown.
    void ExportCsv(const QString& path) const;

    rillview::PatternTable MyPatterns;
    QLabel* LabelScope;
    QPushButton* ButtonShowLines;
    QFileDialog* ExportDialog;
    rillview::JobRunner* Jobs;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makePanel();
    void ShowTable(rillview::PatternTable table);
    // The lines of the log that the selected rows hold, rising.
    std::vector<rillview::LineNumber> SelectedLines() const;

    QPointer<rillview::LogPane> pane_;
    // What was grouped: the results' rows (their line numbers), or the whole file.
    std::shared_ptr<const rillview::RowSource> results_;
    QString path_;
    qint64 lineCount_ = 0;
    bool running_ = false;
    rillview::RowModel* model_;
    rillview::RowView* ListView1;
    QAction* Copy1;
    QAction* SelectAll1;
    QAction* ExportCSV1;
};
