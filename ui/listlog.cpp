#include "ui/listlog.h"

#include <tuple>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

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
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto* selectAll = new QAction(QStringLiteral("Select All"), list);
    selectAll->setObjectName(QStringLiteral("SelectAll1"));
    list->addAction(copy);
    list->addAction(selectAll);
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

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 0);
    layout->addWidget(ListView1);
}

void TFormListLog::ProcessAndDisplayStrings(const QStringList* sourceList) {
    if (!sourceList || sourceList->isEmpty())
        return;
    DisplayCounts(rillview::CountAndSortValues(*sourceList));
}

void TFormListLog::DisplayCounts(QList<TItemCount> counts) {
    MyDataList = std::move(counts);
    model_->setRows(int(MyDataList.size()));
    ListView1->viewport()->update();
}

QString TFormListLog::ListView1Data(qint64 row, int column) const {
    if (row < 0 || row >= MyDataList.size())
        return {};
    const TItemCount& item = MyDataList[row];
    switch (column) {
    case 0:
        return item.Text;
    case 1:
        return QString::number(item.Count);
    default:
        return {};
    }
}

void TFormListLog::Copy1Click() {
    const rillview::RowRanges selection = ListView1->selectedRowRanges();
    if (selection.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(rillview::JoinSelectedCounts(MyDataList, selection));
}

void TFormListLog::SelectAll1Click() {
    ListView1->selectAllRows();
}
