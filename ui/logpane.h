#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/highlightrules.h"
#include "analysis/logs/rowrecords.h"
#include "analysis/logs/timeindex.h"
#include "analysis/merge/mergedview.h"
#include "logdata/linemarks.h"
#include "logdata/logdocument.h"
#include "logdata/search/refine.h"
#include "logdata/text/encodinghint.h"
#include "ui/jobrunner.h"
#include "ui/rowmodel.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTime;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTimer;

namespace rillview {

class MatchMarker;
class PathLabel;
class RowView;
class TimelineView;

// The frame's controls that show one tab at a time: the pane of the current tab writes to them,
// the others keep what they would show (TabChrome) until they are current.
struct FrameControls {
    QWidget* window = nullptr;
    PathLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* ButtonSearch = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBoxRegex = nullptr;
    QComboBox* ComboLevel = nullptr;
    QCheckBox* CheckBoxExclude = nullptr;
    QPushButton* ButtonRefine = nullptr;
    QPushButton* ButtonBack = nullptr;
    QFrame* EncodingHint = nullptr;
    QLabel* EncodingHintText = nullptr;
    QPushButton* EncodingHintButton = nullptr;
    QPushButton* ButtonSave = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel[3] = {nullptr, nullptr, nullptr};
    QLabel* StatusPanelTime = nullptr;
    QAction* Copy1 = nullptr;
    QAction* ShowInFile1 = nullptr;
    QAction* LogColumn1 = nullptr;
    QAction* Follow1 = nullptr;
    QAction* LineNumbers1 = nullptr;
    QAction* ColourLevels1 = nullptr;
    QAction* Timeline1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QFileDialog* SaveDialog1 = nullptr;
    // The Encoding items, raw first, then in the order of TextEncoding's menu.
    QAction* NoEncoding1 = nullptr;
    QAction* EncodingItems[6] = {};
    QAction* UTF8Replace1 = nullptr;
    ProgressWidgets progress;
    // The frame's settings every tab reads.
    const qint64* SearchMemoryBudget = nullptr;
    const qint64* CopyByteLimit = nullptr;
    const qint64* ListMemoryBudget = nullptr;
    const qint64* ShowLineByteLimit = nullptr;
    // The user's highlight rules, which every tab paints with (never null once built).
    const std::shared_ptr<const HighlightRules>* Rules = nullptr;
    // Detect Automatically: each open takes its read mode from the log's first bytes.
    const bool* DetectEncoding = nullptr;
};

// What the frame's shared controls show for one tab, kept by the tab while another is current.
struct TabChrome {
    QString label = QStringLiteral("[None]");
    QString search;
    bool caseSensitive = false;
    bool regex = false;
    int level = 0; // ComboLevel's choice: all levels, warning and worse, error and worse
    bool exclude = false;
    // Edit1, CheckBox1, CheckBoxRegex, ComboLevel, CheckBoxExclude
    bool searchControlsEnabled = false;
    bool searchEnabled = false; // ButtonSearch
    bool saveEnabled = false;
    bool refineEnabled = false;
    bool backEnabled = false;
    bool copyEnabled = true;
    bool showInFileEnabled = false;
    QString panels[3];
    QString panel0Tip;
    EncodingAdvice advice;
    bool follow = false;
    bool followEnabled = true;
    QString followTip;
    bool lineNumbers = false;
    bool colourLevels = false;
    bool timeline = false;
    QString timePanel; // StatusPanelTime
    bool busyCursor = false;
    bool encodingEnabled = true; // a tab of several logs: each keeps its own
    bool logColumn = true;       // a tab of several logs: column 1 names each row's log
};

// The state the frame's fixed names reach for the tab that is current: the document's, and the
// view's choice of rows. The frame has one; the current pane moves its own into it.
struct TabSlot {
    DocumentState document;
    bool resultsMode = false;
};

// How a command's failure reaches the user: in the error report (the window's box), not at all
// (a dropped file), or kept for the code that waits for the command and rethrows it.
enum class ErrorPolicy { Report, Swallow, Keep };

// The pane of one log: its document (the log, its worker, its jobs), its list and model, and
// what the frame shows for it (TabChrome): the path, the search text and options, the status
// texts, the encoding hint, follow and line numbers, the place in the file. Its commands start
// their work and return; the pane finishes the steps after each job when the job ends, on the
// window's thread, and is Busy() from a command's start to its last step.
class LogPane : public QWidget {
    Q_OBJECT
public:
    LogPane(const FrameControls& frame, OpenServices services, QWidget* parent = nullptr);
    ~LogPane() override;

