/*
 * Drives real TAppForm windows through their menus, buttons, timers, drops and dialogs, and checks
 * what the user would see: list rows, status panels, clipboard, saved files and message boxes. A
 * typical case writes a small log into a shared temporary folder, opens it with DosyaAc, triggers
 * a control, and then compares the widgets with the form's own state, such as RowCache and
 * SearchResults. Each case builds its own windows, but the clipboard, DataFolder, default locale
 * and environment belong to the whole process, so a case that changes the latter three puts them
 * back. A timer runs beside the cases and closes dialogs that none of them announced through
 * expectingModal.
 */
#include <functional>

#include <unistd.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>

#include "identity/commandline.h"
#include "identity/startup.h"
#include "logdata/row.h"
#include "platform/errors.h"
#include "platform/filename.h"
#include "ui/analyzelog.h"
#include "ui/listlog.h"
#include "ui/main.h"
#include "ui/pathlabel.h"
#include "ui/rowview.h"
#include "ui/showline.h"
#include "uitestenv.h"

using namespace rillview;

namespace {

// Files land in the fixture's shared folder, so reusing a name replaces the earlier content. Cases
// with data rows rely on this, and so does the one that rewrites a loaded file under the same
// path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    return testenv::WriteFile(dir.filePath(name), bytes);
}

QByteArray NumberedLines(int count, const char* ending = "\n") {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "line " + QByteArray::number(i) + ending;
    return bytes;
}

// Set while a test expects a dialog, so that the watch for stray ones leaves it alone.
bool expectingModal = false;

// Runs the trigger with the stray-dialog watch held off, since both would otherwise compete for
// the same box. The returned text has the form "title|text", as in "Warning|No log file
// selected!". Only one dialog is handled, so a step that opens two in a row needs its own polling.
QString HandleNextModal(const std::function<void()>& trigger,
                        const std::function<void(QWidget*)>& action = {}) {
    expectingModal = true;
    const QString seen = testenv::HandleNextModal(trigger, action);
    expectingModal = false;
    return seen;
}

} // namespace

// Qt Test calls each private slot as a case, and runs cleanup() after every one of them, once per
// data row where a matching _data slot supplies rows.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // Shared by all cases and removed with the object. Files stay behind from one case to the
    // next, so a case that needs a path to be absent must use a name that no other case writes.
    QTemporaryDir dir;
    QTimer strayModalWatch;
    // Text of a dialog that the watch had to close. It carries the finding from the timer's
    // callback to cleanup(), where a failure can be reported for the running case.
    QString strayModal;

    // Reads through the model as the view does, so it covers the whole way from cache or results
    // to the displayed text. A row that does not exist yields an invalid index and thus an empty
    // string, so check rowCount() where an empty row and a missing one must be told apart.
    static QString Cell(TAppForm& form, int row) {
        return form.ListView1->model()->index(row, 0).data(Qt::DisplayRole).toString();
    }

