// The Highlight Rules window: rules edited through its controls come out in their order with
// every field; a pattern that does not compile holds OK back and says why. Show Line takes a
// row's colours, its text always reading on them.

#include "uitestenv.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <QPlainTextEdit>

#include "ui/highlights.h"
#include "ui/showline.h"

using namespace rillview;

class TestHighlightsForm : public QObject {
    Q_OBJECT

private slots:
    void rulesAreEditedInOrder() {
        HighlightRule first;
        first.text = "ERROR";
        first.background = Rgb{255, 150, 140};
        TFormHighlights form({first});
        form.show();
        QCOMPARE(form.ListRules->count(), 1);
        QCOMPARE(form.EditText->text(), QString("ERROR"));

        // A new rule: a pattern, case-sensitive, the whole line, a text colour, no background.
        QTest::mouseClick(form.ButtonAdd, Qt::LeftButton);
        QCOMPARE(form.ListRules->currentRow(), 1);
        QTest::keyClicks(form.EditText, "^WARN\\b");
        form.CheckBoxRegex->setChecked(true);
        form.CheckBoxCase->setChecked(true);
        form.CheckBoxWholeLine->setChecked(true);
        form.CheckBoxTextColour->setChecked(true);
        form.SetTextColour(QColor(0, 0, 200));
        form.CheckBoxBackColour->setChecked(false);
        // Up: it now paints under the first rule.
        QTest::mouseClick(form.ButtonUp, Qt::LeftButton);

        const std::vector<HighlightRule>& rules = form.Rules();
        QCOMPARE(rules.size(), std::size_t(2));
        HighlightRule warn;
        warn.text = "^WARN\\b";
        warn.regex = warn.caseSensitive = warn.wholeLine = true;
        warn.foreground = Rgb{0, 0, 200};
        QCOMPARE(rules[0], warn);
        QCOMPARE(rules[1], first);
        QCOMPARE(form.ListRules->item(0)->text(), QString("/^WARN\\b/  (whole line)"));
        QCOMPARE(form.ListRules->item(1)->background().color(), QColor(255, 150, 140));

        form.ListRules->setCurrentRow(1);
        QTest::mouseClick(form.ButtonRemove, Qt::LeftButton);
        QCOMPARE(form.Rules(), std::vector<HighlightRule>{warn});
        QCOMPARE(form.EditText->text(), warn.text);
    }

    void brokenPatternHoldsOkBack() {
        TFormHighlights form({});
        form.show();
        QVERIFY(!form.EditText->isEnabled()); // no rule yet
        QTest::mouseClick(form.ButtonAdd, Qt::LeftButton);
        QVERIFY(form.Rules().front().background.has_value()); // the palette's first colour
        QTest::keyClicks(form.EditText, "(unclosed");
        QVERIFY(form.ButtonOK->isEnabled()); // a plain text
        form.CheckBoxRegex->setChecked(true);
        QVERIFY(!form.ButtonOK->isEnabled());
        QVERIFY(form.LabelError->text().startsWith("Rule 1: "));
        // Off, it colours nothing and holds nothing back.
        form.CheckBoxEnabled->setChecked(false);
        QVERIFY(form.ButtonOK->isEnabled());
        QVERIFY(form.LabelError->text().isEmpty());
        form.CheckBoxEnabled->setChecked(true);
        form.EditText->clear();
        QTest::keyClicks(form.EditText, "(closed)");
        QVERIFY(form.ButtonOK->isEnabled());
    }

    void showLineTakesTheRowColours() {
        TFormShowLine form;
        QPalette dark = form.Memo1->palette();
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        form.Memo1->setPalette(dark);
        form.SetLineText("disk ERROR on sda");
        const Rgb yellow{255, 226, 80};
        form.ShowColours(StackColours(17, {{5, 5, std::nullopt, yellow, false},
                                           {14, 3, Rgb{0, 0, 90}, std::nullopt, false}}));
        const QList<QTextEdit::ExtraSelection> marks = form.Memo1->extraSelections();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks[0].cursor.selectedText(), QString("ERROR"));
        QCOMPARE(marks[0].format.background().color(), QColor(255, 226, 80));
        // Light text would not read on yellow, nor dark blue on the dark memo.
        const auto contrast = [](const QColor& a, const QColor& b) {
            return ContrastRatio(Rgb{quint8(a.red()), quint8(a.green()), quint8(a.blue())},
                                 Rgb{quint8(b.red()), quint8(b.green()), quint8(b.blue())});
        };
        QVERIFY(contrast(marks[0].format.foreground().color(), QColor(255, 226, 80)) >= 4.5);
        QCOMPARE(marks[1].cursor.selectedText(), QString("sda"));
        QVERIFY(contrast(marks[1].format.foreground().color(), QColor(30, 30, 30)) >= 4.5);
        // The search's matches as the list marks them, readable too.
        form.Highlight({{0, 4}});
        QCOMPARE(form.Memo1->extraSelections().size(), 1);
        QCOMPARE(form.Memo1->extraSelections()[0].format.foreground().color(), QColor(0, 0, 0));
    }
};

RILLVIEW_UI_TEST_MAIN(TestHighlightsForm)
#include "test_highlightsform.moc"
