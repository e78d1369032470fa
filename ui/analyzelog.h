#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

#include "analysis/columncount.h"
#include "analysis/valuecount.h"
#include "logdata/jobcontrol.h"
#include "logdata/rows/copytext.h"
#include "logdata/rows/rowsource.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;

namespace rillview {

class JobRunner;
class WholeFileRows;
class RowModel;
class RowView;

struct AnalyzeColumn {
    QString caption;
    int width = 0; // pixels
};

// The columns of a log type: nine for "apache", eight for "evtx", none for anything else.
QList<AnalyzeColumn> AnalyzeColumnsFor(const QString& logType);

// What an Analyze window holds, as its scope line says it.
enum class AnalyzeScope { CachedRows, SearchResults, WholeFile };
// "1,000 cached rows of 10,000 lines", "1,234 search results", "the whole file: 10,000 lines".
QString ScopeText(AnalyzeScope scope, qint64 rows, qint64 lines);

// The most rows the grid shows, as in the main list.
constexpr qint64 kMaxGridRows = 100'000'000;

} // namespace rillview

// A table over a snapshot of rows, split into columns by log type each time a row is shown. Set
// LogType, call CreateColumns, then SetRows, before showing the window. Search results stay
// references into the file, read as the list shows them, so a million of them open at once.
// With a whole-file source (SetWholeFile), "Whole File" switches the table to every line of the
// log, read as it is shown, and "List" then counts every line on the job's workers. A click on a
// column header sorts the snapshot by that column (rising, falling, then as it was); over the
// whole file the header does not sort.
class TFormAnalyzeLog : public QWidget {
    Q_OBJECT
public:
    explicit TFormAnalyzeLog(QWidget* parent = nullptr);

    void CreateColumns(); // columns for LogType, their captions into ComboBox1
    // Log Fields: the log's format, which gives the columns and splits the rows (before
    // CreateColumns).
    void SetLogFormat(rillview::SharedFormat format);
    // Fills MyData and the list's row count; the scope line names what the rows are (of
    // `lines` lines of the log, for cached rows; -1: as many as there are rows).
    void SetRows(std::shared_ptr<const rillview::RowSource> rows,
                 rillview::AnalyzeScope scope = rillview::AnalyzeScope::CachedRows,
                 qint64 lines = -1);
    void SetRows(const QStringList& rows); // rows held as texts
    // Offers the whole log behind the rows; without it "Whole File" stays disabled.
    void SetWholeFile(std::shared_ptr<const rillview::WholeFileRows> rows, qint64 lines);
    QString ListView1Data(qint64 row, int column) const; // field `column` of row `row`
    // "List": frequency window for the chosen column. The count runs on the window's worker;
    // called from code outside an event loop, it returns once the list is open.
    void Button1Click();
    void ButtonWholeFileClick(); // switches between the snapshot and the whole file
    void Copy1Click();           // raw lines of the selected rows; nothing selected: no-op
    void SelectAll1Click();      // selects every row
    // A click on column `column`'s header: sorts the snapshot by it, rising, falling, then back.
    void SortByColumn(int column);
    bool ShowsWholeFile() const;

    QString LogType;
    // The rows shown: the snapshot taken when the window opened (sorted, perhaps), or the
    // whole file.
    std::shared_ptr<const rillview::RowSource> MyData;
    qint64 CopyByteLimit = rillview::kCopyByteLimit;
    // Bytes a whole-file "List" may take before its counting stops (ColumnRequest).
    qint64 ListMemoryBudget = rillview::DefaultListMemoryBudget();
    // Runs the counting behind "List" off the window's thread, with progress and cancel.
    rillview::JobRunner* Jobs;

    QPushButton* ButtonWholeFile;
    QLabel* LabelScope;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makePanel();
    // Runs `work` on the window's worker and `then` here with what it threw; from code outside
    // an event loop it waits for both and rethrows what `then` threw, from the event loop it
    // returns at once and a failure of `then` is reported.
    void RunThen(rillview::JobWork work, std::function<void(std::exception_ptr)> then);
    void ShowRows(std::shared_ptr<const rillview::RowSource> rows);
    void ShowScope();
    void ShowSortIndicator();
    // Splits a row's text into the window's columns; each serves one thread.
    rillview::FieldSplit MakeSplit() const;

    QComboBox* ComboBox1;
    QPushButton* Button1;
    std::shared_ptr<const rillview::RowSource> snapshot_;
    rillview::AnalyzeScope scope_ = rillview::AnalyzeScope::CachedRows;
    qint64 scopeLines_ = 0;
    std::shared_ptr<const rillview::WholeFileRows> wholeFile_;
    qint64 wholeFileLines_ = 0;
    int sortColumn_ = -1; // -1: the snapshot's own order
    bool sortDescending_ = false;
    rillview::RowModel* model_;
    rillview::RowView* ListView1;
    QAction* Copy1;
    QAction* SelectAll1;
    QStringList captions_;
    rillview::SharedFormat logFormat_;
    rillview::FieldSplit split_; // the window's own thread's
};
