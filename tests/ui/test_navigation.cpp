#include <QAction>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "formtest.h"
#include "identity/startup.h"
#include "ui/main.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "uitestenv.h"

using namespace rillview;
using testenv::Shown;

namespace {

QByteArray Lines(int from, int count) {
    QByteArray bytes;
    for (int i = from; i < from + count; ++i)
        bytes += "line " + QByteArray::number(i) + (i % 10 ? " ok\n" : " key\n");
    return bytes;
}

void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString Cell(TAppForm& form, qint64 row) {
    return form.ListView1Data(row);
}

// Types `text` into the Go to Line box that `trigger` opens and accepts it; returns what a
// message box shown after it said ("caption|text"), closing it.
QString AnswerGoToLine(const std::function<void()>& trigger, const QString& text) {
    QString after;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            after = box->windowTitle() + "|" + box->text();
            QTimer::singleShot(0, box, &QDialog::accept);
        }
    });
    testenv::HandleNextModal(trigger, [&](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QString("GoToLineDialog"));
        dialog->setTextValue(text);
        poll.start();
        dialog->accept();
    });
    return after;
}

} // namespace

// The View menu, following a growing log, reloading, going to a line, showing a result in the
// file, the line-number gutter and the list's keys, in the main window.
class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void viewMenuAndContextMenu() {
        TAppForm form;
        QStringList menus;
        for (QAction* menu : form.menuBar()->actions())
            menus << menu->text();
        QCOMPARE(menus, QStringList({"File", "Analyze", "Encoding", "View", "Help"}));
        auto* view = form.findChild<QMenu*>("View1");
        QVERIFY(view);
        QStringList items;
        for (QAction* item : view->actions())
            items << item->objectName() + "=" + item->text() + "=" +
                         item->shortcut().toString(QKeySequence::PortableText);
        QCOMPARE(items, QStringList({"Follow1=Follow File=F",
                                     "Reload1=Reload=F5",
                                     "GoToLine1=Go to Line...=Ctrl+G",
                                     "LineNumbers1=Line Numbers=",
                                     "FindNext1=Find Next=F3",
                                     "FindPrevious1=Find Previous=Shift+F3",
                                     "ColourLevels1=Colour by Level=",
                                     "Timeline1=Timeline=",
                                     "GoToTime1=Go to Time...=Ctrl+Shift+G",
                                     "N5==",
                                     "MergeTabs1=Merge Tabs by Time...=",
                                     "ResultsBeside1=Results Beside the File=",
                                     "HighlightRules1=Highlight Rules...=",
                                     "FixedFont1=Fixed-Width Font=",
                                     "AnsiColours1=Show ANSI Colours=",
                                     "N6==",
                                     "ToggleMark1=Toggle Mark=Ctrl+M",
                                     "NextMark1=Next Mark=F2",
                                     "PreviousMark1=Previous Mark=Shift+F2",
                                     "ShowMarks1=Show Marked Lines=",
                                     "ClearMarks1=Clear Marks="}));
        // The additions start as the specified program is: off.
        for (QAction* item : {form.ResultsBeside1, form.FixedFont1, form.AnsiColours1,
                              form.DetectEncoding1, form.ColourLevels1, form.Timeline1})
            QVERIFY(item->isCheckable() && !item->isChecked());
        QVERIFY(form.Follow1->isCheckable() && !form.Follow1->isChecked());
        QVERIFY(form.LineNumbers1->isCheckable() && !form.LineNumbers1->isChecked());
        // The context menu's own items come after the original ones, none with a shortcut.
        QStringList popup;
        for (QAction* item : form.PopupMenu1->actions())
            popup << item->objectName() + "=" + item->shortcut().toString();
        QCOMPARE(popup, QStringList({"Copy1=", "ShowLine1=", "ShowInFile1=", "HighlightSelection1=",
                                     "CopyPlain1=", "LogColumn1="}));
        QVERIFY(!form.LogColumn1->isEnabled());
    }

    // The list shows what is appended: the end stays in view when it was in view, an unfinished
    // line is shown and then completed, and a list scrolled elsewhere keeps its place and
    // selection. A rewrite reloads with a word in panel 0; a deletion stops following.
    void followShowsAppendedRows() {
        Shown shown(Lines(0, 100));
        TAppForm& form = shown.form;
        form.Follow1->trigger();
        QVERIFY(form.Follow1->isChecked());
        form.ListView1->scrollToLastRow();
        QCOMPARE(form.ListView1->lastVisibleRow(), 99);

        Append(shown.path, Lines(100, 50) + "unfinished");
        QTRY_COMPARE(form.LineCount, qint64(151));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 151"));
        QTRY_COMPARE(form.ListView1->lastVisibleRow(), 150);
        QCOMPARE(Cell(form, 150), QString("unfinished"));
        Append(shown.path, " now ended\n");
        QTRY_COMPARE(Cell(form, 150), QString("unfinished now ended"));
        QCOMPARE(form.LineCount, qint64(151));

        // Scrolled up with a selection: both stay as the log grows.
        form.ListView1->scrollTo(form.ListView1->model()->index(0, 0),
                                 QAbstractItemView::PositionAtTop);
        form.ListView1->selectSingleRow(5);
        Append(shown.path, Lines(151, 20));
        QTRY_COMPARE(form.LineCount, qint64(171));
        QCOMPARE(form.ListView1->firstVisibleRow(), 0);
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{5, 5}}));

        // Copy and truncate: loaded again from the start, and panel 0 says so.
        QVERIFY(QFile::resize(shown.path, 0));
        Append(shown.path, Lines(0, 3));
        QTRY_COMPARE(form.StatusPanel0->text(), QString("Rewritten: reloaded"));
        QTRY_COMPARE(form.LineCount, qint64(3));
        QVERIFY(form.Follow1->isChecked());
        Append(shown.path, Lines(3, 2));
        QTRY_COMPARE(form.LineCount, qint64(5));

        // Deleted: following stops with a word in panel 0, and the rows stay.
        QVERIFY(QFile::remove(shown.path));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Follow1->isChecked(), 10000);
        QCOMPARE(form.StatusPanel0->text(), QString("Deleted: not followed"));
        QVERIFY(form.StatusPanel0->toolTip().contains("was deleted"));
        QCOMPARE(form.LineCount, qint64(5));
        QCOMPARE(Cell(form, 4), QString("line 4 ok"));
    }

    void followExtendsTheResults() {
        Shown shown(Lines(0, 100));
        TAppForm& form = shown.form;
        form.Edit1->setText("key");
        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 10"));
        form.Follow1->setChecked(true);
        Append(shown.path, Lines(100, 30));
        QTRY_COMPARE(form.StatusPanel0->text(), QString("Found: 13"));
        QCOMPARE(form.ListView1->model()->rowCount(), 13);
        QCOMPARE(Cell(form, 12), QString("line 120 key"));
        QVERIFY(form.ButtonSave->isEnabled());
    }

    void goToLine() {
        Shown shown(Lines(0, 5000));
        TAppForm& form = shown.form;
        QVERIFY(form.GoToLine(4000));
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{3999, 3999}}));
        const int first = form.ListView1->firstVisibleRow();
        const int last = form.ListView1->lastVisibleRow();
        QVERIFY(first < 3999 && 3999 < last);
        QVERIFY(std::abs((first + last) / 2 - 3999) <= 1); // centred
        QTRY_COMPARE(Cell(form, 3999), QString("line 3999 ok"));

        // Out of range, or not a number: a message, and nothing moves.
        QString seen = testenv::HandleNextModal([&] { QVERIFY(!form.GoToLine(5001)); });
        QCOMPARE(seen, QString("Go to Line|There is no line 5,001: the log has lines 1 to 5,000."));
        seen = AnswerGoToLine([&] { form.GoToLine1->trigger(); }, "abc");
        QCOMPARE(seen, QString("Go to Line|\"abc\" is not a line number."));
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{3999, 3999}}));
        // Ctrl+G, with the locale's grouping.
        QApplication::setActiveWindow(&form);
        QTRY_VERIFY(form.isActiveWindow());
        seen = AnswerGoToLine(
            [&] { QTest::keyClick(form.ListView1, Qt::Key_G, Qt::ControlModifier); }, "1,234");
        QCOMPARE(seen, QString());
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{1233, 1233}}));

        // In results mode: the nearest result at or after the line.
        form.Edit1->setText("key");
        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        QVERIFY(form.GoToLine(1234)); // line 1233 (0-based) -> result "line 1240 key"
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{124, 124}}));
        QCOMPARE(Cell(form, 124), QString("line 1240 key"));
    }

    // Show in File ends results mode as a load does and shows the result's line in the file;
    // the search text stays, and a double-click on a result does the same.
    void showInFile() {
        Shown shown(Lines(0, 3000));
        TAppForm& form = shown.form;
        form.Edit1->setText("key");
        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        form.ListView1->selectSingleRow(200);
        form.ShowInFile1->trigger();
        QVERIFY(!form.ResultsMode);
        QCOMPARE(form.SearchResults.Count(), qint64(0));
        QVERIFY(!form.ButtonSave->isEnabled());
        QCOMPARE(form.Edit1->text(), QString("key"));
        QCOMPARE(form.ListView1->model()->rowCount(), 3000);
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{2000, 2000}}));
        QTRY_COMPARE(Cell(form, 2000), QString("line 2000 key"));
        QVERIFY(form.ListView1->firstVisibleRow() < 2000 &&
                2000 < form.ListView1->lastVisibleRow());

        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        QVERIFY(form.ResultsMode);
        const QRect cell = form.ListView1->visualRect(form.ListView1->model()->index(7, 0));
        // A real double click: a click, then the double-click event.
        QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(!form.ResultsMode);
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{70, 70}}));
        // A double-click on a file row does nothing of the kind.
        QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(form.ListView1->model()->rowCount(), 3000);
    }

    // F5 loads the log again and keeps the place where its rows still exist; in results mode it
    // searches again.
    void reloadKeepsThePlace() {
        Shown shown(Lines(0, 2000));
        TAppForm& form = shown.form;
        form.ListView1->scrollTo(form.ListView1->model()->index(300, 0),
                                 QAbstractItemView::PositionAtTop);
        form.ListView1->selectSingleRow(305);
        Append(shown.path, Lines(2000, 10));
        QTest::keyClick(form.ListView1, Qt::Key_F5);
        QCOMPARE(form.LineCount, qint64(2010));
        QCOMPARE(form.ListView1->firstVisibleRow(), 300);
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{305, 305}}));

        form.Edit1->setText("key");
        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        form.ListView1->selectSingleRow(150);
        testenv::WriteFile(shown.path, Lines(0, 1000));
        form.Reload1->trigger();
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.StatusPanel0->text(), QString("Reloaded: fewer rows"));
        QCOMPARE(form.ListView1->model()->rowCount(), 100);
        QVERIFY(form.ListView1->selectedRowRanges().isEmpty());
    }

    // The gutter shows each row's line in the file, in results mode too, without changing what
    // the rows say; it widens for larger numbers on screen.
    void lineNumberGutter() {
        Shown shown(Lines(0, 20000));
        TAppForm& form = shown.form;
        QCOMPARE(form.ListView1->gutterWidth(), 0);
        form.LineNumbers1->trigger();
        QTRY_VERIFY(form.ListView1->gutterWidth() > 0);
        const int narrow = form.ListView1->gutterWidth();
        QCOMPARE(form.ListView1->model()->index(41, 0).data(kLineNumberRole).toLongLong(), 42);
        QCOMPARE(Cell(form, 41), QString("line 41 ok"));
        form.GoToLine(19990);
        QTRY_VERIFY(form.ListView1->gutterWidth() > narrow);

        form.Edit1->setText("key");
        testenv::HandleNextModal([&] { form.ButtonSearch->click(); });
        QCOMPARE(form.ListView1->model()->index(3, 0).data(kLineNumberRole).toLongLong(), 31);
        QCOMPARE(Cell(form, 3), QString("line 30 key"));
        form.LineNumbers1->trigger();
        QCOMPARE(form.ListView1->gutterWidth(), 0);
    }

    // Ctrl+C in the list copies as Copy does; Ctrl+F goes to the search box; F in the list
    // switches following and in the search box is a letter.
    void keysInTheList() {
        Shown shown(Lines(0, 50));
        TAppForm& form = shown.form;
        form.ListView1->setFocus();
        form.ListView1->selectSingleRow(2);
        QTest::keyClick(form.ListView1, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(form.ListView1, Qt::Key_Down, Qt::ShiftModifier);
        QApplication::clipboard()->clear();
        QTest::keyClick(form.ListView1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), form.SelectedRowsText());
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("line 2 ok\r\nline 3 ok\r\nline 4 ok\r\n"));
        // The key is Copy's: while Copy is disabled (during a load) it copies nothing.
        form.Copy1->setEnabled(false);
        QApplication::clipboard()->clear();
        QTest::keyClick(form.ListView1, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString());
        form.Copy1->setEnabled(true);

        QTest::keyClick(form.ListView1, Qt::Key_F);
        QVERIFY(form.Follow1->isChecked());
        QTest::keyClick(form.ListView1, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(form.Edit1->hasFocus());
        QTest::keyClicks(form.Edit1, "ff");
        QCOMPARE(form.Edit1->text(), QString("ff"));
        QVERIFY(form.Follow1->isChecked());
        testenv::HandleNextModal(
            [&] { QTest::keyClick(form.Edit1, Qt::Key_O, Qt::ControlModifier); },
            [](QWidget* modal) {
                QCOMPARE(modal->objectName(), QString("OpenDialog1"));
                qobject_cast<QDialog*>(modal)->reject();
            });
    }

    // A converted event log is never followed, and a reload converts it again.
    void eventLogsAreNotFollowed() {
        QTemporaryDir dir;
        const QString source = dir.filePath("events.evtx");
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__new-user-security.evtx"), source));
        TAppForm form;
        form.Follow1->setChecked(true);
        form.DosyaAc(source);
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.csv");
        QVERIFY(!form.Follow1->isEnabled());
        QVERIFY(!form.Follow1->isChecked());
        QVERIFY(QFile::remove(DataFolder + "temp.csv"));
        form.Reload1->trigger();
        QVERIFY(QFile::exists(DataFolder + "temp.csv"));
        QCOMPARE(form.Label1->text(), source);
        form.DosyaAc(testenv::WriteFile(dir.filePath("plain.log"), "one\n"));
        QVERIFY(form.Follow1->isEnabled());
    }
};

RILLVIEW_UI_TEST_MAIN(TestNavigation)
#include "test_navigation.moc"