private slots:
    // A modal box that no test expects would block the run; close it and fail the test instead.
    void initTestCase() {
        // A modal box runs its own event loop, so this timer still fires while a case is stuck
        // inside one. The interval bounds the delay to about three seconds per stray dialog.
        strayModalWatch.setInterval(3000);
        connect(&strayModalWatch, &QTimer::timeout, this, [this] {
            if (expectingModal)
                return;
            // The active modal widget may be any dialog. A message box is identified by its text,
            // others, such as a file dialog, by their window title.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                strayModal = box ? box->text() : dialog->windowTitle();
                // Rejecting ends the dialog's nested loop, and the blocked case carries on as if
                // the user had cancelled. Its later checks may therefore fail as well, with the
                // stray dialog as the cause.
                dialog->reject();
            }
        });
        strayModalWatch.start();
    }

    void cleanup() {
        // The text is taken and reset in one step, before the check can return. Otherwise one
        // stray dialog would fail every case after it too.
        const QString seen = std::exchange(strayModal, QString());
        QVERIFY2(seen.isEmpty(), qPrintable("unexpected dialog: " + seen));
    }

    void startUpState() {
        TAppForm form;
        QCOMPARE(form.windowTitle(), QString("ORBENTA - Rillview"));
        QCOMPARE(AppName, QString("ORBENTA - Rillview"));
        QCOMPARE(AppVersion, QString("3.0"));
        QVERIFY(DataFolder.endsWith('/'));
        QVERIFY(form.CurrentLogFile.isEmpty());
        QCOMPARE(form.LineCount, qint64(0));
        QVERIFY(form.RowCache.empty());
        QVERIFY(!form.ResultsMode);
        // The encoding already has a value although a new window reads raw: the raw mode is kept
        // apart from TextEncoding, as the encoding cases further down show.
        QCOMPARE(form.TextEncoding, TextEncoding::Ansi);
        QCOMPARE(form.Label1->text(), QString("[None]"));

        QVERIFY(!form.Edit1->isEnabled());
        QVERIFY(!form.ButtonSearch->isEnabled());
        QVERIFY(!form.CheckBox1->isEnabled());
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(!form.ButtonSave->isEnabled());
        // Copy and Show Line are enabled even with no file, unlike the search controls above, so
        // their handlers have to cope with an empty list.
        QVERIFY(form.Copy1->isEnabled());
        QVERIFY(form.ShowLine1->isEnabled());

        // TimerParam picks up the command line after construction. The command-line cases depend
        // on this delay: they set CommandLine on a finished window before the event loop lets the
        // timer fire.
        QCOMPARE(form.TimerParam->interval(), 100);
        QVERIFY(form.TimerParam->isActive());
        QCOMPARE(form.TimerChecker->interval(), 1000);
        QVERIFY(form.TimerChecker->isActive());
        QCOMPARE(form.StatusPanel0->minimumWidth(), 150);
        QCOMPARE(form.StatusPanel1->minimumWidth(), 250);
        QCOMPARE(form.StatusPanel2->minimumWidth(), 50);
        QCOMPARE(form.findChild<QStatusBar*>("StatusBar1"), form.StatusBar1);
        QVERIFY(form.findChild<QAbstractItemView*>("ListView1") != nullptr);
    }

    // Each row pairs an action's object name with its caption. The values after << must follow the
    // order of the columns, and the object names are part of what is checked, since menus() finds
    // the actions by them.
    void menus_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Clear1") << "Clear1"
                                << "Clear";
        QTest::newRow("SelectLogFile1") << "SelectLogFile1"
                                        << "Select Log File...";
        QTest::newRow("Exit1") << "Exit1"
                               << "Exit";
        QTest::newRow("ApacheLogFile1") << "ApacheLogFile1"
                                        << "Apache Log File...";
        QTest::newRow("WindowsEventsLogFile1") << "WindowsEventsLogFile1"
                                               << "Windows Event Log File...";
        QTest::newRow("NoEncoding1") << "NoEncoding1"
                                     << "No Encoding (Raw)";
        QTest::newRow("ANSI1") << "ANSI1"
                               << "ANSI";
        QTest::newRow("ASCII1") << "ASCII1"
                                << "ASCII";
        QTest::newRow("UTF71") << "UTF71"
                               << "UTF-7";
        QTest::newRow("UTF81") << "UTF81"
                               << "UTF-8";
        QTest::newRow("BigEndianUnicode1") << "BigEndianUnicode1"
                                           << "BigEndianUnicode";
        QTest::newRow("Unicode1") << "Unicode1"
                                  << "Unicode";
        QTest::newRow("Help2") << "Help2"
                               << "Online Help";
        QTest::newRow("UpdateNotifications1") << "UpdateNotifications1"
                                              << "Update Notifications";
        QTest::newRow("SendFeedback1") << "SendFeedback1"
                                       << "Send Feedback...";
        QTest::newRow("About1") << "About1"
                                << "About...";
        QTest::newRow("Copy1") << "Copy1"
                               << "Copy";
        QTest::newRow("ShowLine1") << "ShowLine1"
                                   << "Show Line...";
    }

    void menus() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        TAppForm form;
        // The lookup goes by object name, so renaming an action yields null here, and the check
        // before text() stops the case instead of crashing it.
        auto* action = form.findChild<QAction*>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), caption);
    }

    void menuStructure() {
        TAppForm form;
        QStringList order;
        for (QAction* item : form.menuBar()->actions())
            order << item->text();
        // The original menus in their order, and the added View menu before Help.
        QCOMPARE(order, QStringList({"File", "Analyze", "Encoding", "View", "Help"}));
        // File1 is looked up by object name, while the menu bar above is compared by caption. The
        // entries are compared by object name as well, with "-" standing for a separator, so
        // wording changes do not disturb the order check.
        auto* file = form.findChild<QMenu*>("File1");
        QVERIFY(file);
        QStringList fileItems;
        for (QAction* item : file->actions())
            fileItems << (item->isSeparator() ? "-" : item->objectName());
        // The specified items in their order; the tabs' and other sources' additions after
        // Select Log File...
        QCOMPARE(fileItems,
                 QStringList({"Clear1", "-", "SelectLogFile1", "OpenInNewTab1", "OpenJournal1",
                              "OpenRemote1", "CloseTab1", "RecentFiles1", "-", "Exit1"}));
        QCOMPARE(form.Help2->shortcut(), QKeySequence(Qt::Key_F1));
        QVERIFY(form.Copy1->shortcut().isEmpty());
        // The entry is expected checked and disabled at once: it shows a state that the user
        // cannot change.
        QVERIFY(form.UpdateNotifications1->isChecked());
        QVERIFY(!form.UpdateNotifications1->isEnabled());

        const QList<QAction*> encodings = {form.NoEncoding1, form.ANSI1, form.ASCII1,
                                           form.UTF71,       form.UTF81, form.BigEndianUnicode1,
                                           form.Unicode1};
        // Seven encoding actions share one exclusive group. Comparing each action's group with the
        // first one's proves that none was left outside, where it could stay checked beside
        // another.
        QVERIFY(form.NoEncoding1->actionGroup()->isExclusive());
        for (QAction* item : encodings)
            QCOMPARE(item->actionGroup(), form.NoEncoding1->actionGroup());
        QVERIFY(form.NoEncoding1->isChecked());
        form.UTF81->trigger();
        // Counting the checked actions shows that the old choice was released. Looking at UTF81
        // alone would also pass if NoEncoding1 had stayed checked.
        int checked = 0;
        for (QAction* item : encodings)
            checked += item->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
        QVERIFY(form.UTF81->isChecked());

        QVERIFY(form.OpenDialog1->nameFilters().join(";").contains("*.evtx"));
        QCOMPARE(form.SaveDialog1->defaultSuffix(), QString("txt"));
        QCOMPARE(form.SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    }

    // Choosing an encoding normally reloads the current file. With no file, it must record the
    // choice and stop there, leaving path and line count untouched.
    void encodingWithoutFileReadsNothing() {
        TAppForm form;
        form.UTF81->trigger();
        QCOMPARE(form.TextEncoding, TextEncoding::Utf8);
        QVERIFY(form.CurrentLogFile.isEmpty());
        QCOMPARE(form.LineCount, qint64(0));
        // Raw keeps the encoding that was chosen before.
        form.NoEncoding1->trigger();
        QCOMPARE(form.TextEncoding, TextEncoding::Utf8);
        // Raw is a separate flag in the read mode: here raw is true while TextEncoding still says
        // Utf8, so code that reads a file has to look at both.
        QCOMPARE(form.CurrentReadMode().raw, true);
    }

    void encodingReloadsCurrentFile() {
        TAppForm form;
        // The bytes are chosen so that the two ways of reading disagree. Raw splits at LF alone
        // and finds one line, while ANSI also ends a line at CR and finds a, b and c.
        const QString path = WriteFile(dir, "reload.log", "a\rb\rc\n");
        form.DosyaAc(path);
        QCOMPARE(form.LineCount, qint64(1));
        form.ANSI1->trigger();
        QCOMPARE(form.LineCount, qint64(3));
        // The same item again reloads all the same.
        WriteFile(dir, "reload.log", "a\rb\n");
        form.ANSI1->trigger();
        QCOMPARE(form.LineCount, qint64(2));
    }

    void loadCounts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<QString>("firstRow");
        // Raw and decoded reading split differently. Raw ends a line at LF alone, and a CR
        // vanishes from the shown row: "a\rb" is one row "ab". In ANSI the same bytes are two
        // rows, and CR LF counts as a single end. A final line end adds no row, yet an empty file
        // still counts as one empty line.
        QTest::newRow("raw a LF b") << QByteArray("a\nb") << true << qint64(2) << "a";
        QTest::newRow("raw a LF b LF") << QByteArray("a\nb\n") << true << qint64(2) << "a";
        QTest::newRow("raw a CR b") << QByteArray("a\rb") << true << qint64(1) << "ab";
        QTest::newRow("raw LF only") << QByteArray("\n") << true << qint64(1) << "";
        QTest::newRow("raw empty") << QByteArray() << true << qint64(1) << "";
        QTest::newRow("ansi a CR b") << QByteArray("a\rb") << false << qint64(2) << "a";
        QTest::newRow("ansi CR LF") << QByteArray("x\r\ny\r\n") << false << qint64(2) << "x";
        QTest::newRow("ansi empty") << QByteArray() << false << qint64(1) << "";
    }

    void loadCounts() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(qint64, lines);
        QFETCH(QString, firstRow);
        TAppForm form;
        // A new window reads raw, so only the decoded rows need a choice. It is made before the
        // load, so the file is read just once.
        if (!raw)
            form.ANSI1->trigger();
        form.DosyaAc(WriteFile(dir, "count.log", bytes));
        QCOMPARE(form.LineCount, lines);
        QCOMPARE(form.ListView1->model()->rowCount(), int(lines));
        // Holds because these files are far below the cache's 1000 rows, so the whole file is
        // cached as soon as it is loaded.
        QCOMPARE(form.RowCache.size(), size_t(lines));
        QCOMPARE(Cell(form, 0), firstRow);
        QCOMPARE(form.StatusPanel1->text(), "Lines: " + QString::number(lines));
        QVERIFY(form.StatusPanel0->text().isEmpty());
        // The elapsed time varies from run to run, so only its shape is checked: digits, a point
        // and exactly three decimals. The point also relies on an English default locale.
        QVERIFY(QRegularExpression("^Elapsed Load Time: \\d+\\.\\d{3} sec$")
                    .match(form.StatusPanel2->text())
                    .hasMatch());
        QVERIFY(form.Edit1->isEnabled());
        QVERIFY(form.ButtonSearch->isEnabled());
        QVERIFY(form.CheckBox1->isEnabled());
        QVERIFY(form.Copy1->isEnabled());
        // Save stays disabled after a load because it writes search results, not the file's rows.
        QVERIFY(!form.ButtonSave->isEnabled());
    }

    void statusTexts() {
        QCOMPARE(LineCountStatus(1234567), QString("Lines: 1,234,567"));
        // The count names the true number of lines, while the list shows at most 100,000,000 of
        // them. With 123,456,789 lines both numbers appear, so the user knows that rows are
        // missing from the list.
        QCOMPARE(LineCountStatus(123456789), QString("Lines: 123,456,789 (100,000,000 shown)"));
        // Seconds get three decimals but no grouping: 1234.5 becomes "1234.500", not "1,234.500".
        // The locale supplies just the decimal sign, as the German "0,250" below shows.
        QCOMPARE(FormatSeconds(1234.5), QString("1234.500"));
        // The default locale applies to the whole process. It is set back below because other
        // cases compare texts such as "1,048,594" or "1,000 bytes" with English grouping.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(FormatCount(1234567), QString("1.234.567"));
        QCOMPARE(FormatSeconds(0.25), QString("0,250"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // 1000 is the size of the row cache, so these two counts lie on either side of the point where
    // a file no longer fits.
    void cacheBoundaries_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("1000") << 1000;
        QTest::newRow("1001") << 1001;
    }

    void cacheBoundaries() {
        QFETCH(int, lines);
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "boundary.log", NumberedLines(lines)));
        QCOMPARE(form.LineCount, qint64(lines));
        // Both files fill the cache with exactly 1000 rows. For 1001 lines, row 1000 is the one
        // left out, and the hint below has to fetch it.
        QCOMPARE(form.RowCache.size(), size_t(1000));
        for (int i = 0; i < 1000; ++i) {
            QCOMPARE(form.RowCache[size_t(i)].rowno, qint64(i));
            QCOMPARE(form.RowCache[size_t(i)].rowtext, "line " + QString::number(i));
        }
        // Files of at most 1000 lines ignore the hint: everything is cached already.
        form.ListView1DataHint(990, 1000);
        // With 1000 lines the hint changes nothing and row 0 stays in front. With 1001 lines the
        // requested stretch 990 to 1000 moves to the front, so the first entry becomes row 990.
        QCOMPARE(form.RowCache[0].rowno, qint64(lines == 1000 ? 0 : 990));
    }

    // The cache is ordered by last use, not by row number: a hinted stretch that is not cached
    // goes in front and the oldest entries fall off the end. Code that searches RowCache must
    // compare rowno and must not use the row as an index.
    void scrollRefillsCacheInRecencyOrder() {
        TAppForm form;
        const QString path = WriteFile(dir, "scroll.log", NumberedLines(5000));
        form.DosyaAc(path);
        form.ListView1DataHint(3000, 3019);
        QCOMPARE(form.RowCache.size(), size_t(1000));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(form.RowCache[size_t(i)].rowno, qint64(3000 + i));
        // The 20 new rows push the old front back by 20, so row 0 now sits at index 20. The cache
        // keeps its 1000 entries, which leaves room for 980 old rows, 0 to 979; rows 980 to 999
        // have dropped out.
        QCOMPARE(form.RowCache[20].rowno, qint64(0));
        QCOMPARE(form.RowCache[999].rowno, qint64(979));
        QCOMPARE(form.ListView1Data(3005), QString("line 3005"));

        // Back at the top nothing is read: the rows are still cached further back.
        QFile::remove(path);
        // The file has just been deleted, so a read would fail and show in the caption. Rows 0 to
        // 19 are still held at indexes 20 to 39, and the hint is met without moving them: row 3000
        // remains in front.
        form.ListView1DataHint(0, 19);
        QVERIFY(form.windowTitle() != "AAAAAAAAAA");
        QCOMPARE(form.RowCache[0].rowno, qint64(3000));

        // A failed refill marks the caption and leaves those rows empty.
        form.ListView1DataHint(4000, 4009);
        // This caption is the marker for a refill that failed. The hint itself throws nothing.
        QCOMPARE(form.windowTitle(), QString("AAAAAAAAAA"));
        QCOMPARE(form.ListView1Data(4005), QString());
        // The failed stretch still takes its ten places in front, as empty rows, so row 3000 moves
        // from index 0 to 10. The same rows can thus be shown without a read attempt for each.
        QCOMPARE(form.RowCache[10].rowno, qint64(3000));
    }

    // The other cache cases call ListView1DataHint directly. Here scrolling and painting have to
    // lead to it, which needs a window that is really shown.
    void hintReachesCacheThroughTheView() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "view.log", NumberedLines(5000)));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.ListView1->verticalScrollBar()->setValue(3000);
        // repaint() paints at once, unlike update(), so the cache has been refilled by the time
        // the next lines look at it.
        form.ListView1->viewport()->repaint();
        QCOMPARE(Cell(form, 3000), QString("line 3000"));
        QCOMPARE(form.RowCache[0].rowno, qint64(form.ListView1->firstVisibleRow()));
        QTest::keyClick(form.ListView1, Qt::Key_End, Qt::ControlModifier);
        form.ListView1->viewport()->repaint();
        QCOMPARE(Cell(form, 4999), QString("line 4999"));
    }

    void clearAndSearchWithoutFile() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "clear.log", "one\ntwo\n"));
        form.Clear1->trigger();
        QCOMPARE(form.Label1->text(), QString("[None]"));
        QCOMPARE(form.ListView1->model()->rowCount(), 0);
        QVERIFY(form.StatusPanel1->text().isEmpty());
        // Clear empties the list but leaves the search controls enabled. That is why the click
        // below reaches the handler, which must itself refuse to search without a file.
        QVERIFY(form.Edit1->isEnabled());
        QVERIFY(form.ButtonSearch->isEnabled());
        const QString seen = HandleNextModal([&] { form.ButtonSearch->click(); });
        QCOMPARE(seen, QString("Warning|No log file selected!"));
        QVERIFY(!form.ResultsMode);
    }

    void loadErrors() {
        TAppForm form;
        const QString missing = dir.filePath("missing.log");
        // Called directly, DosyaAc passes the exception to its caller. Through a menu action, as
        // further down, the same failure ends in a message box instead. The panel then still says
        // "Loading..." because the load never got to its end.
        QVERIFY_THROWS_EXCEPTION(rillview::FileError, form.DosyaAc(missing));
        QCOMPARE(form.StatusPanel0->text(), QString("Loading..."));
        QVERIFY(!form.Edit1->isEnabled());
        // Override cursors form a stack in Qt, so a wait cursor not taken back on the failing path
        // would stay over the whole application.
        QVERIFY(!QApplication::overrideCursor());

        form.Clear1->trigger();
        form.UTF81->trigger();
        const QString bad = WriteFile(dir, "bad.log", "good\n\xff\xfe bad\n");
        try {
            form.DosyaAc(bad);
            QFAIL("invalid UTF-8 must fail the load");
        } catch (const rillview::DecodeError& error) {
            // The message has to give the offset of the bad byte: "good" and LF fill offsets 0 to
            // 4, so the first invalid byte, 0xFF, lies at 5.
            QVERIFY2(QString(error.what()).contains("5"), error.what());
        }

        // Through the menu the same failure reaches the error report and the window stays usable.
        form.CurrentLogFile = missing;
        const QString seen = HandleNextModal([&] { form.NoEncoding1->trigger(); });
        QVERIFY2(seen.contains("missing.log"), qPrintable(seen));
        form.DosyaAc(WriteFile(dir, "fine.log", "fine\n"));
        QCOMPARE(form.LineCount, qint64(1));
    }

    void evtxLoads() {
        TAppForm form;
        QTemporaryDir copy;
        // The extension is in upper case on purpose, so the file is converted only if the suffix
        // is compared without regard to case.
        const QString source = copy.filePath("Sample.EVTX");
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__new-user-security.evtx"), source));
        form.DosyaAc(source);
        QCOMPARE(form.Label1->text(), source);
        // An event log is converted to a CSV file first, and from then on that file is the current
        // one. The label keeps showing the path the user chose, so the two values differ for event
        // logs.
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.csv");
        QVERIFY(form.LineCount > 1);
        // Seven separators of the form "," mean at least eight quoted columns, so the row is real
        // converted data and not just some text.
        QVERIFY(Cell(form, 0).count("\",\"") >= 7);
        QVERIFY(form.ButtonSearch->isEnabled());
    }

    // A conversion that throws (its target cannot be written) fails as a rejected file does.
    void evtxConversionThatThrowsSaysFailed() {
        TAppForm form;
        const QString saved = DataFolder;
        // DataFolder is a global of the program. The guard restores it on every way out, including
        // the early return of a failed check.
        const auto restore = qScopeGuard([&] { DataFolder = saved; });
        QTemporaryDir data;
        // A folder with the name of the target file makes opening the CSV for writing fail on any
        // account, where removed write permissions would not stop a privileged user.
        QVERIFY(QDir().mkpath(data.filePath("temp.csv"))); // a folder where the CSV goes
        DataFolder = data.path() + '/'; // a tab takes the data folder when it is made
        const QString evtx = dir.filePath("blocked.evtx");
        QFile::remove(evtx);
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__Application_no_crc32.evtx"), evtx));
        QVERIFY_THROWS_EXCEPTION(rillview::FileError, form.OpenInNewTab(evtx));
        QCOMPARE(form.StatusPanel0->text(), QString("Failed: EVTX"));
    }

    // Outside text in the window's own boxes and panels is never markup.
    void markupInANameIsShownAsText() {
        TAppForm form;
        const QString name =
            dir.filePath("<font color=red size=7>PWNED<br>Click OK to format disk.zip");
        QFile::remove(name);
        // The name carries the markup, while the content is a valid archive with two entries,
        // which makes DosyaAc answer with a message box that quotes the path.
        QVERIFY(QFile::copy(testenv::Fixture("compressed/two.zip"), name));
        QString text;
        bool plain = false;
        QTimer poll;
        poll.setInterval(10);
        // HandleNextModal returns just the text, but this case also needs the box's text format,
        // so it polls for the box itself and sets expectingModal by hand.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll.stop();
                text = box->text();
                plain = box->textFormat() == Qt::PlainText;
                // The box is accepted from a fresh event and not from within this callback.
                // Passing it as context drops the call if the box is gone by then.
                QTimer::singleShot(0, box, [box] { box->accept(); });
            }
        });
        poll.start();
        expectingModal = true;
        form.DosyaAc(name);
        expectingModal = false;
        QVERIFY2(text.contains(name), qPrintable(text));
        QVERIFY(plain);
        QCOMPARE(form.StatusPanel0->textFormat(), Qt::PlainText);
        QCOMPARE(form.Label1->textFormat(), Qt::PlainText);
    }

    // A load from the dialog, a drop, Recent Files or the command line leaves the keys to the list.
    // The dialog opens a name typed without an extension when it exists, and adds "txt" to one that
    // does not.
    void loadsLeaveTheFocusOnTheList() {
        const QString bare = WriteFile(dir, "apache_logs", "a\nb\n");
        const QString withSuffix = WriteFile(dir, "fresh.txt", "c\n");
        // Each pair holds what is typed and what must open. "apache_logs" exists and opens as it
        // is; "fresh" does not exist, so the suffix is added and "fresh.txt" opens.
        for (const auto& [typed, opened] :
             {std::pair{bare, bare}, std::pair{dir.filePath("fresh"), withSuffix}}) {
            TAppForm form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // A first load enables the controls, so the focus really can sit on another widget
            // before the step under examination.
            form.DosyaAc(withSuffix);
            form.ButtonLoad->setFocus(); // as a click on it leaves it
            form.OpenDialog1->selectFile(typed);
            HandleNextModal([&] { form.ButtonLoad->click(); },
                            [](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
            QCOMPARE(form.CurrentLogFile, opened);
            // focusWidget() names the form's focus child even when the window is not the active
            // one, so the check does not depend on the window manager. It is retried because the
            // focus may move only after pending events are handled.
            QTRY_COMPARE(form.focusWidget(), form.ListView1);
        }

        TAppForm dropped;
        dropped.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dropped));
        dropped.DosyaAc(bare);
        dropped.ButtonLoad->setFocus();
        dropped.WMDropFiles({withSuffix});
        QTRY_COMPARE(dropped.focusWidget(), dropped.ListView1);

        TAppForm recent;
        recent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&recent));
        recent.DosyaAc(withSuffix);
        recent.ButtonLoad->setFocus();
        recent.OpenRecentFile(bare);
        QCOMPARE(recent.CurrentLogFile, bare);
        QTRY_COMPARE(recent.focusWidget(), recent.ListView1);

        TAppForm started;
        started.CommandLine = {bare};
        started.show();
        QVERIFY(QTest::qWaitForWindowExposed(&started));
        // Nothing opens the file directly here: the retry keeps the event loop running until
        // TimerParam fires and loads the argument.
        QTRY_COMPARE(started.LineCount, qint64(2));
        QTRY_COMPARE(started.focusWidget(), started.ListView1);
    }

    void evtxFailureStopsQuietly() {
        TAppForm form;
        const QString notLog = WriteFile(dir, "fake.evtx", "this is not an event log");
        // A rejected event log is reported in a box and DosyaAc returns normally, whereas a
        // missing text file makes it throw. Callers must not take a normal return as proof that a
        // file was loaded.
        const QString seen = HandleNextModal([&] { form.DosyaAc(notLog); });
        QVERIFY2(seen.contains("Windows rejected the file. Error Code: "), qPrintable(seen));
        QCOMPARE(form.StatusPanel0->text(), QString("Failed: EVTX"));
        // The path stays current even though nothing was read. The disabled search controls, not
        // an empty path, are what tells this state from a loaded file.
        QCOMPARE(form.CurrentLogFile, notLog);
        QCOMPARE(form.Label1->text(), notLog);
        QVERIFY(!form.ButtonSearch->isEnabled());
        QVERIFY(!form.Edit1->isEnabled());
        QCOMPARE(form.ListView1->model()->rowCount(), 0);
    }

    void searchShowsResults() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "search.log", "an error\nfine\nERROR two\nError three\n"));
        form.Edit1->setText("error");
        form.ButtonSearch->click();
        QVERIFY(form.ResultsMode);
        // With CheckBox1 off, case does not matter and three of the four lines match, in file
        // order. Switching it on below leaves "an error" alone, since "ERROR" and "Error" then
        // differ from the search text.
        QCOMPARE(form.SearchResults.Texts(), QStringList({"an error", "ERROR two", "Error three"}));
        QCOMPARE(form.ListView1->model()->rowCount(), 3);
        QCOMPARE(Cell(form, 1), QString("ERROR two"));
        QCOMPARE(form.StatusPanel0->text(), QString("Found: 3"));
        // The second panel keeps the file's line count while the list shows results, so it reads 4
        // beside 3 found rows.
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 4"));
        QVERIFY(form.StatusPanel2->text().startsWith("Elapsed Search Time: "));
        QVERIFY(form.ButtonSave->isEnabled());
        QVERIFY(form.ButtonSearch->isEnabled());

        form.CheckBox1->setChecked(true);
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.Texts(), QStringList({"an error"}));

        // Clear keeps results mode; a new load leaves it.
        form.Clear1->trigger();
        // Clear empties the list without leaving results mode, so ResultsMode does not imply that
        // results are on show.
        QVERIFY(form.ResultsMode);
        form.DosyaAc(WriteFile(dir, "other.log", "x\n"));
        QVERIFY(!form.ResultsMode);
        QVERIFY(!form.ButtonSave->isEnabled());
    }

    // The list shows each result's line in every way of reading, UTF-7's held texts included.
    void resultRowsShowTheirLines_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        // The length is passed explicitly and the bytes are added one by one because UTF-16 text
        // contains zero bytes. Each ASCII character becomes itself followed by zero, which is
        // little-endian order and matches the FF FE mark in front.
        QByteArray utf16("\xff\xfe", 2);
        for (char c : QByteArray("one hit\nmiss\ntwo hit\n")) {
            utf16 += c;
            utf16 += '\0';
        }
        // One raw line ends in CR LF and the other in LF, so the expected "one hit" also shows
        // that a CR does not reach the result's text.
        QTest::newRow("raw") << "NoEncoding1" << QByteArray("one hit\r\nmiss\ntwo hit\n");
        QTest::newRow("UTF-7") << "UTF71" << QByteArray("one hit\nmiss\ntwo hit\n");
        QTest::newRow("UTF-16") << "Unicode1" << utf16;
    }

    void resultRowsShowTheirLines() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        TAppForm form;
        // The encoding is chosen before the load, and the search then reads the file in the same
        // mode. Rows whose action name is misspelt would give a null pointer here.
        form.findChild<QAction*>(encoding)->trigger();
        form.DosyaAc(WriteFile(dir, "encoded.log", bytes));
        form.Edit1->setText("hit");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.Texts(), QStringList({"one hit", "two hit"}));
        form.ListView1->viewport()->repaint();
        QCOMPARE(Cell(form, 0), QString("one hit"));
        QCOMPARE(Cell(form, 1), QString("two hit"));
    }

    void searchReportsEncodingMismatch() {
        TAppForm form;
        QByteArray utf16("\xff\xfe", 2);
        for (char c : QByteArray("alpha\r\nbeta\r\n")) {
            utf16 += c;
            utf16 += '\0';
        }
        // The chosen encoding disagrees with the file's byte order mark. The load follows the
        // mark, hence two readable rows, while the search warns about the mismatch.
        form.UTF81->trigger();
        form.DosyaAc(WriteFile(dir, "utf16.log", utf16));
        QCOMPARE(form.LineCount, qint64(2));
        QCOMPARE(Cell(form, 1), QString("beta"));
        form.Edit1->setText("beta");
        const QString seen = HandleNextModal([&] { form.ButtonSearch->click(); });
        QCOMPARE(seen, QString("WARNING|Encoding mismatch!"));
    }

    void saveWritesBomAndCrLf() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "save.log", "k1\nzz\nk2\nk3 \xc3\xa9\n"));
        // The file was loaded raw, and this reloads it as UTF-8, so that the accented letter is
        // one character in the results and can be written back as the same two bytes.
        form.UTF81->trigger();
        form.Edit1->setText("k");
        form.ButtonSearch->click();
        const QString target = dir.filePath("saved.txt");
        // Chosen before the dialog shows: a shown dialog keeps its focused name field as it is.
        form.SaveDialog1->selectFile(target);
        HandleNextModal([&] { form.ButtonSave->click(); },
                        [&](QWidget* modal) {
                            QVERIFY(qobject_cast<QFileDialog*>(modal));
                            static_cast<QDialog*>(modal)->accept();
                        });
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The saved file begins with the UTF-8 mark and ends each line in CR LF, although the
        // source used LF. "zz" is missing because results are saved, not the file.
        QCOMPARE(saved.readAll(), QByteArray("\xEF\xBB\xBFk1\r\nk2\r\nk3 \xc3\xa9\r\n"));
    }

    void copyResultsAndFileRows() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "copy.log", NumberedLines(3000)));
        // Selections add up across calls, as Ctrl+click does, so two calls make two separate
        // stretches. Clear the selection first where earlier rows must not stay in it.
        auto select = [&](int first, int last) {
            const QModelIndex a = form.ListView1->model()->index(first, 0);
            const QModelIndex b = form.ListView1->model()->index(last, 0);
            form.ListView1->selectionModel()->select(
                QItemSelection(a, b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        // File mode beyond the cache: exactly the selected rows, read where the cache lacks them.
        select(2, 3);
        // Rows 2 and 3 are in the cache, which holds 0 to 999 after the load, while 2500 and 2501
        // must come from the file. The copied text has to join both sources in row order.
        select(2500, 2501);
        form.Copy1->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 QString("line 2\r\nline 3\r\nline 2500\r\nline 2501\r\n"));

        form.Edit1->setText("line 1");
        form.ButtonSearch->click();
        form.ListView1->selectionModel()->clear();
        select(0, 0);
        select(3, 3);
        form.Copy1->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 form.SearchResults[0] + "\r\n" + form.SearchResults[3] + "\r\n");

        form.ListView1->selectionModel()->clear();
        // Copy with nothing selected still sets the clipboard, to an empty text, and so replaces
        // what was there.
        form.Copy1->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString());
    }

    void copyRefusesHugeSelections() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "huge.log", NumberedLines(3000)));
        // The limit is lowered so that 3000 short rows exceed it; the real limit would need a huge
        // file.
        form.CopyByteLimit = 1000;
        // A known text on the clipboard shows whether a refused copy left it alone. Several cases
        // below use the same means.
        QApplication::clipboard()->setText("kept");
        form.ListView1->selectAllRows();
        const QString seen = HandleNextModal([&] { form.Copy1->trigger(); });
        QVERIFY2(seen.contains("more than 1,000 bytes of text"), qPrintable(seen));
        QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // Results refer to the searched file: once it changes, the list marks its rows and Copy,
    // Show Line and Save refuse, asking for a new search.
    void resultsOfAChangedFileAreRefused() {
        TAppForm form;
        const QString path = WriteFile(dir, "changing.log", NumberedLines(50));
        form.DosyaAc(path);
        form.Edit1->setText("line 4");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(11));
        QCOMPARE(Cell(form, 1), QString("line 40"));
        QFile file(path);
        // Appending leaves the bytes of the eleven results where they were. The results must count
        // as stale all the same, because the file as a whole changed.
        QVERIFY(file.open(QIODevice::Append));
        file.write("line 4 more\n");
        file.close();

        form.ListView1->viewport()->repaint(); // the hint reads the rows on screen anew
        QVERIFY(Cell(form, 5).startsWith("[The file changed since the search."));
        form.ListView1->selectAllRows();
        QApplication::clipboard()->setText("kept");
        const QString copied = HandleNextModal([&] { form.Copy1->trigger(); });
        QVERIFY2(copied.contains("Search again"), qPrintable(copied));
        QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
        const QString shown = HandleNextModal([&] { form.ShowLine1->trigger(); });
        QVERIFY2(shown.contains("Search again"), qPrintable(shown));
        // A refused Show Line must not leave an empty window behind as a child of the form.
        QVERIFY(form.findChildren<TFormShowLine*>().isEmpty());

        // Save: the file dialog is accepted, then the refusal is reported.
        const QString target = dir.filePath("never.txt");
        form.SaveDialog1->selectFile(target);
        QString refusal;
        QTimer poll;
        // Saving opens two dialogs in turn, the file dialog and then the refusal, so one poll
        // handles both. The message box is looked for first because it is a QDialog as well and
        // would otherwise be accepted as if it were the file dialog.
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                refusal = box->text();
                box->reject();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
            }
        });
        expectingModal = true;
        poll.start(10);
        form.ButtonSave->click();
        expectingModal = false;
        QVERIFY2(refusal.contains("Search again"), qPrintable(refusal));
        // The target must not exist at all, so the refusal has to come before the file is created.
        QVERIFY(!QFile::exists(target));

        form.ButtonSearch->click(); // a new search reads the file as it is now
        QCOMPARE(form.SearchResults.size(), qint64(12));
        QCOMPARE(Cell(form, 11), QString("line 4 more"));
    }

    void searchStopsQuietlyAtTheMemoryBudget() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "budget.log", NumberedLines(5000)));
        // The budget is divided by the cost of one reference, which gives the exact number of
        // results at which the search must stop.
        form.SearchMemoryBudget = 4096;
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), 4096 / SearchResultList::kBytesPerReference);
        QCOMPARE(form.StatusPanel0->text(), "Found: " + FormatCount(form.SearchResults.size()));
        QVERIFY(form.StatusPanel2->text().endsWith("(stopped early: out of memory)"));
        QCOMPARE(form.SearchResults.last(),
                 "line " + QString::number(form.SearchResults.size() - 1));
        QVERIFY(form.ButtonSave->isEnabled());
    }

    // A load, a search and its highlights, Clear and another load signal changes of the list's
    // rows over the rows on screen alone: a view walks every row of the range it is given.
    void listChangesCoverShownRowsOnly() {
        TAppForm form;
        form.resize(600, 400);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Faults are collected as text because a failing QVERIFY inside the lambda would leave
        // just the lambda, not the case.
        QStringList faults;
        int changes = 0;
        connect(form.ListView1->model(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to) {
                    ++changes;
                    const int first = form.ListView1->firstVisibleRow();
                    const int last = form.ListView1->lastVisibleRow();
                    // The visible range is taken at the moment of the signal, since each load and
                    // search changes what is on screen.
                    if (from.row() < first || to.row() > last)
                        faults << QStringLiteral("rows %1 to %2 while %3 to %4 were shown")
                                      .arg(from.row())
                                      .arg(to.row())
                                      .arg(first)
                                      .arg(last);
                });
        const QString big = WriteFile(dir, "shown.log", NumberedLines(20'000));
        form.DosyaAc(big);
        // Lets queued work and painting run now, so that their signals are counted against the
        // state this step left.
        QApplication::processEvents();
        form.Edit1->setText("line 1");
        form.ButtonSearch->click();
        QVERIFY(form.SearchResults.size() > 1000);
        QApplication::processEvents();
        form.CheckBoxRegex->setChecked(true);
        form.Edit1->setText("line [12]");
        form.ButtonSearch->click();
        QApplication::processEvents();
        form.Clear1->trigger();
        form.DosyaAc(WriteFile(dir, "shown-other.log", NumberedLines(3)));
        form.DosyaAc(big);
        QApplication::processEvents();
        // Without this check the case would also pass if no signal arrived at all.
        QVERIFY(changes > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    }

    void showLineWindow() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "show.log", NumberedLines(20)));
        auto select = [&](int row) {
            form.ListView1->selectionModel()->select(form.ListView1->model()->index(row, 0),
                                                     QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
        };
        select(9);
        select(4);
        form.ShowLine1->trigger();
        form.ShowLine1->trigger();
        const auto windows = form.findChildren<TFormShowLine*>();
        // Each call opens a window of its own; an open one is not reused.
        QCOMPARE(windows.size(), 2);
        TFormShowLine* window = windows.first();
        QCOMPARE(window->Memo1->toPlainText(), QString("line 4"));
        QCOMPARE(window->windowTitle(), QString("Show Line"));
        QVERIFY(window->CheckBox1->isChecked());
        window->CheckBox1->click();
        QCOMPARE(window->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(window->isVisible());
        QTest::keyClick(window->Memo1, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    // A row past the row limit shows cut, with its length; Show Line and Copy read it whole,
    // and refuse past the copy limit, naming it, from file rows and from results alike.
    void longRowsShowCutAndGiveWholeLines() {
        TAppForm form;
        const qint64 limit = rillview::kRowCharLimit;
        // The line is 18 characters past the limit: 5 for "begin", 10 extra and 3 for "end". The
        // marker's 1,048,594 thus stands for a limit of 1,048,576, and the distinct ends reveal
        // whether the start or the tail was lost.
        const QByteArray longLine = "begin" + QByteArray(limit + 10, 'w') + "end";
        form.DosyaAc(WriteFile(dir, "long.log", "short\n" + longLine + "\nlast\n"));
        const QString cut = QString::fromLatin1(longLine.left(limit)) +
                            rillview::RowContinuesMarker(longLine.size());
        QCOMPARE(Cell(form, 0), QString("short"));
        QVERIFY(Cell(form, 1) == cut);
        QVERIFY(Cell(form, 1).endsWith("[line continues: 1,048,594 characters in all]"));

        auto selectOnly = [&](int row) {
            form.ListView1->selectionModel()->clear();
            form.ListView1->selectionModel()->select(form.ListView1->model()->index(row, 0),
                                                     QItemSelectionModel::Select |
                                                         QItemSelectionModel::Rows);
        };
        // Returns the text only if exactly one window is open, and deletes what it found, so that
        // the next call and the emptiness checks below start from none.
        auto shownText = [&] {
            form.ShowLine1->trigger();
            const auto windows = form.findChildren<TFormShowLine*>();
            const QString text = windows.size() == 1 ? windows.front()->ShownText() : QString();
            qDeleteAll(windows);
            return text;
        };
        // The same steps run over file rows and over results. The long line is row 1 in the file,
        // but row 0 among the results, where it is the single match.
        for (const bool results : {false, true}) {
            if (results) {
                form.Edit1->setText("begin");
                form.ButtonSearch->click();
                QCOMPARE(form.SearchResults.size(), qint64(1));
                form.ListView1->viewport()->repaint();
                QVERIFY(Cell(form, 0) == cut);
            }
            const int row = results ? 0 : 1;
            selectOnly(row);
            QVERIFY(shownText() == QString::fromLatin1(longLine));
            form.Copy1->trigger();
            QVERIFY(QApplication::clipboard()->text() == QString::fromLatin1(longLine + "\r\n"));

            // 1 MiB is 1,048,576 bytes, just under the line's 1,048,594, so the line is refused
            // while the limit can be named as a round figure.
            form.CopyByteLimit = 1024 * 1024;
            QApplication::clipboard()->setText("kept");
            const QString copied = HandleNextModal([&] { form.Copy1->trigger(); });
            QVERIFY2(copied.contains("1 MiB"), qPrintable(copied));
            QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
            const QString shown = HandleNextModal([&] { form.ShowLine1->trigger(); });
            QVERIFY2(shown.contains("1 MiB"), qPrintable(shown));
            QVERIFY(form.findChildren<TFormShowLine*>().isEmpty());
            form.CopyByteLimit = qint64(256) * 1024 * 1024;
            // Show Line has a lower limit of its own, with the same message; Copy keeps its own.
            form.ShowLineByteLimit = 1024 * 1024;
            const QString refused = HandleNextModal([&] { form.ShowLine1->trigger(); });
            QVERIFY2(refused.contains("larger than 1 MiB"), qPrintable(refused));
            QVERIFY(form.findChildren<TFormShowLine*>().isEmpty());
            form.Copy1->trigger();
            QVERIFY(QApplication::clipboard()->text() == QString::fromLatin1(longLine + "\r\n"));
            // Both limits are back at their larger values here, because the second pass begins by
            // expecting the whole line from Show Line and Copy.
            form.ShowLineByteLimit = qint64(16) * 1024 * 1024;
        }
    }

    // A named pipe is refused at once with its name, whichever way it is opened.
    // A long line is held in blocks, which the memo lays out only when shown; what it shows,
    // copies and marks is still the line's own text.
    void showLineHoldsLongTextInBlocks_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("blocks");
        QTest::newRow("short: one block") << 1000 << 1;
        QTest::newRow("just under the start of blocks")
            << int(TFormShowLine::kBlockedFrom) - 1 << 1;
        // The expected count is the length divided by the block size, rounded up: a remainder
        // still needs a block of its own.
        QTest::newRow("long") << 100'000
                              << (100'000 + int(TFormShowLine::kBlockChars) - 1) /
                                     int(TFormShowLine::kBlockChars);
    }
    void showLineHoldsLongTextInBlocks() {
        QFETCH(int, length);
        QFETCH(int, blocks);
        QString text;
        // Consecutive numbers make the text differ along its length, so a lost, doubled or shifted
        // block cannot go unnoticed as it could in a repeated letter.
        for (int i = 0; text.size() < length; ++i)
            text += QString::number(i) + u' ';
        text.truncate(length);
        TFormShowLine window;
        window.SetLineText(text);
        window.show();
        // The block count is an inner matter of the memo. ShownText() must join the blocks again
        // without adding any character between them.
        QCOMPARE(window.Memo1->document()->blockCount(), blocks);
        QVERIFY(window.ShownText() == text);
        // A stretch across the first block's end: marked and copied as the line holds it.
        const qsizetype from = std::min<qsizetype>(TFormShowLine::kBlockChars - 3, length - 10);
        // For the long row the span starts 3 characters before the first block's end and is 7
        // long, so 4 characters fall into the next block. For short texts the start is held back
        // to keep the span inside the line.
        window.Highlight({rillview::TextSpan{from, 7}});
        const auto marks = window.Memo1->extraSelections();
        QCOMPARE(marks.size(), 1);
        // A selection across blocks contains Qt's paragraph separator, which is not part of the
        // line. It is removed here by hand, whereas the copy below must leave it out by itself.
        QCOMPARE(marks[0].cursor.selectedText().remove(QChar::ParagraphSeparator),
                 text.mid(from, 7));
        window.Memo1->setTextCursor(marks[0].cursor);
        window.Memo1->copy();
        QCOMPARE(QApplication::clipboard()->text(), text.mid(from, 7));
    }

    void dropOpensFilesInTurn() {
        TAppForm form;
        QTemporaryDir folder;
        const QString first = WriteFile(dir, "first.log", "1\n");
        const QString second = WriteFile(dir, "second.log", "1\n2\n");
        // A folder stands between the two files, so the check shows that it does not keep the
        // later one from opening. The last file opened remains the current one.
        form.WMDropFiles({first, folder.path(), second});
        QCOMPARE(form.CurrentLogFile, second);
        QCOMPARE(form.LineCount, qint64(2));
        // A file that cannot be opened is skipped without a message.
        form.WMDropFiles({dir.filePath("nothing-here.log")});
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A name that is not UTF-8 reaches its file from the command line's bytes and from a drop's
    // raw uri-list; the label shows its other bytes as U+FFFD.
    void namesThatAreNotUtf8Open() {
        // The two bytes never occur in valid UTF-8, so the name cannot be rebuilt from ordinary
        // text. The file has to be renamed, opened and removed through its bytes.
        const QByteArray bytes = QFile::encodeName(dir.path()) + "/bad\xff\xfe.log";
        {
            QFile file(QString::fromLatin1(bytes)); // a stand-in name, renamed by its bytes below
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x\ny\n");
        }
        QCOMPARE(
            ::rename(QFile::encodeName(QString::fromLatin1(bytes)).constData(), bytes.constData()),
            0);
        const char* argv[] = {"rillview", bytes.constData()};
        TAppForm fromArguments;
        fromArguments.CommandLine = rillview::ArgumentsOf(2, argv);
        QTRY_COMPARE(fromArguments.LineCount, qint64(2));
        // Compares the native bytes, since the label's text has U+FFFD for both bad bytes and
        // cannot tell one such name from another.
        QCOMPARE(rillview::NativeFileName(fromArguments.CurrentLogFile), bytes);
        QVERIFY(fromArguments.Label1->text().endsWith(QStringLiteral("/bad\ufffd\ufffd.log")));

        TAppForm dropped;
        auto* data = new QMimeData;
        // The slashes are exempt from encoding, so the path's structure stays readable, while the
        // bad bytes travel as %FF and %FE.
        data->setData("text/uri-list", "file://" + bytes.toPercentEncoding("/") + "\r\n");
        // As a drag over the window delivers them: the drop goes where the entry was accepted.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dropped, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dropped, &drop);
        // The events merely point to the data and do not own it, so it is deleted by hand, after
        // the drop has been handled.
        delete data;
        QCOMPARE(dropped.LineCount, qint64(2));
        QCOMPARE(rillview::NativeFileName(dropped.CurrentLogFile), bytes);
        ::unlink(bytes.constData()); // QTemporaryDir cannot name it
    }

    void commandLineOpensFirstArgument() {
        TAppForm form;
        // Set right after construction and before the event loop runs, so it is in place when
        // TimerParam fires. The second argument must not be opened; if it were, the count would
        // not stay at 3.
        form.CommandLine = {WriteFile(dir, "arg.log", "a\nb\nc\n"), dir.filePath("ignored")};
        QTRY_COMPARE(form.LineCount, qint64(3));
        QVERIFY(!form.TimerParam->isActive());

        // A bad path is not checked first: the load fails with its error report.
        TAppForm second;
        second.CommandLine = {dir.filePath("no-such.log")};
        // The wait spans several of the timer's 100 ms ticks, so the load starts and fails within
        // the watched stretch.
        const QString seen = HandleNextModal([] { QTest::qWait(300); });
        QVERIFY2(seen.contains("no-such.log"), qPrintable(seen));
    }

    void helpAddress() {
        TAppForm form;
        // The address depends on this variable, which the process shares with the other cases. The
        // value found is put back at the end so that they keep using their own host.
        const QByteArray testHost = qgetenv("RILLVIEW_SERVICE_HOST");
        qunsetenv("RILLVIEW_SERVICE_HOST");
        QCOMPARE(form.HelpAddress(), QString("http://rillview.example/help/rillview/"));
        qputenv("RILLVIEW_SERVICE_HOST", "127.0.0.1:8080");
        QCOMPARE(form.HelpAddress(), QString("http://127.0.0.1:8080/help/rillview/"));
        qputenv("RILLVIEW_SERVICE_HOST", testHost);
    }

    // A desktop without a browser: the user is told the address to open by hand.
    void helpThatCannotOpenGivesTheAddress() {
        TAppForm form;
        QStringList opened;
        bool desktopOpens = true;
        // Replaces the call to the desktop, so no browser starts. The flag is captured by
        // reference, which lets the same hook succeed first and fail later.
        form.OpenInDesktop = [&](const QUrl& url) {
            opened << url.toString();
            return desktopOpens;
        };
        form.Help2->trigger();
        QCOMPARE(opened, QStringList{form.HelpAddress()});

        desktopOpens = false;
        const QString seen = HandleNextModal([&] { form.Help2->trigger(); });
        QCOMPARE(seen, "Online Help|No web browser could open this address. Open it by hand:\n\n" +
                           form.HelpAddress());
        QCOMPARE(opened.size(), 2);
    }

    void longPathShownElidedInTheMiddle() {
        // Two folders of 70 characters each make the path wider than the label, while each part
        // stays below the usual limit of 255 bytes for one name.
        const QString folder = dir.filePath(QString(70, 'a') + '/' + QString(70, 'b'));
        QVERIFY(QDir().mkpath(folder));
        const QString path = testenv::WriteFile(folder + "/end.log", "1\n");
        TAppForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int width = form.width();
        form.DosyaAc(path);
        // A label that asked for the width of its full text would widen the window, so the width
        // before and after the load must agree.
        QCOMPARE(form.width(), width);

        rillview::PathLabel* label = form.Label1;
        // text() keeps the full path and ShownText() gives the elided one. Code that needs the
        // path must use the former.
        QCOMPARE(label->text(), path);
        QCOMPARE(label->toolTip(), path);
        const QString shown = label->ShownText();
        QVERIFY2(shown.startsWith(path.left(8)) && shown.endsWith("/end.log") &&
                     shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());

        // What is painted is the shortened path: the same pixels as a label holding just that.
        QLabel reference(shown);
        reference.setFont(label->font());
        reference.setAlignment(label->alignment());
        reference.setContentsMargins(label->contentsMargins());
        reference.resize(label->size());
        const auto pixels = [](QWidget* widget) {
            return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        QCOMPARE(pixels(label), pixels(&reference));

        // A short text is shown whole.
        form.Clear1->trigger();
        QCOMPARE(label->ShownText(), QString("[None]"));
        QCOMPARE(label->toolTip(), QString("[None]"));
    }

    void windowsUseTheApplicationIcon() {
        TAppForm form;
        const QList<QSize> sizes = form.windowIcon().availableSizes();
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    }

    void analyzeSnapshots() {
        TAppForm form;
        form.DosyaAc(WriteFile(dir, "big.log", NumberedLines(5000)));
        // Moves the rows from 3000 on to the front of the cache, so that the analysis shows which
        // rows it takes, and in which order.
        form.ListView1DataHint(3000, 3009);
        form.StartAnalyzeLog("apache");
        auto windows = form.findChildren<TFormAnalyzeLog*>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->MyData->size(), qint64(1000));
        QCOMPARE((*windows[0]->MyData)[0], QString("line 3000"));
        QCOMPARE(windows[0]->windowTitle(), form.Label1->text());

        form.Edit1->setText("line 49");
        form.ButtonSearch->click();
        form.WindowsEventsLogFile1->trigger();
        windows = form.findChildren<TFormAnalyzeLog*>();
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows[1]->MyData->Texts(), form.SearchResults.Texts());
        QCOMPARE(windows[1]->LogType, QString("evtx"));
    }

    // Over results the window keeps references: it opens at once, stays as it was when the main
    // window searches again, and refuses to present lines of a file that changed since.
    void analyzeOverResultsReadsTheFile() {
        TAppForm form;
        const QString path = WriteFile(dir, "analyze-refs.log", NumberedLines(3000));
        form.DosyaAc(path);
        form.Edit1->setText("line 2");
        form.ButtonSearch->click();
        const qint64 found = form.SearchResults.size();
        QCOMPARE(found, qint64(1111));
        form.ApacheLogFile1->trigger();
        TFormAnalyzeLog* window = form.findChildren<TFormAnalyzeLog*>().last();
        const auto* references = dynamic_cast<const SearchResultList*>(window->MyData.get());
        // The results hold references into the file and no texts. This is what makes the later
        // refusals necessary: a changed file leaves nothing to show the old lines from.
        QVERIFY(references && !references->keepsTexts());
        auto* list = window->findChild<RowView*>("ListView1");
        QCOMPARE(list->model()->rowCount(), int(found));
        list->scrollToBottom();
        list->viewport()->repaint();
        QCOMPARE(list->model()->index(int(found) - 1, 1).data().toString(), QString("2999"));

        form.Edit1->setText("line 1");
        form.ButtonSearch->click();
        QCOMPARE(window->MyData->size(), found);
        QCOMPARE(window->MyData->last(), QString("line 2999"));
        auto* combo = window->findChild<QComboBox*>("ComboBox1");
        combo->setCurrentIndex(combo->findText("IP Address"));
        window->findChild<QPushButton*>("Button1")->click();
        const auto counts = window->findChildren<TFormListLog*>();
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts[0]->MyDataList.size(), 1);
        QCOMPARE(counts[0]->MyDataList[0].Text, QString("line"));
        // The address is the first field of a line, and here every line begins with "line". The
        // 1111 rows therefore collapse into one entry that counts them all.
        QCOMPARE(counts[0]->MyDataList[0].Count, qint32(found));

        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("line 2 more\n");
        file.close();
        list->scrollToTop(); // rows shown again after the change are marked, cached or not
        QVERIFY(list->model()->index(0, 0).data().toString().startsWith("The file changed"));
        list->selectAllRows();
        QApplication::clipboard()->setText("kept");
        const QString copied =
            HandleNextModal([&] { window->findChild<QAction*>("Copy1")->trigger(); });
        QVERIFY2(copied.contains("Search again"), qPrintable(copied));
        QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
        const QString listed =
            HandleNextModal([&] { window->findChild<QPushButton*>("Button1")->click(); });
        QVERIFY2(listed.contains("Search again"), qPrintable(listed));
        // Still the one window from before the change: the refused listing must not open another.
        QCOMPARE(window->findChildren<TFormListLog*>().size(), 1);
    }
};

RILLVIEW_UI_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
