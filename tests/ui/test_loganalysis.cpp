#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>

#include "formtest.h"
#include "ui/analyzelog.h"
#include "ui/gototime.h"
#include "ui/logpane.h"
#include "ui/main.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/timelineview.h"
#include "uitestenv.h"

using namespace rillview;
using testenv::Shown;

namespace {

// An application log with levels, a stack trace under an error, and a gap of hours; each line's
// time is local (no zone), as most such logs write it.
const QByteArray kAppLog = "2024-03-05 10:00:00.000 INFO  [main] app: started\n"          // 0
                           "2024-03-05 10:00:30.250 WARN  [pool-1] db: slow query\n"      // 1
                           "2024-03-05 10:01:00.000 ERROR [pool-2] api: request failed\n" // 2
                           "java.lang.IllegalStateException: boom\n"                      // 3
                           "    at com.example.Api.call(Api.java:42)\n"                   // 4
                           "2024-03-05 10:02:00.500 INFO  [main] app: retried\n"          // 5
                           "2024-03-05 10:05:00.000 FATAL [main] app: giving up\n"        // 6
                           "2024-03-05 14:00:00.000 DEBUG [main] app: after the gap\n";   // 7

const QByteArray kPlainLog = "first line\nsecond line\nthird line\n";

QDateTime Local(int hour, int minute, int second, int ms = 0) {
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second, ms));
}

std::optional<Rgb> RowBackground(TAppForm& form, int row) {
    const QVariant colours =
        form.ListView1->model()->data(form.ListView1->model()->index(row, 0), kColoursRole);
    if (!colours.isValid())
        return std::nullopt;
    return colours.value<RowColours>().stacked.rowBackground;
}

