/*
 * Drives one tab of the log viewer: opening, searching, refining, following, marking, merging and
 * timing a log. Tab state lives in chrome_; setters write it first and touch the frame's shared
 * widgets while the tab is current, and Attach and Detach swap tabs. A command calls Begin, runs
 * its parts inside Step, passes control on through `then` callbacks as worker jobs end, and
 * finishes in End; an exception goes to Fail, which also calls End. Signals of the document
 * refresh the row models, which fetch rows through callbacks.
 */
#include "ui/logpane.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "analysis/logfields.h"
#include "analysis/logs/levelsearch.h"
#include "analysis/logs/linewalker.h"
#include "analysis/logs/logformat.h"
#include "logdata/displayformat.h"
#include "logdata/results/resultswriter.h"
#include "logdata/rows/wholefilerows.h"
#include "logdata/search/linepattern.h"
#include "logdata/sources/packing.h"
#include "logdata/text/textlines.h"
#include "platform/filename.h"
#include "ui/analyzelog.h"
#include "ui/busycursor.h"
#include "ui/errorreport.h"
#include "ui/gototime.h"
#include "ui/levelcolours.h"
#include "ui/pathlabel.h"
#include "ui/plaintext.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/showline.h"
#include "ui/timelineview.h"

namespace rillview {

namespace {

QString FollowTip() {
    return QStringLiteral("Show lines appended to the file as they are written");
}

// The colour that marks the rows of log `index` of several: hues far apart, each readable on a
// light or a dark list.
QColor SourceColour(int index) {
    // Steps of 137 degrees from 210: logs 0, 1, 2 and 3 get the hues 210, 347, 124 and 261. As 137
    // and 360 share no factor, a hue comes back only after 360 logs.
    return QColor::fromHsv((index * 137 + 210) % 360, 190, 225);
}

} // namespace

// The document reads and searches; the pane wires it to two row models and to the shared progress
// widgets. The two lists are made without a parent and get one when the splitter takes them. The
// models keep callbacks and no rows, so after a change of mode their row counts have to be set
// again.
LogPane::LogPane(const FrameControls& frame, OpenServices services, QWidget* parent)
    : QWidget(parent), frame_(frame), document_(new LogDocument(std::move(services), this)),
      model_(new RowModel(this)), list_(new RowView), splitter_(new QSplitter(Qt::Vertical, this)),
      resultsModel_(new RowModel(this)), resultsList_(new RowView),
      jobs_(new JobRunner(document_->Worker(), frame.progress, this)),
      timeline_(new TimelineView(this)) {
    chrome_.followTip = FollowTip();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    model_->setColumns({"Rows"});
    // The list shows the rows its view chooses: the file's or the results'.
    model_->setRowSource([this]() -> const RowSource& { return ListRows(); });
    // This model has one source, the document's results. What list_ shows changes with the mode,
    // so its source is asked through ListRows each time.
    resultsModel_->setColumns({"Rows"});
    resultsModel_->setRowSource(
        [this]() -> const RowSource& { return document_->SearchResults(); });
    for (RowView* list : {list_, resultsList_}) {
        list->setModel(list == list_ ? model_ : resultsModel_);
        list->setHeaderVisible(false);
        list->setColumnWidth(0, 700);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &RowView::gutterClicked, this,
                [this, list](int row) { ToggleMarkOfRow(list, row); });
        splitter_->addWidget(list);
    }
    connect(list_, &RowView::dataHint, this,
            [this](qint64 start, qint64 end) { PrefetchRows(start, end); });
    connect(resultsList_, &RowView::dataHint, this, [this](qint64 start, qint64 end) {
        ShowPrefetch(document_->PrefetchRows(document_->SearchResults(), start, end));
    });
    // A result chosen shows its line in the file list.
    connect(resultsList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Passes false for the focus, so that arrow keys keep moving through the results
                // while the file list follows along.
                if (current.isValid() && beside_)
                    ShowFileLine(document_->SearchResults().LineNumberOf(current.row()), false);
            });
    // The two lists differ in one flag: the file list also marks lines that are among the results,
    // which would mark each row of the results list.
    model_->setGutterMarks([this](LineNumber line) { return GutterMarksOf(line, true); });
    resultsModel_->setGutterMarks([this](LineNumber line) { return GutterMarksOf(line, false); });
    splitter_->setChildrenCollapsible(false);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);
    resultsList_->hide();
    // The timeline strip above the list, hidden until asked for.
    timeline_->hide();
    connect(timeline_, &TimelineView::bucketClicked, this, [this](LogTime from, LogTime to) {
        // A click on the strip while a command runs is dropped silently; the same holds for a
        // range drawn on it below.
        if (!Busy())
            RunReportingErrors(frame_.window, [&] { GoToTimeRange(from, to); });
    });
    connect(timeline_, &TimelineView::rangeSelected, this, [this](LogTime from, LogTime to) {
        if (!Busy())
            RunReportingErrors(frame_.window, [&] { ShowTimeRange(from, to); });
    });
    layout->addWidget(timeline_);
    layout->addWidget(splitter_);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateTimePanel(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == list_ || now == resultsList_)
            lastFocused_ = static_cast<RowView*>(now);
    });
    // No format is known yet, so this sets up the highlight rules alone. The level colours join
    // when DetectFormatThen has found a format.
    RulesChanged();

    // The list follows the document: its row count, and a repaint when shown rows change.
    connect(document_, &LogDocument::cleared, this, [this] {
        // The format, the records and the time index describe the log that is going, so they go
        // before the lists are set anew.
        ForgetAnalysis();
        UpdateHighlights();
        SetListRows(0);
        UpdateResultsList();
        SetShowInFileEnabled(ResultsMode());
    });
    connect(document_, &LogDocument::loaded, this, [this] {
        UpdateHighlights();
        SetListRows(document_->LineCount());
        UpdateResultsList();
    });
    connect(document_, &LogDocument::resultsChanged, this, [this] {
        // Records are looked up by row of the list, and new results put other lines on the same
        // rows.
        if (records_)
            records_->Forget();
        UpdateHighlights();
        // Beside the results, the file list keeps its place and selection.
        if (!beside_ || model_->rowCount() != std::min(ListRows().Count(), kMaxListRows))
            SetListRows(ListRows().Count());
        else
            list_->viewport()->update();
        UpdateResultsList();
        SetShowInFileEnabled(ResultsMode());
    });
    connect(document_, &LogDocument::rowsChanged, list_->viewport(), qOverload<>(&QWidget::update));
    connect(document_, &LogDocument::rowsChanged, resultsList_->viewport(),
            qOverload<>(&QWidget::update));
    connect(document_, &LogDocument::grown, this, &LogPane::ShowGrowth);
    // Queued: a reload is a command of its own, not a step inside the follow step asking for it.
    connect(
        document_, &LogDocument::reloadNeeded, this,
        [this](LogChange why) {
            if (closing_)
                return;
            if (Busy()) {
                // Several requests during one command become one reload with the latest reason;
                // End raises the signal again when the tab is free.
                reloadWaiting_ = true;
                reloadWhy_ = why;
                return;
            }
            const bool rotated = why == LogChange::Replaced;
            Begin();
            Step([&] {
                ReloadThen(rotated ? "New file: reloaded" : "Rewritten: reloaded",
                           rotated ? "A new file was created at the name of the followed log (a "
                                     "rotation). It is shown from its start."
                                   : "The followed log was cut short or written over. It was "
                                     "loaded again from its start.",
                           [this] { End(); });
            });
        },
        Qt::QueuedConnection);
    connect(
        document_, &LogDocument::followStopped, this,
        [this](LogChange why, const QString& message) {
            // Unticking the item also stops the document's following, inside SetFollowItem.
            SetFollowItem(false, chrome_.followEnabled, chrome_.followTip);
            ShowActivity(why == LogChange::Missing ? "Deleted: not followed"
                                                   : "Unreadable: not followed",
                         message);
        },
        Qt::QueuedConnection);
    connect(document_->Worker(), &JobWorker::busyChanged, this, [this] { NoteBusy(); });
}

LogPane::~LogPane() = default;

// The rows of the tab's mode: a merge first, then results, then the file. With results shown
// beside the file this gives the results while list_ shows the file, so a row number taken from
// list_ belongs to ListRows or RowsOf and not to this.
const RowSource& LogPane::Rows() const {
    if (merged_)
        return merged_->Rows();
    if (*resultsMode_)
        return document_->SearchResults();
    return document_->FileLines();
}

// Differs from Rows when the results have a list of their own: then list_ keeps the file's lines
// even in results mode.
const RowSource& LogPane::ListRows() const {
    if (merged_)
        return merged_->Rows();
    if (ListShowsResults())
        return document_->SearchResults();
    return document_->FileLines();
}

QString LogPane::TabTitle() const {
    if (merged_)
        return chrome_.label;
    const QString shown = DisplayFileName(chrome_.label);
    const QString name = QFileInfo(shown).fileName();
    // A label that ends in a slash has no file name part; it is shown whole instead of leaving the
    // tab without a title.
    return name.isEmpty() ? shown : name;
}

QString LogPane::TabTip() const {
    if (merged_) {
        QStringList paths;
        for (const MergeMember& member : merged_->Members())
            paths << DisplayFileName(member.path);
        return paths.join('\n');
    }
    return DisplayFileName(chrome_.label);
}

// Makes this the tab the shared controls show. The document's state moves into the slot and
// resultsMode_ is pointed at the slot's flag, so the rest of the class reads the mode the same way
// for a current tab and a hidden one. The object names go to the current tab's lists, so that a
// lookup by name meets one set of them.
void LogPane::Attach(TabSlot& slot) {
    document_->MoveStateTo(slot.document);
    slot.resultsMode = ownResultsMode_;
    resultsMode_ = &slot.resultsMode;
    // Set ahead of ApplyChrome, which does nothing for a tab that is not current.
    current_ = true;
    list_->setObjectName("ListView1");
    resultsList_->setObjectName("ListViewResults");
    timeline_->setObjectName("TimelineView");
    jobs_->SetShown(true);
    ApplyChrome();
}

// Undoes Attach. It has to run before the next tab is attached, since that tab's ApplyChrome
// overwrites the shared controls read here. A tab that is not current has nothing to give back.
void LogPane::Detach() {
    if (!current_)
        return;
    // What the user typed or ticked in the shared search bar belongs to this tab.
    chrome_.search = frame_.Edit1->text();
    chrome_.caseSensitive = frame_.CheckBox1->isChecked();
    chrome_.regex = frame_.CheckBoxRegex->isChecked();
    chrome_.level = frame_.ComboLevel->currentIndex();
    chrome_.exclude = frame_.CheckBoxExclude->isChecked();
    current_ = false;
    jobs_->SetShown(false);
    list_->setObjectName(QString());
    resultsList_->setObjectName(QString());
    timeline_->setObjectName(QString());
    // The flag is copied out before the pointer moves, as the slot then serves the next tab.
    ownResultsMode_ = *resultsMode_;
    resultsMode_ = &ownResultsMode_;
    document_->MoveStateBack();
}

// Writes the whole of chrome_ into the frame's shared widgets, as the last tab may have left other
// values in each of them. A new field of chrome_ that has a widget needs a line here as well as in
// its setter, or the widget keeps the last tab's state after a switch.
void LogPane::ApplyChrome() {
    if (!current_)
        return;
    frame_.Label1->setText(chrome_.label);
    frame_.Edit1->setText(chrome_.search);
    frame_.CheckBox1->setChecked(chrome_.caseSensitive);
    frame_.CheckBoxRegex->setChecked(chrome_.regex);
    frame_.ComboLevel->setCurrentIndex(chrome_.level);
    frame_.CheckBoxExclude->setChecked(chrome_.exclude);
    frame_.Edit1->setEnabled(chrome_.searchControlsEnabled);
    frame_.CheckBox1->setEnabled(chrome_.searchControlsEnabled);
    frame_.CheckBoxRegex->setEnabled(chrome_.searchControlsEnabled);
    frame_.ComboLevel->setEnabled(chrome_.searchControlsEnabled);
    frame_.CheckBoxExclude->setEnabled(chrome_.searchControlsEnabled);
    frame_.StatusPanelTime->setText(chrome_.timePanel);
    frame_.ButtonSearch->setEnabled(chrome_.searchEnabled);
    // Refine and Back depend on several flags together, so their state is worked out rather than
    // copied.
    UpdateStepButtons();
    frame_.ButtonSave->setEnabled(chrome_.saveEnabled);
    frame_.Copy1->setEnabled(chrome_.copyEnabled);
    frame_.ShowInFile1->setEnabled(chrome_.showInFileEnabled);
    for (int i = 0; i < 3; ++i)
        frame_.StatusPanel[i]->setText(chrome_.panels[i]);
    frame_.StatusPanel[0]->setToolTip(PlainToolTip(chrome_.panel0Tip));
    frame_.EncodingHintText->setText(chrome_.advice.text);
    frame_.EncodingHintButton->setText(chrome_.advice.buttonText);
    frame_.EncodingHint->setVisible(chrome_.advice.shown());
    {
        // The blockers in this method stop the items from signalling, so showing a tab's state
        // does not pass for the user's own click.
        const QSignalBlocker follow(frame_.Follow1);
        frame_.Follow1->setChecked(chrome_.follow);
        frame_.Follow1->setEnabled(chrome_.followEnabled);
        frame_.Follow1->setToolTip(chrome_.followTip);
    }
    {
        const QSignalBlocker numbers(frame_.LineNumbers1);
        frame_.LineNumbers1->setChecked(chrome_.lineNumbers);
    }
    {
        const QSignalBlocker colours(frame_.ColourLevels1);
        frame_.ColourLevels1->setChecked(chrome_.colourLevels);
        const QSignalBlocker strip(frame_.Timeline1);
        frame_.Timeline1->setChecked(chrome_.timeline);
    }
    {
        // The items show this tab's mode, which is the document's already.
        const QSignalBlocker raw(frame_.NoEncoding1);
        EncodingItem()->setChecked(true);
    }
    frame_.NoEncoding1->setEnabled(chrome_.encodingEnabled);
    for (QAction* item : frame_.EncodingItems)
        item->setEnabled(chrome_.encodingEnabled);
    if (frame_.LogColumn1) {
        const QSignalBlocker column(frame_.LogColumn1);
        frame_.LogColumn1->setEnabled(merged_ != nullptr);
        frame_.LogColumn1->setChecked(chrome_.logColumn);
    }
    // The cursor is set on the window, which the tabs share, so a tab with no work running has to
    // take it off again.
    if (chrome_.busyCursor)
        frame_.window->setCursor(Qt::BusyCursor);
    else
        frame_.window->unsetCursor();
}

