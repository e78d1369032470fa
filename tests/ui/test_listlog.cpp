/*
 * Checks the window that lists each distinct string of a list with its number of occurrences. The
 * tests hand a QStringList to ProcessAndDisplayStrings, which fills MyDataList, and then read the
 * outcome through the view's model, its selection or the clipboard. Rows run by falling count,
 * then by text compared in UTF-16 units with ASCII letters folded to capitals. The clipboard is
 * shared between tests, so a test whose result could be confused with older text clears or sets it
 * first.
 */
#include "uitestenv.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>

#include "analysis/valuecount.h"
#include "ui/listlog.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

QStringList Repeated(const QString& value, int times) {
    QStringList values;
    for (int n = 0; n < times; ++n)
        values.append(value);
    return values;
}

// The list as it shows, one "text|count" string per row, read through the model.
QStringList ShownRows(const QAbstractItemView* view) {
    // Reading through the model checks what the view is given, which MyDataList alone would not
    // show.
    const QAbstractItemModel* model = view->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(model->index(row, 0).data().toString() + '|' +
                    model->index(row, 1).data().toString());
    return rows;
}

// Starts from an empty selection and adds the rows in the order given, so a test can select them
// out of display order.
void SelectRows(QAbstractItemView* view, const QList<int>& rows) {
    view->selectionModel()->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Searches all descendants by object name and returns null if there is none; windowLayout checks
// for that.
QAction* ActionNamed(QWidget* window, const QString& name) {
    return window->findChild<QAction*>(name);
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after, which Qt Test then runs
// once per table row, each time with a new window.
class TestListLog : public QObject {
    Q_OBJECT

private slots:
    void ordering_data();
    void ordering();
    void valuesDifferingInAsciiCaseAreAdjacent();
    void emptySourceLeavesColumnsAndNoRows_data();
    void emptySourceLeavesColumnsAndNoRows();
    void windowLayout();
    void countsAreUngroupedDigits();
    void copyFormatsSelectedRows_data();
    void copyFormatsSelectedRows();
    void copyWithNothingSelectedKeepsClipboard();
    void selectAllSelectsEveryRow();
};

void TestListLog::ordering_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("falling count")
        << QStringList{"a", "b", "a", "c", "a", "b"} << QStringList{"a|3", "b|2", "c|1"};
    QTest::newRow("ties by text, ASCII case folded")
        << QStringList{"beta", "Alpha"} << QStringList{"Alpha|1", "beta|1"};
    // '1' (0x31) sorts before '9' (0x39), so "10" leads although its number is larger.
    QTest::newRow("digits by code, not by number")
        << QStringList{"9", "10"} << QStringList{"10|1", "9|1"};
    // The empty string occurs twice, so it leads, and its row reads "|2" with nothing before the
    // bar.
    QTest::newRow("empty value counts like any other")
        << QStringList{"", "x", ""} << QStringList{"|2", "x|1"};
    QTest::newRow("shorter prefix first")
        << QStringList{"abc", "a", "ab"} << QStringList{"a|1", "ab|1", "abc|1"};
    // Values are not trimmed; trimming would merge all three into "a|3".
    QTest::newRow("trailing blank makes another value")
        << QStringList{"a ", "a", "a "} << QStringList{"a |2", "a|1"};
    // Folding makes letters compare as capitals, so '_' (0x5F) follows every letter.
    QTest::newRow("lower-case letters fold below underscore")
        << QStringList{"_", "b"} << QStringList{"b|1", "_|1"};
    // With no folding the two accented letters stay in code order, 0xC9 before 0xE9, and z comes
    // ahead of both as 0x5A.
    QTest::newRow("non-ASCII letters are not folded")
        << QStringList{"\u00e9", "\u00c9", "z"} << QStringList{"z|1", "\u00c9|1", "\u00e9|1"};
    // U+1F600 is stored as the surrogates D83D DE00. D83D is below FF21, so it comes first,
    // although its code point is the higher one.
    QTest::newRow("UTF-16 units, not code points")
        << QStringList{"\U0001F600", "\uFF21"} << QStringList{"\U0001F600|1", "\uFF21|1"};
}

void TestListLog::ordering() {
    QFETCH(QStringList, values);
    QFETCH(QStringList, rows);
    TFormListLog window;
    window.ProcessAndDisplayStrings(&values);
    QCOMPARE(ShownRows(window.findChild<QAbstractItemView*>("ListView1")), rows);
    QCOMPARE(window.MyDataList.size(), rows.size());
}

void TestListLog::valuesDifferingInAsciiCaseAreAdjacent() {
    const QStringList values = {"x", "GET", "POST", "x", "get"};
    const QList<TItemCount> items = rillview::CountAndSortValues(values);
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0].Text, QString("x"));
    // GET and get fold to the same key and both occur once, so their order is left open: a set
    // accepts either, while the positions still prove that POST does not come between them.
    const QSet<QString> middle = {items[1].Text, items[2].Text};
    QCOMPARE(middle, (QSet<QString>{"GET", "get"}));
    QCOMPARE(items[1].Count, 1);
    QCOMPARE(items[2].Count, 1);
    QCOMPARE(items[3].Text, QString("POST"));
}

void TestListLog::emptySourceLeavesColumnsAndNoRows_data() {
    QTest::addColumn<bool>("missing");
    QTest::newRow("no list") << true;
    QTest::newRow("list with no strings") << false;
}