void Select(TAppForm& form, int first, int last) {
    auto* model = form.ListView1->model();
    form.ListView1->selectionModel()->select(
        QItemSelection(model->index(first, 0), model->index(last, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    dark.setColor(QPalette::Button, QColor(50, 50, 52));
    dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    dark.setColor(QPalette::Highlight, QColor(38, 79, 120));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Saves a picture of the window where RILLVIEW_SCREENSHOTS names a folder (to look at by eye).
void Picture(QWidget& window, const QString& name) {
    const QString folder = qEnvironmentVariable("RILLVIEW_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QCoreApplication::processEvents(); // the layouts settle first
    if (!folder.isEmpty())
        window.grab().save(folder + "/" + name + ".png");
}

} // namespace

// The log analysis in the main window: the additions' defaults, the level colours, the time
// label, Go to Time, the timeline's click and drag, the level filter and Log Fields.
class TestLogAnalysis : public QObject {
    Q_OBJECT

private slots:
    // A user who touches none of the additions sees the window as before: the items are off,
    // "All Levels" is chosen, the strip is hidden and rows keep their colours.
    void additionsStartOff() {
        Shown shown(kAppLog);
        TAppForm& form = shown.form;
        QVERIFY(form.ColourLevels1->isCheckable() && !form.ColourLevels1->isChecked());
        QVERIFY(form.Timeline1->isCheckable() && !form.Timeline1->isChecked());
        QCOMPARE(form.GoToTime1->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
        QCOMPARE(form.LogFields1->text(), QString("Log Fields..."));
        auto* analyze = form.findChild<QMenu*>("Analyze1");
        QCOMPARE(analyze->actions().indexOf(form.LogFields1), 2);
        QCOMPARE(form.ComboLevel->currentText(), QString("All Levels"));
        QCOMPARE(form.ComboLevel->count(), 3);
        QCOMPARE(form.ComboLevel->itemText(1), QString("Warning and Worse"));
        QCOMPARE(form.ComboLevel->itemText(2), QString("Error and Worse"));
        // In the search bar right of the regular-expression box; the time label right of panel 2.
        QVERIFY(form.ComboLevel->x() > form.CheckBoxRegex->x());
        QCOMPARE(form.ComboLevel->parentWidget(), form.CheckBoxRegex->parentWidget());
        QVERIFY(form.StatusPanelTime->x() > form.StatusPanel2->x());
        QCOMPARE(form.StatusPanelTime->text(), QString());
        auto* strip = form.findChild<TimelineView*>("TimelineView");
        QVERIFY(strip);
        QVERIFY(!strip->isVisible());
        QVERIFY(!RowBackground(form, 2));
        QVERIFY(form.CurrentPane()->Format()->HasTimes());
        QVERIFY(!form.CurrentPane()->Times()); // nothing indexed for a feature that is off
        Picture(form, "default");
    }

    // Errors and worse, and warnings, get a row colour from the palette; the lines of a stack
    // trace take their record's; other levels keep the base. It reads on a dark palette too.
    void colourByLevel() {
        Shown shown(kAppLog);
        TAppForm& form = shown.form;
        form.ColourLevels1->trigger();
        const std::optional<Rgb> error = RowBackground(form, 2);
        const std::optional<Rgb> warning = RowBackground(form, 1);
        QVERIFY(error && warning);
        QVERIFY(*error != *warning);
        QCOMPARE(RowBackground(form, 3), error);
        QCOMPARE(RowBackground(form, 4), error);
        QVERIFY(RowBackground(form, 6)); // fatal
        QVERIFY(!RowBackground(form, 0));
        QVERIFY(!RowBackground(form, 5));
        QVERIFY(!RowBackground(form, 7));
        Picture(form, "colours-light");

        // On a dark base the tint is dark too, so light text keeps reading on it.
        form.ListView1->setPalette(DarkPalette());
        form.ListView1->viewport()->update();
        const std::optional<Rgb> dark = RowBackground(form, 2);
        QVERIFY(dark);
        QVERIFY(QColor(dark->red, dark->green, dark->blue).lightness() < 110);
        QVERIFY(QColor(error->red, error->green, error->blue).lightness() > 150);

        form.ColourLevels1->trigger();
        QVERIFY(!RowBackground(form, 2));
    }

    // One row: its record's time, with the fraction its line writes; several: the span from
    // the first to the last. A log without times leaves the label empty.
    void timeLabel_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a row") << 1 << 1 << "2024-03-05 10:00:30.250";
        QTest::newRow("a stack trace's line") << 4 << 4 << "2024-03-05 10:01:00";
        QTest::newRow("a span") << 1 << 5 << "+00:01:30.250";
        QTest::newRow("hours") << 0 << 7 << "+04:00:00.000";
        QTest::newRow("within a record") << 2 << 4 << "+00:00:00.000";
    }
    void timeLabel() {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, shown);
        Shown window(kAppLog);
        Select(window.form, first, last);
        QCOMPARE(window.form.StatusPanelTime->text(), shown);
    }
    void timeLabelEmptyWithoutTimes() {
        Shown shown(kPlainLog);
        Select(shown.form, 0, 1);
        QCOMPARE(shown.form.StatusPanelTime->text(), QString());
        QCOMPARE(shown.form.StatusPanel1->text(), QString("Lines: 3"));
    }

    // The first line, in file order, whose record's time is at or after the time asked; out of
    // order too (the late line first).
    void goToTime_data() {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QDateTime>("asked");
        QTest::addColumn<int>("row");
        QTest::newRow("exact") << kAppLog << Local(10, 1, 0) << 2;
        QTest::newRow("between") << kAppLog << Local(10, 1, 30) << 5;
        QTest::newRow("before the first") << kAppLog << Local(9, 0, 0) << 0;
        QTest::newRow("in the gap") << kAppLog << Local(12, 0, 0) << 7;
        const QByteArray unordered = "2024-03-05 11:00:00 ERROR late\n"
                                     "2024-03-05 09:00:00 INFO early\n"
                                     "2024-03-05 10:00:00 INFO middle\n";
        QTest::newRow("out of order: the first at or after") << unordered << Local(9, 30, 0) << 0;
        QTest::newRow("out of order: only the early one") << unordered << Local(8, 0, 0) << 0;
    }
    void goToTime() {
        QFETCH(QByteArray, log);
        QFETCH(QDateTime, asked);
        QFETCH(int, row);
        Shown shown(log);
        TAppForm& form = shown.form;
        QVERIFY(form.GoToTime(asked));
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{row, row}}));
    }
    void goToTimeSaysWhyNot() {
        Shown shown(kAppLog);
        const testenv::SeenBox late =
            testenv::CloseNextMessageBox([&] { QVERIFY(!shown.form.GoToTime(Local(15, 0, 0))); });
        QVERIFY(late.shown);
        QVERIFY2(late.text.contains("2024-03-05 15:00:00") && late.text.contains("14:00:00.000"),
                 qPrintable(late.text));

        Shown plain(kPlainLog);
        const testenv::SeenBox none =
            testenv::CloseNextMessageBox([&] { QVERIFY(!plain.form.GoToTime(Local(10, 0, 0))); });
        QVERIFY(none.shown);
        QVERIFY(none.text.contains("No times"));
        QVERIFY(!plain.form.CurrentPane()->Times());
    }
    // The dialog offers the log's span, starting at the selected row's time.
    void goToTimeDialog() {
        Shown shown(kAppLog);
        TAppForm& form = shown.form;
        form.ListView1->setFocus();
        form.ListView1->selectSingleRow(6);
        QDateTime offered;
        bool answered = false;
        // The dialog opens once the times are indexed, from the event loop.
        testenv::HandleNextModal(
            [&] {
                form.GoToTime1->trigger();
                QTRY_VERIFY(answered);
            },
            [&](QWidget* modal) {
                answered = true;
                auto* dialog = qobject_cast<GoToTimeDialog*>(modal);
                QVERIFY(dialog);
                offered = dialog->Edit()->dateTime();
                dialog->Edit()->setDateTime(Local(10, 2, 0));
                dialog->accept();
            });
        QTRY_COMPARE(form.ListView1->selectedRowRanges(), RowRanges({{5, 5}}));
        QCOMPARE(offered, Local(10, 5, 0));
    }

    // The strip counts every line of the records by time, marks what the list shows, goes to a
    // bucket's first line on a click and makes a drag's time range the results.
    void timelineClickAndDrag() {
        Shown shown(kAppLog, {900, 500});
        TAppForm& form = shown.form;
        form.Timeline1->trigger();
        auto* strip = form.findChild<TimelineView*>("TimelineView");
        QTRY_VERIFY(strip->isVisible() && strip->HasCounts());
        qint64 lines = 0, errors = 0;
        for (int i = 0; i < strip->BucketCount(); ++i) {
            for (qint64 count : strip->BucketCounts(i))
                lines += count;
            errors += strip->BucketCounts(i)[int(LogLevel::Error)];
        }
        QCOMPARE(lines, qint64(8));
        QCOMPARE(errors, qint64(3)); // the error line and its stack trace
        Picture(form, "timeline");

        // A click on the bucket of 14:00 selects the line after the gap.
        const LogTime late = TimeOfDateTime(Local(14, 0, 0));
        int bucket = -1;
        for (int i = 0; i < strip->BucketCount(); ++i)
            if (strip->FirstBucketStart() + qint64(i) * strip->BucketWidth() <= late)
                bucket = i;
        QVERIFY(bucket >= 0);
        const int y = strip->height() / 2;
        QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->XOfBucket(bucket) + 1, y));
        QCOMPARE(form.ListView1->selectedRowRanges(), RowRanges({{7, 7}}));

        // A drag from the first bucket to the one before the gap: the morning's records.
        int last = 0;
        const LogTime morningEnd = TimeOfDateTime(Local(10, 5, 0));
        for (int i = 0; i < strip->BucketCount(); ++i)
            if (strip->FirstBucketStart() + qint64(i) * strip->BucketWidth() <= morningEnd)
                last = i;
        QVERIFY(last > 0);
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->XOfBucket(0) + 1, y));
        QTest::mouseMove(strip, QPoint(strip->XOfBucket(last) + 1, y));
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->XOfBucket(last) + 1, y));
        QTRY_VERIFY(form.ResultsMode);
        QTRY_VERIFY(form.StatusPanel0->text().startsWith("Found: 7 lines from "));
        QVERIFY2(form.StatusPanel0->text().contains(" to "), qPrintable(form.StatusPanel0->text()));
        QCOMPARE(form.SearchResults.Count(), qint64(7));
        Picture(form, "timeline-drag");
    }
    void timelineOfALogWithoutTimes() {
        Shown shown(kPlainLog);
        shown.form.Timeline1->trigger();
        auto* strip = shown.form.findChild<TimelineView*>("TimelineView");
        QVERIFY(strip->isVisible());
        QVERIFY(!strip->HasCounts());
        QVERIFY(strip->toolTip().contains("No times"));
    }

    // A level keeps the records at it or worse with their continuation lines; a match in a
    // stack trace keeps its whole record; "All Levels" is the plain search.
    void levelFilter_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("lines");
        QTest::newRow("errors, no text") << 2 << "" << QList<int>{2, 3, 4, 6};
        QTest::newRow("warnings, no text") << 1 << "" << QList<int>{1, 2, 3, 4, 6};
        QTest::newRow("errors, text in the trace") << 2 << "Api.java" << QList<int>{2, 3, 4};
        QTest::newRow("all levels: the plain search") << 0 << "Api.java" << QList<int>{4};
        QTest::newRow("errors, no match") << 2 << "started" << QList<int>{};
    }
    void levelFilter() {
        QFETCH(int, level);
        QFETCH(QString, text);
        QFETCH(QList<int>, lines);
        Shown shown(kAppLog);
        TAppForm& form = shown.form;
        form.ComboLevel->setCurrentIndex(level);
        form.Edit1->setText(text);
        form.ButtonSearchClick(form.ButtonSearch);
        QList<int> found;
        for (qint64 i = 0; i < form.SearchResults.Count(); ++i)
            found << int(form.SearchResults.LineNumberOf(i).value());
        QCOMPARE(found, lines);
        QCOMPARE(form.StatusPanel0->text(), "Found: " + QString::number(lines.size()));
    }
    void levelFilterWithoutLevels() {
        Shown shown(kPlainLog);
        shown.form.ComboLevel->setCurrentIndex(2);
        const testenv::SeenBox seen = testenv::CloseNextMessageBox(
            [&] { shown.form.ButtonSearchClick(shown.form.ButtonSearch); });
        QVERIFY(seen.shown);
        QVERIFY(seen.text.contains("No levels"));
        QVERIFY(!shown.form.ResultsMode);
    }

    // Log Fields: the Analyze window over the log's own columns; the two specified kinds keep
    // theirs; a log with no fields says so.
    void logFields() {
        Shown shown(kAppLog);
        TAppForm& form = shown.form;
        form.LogFields1->trigger();
        auto* window = form.findChild<TFormAnalyzeLog*>();
        QVERIFY(window);
        auto* list = window->findChild<RowView*>("ListView1");
        QStringList captions;
        for (int c = 0; c < list->model()->columnCount(); ++c)
            captions << list->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(captions, QStringList({"Time", "Level", "Source", "Message"}));
        QCOMPARE(window->ListView1Data(1, 0), QString("2024-03-05 10:00:30.250"));
        QCOMPARE(window->ListView1Data(1, 1), QString("WARN"));
        QCOMPARE(window->ListView1Data(1, 3), QString("slow query"));
        // Falling by level as written; a stack trace's lines have none and come last.
        window->SortByColumn(1);
        window->SortByColumn(1);
        QCOMPARE(window->ListView1Data(0, 1), QString("WARN"));
        QCOMPARE(window->ListView1Data(7, 1), QString());
        Picture(*window, "logfields");
        delete window;

        form.ApacheLogFile1->trigger();
        auto* apache = form.findChild<TFormAnalyzeLog*>();
        QCOMPARE(apache->findChild<RowView*>("ListView1")->model()->columnCount(), 9);
        delete apache;

        Shown plain(kPlainLog);
        const testenv::SeenBox seen =
            testenv::CloseNextMessageBox([&] { plain.form.LogFields1->trigger(); });
        QVERIFY(seen.shown);
        QVERIFY(!plain.form.findChild<TFormAnalyzeLog*>());
    }

    // The same window on a dark palette, for the eye (RILLVIEW_SCREENSHOTS).
    void darkPicture() {
        if (qEnvironmentVariableIsEmpty("RILLVIEW_SCREENSHOTS"))
            QSKIP("pictures only where asked for");
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        const QPalette before = QApplication::palette();
        QApplication::setPalette(DarkPalette());
        {
            Shown shown(kAppLog, {900, 500});
            shown.form.ColourLevels1->trigger();
            shown.form.Timeline1->trigger();
            QTRY_VERIFY(shown.form.findChild<TimelineView*>("TimelineView")->HasCounts());
            Select(shown.form, 1, 5);
            Picture(shown.form, "dark");
        }
        // A log of the user's own (RILLVIEW_PICTURE_LOG), on both palettes.
        if (const QString own = qEnvironmentVariable("RILLVIEW_PICTURE_LOG"); !own.isEmpty()) {
            for (const bool darkTheme : {false, true}) {
                QApplication::setPalette(darkTheme ? DarkPalette() : before);
                TAppForm form;
                form.resize(1200, 700);
                form.show();
                QVERIFY(QTest::qWaitForWindowExposed(&form));
                form.DosyaAc(own);
                form.ColourLevels1->trigger();
                form.Timeline1->trigger();
                QTRY_VERIFY(!form.CurrentPane()->Busy());
                Select(form, 3, 9);
                Picture(form, darkTheme ? "own-dark" : "own-light");
            }
        }
        QApplication::setPalette(before);
    }
};

RILLVIEW_UI_TEST_MAIN(TestLogAnalysis)
#include "test_loganalysis.moc"
