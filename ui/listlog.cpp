/*
 * Shows a table of distinct values and their counts in a window that can sort, copy and export it.
 * ProcessAndDisplayStrings and DisplayCounts both end in DisplayTable, which stores the table,
 * resets the sort and sets the row count. The model holds no text: it asks ListView1Data for a
 * cell by row, so the order MyDataList is in is the order shown, copied and exported. SortByColumn
 * therefore reorders the table itself.
 */
#include "ui/listlog.h"

#include <tuple>

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "logdata/displayformat.h"
#include "ui/busycursor.h"
#include "ui/errorreport.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/windowplacement.h"

namespace rillview {

void SetUpReportList(RowView* list, RowModel* model) {
    list->setModel(model);
    list->setHeaderVisible(true);
    list->setGridLines(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QPair<QAction*, QAction*> AddCopyMenu(RowView* list) {
    auto* copy = new QAction(QStringLiteral("Copy"), list);
    copy->setObjectName(QStringLiteral("Copy1"));
    copy->setShortcut(QKeySequence::Copy);
    // Limits Copy's shortcut to the list while it has the focus, so another widget in the same
    // window can keep its own Ctrl+C.
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto* selectAll = new QAction(QStringLiteral("Select All"), list);
    selectAll->setObjectName(QStringLiteral("SelectAll1"));
    list->addAction(copy);
    list->addAction(selectAll);
    // The list's own actions form the menu in the order they were added, which is how an action
    // added later, such as ExportCSV1, comes below these two.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    return {copy, selectAll};
}

} // namespace rillview

using namespace rillview;

TFormListLog::TFormListLog(QWidget* parent)
    : QWidget(parent, Qt::Window), model_(new RowModel(this)), ListView1(new RowView(this)) {
    setObjectName(QStringLiteral("FormListLog"));
    setWindowTitle(QStringLiteral("List"));
    setFont(WindowFont(9));
    resize(624, 441);
    CenterOnFirstShow(this);

    ListView1->setObjectName(QStringLiteral("ListView1"));
    model_->setColumns({QStringLiteral("Item"), QStringLiteral("Count")});
    model_->setCellText([this](qint64 row, int column) { return ListView1Data(row, column); });
    rillview::SetUpReportList(ListView1, model_);
    ListView1->setStretchColumn(0);
    ListView1->setColumnWidth(1, 100);
    std::tie(Copy1, SelectAll1) = rillview::AddCopyMenu(ListView1);
    connect(Copy1, &QAction::triggered, this, &TFormListLog::Copy1Click);
    connect(SelectAll1, &QAction::triggered, this, &TFormListLog::SelectAll1Click);
    ExportCSV1 = new QAction(QStringLiteral("Export CSV..."), ListView1);
    ExportCSV1->setObjectName(QStringLiteral("ExportCSV1"));
    ListView1->addAction(ExportCSV1);
    // Writing the file may throw; the wrapper reports the error here instead of letting it leave a
    // slot.
    connect(ExportCSV1, &QAction::triggered, this,
            [this] { RunReportingErrors(this, [this] { ExportCSV1Click(); }); });
    ListView1->header()->setSectionsClickable(true);
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, &TFormListLog::SortByColumn);

    ExportDialog = new QFileDialog(this);
    ExportDialog->setObjectName(QStringLiteral("ExportDialog"));
    ExportDialog->setNameFilters({QStringLiteral("CSV File (*.csv)")});
    ExportDialog->setDefaultSuffix(QStringLiteral("csv"));
    ExportDialog->setAcceptMode(QFileDialog::AcceptSave);
    ExportDialog->setFileMode(QFileDialog::AnyFile);
    ExportDialog->setOption(QFileDialog::DontUseNativeDialog);

    LabelDistinct = new QLabel(this);
    LabelDistinct->setObjectName(QStringLiteral("LabelDistinct"));
    LabelDistinct->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView1, 1);
    layout->addWidget(LabelDistinct);
    // An empty table gives the label its first text and puts the sort state and header in step
    // with it.
    DisplayTable({});
}

