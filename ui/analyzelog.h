#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "logdata/copytext.h"
#include "logdata/rowsource.h"

class QAction;
class QComboBox;
class QPushButton;

namespace rillview {

class JobRunner;
class RowModel;
class RowView;

struct AnalyzeColumn {
    QString caption;
    int width = 0; // pixels
};

// The columns of a log type: nine for "apache", eight for "evtx", none for anything else.
QList<AnalyzeColumn> AnalyzeColumnsFor(const QString& logType);

} // namespace rillview

// A table over a snapshot of rows, split into columns by log type each time a row is shown. Set
// LogType, call CreateColumns, then SetRows, before showing the window. Search results stay
// references into the file, read as the list shows them, so a million of them open at once.
class TFormAnalyzeLog : public QWidget {
    Q_OBJECT
public:
    explicit TFormAnalyzeLog(QWidget* parent = nullptr);

    void CreateColumns(); // columns for LogType, their captions into ComboBox1
    // Fills MyData and the list's row count.
    void SetRows(std::shared_ptr<const rillview::RowSource> rows);
    void SetRows(const QStringList& rows);               // rows held as texts
    QString ListView1Data(qint64 row, int column) const; // field `column` of row `row`
    void Button1Click();    // "List": frequency window for the chosen column
    void Copy1Click();      // raw lines of the selected rows; nothing selected: no-op
    void SelectAll1Click(); // selects every row

    QString LogType;
    // The rows, fixed when the window opened.
    std::shared_ptr<const rillview::RowSource> MyData;
    qint64 CopyByteLimit = rillview::kCopyByteLimit;
    // Runs the counting behind "List" off the window's thread, with progress and cancel.
    rillview::JobRunner* Jobs;

private:
    QWidget* makePanel();

    QComboBox* ComboBox1;
    QPushButton* Button1;
    rillview::RowModel* model_;
    rillview::RowView* ListView1;
    QAction* Copy1;
    QAction* SelectAll1;
    QStringList captions_;
};
