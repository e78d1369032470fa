#include "formtest.h"
#include "uitestenv.h"

#include <archive.h>
#include <archive_entry.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <thread>

#include "identity/startup.h"
#include "logdata/sources/scratchfolder.h"
#include "ui/analyzelog.h"
#include "ui/logpane.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

QString Cell(TAppForm& form, int row) {
    return form.ListView1->model()->index(row, 0).data(Qt::DisplayRole).toString();
}

QByteArray NumberedLines(int count, const char* word) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += word + (' ' + QByteArray::number(i)) + (i % 4 ? " ok\n" : " key\n");
    return bytes;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes xz makes of `text`.
QByteArray Xz(const QByteArray& text) {
    QByteArray out(text.size() + 65536, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_xz(writer);
    archive_write_set_format_raw(writer);
    archive_write_open_memory(writer, out.data(), std::size_t(out.size()), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_size(entry, text.size());
    archive_write_header(writer, entry);
    archive_write_data(writer, text.constData(), std::size_t(text.size()));
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    out.truncate(qsizetype(used));
    return out;
}

// A job control that stops at its first step until released or cancelled.
class HeldControl : public JobControl {
public:
    HeldControl(std::atomic<bool>& release, std::atomic<bool>& reached)
        : release_(release), reached_(reached) {}

protected:
    void Stepped() override {
        reached_ = true;
        while (!release_ && !cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool>& release_;
    std::atomic<bool>& reached_;
};

// Holds the jobs of one tab's runner at their first step while it lives.
struct HeldJobs {
    explicit HeldJobs(JobRunner* jobs) : jobs_(jobs) {
        jobs_->SetControlFactory(
            [this] { return std::make_unique<HeldControl>(release, reached); });
    }
    ~HeldJobs() {
        release = true;
        if (jobs_) // a closed tab's runner is gone with it
            jobs_->SetControlFactory({});
    }
    std::atomic<bool> release{false};
    std::atomic<bool> reached{false};

private:
    QPointer<JobRunner> jobs_;
};

} // namespace

// Several logs at once, one tab each: every tab keeps its own log, encoding, search, results,
// follow state, line numbers and place; the names tests and handlers use mean the current tab;
// a tab's job never holds up another tab; each tab's scratch files are its own.
class TestTabs : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void oneTabShowsTheSpecifiedWindow() {
        TAppForm form;
        form.show();
        QCOMPARE(form.TabCount(), 1);
        QCOMPARE(form.CurrentTab(), 0);
        QCOMPARE(form.findChild<QTabBar*>("LogTabs"), form.LogTabs);
        QVERIFY(!form.LogTabs->isVisible());
        QCOMPARE(form.OpenInNewTab1->text(), QString("Open in New Tab..."));
        QCOMPARE(form.OpenInNewTab1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        QCOMPARE(form.CloseTab1->text(), QString("Close Tab"));
        QCOMPARE(form.CloseTab1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));

        // Close Tab on the last tab clears it as Clear does.
        form.DosyaAc(files_.Write(NumberedLines(10, "only")));
        form.CloseTab1->trigger();
        QCOMPARE(form.TabCount(), 1);
        QVERIFY(form.CurrentLogFile.isEmpty());
        QCOMPARE(form.Label1->text(), QString("[None]"));
        QCOMPARE(form.ListView1->model()->rowCount(), 0);
        QVERIFY(!form.LogTabs->isVisible());
    }

    // The contract's names and the frame's controls follow SetCurrentTab, both ways.
    void eachTabKeepsItsOwnState() {
        TAppForm form;
        form.show();
        const QString first = files_.Write(NumberedLines(3000, "first"));
        const QString second = files_.Write(NumberedLines(5, "second"));
        form.DosyaAc(first);
        form.Edit1->setText("first 1");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(1111));
        form.LineNumbers1->setChecked(true);
        form.ListView1->selectSingleRow(7);
        RowView* firstList = form.ListView1;

        QCOMPARE(form.OpenInNewTab(second), 1);
        QCOMPARE(form.TabCount(), 2);
        QCOMPARE(form.CurrentTab(), 1);
        QVERIFY(form.LogTabs->isVisible());
        form.UTF81->trigger();
        form.CheckBox1->setChecked(true);
        QCOMPARE(form.CurrentLogFile, second);
        QCOMPARE(form.LineCount, qint64(5));
        QVERIFY(!form.ResultsMode);
        QVERIFY(form.SearchResults.isEmpty());
        QCOMPARE(form.TextEncoding, TextEncoding::Utf8);
        QVERIFY(form.UTF81->isChecked());
        QVERIFY(form.Edit1->text().isEmpty());
        QVERIFY(!form.LineNumbers1->isChecked());
        QVERIFY(form.ListView1 != firstList);
        QCOMPARE(form.findChild<QAbstractItemView*>("ListView1"), form.ListView1);
        QCOMPARE(form.RowCache[4].rowtext, QString("second 4 key"));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 5"));
        QCOMPARE(form.Label1->text(), second);
        QCOMPARE(form.LogTabs->tabText(1), QFileInfo(second).fileName());
        QCOMPARE(form.LogTabs->tabToolTip(1), second);

        form.SetCurrentTab(0);
        QCOMPARE(form.CurrentLogFile, first);
        QCOMPARE(form.LineCount, qint64(3000));
        QVERIFY(form.ResultsMode);
        QCOMPARE(form.SearchResults.size(), qint64(1111));
        QCOMPARE(form.SearchResults[0], QString("first 1 ok"));
        QCOMPARE(form.TextEncoding, TextEncoding::Ansi);
        QVERIFY(form.NoEncoding1->isChecked());
        QCOMPARE(form.Edit1->text(), QString("first 1"));
        QVERIFY(!form.CheckBox1->isChecked());
        QVERIFY(form.LineNumbers1->isChecked());
        QCOMPARE(form.ListView1, firstList);
        QCOMPARE(form.findChild<QAbstractItemView*>("ListView1"), form.ListView1);
        QCOMPARE(form.ListView1->firstSelectedRow(), qint64(7));
        QCOMPARE(form.StatusPanel0->text(), "Found: " + FormatCount(1111));
        QCOMPARE(form.Document, form.Pane(0)->Document());
        QCOMPARE(form.Jobs, form.Pane(0)->Jobs());

        // What a test writes through the names belongs to the current tab.
        form.CurrentLogFile = files_.filePath("renamed.log");
        form.SetCurrentTab(1);
        QCOMPARE(form.CurrentLogFile, second);
        QVERIFY(form.CheckBox1->isChecked());
        form.SetCurrentTab(0);
        QCOMPARE(form.CurrentLogFile, files_.filePath("renamed.log"));
        QCOMPARE(form.Document->CurrentLogFile(), files_.filePath("renamed.log"));
    }

    // Three tabs, two of them event logs: each converted log has its own scratch file and rows,
    // and closing a tab removes its scratch file.
    void eventLogsInTwoTabsKeepTheirOwnRows() {
        TAppForm form;
        QTemporaryDir copies;
        const QString one = copies.filePath("one.evtx");
        const QString two = copies.filePath("two.evtx");
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__new-user-security.evtx"), one));
        QVERIFY(QFile::copy(testenv::Fixture("evtx/omer__Application_no_crc32.evtx"), two));
        form.DosyaAc(one);
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.csv");
        const QString firstRow = Cell(form, 0);
        const qint64 firstLines = form.LineCount;

        QCOMPARE(form.OpenInNewTab(two), 1);
        const QString own = form.CurrentLogFile;
        QVERIFY2(own.startsWith(DataFolder + "temp-") && own.endsWith(".csv"), qPrintable(own));
        QVERIFY(QFile::exists(own));
        QCOMPARE(form.Label1->text(), two);
        QVERIFY(Cell(form, 0) != firstRow);
        QCOMPARE(form.OpenInNewTab(files_.Write("plain\n")), 2);
        QCOMPARE(form.LogTabs->count(), 3);

        form.SetCurrentTab(0);
        QCOMPARE(Cell(form, 0), firstRow);
        QCOMPARE(form.LineCount, firstLines);
        QCOMPARE(form.Label1->text(), one);

        form.CloseTab(1);
        QCOMPARE(form.TabCount(), 2);
        QTRY_VERIFY(!QFile::exists(own));
        QVERIFY(QFile::exists(DataFolder + "temp.csv"));
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.csv");
        form.SetCurrentTab(1);
        QCOMPARE(form.LineCount, qint64(1));
    }

    // One tab's load is held partway by its job control; meanwhile another tab is read,
    // scrolled and searched, and its status stays its own.
    void oneTabIsReadWhileAnotherLoads() {
        TAppForm form;
        form.show();
        form.DosyaAc(files_.Write(NumberedLines(2000, "near")));
        const QString big = files_.Write(NumberedLines(200000, "far")); // about 50 blocks
        form.OpenInNewTab(files_.Write("small\n"));
        LogPane* loading = form.CurrentPane();
        HeldJobs held(form.Jobs);
        loading->Open(big); // from the event loop's side: it starts and returns
        QTRY_VERIFY(held.reached);
        QVERIFY(loading->Busy());
        QTRY_VERIFY(!form.LogTabs->tabIcon(1).isNull()); // the busy mark
        QTRY_COMPARE(form.StatusPanel0->text(), QString("Loading..."));
        QVERIFY(!form.ButtonSearch->isEnabled());
        QTRY_VERIFY(form.Jobs->progressBar()->isVisible());

        form.SetCurrentTab(0);
        QVERIFY(!form.Jobs->progressBar()->isVisible());
        QCOMPARE(form.LineCount, qint64(2000));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 2,000"));
        QTest::keyClick(form.ListView1, Qt::Key_End, Qt::ControlModifier);
        form.ListView1->viewport()->repaint();
        QCOMPARE(Cell(form, 1999), QString("near 1999 ok"));
        form.Edit1->setText("key");
        form.ButtonSearchClick(form.ButtonSearch);
        QCOMPARE(form.SearchResults.size(), qint64(500));
        // Escape here stops nothing of the other tab.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(loading->Busy());

        held.release = true;
        QTRY_VERIFY(!loading->Busy());
        QTRY_VERIFY(form.LogTabs->tabIcon(1).isNull());
        QCOMPARE(form.StatusPanel0->text(), "Found: " + FormatCount(500));
        QCOMPARE(form.LineCount, qint64(2000));
        form.SetCurrentTab(1);
        QCOMPARE(form.LineCount, qint64(200000));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 200,000"));
        QVERIFY(form.ButtonSearch->isEnabled());
    }

    // Closing a tab stops its job; its windows close with it.
    void closingATabStopsItsJobAndItsWindows() {
        TAppForm form;
        form.DosyaAc(files_.Write(NumberedLines(100, "kept")));
        form.OpenInNewTab(files_.Write(NumberedLines(100, "analysed")));
        form.StartAnalyzeLog("apache");
        QPointer<TFormAnalyzeLog> window = form.findChildren<TFormAnalyzeLog*>().last();
        QVERIFY(window && window->isVisible());
        QPointer<LogPane> closing = form.CurrentPane();
        HeldJobs held(form.Jobs);
        closing->Open(files_.Write(NumberedLines(200000, "never")));
        QTRY_VERIFY(held.reached);
        form.CloseTab1->trigger();
        QCOMPARE(form.TabCount(), 1);
        QCOMPARE(form.CurrentLogFile, form.Pane(0)->Document()->CurrentLogFile());
        QCOMPARE(form.LineCount, qint64(100));
        QTRY_VERIFY(closing.isNull());
        QVERIFY(window.isNull());
    }

    // The fault two windows showed: window A opened a compressed access log, window B (another
    // process, on the same data folder) a compressed syslog. B's unpacked copy is its own, and
    // A still shows, counts and searches its access log.
    void twoProcessesOnOneDataFolder() {
        TAppForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString access = testenv::WriteFile(
            files_.filePath("access.log.xz"), Xz(ReadAll(testenv::Fixture("apache/access.log"))));
        QByteArray syslog;
        int sshd = 0;
        for (int i = 0; i < 2000; ++i) {
            const bool isSshd = i % 3 == 0;
            sshd += isSshd;
            syslog += "May 19 03:05:" + QByteArray::number(i % 60).rightJustified(2, '0') +
                      " host " + (isSshd ? "sshd[4242]: Accepted key" : "cron[17]: job done") +
                      " " + QByteArray::number(i) + "\n";
        }
        const QString syslogXz = testenv::WriteFile(files_.filePath("syslog.xz"), Xz(syslog));
        form.DosyaAc(access);
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.log");
        QCOMPARE(form.LineCount, qint64(10000));

        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QStringLiteral(RILLVIEW_EXECUTABLE), {syslogXz});
        QVERIFY(other.waitForStarted());
        // Its unpacked copy appears under a name of its own once whole.
        const QString pattern = QStringLiteral("temp-%1-*.log").arg(other.processId());
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(DataFolder).entryList({pattern}, QDir::Files).isEmpty(),
                                 30000);
        const QString theirs =
            DataFolder + QDir(DataFolder).entryList({pattern}, QDir::Files).first();
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(theirs), syslog, 30000);

        QCOMPARE(ReadAll(DataFolder + "temp.log"), ReadAll(testenv::Fixture("apache/access.log")));
        QCOMPARE(form.LineCount, qint64(10000));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 10,000"));
        QCOMPARE(form.Label1->text(), access);
        QVERIFY(form.GoToLine(5000));
        form.ListView1->viewport()->repaint();
        const QList<QByteArray> lines = ReadAll(testenv::Fixture("apache/access.log")).split('\n');
        QCOMPARE(Cell(form, 4999), QString::fromLatin1(lines[4999]));
        form.Edit1->setText("Googlebot");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(543));
        // Nine lines of the access log name sshd; none of B's 667 is among them.
        form.Edit1->setText("sshd");
        form.ButtonSearch->click();
        QCOMPARE(form.SearchResults.size(), qint64(9));

        // B dies without cleaning up; the next start removes what it left.
        other.kill();
        QVERIFY(other.waitForFinished());
        QVERIFY(QFile::exists(theirs));
        ScratchFolder::Start(DataFolder);
        QVERIFY(!QFile::exists(theirs));
        QVERIFY(QFile::exists(DataFolder + "temp.log"));
        QCOMPARE(sshd, 667);
    }

    // The tab bar: files dropped on it open in tabs of their own, a middle click closes a tab,
    // Ctrl+Tab and Ctrl+Shift+Tab switch, and the tabs can be moved.
    void theTabBarOpensClosesAndSwitches() {
        TAppForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QString zero = files_.Write("zero\n");
        form.DosyaAc(zero);
        QTemporaryDir folder;
        const QString a = files_.Write("a\n");
        const QString b = files_.Write("b\nb\n");
        form.DropOnTabs({a, folder.path(), b});
        QCOMPARE(form.TabCount(), 3);
        QCOMPARE(form.CurrentTab(), 2);
        QCOMPARE(form.CurrentLogFile, b);
        QCOMPARE(form.LineCount, qint64(2));

        QTest::keyClick(&form, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(form.CurrentTab(), 0);
        QTest::keyClick(&form, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(form.CurrentTab(), 2);

        form.LogTabs->moveTab(2, 0);
        QCOMPARE(form.CurrentTab(), 0);
        QCOMPARE(form.Pane(0)->Document()->CurrentLogFile(), b);
        form.SetCurrentTab(1);
        QCOMPARE(form.CurrentLogFile, zero);

        QTest::mouseClick(form.LogTabs, Qt::MiddleButton, {}, form.LogTabs->tabRect(2).center());
        QCOMPARE(form.TabCount(), 2);
        QCOMPARE(form.Pane(1)->Document()->CurrentLogFile(), zero);
    }

    // A tab shows a file's name as its characters: "&" is no mnemonic, "<...>" no markup.
    void tabsShowNamesAsText() {
        TAppForm form;
        const QString name = files_.filePath("a&b <img src=x><br>.log");
        testenv::WriteFile(name, "x\n");
        QCOMPARE(form.OpenInNewTab(name), 1);
        QCOMPARE(form.LogTabs->tabText(1), QString("a&&b <img src=x><br>.log"));
        QTextDocument drawn;
        drawn.setHtml(form.LogTabs->tabToolTip(1));
        QCOMPARE(drawn.toPlainText(), name);
    }

    // File > Recent Files lists the paths opened (a compressed log's, never its scratch file),
    // newest first; one reopens in the current tab, and one that is gone is said so and left out.
    void recentFilesReopenWhatWasOpened() {
        TAppForm form;
        form.ClearRecentFiles1->trigger();
        QVERIFY(!form.ClearRecentFiles1->isEnabled());
        QCOMPARE(form.RecentFiles1->text(), QString("Recent Files"));
        const QString xz = files_.filePath("recent.log.xz");
        QVERIFY(QFile::copy(testenv::Fixture("compressed/access.log.xz"), xz));
        const QString plain = files_.Write("recent\n");
        const QString gone = files_.Write("soon gone\n");
        form.DosyaAc(gone);
        form.DosyaAc(xz);
        form.DosyaAc(plain);
        form.DosyaAc(plain); // listed once
        // A log that did not open is not listed.
        QVERIFY_THROWS_EXCEPTION(FileError, form.DosyaAc(files_.filePath("missing.log")));
        QCOMPARE(form.RecentFileList(), QStringList({plain, xz, gone}));
        QStringList items;
        for (QAction* item : form.RecentFilesMenu->actions())
            items << (item->isSeparator() ? "-" : item->text());
        QCOMPARE(items, QStringList({plain, xz, gone, "-", "Clear Recent Files"}));

        form.OpenInNewTab(files_.Write("other tab\n"));
        form.RecentFilesMenu->actions()[2]->trigger(); // the xz, into the current tab
        QCOMPARE(form.TabCount(), 2);
        QCOMPARE(form.CurrentTab(), 1);
        QCOMPARE(form.Label1->text(), xz);
        QCOMPARE(form.LineCount, qint64(2000));
        QCOMPARE(form.RecentFileList().first(), xz);

        QVERIFY(QFile::remove(gone));
        const QString said = testenv::HandleNextModal([&] { form.OpenRecentFile(gone); });
        QVERIFY2(said.contains("no longer there"), qPrintable(said));
        QVERIFY(!form.RecentFileList().contains(gone));
        QCOMPARE(form.Label1->text(), xz);
        form.ClearRecentFiles1->trigger();
        QVERIFY(form.RecentFileList().isEmpty());
    }

    // Closing the window stops every tab's job; the window closes once they have ended.
    void closingTheWindowStopsEveryTab() {
        TAppForm form;
        form.show();
        const QString big = files_.Write(NumberedLines(200000, "long"));
        HeldJobs first(form.Jobs);
        form.CurrentPane()->Open(big);
        form.OpenInNewTab(files_.Write("x\n"));
        HeldJobs second(form.Jobs);
        form.CurrentPane()->Open(big);
        QTRY_VERIFY(first.reached && second.reached);
        form.close();
        QVERIFY(form.isVisible());
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!form.Pane(0)->Busy() && !form.Pane(1)->Busy());
        QCOMPARE(form.StatusPanel0->text(), QString("Cancelled"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestTabs)
#include "test_tabs.moc"
