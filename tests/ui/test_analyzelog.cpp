/*
 * Checks the window that shows log lines as a table, counts the values of one column and copies
 * lines to the clipboard. Tests open it through OpenAnalyzer, which sets the log type, makes the
 * columns and hands over the raw lines, in that order. The lines stay as they came: cells are
 * split from them when the model is asked, while copying returns the raw text. Counting goes
 * through ListColumn, which presses the button and picks out the new frequency window. The last
 * test runs the same path on a real log of 10000 lines.
 */
#include "uitestenv.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>

#include "ui/analyzelog.h"
#include "ui/listlog.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// Has two pairs of brackets, one round the date and one inside the quoted user agent, so the split
// can be checked for both.
const QString kCombined =
    "83.149.9.216 - bob [17/May/2015:10:05:03 +0000] \"GET /a.png HTTP/1.1\" 200 203023 "
    "\"http://example.com/\" \"Mozilla/5.0 [en] (X11; Linux)\"";
// The last field holds a comma and doubled quotes, the two cases that need more than a plain cut
// at commas.
const QString kEvent = "\"Error\",\"2019-03-19 23:34:47\",\"Service Control Manager\",\"7000\","
                       "\"None\",\"S-1-5-18\",\"WIN-PC\",\"The service failed, \"\"badly\"\".\"";

// A plain item view is enough for the model and the selection. Tests that need column widths or
// row ranges look up the same object as a RowView.
QAbstractItemView* ListOf(QWidget* window) {
    return window->findChild<QAbstractItemView*>("ListView1");
}

// Reads through the model, so it sees the cells as the view would display them.
QStringList RowCells(const QAbstractItemView* view, int row) {
    QStringList cells;
    for (int column = 0; column < view->model()->columnCount(); ++column)
        cells.append(view->model()->index(row, column).data().toString());
    return cells;
}

// Replaces the selection, then adds the rows one by one in the order given. The Rows flag widens
// the single index in column 0 to its whole row.
void SelectRows(QAbstractItemView* view, const QList<int>& rows) {
    view->selectionModel()->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// An analyze window as the main window opens it, not yet shown.
std::unique_ptr<TFormAnalyzeLog> OpenAnalyzer(const QString& logType, const QStringList& rows) {
    auto window = std::make_unique<TFormAnalyzeLog>();
    window->LogType = logType;
    // Comes after LogType, which decides the columns, and before the rows are handed over.
    window->CreateColumns();
    window->SetRows(rows);
    return window;
}

// Runs "List" on the column captioned `caption`; returns the frequency window it opened.
TFormListLog* ListColumn(TFormAnalyzeLog& window, const QString& caption) {
    auto* combo = window.findChild<QComboBox*>("ComboBox1");
    // findText gives -1 for a caption the combo does not have, which leaves nothing chosen.
    combo->setCurrentIndex(combo->findText(caption));
    // Frequency windows are children of the analyze window, so the one present after the click but
    // not before is the new one. It belongs to `window` and must not be used after that is gone.
    const auto before = window.findChildren<TFormListLog*>();
    window.findChild<QPushButton*>("Button1")->click();
    const auto after = window.findChildren<TFormListLog*>();
    for (TFormListLog* list : after)
        if (!before.contains(list))
            return list;
    return nullptr;
}

// Keeps the order of the list, so a comparison such as "bob|2", "alice|1" also checks the sorting.
QStringList CountsOf(const TFormListLog* list) {
    QStringList counts;
    for (const TItemCount& item : list->MyDataList)
        counts.append(item.Text + '|' + QString::number(item.Count));
    return counts;
}

} // namespace

class TestAnalyzeLog : public QObject {
    Q_OBJECT

private slots:
    void columnsPerLogType_data();
    void columnsPerLogType();
    void rowsSplitOnDemand_data();
    void rowsSplitOnDemand();
    void noRowsShowsColumnsOnly();
    void listCountsTheChosenField_data();
    void listCountsTheChosenField();
    void listWithoutColumnsDoesNothing();
    void copyJoinsRawLinesOfSelection_data();
    void copyJoinsRawLinesOfSelection();
    void copyWithNothingSelectedKeepsClipboard();
    void selectAllThenCopyGivesEveryLine();
    void ctrlCCopiesSelectedLines();
    void windowShape();
    void realAccessLogStatusCounts();
};

