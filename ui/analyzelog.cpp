/*
 * Shows log rows as a table and lets the user sort them, count a column's values and copy lines.
 * MyData is what the table reads: the snapshot, a reordered view of it, or the whole file.
 * Switches go through ShowRows, which brings the model, the scope line and the sort arrow into
 * step. Sorting and counting run through RunThen on the window's one JobRunner, and the click
 * handlers do nothing new while it is busy. Their work captures its own copies and shared
 * pointers, so it does not reach into the window from the worker.
 */
#include "ui/analyzelog.h"

#include <tuple>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "analysis/columncount.h"
#include "analysis/logfields.h"
#include "analysis/splitters.h"
#include "analysis/valuecount.h"
#include "logdata/displayformat.h"
#include "logdata/jobworker.h"
#include "logdata/rows/heldrows.h"
#include "logdata/rows/permutedrows.h"
#include "logdata/rows/wholefilerows.h"
#include "ui/errorreport.h"
#include "ui/jobrunner.h"
#include "ui/listlog.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace rillview {

// The position in the list is also the field number handed to the splitter, so the order must
// match the order in which the splitter numbers its fields.
QList<AnalyzeColumn> AnalyzeColumnsFor(const QString& logType) {
    if (logType == QLatin1String("apache"))
        return {{"IP Address", 120},  {"Identity", 60},  {"User", 60},
                {"Datetime", 160},    {"Request", 250},  {"Status", 60},
                {"Size (Bytes)", 80}, {"Referrer", 200}, {"User Agent", 300}};
    if (logType == QLatin1String("evtx"))
        return {{"Level", 80}, {"Datetime", 150}, {"Source", 150},   {"Event", 80},
                {"Task", 120}, {"User", 120},     {"Computer", 150}, {"Info", 300}};
    return {};
}

// Search results ignore `lines` and the whole file ignores `rows`; cached rows leave the switch
// and use both.
QString ScopeText(AnalyzeScope scope, qint64 rows, qint64 lines) {
    switch (scope) {
    case AnalyzeScope::SearchResults:
        return FormatCount(rows) + QStringLiteral(" search results");
    case AnalyzeScope::WholeFile:
        return QStringLiteral("the whole file: ") + FormatCount(lines) + QStringLiteral(" lines");
    case AnalyzeScope::CachedRows:
        break;
    }
    return FormatCount(rows) + QStringLiteral(" cached rows of ") + FormatCount(lines) +
           QStringLiteral(" lines");
}

} // namespace rillview

namespace {

QString WholeFileSortTip() {
    return QStringLiteral("Sorting would hold every line in memory, so the whole file stays in "
                          "file order. \"List\" counts a column of the whole file.");
}

} // namespace

TFormAnalyzeLog::TFormAnalyzeLog(QWidget* parent)
    : QWidget(parent, Qt::Window),
      ButtonWholeFile(new QPushButton(QStringLiteral("Whole File"), this)),
      LabelScope(new QLabel(this)), ComboBox1(new QComboBox(this)),
      Button1(new QPushButton(QStringLiteral("List"), this)), model_(new RowModel(this)),
      ListView1(new RowView(this)) {
    setObjectName(QStringLiteral("FormAnalyzeLog"));
    setWindowTitle(QStringLiteral("Analyze Log"));
    setFont(WindowFont(9));
    resize(689, 476);
    CenterOnFirstShow(this);

    // MyData and the snapshot are dereferenced without a null test throughout, so the window
    // starts with an empty source rather than none.
    MyData = snapshot_ = std::make_shared<HeldRows>(std::vector<Row>{});
    split_ = MakeSplit();
    ListView1->setObjectName(QStringLiteral("ListView1"));
    // Both callbacks look up MyData and split_ at each call, so replacing either one later needs
    // no new registration with the model.
    model_->setRowSource(
        [this]() -> const RowSource& { return *MyData; },
        [this](const QString& shown, int column) { return split_(shown, column); });
    rillview::SetUpReportList(ListView1, model_);
    // The view tells which rows it is about to need; a repaint follows only if the prefetch
    // reports that it marked rows.
    connect(ListView1, &RowView::dataHint, this, [this](qint64 first, qint64 last) {
        if (MyData->Prefetch(first, last) == PrefetchResult::RowsMarked)
            ListView1->viewport()->update();
    });
    std::tie(Copy1, SelectAll1) = rillview::AddCopyMenu(ListView1);
    // Results whose file changed refuse with a message asking for a new search.
    connect(Copy1, &QAction::triggered, this,
            [this] { RunReportingErrors(this, [this] { Copy1Click(); }); });
    connect(SelectAll1, &QAction::triggered, this, &TFormAnalyzeLog::SelectAll1Click);
    ListView1->header()->setSectionsClickable(true);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // While the window's job runs, its commands are held back.
        if (!Jobs->busy())
            RunReportingErrors(this, [this, column] { SortByColumn(column); });
    });

    LabelScope->setObjectName(QStringLiteral("LabelScope"));
    LabelScope->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This call also creates Jobs, which the handlers connected above use once the user clicks.
    layout->addWidget(makePanel());
    layout->addWidget(LabelScope);
    layout->addWidget(ListView1, 1);
    ShowScope();
}

