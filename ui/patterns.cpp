/*
 * Groups a tab's lines into message patterns and lists them. Start notes which log or search
 * results it takes, runs the grouping as a job on the tab's worker and, when that ends, hands the
 * table to ShowTable. The list keeps no text of its own but asks ListView1Data for each cell. Show
 * Lines turns the selected rows back into line numbers through the same noted results, after
 * checking that the tab still shows that log. running_ tells this window's job from the others on
 * the shared worker.
 */
#include "ui/patterns.h"

#include <algorithm>
#include <tuple>

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/patternrows.h"
#include "logdata/displayformat.h"
#include "logdata/logdocument.h"
#include "ui/busycursor.h"
#include "ui/errorreport.h"
#include "ui/jobrunner.h"
#include "ui/listlog.h"
#include "ui/logpane.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace rillview {

// Each noun follows its own number: one pattern in one line gives "1 pattern in 1 line". The part
// about merging appears only when `merged` is above zero.
QString PatternScopeText(qint64 patterns, qint64 rows, bool ofResults, qint64 merged) {
    QString text =
        FormatCount(patterns) +
        (patterns == 1 ? QStringLiteral(" pattern in ") : QStringLiteral(" patterns in ")) +
        FormatCount(rows);
    if (ofResults)
        text += rows == 1 ? QStringLiteral(" search result") : QStringLiteral(" search results");
    else
        text += rows == 1 ? QStringLiteral(" line") : QStringLiteral(" lines");
    if (merged > 0)
        text += QStringLiteral("; the rarest ") + FormatCount(merged) +
                QStringLiteral(" patterns are merged into the last row");
    return text;
}

} // namespace rillview

TFormPatterns::TFormPatterns(LogPane* pane, QWidget* parent)
    : QWidget(parent, Qt::Window), LabelScope(new QLabel(this)),
      ButtonShowLines(new QPushButton(QStringLiteral("Show Lines"), this)), pane_(pane),
      model_(new RowModel(this)), ListView1(new RowView(this)) {
    setObjectName(QStringLiteral("FormPatterns"));
    setWindowTitle(QStringLiteral("Message Patterns"));
    setFont(WindowFont(9));
    resize(900, 520);
    CenterOnFirstShow(this);

    ListView1->setObjectName(QStringLiteral("ListView1"));
    model_->setColumns(
        {QStringLiteral("Count"), QStringLiteral("Pattern"), QStringLiteral("Example")});
    // The model gets only a row count and this callback, which reads MyPatterns when a cell is
    // drawn. A new table therefore has to go through ShowTable, which sets the count and repaints.
    model_->setCellText([this](qint64 row, int column) { return ListView1Data(row, column); });
    SetUpReportList(ListView1, model_);
    ListView1->setColumnWidth(0, 90);
    ListView1->setColumnWidth(1, 380);
    ListView1->setStretchColumn(2);
    std::tie(Copy1, SelectAll1) = AddCopyMenu(ListView1);
    connect(Copy1, &QAction::triggered, this, &TFormPatterns::Copy1Click);
    connect(SelectAll1, &QAction::triggered, this, &TFormPatterns::SelectAll1Click);
    ExportCSV1 = new QAction(QStringLiteral("Export CSV..."), ListView1);
    ExportCSV1->setObjectName(QStringLiteral("ExportCSV1"));
    ListView1->addAction(ExportCSV1);
    // The export can throw, and an exception must not pass through Qt's event handling, so the
    // slot goes through RunReportingErrors. Code that calls ExportCSV1Click directly gets the
    // exception itself.
    connect(ExportCSV1, &QAction::triggered, this,
            [this] { RunReportingErrors(this, [this] { ExportCSV1Click(); }); });
    // A double click shows that pattern's lines, as Show Lines does.
    connect(ListView1, &QAbstractItemView::doubleClicked, this, [this] {
        // Start disables the button during a grouping but not the list, so the double click needs
        // this test.
        if (!busy())
            RunReportingErrors(this, [this] { ButtonShowLinesClick(); });
    });

    ExportDialog = new QFileDialog(this);
    ExportDialog->setObjectName(QStringLiteral("ExportDialog"));
    ExportDialog->setNameFilters({QStringLiteral("CSV File (*.csv)")});
    // A name typed without a suffix gets this one: "report" is saved as "report.csv".
    ExportDialog->setDefaultSuffix(QStringLiteral("csv"));
    ExportDialog->setAcceptMode(QFileDialog::AcceptSave);
    ExportDialog->setFileMode(QFileDialog::AnyFile);
    ExportDialog->setOption(QFileDialog::DontUseNativeDialog);

    LabelScope->setObjectName(QStringLiteral("LabelScope"));
    LabelScope->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makePanel());
    layout->addWidget(LabelScope);
    layout->addWidget(ListView1, 1);
    // Comes last because it uses the model, the list and the label set up above.
    ShowTable({});
}