void TFormListLog::ProcessAndDisplayStrings(const QStringList* sourceList) {
    // Nothing to count: the window keeps whatever it showed before.
    if (!sourceList || sourceList->isEmpty())
        return;
    DisplayCounts(rillview::CountAndSortValues(*sourceList));
}

void TFormListLog::DisplayCounts(QList<TItemCount> counts) {
    DisplayTable(rillview::ValueTable::FromItems(counts));
}

void TFormListLog::DisplayTable(rillview::ValueTable table) {
    MyDataList = std::move(table);
    // A new table comes in its standard order, so a sort chosen for the last one no longer holds.
    sortColumn_ = -1;
    model_->setRows(MyDataList.size());
    // Asked for explicitly: a new table with the same number of rows still has other texts to
    // paint.
    ListView1->viewport()->update();
    if (MyDataList.countStopped()) {
        LabelDistinct->setText(QStringLiteral("counting stopped at ") +
                               FormatCount(MyDataList.size()) + QStringLiteral(" distinct values"));
        LabelDistinct->setToolTip(QStringLiteral("The counts reached the memory the list may take; "
                                                 "these are the values of the first ") +
                                  FormatCount(MyDataList.rows()) +
                                  QStringLiteral(" rows counted."));
    } else {
        LabelDistinct->setText(FormatCount(MyDataList.size()) +
                               QStringLiteral(" distinct values in ") +
                               FormatCount(MyDataList.rows()) + QStringLiteral(" rows"));
        LabelDistinct->setToolTip(QString());
    }
    ShowSortIndicator();
}

void TFormListLog::SortByColumn(int column) {
    using Order = rillview::ValueTable::Order;
    // Clicks on the count header give CountUp, CountDown, then Standard. A click on the other
    // column starts again at its rising order, since sortColumn_ differs. A column past 1 falls
    // through to Standard.
    Order next = Order::Standard; // the third click on a header: the first order again
    if (column == 0 || column == 1) {
        const Order up = column == 0 ? Order::ValueUp : Order::CountUp;
        const Order down = column == 0 ? Order::ValueDown : Order::CountDown;
        if (column != sortColumn_)
            next = up;
        else if (MyDataList.order() == up)
            next = down;
    }
    sortColumn_ = next == Order::Standard ? -1 : column;
    const rillview::BusyCursor busy;
    MyDataList.Sort(next);
    // The selection is kept by row number, and after the sort those rows hold other values, so it
    // is dropped.
    ListView1->clearSelection();
    ListView1->viewport()->update();
    ShowSortIndicator();
}

void TFormListLog::ShowSortIndicator() {
    QHeaderView* header = ListView1->header();
    // In the standard order no header carries an arrow. Otherwise the arrow is read back from the
    // table's order, so the two cannot disagree.
    header->setSortIndicatorShown(sortColumn_ >= 0);
    if (sortColumn_ >= 0) {
        const auto order = MyDataList.order();
        const bool down = order == rillview::ValueTable::Order::ValueDown ||
                          order == rillview::ValueTable::Order::CountDown;
        header->setSortIndicator(sortColumn_, down ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

void TFormListLog::ExportCSV1Click() {
    if (ExportDialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = ExportDialog->selectedFiles();
    if (!chosen.isEmpty())
        ExportCsv(chosen.first());
}

void TFormListLog::ExportCsv(const QString& path) const {
    const rillview::BusyCursor busy;
    rillview::WriteValueTableCsv(path, MyDataList);
}

QString TFormListLog::ListView1Data(qint64 row, int column) const {
    // A row outside the table gives an empty cell instead of reading past its end.
    if (row < 0 || row >= MyDataList.size())
        return {};
    switch (column) {
    case 0:
        return MyDataList.Text(row).toString();
    case 1:
        return QString::number(MyDataList.CountOf(row));
    default:
        return {};
    }
}

void TFormListLog::Copy1Click() {
    const rillview::RowRanges selection = ListView1->selectedRowRanges();
    // Returning here leaves the clipboard as it was when nothing is selected.
    if (selection.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(rillview::JoinSelectedCounts(MyDataList, selection));
}

void TFormListLog::SelectAll1Click() {
    ListView1->selectAllRows();
}