QWidget* TFormAnalyzeLog::makePanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFixedHeight(35);

    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    ComboBox1->setFixedWidth(145);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFixedSize(150, 29);
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (!Jobs->busy())
            RunReportingErrors(this, [this] { Button1Click(); });
    });

    auto* comboColumn = new QVBoxLayout;
    comboColumn->setContentsMargins(0, 6, 0, 0);
    comboColumn->addWidget(ComboBox1);
    comboColumn->addStretch();

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addLayout(comboColumn);
    row->addSpacing(2);
    row->addWidget(Button1, 0, Qt::AlignVCenter);
    ButtonWholeFile->setObjectName(QStringLiteral("ButtonWholeFile"));
    ButtonWholeFile->setCheckable(true);
    ButtonWholeFile->setEnabled(false);
    ButtonWholeFile->setToolTip(QStringLiteral("Show and count every line of the file"));
    ButtonWholeFile->setFixedHeight(29);
    connect(ButtonWholeFile, &QPushButton::clicked, this, [this] {
        if (Jobs->busy()) {
            // A checkable button has already flipped by the time clicked arrives, so a refused
            // click must set it back to what the table shows. setChecked does not emit clicked, so
            // this does not come round again.
            ButtonWholeFile->setChecked(ShowsWholeFile());
            return;
        }
        RunReportingErrors(this, [this] { ButtonWholeFileClick(); });
    });
    row->addSpacing(2);
    row->addWidget(ButtonWholeFile, 0, Qt::AlignVCenter);
    row->addStretch();
    // The window's own worker: a count here never waits for a tab's job, nor a tab's for it.
    const ProgressWidgets progress = ProgressWidgets::Create(panel);
    Jobs = new JobRunner(new JobWorker(this), progress, this);
    row->addWidget(Jobs->progressBar(), 0, Qt::AlignVCenter);
    row->addWidget(Jobs->cancelButton(), 0, Qt::AlignVCenter);
    // Escape stops the window's job, wherever the focus is in it.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancel, &QShortcut::activated, this, [this] {
        if (Jobs->busy())
            Jobs->Cancel();
    });
    return panel;
}

void TFormAnalyzeLog::SetLogFormat(SharedFormat format) {
    // The visible columns and their splitter stay as they are until CreateColumns, but a sort or
    // count started after this builds its splitter from the new format.
    logFormat_ = std::move(format);
}

// The returned function owns what it needs, a splitter or a copy of LogType, and so may outlive
// changes to the window. Copies of it share one LogFieldsSplitter, which is why each job calls
// MakeSplit again instead of copying split_. Without a format, log fields rows fall back to
// SplitField.
FieldSplit TFormAnalyzeLog::MakeSplit() const {
    if (LogType == kLogFieldsType && logFormat_) {
        const auto splitter = std::make_shared<LogFieldsSplitter>(logFormat_);
        return [splitter](QStringView row, int field) { return splitter->Field(row, field); };
    }
    return [type = LogType](QStringView row, int field) { return SplitField(type, row, field); };
}

