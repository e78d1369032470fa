// The window's reading tools, through their object names: results beside the file, marks across
// a reload and a growing file, exclude and Search in Results with Back, highlight rules painted,
// Detect Automatically, Find Next that finds nothing, and Copy with line numbers.

#include "formtest.h"
#include "uitestenv.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "analysis/viewersettings.h"
#include "ui/logpane.h"
#include "ui/main.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/searchhistory.h"

using namespace rillview;

namespace {

// Line i: "line i", "key" on every third, "five" on every fifth.
QByteArray Lines(int count, int from = 0) {
    QByteArray bytes;
    // Numbers run on from `from`, so Lines(20, 100) continues Lines(100). In a file that starts at
    // 0, a line's number is also its zero-based row.
    for (int i = from; i < from + count; ++i)
        bytes += "line " + QByteArray::number(i) + (i % 3 ? " ok" : " key") +
                 (i % 5 ? "" : " five") + "\n";
    return bytes;
}

QString Cell(const RowView* list, int row) {
    return list->model()->index(row, 0).data(Qt::DisplayRole).toString();
}

// The value is a set of bits. Testing with & asks for one mark; comparing the whole value with
// kMarkedLine also shows that no other bit is set.
int Gutter(const RowView* list, int row) {
    return list->model()->index(row, 0).data(kGutterMarksRole).toInt();
}

// Sets the exclude box on every call, so a tick left by an earlier step does not carry over.
// Callers check the row count straight after it, without waiting.
void Search(TAppForm& form, const QString& text, bool exclude = false) {
    form.Edit1->setText(text);
    form.CheckBoxExclude->setChecked(exclude);
    form.ButtonSearchClick(form.ButtonSearch);
}

// How many lines of `bytes` contain `word` (as grep -c, or grep -v -c).
qint64 Grep(const QByteArray& bytes, const QByteArray& word, bool invert = false) {
    qint64 count = 0;
    // The final newline leaves an empty last piece after the split. Without the isEmpty() test an
    // inverted count would be one too high, since an empty piece never holds the word.
    for (const QByteArray& line : bytes.split('\n'))
        if (!line.isEmpty() && line.contains(word) != invert)
            ++count;
    return count;
}

} // namespace

