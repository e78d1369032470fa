#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include "analysis/columncount.h"
#include "analysis/highlightrules.h"
#include "analysis/viewersettings.h"
#include "logdata/displayformat.h"
#include "logdata/logdocument.h"
#include "logdata/rows/rowsource.h"
#include "logdata/text/encodinghint.h"
#include "ui/desktopopen.h"
#include "ui/errorreport.h"
#include "ui/logpane.h"
#include "ui/pathlabel.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStatusBar;
class QTabBar;
class QTimer;
class SearchHistory;

namespace rillview {
class JobRunner;
class LogTabBar;
class RowView;
} // namespace rillview

// The main window: the frame around one pane per open log (a tab each). It holds the menus, the
// path label, the search bar, the status bar and the tab bar, and its handlers forward to the
// current tab's pane. With one tab the tab bar is hidden and the window is the specified one.
class TAppForm : public QMainWindow {
    Q_OBJECT

    // The current tab's state, which the names below reach (declared first: it is built first).
    rillview::TabSlot CurrentTabState;

public:
    explicit TAppForm(QWidget* parent = nullptr);
    ~TAppForm() override;

    static constexpr int RowCacheSize = rillview::kRowCacheSize;
    static constexpr qint64 MaxListRows = rillview::kMaxListRows;

    // The current tab's document: its log, its state and its work without a window.
    rillview::LogDocument* Document;
    // The shared state under its own names; with several tabs they always mean the current one.
    QString& CurrentLogFile;
    qint64& LineCount;
    rillview::RowCacheItems& RowCache;
    rillview::SearchResultList& SearchResults;
    bool& ResultsMode;
    rillview::TextEncoding& TextEncoding;
    // Line starts recorded by the last count, so range reads need not start at the first byte.
    rillview::LineCheckpoints& Checkpoints;
    // Bytes SearchResults may take before a search stops quietly (16 per line found).
    qint64 SearchMemoryBudget;
    // Bytes a whole-file "List" of an Analyze window may take before its counting stops.
    qint64 ListMemoryBudget = rillview::DefaultListMemoryBudget();
    qint64 CopyByteLimit = rillview::kCopyByteLimit;
    // The most text Show Line takes (within CopyByteLimit, as UTF-16): its window takes 8 million
    // characters in about 0.15 s; a longer line is refused before it is read whole.
    qint64 ShowLineByteLimit = qint64(16) << 20;
    // Arguments after the program name; the first names a file to open at start.
    QStringList CommandLine;
    // Opens the help address; tests replace it so nothing is launched.
    rillview::DesktopOpener OpenInDesktop = rillview::OpenWithDesktop;

    // Controls, named as in the window's designer layout.
    QPushButton* ButtonLoad;
    // Shows a long path with its middle left out; text() is the whole path.
    rillview::PathLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* ButtonSearch;
    QCheckBox* CheckBox1;
    // Edit1 holds a Perl-compatible pattern while this is ticked; CheckBox1 still decides case.
    QCheckBox* CheckBoxRegex;
    // A search keeps only the records at the chosen level or worse; "All Levels" by default.
    QComboBox* ComboLevel;
    // The results are the lines that do not match.
    QCheckBox* CheckBoxExclude;
    // Search in Results (in results mode), and Back to the results before it (Alt+Left).
    QPushButton* ButtonRefine;
    QPushButton* ButtonBack;
    // Shown while several tabs are open: a search then runs over every tab of one log and opens
    // its results in a tab of their own.
    QCheckBox* CheckBoxAllTabs;
    // A bar above the list, shown only when the way of reading does not fit the file: it says
    // why and offers to reopen the file in the encoding found. It never changes the mode itself.
    QFrame* EncodingHint;
    QLabel* EncodingHintText;
    QPushButton* EncodingHintButton;
    // "Always Detect": turns Detect Automatically on.
    QPushButton* EncodingHintAlways;
    // The current tab's list.
    rillview::RowView* ListView1;
    // The current tab's list of results beside the file (View > Results Beside the File).
    rillview::RowView* ListViewResults;
    // One tab per open log, above the list; hidden while one log is open.
    QTabBar* LogTabs;
    QPushButton* ButtonSave;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QLabel* StatusPanel2;
    // The selected row's time, or the span of the selection; empty unless the log has times.
    QLabel* StatusPanelTime;
    QTimer* TimerParam;
    QTimer* TimerChecker;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    QMenu* PopupMenu1;
    // The current tab's jobs (counting, search, conversion, saving) on its document's worker,
    // with progress and Cancel.
    rillview::JobRunner* Jobs;