void TFormAnalyzeLog::CreateColumns() {
    QList<rillview::AnalyzeColumn> columns = rillview::AnalyzeColumnsFor(LogType);
    // Widths go by caption: columns Time, Level and Host would get 170, 70 and 120 pixels.
    if (LogType == kLogFieldsType && logFormat_)
        for (const QString& caption : LogFieldsColumns(*logFormat_))
            columns.append({caption, caption == "Time"      ? 170
                                     : caption == "Level"   ? 70
                                     : caption == "Message" ? 500
                                                            : 120});
    // Replaced before the model gets its new columns, so that cells asked for from then on are
    // split by the same type as the captions.
    split_ = MakeSplit();
    captions_.clear();
    for (const rillview::AnalyzeColumn& column : columns)
        captions_.append(column.caption);
    model_->setColumns(captions_);
    // Widths can be set only once the model has the columns they belong to.
    for (int n = 0; n < columns.size(); ++n)
        ListView1->setColumnWidth(n, columns[n].width);

    ComboBox1->clear();
    ComboBox1->addItems(captions_);
    // A type without columns leaves the box empty, and Button1Click then finds no column and
    // returns.
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TFormAnalyzeLog::SetRows(std::shared_ptr<const RowSource> rows, AnalyzeScope scope,
                              qint64 lines) {
    // The source must not be null, as its count is read just below.
    snapshot_ = std::move(rows);
    scope_ = scope;
    scopeLines_ = lines < 0 ? snapshot_->Count() : lines;
    // An earlier sort belonged to the old rows, so the new ones start in their own order.
    sortColumn_ = -1;
    // Unchecking emits no clicked signal, so the rows still have to be shown explicitly.
    ButtonWholeFile->setChecked(false);
    ShowRows(snapshot_);
}

void TFormAnalyzeLog::SetWholeFile(std::shared_ptr<const WholeFileRows> rows, qint64 lines) {
    // Only offers the source: the table keeps its rows until the button is clicked. A null source
    // disables the button.
    wholeFile_ = std::move(rows);
    wholeFileLines_ = lines;
    ButtonWholeFile->setEnabled(wholeFile_ != nullptr);
}

bool TFormAnalyzeLog::ShowsWholeFile() const {
    // Compares the sources themselves instead of keeping a flag, so the answer follows MyData. The
    // first test keeps a missing whole file from counting as shown.
    return wholeFile_ && MyData == wholeFile_;
}

void TFormAnalyzeLog::ShowRows(std::shared_ptr<const RowSource> rows) {
    // Must come first: the model's callback and ShowsWholeFile both read MyData.
    MyData = std::move(rows);
    // The grid stops at kMaxGridRows, so a log of 150,000,000 lines lists its first 100,000,000;
    // the scope line is not cut by this limit.
    model_->setRows(std::min(MyData->Count(), kMaxGridRows));
    // A sort leaves the row count unchanged while the cells differ, so the repaint is asked for
    // explicitly.
    ListView1->viewport()->update();
    ShowScope();
    ShowSortIndicator();
}

void TFormAnalyzeLog::ShowScope() {
    const bool whole = ShowsWholeFile();
    // The snapshot's count also holds for a sorted table, which has the same rows in another
    // order.
    LabelScope->setText(whole ? ScopeText(AnalyzeScope::WholeFile, MyData->Count(), wholeFileLines_)
                              : ScopeText(scope_, snapshot_->Count(), scopeLines_));
    // Over the whole file a click would sort every line: the header says why it does not.
    ListView1->header()->setSectionsClickable(!whole);
    ListView1->header()->setToolTip(whole ? WholeFileSortTip() : QString());
}

void TFormAnalyzeLog::ShowSortIndicator() {
    QHeaderView* header = ListView1->header();
    // Over the whole file the arrow is hidden even though sortColumn_ may still be set from the
    // snapshot.
    header->setSortIndicatorShown(sortColumn_ >= 0 && !ShowsWholeFile());
    if (sortColumn_ >= 0)
        header->setSortIndicator(sortColumn_,
                                 sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TFormAnalyzeLog::ButtonWholeFileClick() {
    if (!wholeFile_)
        return;
    // Selected row numbers would point at different lines in the other source.
    ListView1->clearSelection();
    if (ButtonWholeFile->isChecked()) {
        ShowRows(wholeFile_);
        return;
    }
    // Coming back from the whole file shows the snapshot in its own order, so the earlier sort is
    // forgotten.
    sortColumn_ = -1;
    ShowRows(snapshot_);
}

void TFormAnalyzeLog::SortByColumn(int column) {
    // Checked here as well as in the header, since the method can also be called from code.
    if (ShowsWholeFile() || column < 0 || column >= captions_.size())
        return;
    // Three clicks on column 2 give rising, falling and the original order; a click on column 3 at
    // any point starts again at rising.
    if (column != sortColumn_) {
        sortColumn_ = column;
        sortDescending_ = false;
    } else if (!sortDescending_) {
        sortDescending_ = true;
    } else {
        sortColumn_ = -1; // the third click: the order the rows came in
    }
    ListView1->clearSelection();
    if (sortColumn_ < 0) {
        ShowRows(snapshot_);
        return;
    }
    // The job holds its own reference, so the rows stay alive even if SetRows replaces the
    // snapshot meanwhile. The work fills `order`, and only the follow-up reads it.
    const std::shared_ptr<const RowSource> snapshot = snapshot_;
    const auto order = std::make_shared<std::vector<qint64>>();
    RunThen(
        [snapshot, order, split = MakeSplit(), column = sortColumn_,
         descending = sortDescending_](JobControl& control) {
            *order = ColumnOrder(*snapshot, split, column, descending, &control);
        },
        [this, snapshot, order](std::exception_ptr failure) {
            // sortColumn_ already names the new column, so a stopped sort goes back to the
            // unsorted snapshot and not to the previous sort.
            if (failure && IsCancellation(failure)) {
                sortColumn_ = -1;
                ShowRows(snapshot_);
                return;
            }
            if (failure)
                std::rethrow_exception(failure);
            // The order numbers rows of the snapshot, not of MyData, so each sort starts from the
            // unsorted rows and never stacks on an earlier one.
            ShowRows(std::make_shared<PermutedRows>(snapshot, std::move(*order)));
        });
}

void TFormAnalyzeLog::RunThen(JobWork work, std::function<void(std::exception_ptr)> then) {
    const bool wait = CallerWaits();
    setCursor(Qt::BusyCursor);
    // Shared rather than local, because without waiting this function returns before the follow-up
    // has run.
    const auto thrown = std::make_shared<std::exception_ptr>();
    const auto ended = std::make_shared<Completion>();
    Jobs->Start(std::move(work), {},
                [this, then = std::move(then), wait, thrown, ended](std::exception_ptr failure) {
                    unsetCursor();
                    try {
                        // Runs after success, failure and cancellation alike; `failure` is null on
                        // success, and each caller decides what a cancellation means.
                        then(failure);
                    } catch (const std::exception& error) {
                        if (wait)
                            *thrown = std::current_exception();
                        else
                            ShowErrorReport(this, QString::fromUtf8(error.what()));
                    }
                    // Signalled last, so a waiting caller finds `thrown` already filled.
                    ended->Done();
                });
    if (!wait)
        return;
    ended->Wait();
    // Rethrown here so the exception travels up the waiting caller's own stack.
    if (*thrown)
        std::rethrow_exception(*thrown);
}

void TFormAnalyzeLog::keyPressEvent(QKeyEvent* event) {
    // Escape stops the window's job.
    if (event->key() == Qt::Key_Escape && Jobs->busy()) {
        Jobs->Cancel();
        event->accept();
        return;
    }
    // Escape with no job running gets the default handling, like any other key.
    QWidget::keyPressEvent(event);
}

void TFormAnalyzeLog::SetRows(const QStringList& rows) {
    // The default scope and line count apply, so three texts read "3 cached rows of 3 lines".
    SetRows(HeldRows::OfTexts(rows));
}

QString TFormAnalyzeLog::ListView1Data(qint64 row, int column) const {
    // Goes through the model, so the text is split the same way as in the table.
    return model_->cellText(row, column);
}

void TFormAnalyzeLog::Button1Click() {
    const QString caption = ComboBox1->currentText();
    const int column = int(captions_.indexOf(caption));
    if (column < 0)
        return;

    const auto table = std::make_shared<ValueTable>();
    JobWork work;
    // Stays a no-op for the snapshot; the whole file replaces it with a second staleness test.
    std::function<void()> check = [] {};
    if (ShowsWholeFile()) {
        // Every line, split as bytes on all cores. A log that changed since its load would give
        // a mix of two states, so it is refused before and after.
        const std::shared_ptr<const WholeFileRows> rows = wholeFile_;
        rows->ThrowIfStale();
        work = [rows, table, type = LogType, column, budget = ListMemoryBudget,
                format = logFormat_](JobControl& control) {
            const LoadedLog& log = rows->Log();
            ColumnRequest request{type, column, log.mode, log.lineCount};
            request.memoryBudget = budget;
            if (type == kLogFieldsType)
                request.logFormat = format;
            *table = CountColumn(*log.Opener(), request, &control);
        };
        check = [rows] { rows->ThrowIfStale(); };
    } else {
        // MyData may be sorted, which changes the order of the rows but not their counts. The
        // worker gets a fresh splitter because split_ serves the window's thread.
        work = [rows = MyData, table, split = MakeSplit(), column](JobControl& control) {
            const QStringList values = CollectField(*rows, split, column, &control);
            *table = ValueTable::FromItems(CountAndSortValues(values, &control));
        };
    }
    RunThen(std::move(work), [this, table, check, caption](std::exception_ptr failure) {
        if (failure && IsCancellation(failure))
            return; // no list for a count the user stopped
        if (failure)
            std::rethrow_exception(failure);
        // Comes before the list is created, so a log that changed during the count ends in an
        // error and opens no window.
        check();
        // The list is a child of this window and is deleted with it at the latest.
        auto* list = new TFormListLog(this);
        list->setWindowTitle(caption);
        list->DisplayTable(std::move(*table));
        list->show();
    });
}

void TFormAnalyzeLog::Copy1Click() {
    // The ranges number rows of MyData, so a sorted table copies the lines that are selected on
    // screen.
    const rillview::RowRanges selection = ListView1->selectedRowRanges();
    if (selection.isEmpty())
        return;
    // Read first: results of a file that changed leave the clipboard as it was.
    const QString text = MyData->SelectedText(selection, CopyByteLimit, false);
    QGuiApplication::clipboard()->setText(text);
}

void TFormAnalyzeLog::SelectAll1Click() {
    ListView1->selectAllRows();
}
