// The Message Patterns window through its object names: the list and its scope line over the
// whole file and over search results, Show Lines into the tab it came from (and Back), Copy,
// Export CSV, Cancel, and a tab that shows another log since.

#include "formtest.h"
#include "uitestenv.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "ui/logpane.h"
#include "ui/main.h"
#include "ui/patterns.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

// Three kinds, interleaved: half "Accepted", three tenths "Connection closed", a fifth "Retrying"
// (whose lines hold a comma). Each line's kind is kept in `kinds`.
struct Log {
    QByteArray bytes;
    QList<int> kinds;
};

Log KindedLog(int count) {
    Log log;
    for (int i = 0; i < count; ++i) {
        const int kind = i % 10 < 5 ? 0 : i % 10 < 8 ? 1 : 2;
        const QByteArray n = QByteArray::number(i);
        QByteArray line = "2024-03-01 10:" + QByteArray::number(10 + i / 60 % 50) + ":" +
                          QByteArray::number(10 + i % 50) + " INFO sshd[" +
                          QByteArray::number(100 + i % 7) + "]: ";
        if (kind == 0)
            line += "Accepted password for user" + n + " from 10.0." + QByteArray::number(i % 250) +
                    ".7 port " + QByteArray::number(40000 + i) + " ssh2";
        else if (kind == 1)
            line += "Connection closed by 192.168.1." + QByteArray::number(i % 250) + " port " +
                    QByteArray::number(50000 + i);
        else
            line += "Retrying job " + n + ", attempt " + QByteArray::number(i % 5 + 1);
        log.bytes += line + '\n';
        log.kinds.append(kind);
    }
    return log;
}

QString Line(const Log& log, int index) {
    return QString::fromLatin1(log.bytes.split('\n')[index]);
}

QString Cell(const RowView* list, int row, int column = 0) {
    return list->model()->index(row, column).data(Qt::DisplayRole).toString();
}

// Opens the window from the menu (the grouping has ended when trigger returns).
TFormPatterns* OpenPatterns(TAppForm& form) {
    const auto before = form.findChildren<TFormPatterns*>();
    form.MessagePatterns1->trigger();
    for (TFormPatterns* window : form.findChildren<TFormPatterns*>())
        if (!before.contains(window))
            return window;
    return nullptr;
}

void SelectRows(QAbstractItemView* view, const QList<int>& rows) {
    view->selectionModel()->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

RowView* ListOf(TFormPatterns* window) {
    return window->findChild<RowView*>("ListView1");
}

// The row of the pattern whose example is of `kind`.
qint64 RowOfKind(const TFormPatterns* window, const Log& log, int kind) {
    for (qint64 row = 0; row < window->MyPatterns.size(); ++row) {
        const qint64 first = window->MyPatterns[row].firstLine;
        if (log.kinds[int(first)] == kind)
            return row;
    }
    return -1;
}

} // namespace

class TestPatterns : public QObject {
    Q_OBJECT

private slots:
    void scopeText_data() {
        QTest::addColumn<qint64>("patterns");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("ofResults");
        QTest::addColumn<qint64>("merged");
        QTest::addColumn<QString>("text");
        QTest::newRow("lines") << qint64(12) << qint64(1000000) << false << qint64(0)
                               << "12 patterns in 1,000,000 lines";
        QTest::newRow("one of one")
            << qint64(1) << qint64(1) << false << qint64(0) << "1 pattern in 1 line";
        QTest::newRow("results") << qint64(3) << qint64(1234) << true << qint64(0)
                                 << "3 patterns in 1,234 search results";
        QTest::newRow("merged") << qint64(100000) << qint64(5000000) << false << qint64(501)
                                << "100,000 patterns in 5,000,000 lines; the rarest 501 patterns "
                                   "are merged into the last row";
    }
    void scopeText() {
        QFETCH(qint64, patterns);
        QFETCH(qint64, rows);
        QFETCH(bool, ofResults);
        QFETCH(qint64, merged);
        QFETCH(QString, text);
        QCOMPARE(PatternScopeText(patterns, rows, ofResults, merged), text);
    }