    QAction* Clear1;
    QAction* SelectLogFile1;
    QAction* OpenInNewTab1;
    QAction* CloseTab1;
    // File > Recent Files: the submenu's action, its items, and Clear Recent Files.
    QAction* RecentFiles1;
    QMenu* RecentFilesMenu;
    QAction* ClearRecentFiles1;
    QAction* Exit1;
    QAction* ApacheLogFile1;
    QAction* WindowsEventsLogFile1;
    QAction* NoEncoding1;
    QAction* ANSI1;
    QAction* ASCII1;
    QAction* UTF71;
    QAction* UTF81;
    QAction* BigEndianUnicode1;
    QAction* Unicode1;
    QAction* DetectEncoding1;
    QAction* UTF8Replace1;
    QAction* Help2;
    QAction* UpdateNotifications1;
    QAction* SendFeedback1;
    QAction* About1;
    QAction* Copy1;
    QAction* ShowLine1;
    // The View menu and the context menu's own additions.
    QAction* Follow1;
    QAction* Reload1;
    QAction* GoToLine1;
    QAction* LineNumbers1;
    QAction* FindNext1;
    QAction* FindPrevious1;
    QAction* ShowInFile1;
    // The log analysis: Analyze > Log Fields..., and in View the level colours, the timeline
    // strip and Go to Time.
    QAction* LogFields1;
    QAction* ColourLevels1;
    QAction* Timeline1;
    QAction* GoToTime1;
    QAction* ResultsBeside1;
    QAction* HighlightRules1;
    QAction* FixedFont1;
    QAction* AnsiColours1;
    QAction* ToggleMark1;
    QAction* NextMark1;
    QAction* PreviousMark1;
    QAction* ShowMarks1;
    QAction* ClearMarks1;
    QAction* HighlightSelection1;
    QAction* CopyPlain1;
    QAction* LogColumn1;
    // This run's searches in Edit1 (Up, Down, Alt+Down).
    SearchHistory* History;
    QAction* MergeTabs1;

    // Loading, range reading and the row cache, on the current tab. Called from code, DosyaAc
    // returns when the load has ended (and rethrows what stopped it).
    void DosyaAc(const QString& name);
    QString OkuBFS(const QString& dosyaadi, qint64 basla, qint64 bitir);
    void MyListCacheEkle(qint64 StartIndex, qint64 EndIndex);
    void StartAnalyzeLog(const QString& LogType);
    rillview::ReadMode CurrentReadMode() const;

    // Tabs. OpenInNewTab opens the log in a new tab, makes it current and returns its index once
    // the load has ended (rethrowing what stopped it; the tab stays).
    int OpenInNewTab(const QString& path);
    int TabCount() const;
    int CurrentTab() const;
    void SetCurrentTab(int index);
    // The pane of tab `index`, or the current one.
    rillview::LogPane* Pane(int index) const;
    rillview::LogPane* CurrentPane() const { return current_; }
    // Closes tab `index`: its job is stopped and its scratch files go; the last tab is cleared
    // instead, as Clear does.
    void CloseTab(int index);
    // The tabs that show one log, loaded: what a merge and a search over every tab take.
    std::vector<int> TabsOfOneLog() const;
    // Merges the logs of tabs `tabs` by time into a new tab, makes it current and returns its
    // index once the merge has ended (rethrowing what stopped it); -1 when fewer than two of
    // them show a log. MergeTabs1Click asks which tabs first.
    int MergeTabs(const std::vector<int>& tabs);
    // Searches every tab of one log with the search bar's request and shows the results in a
    // new tab (made current); returns its index once the search has ended, -1 for no log.
    int SearchAllTabs();