// Raw wins over an encoding. The replacing UTF-8 item exists in the frame or is null; without it,
// that mode is shown by the plain UTF-8 item.
QAction* LogPane::EncodingItem() const {
    const ReadMode mode = document_->Mode();
    if (mode.raw)
        return frame_.NoEncoding1;
    if (mode.encoding == TextEncoding::Utf8 && mode.invalidUtf8 == InvalidUtf8::Replace &&
        frame_.UTF8Replace1)
        return frame_.UTF8Replace1;
    // The items are indexed by the enum's value, so EncodingItems must keep the order of
    // TextEncoding.
    return frame_.EncodingItems[int(mode.encoding)];
}

// depth_ covers the stretches of a command in which the worker rests, such as between a load and
// the search that follows it. The document's part covers jobs that run without a Begin.
bool LogPane::Busy() const {
    return depth_ > 0 || document_->Busy();
}

void LogPane::RefuseWhileBusy() const {
    if (Busy())
        throw Error(JobWorker::BusyText());
}

void LogPane::Cancel() {
    jobs_->Cancel();
}

// Called from Begin, from End and for the worker's busyChanged, so listeners may hear the same
// state twice. The idle signal goes out when neither a command nor a job is left; GoToTime waits
// for it.
void LogPane::NoteBusy() {
    emit busyChanged(Busy());
    emit tabChanged();
    if (!Busy()) {
        // The second half of Close for a tab that was busy. Deletion is deferred because callers
        // further up still use the pane.
        if (closing_) {
            deleteLater();
            return;
        }
        emit idle();
    }
}

// Begins may nest; the outermost one fixes the error policy, so a later change of policy_ does not
// reach the running command, and drops the failure kept from the command before. A Begin needs its
// End, reached through the last `then` or through Fail, or the tab stays busy.
void LogPane::Begin() {
    if (depth_++ == 0) {
        commandPolicy_ = policy_;
        kept_ = nullptr;
        NoteBusy();
    }
}

void LogPane::End() {
    if (--depth_ > 0)
        return;
    // Brings the depth back to zero even after one End too many, so that the next Begin counts as
    // an outermost one.
    depth_ = 0;
    NoteBusy();
    if (reloadWaiting_ && !closing_ && !Busy()) {
        reloadWaiting_ = false;
        // The reload a followed log asked for while the tab was busy, as a command of its own.
        QTimer::singleShot(0, this, [this, why = reloadWhy_] {
            if (!Busy())
                emit document_->reloadNeeded(why);
        });
    }
}

// Ends a command that threw: the failure is shown, dropped or kept by the policy in force, and End
// closes the command. A step that throws must therefore not have called End already, and what
// would have followed it does not run. A closing tab says nothing.
void LogPane::Fail(std::exception_ptr failure) {
    SetBusyCursor(false);
    if (!closing_) {
        switch (commandPolicy_) {
        case ErrorPolicy::Report:
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                ShowErrorReport(frame_.window, QString::fromUtf8(error.what()));
            }
            break;
        case ErrorPolicy::Swallow:
            break;
        case ErrorPolicy::Keep:
            // The first failure of a command is the one RethrowKeptFailure gives back; later ones
            // do not replace it.
            if (!kept_)
                kept_ = failure;
            break;
        }
    }
    End();
}

// Guards one piece of a command. It covers what runs during the call and not the jobs started by
// it, so the body of a job's callback needs a Step of its own: by then the one that started it has
// returned, and an exception would run into the event loop.
void LogPane::Step(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        Fail(std::current_exception());
    }
}

void LogPane::RethrowKeptFailure() {
    // The exchange empties kept_ before the throw, so the failure is given out once; with none
    // kept, this does nothing.
    if (std::exception_ptr failure = std::exchange(kept_, nullptr))
        std::rethrow_exception(failure);
}

// An idle tab is deleted from here. For a busy one the jobs are cancelled, and NoteBusy deletes
// the pane after the last callback. closing_ comes first, so that what the cancel sets off already
// keeps quiet.
void LogPane::Close() {
    closing_ = true;
    Cancel();
    if (!Busy())
        deleteLater();
}

// --- the chrome ------------------------------------------------------------------------------

void LogPane::SetLabel(const QString& text) {
    chrome_.label = text;
    if (current_)
        frame_.Label1->setText(text);
    emit tabChanged();
}

void LogPane::SetPanel(int panel, const QString& text) {
    chrome_.panels[panel] = text;
    if (current_)
        frame_.StatusPanel[panel]->setText(text);
}

void LogPane::ShowActivity(const QString& text, const QString& detail) {
    // Panel 0 is narrow: a short word there, the whole story in its tip.
    SetPanel(0, text);
    chrome_.panel0Tip = detail;
    if (current_)
        frame_.StatusPanel[0]->setToolTip(PlainToolTip(detail));
}

// Besides greying the controls, searchControlsEnabled serves as the sign that a load went through:
// FindAgain, ShowMarks, MemberForMerge and ReloadThen ask for it. It is false from the start of a
// load until ShowOpened succeeds.
void LogPane::SetControlsForLoad(bool enabled) {
    chrome_.searchControlsEnabled = enabled;
    chrome_.searchEnabled = enabled;
    chrome_.copyEnabled = enabled;
    if (!current_)
        return;
    frame_.Edit1->setEnabled(enabled);
    frame_.ButtonSearch->setEnabled(enabled);
    frame_.CheckBox1->setEnabled(enabled);
    frame_.CheckBoxRegex->setEnabled(enabled);
    frame_.ComboLevel->setEnabled(enabled);
    frame_.CheckBoxExclude->setEnabled(enabled);
    frame_.Copy1->setEnabled(enabled);
    UpdateStepButtons();
}

void LogPane::SetSearchEnabled(bool enabled) {
    chrome_.searchEnabled = enabled;
    if (current_)
        frame_.ButtonSearch->setEnabled(enabled);
    UpdateStepButtons();
}

void LogPane::SetRefineEnabled(bool enabled) {
    chrome_.refineEnabled = enabled;
    UpdateStepButtons();
}

// Both buttons need results mode, and both go off while searchEnabled is false, which is how a
// running search holds them back. Call this after a change of the mode, of steps_ or of either
// flag.
void LogPane::UpdateStepButtons() {
    chrome_.backEnabled = ResultsMode() && steps_.CanGoBack();
    if (!current_)
        return;
    frame_.ButtonRefine->setEnabled(chrome_.refineEnabled && chrome_.searchEnabled &&
                                    ResultsMode());
    frame_.ButtonBack->setEnabled(chrome_.backEnabled && chrome_.searchEnabled);
}

void LogPane::SetSaveEnabled(bool enabled) {
    chrome_.saveEnabled = enabled;
    if (current_)
        frame_.ButtonSave->setEnabled(enabled);
}

void LogPane::SetCopyEnabled(bool enabled) {
    chrome_.copyEnabled = enabled;
    if (current_)
        frame_.Copy1->setEnabled(enabled);
}

void LogPane::SetShowInFileEnabled(bool enabled) {
    chrome_.showInFileEnabled = enabled;
    if (current_)
        frame_.ShowInFile1->setEnabled(enabled);
}

void LogPane::SetFollowItem(bool checked, bool enabled, const QString& tip) {
    chrome_.follow = checked;
    chrome_.followEnabled = enabled;
    chrome_.followTip = tip;
    // The item is set below with its signal blocked, so the document would not hear of it and has
    // to be stopped here.
    if (!checked && document_->IsFollowing())
        document_->SetFollowing(false);
    if (!current_)
        return;
    const QSignalBlocker blocker(frame_.Follow1);
    frame_.Follow1->setChecked(checked);
    frame_.Follow1->setEnabled(enabled);
    frame_.Follow1->setToolTip(tip);
}

void LogPane::SetHint(const EncodingAdvice& advice) {
    chrome_.advice = advice;
    if (!current_)
        return;
    // Repeats what ApplyChrome does for these three widgets; an empty advice hides the bar.
    frame_.EncodingHintText->setText(advice.text);
    frame_.EncodingHintButton->setText(advice.buttonText);
    frame_.EncodingHint->setVisible(advice.shown());
}

void LogPane::SetBusyCursor(bool busy) {
    chrome_.busyCursor = busy;
    if (!current_)
        return;
    if (busy)
        frame_.window->setCursor(Qt::BusyCursor);
    else
        frame_.window->unsetCursor();
}

void LogPane::SetEncodingEnabled(bool enabled) {
    chrome_.encodingEnabled = enabled;
    if (!current_)
        return;
    frame_.NoEncoding1->setEnabled(enabled);
    for (QAction* item : frame_.EncodingItems)
        item->setEnabled(enabled);
}

void LogPane::RepaintStatus() {
    // The status text shows at once, whatever work follows.
    if (current_)
        frame_.StatusBar1->repaint();
}

QString LogPane::SearchText() const {
    // While the tab is current the edit field holds the truth: typing does not reach
    // chrome_.search until Detach.
    return current_ ? frame_.Edit1->text() : chrome_.search;
}

bool LogPane::SearchControlsEnabled() const {
    return chrome_.searchControlsEnabled;
}

bool LogPane::HasLog() const {
    // A merge counts as a log once it has its order or its results, so one still being built does
    // not. A single log counts by its path, where blanks and control characters do not make one.
    return merged_ ? merged_->HasOrder() || merged_->ResultsShown()
                   : !TrimBlanksAndControls(document_->CurrentLogFile()).isEmpty();
}

void LogPane::SetListRows(qint64 rows) {
    // Views address rows by int, so the count is capped. Rows past kMaxListRows cannot be selected
    // or gone to, and callers compare with the model's rowCount for that reason.
    model_->setRows(std::min(rows, kMaxListRows));
}

void LogPane::UpdateFollowItem() {
    if (merged_) {
        // A search over tabs has results but no merged order, so there is no place where appended
        // lines could go.
        const bool canFollow = merged_->HasOrder();
        SetFollowItem(canFollow && chrome_.follow, canFollow,
                      canFollow ? QStringLiteral("Show lines appended to the merged logs as they "
                                                 "are written, each at its time")
                                : QStringLiteral("Results of a search over every tab are not "
                                                 "followed: search again for what was added."));
        return;
    }
    const bool loaded = !document_->CurrentLogFile().isEmpty();
    // Left empty, this means the log can be followed; otherwise it is the tip that says why not,
    // and SetFollowItem takes the tick off.
    QString why;
    if (loaded && document_->ShowsConvertedLog())
        why = "A converted event log is not followed: its rows were written once, from the event "
              "log.";
    else if (loaded && document_->ShowsCompressedLog())
        why = "A compressed log is not followed: its text does not grow at its end. Reload (F5) "
              "reads it again.";
    SetFollowItem(why.isEmpty() && chrome_.follow, why.isEmpty(),
                  why.isEmpty() ? FollowTip() : why);
}

// Makes the marker for the matches of the search now shown. It must run after the mode or the
// search has changed. An excluding search gets none, because the lines it keeps are those without
// a match.
void LogPane::UpdateHighlights() {
    marker_.reset();
    const SearchRequest& search = merged_ ? mergedSearch_ : document_->LastSearch();
    if (ResultsMode() && !search.text.isEmpty() && !search.exclude) {
        try {
            marker_ = std::make_shared<const MatchMarker>(search.text, search.regex,
                                                          search.caseSensitive);
        } catch (const PatternError&) {
            // The search compiled it; nothing to mark otherwise.
        }
    }
    // An empty function turns marking off. The lambda below holds its own share of the marker, so
    // replacing marker_ does not pull it from under the model.
    RowModel::Highlight highlight;
    if (marker_)
        highlight = [marker = marker_](QStringView text, bool cut) {
            return marker->Spans(text, cut);
        };
    model_->setHighlight(highlight);
    resultsModel_->setHighlight(highlight);
}

// --- opening ---------------------------------------------------------------------------------

void LogPane::Clear() {
    // The rows of a merge are not the document's, so the mode and the list are reset here and not
    // left to the document's signals.
    if (merged_) {
        LeaveMerged();
        *resultsMode_ = false;
        SetListRows(0);
    }
    document_->Clear();
    SetHint({});
    SetLabel("[None]");
    SetPanel(0, {});
    SetPanel(1, {});
    SetPanel(2, {});
    SetSaveEnabled(false);
    UpdateFollowItem();
}

void LogPane::ShowCancelledLoad() {
    Clear();
    SetPanel(0, "Cancelled");
}

// The command form of OpenThen. Methods named with Then expect a Begin already made, may throw,
// and hand control to `then`; the short names wrap them in Begin, Step and End.
void LogPane::Open(const QString& path) {
    RefuseWhileBusy();
    // Marks belong to the log: another file starts without them.
    if (path != document_->CurrentLogFile())
        ClearMarks();
    Begin();
    Step([&] { OpenThen(path, [this](bool) { End(); }); });
}