    // Over the whole file: a row per kind by falling count, the example the kind's first line;
    // Show Lines makes exactly its lines the tab's results; Copy and Export CSV.
    void wholeFileToItsLines() {
        const Log log = KindedLog(300);
        testenv::Shown shown(log.bytes);
        TAppForm& form = shown.form;
        TFormPatterns* window = OpenPatterns(form);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        RowView* list = ListOf(window);
        QCOMPARE(window->LabelScope->text(), QString("3 patterns in 300 lines"));
        QCOMPARE(list->model()->rowCount(), 3);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString("Count"));
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QString("Pattern"));
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QString("Example"));
        QCOMPARE(Cell(list, 0), QString("150"));
        QCOMPARE(Cell(list, 1), QString("90"));
        QCOMPARE(Cell(list, 2), QString("60"));
        QCOMPARE(Cell(list, 0, 2), Line(log, 0));
        QCOMPARE(Cell(list, 1, 2), Line(log, 5));
        QCOMPARE(Cell(list, 2, 2), Line(log, 8));
        // The message part alone, its variable parts as <*>.
        const QString accepted = Cell(list, 0, 1);
        QVERIFY2(accepted.startsWith("Accepted password for ") && accepted.contains("<*>") &&
                     !accepted.contains("INFO") && !accepted.contains("10.0."),
                 qPrintable(accepted));

        // Show Lines: the "Retrying" lines, in file order, as results.
        list->selectSingleRow(2);
        window->ButtonShowLines->click();
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 60"));
        QCOMPARE(form.ListView1->model()->rowCount(), 60);
        for (int row = 0; row < 60; ++row)
            QCOMPARE(Cell(form.ListView1, row), Line(log, row / 2 * 10 + 8 + row % 2));
        QVERIFY(!form.ButtonBack->isEnabled()); // it came from the file

        // Two patterns at once: their lines merged in file order.
        SelectRows(list, {0, 1});
        window->ButtonShowLinesClick();
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 240"));
        QCOMPARE(Cell(form.ListView1, 8), Line(log, 10)); // 8 and 9 are "Retrying"

        // Copy as the value list copies; Export CSV as it writes, quoting what holds a comma.
        SelectRows(list, {1, 2});
        window->Copy1Click();
        QCOMPARE(QGuiApplication::clipboard()->text(), window->MyPatterns[1].pattern + " (90)\r\n" +
                                                           window->MyPatterns[2].pattern + " (60)");
        const QString csv = shown.dir.filePath("patterns.csv");
        window->ExportCsv(csv);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().split('\n');
        QCOMPARE(rows.size(), 5); // four lines, each ended by CR LF
        QCOMPARE(rows[0], QByteArray("\xEF\xBB\xBF"
                                     "Count,Pattern,Example\r")); // UTF-8 with its mark
        QCOMPARE(rows[1], "150," + window->MyPatterns[0].pattern.toUtf8() + "," +
                              Line(log, 0).toUtf8() + "\r");
        QVERIFY(rows[3].startsWith("60,\""));
        QVERIFY(rows[3].endsWith(",\"" + Line(log, 8).toUtf8() + "\"\r"));
    }

    // With results shown, their lines are grouped; Show Lines keeps the pattern's results, and
    // Back returns to the search. A tab that shows another log since refuses Show Lines.
    void searchResultsAndAnotherLog() {
        const Log log = KindedLog(300);
        testenv::Shown shown(log.bytes);
        TAppForm& form = shown.form;
        form.Edit1->setText("port");
        form.ButtonSearchClick(form.ButtonSearch);
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 240"));
        TFormPatterns* window = OpenPatterns(form);
        QVERIFY(window);
        QCOMPARE(window->LabelScope->text(), QString("2 patterns in 240 search results"));
        const qint64 closed = RowOfKind(window, log, 1);
        QCOMPARE(window->MyPatterns[closed].count, qint64(90));
        ListOf(window)->selectSingleRow(int(closed));
        window->ButtonShowLinesClick();
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 90"));
        QCOMPARE(Cell(form.ListView1, 0), Line(log, 5));
        QCOMPARE(Cell(form.ListView1, 89), Line(log, 297));
        QVERIFY(form.ButtonBack->isEnabled());
        form.ButtonBackClick(form.ButtonBack);
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 240"));

        form.DosyaAc(testenv::WriteFile(shown.dir.filePath("other.log"), KindedLog(40).bytes));
        QVERIFY_THROWS_EXCEPTION(Error, window->ButtonShowLinesClick());
        QCOMPARE(form.LineCount, qint64(40));
        QVERIFY(!form.ResultsMode);
    }

    // Cancel stops the grouping on the tab's worker: no patterns, and the tab works again.
    void cancelFreesTheTab() {
        testenv::Shown shown(KindedLog(60000).bytes);
        TAppForm& form = shown.form;
        const testenv::SlowSteps slow(form.Jobs, 100000);
        bool clicked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TFormPatterns* window = form.findChild<TFormPatterns*>();
            if (!clicked && window && window->Jobs->progressBar()->isVisible()) {
                clicked = true;
                QTest::mouseClick(window->Jobs->cancelButton(), Qt::LeftButton);
            }
        });
        poll.start(10);
        TFormPatterns* window = OpenPatterns(form);
        QVERIFY(clicked);
        QCOMPARE(window->LabelScope->text(), QString("Cancelled: no patterns"));
        QCOMPARE(ListOf(window)->model()->rowCount(), 0);
        QVERIFY(!window->busy());
        QVERIFY(!form.CurrentPane()->Busy());
        form.Edit1->setText("Retrying");
        form.ButtonSearchClick(form.ButtonSearch);
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 12,000"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestPatterns)
#include "test_patterns.moc"