QWidget* TFormPatterns::makePanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedHeight(35);
    ButtonShowLines->setObjectName(QStringLiteral("ButtonShowLines"));
    ButtonShowLines->setFixedHeight(29);
    ButtonShowLines->setToolTip(
        QStringLiteral("Show the lines of the selected patterns as the tab's search results"));
    connect(ButtonShowLines, &QPushButton::clicked, this, [this] {
        if (!busy())
            RunReportingErrors(this, [this] { ButtonShowLinesClick(); });
    });
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(ButtonShowLines, 0, Qt::AlignVCenter);
    row->addStretch();
    // The tab's worker: the grouping holds the tab's commands back, as its own jobs do.
    const ProgressWidgets progress = ProgressWidgets::Create(panel);
    // Needs a live pane: the constructor reaches this line through makePanel, so `pane` must not
    // be null there, though later the tab may go away and pane_ become null.
    Jobs = new JobRunner(pane_->Document()->Worker(), progress, this);
    row->addWidget(Jobs->progressBar(), 0, Qt::AlignVCenter);
    row->addWidget(Jobs->cancelButton(), 0, Qt::AlignVCenter);
    return panel;
}

// Speaks of this window's grouping only. It stays false while the tab runs a job of its own on the
// same worker.
bool TFormPatterns::busy() const {
    return running_;
}

// Only asks the job to stop. running_ stays true until the job's end callback in Start clears it
// and writes the "Cancelled" text.
void TFormPatterns::Cancel() {
    // The worker is the tab's: only the window's own job is stopped here.
    if (running_)
        Jobs->Cancel();
}

void TFormPatterns::Start() {
    if (!pane_)
        return;
    // Comes before anything is changed, so that a refusal by exception leaves the old table
    // together with the path, line count and results it was made from.
    pane_->RefuseWhileBusy();
    LogDocument* document = pane_->Document();
    path_ = document->CurrentLogFile();
    lineCount_ = document->LineCount();
    // The shared pointer keeps these rows for SelectedLines, which must look up the patterns'
    // ordinals in the very rows that were grouped. Null means that the whole file is grouped.
    results_ = pane_->ResultsMode() ? document->SearchResults().Snapshot() : nullptr;
    // The old table's ordinals do not belong to the new results_, so it is dropped at once rather
    // than when the job ends.
    ShowTable({});
    if (path_.isEmpty()) {
        LabelScope->setText(PatternScopeText(0, 0, false, 0));
        return;
    }
    LabelScope->setText(QStringLiteral("Grouping ") +
                        (results_
                             ? FormatCount(results_->Count()) + QStringLiteral(" search results")
                             : FormatCount(lineCount_) + QStringLiteral(" lines")) +
                        QStringLiteral("..."));
    // Filled by the job and emptied by the end callback. Both hold a share, so it outlives this
    // call when Start returns at once.
    const auto table = std::make_shared<PatternTable>();
    JobWork work;
    if (results_) {
        // The work captures what it needs instead of `this` or the document, so it does not reach
        // into the window from the worker. The format is sampled inside the job as well, not while
        // the caller waits here.
        work = [rows = results_, opener = document->Log().Opener(), mode = document->Mode(),
                table](JobControl& control) {
            *table = FindRowPatterns(*rows, SampleFormat(*opener, mode), &control);
        };
    } else {
        PatternRequest request;
        request.mode = document->Mode();
        request.rowCount = lineCount_;
        // The lambda is mutable because the request's format is filled in only once the job runs.
        work = [opener = document->Log().Opener(), request, table](JobControl& control) mutable {
            request.format = SampleFormat(*opener, request.mode);
            *table = FindMessagePatterns(*opener, request, &control);
        };
    }
    const bool wait = CallerWaits();
    const auto thrown = std::make_shared<std::exception_ptr>();
    const auto ended = std::make_shared<Completion>();
    setCursor(Qt::BusyCursor);
    ButtonShowLines->setEnabled(false);
    // The window may be deleted before the job ends. The callback then skips the widgets and only
    // signals `ended`.
    QPointer<TFormPatterns> self(this);
    // Set before the job starts: set afterwards, it could overwrite the false of a callback that
    // had already run.
    running_ = true;
    try {
        Jobs->Start(
            std::move(work), {}, [self, table, wait, thrown, ended](std::exception_ptr failure) {
                if (self) {
                    self->running_ = false;
                    self->unsetCursor();
                    self->ButtonShowLines->setEnabled(true);
                    // A cancelled grouping is no error: it leaves the table empty and gives a
                    // waiting caller nothing to rethrow.
                    if (failure && IsCancellation(failure)) {
                        self->LabelScope->setText(QStringLiteral("Cancelled: no patterns"));
                    } else if (failure) {
                        self->LabelScope->setText(QStringLiteral("No patterns: the log could "
                                                                 "not be read"));
                        // A waiting caller gets the failure thrown from Start; otherwise nobody is
                        // left to catch it, so it is shown to the user.
                        if (wait) {
                            *thrown = failure;
                        } else {
                            try {
                                std::rethrow_exception(failure);
                            } catch (const std::exception& error) {
                                ShowErrorReport(self, QString::fromUtf8(error.what()));
                            }
                        }
                    } else {
                        self->ShowTable(std::move(*table));
                    }
                }
                // Stands outside the test of `self`, so a waiting caller is released even if the
                // window has gone.
                ended->Done();
            });
    } catch (...) {
        // The job could not be started, so what was set just before is undone here before the
        // error goes to the caller.
        running_ = false;
        unsetCursor();
        ButtonShowLines->setEnabled(true);
        throw;
    }
    if (!wait)
        return;
    // From here on only local variables are used, since the window may have been deleted during
    // the wait.
    ended->Wait();
    if (*thrown)
        std::rethrow_exception(*thrown);
}

