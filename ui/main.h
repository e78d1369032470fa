#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include "analysis/columncount.h"
#include "logdata/logdocument.h"
#include "logdata/rows/rowsource.h"
#include "logdata/sources/packing.h"
#include "logdata/text/encodinghint.h"
#include "ui/desktopopen.h"
#include "ui/pathlabel.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTimer;

namespace rillview {
class JobRunner;
class RowModel;
class RowView;
} // namespace rillview

class TAppForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TAppForm(QWidget* parent = nullptr);
    ~TAppForm() override;

    static constexpr int RowCacheSize = rillview::kRowCacheSize;
    static constexpr qint64 MaxListRows = 100'000'000;

    // The viewer's state and its work without a window; the window shows what it holds.
    rillview::LogDocument* Document;
    // The shared state under its own names, reaching into the document.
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
    // A bar above the list, shown only when the way of reading does not fit the file: it says
    // why and offers to reopen the file in the encoding found. It never changes the mode itself.
    QFrame* EncodingHint;
    QLabel* EncodingHintText;
    QPushButton* EncodingHintButton;
    rillview::EncodingAdvice EncodingAdvice;
    rillview::RowView* ListView1;
    QPushButton* ButtonSave;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QLabel* StatusPanel2;
    QTimer* TimerParam;
    QTimer* TimerChecker;
    QFileDialog* OpenDialog1;
    QFileDialog* SaveDialog1;
    QMenu* PopupMenu1;
    // Runs counting, search, conversion and saving off the window's thread, with progress.
    rillview::JobRunner* Jobs;

    QAction* Clear1;
    QAction* SelectLogFile1;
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

    // Loading, range reading and the row cache.
    void DosyaAc(const QString& name);
    QString OkuBFS(const QString& dosyaadi, qint64 basla, qint64 bitir);
    void MyListCacheEkle(qint64 StartIndex, qint64 EndIndex);
    void StartAnalyzeLog(const QString& LogType);
    rillview::ReadMode CurrentReadMode() const;

    // Handlers.
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void ButtonLoadClick(QObject* Sender);
    void SelectLogFile1Click(QObject* Sender);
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
    void TimerParamTimer(QObject* Sender);
    void TimerCheckerTimer(QObject* Sender);
    void EncodingHintButtonClick(QObject* Sender);
    QString ListView1Data(qint64 row) const;
    void ListView1DataHint(qint64 StartIndex, qint64 EndIndex);
    // Opens each dropped file in turn; folders are skipped and errors swallowed.
    void WMDropFiles(const QStringList& paths);

    // Selects and shows line `line` (1-based) of the file, or in results mode the first result
    // at or after it. Out of range, it says so in a message box, moves nothing and returns false.
    bool GoToLine(qint64 line);

    // The address Help2Click opens.
    QString HelpAddress() const;
    // Text that Copy1Click puts on the clipboard (throws when the selection is too large).
    QString SelectedRowsText();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void CreateMenus();
    void CreateDialogs();
    QAction* AddCommand(QMenu* menu, const QString& name, const QString& caption,
                        void (TAppForm::*handler)(QObject*));
    QAction* AddEncoding(QMenu* menu, QActionGroup* group, const QString& name,
                         const QString& caption, void (TAppForm::*handler)(QObject*));
    // The raw item passes no encoding: raw mode leaves TextEncoding as it was.
    void ChooseEncoding(QAction* item, std::optional<rillview::TextEncoding> encoding);
    void SetListRows(qint64 rows);
    void SetControlsForLoad(bool enabled);
    // The window after a load the user stopped: as after Clear, saying so.
    void ShowCancelledLoad();
    // Unpacks a compressed log into the data folder, with progress and Cancel, and makes the
    // copy the log to read; false (the window saying why) when there is nothing to show.
    bool UnpackLogFile(const QString& source, rillview::Packing packing);
    // What a refill of the row cache shows: an emptied activity text, and after a failed read
    // the fixed caption.
    void ShowPrefetch(rillview::PrefetchResult result);
    // The hint for the file just loaded, or for the load that `failure` stopped; none hides it.
    void ShowEncodingHint(const rillview::DecodeError* failure = nullptr);
    // Runs document work through Jobs: on a worker, with progress and Cancel.
    rillview::RunJob OnJobs(const QString& counts = QString());
    // What the search controls ask for: Edit1's text or pattern, the case and pattern switches,
    // the read mode.
    rillview::SearchRequest SearchRequestOfControls() const;
    // Whether the request's pattern compiles; when it does not, says why in a message box.
    bool PatternAccepted(const rillview::SearchRequest& request);
    // Find Next and Find Previous: among the result rows in results mode, else through the file.
    void FindAgain(bool forward);
    // The list and Show Line highlight what the last search found, in results mode.
    void UpdateHighlights();
    // The search of ButtonSearchClick for a request, after its check for a log.
    void RunSearch(const rillview::SearchRequest& request);
    // Opens the log again as it is now, searches again in results mode, and keeps the list's
    // place where its rows still exist. `why`, when given, goes to panel 0 (`detail` to its
    // tip); a place that could not be kept is said there too.
    void ReloadLog(const QString& why = QString(), const QString& detail = QString());
    // Selects row `row` alone and centres it.
    void ShowRow(qint64 row);
    // Follow File is offered for every log but a converted event log.
    void UpdateFollowItem();
    // What the list shows of a followed log that grew.
    void ShowGrowth(qint64 oldRows, qint64 newRows);
    void ShowActivity(const QString& text, const QString& detail = QString());
    void CreateKeys();

    rillview::RowModel* ListModel;
    std::shared_ptr<const rillview::MatchMarker> Marker;
    bool Shown = false;
    // The compressed file the unpacked log in the data folder came from; empty when the log
    // shown is no unpacked copy.
    QString UnpackedSource;
};

// The count as a whole number with the locale's thousands separators.
QString FormatCount(qint64 value);

namespace rillview {
// "Lines: " and the count, noting the cap when the list cannot show them all.
QString LineCountStatus(qint64 lineCount);
// Seconds with three decimals in the locale's decimal separator, no grouping.
QString FormatSeconds(double seconds);
} // namespace rillview

// Converts the event log `source` into the event CSV at `target` (analysis/EventLogReader.h).
// When the event-log API rejects the source it shows why and returns false, leaving `target`
// untouched; throws rillview::FileError when the target cannot be written.
// With `jobs` the conversion runs on its worker, with progress, and a cancel ends it with
// rillview::CancelledError.
bool ConvertEvtxToCsv(const QString& source, const QString& target,
                      rillview::JobRunner* jobs = nullptr);
// A modal message box whose buttons get the given captions in order.
int ShowButtonDialog(QWidget* parent, const QString& message, QMessageBox::Icon dialogType,
                     QMessageBox::StandardButtons buttons, const QString& caption,
                     const QStringList& buttonCaptions);