// Loads a log and calls `then` with whether it is shown. A cancelled, rejected or unpackable file
// gives false. Any other failure gives false when failureGoesOn is set, and otherwise is thrown
// into the surrounding Step, where `then` does not run. `detect` has an effect only while the
// frame's own setting is on.
void LogPane::OpenThen(const QString& name, std::function<void(bool)> then, bool failureGoesOn,
                       bool detect) {
    // Clear empties CurrentLogFile, which the caller may have passed in.
    const QString str = name;
    if (document_->Busy())
        throw Error(JobWorker::BusyText());
    // A tab of several logs becomes the tab of this one.
    Clear();
    SetControlsForLoad(false);
    SetSaveEnabled(false);
    *resultsMode_ = false;
    SetLabel(str);
    chrome_.panel0Tip.clear();
    if (current_)
        frame_.StatusPanel[0]->setToolTip({});
    // Set before Open, whose stage reports overwrite it; ShowOpened reads it to see whether a
    // conversion was still under way.
    openStage_ = OpenStage::Loading;
    // The results kept for Back belong to the log that is going.
    steps_.clear();
    SetRefineEnabled(false);
    document_->Open(
        str, [this](OpenStage stage) { ShowOpenStage(stage); },
        [this, then = std::move(then), failureGoesOn](const OpenOutcome& outcome) {
            // A Step of its own: this runs when the load has ended, long after the Step around
            // OpenThen returned.
            Step([&] { ShowOpened(outcome, then, failureGoesOn); });
        },
        detect && frame_.DetectEncoding && *frame_.DetectEncoding);
    // The unpacked copy of a compressed log, loaded again, keeps the name of the file opened.
    SetLabel(document_->Origin().shownName);
    UpdateFollowItem();
}

void LogPane::ShowOpenStage(OpenStage stage) {
    openStage_ = stage;
    if (closing_)
        return;
    switch (stage) {
    case OpenStage::Converting:
        SetPanel(0, "Converting EVTX to CSV...");
        RepaintStatus();
        return;
    case OpenStage::Unpacking:
        UpdateFollowItem();
        SetPanel(0, "Unpacking " + PackingName(document_->Origin().packing) + "...");
        RepaintStatus();
        return;
    case OpenStage::Loading:
        // By this stage the document knows what kind of file it has, so converted and compressed
        // logs lose the follow item here.
        UpdateFollowItem();
        SetListRows(0);
        list_->setStretchColumn(0);
        SetPanel(0, "Loading...");
        SetPanel(1, {});
        SetPanel(2, {});
        RepaintStatus();
        // The busy cursor comes with the loading stage; converting and unpacking show their text
        // alone.
        SetBusyCursor(true);
        return;
    }
}

void LogPane::ShowOpened(const OpenOutcome& outcome, const std::function<void(bool)>& then,
                         bool failureGoesOn) {
    // Taken off before the branches, since each of them ends the load.
    SetBusyCursor(false);
    // A closing tab shows nothing more, yet `then` still has to run: it leads to the End that lets
    // the pane be deleted.
    if (closing_) {
        then(false);
        return;
    }
    switch (outcome.result) {
    case OpenOutcome::Result::Loaded:
        break;
    case OpenOutcome::Result::Cancelled:
        ShowCancelledLoad();
        then(false);
        return;
    case OpenOutcome::Result::Rejected: {
        ShowPlainMessage(nullptr, QMessageBox::Warning, QCoreApplication::applicationName(),
                         outcome.message);
        SetPanel(0, "Failed: EVTX");
        then(false);
        return;
    }
    case OpenOutcome::Result::UnpackFailed: {
        SetPanel(0, "Failed: " + PackingName(document_->Origin().packing));
        ShowPlainMessage(frame_.window, QMessageBox::Warning, QCoreApplication::applicationName(),
                         outcome.message);
        then(false);
        return;
    }
    case OpenOutcome::Result::Failed:
        // A conversion that threw (its target could not be written) failed as a rejected file
        // does; it no longer says it is converting.
        if (openStage_ == OpenStage::Converting)
            SetPanel(0, "Failed: EVTX");
        // Panel 0 keeps "Loading..."; after a refusal of the strict decoder the bar says why and
        // offers what would read the file.
        if (outcome.advice.cause == HintCause::DecodeFailed)
            SetHint(outcome.advice);
        // Thrown into the Step around this callback, so Fail applies the policy and calls End in
        // place of `then`.
        if (!failureGoesOn)
            std::rethrow_exception(outcome.error);
        then(false);
        return;
    }

    SetPanel(0, {});
    // A detected UTF-8 log that met an invalid sequence past its first bytes went on replacing.
    if (outcome.detected && outcome.firstReplaced.value() >= 0)
        ShowActivity("Invalid UTF-8: replaced", ReplacingNotice(outcome.firstReplaced));
    SetPanel(1, LineCountStatus(document_->LineCount()));
    SetPanel(2, "Elapsed Load Time: " + FormatSeconds(outcome.loadSeconds) + " sec");
    SetControlsForLoad(true);
    SetHint(outcome.advice);
    // Marks kept over a reload go where the log no longer reaches.
    marks_.DropFrom(document_->LineCount());
    UpdateMarkGutters();
    // Detection may have settled on another encoding than the ticked one; a tab in the background
    // gets its item from ApplyChrome later.
    if (current_) {
        const QSignalBlocker raw(frame_.NoEncoding1);
        EncodingItem()->setChecked(true);
    }
    UpdateFollowItem();
    if (!document_->Origin().opened.isEmpty())
        emit logShown(document_->Origin().opened);

    // The lines before the damage of a compressed log are shown; the box says where they end.
    if (const QString damage = document_->Damage(); !damage.isEmpty())
        ShowPlainMessage(frame_.window, QMessageBox::Warning, QCoreApplication::applicationName(),
                         damage);
    // `then` waits for the format, so that what follows a load finds format_ set, and the timeline
    // filled where it is shown.
    DetectFormatThen([this, then] { then(true); });
}

// Opens the paths one after another in the same tab, so the last one that loads is what stays on
// show. One Begin spans them all, and OpenNext calls the matching End when the list is used up.
void LogPane::OpenEach(const QStringList& paths) {
    RefuseWhileBusy();
    Begin();
    // Each dropped file in turn; failures are swallowed and the next one opened.
    commandPolicy_ = ErrorPolicy::Swallow;
    OpenNext(paths);
}

// Takes the first path that is not a folder and passes the rest to itself by value, through the
// callback of the load. For a folder and two files it skips the folder, opens the first file, and
// is called again with the second alone. A closing tab stops the chain.
void LogPane::OpenNext(QStringList paths) {
    while (!paths.isEmpty() && IsFolder(paths.first()))
        paths.removeFirst();
    if (paths.isEmpty() || closing_) {
        End();
        return;
    }
    const QString path = paths.takeFirst();
    if (path != document_->CurrentLogFile())
        ClearMarks();
    // OpenThen can throw before its job starts, and then its callback never comes; the catch goes
    // on with the next path. Failures after the start arrive through the callback, as
    // failureGoesOn is true.
    try {
        OpenThen(
            path, [this, paths](bool) { OpenNext(paths); }, true);
    } catch (const std::exception&) {
        OpenNext(paths); // a file that cannot be opened is skipped without a message
    }
}

// --- search ----------------------------------------------------------------------------------

SearchRequest LogPane::SearchRequestOfControls() const {
    SearchRequest request;
    request.text = SearchText();
    request.caseSensitive = current_ ? frame_.CheckBox1->isChecked() : chrome_.caseSensitive;
    request.regex = current_ ? frame_.CheckBoxRegex->isChecked() : chrome_.regex;
    request.exclude = current_ ? frame_.CheckBoxExclude->isChecked() : chrome_.exclude;
    request.mode = document_->Mode();
    request.memoryBudget = *frame_.SearchMemoryBudget;
    // LogLevel::None means no filter: the engine stays unset and the search goes by its text
    // alone.
    const LogLevel least = LevelFilter();
    if (least != LogLevel::None)
        request.engine = std::make_shared<LevelSearchEngine>(format_, least);
    return request;
}

LogLevel LogPane::LevelFilter() const {
    const int chosen = current_ ? frame_.ComboLevel->currentIndex() : chrome_.level;
    // Ties the box's item order to levels: 1 is warnings, 2 is errors, and another index, also -1,
    // means no filter. Items cannot be moved there without a change here.
    return chosen == 1 ? LogLevel::Warning : chosen == 2 ? LogLevel::Error : LogLevel::None;
}

// Compiles the pattern before a command begins, so that a faulty one shows its message while the
// present results stay as they are.
bool LogPane::PatternAccepted(const SearchRequest& request) {
    try {
        CheckPattern(request);
        return true;
    } catch (const PatternError& error) {
        ShowButtonDialog(frame_.window, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                         "Regular Expression", {"OK"});
        return false;
    }
}

void LogPane::SearchFromControls() {
    if (!HasLog()) {
        ShowButtonDialog(frame_.window, "No log file selected!", QMessageBox::Warning,
                         QMessageBox::Ok, "Warning", {"OK"});
        return;
    }
    const SearchRequest request = SearchRequestOfControls();
    if (!PatternAccepted(request))
        return;
    // A level filter needs a format that has levels. Stopped here, it leaves the list as it is
    // instead of running to an empty result.
    if (request.engine && !(format_ && format_->HasLevels())) {
        ShowButtonDialog(frame_.window,
                         "No levels were found in this log, so \"" +
                             frame_.ComboLevel->currentText() +
                             "\" would keep no line. Choose \"All Levels\" to search every line.",
                         QMessageBox::Information, QMessageBox::Ok, "Filter by Level", {"OK"});
        return;
    }
    Search(request);
}

void LogPane::Search(const SearchRequest& request) {
    RefuseWhileBusy();
    Begin();
    Step([&] { SearchThen(request, [this] { End(); }); });
}

// Runs a search over the whole log and then `then`. Old results are dropped before the job starts,
// so a failure does not bring them back. A merge takes its own path through SearchMergedThen.
void LogPane::SearchThen(const SearchRequest& request, std::function<void()> then) {
    if (document_->Busy())
        throw Error(JobWorker::BusyText());
    if (merged_) {
        SearchMergedThen(request, std::move(then));
        return;
    }
    SetSearchEnabled(false);
    SetBusyCursor(true);
    // Results mode with no results yet: the list drops its rows before the repaint, so it never
    // asks for results not yet found.
    *resultsMode_ = true;
    // A full search starts a new chain: Back cannot go behind it.
    steps_.clear();
    // These two describe the results about to be shown. A later refine stores them with the
    // results, and Back puts them back.
    shownKind_ = SearchSteps::Kind::Search;
    shownSearched_ = document_->LineCount();
    document_->BeginSearch();
    ShowActivity("Searching...");
    RepaintStatus();
    // Shared, because the callback outlives this call and may be copied on its way through the
    // worker.
    auto stopwatch = std::make_shared<QElapsedTimer>();
    stopwatch->start();
    // The document starts the job itself, so the word beside the percentage is left with the
    // runner beforehand.
    jobs_->ExpectCounts("found");
    document_->StartSearch(request, [this, stopwatch, request, then = std::move(then)](
                                        const SearchOutcome& outcome, std::exception_ptr failure) {
        Step([&] {
            SetBusyCursor(false);
            if (failure)
                std::rethrow_exception(failure);
            const double seconds = double(stopwatch->nsecsElapsed()) / 1e9;
            list_->setStretchColumn(0);
            // A range drawn on the timeline has no search text to look at, so the panel names its
            // start and end. The clock uses the log's own zone, or the system's when no format is
            // known.
            const auto* range = dynamic_cast<const TimeRangeEngine*>(request.engine.get());
            if (range) {
                ZoneClock clock(format_ ? format_->zone : QTimeZone::systemTimeZone());
                ShowActivity("Found: " + FormatCount(outcome.count) + " lines from " +
                             FormatTimeRange(range->from(), range->to(), clock));
                // The panel is narrow, so the same text goes into its tip, where it can be read in
                // full.
                chrome_.panel0Tip = chrome_.panels[0];
                if (current_)
                    frame_.StatusPanel[0]->setToolTip(chrome_.panel0Tip);
            } else {
                SetPanel(0, "Found: " + FormatCount(outcome.count));
            }
            QString elapsed = "Elapsed Search Time: " + FormatSeconds(seconds) + " sec";
            // The count stays as it is; this says that it is not the whole answer.
            if (outcome.stopped)
                elapsed += " (stopped early: out of memory)";
            else if (outcome.tooComplex)
                elapsed += " (stopped early: pattern too complex)";
            else if (outcome.cancelled)
                elapsed += " (search cancelled)";
            SetPanel(2, elapsed);
            SetSearchEnabled(true);
            SetSaveEnabled(true);
            SetCopyEnabled(true);
            SetRefineEnabled(true);

            // An empty branch on purpose of order: a closing tab gets neither message nor beep,
            // but goes on to `then`, which holds the End.
            if (closing_) {
            } else if (outcome.tooComplex) {
                ShowButtonDialog(frame_.window, outcome.message, QMessageBox::Warning,
                                 QMessageBox::Ok, "Regular Expression", {"OK"});
            } else if (outcome.encodingMismatch && !outcome.cancelled) {
                QMessageBox box(QMessageBox::Warning, "WARNING", "Encoding mismatch!",
                                QMessageBox::Ok, frame_.window);
                box.exec();
            } else {
                QApplication::beep();
            }
            then();
        });
    });
}