// Each test opens a log through testenv::Shown, drives the form's actions and widgets, and reads
// the outcome from the list models, the status panel and the saved options. Most expected counts
// follow from Lines(): multiples of 3 hold "key", multiples of 5 "five", multiples of 15 both.
class TestReadingTools : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test and every data row. A window starts with the saved
    // options, so the reset has to come before the form is built, or one test's choices would leak
    // into the next.
    void init() {
        // Each window starts with the specified program's choices.
        SaveViewOptions({});
        SaveHighlightRules({});
    }

    // Takes one window through three states in order: results in the only list, results in a
    // second list, and back. Later checks depend on the selection and search text left by earlier
    // ones.
    void besideKeepsTheFileInTheList() {
        const QByteArray bytes = Lines(600);
        testenv::Shown shown(bytes);
        TAppForm& form = shown.form;
        // Off by default: results mode is as specified, no second list.
        QVERIFY(!form.ResultsBeside1->isChecked());
        Search(form, "key");
        QCOMPARE(form.ListView1->model()->rowCount(), 200);
        QVERIFY(form.ListViewResults->isHidden());

        // Switched on after the search, so results already found have to move: the file list goes
        // from 200 rows back to 600 and the second list takes the 200.
        form.ResultsBeside1->trigger();
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.ListView1->model()->rowCount(), 600);
        QVERIFY(form.ListViewResults->isVisible());
        QCOMPARE(form.ListViewResults->model()->rowCount(), 200);
        QCOMPARE(Cell(form.ListViewResults, 7), QString("line 21 key"));

        // A result chosen selects its line in the file; result lines are marked in its gutter.
        form.ListViewResults->setFocus();
        form.ListViewResults->selectSingleRow(7);
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(21));
        QVERIFY(Gutter(form.ListView1, 21) & kResultLine);
        QVERIFY(!(Gutter(form.ListView1, 22) & kResultLine));
        // Matches are marked in both lists.
        QVERIFY(form.ListView1->model()->index(21, 0).data(kHighlightRole).isValid());
        QVERIFY(form.ListViewResults->model()->index(7, 0).data(kHighlightRole).isValid());

        // Copy and Find Next act on the list that has the focus.
        form.Copy1Click(form.Copy1);
        QCOMPARE(QApplication::clipboard()->text(), QString("line 21 key\r\n"));
        form.FindNext1Click(form.FindNext1);
        QCOMPARE(form.ListViewResults->firstSelectedRow(), qint64(8));
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(24));
        form.ListView1->setFocus();
        // This selection is also the position that must survive the refined search below.
        form.ListView1->selectSingleRow(30);
        form.Copy1Click(form.Copy1);
        QCOMPARE(QApplication::clipboard()->text(), QString("line 30 key five\r\n"));

        // Search in Results leaves the file list where it was.
        form.Edit1->setText("five");
        QTest::mouseClick(form.ButtonRefine, Qt::LeftButton);
        // Of the 200 "key" lines, the multiples of 15 from 0 to 585 also hold "five", which makes
        // 40.
        QTRY_COMPARE(form.ListViewResults->model()->rowCount(), 40);
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(30));

        // Off again: the list shows the results, as specified.
        form.ResultsBeside1->trigger();
        QCOMPARE(form.ListView1->model()->rowCount(), 40);
        QVERIFY(form.ListViewResults->isHidden());
        // The choice is kept for the next run.
        QVERIFY(!LoadViewOptions().resultsBeside);
    }

    // Marks rows 10, 40 and 70, two by the action and one by the gutter, then checks stepping,
    // reloading, showing them as results and opening another file.
    void marksFollowTheirLines() {
        testenv::Shown shown(Lines(100));
        TAppForm& form = shown.form;
        QVERIFY(!form.ListView1->markGutterVisible());
        form.ListView1->selectSingleRow(10);
        form.ToggleMark1->trigger();
        form.ListView1->selectSingleRow(40);
        form.ToggleMark1->trigger();
        // A click in the gutter marks its row too.
        emit form.ListView1->gutterClicked(70);
        QVERIFY(form.ListView1->markGutterVisible());
        QCOMPARE(Gutter(form.ListView1, 40), int(kMarkedLine));
        QCOMPARE(Gutter(form.ListView1, 41), 0);

        // Stepping starts from the selected row, so the selection goes above the first mark. The
        // last step back, from row 10, finds nothing and does not wrap round to row 70.
        form.ListView1->selectSingleRow(0);
        form.NextMark1->trigger();
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(10));
        form.NextMark1->trigger();
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(40));
        form.PreviousMark1->trigger();
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(10));
        form.PreviousMark1->trigger();
        QCOMPARE(form.StatusPanel0->text(), QString("No previous mark"));

        // A growing log and a reload keep them by line number.
        {
            QFile log(shown.path);
            QVERIFY(log.open(QIODevice::Append));
            log.write(Lines(20, 100));
        }
        form.Reload1Click(form.Reload1);
        QTRY_COMPARE(form.LineCount, qint64(120));
        QCOMPARE(Gutter(form.ListView1, 40), int(kMarkedLine));

        // The marked lines become the results; Back returns to nothing, since none came before.
        form.ShowMarks1->trigger();
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.ListView1->model()->rowCount(), 3);
        QCOMPARE(Cell(form.ListView1, 1), QString("line 40 ok five"));
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 3"));
        QVERIFY(!form.ButtonBack->isEnabled());

        // Another file starts without marks.
        const QString other = testenv::WriteFile(shown.dir.filePath("other.log"), Lines(50));
        form.DosyaAc(other);
        // The new file has 50 lines, so row 40 exists and 0 means unmarked, not absent.
        QCOMPARE(Gutter(form.ListView1, 40), 0);
        QVERIFY(!form.ListView1->markGutterVisible());
    }

    // Gives the first tab a mark, a search and a refined search. A second tab must show none of
    // them, and going back must restore the text, the results and the Back step.
    void marksAndStepsBelongToTheirTab() {
        testenv::Shown shown(Lines(100));
        TAppForm& form = shown.form;
        emit form.ListView1->gutterClicked(7);
        Search(form, "key");
        form.Edit1->setText("five");
        QTest::mouseClick(form.ButtonRefine, Qt::LeftButton);
        QTRY_VERIFY(form.ButtonBack->isEnabled());

        const QString other = testenv::WriteFile(shown.dir.filePath("other.log"), Lines(100));
        form.OpenInNewTab(other);
        QVERIFY(!form.ListView1->markGutterVisible());
        // The other log has the same 100 lines, so row 7 exists here too and would show a mark
        // that leaked across.
        QCOMPARE(Gutter(form.ListView1, 7), 0);
        QVERIFY(!form.ButtonRefine->isEnabled());
        QVERIFY(!form.ButtonBack->isEnabled());

        form.SetCurrentTab(0);
        QVERIFY(form.ButtonBack->isEnabled());
        // Below 100 there are 7 multiples of 15, 0 to 90. Back then returns to the 34 multiples of
        // 3, 0 to 99.
        QCOMPARE(form.ListView1->model()->rowCount(), 7);
        QCOMPARE(form.Edit1->text(), QString("five"));
        QTest::mouseClick(form.ButtonBack, Qt::LeftButton);
        QCOMPARE(form.ListView1->model()->rowCount(), 34);
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 34"));
    }

    void excludeAndRefineAreSecondGreps_data() {
        QTest::addColumn<bool>("excludeFirst");
        QTest::addColumn<bool>("excludeSecond");
        QTest::newRow("match, then match") << false << false;
        QTest::newRow("exclude, then match") << true << false;
        QTest::newRow("match, then exclude") << false << true;
    }
    // Expected counts come from Grep() over the raw bytes, so the window's search is compared with
    // a separate, simpler one.
    void excludeAndRefineAreSecondGreps() {
        QFETCH(bool, excludeFirst);
        QFETCH(bool, excludeSecond);
        const QByteArray bytes = Lines(3400);
        testenv::Shown shown(bytes);
        TAppForm& form = shown.form;
        QVERIFY(!form.ButtonRefine->isEnabled());
        Search(form, "key", excludeFirst);
        const qint64 first = Grep(bytes, "key", excludeFirst);
        QCOMPARE(qint64(form.ListView1->model()->rowCount()), first);
        QCOMPARE(form.StatusPanel0->text(), "Found: " + QLocale().toString(first));

        // A second grep over the first one's output.
        QByteArray firstOutput;
        for (const QByteArray& line : bytes.split('\n'))
            if (!line.isEmpty() && line.contains("key") != excludeFirst)
                firstOutput += line + "\n";
        // Counted over the first output only. Counting over the whole file would give 680 "five"
        // lines instead of 227 or 453.
        const qint64 second = Grep(firstOutput, "five", excludeSecond);
        QVERIFY(form.ButtonRefine->isEnabled());
        form.Edit1->setText("five");
        form.CheckBoxExclude->setChecked(excludeSecond);
        QTest::mouseClick(form.ButtonRefine, Qt::LeftButton);
        QTRY_COMPARE(qint64(form.ListView1->model()->rowCount()), second);
        QCOMPARE(form.StatusPanel0->text(),
                 "Found: " + QLocale().toString(second) + " of " + QLocale().toString(first));
        // Checks the first and last rows for content, since a right count alone could come from
        // the wrong lines.
        for (int row : {0, int(second) - 1})
            QCOMPARE(Cell(form.ListView1, row).contains("five"), !excludeSecond);

        // Back (Alt+Left) shows the first results again.
        QVERIFY(form.ButtonBack->isEnabled());
        form.activateWindow();
        // Qt matches shortcuts against the active window, so Alt+Left could be lost if it were
        // sent before activation.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.ListView1, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(qint64(form.ListView1->model()->rowCount()), first);
        QCOMPARE(form.StatusPanel0->text(), "Found: " + QLocale().toString(first));
        QVERIFY(!form.ButtonBack->isEnabled());
        // This run's searches, newest first.
        QCOMPARE(form.History->Entries(), QStringList({"five", "key"}));
    }

    void rulesPaintRows() {
        testenv::Shown shown(Lines(30));
        TAppForm& form = shown.form;
        HighlightRule rule;
        rule.text = "five";
        rule.background = Rgb{20, 160, 60};
        rule.wholeLine = true;
        form.SetHighlightRules({rule});
        // Setting rules on the form also saves them, without a separate call.
        QCOMPARE(LoadHighlightRules(), std::vector<HighlightRule>{rule});
        // Grabs the strip of the viewport where the row is drawn and looks for a single pixel of
        // exactly this colour. The strip starts at row * rowHeight, which is right only while the
        // list is scrolled to the top.
        const auto hasColour = [&](int row, const QColor& colour) {
            form.ListView1->viewport()->repaint();
            const QRect rect(0, row * form.ListView1->rowHeight(),
                             form.ListView1->viewport()->width(), form.ListView1->rowHeight());
            const QImage image = form.ListView1->viewport()->grab(rect).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) == colour)
                        return true;
            return false;
        };
        QVERIFY(hasColour(5, QColor(20, 160, 60)));
        QVERIFY(!hasColour(4, QColor(20, 160, 60)));

        // Highlight Selection adds a rule for the selected text, with a colour of its palette.
        form.ListView1->selectSingleRow(3);
        form.HighlightSelection1->trigger();
        QCOMPARE(form.HighlightRuleList().size(), std::size_t(2));
        QCOMPARE(form.HighlightRuleList()[1].text, QString("line 3 key"));
        const Rgb added = *form.HighlightRuleList()[1].background;
        // Moves the selection off row 3, where its own colour could cover the rule's background.
        form.ListView1->selectSingleRow(0);
        QVERIFY(hasColour(3, QColor(added.red, added.green, added.blue)));
    }

    void detectionChoosesTheReading_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<QString>("panel0");
        // Each line takes 10 bytes, as the u-umlaut needs two, so this is 2,000 bytes. The second
        // row repeats it 100 times, which puts its bad byte about 200,000 bytes in.
        const QByteArray utf8 = QString("M\u00fcller 1\n").toUtf8().repeated(200);
        QTest::newRow("UTF-8") << utf8 << "UTF81" << QString("M\u00fcller 1") << QString();
        QTest::newRow("UTF-8, a bad byte past the first bytes")
            << utf8.repeated(100) + "M\xfcller\n"
            << "UTF8Replace1" << QString("M\u00fcller 1") << QString("Invalid UTF-8: replaced");
        QTest::newRow("Windows-1252") << QByteArray("M\xfcller 1\n") << "NoEncoding1"
                                      << QString("M\u00fcller 1") << QString();
    }
    void detectionChoosesTheReading() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, item);
        QFETCH(QString, firstRow);
        QFETCH(QString, panel0);
        testenv::Shown shown("x\n");
        TAppForm& form = shown.form;
        QVERIFY(!form.DetectEncoding1->isChecked());
        // Switched on before the log is opened, because the reading is chosen as the file opens.
        form.DetectEncoding1->trigger();
        QVERIFY(LoadViewOptions().detectEncoding);
        form.DosyaAc(testenv::WriteFile(shown.dir.filePath("detect.log"), bytes));
        QVERIFY(form.findChild<QAction*>(item)->isChecked());
        QCOMPARE(Cell(form.ListView1, 0), firstRow);
        QCOMPARE(form.StatusPanel0->text(), panel0);
        Search(form, QString("M\u00fcller"));
        // With the bad byte, the last line shows a replacement character and cannot match, so
        // 20,000 of 20,001 lines are found.
        QCOMPARE(form.ListView1->model()->rowCount(), form.LineCount - (panel0.isEmpty() ? 0 : 1));
        // The bar's other reading, or an encoding chosen, is read as chosen: not detected again.
        if (item != "NoEncoding1") {
            QVERIFY(form.EncodingHint->isVisible());
            QTest::mouseClick(form.EncodingHintButton, Qt::LeftButton);
            QTRY_VERIFY(form.NoEncoding1->isChecked());
            // Read as one character per byte, the two UTF-8 bytes of the u-umlaut, C3 BC, show as
            // two separate characters.
            QCOMPARE(Cell(form.ListView1, 0), QString::fromLatin1(bytes.left(bytes.indexOf('\n'))));
        }
    }

    void replacingModeNeverRefuses() {
        // Strict UTF-8 refuses a log with one Latin-1 byte; the replacing mode reads all of it.
        const QByteArray bytes = QString("M\u00fcller\n").toUtf8().repeated(50) + "M\xfcller\n";
        testenv::Shown shown("x\n");
        TAppForm& form = shown.form;
        const QString path = testenv::WriteFile(shown.dir.filePath("latin.log"), bytes);
        // Chosen while the small "x" log is shown; it then applies to the next file opened.
        form.UTF81->trigger();
        bool refused = false;
        try {
            form.DosyaAc(path);
        } catch (const std::exception&) {
            refused = true;
        }
        QVERIFY(refused);
        QVERIFY(form.EncodingHint->isVisible());
        // The refused log has 51 lines, so this count would mean it had been loaded after all.
        QVERIFY(form.LineCount != 51);
        // No path is given again: choosing the mode is enough to read the refused log.
        form.UTF8Replace1->trigger();
        QTRY_COMPARE(form.LineCount, qint64(51));
        QVERIFY(form.UTF8Replace1->isChecked());
        // Replacing is a way to read UTF-8, not an encoding of its own, so the field still says
        // Utf8.
        QCOMPARE(form.TextEncoding, TextEncoding::Utf8);
        form.ListView1->scrollToLastRow();
        QTRY_COMPARE(Cell(form.ListView1, 50), QString("M\uFFFDller"));
        Search(form, QString("M\u00fcller"));
        // The 50 valid lines match; the last one has U+FFFD where the letter would be.
        QCOMPARE(form.ListView1->model()->rowCount(), 50);
    }

    void fontsZoomAndAnsiColours() {
        testenv::Shown shown("\x1b[31mred\x1b[0m plain\n");
        TAppForm& form = shown.form;
        // No font is set on the list itself until the user picks one, so it starts with the
        // inherited font.
        QVERIFY(!form.ListView1->testAttribute(Qt::WA_SetFont));
        QCOMPARE(form.ListView1->model()->index(0, 0).data(kPaintedTextRole).toString(),
                 QString("\x1b[31mred\x1b[0m plain"));
        form.FixedFont1->trigger();
        QVERIFY(QFontInfo(form.ListView1->font()).fixedPitch());
        const int height = form.ListView1->rowHeight();
        QTest::keyClick(form.ListView1, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(form.ZoomSteps(), 1);
        QVERIFY(form.ListView1->rowHeight() > height);
        // Steps add up: one up and two down leave -1, below the starting height. Ctrl+0 then goes
        // back to 0, not to the previous step.
        emit form.ListView1->zoomRequested(-2);
        QVERIFY(form.ListView1->rowHeight() < height);
        QTest::keyClick(form.ListView1, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(form.ListView1->rowHeight(), height);

        // Escapes are hidden and drawn as colours; the text searched keeps them.
        form.AnsiColours1->trigger();
        QCOMPARE(form.ListView1->model()->index(0, 0).data(kPaintedTextRole).toString(),
                 QString("red plain"));
        QVERIFY(form.ListView1->model()->index(0, 0).data(kColoursRole).isValid());
        // This text spans the end of the escape and the word after it, so it is found only if the
        // search reads the raw line, not the painted one.
        Search(form, "31mred");
        QCOMPARE(form.ListView1->model()->rowCount(), 1);
        // Kept for the next run; a new window starts with them.
        const ViewOptions kept = LoadViewOptions();
        // Zoom is 0 here because of the Ctrl+0 above, while the two switches stay on.
        QVERIFY(kept.fixedFont && kept.ansiColours && kept.zoom == 0);
    }

    void findNextThatFindsNothingSaysSo() {
        testenv::Shown shown(Lines(10));
        TAppForm& form = shown.form;
        form.Edit1->setText("absent");
        form.FindNext1Click(form.FindNext1);
        // Waits, since the answer may reach the panel after the click handler has returned.
        QTRY_COMPARE(form.StatusPanel0->text(), QString("Not found"));
    }

    void copyTakesTheLineNumbers() {
        testenv::Shown shown(Lines(10));
        TAppForm& form = shown.form;
        form.ListView1->selectSingleRow(4);
        form.LineNumbers1->trigger();
        form.Copy1Click(form.Copy1);
        QCOMPARE(QApplication::clipboard()->text(), QString("5\tline 4 ok\r\n"));
        // Leaves the number out even though line numbers are still switched on.
        form.CopyPlain1->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString("line 4 ok\r\n"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestReadingTools)
#include "test_readingtools.moc"