void TestListLog::emptySourceLeavesColumnsAndNoRows() {
    QFETCH(bool, missing);
    const QStringList empty;
    TFormListLog window;
    // A null list must act like an empty one: no rows, but both columns still there.
    window.ProcessAndDisplayStrings(missing ? nullptr : &empty);
    const auto* view = window.findChild<QAbstractItemView*>("ListView1");
    QCOMPARE(view->model()->rowCount(), 0);
    QCOMPARE(view->model()->columnCount(), 2);
    QVERIFY(window.MyDataList.isEmpty());
}

void TestListLog::windowLayout() {
    QWidget owner;
    owner.setGeometry(100, 100, 900, 700);
    owner.show();
    // Never shown, and declared after owner so that it is destroyed first; in the other order
    // owner would try to delete a child that lives on the stack. It also owns the list window
    // created next.
    QWidget middle(&owner, Qt::Window); // the analyze window between list and main window
    auto* window = new TFormListLog(&middle);
    QCOMPARE(window->metaObject()->className(), "TFormListLog");
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), QString("List"));
    QCOMPARE(window->size(), QSize(624, 441));
    QCOMPARE(window->font().pointSize(), 9);

    const QStringList values = {"short", "x", "x"};
    window->ProcessAndDisplayStrings(&values);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window must centre on the main window, two levels up, and not on its direct parent. Two
    // pixels of slack allow for rounding.
    QVERIFY(qAbs(window->frameGeometry().center().x() - owner.frameGeometry().center().x()) <= 2);
    QVERIFY(qAbs(window->frameGeometry().center().y() - owner.frameGeometry().center().y()) <= 2);

    auto* view = window->findChild<RowView*>("ListView1");
    QVERIFY(view);
    const QAbstractItemModel* model = view->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Item"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Count"));
    QCOMPARE(view->columnWidth(1), 100);
    QCOMPARE(view->stretchColumn(), 0);
    // Column 0 takes whatever the fixed 100 pixels of the count column leave free.
    QVERIFY(view->columnWidth(0) >= view->viewport()->width() - 100);
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);

    QAction* copy = ActionNamed(window, "Copy1");
    QAction* selectAll = ActionNamed(window, "SelectAll1");
    QVERIFY(copy && selectAll);
    QCOMPARE(copy->text(), QString("Copy"));
    QCOMPARE(selectAll->text(), QString("Select All"));
    QVERIFY(view->actions().contains(copy) && view->actions().contains(selectAll));

    // QPointer turns null when its object is deleted, so it can be tested after close() without
    // touching a dangling pointer.
    const QPointer<TFormListLog> guard(window);
    window->close();
    QVERIFY(guard);
    QVERIFY(window->isHidden());
}

void TestListLog::countsAreUngroupedDigits() {
    // Four digits are the fewest that grouping would change, for example to "1,234".
    const QStringList values = Repeated("x", 1234);
    TFormListLog window;
    window.ProcessAndDisplayStrings(&values);
    QCOMPARE(ShownRows(window.findChild<QAbstractItemView*>("ListView1")), QStringList{"x|1234"});
    QCOMPARE(window.ListView1Data(1, 0), QString()); // past the end: empty
}

// Each row is copied as its text and then its count in brackets. Rows are joined by CR LF with
// none after the last, and they follow display order: picking 3, 0, 2 copies rows 0, 2, 3.
void TestListLog::copyFormatsSelectedRows_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("expected");

    // Rows in display order: x (12), y (3), z (2), w (1).
    QTest::newRow("two adjacent") << QList<int>{0, 1} << "x (12)\r\ny (3)";
    QTest::newRow("not adjacent, picked in reverse")
        << QList<int>{3, 0, 2} << "x (12)\r\nz (2)\r\nw (1)";
    QTest::newRow("one row") << QList<int>{2} << "z (2)";
}

void TestListLog::copyFormatsSelectedRows() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, expected);
    // The counts 12, 3, 2 and 1 are all different, so the row numbers in the table do not depend
    // on how ties are ordered.
    const QStringList values =
        Repeated("x", 12) + Repeated("y", 3) + Repeated("z", 2) + QStringList{"w"};
    TFormListLog window;
    window.ProcessAndDisplayStrings(&values);
    SelectRows(window.findChild<QAbstractItemView*>("ListView1"), selected);
    // Cleared so that text left by an earlier table row cannot pass for this one's result.
    QGuiApplication::clipboard()->clear();
    ActionNamed(&window, "Copy1")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestListLog::copyWithNothingSelectedKeepsClipboard() {
    const QStringList values = {"a", "b"};
    TFormListLog window;
    window.ProcessAndDisplayStrings(&values);
    QGuiApplication::clipboard()->setText("kept");
    window.Copy1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
}

void TestListLog::selectAllSelectsEveryRow() {
    const QStringList values = {"a", "b", "b", "c"};
    TFormListLog window;
    window.ProcessAndDisplayStrings(&values);
    ActionNamed(&window, "SelectAll1")->trigger();
    auto* view = window.findChild<RowView*>("ListView1");
    // Both ends of a range are included, so {0, 2} covers the three distinct values as a single
    // run.
    QCOMPARE(view->selectedRowRanges(), (RowRanges{{0, 2}}));
    window.Copy1Click();
    // b occurs twice and leads; a and c tie at one and follow by text.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("b (2)\r\na (1)\r\nc (1)"));
}

RILLVIEW_UI_TEST_MAIN(TestListLog)
#include "test_listlog.moc"