// Goes to the next match below the selection or above it. In a list of results each row is a match
// already, so it steps by one row; in the file's list the worker looks for the line.
void LogPane::FindAgain(bool forward) {
    if (!HasLog() || !SearchControlsEnabled()) {
        QApplication::beep();
        return;
    }
    RowView* list = FocusedList();
    const RowRanges selected = list->selectedRowRanges();
    // With rows 5 to 7 selected, forward starts from 7 and back from 5. With nothing selected in
    // 100 rows, forward starts from -1 and back from 100, so that rows 0 and 99 are looked at too.
    const qint64 rows = list->model()->rowCount();
    // Below the last selected row, or above the first; from the ends when nothing is selected.
    const qint64 from = selected.isEmpty()
                            ? (forward ? -1 : rows)
                            : (forward ? selected.last().second : selected.first().first);
    // Nothing is searched here, and there is no wrap: past either end the panel says so and the
    // selection stays.
    if (list == resultsList_ || ListShowsResults()) {
        const qint64 row = forward ? from + 1 : from - 1;
        if (row < 0 || row >= rows) {
            ShowActivity(forward ? "Not found: last result" : "Not found: first result");
            QApplication::beep();
        } else if (list == resultsList_) {
            ShowResultsRow(row);
        } else {
            ShowRow(row);
        }
        return;
    }
    const SearchRequest request = SearchRequestOfControls();
    if (!PatternAccepted(request))
        return;
    if (merged_) {
        FindInMerge(request, from, forward);
        return;
    }
    RefuseWhileBusy();
    Begin();
    Step([&] {
        SetBusyCursor(true);
        // The file's list shows line n on row n, so the row serves as the line number without a
        // lookup.
        document_->StartFindLine(request, LineNumber(from), forward,
                                 [this, rows](LineNumber found, std::exception_ptr failure) {
                                     Step([&] { EndFind(found.value(), rows, failure); });
                                 });
    });
}

void LogPane::EndFind(qint64 found, qint64 rows, std::exception_ptr failure) {
    SetBusyCursor(false);
    if (failure) {
        // A cancel passes quietly and a pattern that ran into its limit is explained. Another
        // exception leaves through the caller's Step, where Fail calls End, which is why End comes
        // after this block and not before.
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError&) {
        } catch (const MatchLimitError& error) {
            ShowButtonDialog(frame_.window, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                             "Regular Expression", {"OK"});
        }
        End();
        return;
    }
    // A match past the last row the list can show counts as not found, since there is no row to
    // select.
    if (found < 0 || found >= rows) {
        ShowActivity("Not found", "No line below or above the selection matches the search.");
        QApplication::beep();
    } else {
        ShowRow(found);
    }
    End();
}