    LogDocument* Document() const { return document_; }
    RowView* List() const { return list_; }
    RowModel* Model() const { return model_; }
    // The list of the results beside the file (shown in results mode while ResultsBeside is on).
    RowView* ResultsList() const { return resultsList_; }
    RowModel* ResultsModel() const { return resultsModel_; }
    JobRunner* Jobs() const { return jobs_; }
    // The results in results mode, else the file's rows.
    const RowSource& Rows() const;
    bool ResultsMode() const { return *resultsMode_; }
    // Whether the main list shows the results (results mode, not beside the file).
    bool ListShowsResults() const { return ResultsMode() && (!beside_ || merged_); }
    // The rows of the main list: the file's while the results are beside it.
    const RowSource& ListRows() const;
    const TabChrome& Chrome() const { return chrome_; }
    // The name a tab shows, and its whole path.
    QString TabTitle() const;
    QString TabTip() const;

    // Makes the pane the one the frame shows: its state moves into `slot`, and its chrome onto
    // the frame's controls. Detach takes both back (what the user typed in the search bar too).
    void Attach(TabSlot& slot);
    void Detach();
    bool IsCurrent() const { return current_; }

    // A command runs until its last step; meanwhile the tab's commands are held back.
    bool Busy() const;
    // Throws Error (another task is running) while the pane is busy: a command from code.
    void RefuseWhileBusy() const;
    void Cancel();
    // The policy of the commands started from now on, until it is set again.
    void SetErrorPolicy(ErrorPolicy policy) { policy_ = policy; }
    // Rethrows the failure a command kept (ErrorPolicy::Keep), once.
    void RethrowKeptFailure();
    // The pane goes: its job is stopped, no step after it shows anything.
    void Close();
    bool Closing() const { return closing_; }

    // The commands (the frame's handlers forward to the current pane).
    void Open(const QString& path);
    // Each file in turn (folders skipped), failures swallowed; the last one stays shown.
    void OpenEach(const QStringList& paths);
    void Clear();
    void SearchFromControls();
    void Search(const SearchRequest& request);
    void SaveResults();
    void CopyRows();
    void ShowLine();
    void FindAgain(bool forward);
    void SetFollowing(bool on);
    void Reload(const QString& why = QString(), const QString& detail = QString());
    bool GoToLine(qint64 line);
    void AskGoToLine();
    void SetLineNumbers(bool on);
    void ShowInFile();
    // Shows line `line` (0-based) of the log, leaving results mode; a log that grew since it
    // was counted is counted again to reach it.
    void ShowLogLine(LineNumber line);
    void StartAnalyzeLog(const QString& logType);
    // Analyze > Log Fields: the Analyze window over the log's own fields; a log where none were
    // found says so.
    void StartLogFields();
    // Chooses the encoding (none: raw) as the Encoding items do, and reloads the log.
    void ChooseEncoding(QAction* item, std::optional<TextEncoding> encoding);
    void ReopenAsHinted();
    QString ReadLineRange(const QString& path, qint64 first, qint64 last);
    void RefillRows(qint64 first, qint64 last);
    void PrefetchRows(qint64 first, qint64 last);
    QString SelectedRowsText();
    // Copy's text without the line numbers the gutter shows.
    QString SelectedRowsPlainText();
    void CopyRowsPlain();
    SearchRequest SearchRequestOfControls() const;

    // Results beside the file: the results go to a list of their own under the file's.
    void SetResultsBeside(bool on);
    bool ResultsBeside() const { return beside_; }
    // Search in Results with the search bar's request; Back to the results before it.
    void RefineFromControls();
    void Back();
    bool CanGoBack() const { return steps_.CanGoBack(); }

    // Marks of this tab's log, by line number.
    const LineMarks& Marks() const { return marks_; }
    // The selected rows' lines are marked, or unmarked when all of them were marked.
    void ToggleMark();
    void ToggleMarkOfRow(const RowView* list, qint64 row);
    // The next or previous marked line after the current row of the focused list; a beep when
    // there is none.
    void GoToMark(bool forward);
    void ShowMarks();
    void ClearMarks();
    // The highlight rules (the frame's) changed, or the fixed font and zoom of the lists.
    void RulesChanged();
    void SetListFont(const QFont& font);
    void SetAnsiColours(bool on);
    // The text a new highlight rule takes from the focused list: the first selected row's.
    QString SelectedRuleText() const;
    // The Encoding item that shows the document's read mode.
    QAction* EncodingItem() const;