// The selection is cleared first, as its row numbers belong to the old table. The explicit repaint
// covers a new table with as many rows as the old one. Call it after results_ is set, which
// decides whether the label speaks of lines or search results.
void TFormPatterns::ShowTable(PatternTable table) {
    MyPatterns = std::move(table);
    ListView1->clearSelection();
    model_->setRows(MyPatterns.size());
    ListView1->viewport()->update();
    LabelScope->setText(PatternScopeText(MyPatterns.size(), MyPatterns.lines(), results_ != nullptr,
                                         MyPatterns.merged()));
    // Gives Show Lines and Copy a row to work on from the start.
    if (MyPatterns.size() > 0)
        ListView1->selectSingleRow(0);
}

QString TFormPatterns::ListView1Data(qint64 row, int column) const {
    if (row < 0 || row >= MyPatterns.size())
        return {};
    const MessagePattern& pattern = MyPatterns[row];
    switch (column) {
    case 0:
        return QString::number(pattern.count);
    case 1:
        return pattern.pattern;
    case 2:
        return pattern.example;
    default:
        return {};
    }
}

std::vector<LineNumber> TFormPatterns::SelectedLines() const {
    std::vector<qint64> ordinals;
    ForEachSelected(ListView1->selectedRowRanges(), MyPatterns.size(), [&](qint64 row) {
        const std::vector<qint64> lines = MyPatterns.LinesOf(row);
        ordinals.insert(ordinals.end(), lines.begin(), lines.end());
    });
    std::sort(ordinals.begin(), ordinals.end());
    std::vector<LineNumber> lines;
    lines.reserve(ordinals.size());
    for (const qint64 ordinal : ordinals)
        lines.push_back(results_ ? results_->LineNumberOf(ordinal) : LineNumber(ordinal));
    return lines;
}

void TFormPatterns::ButtonShowLinesClick() {
    if (!pane_)
        throw Error("The tab this window came from is closed.");
    if (ListView1->selectedRowRanges().isEmpty())
        throw Error("Select the patterns whose lines to show.");
    LogDocument* document = pane_->Document();
    // The ordinals only fit the log as it was grouped. If it had 1,000 lines then and has 1,200
    // now, the command is refused although the path is the same.
    if (document->CurrentLogFile() != path_ || document->LineCount() != lineCount_)
        throw Error("The tab shows another log than the one grouped. Open Message Patterns "
                    "again to group it.");
    // Called from code, it returns when the tab shows the lines, rethrowing what stopped it.
    const QPointer<LogPane> pane = pane_;
    const bool wait = CallerWaits();
    pane->SetErrorPolicy(wait ? ErrorPolicy::Keep : ErrorPolicy::Report);
    try {
        pane->ShowLinesAsResults(SelectedLines());
    } catch (...) {
        pane->SetErrorPolicy(ErrorPolicy::Report);
        throw;
    }
    // Put back on this path as on the failing one, because the pane goes on serving the tab's own
    // commands.
    pane->SetErrorPolicy(ErrorPolicy::Report);
    if (!wait)
        return;
    if (pane->Busy()) {
        QEventLoop loop;
        connect(pane, &LogPane::idle, &loop, &QEventLoop::quit);
        // Without this a tab closed during the wait would never send idle, and the loop would not
        // end. `pane` is then null below and there is nothing to rethrow.
        connect(pane, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (pane)
        pane->RethrowKeptFailure();
}

void TFormPatterns::Copy1Click() {
    const RowRanges selection = ListView1->selectedRowRanges();
    // With nothing selected the clipboard keeps what it had.
    if (selection.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(JoinSelectedPatterns(MyPatterns, selection));
}

void TFormPatterns::SelectAll1Click() {
    ListView1->selectAllRows();
}

void TFormPatterns::ExportCSV1Click() {
    if (ExportDialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = ExportDialog->selectedFiles();
    if (!chosen.isEmpty())
        ExportCsv(chosen.first());
}

void TFormPatterns::ExportCsv(const QString& path) const {
    // Lives until the function ends, so it spans the whole write, including one that ends in an
    // exception.
    const BusyCursor busy;
    WritePatternTableCsv(path, MyPatterns);
}

// The window does not wait for the job to stop; the end callback still comes later and updates the
// window if it exists.
void TFormPatterns::closeEvent(QCloseEvent* event) {
    // A grouping nobody will see stops, and frees the tab.
    Cancel();
    QWidget::closeEvent(event);
}

// Escape is taken only while a grouping runs; at other times it goes on to QWidget like the other
// keys.
void TFormPatterns::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && busy()) {
        Cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