void TestAnalyzeLog::columnsPerLogType_data() {
    QTest::addColumn<QString>("logType");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<int>>("widths");

    QTest::newRow("apache") << "apache" << QStringList{"IP Address",   "Identity", "User",
                                                       "Datetime",     "Request",  "Status",
                                                       "Size (Bytes)", "Referrer", "User Agent"}
                            << QList<int>{120, 60, 60, 160, 250, 60, 80, 200, 300};
    QTest::newRow("evtx") << "evtx" << QStringList{"Level", "Datetime", "Source",   "Event",
                                                   "Task",  "User",     "Computer", "Info"}
                          << QList<int>{80, 150, 150, 80, 120, 120, 150, 300};
}

void TestAnalyzeLog::columnsPerLogType() {
    QFETCH(QString, logType);
    QFETCH(QStringList, captions);
    QFETCH(QList<int>, widths);
    const auto window = OpenAnalyzer(logType, {});
    auto* view = window->findChild<RowView*>("ListView1");
    QCOMPARE(view->model()->columnCount(), captions.size());
    for (int n = 0; n < captions.size(); ++n) {
        QCOMPARE(view->model()->headerData(n, Qt::Horizontal).toString(), captions[n]);
        QCOMPARE(view->columnWidth(n), widths[n]);
    }
    const auto* combo = window->findChild<QComboBox*>("ComboBox1");
    QStringList items;
    for (int n = 0; n < combo->count(); ++n)
        items.append(combo->itemText(n));
    // The combo has to list the captions in column order, as its entries stand for field numbers:
    // "User" is field 2 for apache but 5 for evtx.
    QCOMPARE(items, captions);
    QCOMPARE(combo->currentIndex(), 0);
}

void TestAnalyzeLog::rowsSplitOnDemand_data() {
    QTest::addColumn<QString>("logType");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("cells");

    // Brackets are dropped wherever they stand: round the date, where they hold its space
    // together, and also round "en" within the quoted user agent.
    QTest::newRow("combined access line") << "apache" << kCombined
                                          << QStringList{"83.149.9.216",
                                                         "-",
                                                         "bob",
                                                         "17/May/2015:10:05:03 +0000",
                                                         "GET /a.png HTTP/1.1",
                                                         "200",
                                                         "203023",
                                                         "http://example.com/",
                                                         "Mozilla/5.0 en (X11; Linux)"};
    // A doubled quote inside a quoted field becomes one quote, and the comma before it does not
    // end the field.
    QTest::newRow("event CSV line")
        << "evtx" << kEvent << QStringList{"Error",
                                           "2019-03-19 23:34:47",
                                           "Service Control Manager",
                                           "7000",
                                           "None",
                                           "S-1-5-18",
                                           "WIN-PC",
                                           "The service failed, \"badly\"."};
    // This split cuts at spaces outside quotes, and all the spaces here are inside. The whole
    // line, without its quotes, becomes the first cell and the other eight stay empty.
    QTest::newRow("event line read as access log")
        << "apache" << kEvent
        << QStringList{"Error,2019-03-19 23:34:47,Service Control Manager,7000,None,S-1-5-18,"
                       "WIN-PC,The service failed, badly.",
                       "",
                       "",
                       "",
                       "",
                       "",
                       "",
                       "",
                       ""};
    QTest::newRow("empty line") << "evtx"
                                << "" << QStringList(8, QString());
}

void TestAnalyzeLog::rowsSplitOnDemand() {
    QFETCH(QString, logType);
    QFETCH(QString, line);
    QFETCH(QStringList, cells);
    // The line under test is put in row 1, so a model that split the first line for any row would
    // fail.
    const auto window = OpenAnalyzer(logType, {"first", line});
    QCOMPARE(window->MyData->Texts(), (QStringList{"first", line}));
    QCOMPARE(ListOf(window.get())->model()->rowCount(), 2);
    QCOMPARE(RowCells(ListOf(window.get()), 1), cells);
}

void TestAnalyzeLog::noRowsShowsColumnsOnly() {
    const auto window = OpenAnalyzer("apache", {});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(ListOf(window.get())->model()->rowCount(), 0);
    QCOMPARE(ListOf(window.get())->model()->columnCount(), 9);
}