    // Handlers. From the event loop, a handler that starts work returns at once and its tab
    // finishes the work when the job ends; called from code outside an event loop, it returns
    // when the work has ended and rethrows what stopped it. DosyaAc, ButtonSearchClick and
    // OpenInNewTab always wait.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void ButtonLoadClick(QObject* Sender);
    void SelectLogFile1Click(QObject* Sender);
    void OpenInNewTab1Click(QObject* Sender);
    void CloseTab1Click(QObject* Sender);
    // Reopens a recent file in the current tab; one that is gone is said so and left out.
    void OpenRecentFile(const QString& path);
    void ClearRecentFiles1Click(QObject* Sender);
    // The recent files, newest first, as the submenu lists them.
    QStringList RecentFileList() const;
    void Clear1Click(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void ApacheLogFile1Click(QObject* Sender);
    void WindowsEventsLogFile1Click(QObject* Sender);
    void NoEncoding1Click(QObject* Sender);
    void ANSI1Click(QObject* Sender);
    void ASCII1Click(QObject* Sender);
    void UTF71Click(QObject* Sender);
    void UTF81Click(QObject* Sender);
    void BigEndianUnicode1Click(QObject* Sender);
    void Unicode1Click(QObject* Sender);
    void Help2Click(QObject* Sender);
    void UpdateNotifications1Click(QObject* Sender);
    void SendFeedback1Click(QObject* Sender);
    void About1Click(QObject* Sender);
    void ButtonSearchClick(QObject* Sender);
    void ButtonSaveClick(QObject* Sender);
    void Copy1Click(QObject* Sender);
    void ShowLine1Click(QObject* Sender);
    void Follow1Click(QObject* Sender);
    void Reload1Click(QObject* Sender);
    void GoToLine1Click(QObject* Sender);
    void LineNumbers1Click(QObject* Sender);
    void FindNext1Click(QObject* Sender);
    void FindPrevious1Click(QObject* Sender);
    void ShowInFile1Click(QObject* Sender);
    void LogFields1Click(QObject* Sender);
    void ColourLevels1Click(QObject* Sender);
    void Timeline1Click(QObject* Sender);
    void GoToTime1Click(QObject* Sender);
    void ButtonRefineClick(QObject* Sender);
    void ButtonBackClick(QObject* Sender);
    void ResultsBeside1Click(QObject* Sender);
    void HighlightRules1Click(QObject* Sender);
    void HighlightSelection1Click(QObject* Sender);
    void FixedFont1Click(QObject* Sender);
    void AnsiColours1Click(QObject* Sender);
    void ToggleMark1Click(QObject* Sender);
    void NextMark1Click(QObject* Sender);
    void PreviousMark1Click(QObject* Sender);
    void ShowMarks1Click(QObject* Sender);
    void ClearMarks1Click(QObject* Sender);
    void CopyPlain1Click(QObject* Sender);
    void DetectEncoding1Click(QObject* Sender);
    void UTF8Replace1Click(QObject* Sender);
    void EncodingHintAlwaysClick(QObject* Sender);
    // The lists' zoom, in steps from the default size (Ctrl+plus, Ctrl+minus, Ctrl+0).
    void Zoom(int steps);
    int ZoomSteps() const { return viewOptions_.zoom; }
    // The highlight rules every tab paints with; SetHighlightRules keeps them in the store.
    const std::vector<rillview::HighlightRule>& HighlightRuleList() const {
        return rules_->rules();
    }
    void SetHighlightRules(std::vector<rillview::HighlightRule> rules);
    void MergeTabs1Click(QObject* Sender);
    void TimerParamTimer(QObject* Sender);
    void TimerCheckerTimer(QObject* Sender);
    void EncodingHintButtonClick(QObject* Sender);
    QString ListView1Data(qint64 row) const;
    void ListView1DataHint(qint64 StartIndex, qint64 EndIndex);
    // Opens each dropped file in turn; folders are skipped and errors swallowed.
    void WMDropFiles(const QStringList& paths);
    // Opens each file dropped on the tab bar in a tab of its own.
    void DropOnTabs(const QStringList& paths);

    // Selects and shows line `line` (1-based) of the file, or in results mode the first result
    // at or after it. Out of range, it says so in a message box, moves nothing and returns false.
    bool GoToLine(qint64 line);
    // Goes to the first line, in file order, whose record's time is at or after `moment` (or in
    // results mode the first such result); true when it moved. With no times, or past the last
    // time, it says so in a message box.
    bool GoToTime(const QDateTime& moment);

    // The address Help2Click opens.
    QString HelpAddress() const;
    // Text that Copy1Click puts on the clipboard (throws when the selection is too large).
    QString SelectedRowsText();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void FocusList();
    void CreateMenus();
    void CreateDialogs();
    void CreateKeys();
    // A command that acts on the current tab: held back while the tab works.
    QAction* AddCommand(QMenu* menu, const QString& name, const QString& caption,
                        void (TAppForm::*handler)(QObject*), bool actsOnTab = true);
    QAction* AddEncoding(QMenu* menu, QActionGroup* group, const QString& name,
                         const QString& caption, void (TAppForm::*handler)(QObject*));
    // Runs `command` on the current pane; the caller waits for its end when `alwaysWait` or when
    // no event loop runs, and then gets what stopped it.
    void OnCurrentPane(bool alwaysWait, const std::function<void(rillview::LogPane&)>& command);
    // Waits (the event loop running) until `pane` is done with its command.
    static void WaitFor(rillview::LogPane* pane);
    // A handler bound to a control, held back while the current tab works.
    void Wire(QObject* sender, void (TAppForm::*handler)(QObject*));
    rillview::LogPane* NewPane();
    int AddTab(rillview::LogPane* pane);
    void ShowPane(rillview::LogPane* pane);
    void UpdateTab(rillview::LogPane* pane);
    void UpdateTabBar();
    int IndexOf(const rillview::LogPane* pane) const;
    // The raw item passes no encoding: raw mode leaves TextEncoding as it was.
    void ChooseEncoding(QAction* item, std::optional<rillview::TextEncoding> encoding);
    bool AnyPaneBusy() const;
    void UpdateRecentFilesMenu();
    // The additions' choices, applied to every tab, and kept.
    void ApplyViewOptions();
    void SaveViewChoices();
    QFont ListFont() const;
    // Show in File from a tab of several logs: the line in the tab of its log, opened again in a
    // new tab when that was closed.
    void ShowInLog(const QString& path, qint64 line);

    rillview::FrameControls frame_;
    QStackedWidget* panes_;
    std::vector<rillview::LogPane*> tabs_;
    rillview::LogPane* current_ = nullptr;
    bool Shown = false;
    bool closeWhenIdle_ = false;
    std::shared_ptr<const rillview::HighlightRules> rules_ =
        std::make_shared<const rillview::HighlightRules>();
    rillview::ViewOptions viewOptions_;
    QFont defaultListFont_;
};

// Converts the event log `source` into the event CSV at `target` (analysis/EventLogReader.h).
// When the event-log API rejects the source it shows why and returns false, leaving `target`
// untouched; throws rillview::FileError when the target cannot be written.
// With `jobs` the conversion runs on its worker, with progress, and a cancel ends it with
// rillview::CancelledError.
bool ConvertEvtxToCsv(const QString& source, const QString& target,
                      rillview::JobRunner* jobs = nullptr);
