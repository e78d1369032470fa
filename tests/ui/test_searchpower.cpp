#include "formtest.h"
#include "uitestenv.h"

#include <chrono>
#include <thread>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "logdata/jobcontrol.h"
#include "ui/jobrunner.h"
#include "ui/main.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/showline.h"

using namespace rillview;
using testenv::Shown;
using testenv::SlowSteps;

namespace {

// Lines "line N ok", every tenth "line N key", and one "line N Needle" at each of `needles`.
QByteArray Lines(int count, const QList<int>& needles = {}) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "line " + QByteArray::number(i) +
                 (needles.contains(i) ? " Needle\n"
                  : i % 10            ? " ok\n"
                                      : " key\n");
    return bytes;
}

qint64 SelectedRow(TAppForm& form) {
    return form.ListView1->firstSelectedRow();
}

QList<int> Highlights(TAppForm& form, int row) {
    return form.ListView1->model()->index(row, 0).data(kHighlightRole).value<QList<int>>();
}

} // namespace

// The regular-expression switch, its errors, highlighted matches, Find Next and Find Previous
// in the main window.
class TestSearchPower : public QObject {
    Q_OBJECT

private slots:
    // The switch sits right of CheckBox1 in its style, off and disabled until a log is open; a
    // pattern search takes the case rule from CheckBox1, and its matches are marked in the list
    // and in Show Line, as a plain search's are.
    void patternsAndHighlights() {
        {
            TAppForm empty;
            empty.show();
            QCOMPARE(empty.CheckBoxRegex->text(), QString("Regular Expression"));
            QVERIFY(!empty.CheckBoxRegex->isChecked());
            QVERIFY(!empty.CheckBoxRegex->isEnabled());
        }
        Shown shown(Lines(100), {900, 466});
        TAppForm& form = shown.form;
        QVERIFY(form.CheckBoxRegex->isEnabled());
        QVERIFY(!form.CheckBoxRegex->isChecked());
        QCOMPARE(form.CheckBoxRegex->font(), form.CheckBox1->font());
        QVERIFY(form.CheckBoxRegex->x() >= form.CheckBox1->x() + form.CheckBox1->width());
        QCOMPARE(form.CheckBoxRegex->y(), form.CheckBox1->y());

        form.CheckBoxRegex->setChecked(true);
        form.Edit1->setText("^LINE \\d*5 (ok|key)$");
        form.ButtonSearch->click();
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.SearchResults.size(), qint64(10)); // any case: CheckBox1 is off
        QCOMPARE(form.ListView1Data(0), QString("line 5 ok"));
        QCOMPARE(Highlights(form, 0), (QList<int>{0, 9}));
        form.CheckBox1->setChecked(true);
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(0));

        form.CheckBoxRegex->setChecked(false);
        form.CheckBox1->setChecked(false);
        form.Edit1->setText("E");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(100));
        QCOMPARE(form.ListView1Data(0), QString("line 0 key"));
        QCOMPARE(Highlights(form, 0), (QList<int>{3, 1, 8, 1}));
        form.ListView1->selectSingleRow(0);
        form.ShowLine1Click(form.ShowLine1);
        auto* window = form.findChild<TFormShowLine*>();
        QVERIFY(window);
        const auto marks = window->Memo1->extraSelections();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks.at(0).cursor.selectedText(), QString("e"));
        QCOMPARE(marks.at(1).cursor.selectedText(), QString("e"));
        window->close();
        // The whole file's rows are not marked.
        form.DosyaAc(shown.path);
        QVERIFY(!form.ResultsMode);
        QCOMPARE(Highlights(form, 0), QList<int>{});
    }

    // A pattern that does not compile says why and where, and changes nothing.
    void invalidPatternChangesNothing() {
        Shown shown(Lines(100), {900, 466});
        TAppForm& form = shown.form;
        form.Edit1->setText("key");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(10));
        const QString found = form.StatusPanel0->text();
        form.CheckBoxRegex->setChecked(true);
        form.Edit1->setText("key(");
        const testenv::SeenBox box =
            testenv::CloseNextMessageBox([&] { form.ButtonSearch->click(); });
        QVERIFY(box.shown);
        QCOMPARE(box.caption, QString("Regular Expression"));
        QCOMPARE(box.text, QString("Invalid regular expression at offset 4: missing closing "
                                   "parenthesis."));
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.SearchResults.size(), qint64(10));
        QCOMPARE(form.StatusPanel0->text(), found);
        QCOMPARE(Highlights(form, 0), (QList<int>{7, 3}));
        // Find Next refuses it the same way.
        form.DosyaAc(shown.path);
        form.ListView1->selectSingleRow(0);
        const testenv::SeenBox again =
            testenv::CloseNextMessageBox([&] { form.FindNext1->trigger(); });
        QVERIFY(again.text.contains("missing closing parenthesis"));
        QCOMPARE(SelectedRow(form), qint64(0));
    }

    // F3 and Shift+F3 in the whole file go to the next and previous matching line without
    // entering results mode, and stay at either end; in results mode they move among the rows.
    void findNextAndPrevious() {
        Shown shown(Lines(3000, {41, 2501}), {900, 466});
        TAppForm& form = shown.form;
        QVERIFY(form.FindNext1->shortcut() == QKeySequence(Qt::Key_F3));
        QVERIFY(form.FindPrevious1->shortcut() == QKeySequence(Qt::SHIFT | Qt::Key_F3));
        form.Edit1->setText("needle");
        form.ListView1->selectSingleRow(3);
        form.ListView1->setFocus();
        QTest::keyClick(&form, Qt::Key_F3);
        QCOMPARE(SelectedRow(form), qint64(41));
        QVERIFY(form.ListView1->firstVisibleRow() <= 41 && form.ListView1->lastVisibleRow() >= 41);
        QTest::keyClick(&form, Qt::Key_F3);
        QCOMPARE(SelectedRow(form), qint64(2501));
        QTest::keyClick(&form, Qt::Key_F3); // nothing after it: stays
        QCOMPARE(SelectedRow(form), qint64(2501));
        QTest::keyClick(&form, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(SelectedRow(form), qint64(41));
        QTest::keyClick(&form, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(SelectedRow(form), qint64(41));
        // A pattern, in the case rule of CheckBox1.
        form.CheckBoxRegex->setChecked(true);
        form.CheckBox1->setChecked(true);
        form.Edit1->setText("^line 2\\d{3} N");
        form.FindNext1->trigger();
        QCOMPARE(SelectedRow(form), qint64(2501));
        form.Edit1->setText("^line 2\\d{3} n");
        form.FindPrevious1->trigger();
        QCOMPARE(SelectedRow(form), qint64(2501));
        QVERIFY(!form.ResultsMode);

        form.CheckBoxRegex->setChecked(false);
        form.Edit1->setText("key");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(300));
        form.ListView1->selectSingleRow(5);
        form.FindNext1->trigger();
        QCOMPARE(SelectedRow(form), qint64(6));
        form.FindPrevious1->trigger();
        form.FindPrevious1->trigger();
        QCOMPARE(SelectedRow(form), qint64(4));
        form.ListView1->selectSingleRow(299);
        form.FindNext1->trigger();
        QCOMPARE(SelectedRow(form), qint64(299));
        QVERIFY(form.ResultsMode);
    }

    // Escape stops a Find Next over a long stretch and a pattern search; the selection stays.
    void cancelStopsFindingAndSearching() {
        Shown shown(Lines(400000, {399990}), {900, 466});
        TAppForm& form = shown.form;
        form.Edit1->setText("Needle");
        form.ListView1->selectSingleRow(1);
        {
            const SlowSteps slow(form.Jobs, 30000);
            QTimer::singleShot(400, &form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
            form.FindNext1->trigger();
        }
        QCOMPARE(SelectedRow(form), qint64(1));
        QVERIFY(!form.Jobs->progressBar()->isVisible());
        form.FindNext1->trigger();
        QCOMPARE(SelectedRow(form), qint64(399990));

        form.CheckBoxRegex->setChecked(true);
        form.Edit1->setText("k.y$");
        {
            const SlowSteps slow(form.Jobs, 30000);
            QTimer::singleShot(400, &form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
            form.ButtonSearch->click();
        }
        QVERIFY(form.StatusPanel2->text().endsWith("(search cancelled)"));
        QVERIFY(form.SearchResults.size() < 40000);
    }
};

RILLVIEW_UI_TEST_MAIN(TestSearchPower)
#include "test_searchpower.moc"