void TestAnalyzeLog::listCountsTheChosenField_data() {
    QTest::addColumn<QString>("logType");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("counts");

    // A second user and status, to set against kCombined, which appears twice in the first row of
    // the table.
    const QString other = "10.0.0.1 - alice [t] \"GET / HTTP/1.1\" 404 0 \"-\" \"curl\"";
    QTest::newRow("apache User is field 2") << "apache" << QStringList{kCombined, other, kCombined}
                                            << "User" << QStringList{"bob|2", "alice|1"};
    // The middle line stops after six fields, so its User is the last one there. A short line
    // still counts for the fields it has.
    QTest::newRow("evtx User is field 5")
        << "evtx" << QStringList{kEvent, "\"a\",\"b\",\"c\",\"d\",\"e\",\"S-1-5-19\"", kEvent}
        << "User" << QStringList{"S-1-5-18|2", "S-1-5-19|1"};
    // An empty line and the one-word line "x" have no sixth field, so both count as an empty
    // Status. With 2 against 1 they come before "200".
    QTest::newRow("empty values are counted")
        << "apache" << QStringList{kCombined, "", "x"} << "Status" << QStringList{"|2", "200|1"};
}

void TestAnalyzeLog::listCountsTheChosenField() {
    QFETCH(QString, logType);
    QFETCH(QStringList, rows);
    QFETCH(QString, caption);
    QFETCH(QStringList, counts);
    const auto window = OpenAnalyzer(logType, rows);
    TFormListLog* list = ListColumn(*window, caption);
    QVERIFY(list);
    QCOMPARE(list->windowTitle(), caption);
    // The list is a child of the analyze window, which owns it, and yet a window of its own on the
    // screen.
    QVERIFY(list->isVisible() && list->isWindow());
    QCOMPARE(CountsOf(list), counts);
    QCOMPARE(window->MyData->Texts(), rows); // the snapshot is left as it was
}

void TestAnalyzeLog::listWithoutColumnsDoesNothing() {
    const auto window = OpenAnalyzer("syslog", {"a b c"});
    QCOMPARE(ListOf(window.get())->model()->rowCount(), 1);
    QCOMPARE(window->findChild<QComboBox*>("ComboBox1")->count(), 0);
    // An unknown log type gives no columns, so the combo is empty and its index is -1. The click
    // has to stop there and open nothing.
    window->Button1Click();
    QVERIFY(window->findChildren<TFormListLog*>().isEmpty());
}

void TestAnalyzeLog::copyJoinsRawLinesOfSelection_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("expected");

    // The rows are selected as 4, 0, 2 but copied in table order. Lines are joined with CR LF,
    // with none after the last, and the quotes round "c" stay because the raw line is copied.
    QTest::newRow("three rows, not adjacent") << QList<int>{4, 0, 2} << "r0 a\r\nr2 \"c\"\r\nr4 e";
    QTest::newRow("a run and a single row")
        << QList<int>{1, 2, 3, 5} << "r1 b\r\nr2 \"c\"\r\nr3\r\n";
    // A selected empty line is still a selection: the clipboard is overwritten, unlike in
    // copyWithNothingSelectedKeepsClipboard.
    QTest::newRow("only an empty line") << QList<int>{5} << "";
}

void TestAnalyzeLog::copyJoinsRawLinesOfSelection() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, expected);
    const auto window = OpenAnalyzer("apache", {"r0 a", "r1 b", "r2 \"c\"", "r3", "r4 e", ""});
    SelectRows(ListOf(window.get()), selected);
    // A known text, so that a copy that did nothing cannot pass for one that worked.
    QGuiApplication::clipboard()->setText("before");
    window->findChild<QAction*>("Copy1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestAnalyzeLog::copyWithNothingSelectedKeepsClipboard() {
    const auto window = OpenAnalyzer("apache", {"a", "b"});
    QGuiApplication::clipboard()->setText("kept");
    window->Copy1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
}