    // What the log's lines were found to hold (detected after each load; none before).
    const SharedFormat& Format() const { return format_; }
    bool HasTimes() const { return format_ && format_->HasTimes(); }
    // The time index (the timeline's counts, Go to Time), built when first needed; null before.
    std::shared_ptr<const TimeIndex> Times() const { return timeIndex_; }
    TimelineView* Timeline() const { return timeline_; }
    // Colour by Level and the timeline strip, for this tab.
    void SetColourLevels(bool on);
    void SetTimelineShown(bool on);
    // Goes to the first line (in file order) whose record's time is at or after `moment`, or in
    // results mode the first result at or after it; says in a message box why it cannot and
    // returns false. Builds the time index first when there is none.
    bool GoToTime(const QDateTime& moment);
    void AskGoToTime();
    // The timeline's click (the bucket's first line) and drag (its lines as the results).
    void GoToTimeRange(LogTime from, LogTime to);
    void ShowTimeRange(LogTime from, LogTime to);
    // The time label's text for the rows selected now.
    QString SelectionTimeText();
    // A tab of several logs: a merge by time, or the results of one search over every tab (no
    // order); null for a tab of one log.
    const MergedView* Merged() const { return merged_.get(); }
    // The log this tab shows, as a merge or a search over every tab takes it (its load, format
    // and names); none without a log, or on a tab of several logs.
    std::optional<MergeMember> MemberForMerge() const;
    // Merges `members` by time on the tab's worker, with progress and Cancel, and shows the
    // merge; the logs without times are left out, and a message names them.
    void ShowMerge(std::vector<MergeMember> members);
    // Column 1 of a tab of several logs, with each row's log, shown or hidden.
    void SetLogColumnShown(bool shown);
    // Searches `members` (the open tabs' logs) and shows what was found, each result marked
    // with its log.
    void ShowSearchOfTabs(std::vector<MergeMember> members, const SearchRequest& request);

signals:
    // A command's last step ran; nothing of the pane's runs now.
    void idle();
    void busyChanged(bool busy);
    // The log shown changed its name, or the pane its busy mark.
    void tabChanged();
    // The caption marks a refill that failed (the fixed text of the window).
    void refillFailed();
    // A log the user opened by its path is shown (`path`, never a scratch file).
    void logShown(const QString& path);
    // Show in File on a tab of several logs: line `line` (0-based) of the log opened as `path`.
    void showInLog(const QString& path, qint64 line);

private:
    // The steps of a command: Begin at its start, End after its last step; a step that fails
    // goes to Fail, which reports it by the policy and ends the command.
    void Begin();
    void End();
    void Fail(std::exception_ptr failure);
    // Runs a step after a job, failures going to Fail.
    void Step(const std::function<void()>& step);
    void NoteBusy();

    // Open's steps. `then` runs after the load ended, with whether the log is shown; a failure
    // ends the command unless `failureGoesOn` (it then runs `then` too).
    // `detect`: the read mode comes from the log's first bytes when Detect Automatically is on
    // (an open the user asked for); a reload or a chosen encoding keeps the mode.
    void OpenThen(const QString& path, std::function<void(bool)> then, bool failureGoesOn = false,
                  bool detect = true);
    void ShowOpenStage(OpenStage stage);
    void ShowOpened(const OpenOutcome& outcome, const std::function<void(bool)>& then,
                    bool failureGoesOn);
    void ShowCancelledLoad();
    void OpenNext(QStringList paths);
    void SearchThen(const SearchRequest& request, std::function<void()> then);
    bool PatternAccepted(const SearchRequest& request);
    void ReloadThen(const QString& why, const QString& detail, std::function<void()> then);
    void ShowRow(qint64 row);
    void ShowGrowth(qint64 oldRows, qint64 newRows);
    void UpdateHighlights();
    void UpdateFollowItem();
    void SetListRows(qint64 rows);
    void ShowPrefetch(PrefetchResult result);
    // The list the user works in: the results' while they are beside the file and focused.
    RowView* FocusedList() const;
    const RowSource& RowsOf(const RowView* list) const;
    void ShowResultsRow(qint64 row);
    void ShowFileLine(LineNumber line, bool focus);
    void UpdateResultsList();
    void UpdateMarkGutters();
    int GutterMarksOf(LineNumber line, bool inFileList) const;
    std::vector<ColourSpan> ColoursOf(QStringView text, bool cut) const;
    void ShowFoundPanel(qint64 found);
    void UpdateStepButtons();
    // Runs a step that replaces the results (refine, marked lines); `shown`, the results it
    // replaces, becomes the step Back returns to. `searched` is what it ran over.
    void RunResultsStep(
        std::optional<SearchSteps::Step> shown, SearchSteps::Kind kind, qint64 searched,
        const std::function<void(std::function<void(const SearchOutcome&, std::exception_ptr)>)>&
            start);