void LogPane::SaveResults() {
    RefuseWhileBusy();
    if (frame_.SaveDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = frame_.SaveDialog1->selectedFiles();
    if (chosen.isEmpty())
        return;
    // Placed after the dialog, so that leaving it needs no End.
    Begin();
    if (merged_) {
        Step([&] {
            SetBusyCursor(true);
            // A snapshot: the results shown may be replaced while the file is written.
            const std::shared_ptr<const RowSource> results = merged_->Results().Snapshot();
            const QString path = chosen.first();
            const qint64 limit = *frame_.CopyByteLimit;
            // The job gets the snapshot, the path and the limit by value and does not touch the
            // pane while it writes.
            jobs_->Start(
                [results, path, limit](JobControl& control) {
                    WriteResultLines(path, *results, limit, &control);
                },
                QString(),
                [this](std::exception_ptr failure) {
                    Step([&] {
                        SetBusyCursor(false);
                        // A cancel is the user's wish and no error; it falls through to End like a
                        // finished save.
                        if (failure && !IsCancellation(failure))
                            std::rethrow_exception(failure);
                        End();
                    });
                });
        });
        return;
    }
    Step([&] {
        SetBusyCursor(true);
        document_->StartSaveResults(chosen.first(), *frame_.CopyByteLimit,
                                    [this](std::exception_ptr failure) {
                                        Step([&] {
                                            SetBusyCursor(false);
                                            // A stopped save wrote nothing: the target keeps
                                            // what it had.
                                            if (failure && !IsCancellation(failure))
                                                std::rethrow_exception(failure);
                                            End();
                                        });
                                    });
    });
}

// --- the rows --------------------------------------------------------------------------------

QString LogPane::ReadLineRange(const QString& path, qint64 first, qint64 last) {
    // Rows for the list: a very long line comes cut, with a marker giving its length.
    return document_->ReadLineRange(path, first, last);
}

void LogPane::ShowPrefetch(PrefetchResult result) {
    if (result != PrefetchResult::Refilled && result != PrefetchResult::RefillFailed)
        return;
    // A failed refill marks the caption with a fixed text and nothing else: the hint runs while
    // the list paints, where a message box would stack up on every repaint.
    if (result == PrefetchResult::RefillFailed)
        emit refillFailed();
    SetPanel(0, {});
}

void LogPane::PrefetchRows(qint64 first, qint64 last) {
    // The rows about to be shown are read here, so that painting never touches the file.
    ShowPrefetch(document_->PrefetchRows(Rows(), first, last));
    UpdateShownRecords(first, last);
}

void LogPane::RefillRows(qint64 first, qint64 last) {
    if (merged_ && merged_->MergedRowsShown() && !merged_->ResultsShown()) {
        ShowPrefetch(merged_->MergedRowsShown()->Refill(first, last));
        return;
    }
    ShowPrefetch(document_->RefillRowCache(first, last));
}

QString LogPane::SelectedRowsText() {
    const RowView* list = FocusedList();
    // The copy follows the view: numbers go into the text exactly when the lists show them.
    if (!chrome_.lineNumbers)
        return SelectedRowsPlainText();
    return SelectedTextWithNumbers(RowsOf(list), list->selectedRowRanges(), *frame_.CopyByteLimit);
}

QString LogPane::SelectedRowsPlainText() {
    const RowView* list = FocusedList();
    return RowsOf(list).SelectedText(list->selectedRowRanges(), *frame_.CopyByteLimit);
}

void LogPane::CopyRows() {
    const BusyCursor busy;
    // The text is made before the clipboard is touched, so if reading the rows throws, the
    // clipboard keeps what it had.
    const QString text = SelectedRowsText();
    QApplication::clipboard()->setText(text);
}

void LogPane::CopyRowsPlain() {
    const BusyCursor busy;
    const QString text = SelectedRowsPlainText();
    QApplication::clipboard()->setText(text);
}

void LogPane::ShowLine() {
    const RowView* list = FocusedList();
    const qint64 row = list->firstSelectedRow();
    if (row < 0)
        return;
    // Read first: a row that cannot be read any more opens no window.
    const QString text =
        RowsOf(list).WholeText(row, std::min(*frame_.CopyByteLimit, *frame_.ShowLineByteLimit));
    // A child of the pane that is shown without waiting, so several can be open at once, and the
    // pane takes those still there with it.
    auto* window = new TFormShowLine(this);
    // A font the lists were given (fixed width, zoom) is Show Line's too.
    if (list_->testAttribute(Qt::WA_SetFont))
        window->Memo1->setFont(list_->font());
    window->SetLineText(text);
    // The rules and the search's matches, stacked as the list stacks them.
    std::vector<ColourSpan> layers = ColoursOf(text, false);
    // marker_ exists in results mode alone. The matches are pushed after the rules and so lie over
    // them.
    const bool marked = marker_ && (list == resultsList_ || ListShowsResults() || beside_);
    if (marked)
        for (const TextSpan& span : marker_->Spans(text))
            layers.push_back({span.start, span.length, kMatchForeground, kMatchBackground, false});
    if (!layers.empty())
        window->ShowColours(StackColours(text.size(), layers));
    window->show();
}

// Selects the row of list_, centres it and takes the focus. The check comes before the casts to
// int, and a row outside the list leaves the selection alone.
void LogPane::ShowRow(qint64 row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    list_->selectSingleRow(int(row));
    list_->scrollTo(model_->index(int(row), 0), QAbstractItemView::PositionAtCenter);
    list_->setFocus(Qt::OtherFocusReason);
}

void LogPane::ShowGrowth(qint64, qint64) {
    // A list that showed its last row keeps showing the end; any other place stays put.
    const qint64 oldRows = model_->rowCount();
    // The model still has its count from before the growth, while the sources already have the new
    // one; the difference tells whether rows were added.
    const qint64 newRows = Rows().Count();
    // With 100 rows, a last visible row of 99 makes the list follow the end, and 98 leaves it
    // where it is. An empty list counts as being at the end.
    const bool atEnd = oldRows == 0 || list_->lastVisibleRow() >= oldRows - 1;
    model_->growRows(std::min(ListRows().Count(), kMaxListRows));
    if (atEnd && ListRows().Count() > oldRows)
        list_->scrollToLastRow();
    list_->viewport()->update();
    if (beside_) {
        // The results list decides for itself whether it was at its end, so one list can follow
        // while the other stays put.
        const qint64 oldResults = resultsModel_->rowCount();
        const bool resultsAtEnd =
            oldResults == 0 || resultsList_->lastVisibleRow() >= oldResults - 1;
        resultsModel_->growRows(std::min(newRows, kMaxListRows));
        if (resultsAtEnd && newRows > oldResults)
            resultsList_->scrollToLastRow();
        resultsList_->viewport()->update();
    }
    SetPanel(1, LineCountStatus(document_->LineCount()));
    if (ResultsMode())
        SetPanel(0, "Found: " + FormatCount(document_->SearchResults().Count()));
    // The timeline follows the log: what it gained is indexed once the tab is idle.
    if (timeIndex_)
        ScheduleTimesUpdate();
}

// Gathers bursts of growth: calls at 0, 100 and 400 ms lead to one update at 500 ms, because the
// flag turns away the later ones.
void LogPane::ScheduleTimesUpdate() {
    if (timesStale_)
        return;
    timesStale_ = true;
    QTimer::singleShot(500, this, [this] {
        // ForgetAnalysis clears the flag and the index, so a timer started for the old log ends
        // here.
        if (!timesStale_ || !timeIndex_ || closing_)
            return;
        // Cleared before the busy check, or the call below would return at once and the update
        // would be lost.
        timesStale_ = false;
        if (Busy()) {
            ScheduleTimesUpdate();
            return;
        }
        Begin();
        Step([&] {
            // The timeline is drawn whether or not the index was extended; after a cancel it shows
            // the index as it was.
            BuildTimesThen([this](bool) {
                ShowTimeline();
                End();
            });
        });
    });
}

// --- view ------------------------------------------------------------------------------------

void LogPane::SetFollowing(bool on) {
    chrome_.follow = on;
    if (merged_) {
        // The timer is made at the first use and kept, so that switching off and on again starts
        // the same one. The document follows a single log itself; a merge is polled once a second.
        if (on && !mergeFollow_) {
            mergeFollow_ = new QTimer(this);
            connect(mergeFollow_, &QTimer::timeout, this, [this] { FollowMerge(); });
        }
        if (mergeFollow_) {
            if (on)
                mergeFollow_->start(1000);
            else
                mergeFollow_->stop();
        }
        return;
    }
    document_->SetFollowing(on);
}

void LogPane::FollowMerge() {
    // The merge may have ended or lost its order since the timer was started, so the timer is
    // stopped from here too.
    if (!merged_ || !merged_->HasOrder() || !chrome_.follow) {
        if (mergeFollow_)
            mergeFollow_->stop();
        return;
    }
    if (Busy())
        return; // a job reads the logs: the next look takes what came
    const qint64 oldRows = model_->rowCount();
    const bool atEnd = oldRows == 0 || list_->lastVisibleRow() >= oldRows - 1;
    const MergedView::Growth growth = merged_->Follow(document_->FollowStepBytes());
    if (!growth.grew)
        return;
    // In results mode the list shows what was found and does not grow, though the merge and its
    // count in panel 1 do.
    if (!ResultsMode()) {
        model_->growRows(std::min(Rows().Count(), kMaxListRows));
        if (atEnd && Rows().Count() > oldRows)
            list_->scrollToLastRow();
    }
    list_->viewport()->update();
    SetPanel(1, LineCountStatus(growth.rowsAfter));
    // One step takes a bounded number of bytes. What is left comes in the next pass through the
    // event loop, so that a large backlog does not freeze the window.
    if (growth.more)
        QTimer::singleShot(0, this, [this] { FollowMerge(); });
}

void LogPane::SetLineNumbers(bool on) {
    chrome_.lineNumbers = on;
    list_->setLineNumbersVisible(on);
    resultsList_->setLineNumbersVisible(on);
    // Line numbers keep the mark gutter open, so both are updated together.
    UpdateMarkGutters();
}

void LogPane::Reload(const QString& why, const QString& detail) {
    RefuseWhileBusy();
    Begin();
    Step([&] { ReloadThen(why, detail, [this] { End(); }); });
}

// Loads the log again and puts the view back: the search, if results were shown, then scroll
// place, selection and current row. For a merge it only leaves the results and shows the merged
// rows again. `why` goes into the panel in place of the text about lost rows.
void LogPane::ReloadThen(const QString& why, const QString& detail, std::function<void()> then) {
    if (merged_) {
        // The merge's own rows again, after its results; each log reloads in its own tab.
        if (merged_->HasOrder() && ResultsMode()) {
            merged_->SetResultsShown(false);
            *resultsMode_ = false;
            UpdateHighlights();
            SetListRows(Rows().Count());
            SetSaveEnabled(false);
            ShowActivity({});
        }
        then();
        return;
    }
    // A tab with no log, or one whose source is not known, has nothing to load and goes straight
    // on.
    const QString source = document_->SourcePath();
    if (document_->CurrentLogFile().isEmpty() || source.isEmpty()) {
        then();
        return;
    }
    // All that restore needs is read before OpenThen empties the list and the document; the lambda
    // copies it.
    const qint64 first = list_->firstVisibleRow();
    const qint64 current = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
    const RowRanges selected = list_->selectedRowRanges();
    const bool results = ResultsMode();
    const SearchRequest search = document_->LastSearch();

    // The place is kept where its rows still exist.
    const auto restore = [=, this] {
        const qint64 rows = model_->rowCount();
        bool kept = first < rows;
        if (first >= 0 && first < rows)
            list_->scrollTo(model_->index(int(first), 0), QAbstractItemView::PositionAtTop);
        QItemSelection selection;
        // With rows 40 to 60 selected and 50 rows after the reload, rows 40 to 49 are selected
        // again, and `kept` turns false because 60 is gone. A range starting past the end is left
        // out whole.
        for (const auto& [from, to] : selected) {
            kept = kept && to < rows;
            if (from < rows)
                selection.select(model_->index(int(from), 0),
                                 model_->index(int(std::min(to, rows - 1)), 0));
        }
        // NoUpdate moves the current row without touching the selection, which is set as a whole
        // just after.
        if (current >= 0 && current < rows)
            list_->selectionModel()->setCurrentIndex(model_->index(int(current), 0),
                                                     QItemSelectionModel::NoUpdate);
        list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
        // The old top row is gone, as when row 80 was on top and 50 rows are left, so the list
        // shows its end.
        if (first >= rows && rows > 0)
            list_->scrollToLastRow();
        if (!why.isEmpty())
            ShowActivity(why, detail);
        else if (!kept && first >= 0)
            ShowActivity("Reloaded: fewer rows",
                         "The log has fewer rows than before the reload: the list shows its end, "
                         "and rows that are gone are no longer selected.");
        then();
    };
    // The two flags at the end: a failure is thrown and reported, and the encoding is not detected
    // again, so the log is read in the mode it had.
    OpenThen(
        source,
        [=, this](bool) {
            if (!SearchControlsEnabled()) {
                then(); // the load stopped short, and says why
                return;
            }
            // With results, restore is handed on as the search's `then`, since the saved row
            // numbers mean rows of the results.
            if (results)
                SearchThen(search, restore);
            else
                restore();
        },
        false, false);
}

// Selects a line by its number counted from 1 and tells whether that worked; a number out of range
// is explained in a message. In results of a single log the document chooses the row, and in a
// merge the number means a merged row.
bool LogPane::GoToLine(qint64 line) {
    qint64 row = -1;
    if (merged_) {
        // A merged row's number; in results of a merge, the first result at or after it.
        const qint64 rows = std::min(Rows().Count(), kMaxListRows);
        // The limit for the number typed is the size of the merge, not of the list: with 1000
        // merged rows and 20 results, 500 is a valid number.
        const qint64 merge = merged_->HasOrder() ? merged_->Order()->size() : rows;
        // In a merge shown whole, row number 5 is list row 4. In its results, the merged row's
        // index is turned into a place among them, which can lie past the last one.
        if (line >= 1 && line <= merge)
            row = merged_->HasOrder() && ResultsMode()
                      ? merged_->Results().IndexOfMergedRow(line - 1)
                      : line - 1;
        if (row < 0 || row >= rows) {
            ShowButtonDialog(frame_.window,
                             line >= 1 && line <= merge
                                 ? "No result at or after row " + FormatCount(line) + "."
                                 : "Row " + FormatCount(line) + " is not in the list (1 to " +
                                       FormatCount(merge) + ").",
                             QMessageBox::Warning, QMessageBox::Ok, "Go to Line", {"OK"});
            return false;
        }
        ShowRow(row);
        return true;
    }
    try {
        // The document throws an Error with the text to show when the line has no row.
        row = document_->RowOfLine(line, kMaxListRows, ListShowsResults());
    } catch (const Error& error) {
        ShowButtonDialog(frame_.window, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                         "Go to Line", {"OK"});
        return false;
    }
    ShowRow(row);
    return true;
}

void LogPane::AskGoToLine() {
    if (!HasLog()) {
        ShowButtonDialog(frame_.window, "No log file selected!", QMessageBox::Warning,
                         QMessageBox::Ok, "Warning", {"OK"});
        return;
    }
    QInputDialog dialog(frame_.window);
    dialog.setObjectName("GoToLineDialog");
    dialog.setWindowTitle("Go to Line");
    dialog.setInputMode(QInputDialog::TextInput);
    // A merge without an order, from a search over tabs, can offer only its results to count.
    const qint64 lines = !merged_              ? document_->LineCount()
                         : merged_->HasOrder() ? merged_->Order()->size()
                                               : Rows().Count();
    dialog.setLabelText((merged_ ? "Row of the merge (1 to " : "Line number (1 to ") +
                        FormatCount(lines) + "):");
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString typed = dialog.textValue().trimmed();
    bool ok = false;
    // The user's locale comes first, so a number typed with its group separators is understood;
    // then plain digits are tried. The range is left to GoToLine.
    qint64 line = QLocale().toLongLong(typed, &ok);
    if (!ok)
        line = typed.toLongLong(&ok);
    if (!ok) {
        ShowButtonDialog(frame_.window, "\"" + typed + "\" is not a line number.",
                         QMessageBox::Warning, QMessageBox::Ok, "Go to Line", {"OK"});
        return;
    }
    GoToLine(line);
}

// Shows the selected row in its surroundings. A row of a merge is sent to the tab of its own log
// by a signal, a result beside the file is shown in the file's list, and otherwise this tab leaves
// its results for the file.
void LogPane::ShowInFile() {
    if (merged_) {
        const qint64 row = list_->firstSelectedRow();
        // The default place has no log, so having no selection and having no place for a row end
        // the same way.
        const MergedPlace place = row < 0 ? MergedPlace{} : merged_->PlaceOf(row);
        if (place.log < 0)
            return;
        emit showInLog(merged_->Members()[std::size_t(place.log)].path, place.line.value());
        return;
    }
    if (!ResultsMode())
        return;
    if (beside_) {
        // The file is beside the results: its line is shown there, the results stay.
        const qint64 row = resultsList_->firstSelectedRow();
        if (row >= 0)
            ShowFileLine(document_->SearchResults().LineNumberOf(row), true);
        return;
    }
    const qint64 row = list_->firstSelectedRow();
    if (row < 0)
        return;
    // Results mode ends as a load ends it; the search text stays for the next search.
    *resultsMode_ = false;
    // The row was read first, as it is a row of the results. The mode is already off here, so what
    // the document signals during the call meets the file's rows.
    const LineNumber line = document_->ShowResultInFile(row);
    SetSaveEnabled(false);
    UpdateStepButtons();
    ShowActivity({});
    ShowLogLine(line);
}

// Shows a line, counted from 0, in the file. Leaves results mode unless the file is already on
// show beside the results. A negative line does just that much and selects nothing.
void LogPane::ShowLogLine(LineNumber line) {
    if (merged_)
        return;
    if (ResultsMode() && beside_ && line.value() >= 0 && line.value() < document_->LineCount()) {
        ShowFileLine(line, true); // the file's list beside the results shows it
        return;
    }
    if (ResultsMode()) {
        *resultsMode_ = false;
        // No row is handed over: the results are left, and the line to show is known already.
        document_->ShowResultInFile(-1);
        SetSaveEnabled(false);
        UpdateStepButtons();
        ShowActivity({});
    }
    if (line.value() < 0)
        return;
    // A log that grew since it was counted is counted again to reach the line.
    if (line.value() >= document_->LineCount()) {
        RefuseWhileBusy();
        Begin();
        Step([&] {
            ReloadThen({}, {}, [this, line] {
                GoToLine(line.value() + 1);
                End();
            });
        });
        return;
    }
    GoToLine(line.value() + 1);
}

void LogPane::StartLogFields() {
    // The path is empty for a merge and for a tab with no log; those skip this check and go on to
    // the window.
    if (!document_->CurrentLogFile().isEmpty() && (!format_ || format_->kind == LogKind::Plain)) {
        ShowButtonDialog(frame_.window,
                         "No times, levels or sources were found in this log, so it has no log "
                         "fields to show.",
                         QMessageBox::Information, QMessageBox::Ok, "Log Fields", {"OK"});
        return;
    }
    StartAnalyzeLog(kLogFieldsType);
}

void LogPane::StartAnalyzeLog(const QString& logType) {
    auto* window = new TFormAnalyzeLog(this);
    window->LogType = logType;
    // The type and the format are in place before CreateColumns, which has to know what the
    // columns will show.
    if (logType == kLogFieldsType)
        window->SetLogFormat(format_);
    window->CreateColumns();
    if (merged_) {
        // Each log of the merge whole would be a pass over all of them: the rows in memory.
        window->SetRows(Rows().Snapshot(),
                        ResultsMode() ? AnalyzeScope::SearchResults : AnalyzeScope::CachedRows,
                        ResultsMode() ? 0 : Rows().Count());
        window->CopyByteLimit = *frame_.CopyByteLimit;
        window->ListMemoryBudget = *frame_.ListMemoryBudget;
        window->setWindowTitle(chrome_.label);
        window->show();
        return;
    }
    const qint64 lines = document_->LineCount();
    const bool loaded = !document_->CurrentLogFile().isEmpty();
    // A snapshot: the search results' references, or the row cache's rows in its order.
    if (ResultsMode())
        window->SetRows(Rows().Snapshot(), AnalyzeScope::SearchResults);
    else
        window->SetRows(Rows().Snapshot(), AnalyzeScope::CachedRows, loaded ? lines : 0);
    // The whole log as loaded, for "Whole File".
    if (loaded && !document_->RowCache().empty())
        window->SetWholeFile(std::make_shared<WholeFileRows>(document_->Log()), lines);
    // The limits are copied at this moment; a later change of the settings does not reach a window
    // already open.
    window->CopyByteLimit = *frame_.CopyByteLimit;
    window->ListMemoryBudget = *frame_.ListMemoryBudget;
    window->setWindowTitle(chrome_.label);
    window->show();
}

// Sets the document's read mode from the chosen item and, with a log open, loads it again in that
// mode. Without a log the choice stays for the next one.
void LogPane::ChooseEncoding(QAction* item, std::optional<TextEncoding> encoding) {
    RefuseWhileBusy();
    if (merged_)
        return; // each log keeps its own; the items are disabled
    {
        const QSignalBlocker raw(frame_.NoEncoding1);
        if (current_)
            item->setChecked(true);
    }
    // Each choice sets both flags, so picking an ordinary encoding also ends raw reading and
    // replacing.
    document_->SetRaw(item == frame_.NoEncoding1);
    if (encoding)
        document_->SetEncoding(*encoding);
    document_->SetInvalidUtf8(item == frame_.UTF8Replace1 ? InvalidUtf8::Replace
                                                          : InvalidUtf8::Refuse);
    if (document_->CurrentLogFile().isEmpty())
        return;
    // The encoding the user chose is the one read, detection or not.
    const QString path = document_->CurrentLogFile();
    Begin();
    Step([&] {
        OpenThen(
            path, [this](bool) { End(); }, false, false);
    });
}

void LogPane::ReopenAsHinted() {
    // Copied, because reopening clears the hint and with it chrome_.advice.
    const EncodingAdvice advice = chrome_.advice;
    if (!advice.shown())
        return;
    // An advice without an encoding means reading the log raw.
    if (!advice.reopenIn) {
        ChooseEncoding(frame_.NoEncoding1, std::nullopt);
        return;
    }
    ChooseEncoding(frame_.EncodingItems[int(*advice.reopenIn)], advice.reopenIn);
}

// --- results beside the file, steps of results, marks, colours ---------------------------------

RowView* LogPane::FocusedList() const {
    // The list last focused keeps the part while a menu or the search bar has the focus.
    if (beside_ && resultsList_->isVisible() && lastFocused_ == resultsList_)
        return resultsList_;
    return list_;
}

// Pairs a list with the rows its numbers stand for. The lists number different rows, so a row
// taken from one must not be looked up through the other.
const RowSource& LogPane::RowsOf(const RowView* list) const {
    if (list == resultsList_)
        return document_->SearchResults();
    return ListRows();
}

void LogPane::SetResultsBeside(bool on) {
    if (beside_ == on)
        return;
    // From here on the sources answer for the new layout, while the models still have their old
    // counts; the three calls below bring them into step.
    beside_ = on;
    UpdateHighlights();
    SetListRows(ListRows().Count());
    UpdateResultsList();
}

void LogPane::UpdateResultsList() {
    // A tab of several logs shows its results in its one list.
    const bool shown = beside_ && ResultsMode() && !merged_;
    // The hidden list gets no rows, so it asks for none. Counts are capped as in SetListRows.
    resultsModel_->setRows(shown ? std::min(document_->SearchResults().Count(), kMaxListRows) : 0);
    resultsList_->setStretchColumn(0);
    resultsList_->setVisible(shown);
    UpdateMarkGutters();
}

void LogPane::ShowResultsRow(qint64 row) {
    if (row < 0 || row >= resultsModel_->rowCount())
        return;
    resultsList_->selectSingleRow(int(row));
    resultsList_->scrollTo(resultsModel_->index(int(row), 0), QAbstractItemView::PositionAtCenter);
    resultsList_->setFocus(Qt::OtherFocusReason);
}

// Row and line number are the same in the file's list. A line past the rows shown is passed over
// without a message, as this also runs for each step through the results.
void LogPane::ShowFileLine(LineNumber line, bool focus) {
    const qint64 row = line.value();
    if (row < 0 || row >= model_->rowCount())
        return;
    list_->selectSingleRow(int(row));
    list_->scrollTo(model_->index(int(row), 0), QAbstractItemView::PositionAtCenter);
    if (focus)
        list_->setFocus(Qt::OtherFocusReason);
}

// Gives the marks painted beside one line as a set of flags: the user's own mark, and in the
// file's list whether the line is a result.
int LogPane::GutterMarksOf(LineNumber line, bool inFileList) const {
    if (merged_)
        return 0; // marks are lines of one log
    int flags = marks_.IsMarked(line) ? kMarkedLine : 0;
    if (inFileList && beside_ && ResultsMode()) {
        const SearchResultList& results = document_->SearchResults();
        const qint64 index = results.IndexOfLine(line);
        if (index >= 0 && results.LineNumberOf(index) == line)
            flags |= kResultLine;
    }
    return flags;
}

// Opens or closes the gutter of each list. The file's list also needs it for the result marks.
// Both models refresh their shown rows, since a mark can change while the gutter stays as it is.
void LogPane::UpdateMarkGutters() {
    const bool any = !marks_.empty() || chrome_.lineNumbers;
    list_->setMarkGutterVisible(any || (beside_ && ResultsMode()));
    resultsList_->setMarkGutterVisible(any);
    model_->refreshShownRows();
    resultsModel_->refreshShownRows();
}

// Refining 340 results to 12 shows "Found: 12 of 340"; the 340 comes from shownSearched_, so that
// must be set before the call.
void LogPane::ShowFoundPanel(qint64 found) {
    // A refine says what it was run over; a search says what it always said.
    if (shownKind_ == SearchSteps::Kind::Refine)
        SetPanel(0, "Found: " + FormatCount(found) + " of " + FormatCount(shownSearched_));
    else
        SetPanel(0, "Found: " + FormatCount(found));
}

void LogPane::RefineFromControls() {
    if (!ResultsMode() || document_->CurrentLogFile().isEmpty())
        return;
    SearchRequest request = SearchRequestOfControls();
    if (!PatternAccepted(request))
        return;
    RefuseWhileBusy();
    // Copies what is on show before the refine replaces it. RunResultsStep puts it on the stack
    // for Back once the refine has succeeded.
    SearchSteps::Step shown{document_->SearchResults(), document_->LastSearch(), shownSearched_,
                            shownKind_};
    // The refine looks through the present results, so their count is the "of" in its status.
    const qint64 over = document_->SearchResults().Count();
    RunResultsStep(std::move(shown), SearchSteps::Kind::Refine, over, [this, request](auto done) {
        document_->StartRefine(request, std::move(done));
    });
}

void LogPane::ShowMarks() {
    if (merged_ || document_->CurrentLogFile().isEmpty() || !SearchControlsEnabled())
        return;
    RefuseWhileBusy();
    // From results, Back returns to them; from the file there is nothing to go back to.
    std::optional<SearchSteps::Step> shown;
    // Has to come before BeginSearch, which makes room for new results.
    if (ResultsMode())
        shown = SearchSteps::Step{document_->SearchResults(), document_->LastSearch(),
                                  shownSearched_, shownKind_};
    else
        steps_.clear();
    *resultsMode_ = true;
    document_->BeginSearch();
    const qint64 lines = document_->LineCount();
    std::vector<LineNumber> marked;
    // A mark can lie past the end of a log that became shorter; such a line has no text to show.
    for (const LineNumber line : marks_.Lines())
        if (line.value() < lines)
            marked.push_back(line);
    RunResultsStep(std::move(shown), SearchSteps::Kind::Marked, lines, [this, marked](auto done) {
        document_->StartShowLines(marked, std::move(done));
    });
}

// The common course of a refine and of showing the marks: `start` launches the job and is given
// the callback that shows the outcome. `shown` is what Back returns to, or empty when there is
// nothing to return to.
void LogPane::RunResultsStep(
    std::optional<SearchSteps::Step> shown, SearchSteps::Kind kind, qint64 searched,
    const std::function<void(std::function<void(const SearchOutcome&, std::exception_ptr)>)>&
        start) {
    RefuseWhileBusy();
    Begin();
    Step([&] {
        SetSearchEnabled(false);
        SetBusyCursor(true);
        ShowActivity("Searching...");
        RepaintStatus();
        auto stopwatch = std::make_shared<QElapsedTimer>();
        stopwatch->start();
        jobs_->ExpectCounts("found");
        start([this, stopwatch, kind, searched,
               shown = std::move(shown)](const SearchOutcome& outcome, std::exception_ptr failure) {
            Step([&] {
                SetBusyCursor(false);
                // Switched on before the failure is thrown on, so that a failed step leaves the
                // search buttons working.
                SetSearchEnabled(true);
                if (failure)
                    std::rethrow_exception(failure);
                // Pushed after success alone: a step that failed must not add one that Back would
                // then return to.
                if (shown)
                    steps_.Push(*shown);
                shownKind_ = kind;
                shownSearched_ = searched;
                resultsList_->setStretchColumn(0);
                list_->setStretchColumn(0);
                ShowFoundPanel(outcome.count);
                SetPanel(2, "Elapsed Search Time: " +
                                FormatSeconds(double(stopwatch->nsecsElapsed()) / 1e9) + " sec" +
                                (outcome.cancelled ? " (search cancelled)" : ""));
                SetSaveEnabled(true);
                SetCopyEnabled(true);
                SetRefineEnabled(true);
                SetShowInFileEnabled(true);
                End();
            });
        });
    });
}

// Returns to the results before the last refine or list of marks. The results being left are not
// stored, so there is no way forward again except to repeat the step.
void LogPane::Back() {
    if (!ResultsMode() || !steps_.CanGoBack() || Busy())
        return;
    SearchSteps::Step before = steps_.Back();
    // Restored with the results, so that the panel again says "of" for a refine and not for a
    // search.
    shownKind_ = before.kind;
    shownSearched_ = before.searchedLines;
    // Only a search's results take the lines appended to a followed log.
    document_->RestoreResults(std::move(before.results),
                              before.kind == SearchSteps::Kind::Search ? &before.request : nullptr);
    ShowFoundPanel(document_->SearchResults().Count());
    UpdateStepButtons();
}

void LogPane::ToggleMarkOfRow(const RowView* list, qint64 row) {
    if (merged_)
        return;
    // The row is turned into a line of the log, so a mark set in the results list also shows in
    // the file's list.
    const LineNumber line = RowsOf(list).LineNumberOf(row);
    if (line.value() < 0)
        return;
    marks_.Toggle(line);
    UpdateMarkGutters();
}

void LogPane::ToggleMark() {
    if (merged_) {
        QApplication::beep(); // marks are lines of one log: mark them in its tab
        return;
    }
    RowView* list = FocusedList();
    const RowSource& rows = RowsOf(list);
    RowRanges selected = list->selectedRowRanges();
    // A current row without a selection still counts, so the keyboard can mark where it stands.
    if (selected.isEmpty() && list->currentIndex().isValid())
        selected = {{list->currentIndex().row(), list->currentIndex().row()}};
    // A huge selection is marked up to a bound: a mark is a line the user means.
    constexpr qint64 kMostMarked = 100'000;
    std::vector<LineNumber> lines;
    for (const auto& [first, last] : selected)
        for (qint64 row = first; row <= last && qint64(lines.size()) < kMostMarked; ++row)
            if (const LineNumber line = rows.LineNumberOf(row); line.value() >= 0)
                lines.push_back(line);
    if (lines.empty()) {
        QApplication::beep();
        return;
    }
    const bool allMarked = std::all_of(lines.begin(), lines.end(),
                                       [this](LineNumber line) { return marks_.IsMarked(line); });
    for (const LineNumber line : lines)
        if (marks_.IsMarked(line) == allMarked)
            marks_.Toggle(line);
    UpdateMarkGutters();
}

// Goes to the nearest marked line after or before the current row that the focused list can show.
void LogPane::GoToMark(bool forward) {
    if (merged_) {
        QApplication::beep();
        return;
    }
    RowView* list = FocusedList();
    const RowSource& rows = RowsOf(list);
    const qint64 current =
        list->currentIndex().isValid() ? list->currentIndex().row() : list->firstSelectedRow();
    // With no current row the search begins just outside the log, so that the first or the last
    // line can be the answer.
    LineNumber at = current >= 0 ? rows.LineNumberOf(current)
                                 : LineNumber(forward ? -1 : document_->LineCount());
    // In a list of results only the marks among them can be reached.
    for (;;) {
        const std::optional<LineNumber> mark = forward ? marks_.Next(at) : marks_.Previous(at);
        if (!mark) {
            ShowActivity(forward ? "No next mark" : "No previous mark");
            QApplication::beep();
            return;
        }
        const qint64 row = rows.IndexOfLine(*mark);
        // The line found must be the mark itself and lie within the rows shown; IndexOfLine may
        // otherwise have given a neighbour.
        if (row >= 0 && rows.LineNumberOf(row) == *mark && row < list->model()->rowCount()) {
            if (list == resultsList_)
                ShowResultsRow(row);
            else
                ShowRow(row);
            return;
        }
        // The mark is not in this list, so the search goes on from it. As `at` moves on with each
        // turn, the loop ends when the marks run out.
        at = *mark;
    }
}

void LogPane::ClearMarks() {
    marks_.clear();
    UpdateMarkGutters();
}

std::vector<ColourSpan> LogPane::ColoursOf(QStringView text, bool cut) const {
    if (!frame_.Rules || !*frame_.Rules)
        return {};
    // The rules are reached through the frame's pointer at each call, so a replaced set is used
    // from the next paint on.
    return (*frame_.Rules)->Spans(text, cut);
}

// Needed when rules appear or the last one goes: UpdateColouring decides at its call whether the
// models have a colouring callback at all.
void LogPane::RulesChanged() {
    UpdateColouring();
}

void LogPane::SetListFont(const QFont& font) {
    list_->setFont(font);
    resultsList_->setFont(font);
}

void LogPane::SetAnsiColours(bool on) {
    model_->setAnsiColours(on);
    resultsModel_->setAnsiColours(on);
}

QString LogPane::SelectedRuleText() const {
    const RowView* list = FocusedList();
    const qint64 row = list->firstSelectedRow();
    if (row < 0)
        return {};
    // Cut to the part of the row that is painted, so a rule made from it matches text the user
    // could see.
    return RowsOf(list).RowAt(row).text.left(kMaxPaintedChars);
}

// --- several logs ------------------------------------------------------------------------------

std::optional<MergeMember> LogPane::MemberForMerge() const {
    // A merge, an empty tab and a log that did not finish loading cannot take part.
    if (merged_ || document_->CurrentLogFile().isEmpty() || !SearchControlsEnabled())
        return std::nullopt;
    // The merge works on its own copy of the loaded log's description, so the tab may load again
    // without changing it.
    std::shared_ptr<LoadedLog> log = document_->Log().Copy();
    const std::unique_ptr<ByteSource> source = log->Open();
    DetectOptions options;
    // Years a log leaves out count back from when it was last written.
    const FileIdentity identity = log->Opener()->Identity();
    // The time is kept in nanoseconds, and dividing by 1,000,000 gives the milliseconds Qt takes.
    // Without a known time the options keep their default.
    if (identity.valid() && identity.modifiedNs > 0)
        options.reference =
            QDateTime::fromMSecsSinceEpoch(identity.modifiedNs / 1'000'000, QTimeZone::utc());
    // Plain and unpacked logs seek cheaply; a compressed one read in place is sampled at its start.
    const bool further = identity.packedSize == 0;
    // The format found at the load where there is one.
    SharedFormat format = format_ ? format_
                                  : std::make_shared<LogFormat>(DetectLogFormat(
                                        SampleLines(*source, log->mode, further), options));
    // Prefers the path the log came from to that of the file now being read. ShowInFile sends this
    // path on when it asks for the log's tab.
    const QString opened =
        document_->SourcePath().isEmpty() ? document_->CurrentLogFile() : document_->SourcePath();
    return MergeMember{{std::move(log), std::move(format)}, TabTitle(), opened};
}

// Turns the tab into one of several logs. It clears the tab first and leaves the order or the
// results to the caller, so the list has no rows yet when this returns.
void LogPane::EnterMerged(std::vector<MergeMember> members) {
    Clear();
    merged_ = std::make_unique<MergedView>(std::move(members));
    sources_.clear();
    for (std::size_t i = 0; i < merged_->Members().size(); ++i) {
        const MergeMember& member = merged_->Members()[i];
        sources_.push_back({member.name, DisplayFileName(member.path), SourceColour(int(i))});
    }
    model_->setColumns({"Rows", "Log"});
    // Hands out pointers into sources_, which therefore must not change while the callback is set.
    // A row without a log, or with the merge gone, gives null.
    model_->setSources([this](qint64 row) -> const RowModel::Source* {
        const int log = merged_ ? merged_->PlaceOf(row).log : -1;
        return log >= 0 && std::size_t(log) < sources_.size() ? &sources_[std::size_t(log)]
                                                              : nullptr;
    });
    list_->setStretchColumn(0);
    list_->setSourceStripVisible(true);
    SetLogColumnShown(chrome_.logColumn);
    SetEncodingEnabled(false);
    SetShowInFileEnabled(true);
    UpdateFollowItem();
}

void LogPane::SetLogColumnShown(bool shown) {
    // Remembered also for a tab without a merge, so the next merge opens the way the user left it.
    chrome_.logColumn = shown;
    // Hiding means a width of 0: the column stays in the model, and its number stays valid.
    if (merged_)
        list_->setColumnWidth(1, shown ? 160 : 0);
    if (current_ && frame_.LogColumn1) {
        const QSignalBlocker column(frame_.LogColumn1);
        frame_.LogColumn1->setEnabled(merged_ != nullptr);
        frame_.LogColumn1->setChecked(shown);
    }
}

// Takes the merge out of the tab, but leaves the row count and the results flag to the caller,
// Clear.
void LogPane::LeaveMerged() {
    if (mergeFollow_)
        mergeFollow_->stop();
    chrome_.follow = false;
    // The callback points into sources_, so it goes before they are cleared below.
    model_->setSources({});
    model_->setColumns({"Rows"});
    list_->setSourceStripVisible(false);
    merged_.reset();
    sources_.clear();
    mergedSearch_ = SearchRequest();
    SetLogColumnShown(chrome_.logColumn);
    SetEncodingEnabled(true);
    SetShowInFileEnabled(false);
    UpdateFollowItem();
}

void LogPane::ShowMergedStatus() {
    SetLabel(chrome_.label);
    const qint64 rows = merged_->HasOrder() ? merged_->Order()->size() : 0;
    if (merged_->HasOrder())
        SetPanel(1, LineCountStatus(rows));
}

void LogPane::ShowMerge(std::vector<MergeMember> members) {
    RefuseWhileBusy();
    Begin();
    Step([&] {
        // EnterMerged clears the tab and with it the label, so the title is set afterwards.
        EnterMerged(std::move(members));
        chrome_.label = merged_->Title();
        SetLabel(chrome_.label);
        SetControlsForLoad(false);
        ShowActivity("Merging...");
        RepaintStatus();
        SetBusyCursor(true);
        auto outcome = std::make_shared<MergeOutcome>();
        auto stopwatch = std::make_shared<QElapsedTimer>();
        stopwatch->start();
        // The job uses the view by a plain pointer. It holds because a busy tab refuses the
        // commands that would replace merged_, and Build's outcome is handed to the view on this
        // thread, in the callback.
        const MergedView* view = merged_.get();
        jobs_->Start(
            [view, outcome](JobControl& control) { *outcome = view->Build(&control); }, QString(),
            [this, outcome, stopwatch](std::exception_ptr failure) {
                Step([&] {
                    SetBusyCursor(false);
                    // Ends the command without touching the list or opening the message below.
                    if (closing_) {
                        End();
                        return;
                    }
                    // A merge cut short has no order to show, so the tab goes back to being empty.
                    if (failure && IsCancellation(failure)) {
                        Clear();
                        SetPanel(0, "Cancelled");
                        End();
                        return;
                    }
                    if (failure)
                        std::rethrow_exception(failure);
                    // From here the merge has rows; the follow item, the status and the list all
                    // read the order and so come after it.
                    merged_->TakeOrder(std::move(outcome->order));
                    UpdateFollowItem(); // a merge follows its logs
                    // Asked for again, in case the finished merge names itself differently from
                    // the one just begun.
                    chrome_.label = merged_->Title();
                    ShowMergedStatus();
                    SetListRows(Rows().Count());
                    ShowActivity({});
                    SetPanel(2, "Elapsed Merge Time: " +
                                    FormatSeconds(double(stopwatch->nsecsElapsed()) / 1e9) +
                                    " sec");
                    SetControlsForLoad(true);
                    // Left-out logs are given by their index among the members and named by path,
                    // as two of them may share a file name.
                    if (!outcome->leftOut.empty()) {
                        QStringList names;
                        for (const int log : outcome->leftOut)
                            names << DisplayFileName(merged_->Members()[std::size_t(log)].path);
                        QMessageBox box(QMessageBox::Information,
                                        QCoreApplication::applicationName(),
                                        (names.size() == 1 ? "This log has no times and was left "
                                                             "out of the merge:\n"
                                                           : "These logs have no times and were "
                                                             "left out of the merge:\n") +
                                            names.join('\n'),
                                        QMessageBox::Ok, frame_.window);
                        // File names are shown as they are; a name with angle brackets must not be
                        // read as markup.
                        box.setTextFormat(Qt::PlainText);
                        box.exec();
                    }
                    End();
                });
            });
    });
}

// Opens the tab as the results of one search over several logs. No order is built, so there are no
// merged rows to return to and nothing to follow.
void LogPane::ShowSearchOfTabs(std::vector<MergeMember> members, const SearchRequest& request) {
    RefuseWhileBusy();
    Begin();
    Step([&] {
        // Counted before the members are moved away.
        const qsizetype count = qsizetype(members.size());
        EnterMerged(std::move(members));
        chrome_.label = QStringLiteral("Search of %1 tabs").arg(count);
        SetLabel(chrome_.label);
        // The tab takes over the search that made it, so its controls show that search and Find
        // Again uses it.
        chrome_.search = request.text;
        chrome_.caseSensitive = request.caseSensitive;
        chrome_.regex = request.regex;
        if (current_) {
            frame_.Edit1->setText(request.text);
            frame_.CheckBox1->setChecked(request.caseSensitive);
            frame_.CheckBoxRegex->setChecked(request.regex);
        }
        // On for the tab as a whole; SearchMergedThen switches the search button off again while
        // it runs.
        SetControlsForLoad(true);
        SearchMergedThen(request, [this] { End(); });
    });
}

void LogPane::SearchMergedThen(const SearchRequest& request, std::function<void()> then) {
    SetSearchEnabled(false);
    SetBusyCursor(true);
    // No results yet: the list drops its rows before the repaint.
    merged_->TakeResults(CombinedResults());
    *resultsMode_ = true;
    // Kept for UpdateHighlights, which reads a merge's search from here and not from the document.
    mergedSearch_ = request;
    UpdateHighlights();
    SetListRows(0);
    ShowActivity("Searching...");
    RepaintStatus();
    auto stopwatch = std::make_shared<QElapsedTimer>();
    stopwatch->start();
    // The worker fills this set while the list reads the empty one in merged_. The two change
    // places on this thread when the job has ended, so the list never meets a half-filled set.
    auto found = std::make_shared<CombinedResults>();
    auto outcome = std::make_shared<SearchOutcome>();
    const MergedView* view = merged_.get();
    jobs_->Start(
        [view, request, found, outcome](JobControl& control) {
            *outcome = view->Search(request, *found, &control);
        },
        "found",
        [this, stopwatch, found, outcome, then = std::move(then)](std::exception_ptr failure) {
            Step([&] {
                SetBusyCursor(false);
                if (failure)
                    std::rethrow_exception(failure);
                merged_->TakeResults(std::move(*found));
                *resultsMode_ = true;
                UpdateHighlights();
                SetListRows(Rows().Count());
                list_->setStretchColumn(0);
                SetPanel(0, "Found: " + FormatCount(outcome->count));
                QString elapsed = "Elapsed Search Time: " +
                                  FormatSeconds(double(stopwatch->nsecsElapsed()) / 1e9) + " sec";
                // One note at most: running out of memory is named before a pattern that is too
                // complex, and that before a cancel.
                if (outcome->stopped)
                    elapsed += " (stopped early: out of memory)";
                else if (outcome->tooComplex)
                    elapsed += " (stopped early: pattern too complex)";
                else if (outcome->cancelled)
                    elapsed += " (search cancelled)";
                SetPanel(2, elapsed);
                SetSearchEnabled(true);
                SetSaveEnabled(true);
                SetCopyEnabled(true);
                if (!closing_ && outcome->tooComplex)
                    ShowButtonDialog(frame_.window, outcome->message, QMessageBox::Warning,
                                     QMessageBox::Ok, "Regular Expression", {"OK"});
                else if (!closing_)
                    QApplication::beep();
                then();
            });
        });
}

// Find Again for the rows of a merge. The start is a merged row number, and EndFind shows the
// outcome as it does for a single log.
void LogPane::FindInMerge(const SearchRequest& request, qint64 from, bool forward) {
    const MergedRows* rows = merged_->MergedRowsShown();
    if (!rows) {
        QApplication::beep();
        return;
    }
    RefuseWhileBusy();
    Begin();
    Step([&] {
        SetBusyCursor(true);
        // -1 means not found, and it stays so when the job fails before it has an answer.
        auto found = std::make_shared<qint64>(-1);
        jobs_->Start(
            [rows, request, from, forward, found](JobControl& control) {
                *found = FindMergedRow(*rows, request, from, forward, &control);
            },
            QString(),
            [this, found](std::exception_ptr failure) {
                // EndFind calls End itself and throws for unexpected failures, so it needs the
                // Step and no End after it.
                Step([&] { EndFind(*found, model_->rowCount(), failure); });
            });
    });
}

} // namespace rillview