void TestAnalyzeLog::selectAllThenCopyGivesEveryLine() {
    const auto window = OpenAnalyzer("evtx", {"x", "y", "z"});
    QAction* selectAll = window->findChild<QAction*>("SelectAll1");
    QCOMPARE(selectAll->text(), QString("Select All"));
    selectAll->trigger();
    // A range names its first and last row, both included, so three rows make the single range 0
    // to 2.
    QCOMPARE(window->findChild<RowView*>("ListView1")->selectedRowRanges(), (RowRanges{{0, 2}}));
    window->Copy1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("x\r\ny\r\nz"));
}

void TestAnalyzeLog::ctrlCCopiesSelectedLines() {
    const auto window = OpenAnalyzer("apache", {"one", "two", "three"});
    window->show();
    window->activateWindow();
    // Keyboard shortcuts work only in the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QAbstractItemView* view = ListOf(window.get());
    view->setFocus();
    SelectRows(view, {0, 2});
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("one\r\nthree"));
}

void TestAnalyzeLog::windowShape() {
    QWidget owner;
    owner.setGeometry(50, 60, 1000, 800);
    owner.show();
    // The owner frees this window, so a plain pointer will do.
    auto* window = new TFormAnalyzeLog(&owner);
    QCOMPARE(window->metaObject()->className(), "TFormAnalyzeLog");
    QCOMPARE(window->windowTitle(), QString("Analyze Log"));
    QCOMPARE(window->size(), QSize(689, 476));
    QCOMPARE(window->font().pointSize(), 9);
    QVERIFY(window->isWindow());
    // Before CreateColumns the combo has nothing to offer.
    QCOMPARE(window->findChild<QComboBox*>("ComboBox1")->count(), 0);

    window->LogType = "apache";
    window->CreateColumns();
    window->SetRows({kCombined});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Two pixels are allowed for rounding when the halves of odd sizes are taken.
    QVERIFY(qAbs(window->frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 2);
    QVERIFY(qAbs(window->frameGeometry().center().y() - owner.frameGeometry().center().y()) <= 2);

    const auto* combo = window->findChild<QComboBox*>("ComboBox1");
    const auto* button = window->findChild<QPushButton*>("Button1");
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->width(), 145);
    QCOMPARE(button->text(), QString("List"));
    QCOMPARE(button->size(), QSize(150, 29));
    QVERIFY(button->geometry().left() >= combo->geometry().right());
    QVERIFY(ListOf(window)->geometry().top() >= 35);
    QCOMPARE(window->findChild<QAction*>("Copy1")->text(), QString("Copy"));

    // Turns null if the window is deleted. Closing has to hide the window and leave the object
    // alive, so the last check reads the guard before it uses the pointer.
    const QPointer<TFormAnalyzeLog> guard(window);
    window->close();
    QVERIFY(guard && window->isHidden());
}

void TestAnalyzeLog::realAccessLogStatusCounts() {
    QFile file(testenv::Fixture("apache/access.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A newline at the end of the file leaves one empty piece after the split, which would count
    // as a line too many.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QCOMPARE(lines.size(), 10000);

    const auto window = OpenAnalyzer("apache", lines);
    TFormListLog* list = ListColumn(*window, "Status");
    QVERIFY(list);
    qint64 total = 0;
    // Accepts three digits from 100 to 599. An empty Status, the sign of a badly split line, fails
    // here.
    const QRegularExpression status("^[1-5][0-9][0-9]$");
    for (const TItemCount& item : list->MyDataList) {
        QVERIFY2(status.match(item.Text).hasMatch(), qPrintable(item.Text));
        total += item.Count;
    }
    // The counts must add up to the number of lines, so no line is lost or counted twice.
    QCOMPARE(total, 10000);
    QCOMPARE(list->MyDataList.first().Text, QString("200"));
    QVERIFY(list->MyDataList.first().Count > 5000);
    // Neighbours may be equal, but no count may be greater than the one before it.
    for (qsizetype n = 1; n < list->MyDataList.size(); ++n)
        QVERIFY(list->MyDataList[n - 1].Count >= list->MyDataList[n].Count);

    // A visible row of the table matches the line it came from.
    const QStringList first = RowCells(ListOf(window.get()), 0);
    QCOMPARE(first[0], QString("83.149.9.216"));
    QCOMPARE(first[3], QString("17/May/2015:10:05:03 +0000"));
    QCOMPARE(first[5], QString("200"));
}

RILLVIEW_UI_TEST_MAIN(TestAnalyzeLog)
#include "test_analyzelog.moc"