    // The log's analysis: detected after a load (then `then`), forgotten when the log goes.
    void DetectFormatThen(std::function<void()> then);
    void ForgetAnalysis();
    // Builds (or extends, for a followed log) the time index on the worker, then `then` with
    // whether it holds the log; a cancel leaves none.
    void BuildTimesThen(std::function<void(bool)> then);
    void ShowTimeline();
    // Indexes what a followed log gained, soon, once the tab is idle.
    void ScheduleTimesUpdate();
    void UpdateColouring();
    std::optional<ColourSpan> LevelLayer(QStringView text, LineNumber line) const;
    void UpdateShownRecords(qint64 first, qint64 last);
    void UpdateTimePanel();
    void SetTimePanel(const QString& text);
    std::vector<QString> LinesAbove(LineNumber line, int count) const;
    // The row that shows file line `line` (0-based), or in results mode the first result at or
    // after it; -1 when there is none.
    qint64 RowForLine(LineNumber line) const;
    LogLevel LevelFilter() const;

    // The chrome: kept here, and shown on the frame's controls while current.
    void SetLabel(const QString& text);
    void SetPanel(int panel, const QString& text);
    void ShowActivity(const QString& text, const QString& detail = QString());
    void SetControlsForLoad(bool enabled);
    void SetSearchEnabled(bool enabled);
    void SetSaveEnabled(bool enabled);
    void SetRefineEnabled(bool enabled);
    void SetCopyEnabled(bool enabled);
    void SetShowInFileEnabled(bool enabled);
    void SetFollowItem(bool checked, bool enabled, const QString& tip);
    void SetHint(const EncodingAdvice& advice);
    void SetBusyCursor(bool busy);
    void SetEncodingEnabled(bool enabled);
    void ApplyChrome();
    void RepaintStatus();
    QString SearchText() const;
    bool SearchControlsEnabled() const;
    // Whether the tab shows something to search: a log, or several.
    bool HasLog() const;

    // A tab of several logs: its list shows each row's log, its commands go to the view.
    void EnterMerged(std::vector<MergeMember> members);
    void LeaveMerged();
    void SearchMergedThen(const SearchRequest& request, std::function<void()> then);
    void FindInMerge(const SearchRequest& request, qint64 from, bool forward);
    // The end of Find Next or Previous: row `found` shown, or the reason there is none.
    void EndFind(qint64 found, qint64 rows, std::exception_ptr failure);
    void ShowMergedStatus();
    // One look of a followed merge at its logs.
    void FollowMerge();

    FrameControls frame_;
    LogDocument* document_;
    RowModel* model_;
    RowView* list_;
    QSplitter* splitter_;
    RowModel* resultsModel_;
    RowView* resultsList_;
    JobRunner* jobs_;
    TabChrome chrome_;
    std::shared_ptr<const MatchMarker> marker_;
    bool beside_ = false;
    RowView* lastFocused_ = nullptr;
    LineMarks marks_;
    SearchSteps steps_;
    // What found the results shown, and over how many lines (panel 0's "of").
    SearchSteps::Kind shownKind_ = SearchSteps::Kind::Search;
    qint64 shownSearched_ = 0;
    bool ownResultsMode_ = false;
    bool* resultsMode_ = &ownResultsMode_;
    bool current_ = false;
    int depth_ = 0;
    ErrorPolicy policy_ = ErrorPolicy::Report;
    ErrorPolicy commandPolicy_ = ErrorPolicy::Report;
    std::exception_ptr kept_;
    bool closing_ = false;
    OpenStage openStage_ = OpenStage::Loading; // the last stage the open in progress reached
    bool reloadWaiting_ = false;
    LogChange reloadWhy_ = LogChange::Unchanged;
    TimelineView* timeline_;
    SharedFormat format_;
    std::unique_ptr<RowRecords> records_; // while colours or the timeline need them
    std::shared_ptr<TimeIndex> timeIndex_;
    bool timesStale_ = false; // the log grew since the index was built
    std::unique_ptr<MergedView> merged_;
    std::vector<RowModel::Source> sources_;
    SearchRequest mergedSearch_;
    QTimer* mergeFollow_ = nullptr;
};

} // namespace rillview