namespace rillview {

// --- the log's analysis ----------------------------------------------------------------------

void LogPane::ForgetAnalysis() {
    // Drops what was learnt about the log. The index a running search still holds lives on through
    // its own share.
    format_.reset();
    records_.reset();
    timeIndex_.reset();
    timesStale_ = false;
    timeline_->Clear();
    // Must follow the reset of records_: the colouring callback in the models reaches into it for
    // levels, and this call installs one that does not.
    UpdateColouring();
    SetTimePanel({});
}

// Finds out times, levels and zone of a freshly loaded log on the worker, then builds the timeline
// if it is shown, then calls `then`.
void LogPane::DetectFormatThen(std::function<void()> then) {
    const SharedOpener opener = document_->Log().Opener();
    const QString opened = document_->Origin().opened;
    // An unpacked or converted copy was written just now, so the reference time is taken from the
    // file the user opened.
    const SharedOpener openedFile = opened.isEmpty() || opened == document_->CurrentLogFile()
                                        ? opener
                                        : document_->Log().OpenerFor(opened);
    const ReadMode mode = document_->Mode();
    // Places further in are sampled only where reading them costs a seek.
    const bool seeksCheaply = !opener->Arrival() && !opened.startsWith("sftp://");
    const auto found = std::make_shared<SharedFormat>();
    // The job gets its openers, the mode and the flag by value, so it needs nothing from the
    // document while it runs.
    jobs_->Start(
        [opener, openedFile, mode, seeksCheaply, found](JobControl&) {
            *found = DetectFormatOfLog(*opener, mode, seeksCheaply, ReferenceTimeOf(*openedFile));
        },
        {},
        [this, found, then = std::move(then)](std::exception_ptr failure) {
            Step([&] {
                // A log that cannot be sampled is shown and searched as before, with no analysis.
                format_ = failure ? nullptr : *found;
                // Records are kept for the level colours and the timeline; with both off, the
                // setters make them when one is switched on.
                if (format_ && (chrome_.colourLevels || chrome_.timeline))
                    records_ = std::make_unique<RowRecords>(format_);
                UpdateColouring();
                UpdateTimePanel();
                // The load goes on to `then` whether or not an index came of it, so a cancelled
                // index does not undo a load.
                if (chrome_.timeline && !closing_) {
                    BuildTimesThen([this, then](bool) {
                        ShowTimeline();
                        then();
                    });
                    return;
                }
                then();
            });
        });
}

// Builds or extends the time index and calls `then` with whether timeIndex_ is up to date. It must
// run inside a command, as it reports failures by throwing. A log without times gives false at
// once, with no job started.
void LogPane::BuildTimesThen(std::function<void(bool)> then) {
    if (!HasTimes() || document_->CurrentLogFile().isEmpty()) {
        then(false);
        return;
    }
    // A copy grows, so that a search still reading the index it has is never disturbed.
    const auto index = timeIndex_ ? std::make_shared<TimeIndex>(*timeIndex_)
                                  : std::make_shared<TimeIndex>(format_, document_->Mode());
    const SharedOpener opener = document_->Log().Opener();
    // The end of the lines counted so far: the index does not run ahead of the line count, and
    // what is appended meanwhile is left for the next update.
    const ByteOffset counted = document_->Log().marks.end;
    // Kept to compare afterwards: another format in format_ then means that the log was loaded
    // anew.
    const SharedFormat format = format_;
    // Panel 0 says what runs, and then what it said before.
    const QString shown = chrome_.panels[0];
    const QString shownTip = chrome_.panel0Tip;
    ShowActivity("Indexing times...");
    RepaintStatus();
    jobs_->Start(
        [index, opener, counted](JobControl& control) {
            index->Extend(*opener, &control, counted);
        },
        {},
        [this, index, format, shown, shownTip, then = std::move(then)](std::exception_ptr failure) {
            Step([&] {
                // Runs before the failure is looked at, so "Indexing times..." does not stay in
                // the panel after an error.
                ShowActivity(shown, shownTip);
                if (failure && !IsCancellation(failure))
                    std::rethrow_exception(failure);
                // A cancel, or a log loaded anew meanwhile, leaves the index as it was.
                if (failure || format != format_) {
                    if (failure)
                        ShowActivity("Cancelled", "Indexing the log's times was cancelled.");
                    then(false);
                    return;
                }
                // The finished copy takes the old index's place; a search that began with the old
                // one keeps it.
                timeIndex_ = index;
                then(true);
            });
        });
}

// Brings the strip in line with its setting and the index. It can be called at any outcome of
// BuildTimesThen, since a missing index just leaves the strip empty.
void LogPane::ShowTimeline() {
    timeline_->setVisible(chrome_.timeline);
    if (!chrome_.timeline)
        return;
    if (!timeIndex_ || !timeIndex_->HasTimes()) {
        // The tip gives the reason when the format has no times. With no format, or an index not
        // built, it stays empty.
        timeline_->Clear();
        timeline_->setToolTip(format_ && !format_->HasTimes()
                                  ? "No times were found in this log: it has no timeline."
                                  : QString());
        return;
    }
    timeline_->setToolTip({});
    timeline_->SetHistogram(timeIndex_->histogram(), format_->zone);
    // A new histogram has no span marked yet, so the part on screen is worked out again.
    UpdateShownRecords(list_->firstVisibleRow(), list_->lastVisibleRow());
}

void LogPane::SetColourLevels(bool on) {
    chrome_.colourLevels = on;
    // UpdateColouring looks at records_, so they are made before it is called.
    if (on && format_ && !records_)
        records_ = std::make_unique<RowRecords>(format_);
    UpdateColouring();
    // Fills the records of the rows on screen now, instead of waiting until scrolling asks for
    // rows.
    if (on)
        UpdateShownRecords(list_->firstVisibleRow(), list_->lastVisibleRow());
    model_->refreshShownRows();
}

void LogPane::SetTimelineShown(bool on) {
    chrome_.timeline = on;
    if (on && format_ && !records_)
        records_ = std::make_unique<RowRecords>(format_);
    if (!on) {
        // What the strip kept goes with it; the index stays while Go to Time may use it.
        timeline_->Clear();
        timeline_->hide();
        return;
    }
    // No job is needed: either the index is there, or there are no times and ShowTimeline says so
    // in the tip.
    if (timeIndex_ || !HasTimes()) {
        ShowTimeline();
        return;
    }
    RefuseWhileBusy();
    Begin();
    Step([&] {
        // The outcome is not looked at: after a cancel the strip appears without counts.
        BuildTimesThen([this](bool) {
            ShowTimeline();
            End();
        });
    });
}

// Chooses what colours the rows. Whether levels take part is decided here and kept in the
// callback, so this has to run again after a change of the rules, the format, the records or the
// setting.
void LogPane::UpdateColouring() {
    const bool rules = frame_.Rules && *frame_.Rules && !(*frame_.Rules)->empty();
    // records_ is made only where format_ is set, which is why format_ is used without a check.
    const bool levels = chrome_.colourLevels && records_ && format_->HasLevels();
    RowModel::Colouring colouring;
    // The level's colour is the lowest layer; the highlight rules go over it.
    if (rules || levels)
        colouring = [this, levels](QStringView text, bool cut, LineNumber line) {
            std::vector<ColourSpan> layers;
            if (levels)
                if (const std::optional<ColourSpan> level = LevelLayer(text, line))
                    layers.push_back(*level);
            std::vector<ColourSpan> more = ColoursOf(text, cut);
            layers.insert(layers.end(), more.begin(), more.end());
            return layers;
        };
    // With neither rules nor levels this sets an empty function, so the rows are painted without
    // asking for colours.
    model_->setColouring(colouring);
    resultsModel_->setColouring(colouring);
}

std::optional<ColourSpan> LogPane::LevelLayer(QStringView text, LineNumber line) const {
    // A row read for the screen has its record's level; another, the level it starts a record
    // with.
    const std::optional<RecordState> record = records_->OfLine(line);
    const LogLevel level = record ? record->level : records_->OfText(text.toString()).level;
    // An invalid tint means the level has no background of its own, as with information or debug
    // lines, and no layer is added.
    const QColor tint = RowTint(level, list_->palette());
    if (!tint.isValid())
        return std::nullopt;
    ColourSpan span;
    span.wholeRow = true;
    span.background = Rgb{quint8(tint.red()), quint8(tint.green()), quint8(tint.blue())};
    return span;
}

std::vector<QString> LogPane::LinesAbove(LineNumber line, int count) const {
    const qint64 last = line.value() - 1;
    const qint64 first = std::max<qint64>(0, line.value() - count);
    std::vector<QString> lines;
    if (last < first)
        return lines;
    // From the row cache where it holds them all, else read from the nearest checkpoint.
    for (qint64 at = first; at <= last; ++at) {
        const TMyListCacheItem* item = FindCachedRow(document_->RowCache(), at);
        if (!item) {
            // One line missing from the cache drops those gathered, so the whole range is read in
            // one go.
            lines.clear();
            break;
        }
        lines.push_back(item->rowtext);
    }
    if (!lines.empty())
        return lines;
    try {
        const QStringList read =
            document_->ReadLineRange(document_->CurrentLogFile(), first, last).split("\r\n");
        // Bounded by the number asked for: a text that ends in a line break would split into one
        // empty piece too many.
        for (qint64 i = 0; i < std::min<qint64>(read.size(), last - first + 1); ++i)
            lines.push_back(read[i]);
    } catch (const std::exception&) {
        lines.clear(); // the rows above cannot be read: the record is not known
    }
    return lines;
}

// Works out the records of the rows on screen, for the level colours and for the marked part of
// the strip. A negative first row means that no row is visible.
void LogPane::UpdateShownRecords(qint64 first, qint64 last) {
    if (!records_ || first < 0 || (!chrome_.colourLevels && !chrome_.timeline))
        return;
    records_->Fill(ListRows(), first, last,
                   [this](LineNumber line, int count) { return LinesAbove(line, count); });
    if (!chrome_.timeline || !timeline_->HasCounts())
        return;
    // The part of the log on screen, marked on the strip.
    std::optional<LogTime> from, to;
    // Looks at each row for the earliest and the latest time, as a log need not be in the order of
    // its times. Rows whose record has no time are passed over.
    for (qint64 row = first; row <= last; ++row) {
        const std::optional<RecordState> record = records_->Of(row);
        if (!record || !record->hasTime)
            continue;
        if (!from || record->time < *from)
            from = record->time;
        if (!to || record->time > *to)
            to = record->time;
    }
    // With no time on screen the mark is taken off; the zeros are placeholders beside the false.
    if (from)
        timeline_->SetShownSpan(*from, *to);
    else
        timeline_->SetShownSpan(LogTime(0), LogTime(0), false);
}

void LogPane::SetTimePanel(const QString& text) {
    chrome_.timePanel = text;
    if (current_)
        frame_.StatusPanelTime->setText(text);
}

// Gives the time of a single selected row, or for several the span between the first and the last,
// without looking at those between. It is empty when a time it needs is missing.
QString LogPane::SelectionTimeText() {
    if (!HasTimes())
        return {};
    const RowRanges selected = list_->selectedRowRanges();
    if (selected.isEmpty())
        return {};
    // A reader of its own: records_ may not exist, and the selected rows may be far from the
    // screen it was filled for.
    RowRecords reader(format_);
    const auto above = [this](LineNumber line, int count) { return LinesAbove(line, count); };
    const qint64 firstRow = selected.first().first;
    const qint64 lastRow = selected.last().second;
    const RecordState first = reader.Find(ListRows(), firstRow, above);
    if (firstRow == lastRow) {
        if (!first.hasTime)
            return {};
        ZoneClock clock(format_->zone);
        // The fraction as the line writes it, where it has a time of its own.
        LineParser parser(format_);
        // Held in a variable, so that the view handed to the parser stays valid while the parsed
        // line is used.
        const QByteArray bytes = RowBytes(ListRows().RowAt(firstRow).text);
        const ParsedLine& own = parser.Parse(std::string_view(bytes.constData(), bytes.size()),
                                             LineParser::Parts::TimeAndLevel);
        // A line that begins with a time of its own, written with 6 digits, is shown with 6. A
        // line that takes its record's time gets 3 digits if that time has a fraction, and none
        // otherwise.
        const int digits = own.head && own.hasTime                     ? own.fractionDigits
                           : first.time.value() % kNanosPerSecond != 0 ? 3
                                                                       : 0;
        return FormatLocalTime(first.time, digits, clock);
    }
    const RecordState last = reader.Find(ListRows(), lastRow, above);
    if (!first.hasTime || !last.hasTime)
        return {};
    // Last minus first, so the span is negative when the lower row has the earlier time.
    return FormatTimeSpan(last.time.value() - first.time.value());
}

void LogPane::UpdateTimePanel() {
    // The rows are read for the screen already; a row above them may be read for its record.
    QString text;
    // Runs at each change of the selection, where a message would be in the way; a row that cannot
    // be read leaves the panel empty.
    try {
        text = SelectionTimeText();
    } catch (const std::exception&) {
    }
    SetTimePanel(text);
}

// The quiet form of GoToLine's lookup: -1 stands for a line that is not known, not in the list or
// past its limit, and the caller decides what to say.
qint64 LogPane::RowForLine(LineNumber line) const {
    if (line.value() < 0)
        return -1;
    try {
        // RowOfLine counts lines from 1, LineNumber from 0.
        return document_->RowOfLine(line.value() + 1, kMaxListRows, ListShowsResults());
    } catch (const Error&) {
        return -1;
    }
}

// Selects the first line at or after a moment and tells whether it did. It answers at once to its
// caller, so a missing index is built first while a nested event loop keeps the window alive.
bool LogPane::GoToTime(const QDateTime& moment) {
    const auto say = [this](const QString& text) {
        ShowButtonDialog(frame_.window, text, QMessageBox::Information, QMessageBox::Ok,
                         "Go to Time", {"OK"});
        return false;
    };
    if (document_->CurrentLogFile().isEmpty())
        return say("No log file selected!");
    if (!HasTimes())
        return say("No times were found in this log, so there is no time to go to.");
    if (!timeIndex_) {
        // Built here, with progress and Cancel, before the answer.
        RefuseWhileBusy();
        Begin();
        Step([&] {
            BuildTimesThen([this](bool) {
                ShowTimeline();
                End();
            });
        });
        // The command may have ended within the calls above; the idle signal would then be past,
        // and a loop started now would wait for one that does not come.
        if (Busy()) {
            QEventLoop loop;
            connect(this, &LogPane::idle, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // The build was cancelled or failed, and the user has been told already.
        if (!timeIndex_)
            return false;
    }
    LineNumber line(-1);
    {
        const BusyCursor busy;
        // The log is read on this thread under a busy cursor; the index spares it a pass over the
        // whole file.
        const std::unique_ptr<ByteSource> source = document_->Log().Opener()->Open();
        line = timeIndex_->FirstLineAtOrAfter(*source, TimeOfDateTime(moment));
    }
    const QString asked = QLocale().toString(moment.toLocalTime(), "yyyy-MM-dd HH:mm:ss");
    if (line.value() < 0) {
        ZoneClock clock(format_->zone);
        return say("No line has a time at or after " + asked + ": the log's last time is " +
                   FormatLocalTime(timeIndex_->histogram().last(), 3, clock) + ".");
    }
    // In results this is the place of the line among them, so the moment can exist in the log and
    // still have no row here.
    const qint64 row = RowForLine(line);
    if (row < 0)
        return say(ListShowsResults()
                       ? "No result has a time at or after " + asked + "."
                       : "The line of " + asked + " is past the rows the list shows.");
    ShowRow(row);
    return true;
}

// Asks for a moment and goes to it. The dialog needs the log's first and last time, so the index
// is built before it opens.
void LogPane::AskGoToTime() {
    if (document_->CurrentLogFile().isEmpty()) {
        ShowButtonDialog(frame_.window, "No log file selected!", QMessageBox::Warning,
                         QMessageBox::Ok, "Warning", {"OK"});
        return;
    }
    // The moment does not matter: without times GoToTime just says that there are none.
    if (!HasTimes()) {
        GoToTime(QDateTime::currentDateTime());
        return;
    }
    const auto ask = [this] {
        const TimeHistogram& counts = timeIndex_->histogram();
        const QTimeZone zone = format_->zone;
        QDateTime start = DateTimeOfTime(counts.first(), zone);
        // The dialog starts at the time of the selected row's record, or at the log's first time
        // when no row is selected or its record has none.
        if (const qint64 row = list_->firstSelectedRow(); row >= 0) {
            RowRecords reader(format_);
            const RecordState record =
                reader.Find(ListRows(), row,
                            [this](LineNumber line, int count) { return LinesAbove(line, count); });
            if (record.hasTime)
                start = DateTimeOfTime(record.time, zone);
        }
        GoToTimeDialog dialog(DateTimeOfTime(counts.first(), zone),
                              DateTimeOfTime(counts.last(), zone), start, frame_.window);
        if (dialog.exec() == QDialog::Accepted)
            GoToTime(dialog.Chosen());
    };
    if (timeIndex_) {
        ask();
        return;
    }
    RefuseWhileBusy();
    Begin();
    Step([&] {
        BuildTimesThen([this, ask](bool built) {
            ShowTimeline();
            // The command ends before the dialog is posted, so the tab is free while the user
            // chooses and GoToTime can start.
            End();
            // timeIndex_ is read only after `built` is true, which means it was just set. The
            // timer is bound to the pane and does not fire once that is gone.
            if (built && timeIndex_->HasTimes())
                QTimer::singleShot(0, this, ask);
        });
    });
}

// Answers a click on a bar of the timeline by going to the first line within its times.
void LogPane::GoToTimeRange(LogTime from, LogTime to) {
    if (!timeIndex_)
        return;
    LineNumber line(-1);
    {
        const BusyCursor busy;
        const std::unique_ptr<ByteSource> source = document_->Log().Opener()->Open();
        line = timeIndex_->FirstLineIn(*source, from, to);
    }
    const qint64 row = RowForLine(line);
    // Covers a range with no line and a line the list cannot show, such as one that is not among
    // the results.
    if (row < 0) {
        QApplication::beep();
        return;
    }
    ShowRow(row);
}

// Answers a range drawn on the timeline by searching for its lines. They become results like those
// of other searches, and SearchThen knows the engine's type and words the status for it.
void LogPane::ShowTimeRange(LogTime from, LogTime to) {
    if (!timeIndex_)
        return;
    SearchRequest request;
    request.mode = document_->Mode();
    request.memoryBudget = *frame_.SearchMemoryBudget;
    // The engine shares the index. BuildTimesThen extends a copy, so growth of the log does not
    // change what this search reads.
    request.engine = std::make_shared<TimeRangeEngine>(timeIndex_, from, to);
    Search(request);
}

} // namespace rillview
