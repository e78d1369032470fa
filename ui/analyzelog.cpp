#include "ui/analyzelog.h"

#include <tuple>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/splitters.h"
#include "analysis/valuecount.h"
#include "logdata/heldrows.h"
#include "ui/busycursor.h"
#include "ui/errorreport.h"
#include "ui/jobrunner.h"
#include "ui/listlog.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace rillview {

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

} // namespace rillview

TFormAnalyzeLog::TFormAnalyzeLog(QWidget* parent)
    : QWidget(parent, Qt::Window), ComboBox1(new QComboBox(this)),
      Button1(new QPushButton(QStringLiteral("List"), this)), model_(new RowModel(this)),
      ListView1(new RowView(this)) {
    setObjectName(QStringLiteral("FormAnalyzeLog"));
    setWindowTitle(QStringLiteral("Analyze Log"));
    setFont(WindowFont(9));
    resize(689, 476);
    CenterOnFirstShow(this);

    MyData = std::make_shared<HeldRows>(std::vector<Row>{});
    ListView1->setObjectName(QStringLiteral("ListView1"));
    model_->setRowSource(
        [this]() -> const RowSource& { return *MyData; },
        [this](const QString& shown, int column) { return SplitField(LogType, shown, column); });
    rillview::SetUpReportList(ListView1, model_);
    connect(ListView1, &RowView::dataHint, this, [this](qint64 first, qint64 last) {
        if (MyData->Prefetch(first, last) == PrefetchResult::RowsMarked)
            ListView1->viewport()->update();
    });
    std::tie(Copy1, SelectAll1) = rillview::AddCopyMenu(ListView1);
    // Results whose file changed refuse with a message asking for a new search.
    connect(Copy1, &QAction::triggered, this,
            [this] { RunReportingErrors(this, [this] { Copy1Click(); }); });
    connect(SelectAll1, &QAction::triggered, this, &TFormAnalyzeLog::SelectAll1Click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makePanel());
    layout->addWidget(ListView1, 1);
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
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { Button1Click(); }); });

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
    row->addStretch();
    Jobs = new JobRunner(this, panel);
    row->addWidget(Jobs->progressBar(), 0, Qt::AlignVCenter);
    row->addWidget(Jobs->cancelButton(), 0, Qt::AlignVCenter);
    return panel;
}

void TFormAnalyzeLog::CreateColumns() {
    const QList<rillview::AnalyzeColumn> columns = rillview::AnalyzeColumnsFor(LogType);
    captions_.clear();
    for (const rillview::AnalyzeColumn& column : columns)
        captions_.append(column.caption);
    model_->setColumns(captions_);
    for (int n = 0; n < columns.size(); ++n)
        ListView1->setColumnWidth(n, columns[n].width);

    ComboBox1->clear();
    ComboBox1->addItems(captions_);
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TFormAnalyzeLog::SetRows(std::shared_ptr<const RowSource> rows) {
    MyData = std::move(rows);
    model_->setRows(MyData->Count());
}

void TFormAnalyzeLog::SetRows(const QStringList& rows) {
    SetRows(HeldRows::OfTexts(rows));
}

QString TFormAnalyzeLog::ListView1Data(qint64 row, int column) const {
    return model_->cellText(row, column);
}

void TFormAnalyzeLog::Button1Click() {
    const QString caption = ComboBox1->currentText();
    const int column = int(captions_.indexOf(caption));
    if (column < 0)
        return;

    const BusyCursor busy;
    QList<TItemCount> counts;
    try {
        Jobs->Run([&](rillview::JobControl& control) {
            const QStringList values = rillview::CollectField(*MyData, LogType, column, &control);
            counts = rillview::CountAndSortValues(values, &control);
        });
    } catch (const rillview::CancelledError&) {
        return; // no list for a count the user stopped
    }
    auto* list = new TFormListLog(this);
    list->setWindowTitle(caption);
    list->DisplayCounts(std::move(counts));
    list->show();
}

void TFormAnalyzeLog::Copy1Click() {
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
