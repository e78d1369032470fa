/*
 * Builds and runs the main window: its controls, menus, keys, dialogs and a row of log tabs, one
 * pane per tab. Many commands reach the current pane through OnCurrentPane, which decides whether
 * the caller waits and where a failure goes. tabs_, the order of the tab bar and current_ must
 * agree. ShowPane makes a switch: it detaches the old pane and attaches the new one to
 * CurrentTabState, which several of the window's fields refer to. Construction order matters,
 * since panes get pointers to widgets and actions made earlier.
 */
#include "ui/main.h"

#include <algorithm>
#include <optional>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "analysis/EventLogReader.h"
#include "analysis/openservices.h"
#include "identity/recentfiles.h"
#include "identity/startup.h"
#include "logdata/search/linepattern.h"
#include "logdata/sources/bytesource.h"
#include "online/check.h"
#include "online/servicehost.h"
#include "platform/errors.h"
#include "platform/filename.h"
#include "ui/about.h"
#include "ui/appicon.h"
#include "ui/feedback.h"
#include "ui/highlights.h"
#include "ui/jobrunner.h"
#include "ui/logtabbar.h"
#include "ui/newversion.h"
#include "ui/opendialog.h"
#include "ui/plaintext.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/searchhistory.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace {

// Picks one of the current style's standard icons by an exact match of the name. A name not listed
// falls through to the empty icon at the end.
QIcon NamedIcon(const QString& name) {
    const QStyle* style = QApplication::style();
    if (name == "folder32")
        return style->standardIcon(QStyle::SP_DirOpenIcon);
    if (name == "search")
        return style->standardIcon(QStyle::SP_FileDialogContentsView);
    if (name == "save48")
        return style->standardIcon(QStyle::SP_DialogSaveButton);
    if (name == "exit")
        return style->standardIcon(QStyle::SP_DialogCloseButton);
    if (name == "help")
        return style->standardIcon(QStyle::SP_DialogHelpButton);
    if (name == "feedback")
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    if (name == "about")
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    return {};
}

} // namespace

// Converts one event log, on the JobRunner when there is one and otherwise directly in the calling
// thread without a JobControl. The lambda writes to the local result by reference and it is read
// right after Run, so Run must not return before the conversion has ended. A rejected file is told
// in a message box and gives false.
bool ConvertEvtxToCsv(const QString& source, const QString& target, JobRunner* jobs) {
    EvtxConversion result;
    if (jobs)
        jobs->Run([&](JobControl& control) { result = ConvertEvtxFile(source, target, &control); });
    else
        result = ConvertEvtxFile(source, target);
    if (!result.converted)
        ShowPlainMessage(nullptr, QMessageBox::Warning, QCoreApplication::applicationName(),
                         result.rejectionText);
    return result.converted;
}

// The fields set here from CurrentTabState are references into it, so CurrentLogFile, LineCount
// and the rest follow whatever tab ShowPane attaches to it. Document stays null until FormCreate
// has shown the first tab.
TAppForm::TAppForm(QWidget* parent)
    : QMainWindow(parent), Document(nullptr), CurrentLogFile(CurrentTabState.document.log.path),
      LineCount(CurrentTabState.document.log.lineCount),
      RowCache(CurrentTabState.document.rowCache), SearchResults(CurrentTabState.document.results),
      ResultsMode(CurrentTabState.resultsMode),
      TextEncoding(CurrentTabState.document.log.mode.encoding),
      Checkpoints(CurrentTabState.document.log.checkpoints),
      SearchMemoryBudget(DefaultSearchMemoryBudget()) {
    setObjectName("AppForm");
    setFont(WindowFont(8));
    setWindowIcon(rillview::ApplicationIcon());
    // The order counts: CreateKeys connects to SelectLogFile1 and ButtonBack, which the menus and
    // controls must have made, and FormCreate makes the first pane, which takes pointers to all of
    // these from frame_.
    CreateControls();
    CreateMenus();
    CreateDialogs();

    // TimerParamTimer stops this timer on its first tick, so it serves as a single delayed start:
    // the file named on the command line is opened once the event loop runs, not inside the
    // constructor.
    TimerParam = new QTimer(this);
    TimerParam->setObjectName("TimerParam");
    TimerParam->setInterval(100);
    connect(TimerParam, &QTimer::timeout, this,
            [this] { RunReportingErrors(this, [this] { TimerParamTimer(TimerParam); }); });
    TimerParam->start();

    TimerChecker = new QTimer(this);
    TimerChecker->setObjectName("TimerChecker");
    TimerChecker->setInterval(1000);
    connect(TimerChecker, &QTimer::timeout, this, [this] { TimerCheckerTimer(TimerChecker); });
    TimerChecker->start();

    // Drop targets take file URLs (the stand-in for the drop-files window style).
    setAcceptDrops(true);

    CreateKeys();
    // The data folder is known once the identity is: the first tab comes after it, and the
    // initial state of FormCreate is that tab's.
    FormCreate(this);
    CenterOnFirstShow(this);
    // The area between the bars is meant to be 741 by 466; the menu bar and status bar are added
    // by their size hints, because neither has been laid out yet and their real heights are not
    // known.
    resize(741, 466 + menuBar()->sizeHint().height() + StatusBar1->sizeHint().height());
}

TAppForm::~TAppForm() {
    // The panes go first: their documents stop their jobs before the frame's controls go.
    for (LogPane* pane : tabs_) {
        // Every pane is detached, also those not on show. Deleting a child widget takes it out of
        // its parent, so Qt does not delete it a second time with the window's children.
        pane->Detach();
        delete pane;
    }
    // The vector still holds the dead pointers, so it is emptied, and current_ is cleared with it:
    // slots such as the one on NoEncoding1 test current_ before they use it.
    tabs_.clear();
    current_ = nullptr;
}

// Builds the client area from top to bottom: load bar, search bar, tab bar, encoding hint, the
// stack of panes and the save bar, then the status bar. The panes are not made here; they come
// from NewPane, which needs these widgets to exist.
void TAppForm::CreateControls() {
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFont large = WindowFont(12);

    auto* topBar = new QWidget(client);
    topBar->setObjectName("Panel1");
    topBar->setFixedHeight(38);
    auto* topLayout = new QHBoxLayout(topBar);
    topLayout->setContentsMargins(2, 2, 2, 2);
    ButtonLoad = new QPushButton("Select Log File...", topBar);
    ButtonLoad->setObjectName("ButtonLoad");
    ButtonLoad->setFixedWidth(266);
    ButtonLoad->setFont(large);
    ButtonLoad->setIcon(NamedIcon("folder32"));
    ButtonLoad->setIconSize(QSize(24, 24));
    Label1 = new rillview::PathLabel("[None]", topBar);
    Label1->setObjectName("Label1");
    Label1->setFont(large);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window.
    Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    topLayout->addWidget(ButtonLoad);
    topLayout->addSpacing(8);
    topLayout->addWidget(Label1, 1);
    layout->addWidget(topBar);

    auto* searchBar = new QWidget(client);
    searchBar->setObjectName("Panel2");
    searchBar->setFixedHeight(41);
    auto* searchLayout = new QHBoxLayout(searchBar);
    searchLayout->setContentsMargins(2, 2, 2, 2);
    Edit1 = new QLineEdit(searchBar);
    Edit1->setObjectName("Edit1");
    Edit1->setFixedWidth(264);
    Edit1->setFont(large);
    ButtonSearch = new QPushButton("Search", searchBar);
    ButtonSearch->setObjectName("ButtonSearch");
    ButtonSearch->setFixedWidth(150);
    ButtonSearch->setIcon(NamedIcon("search"));
    ButtonSearch->setFont(large);
    CheckBox1 = new QCheckBox("Case-Sensitive", searchBar);
    CheckBox1->setObjectName("CheckBox1");
    // 122 px fits the caption in the original font; let a larger system font widen it.
    CheckBox1->setMinimumWidth(122);
    CheckBox1->setFont(large);
    // The original caption stays whole; where the bar is short the added box gives way.
    CheckBox1->setMinimumWidth(std::max(122, CheckBox1->sizeHint().width()));
    CheckBoxRegex = new QCheckBox("Regular Expression", searchBar);
    CheckBoxRegex->setObjectName("CheckBoxRegex");
    CheckBoxRegex->setFont(large);
    CheckBoxRegex->setMinimumWidth(24);
    CheckBoxRegex->setToolTip("Search for a regular expression (the syntax of grep -P)");
    ButtonRefine = new QPushButton("Search in Results", searchBar);
    ButtonRefine->setObjectName("ButtonRefine");
    ButtonRefine->setToolTip("Search only the lines found, for the text in the box");
    ButtonBack = new QPushButton("Back", searchBar);
    ButtonBack->setObjectName("ButtonBack");
    ButtonBack->setToolTip("The results before the last Search in Results (Alt+Left)");
    CheckBoxExclude = new QCheckBox("Exclude", searchBar);
    CheckBoxExclude->setObjectName("CheckBoxExclude");
    CheckBoxExclude->setToolTip("Find the lines that do not match (as grep -v)");
    CheckBoxExclude->setMinimumWidth(24);
    // The added controls give way where the bar is short: the specified ones stay whole.
    ButtonRefine->setMinimumWidth(24);
    ButtonBack->setMinimumWidth(24);
    searchLayout->addWidget(Edit1);
    searchLayout->addWidget(ButtonSearch);
    searchLayout->addWidget(ButtonRefine);
    searchLayout->addWidget(ButtonBack);
    searchLayout->addSpacing(6);
    searchLayout->addWidget(CheckBox1);
    ComboLevel = new QComboBox(searchBar);
    ComboLevel->setObjectName("ComboLevel");
    ComboLevel->addItems({"All Levels", "Warning and Worse", "Error and Worse"});
    ComboLevel->setToolTip("Keep only the records at this level or worse, each with all its lines");
    // Where the bar is short it gives way with the regular-expression box, never the originals.
    ComboLevel->setMinimumWidth(56);
    CheckBoxAllTabs = new QCheckBox("All Tabs", searchBar);
    CheckBoxAllTabs->setObjectName("CheckBoxAllTabs");
    CheckBoxAllTabs->setFont(large);
    CheckBoxAllTabs->setMinimumWidth(24);
    CheckBoxAllTabs->setToolTip("Search every open log and show what is found in a tab of its "
                                "own, each line marked with its log");
    // Starts hidden, as there is one tab at first; UpdateTabBar shows it from two tabs on. Hiding
    // does not uncheck it, which is why the search code tests TabCount() as well as the check
    // mark.
    CheckBoxAllTabs->hide();
    searchLayout->addWidget(CheckBoxRegex);
    searchLayout->addWidget(ComboLevel);
    searchLayout->addWidget(CheckBoxExclude);
    searchLayout->addWidget(CheckBoxAllTabs);
    searchLayout->addStretch();
    History = new SearchHistory(Edit1);
    layout->addWidget(searchBar);

    auto* tabs = new LogTabBar(client);
    LogTabs = tabs;
    LogTabs->setObjectName("LogTabs");
    LogTabs->setMovable(true);
    LogTabs->setExpanding(false);
    LogTabs->setDocumentMode(true);
    LogTabs->setElideMode(Qt::ElideMiddle);
    LogTabs->setFocusPolicy(Qt::NoFocus);
    LogTabs->hide();
    // QTabBar reports -1 when no tab is current, so the index is checked before it is used on
    // tabs_. Where the window itself adds, selects or removes a tab it blocks the bar's signals,
    // so this slot serves the user's own picks.
    connect(LogTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < TabCount())
            ShowPane(tabs_[std::size_t(index)]);
    });
    // Keeps tabs_ in the order of the bar when a tab is dragged. The pane is taken out before it
    // goes back in, so the target index is the one in the shortened list: moving 0 to 2 in A, B, C
    // leaves B, C and then gives B, C, A.
    connect(LogTabs, &QTabBar::tabMoved, this, [this](int from, int to) {
        LogPane* moved = tabs_[std::size_t(from)];
        tabs_.erase(tabs_.begin() + from);
        tabs_.insert(tabs_.begin() + to, moved);
    });
    connect(tabs, &LogTabBar::closeAsked, this, [this](int index) { CloseTab(index); });
    connect(tabs, &LogTabBar::filesDropped, this,
            [this](const QStringList& paths) { DropOnTabs(paths); });
    layout->addWidget(LogTabs);

    EncodingHint = new QFrame(client);
    EncodingHint->setObjectName("EncodingHint");
    EncodingHint->setFrameShape(QFrame::StyledPanel);
    EncodingHint->setAutoFillBackground(true);
    EncodingHint->setBackgroundRole(QPalette::ToolTipBase);
    auto* hintLayout = new QHBoxLayout(EncodingHint);
    hintLayout->setContentsMargins(6, 2, 2, 2);
    EncodingHintText = new QLabel(EncodingHint);
    EncodingHintText->setTextFormat(Qt::PlainText); // it names what a library guessed
    EncodingHintText->setObjectName("EncodingHintText");
    EncodingHintText->setWordWrap(true);
    EncodingHintText->setForegroundRole(QPalette::ToolTipText);
    EncodingHintButton = new QPushButton(EncodingHint);
    EncodingHintButton->setObjectName("EncodingHintButton");
    EncodingHintAlways = new QPushButton("Always Detect", EncodingHint);
    EncodingHintAlways->setObjectName("EncodingHintAlways");
    EncodingHintAlways->setToolTip("Read each log in the encoding its first bytes show");
    hintLayout->addWidget(EncodingHintText, 1);
    hintLayout->addWidget(EncodingHintButton);
    hintLayout->addWidget(EncodingHintAlways);
    EncodingHint->hide();
    Wire(EncodingHintButton, &TAppForm::EncodingHintButtonClick);
    Wire(EncodingHintAlways, &TAppForm::EncodingHintAlwaysClick);
    layout->addWidget(EncodingHint);

    // One pane per tab; the current one's list is ListView1.
    panes_ = new QStackedWidget(client);
    panes_->setObjectName("LogPanes");
    layout->addWidget(panes_, 1);

    auto* bottomBar = new QWidget(client);
    bottomBar->setObjectName("Panel3");
    bottomBar->setFixedHeight(41);
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(2, 2, 2, 2);
    ButtonSave = new QPushButton("Save Results...", bottomBar);
    ButtonSave->setObjectName("ButtonSave");
    ButtonSave->setFixedWidth(266);
    ButtonSave->setFont(large);
    // The disabled look of the icon stands in for the separate "saveblack48" picture.
    ButtonSave->setIcon(NamedIcon("save48"));
    ButtonSave->setIconSize(QSize(24, 24));
    bottomLayout->addWidget(ButtonSave);
    bottomLayout->addStretch();
    layout->addWidget(bottomBar);

    setCentralWidget(client);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(true);
    const int widths[] = {150, 250, 50};
    QLabel** panels[] = {&StatusPanel0, &StatusPanel1, &StatusPanel2};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QString("StatusPanel%1").arg(i));
        panel->setTextFormat(Qt::PlainText); // a panel may quote a message
        panel->setMinimumWidth(widths[i]);
        if (i < 2)
            panel->setFixedWidth(widths[i]);
        StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
        *panels[i] = panel;
    }
    // Right of panel 2, which stretches: its own text decides its width, none while empty.
    StatusPanelTime = new QLabel(StatusBar1);
    StatusPanelTime->setObjectName("StatusPanelTime");
    StatusPanelTime->setToolTip("The selected row's time, or the time from the first selected row "
                                "to the last");
    StatusBar1->addWidget(StatusPanelTime);
    setStatusBar(StatusBar1);
    frame_.progress = ProgressWidgets::Create(StatusBar1);
    StatusBar1->addPermanentWidget(frame_.progress.bar);
    StatusBar1->addPermanentWidget(frame_.progress.cancel);

    Edit1->setEnabled(false);
    ButtonSearch->setEnabled(false);
    CheckBox1->setEnabled(false);
    CheckBoxRegex->setEnabled(false);
    ComboLevel->setEnabled(false);
    CheckBoxExclude->setEnabled(false);
    ButtonRefine->setEnabled(false);
    ButtonBack->setEnabled(false);
    ButtonSave->setEnabled(false);

    Wire(ButtonLoad, &TAppForm::ButtonLoadClick);
    // Shared by the Search button and the Enter key. It does nothing while the tab works;
    // otherwise it notes the text in the history and searches either all tabs or the current one.
    // It passes false to OnCurrentPane, so the click does not wait for the search unless
    // CallerWaits asks for it.
    const auto search = [this] {
        if (!current_->Busy())
            RunReportingErrors(this, [this] {
                History->Add(Edit1->text());
                if (TabCount() > 1 && CheckBoxAllTabs->isChecked())
                    SearchAllTabs();
                else
                    OnCurrentPane(false, [](LogPane& pane) { pane.SearchFromControls(); });
            });
    };
    connect(ButtonSearch, &QPushButton::clicked, this, search);
    // Enter in the box is not stopped by a disabled Search button, so the button's state is
    // checked here to keep the two the same.
    connect(Edit1, &QLineEdit::returnPressed, this, [this, search] {
        if (ButtonSearch->isEnabled())
            search();
    });
    Wire(ButtonSave, &TAppForm::ButtonSaveClick);
    Wire(ButtonRefine, &TAppForm::ButtonRefineClick);
    Wire(ButtonBack, &TAppForm::ButtonBackClick);
}

// Connects a button to a handler method that takes the sender. The sender must be a QPushButton,
// because the cast gives null for anything else and connect then has nothing to listen to. A click
// while the current tab is busy is dropped, not queued.
void TAppForm::Wire(QObject* sender, void (TAppForm::*handler)(QObject*)) {
    auto* button = qobject_cast<QPushButton*>(sender);
    connect(button, &QPushButton::clicked, this, [this, sender, handler] {
        // While the tab works, its commands are held back.
        if (current_ && current_->Busy())
            return;
        RunReportingErrors(this, [this, sender, handler] { (this->*handler)(sender); });
    });
}

// Makes a menu item whose handler gets the action itself as its argument. With actsOnTab the
// command is dropped while the current tab is busy; an item that passes false works all the same,
// such as Close Tab, which must be able to stop a running job.
QAction* TAppForm::AddCommand(QMenu* menu, const QString& name, const QString& caption,
                              void (TAppForm::*handler)(QObject*), bool actsOnTab) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, action, handler, actsOnTab] {
        if (actsOnTab && current_ && current_->Busy())
            return;
        RunReportingErrors(this, [this, action, handler] { (this->*handler)(action); });
    });
    return action;
}

QAction* TAppForm::AddEncoding(QMenu* menu, QActionGroup* group, const QString& name,
                               const QString& caption, void (TAppForm::*handler)(QObject*)) {
    QAction* action = AddCommand(menu, name, caption, handler);
    action->setCheckable(true);
    group->addAction(action);
    return action;
}

// Two kinds of wiring are used below. AddCommand listens to triggered, which comes from the user
// or from trigger() and not from setChecked. Follow1, LineNumbers1, ColourLevels1, Timeline1 and
// LogColumn1 listen to toggled, so a setChecked from code runs their handlers as well, unless the
// signals are blocked.
void TAppForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    auto separator = [](QMenu* menu, const QString& name) {
        menu->addSeparator()->setObjectName(name);
    };

    QMenu* file = bar->addMenu("File");
    file->setObjectName("File1");
    file->menuAction()->setObjectName("File1Action");
    Clear1 = AddCommand(file, "Clear1", "Clear", &TAppForm::Clear1Click);
    separator(file, "N3");
    SelectLogFile1 =
        AddCommand(file, "SelectLogFile1", "Select Log File...", &TAppForm::SelectLogFile1Click);
    SelectLogFile1->setIcon(NamedIcon("folder32"));
    OpenInNewTab1 = AddCommand(file, "OpenInNewTab1", "Open in New Tab...",
                               &TAppForm::OpenInNewTab1Click, false);
    OpenInNewTab1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    CloseTab1 = AddCommand(file, "CloseTab1", "Close Tab", &TAppForm::CloseTab1Click, false);
    CloseTab1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    RecentFilesMenu = file->addMenu("Recent Files");
    RecentFilesMenu->setObjectName("RecentFilesMenu");
    RecentFiles1 = RecentFilesMenu->menuAction();
    RecentFiles1->setObjectName("RecentFiles1");
    // Belongs to the window, not to the menu: UpdateRecentFilesMenu clears the menu on every
    // refill, and QMenu::clear deletes the actions the menu owns.
    ClearRecentFiles1 = new QAction("Clear Recent Files", this);
    ClearRecentFiles1->setObjectName("ClearRecentFiles1");
    connect(ClearRecentFiles1, &QAction::triggered, this, [this] {
        RunReportingErrors(this, [this] { ClearRecentFiles1Click(ClearRecentFiles1); });
    });
    connect(RecentFilesMenu, &QMenu::aboutToShow, this, &TAppForm::UpdateRecentFilesMenu);
    UpdateRecentFilesMenu();
    separator(file, "N1");
    Exit1 = AddCommand(file, "Exit1", "Exit", &TAppForm::Exit1Click, false);
    Exit1->setIcon(NamedIcon("exit"));

    QMenu* analyze = bar->addMenu("Analyze");
    analyze->setObjectName("Analyze1");
    ApacheLogFile1 =
        AddCommand(analyze, "ApacheLogFile1", "Apache Log File...", &TAppForm::ApacheLogFile1Click);
    WindowsEventsLogFile1 =
        AddCommand(analyze, "WindowsEventsLogFile1", "Windows Event Log File...",
                   &TAppForm::WindowsEventsLogFile1Click);
    LogFields1 = AddCommand(analyze, "LogFields1", "Log Fields...", &TAppForm::LogFields1Click);

    QMenu* encoding = bar->addMenu("Encoding");
    encoding->setObjectName("Encoding1");
    // All encodings share one exclusive group, including UTF8Replace1 further down, so checking
    // one unchecks the rest. DetectEncoding1 stays outside it, since it is a separate on/off
    // choice that holds beside any of them.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    NoEncoding1 = AddEncoding(encoding, group, "NoEncoding1", "No Encoding (Raw)",
                              &TAppForm::NoEncoding1Click);
    ANSI1 = AddEncoding(encoding, group, "ANSI1", "ANSI", &TAppForm::ANSI1Click);
    ASCII1 = AddEncoding(encoding, group, "ASCII1", "ASCII", &TAppForm::ASCII1Click);
    UTF71 = AddEncoding(encoding, group, "UTF71", "UTF-7", &TAppForm::UTF71Click);
    UTF81 = AddEncoding(encoding, group, "UTF81", "UTF-8", &TAppForm::UTF81Click);
    BigEndianUnicode1 = AddEncoding(encoding, group, "BigEndianUnicode1", "BigEndianUnicode",
                                    &TAppForm::BigEndianUnicode1Click);
    Unicode1 = AddEncoding(encoding, group, "Unicode1", "Unicode", &TAppForm::Unicode1Click);
    separator(encoding, "N4");
    DetectEncoding1 = AddCommand(encoding, "DetectEncoding1", "Detect Automatically",
                                 &TAppForm::DetectEncoding1Click, false);
    DetectEncoding1->setCheckable(true);
    UTF8Replace1 = AddEncoding(encoding, group, "UTF8Replace1", "UTF-8, Replacing Invalid Bytes",
                               &TAppForm::UTF8Replace1Click);
    // Raw mode is on exactly while its item is checked, whoever checks it.
    connect(NoEncoding1, &QAction::toggled, this, [this](bool raw) {
        if (current_)
            current_->Document()->SetRaw(raw);
    });
    NoEncoding1->setChecked(true);

    QMenu* view = bar->addMenu("View");
    view->setToolTipsVisible(true); // Follow File's tip says why it is off
    view->setObjectName("View1");
    Follow1 = view->addAction("Follow File");
    Follow1->setObjectName("Follow1");
    Follow1->setCheckable(true);
    // F belongs to the list: typed anywhere else it is a letter, or another control's key.
    Follow1->setShortcut(QKeySequence(Qt::Key_F));
    Follow1->setShortcutContext(Qt::WidgetShortcut);
    connect(Follow1, &QAction::toggled, this,
            [this] { RunReportingErrors(this, [this] { Follow1Click(Follow1); }); });
    Reload1 = AddCommand(view, "Reload1", "Reload", &TAppForm::Reload1Click);
    Reload1->setShortcut(QKeySequence(Qt::Key_F5));
    GoToLine1 = AddCommand(view, "GoToLine1", "Go to Line...", &TAppForm::GoToLine1Click);
    GoToLine1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    LineNumbers1 = view->addAction("Line Numbers");
    LineNumbers1->setObjectName("LineNumbers1");
    LineNumbers1->setCheckable(true);
    connect(LineNumbers1, &QAction::toggled, this, [this] { LineNumbers1Click(LineNumbers1); });
    FindNext1 = AddCommand(view, "FindNext1", "Find Next", &TAppForm::FindNext1Click);
    FindNext1->setShortcut(QKeySequence(Qt::Key_F3));
    FindPrevious1 =
        AddCommand(view, "FindPrevious1", "Find Previous", &TAppForm::FindPrevious1Click);
    FindPrevious1->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    ColourLevels1 = view->addAction("Colour by Level");
    ColourLevels1->setObjectName("ColourLevels1");
    ColourLevels1->setCheckable(true);
    connect(ColourLevels1, &QAction::toggled, this,
            [this] { RunReportingErrors(this, [this] { ColourLevels1Click(ColourLevels1); }); });
    Timeline1 = view->addAction("Timeline");
    Timeline1->setObjectName("Timeline1");
    Timeline1->setCheckable(true);
    connect(Timeline1, &QAction::toggled, this,
            [this] { RunReportingErrors(this, [this] { Timeline1Click(Timeline1); }); });
    GoToTime1 = AddCommand(view, "GoToTime1", "Go to Time...", &TAppForm::GoToTime1Click);
    GoToTime1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    separator(view, "N5");
    MergeTabs1 =
        AddCommand(view, "MergeTabs1", "Merge Tabs by Time...", &TAppForm::MergeTabs1Click, false);
    ResultsBeside1 = AddCommand(view, "ResultsBeside1", "Results Beside the File",
                                &TAppForm::ResultsBeside1Click, false);
    ResultsBeside1->setCheckable(true);
    HighlightRules1 = AddCommand(view, "HighlightRules1", "Highlight Rules...",
                                 &TAppForm::HighlightRules1Click, false);
    FixedFont1 =
        AddCommand(view, "FixedFont1", "Fixed-Width Font", &TAppForm::FixedFont1Click, false);
    FixedFont1->setCheckable(true);
    AnsiColours1 =
        AddCommand(view, "AnsiColours1", "Show ANSI Colours", &TAppForm::AnsiColours1Click, false);
    AnsiColours1->setCheckable(true);
    separator(view, "N6");
    ToggleMark1 = AddCommand(view, "ToggleMark1", "Toggle Mark", &TAppForm::ToggleMark1Click);
    ToggleMark1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    NextMark1 = AddCommand(view, "NextMark1", "Next Mark", &TAppForm::NextMark1Click);
    NextMark1->setShortcut(QKeySequence(Qt::Key_F2));
    PreviousMark1 =
        AddCommand(view, "PreviousMark1", "Previous Mark", &TAppForm::PreviousMark1Click);
    PreviousMark1->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F2));
    ShowMarks1 = AddCommand(view, "ShowMarks1", "Show Marked Lines", &TAppForm::ShowMarks1Click);
    ClearMarks1 = AddCommand(view, "ClearMarks1", "Clear Marks", &TAppForm::ClearMarks1Click);

    QMenu* help = bar->addMenu("Help");
    help->setObjectName("Help1");
    Help2 = AddCommand(help, "Help2", "Online Help", &TAppForm::Help2Click, false);
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    Help2->setShortcutContext(Qt::WindowShortcut);
    Help2->setIcon(NamedIcon("help"));
    separator(help, "N2");
    UpdateNotifications1 = AddCommand(help, "UpdateNotifications1", "Update Notifications",
                                      &TAppForm::UpdateNotifications1Click, false);
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    // Held off until TimerCheckerTimer sees that the update check has ended, so the user cannot
    // change ShowUpdate through this item while the check is running.
    UpdateNotifications1->setEnabled(false);
    separator(help, "UpdateNotificationsBar");
    SendFeedback1 =
        AddCommand(help, "SendFeedback1", "Send Feedback...", &TAppForm::SendFeedback1Click, false);
    SendFeedback1->setIcon(NamedIcon("feedback"));
    About1 = AddCommand(help, "About1", "About...", &TAppForm::About1Click, false);
    About1->setIcon(NamedIcon("about"));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Copy1 = AddCommand(PopupMenu1, "Copy1", "Copy", &TAppForm::Copy1Click);
    ShowLine1 = AddCommand(PopupMenu1, "ShowLine1", "Show Line...", &TAppForm::ShowLine1Click);
    ShowInFile1 =
        AddCommand(PopupMenu1, "ShowInFile1", "Show in File", &TAppForm::ShowInFile1Click);
    // Only a result has a place in the file to show.
    ShowInFile1->setEnabled(false);
    HighlightSelection1 = AddCommand(PopupMenu1, "HighlightSelection1", "Highlight Selection",
                                     &TAppForm::HighlightSelection1Click, false);
    CopyPlain1 = AddCommand(PopupMenu1, "CopyPlain1", "Copy Without Line Numbers",
                            &TAppForm::CopyPlain1Click);
    // On a tab of several logs: the column that names each row's log.
    LogColumn1 = PopupMenu1->addAction("Log Column");
    LogColumn1->setObjectName("LogColumn1");
    LogColumn1->setCheckable(true);
    LogColumn1->setChecked(true);
    LogColumn1->setEnabled(false);
    connect(LogColumn1, &QAction::toggled, this,
            [this](bool on) { current_->SetLogColumnShown(on); });
}

void TAppForm::CreateKeys() {
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName("FindKey");
    connect(find, &QShortcut::activated, this, [this] {
        if (!Edit1->isEnabled())
            return;
        Edit1->setFocus(Qt::ShortcutFocusReason);
        Edit1->selectAll();
    });
    // The Open key goes through the menu action, so the busy check in AddCommand holds for the key
    // too.
    auto* open = new QShortcut(QKeySequence::Open, this);
    open->setObjectName("OpenKey");
    connect(open, &QShortcut::activated, SelectLogFile1, &QAction::trigger);
    // Escape stops the current tab's job.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancel->setObjectName("CancelKey");
    connect(cancel, &QShortcut::activated, this, [this] {
        if (current_ && current_->Busy())
            current_->Cancel();
    });
    // Steps round the tabs in a ring. TabCount() is added before the remainder is taken because %
    // of a negative number is not positive in C++: from tab 0 of 3, a step of -1 gives (0 - 1 + 3)
    // % 3 = 2, the last tab.
    const auto switchTabs = [this](const QKeySequence& keys, int step) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, step] {
            if (TabCount() > 1)
                SetCurrentTab((CurrentTab() + step + TabCount()) % TabCount());
        });
    };
    switchTabs(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    switchTabs(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    switchTabs(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    const auto zoomKey = [this](const QKeySequence& keys, int steps, const QString& name) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setObjectName(name);
        connect(shortcut, &QShortcut::activated, this, [this, steps] { Zoom(steps); });
    };
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setObjectName("BackKey");
    // click() does nothing on a disabled button, so the key works just when Back does, with the
    // same busy check from Wire.
    connect(back, &QShortcut::activated, ButtonBack, &QPushButton::click);
    zoomKey(QKeySequence::ZoomIn, 1, "ZoomInKey");
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1, "ZoomInKey2");
    zoomKey(QKeySequence::ZoomOut, -1, "ZoomOutKey");
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_0), 0, "ZoomResetKey");
}

void TAppForm::CreateDialogs() {
    OpenDialog1 = new rillview::OpenFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setNameFilters({"Log Files (*.log *.txt *.evtx)", "Any Files (*)"});
    OpenDialog1->setDefaultSuffix("txt");
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name that does not exist is passed on and fails in the load with its message.
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setSizeGripEnabled(true);
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->setNameFilters({"Text File (*.txt)"});
    SaveDialog1->setDefaultSuffix("txt");
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setSizeGripEnabled(true);
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
}

// The order is needed: NewPane passes DataFolder on and reads viewOptions_, so the identity and
// the saved choices come before the first tab. The tests of tabs_ let a further call leave open
// tabs and loaded choices as they are, though it still clears the current tab's results.
void TAppForm::FormCreate(QObject*) {
    try {
        InitIdentity(QCoreApplication::applicationFilePath());
    } catch (const std::exception& error) {
        // Without a version block the identity stays empty; the viewer itself still works.
        qWarning("Rillview: %s", error.what());
        DataFolder =
            ChooseDataFolder(QCoreApplication::applicationDirPath(), CompanyName, ProductName);
    }
    setWindowTitle(AppName);
    // The additions' own choices, kept from the last run (the defaults are the specified
    // program's).
    if (tabs_.empty()) {
        viewOptions_ = LoadViewOptions();
        rules_ = std::make_shared<const HighlightRules>(LoadHighlightRules());
        ApplyViewOptions();
    }
    // At start there is one empty tab.
    if (tabs_.empty())
        SetCurrentTab(AddTab(NewPane()));
    // These names are references into CurrentTabState, so the lines change the tab just attached.
    // The enum is written with its namespace because the member TextEncoding hides the type of the
    // same name inside this class.
    SearchResults.clear();
    TextEncoding = rillview::TextEncoding::Ansi;
    ResultsMode = false;
}

void TAppForm::FormShow(QObject*) {
    // The status bar sits at the very bottom, below the button bar; QMainWindow places it so.
}

void TAppForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event at each showing, also after the window was hidden, so the flag keeps
    // FormShow to the first.
    if (!Shown) {
        Shown = true;
        FormShow(this);
    }
}

// --- tabs ------------------------------------------------------------------------------------

LogPane* TAppForm::NewPane() {
    // frame_ gathers pointers to the widgets, actions and settings that the panes share. It is
    // filled again at each call, and the controls, menus and dialogs must exist by then, or the
    // pane would be handed pointers that lead nowhere.
    frame_.window = this;
    frame_.Label1 = Label1;
    frame_.Edit1 = Edit1;
    frame_.ButtonSearch = ButtonSearch;
    frame_.CheckBox1 = CheckBox1;
    frame_.CheckBoxRegex = CheckBoxRegex;
    frame_.ComboLevel = ComboLevel;
    frame_.CheckBoxExclude = CheckBoxExclude;
    frame_.ButtonRefine = ButtonRefine;
    frame_.ButtonBack = ButtonBack;
    frame_.UTF8Replace1 = UTF8Replace1;
    // What is passed is the address of rules_, and next that of viewOptions_.detectEncoding, so
    // the current value can be read there after either has changed. Both are members of the
    // window, whose destructor deletes the panes in tabs_ before its members go.
    frame_.Rules = &rules_;
    frame_.DetectEncoding = &viewOptions_.detectEncoding;
    frame_.EncodingHint = EncodingHint;
    frame_.EncodingHintText = EncodingHintText;
    frame_.EncodingHintButton = EncodingHintButton;
    frame_.ButtonSave = ButtonSave;
    frame_.StatusBar1 = StatusBar1;
    frame_.StatusPanel[0] = StatusPanel0;
    frame_.StatusPanel[1] = StatusPanel1;
    frame_.StatusPanel[2] = StatusPanel2;
    frame_.StatusPanelTime = StatusPanelTime;
    frame_.Copy1 = Copy1;
    frame_.ShowInFile1 = ShowInFile1;
    frame_.LogColumn1 = LogColumn1;
    frame_.Follow1 = Follow1;
    frame_.LineNumbers1 = LineNumbers1;
    frame_.ColourLevels1 = ColourLevels1;
    frame_.Timeline1 = Timeline1;
    frame_.PopupMenu1 = PopupMenu1;
    frame_.SaveDialog1 = SaveDialog1;
    frame_.NoEncoding1 = NoEncoding1;
    QAction* items[] = {ANSI1, ASCII1, UTF71, UTF81, BigEndianUnicode1, Unicode1};
    std::copy(std::begin(items), std::end(items), frame_.EncodingItems);
    frame_.SearchMemoryBudget = &SearchMemoryBudget;
    frame_.CopyByteLimit = &CopyByteLimit;
    frame_.ListMemoryBudget = &ListMemoryBudget;
    frame_.ShowLineByteLimit = &ShowLineByteLimit;

    auto* pane = new LogPane(frame_, StandardOpenServices(DataFolder), panes_);
    // Both of the pane's lists get the same keys, context menu and zoom, so a command works alike
    // in the file and in results shown beside it.
    for (RowView* list : {pane->List(), pane->ResultsList()}) {
        // The list's keys and menu: F follows, Ctrl+C copies as Copy does (through the same
        // command and its limit; the context menu keeps its items without shortcut texts).
        list->addAction(Follow1);
        auto* copy = new QShortcut(QKeySequence::Copy, list, nullptr, nullptr, Qt::WidgetShortcut);
        copy->setObjectName("CopyKey");
        connect(copy, &QShortcut::activated, this, [this] {
            if (Copy1->isEnabled())
                Copy1->trigger();
        });
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
            PopupMenu1->popup(list->viewport()->mapToGlobal(at));
        });
        connect(list, &RowView::zoomRequested, this, [this](int steps) { Zoom(steps); });
    }
    // A double click goes to the place in the file, which makes sense just for a row of results,
    // so the main list is checked with ListShowsResults. The pane must also be the current one,
    // because ShowInFile1Click acts on the current pane and not on the pane that was clicked.
    connect(pane->List(), &QAbstractItemView::doubleClicked, this, [this, pane] {
        if (pane == current_ && pane->ListShowsResults() && !pane->Busy())
            RunReportingErrors(this, [this] { ShowInFile1Click(ListView1); });
    });
    connect(pane->ResultsList(), &QAbstractItemView::doubleClicked, this, [this, pane] {
        if (pane == current_ && !pane->Busy())
            RunReportingErrors(this, [this] { ShowInFile1Click(ListViewResults); });
    });
    // A new tab takes the choices the others show.
    pane->SetResultsBeside(viewOptions_.resultsBeside);
    pane->SetListFont(ListFont());
    pane->SetAnsiColours(viewOptions_.ansiColours);
    connect(pane, &LogPane::tabChanged, this, [this, pane] { UpdateTab(pane); });
    connect(pane, &LogPane::showInLog, this, [this](const QString& path, qint64 line) {
        RunReportingErrors(this, [&] { ShowInLog(path, line); });
    });
    connect(pane, &LogPane::refillFailed, this, [this] { setWindowTitle("AAAAAAAAAA"); });
    // The path the user opened, once it is shown, heads the recent files.
    connect(pane, &LogPane::logShown, this, [this](const QString& path) {
        RecentFiles().Add(path);
        UpdateRecentFilesMenu();
    });
    // Second half of closeEvent: once the last busy pane falls idle, the window closes itself. The
    // zero timer puts the close off until this signal has been delivered and the code that sent it
    // has returned.
    connect(pane, &LogPane::idle, this, [this] {
        if (closeWhenIdle_ && !AnyPaneBusy())
            QTimer::singleShot(0, this, &QWidget::close);
    });
    panes_->addWidget(pane);
    return pane;
}

// Adds the pane at the end of both tabs_ and the bar, so that one index serves for both. It does
// not show the pane. QTabBar makes its first tab current on its own, and the blocker keeps that
// signal from reaching ShowPane early; callers pass the index to SetCurrentTab.
int TAppForm::AddTab(LogPane* pane) {
    tabs_.push_back(pane);
    const QSignalBlocker blocker(LogTabs);
    const int index = LogTabs->addTab(pane->TabTitle());
    UpdateTab(pane);
    UpdateTabBar();
    return index;
}

void TAppForm::UpdateTab(LogPane* pane) {
    // A pane that CloseTab has taken out may still send tabChanged while its job stops; it has no
    // index any more and is ignored.
    const int index = IndexOf(pane);
    if (index < 0)
        return;
    // A file's name is shown as it is: a tab takes "&" for a mnemonic, a tip "<...>" for markup.
    LogTabs->setTabText(index, pane->TabTitle().replace('&', QStringLiteral("&&")));
    LogTabs->setTabToolTip(index, rillview::PlainToolTip(pane->TabTip()));
    // The busy mark while the tab works.
    LogTabs->setTabIcon(index,
                        pane->Busy() ? style()->standardIcon(QStyle::SP_BrowserReload) : QIcon());
}

void TAppForm::UpdateTabBar() {
    LogTabs->setVisible(TabCount() > 1);
    CheckBoxAllTabs->setVisible(TabCount() > 1);
}

int TAppForm::IndexOf(const LogPane* pane) const {
    const auto found = std::find(tabs_.begin(), tabs_.end(), pane);
    return found == tabs_.end() ? -1 : int(found - tabs_.begin());
}

// Switches the shared controls from one pane to another. The old pane is detached before current_
// changes, while CurrentTabState is still its own; then the new one is attached, and Document,
// ListView1, ListViewResults and Jobs are set to its parts. Code that keeps a copy of one of these
// across a switch would go on using the old tab.
void TAppForm::ShowPane(LogPane* pane) {
    if (pane == current_)
        return;
    if (current_)
        current_->Detach();
    current_ = pane;
    pane->Attach(CurrentTabState);
    Document = pane->Document();
    ListView1 = pane->List();
    ListViewResults = pane->ResultsList();
    Jobs = pane->Jobs();
    panes_->setCurrentWidget(pane);
    const int index = IndexOf(pane);
    // When the user picked the tab, the bar is already there. In other cases the bar is moved with
    // its signals blocked, so that it does not call ShowPane again.
    if (LogTabs->currentIndex() != index) {
        const QSignalBlocker blocker(LogTabs);
        LogTabs->setCurrentIndex(index);
    }
}

int TAppForm::TabCount() const {
    return int(tabs_.size());
}

int TAppForm::CurrentTab() const {
    return IndexOf(current_);
}

void TAppForm::SetCurrentTab(int index) {
    if (index < 0 || index >= TabCount())
        return;
    ShowPane(tabs_[std::size_t(index)]);
}

LogPane* TAppForm::Pane(int index) const {
    if (index < 0 || index >= TabCount())
        return nullptr;
    return tabs_[std::size_t(index)];
}

// Opens path in a tab of its own and waits until the load has ended, so a failure is thrown to the
// caller. The event loop runs during the wait and tabs may be moved or closed, so the index is
// looked up again at the end and is -1 if the tab has gone.
int TAppForm::OpenInNewTab(const QString& path) {
    LogPane* pane = NewPane();
    SetCurrentTab(AddTab(pane));
    OnCurrentPane(true, [&](LogPane& current) { current.Open(path); });
    return IndexOf(pane);
}

void TAppForm::OpenInNewTab1Click(QObject*) {
    if (OpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty())
        return;
    // The tab is made after a file has been chosen, so cancelling the dialog leaves no empty tab
    // behind.
    SetCurrentTab(AddTab(NewPane()));
    const auto focus = qScopeGuard([this] { FocusList(); }); // a failed load too
    OnCurrentPane(false, [&](LogPane& pane) { pane.Open(chosen.first()); });
}

// Gives each dropped file a new tab and skips folders. The last file's tab ends up current. No tab
// is waited for before the next is opened, so the loads can run side by side; a caller that waits
// does so for all of them at the end.
void TAppForm::DropOnTabs(const QStringList& paths) {
    std::vector<LogPane*> opened;
    for (const QString& path : paths) {
        if (IsFolder(path))
            continue;
        LogPane* pane = NewPane();
        SetCurrentTab(AddTab(pane));
        // Each tab loads on its own worker; errors of a drop are swallowed.
        pane->OpenEach({path});
        opened.push_back(pane);
    }
    if (!opened.empty())
        FocusList();
    if (!CallerWaits())
        return;
    for (LogPane* pane : opened)
        WaitFor(pane);
}

// Takes a tab out in steps: show a neighbour, drop the pane from tabs_ and the bar, then let the
// pane close. The neighbour is shown first, as current_ must not point at a pane that is no longer
// in tabs_.
void TAppForm::CloseTab(int index) {
    LogPane* pane = Pane(index);
    if (!pane)
        return;
    if (TabCount() == 1) {
        // The last tab stays, cleared as Clear does; a job of its own stops (and clears it).
        if (pane->Busy())
            pane->Cancel();
        else
            pane->Clear();
        return;
    }
    // The tab to the right is preferred, else the one on the left. Counting from 0, closing tab 1
    // of three shows tab 2, which becomes index 1 after the removal; closing tab 2 shows tab 1.
    if (pane == current_)
        SetCurrentTab(index + 1 < TabCount() ? index + 1 : index - 1);
    tabs_.erase(tabs_.begin() + index);
    {
        // removeTab can move the current index and would signal that; tabs_ and current_ are
        // already in order, so nothing needs to hear it.
        const QSignalBlocker blocker(LogTabs);
        LogTabs->removeTab(index);
    }
    UpdateTabBar();
    panes_->removeWidget(pane);
    // Its windows (Analyze, Show Line) close with it; the pane goes once its job has stopped.
    for (QWidget* window : pane->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (window->isWindow())
            window->close();
    pane->hide();
    pane->Close();
}

void TAppForm::CloseTab1Click(QObject*) {
    CloseTab(CurrentTab());
}

QStringList TAppForm::RecentFileList() const {
    return RecentFiles().List();
}

void TAppForm::UpdateRecentFilesMenu() {
    RecentFilesMenu->clear();
    const QStringList paths = RecentFileList();
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        QString caption = DisplayFileName(path);
        QAction* item = RecentFilesMenu->addAction(caption.replace('&', "&&"));
        item->setObjectName(QString("RecentFile%1").arg(i + 1));
        connect(item, &QAction::triggered, this, [this, path] {
            if (!current_->Busy())
                RunReportingErrors(this, [this, &path] { OpenRecentFile(path); });
        });
    }
    RecentFilesMenu->addSeparator();
    RecentFilesMenu->addAction(ClearRecentFiles1);
    ClearRecentFiles1->setEnabled(!paths.isEmpty());
}

// Opens a file of the list in the current tab. One that is gone is taken off the list and the menu
// before the message comes up, so both are right while the box is open, and the tab keeps its
// present log.
void TAppForm::OpenRecentFile(const QString& path) {
    if (!PlainFileOpener(path)->Exists()) {
        RecentFiles().Remove(path);
        UpdateRecentFilesMenu();
        ShowButtonDialog(this,
                         "\"" + DisplayFileName(path) +
                             "\" is no longer there. It was taken off Recent Files.",
                         QMessageBox::Warning, QMessageBox::Ok, "Recent Files", {"OK"});
        return;
    }
    const auto focus = qScopeGuard([this] { FocusList(); }); // a failed load too
    OnCurrentPane(false, [&](LogPane& pane) { pane.Open(path); });
}

void TAppForm::ClearRecentFiles1Click(QObject*) {
    RecentFiles().Clear();
    UpdateRecentFilesMenu();
}

bool TAppForm::AnyPaneBusy() const {
    return std::any_of(tabs_.begin(), tabs_.end(), [](LogPane* pane) { return pane->Busy(); });
}

void TAppForm::closeEvent(QCloseEvent* event) {
    // Closing stops every tab's job; the window closes once they have ended.
    if (AnyPaneBusy()) {
        // Set before Cancel is called, so that a pane that falls idle at once is noticed by the
        // slot in NewPane. That slot calls close again when no pane is busy, and the event then
        // goes on to QMainWindow. Ignoring the event keeps the window open in between.
        closeWhenIdle_ = true;
        for (LogPane* pane : tabs_)
            pane->Cancel();
        event->ignore();
        return;
    }
    closeWhenIdle_ = false;
    QMainWindow::closeEvent(event);
}

void TAppForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && current_ && current_->Busy()) {
        current_->Cancel();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// --- forwarding to the current tab ------------------------------------------------------------

void TAppForm::OnCurrentPane(bool alwaysWait, const std::function<void(LogPane&)>& command) {
    // Runs a command on the current pane and settles who hears of a failure. When the caller
    // waits, the policy is Keep and a kept failure is thrown from here after the wait; otherwise
    // it is Report. The QPointer turns null if the pane is deleted while the command or the wait
    // runs an event loop, so it is tested before each use after the command.
    QPointer<LogPane> pane = current_;
    const bool wait = alwaysWait || CallerWaits();
    pane->SetErrorPolicy(wait ? ErrorPolicy::Keep : ErrorPolicy::Report);
    try {
        command(*pane);
    } catch (...) {
        // An exception from the command itself must not leave the pane on Keep, or a later failure
        // would be kept with nobody asking for it.
        if (pane)
            pane->SetErrorPolicy(ErrorPolicy::Report);
        throw;
    }
    if (!pane)
        return;
    pane->SetErrorPolicy(ErrorPolicy::Report);
    if (!wait)
        return;
    WaitFor(pane);
    if (pane)
        pane->RethrowKeptFailure();
}

// Runs a nested event loop until the pane reports idle or is destroyed. Busy is tested first,
// because a pane with nothing to do has no idle signal to come and the loop would not end. User
// input is handled during the wait, so the state of the window can be different afterwards.
void TAppForm::WaitFor(LogPane* pane) {
    if (!pane || !pane->Busy())
        return;
    QEventLoop loop;
    connect(pane, &LogPane::idle, &loop, &QEventLoop::quit);
    connect(pane, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

ReadMode TAppForm::CurrentReadMode() const {
    return Document->Mode();
}

void TAppForm::Clear1Click(QObject*) {
    current_->Clear();
}

void TAppForm::DosyaAc(const QString& name) {
    OnCurrentPane(true, [&](LogPane& pane) { pane.Open(name); });
}

QString TAppForm::OkuBFS(const QString& dosyaadi, qint64 basla, qint64 bitir) {
    return current_->ReadLineRange(dosyaadi, basla, bitir);
}

void TAppForm::ListView1DataHint(qint64 StartIndex, qint64 EndIndex) {
    current_->PrefetchRows(StartIndex, EndIndex);
}

void TAppForm::MyListCacheEkle(qint64 StartIndex, qint64 EndIndex) {
    current_->RefillRows(StartIndex, EndIndex);
}

QString TAppForm::ListView1Data(qint64 row) const {
    return current_->Model()->cellText(row, 0);
}

void TAppForm::ButtonLoadClick(QObject*) {
    if (OpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty())
        return;
    const auto focus = qScopeGuard([this] { FocusList(); }); // a failed load too
    OnCurrentPane(false, [&](LogPane& pane) { pane.Open(chosen.first()); });
}

void TAppForm::FocusList() {
    // A load the user started leaves the keys to the list (End, Home, F), not the search box.
    ListView1->setFocus(Qt::OtherFocusReason);
}

void TAppForm::SelectLogFile1Click(QObject* Sender) {
    ButtonLoadClick(Sender);
}

// In Qt 6, quit asks the windows to close first, so closeEvent can hold the exit back while jobs
// are still running; the window then closes itself when they have ended.
void TAppForm::Exit1Click(QObject*) {
    QCoreApplication::quit();
}

void TAppForm::ApacheLogFile1Click(QObject*) {
    StartAnalyzeLog("apache");
}

void TAppForm::WindowsEventsLogFile1Click(QObject*) {
    StartAnalyzeLog("evtx");
}

void TAppForm::LogFields1Click(QObject*) {
    current_->StartLogFields();
}

void TAppForm::ColourLevels1Click(QObject*) {
    current_->SetColourLevels(ColourLevels1->isChecked());
}

// Switching the strip off works at any time; switching it on while the tab is busy is refused with
// a beep. The blocker is needed because the item listens to toggled: unchecking it would otherwise
// run this method again and pass an "off" to the pane.
void TAppForm::Timeline1Click(QObject*) {
    const bool on = Timeline1->isChecked();
    if (current_->Busy() && on) {
        // The strip is built once the tab's work has ended; until then it stays off.
        const QSignalBlocker blocker(Timeline1);
        Timeline1->setChecked(false);
        QApplication::beep();
        return;
    }
    OnCurrentPane(false, [on](LogPane& pane) { pane.SetTimelineShown(on); });
}

void TAppForm::GoToTime1Click(QObject*) {
    current_->AskGoToTime();
}

bool TAppForm::GoToTime(const QDateTime& moment) {
    return current_->GoToTime(moment);
}

void TAppForm::StartAnalyzeLog(const QString& LogType) {
    current_->StartAnalyzeLog(LogType);
}

// The encoding items end here. The item is passed beside the encoding because the encoding does
// not identify it: UTF81 and UTF8Replace1 both stand for Utf8, and No Encoding has none, which is
// passed as nullopt.
void TAppForm::ChooseEncoding(QAction* item, std::optional<rillview::TextEncoding> encoding) {
    OnCurrentPane(false, [&](LogPane& pane) { pane.ChooseEncoding(item, encoding); });
}

void TAppForm::NoEncoding1Click(QObject*) {
    ChooseEncoding(NoEncoding1, std::nullopt);
}

void TAppForm::ANSI1Click(QObject*) {
    ChooseEncoding(ANSI1, rillview::TextEncoding::Ansi);
}

void TAppForm::ASCII1Click(QObject*) {
    ChooseEncoding(ASCII1, rillview::TextEncoding::Ascii);
}

void TAppForm::UTF71Click(QObject*) {
    ChooseEncoding(UTF71, rillview::TextEncoding::Utf7);
}

void TAppForm::UTF81Click(QObject*) {
    ChooseEncoding(UTF81, rillview::TextEncoding::Utf8);
}

void TAppForm::BigEndianUnicode1Click(QObject*) {
    ChooseEncoding(BigEndianUnicode1, rillview::TextEncoding::BigEndianUnicode);
}

void TAppForm::Unicode1Click(QObject*) {
    ChooseEncoding(Unicode1, rillview::TextEncoding::Unicode);
}

void TAppForm::EncodingHintButtonClick(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.ReopenAsHinted(); });
}

// The product name becomes the last part of the path in lower case, with hyphens for spaces: a
// name such as Big Log Tool would give big-log-tool. Other characters are left as they are.
QString TAppForm::HelpAddress() const {
    const QString slug = ProductName.toLower().replace(' ', '-');
    return "http://" + ServiceHost() + "/help/" + slug + "/";
}

void TAppForm::Help2Click(QObject*) {
    const QUrl address(HelpAddress());
    if (address.scheme() == "http" || address.scheme() == "https")
        rillview::OpenOrTell(this, OpenInDesktop, address, "Online Help");
}

void TAppForm::UpdateNotifications1Click(QObject*) {
    // The menu toggles the check mark itself before this runs, so the switch is taken from
    // ShowUpdate, which the check read and which this item alone changes.
    const bool turnOn = ShowUpdate == 0;
    UpdateNotifications1->setChecked(turnOn);
    ShowUpdate = turnOn ? 1 : 0;
    SaveShowUpdate(ShowUpdate);
}

void TAppForm::SendFeedback1Click(QObject*) {
    FeedbackForm = new TFeedbackForm(this);
    FeedbackForm->exec();
}

void TAppForm::About1Click(QObject*) {
    TAboutBox box(this);
    box.exec();
}

void TAppForm::TimerParamTimer(QObject*) {
    // Stopped first, since the load below may run a nested event loop in which the timer would
    // fire again and open the file twice. Of several names on the command line the first is
    // opened.
    TimerParam->stop();
    if (CommandLine.isEmpty())
        return;
    const auto focus = qScopeGuard([this] { FocusList(); }); // a failed load too
    OnCurrentPane(false, [this](LogPane& pane) { pane.Open(CommandLine.first()); });
}

// Works in three stages on a one-second timer: the first tick starts the check, later ticks return
// until CheckDone is set, and the last stops the timer and shows the outcome. Polling keeps the
// work on widgets in the GUI thread, where Qt requires it.
void TAppForm::TimerCheckerTimer(QObject*) {
    if (!CheckStarted) {
        CheckStarted = true;
        TChecker::Start();
        return;
    }
    // The acquire load keeps the reads of ShowUpdate and UpdateAvailable below from being moved
    // ahead of the test of the flag.
    if (!CheckDone.load(std::memory_order_acquire))
        return;
    TimerChecker->stop();
    UpdateNotifications1->setEnabled(true);
    if (ShowUpdate == 0)
        UpdateNotifications1->setChecked(false);
    if (UpdateAvailable && !NewVer)
        NewVer = new TNewVer(this);
}

// The waiting form of a search: the Search button and Enter use the lambda in CreateControls
// instead. It returns when the current tab's search has ended. For a search of all tabs,
// SearchAllTabs waits just when CallerWaits asks for it.
void TAppForm::ButtonSearchClick(QObject*) {
    History->Add(Edit1->text());
    if (TabCount() > 1 && CheckBoxAllTabs->isChecked()) {
        SearchAllTabs();
        return;
    }
    OnCurrentPane(true, [](LogPane& pane) { pane.SearchFromControls(); });
}

// --- several logs ------------------------------------------------------------------------------

std::vector<int> TAppForm::TabsOfOneLog() const {
    // Collects the indexes of the tabs that can take part in a merge or a search of all tabs: one
    // log, a file open, not busy, search controls enabled. Merged tabs are left out, so a merge
    // does not become part of another. The indexes hold until a tab is moved or closed.
    std::vector<int> tabs;
    for (int i = 0; i < TabCount(); ++i) {
        const LogPane* pane = tabs_[std::size_t(i)];
        if (!pane->Merged() && !pane->Busy() && !pane->Document()->CurrentLogFile().isEmpty() &&
            pane->Chrome().searchControlsEnabled)
            tabs.push_back(i);
    }
    return tabs;
}

// Members are collected before the new tab is made, so a refusal leaves the tabs as they were.
// Indexes out of range and panes with no member to give are skipped, and the count is taken after
// that: three chosen tabs with two usable ones still merge. Fewer than two gives a message and -1,
// more than kMaxLogs throws.
int TAppForm::MergeTabs(const std::vector<int>& tabs) {
    std::vector<MergeMember> members;
    for (const int tab : tabs) {
        const LogPane* pane = Pane(tab);
        if (!pane)
            continue;
        if (std::optional<MergeMember> member = pane->MemberForMerge())
            members.push_back(std::move(*member));
    }
    if (members.size() < 2) {
        ShowButtonDialog(this, "Open at least two logs in tabs to merge them.",
                         QMessageBox::Warning, QMessageBox::Ok, "Merge Tabs by Time", {"OK"});
        return -1;
    }
    if (members.size() > std::size_t(MergedOrder::kMaxLogs))
        throw Error(QStringLiteral("At most %1 logs can be merged.").arg(MergedOrder::kMaxLogs));
    LogPane* pane = NewPane();
    SetCurrentTab(AddTab(pane));
    OnCurrentPane(false, [&](LogPane& current) { current.ShowMerge(std::move(members)); });
    return IndexOf(pane);
}

void TAppForm::MergeTabs1Click(QObject*) {
    const std::vector<int> tabs = TabsOfOneLog();
    if (tabs.size() < 2) {
        ShowButtonDialog(this, "Open at least two logs in tabs to merge them.",
                         QMessageBox::Warning, QMessageBox::Ok, "Merge Tabs by Time", {"OK"});
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName("MergeTabsDialog");
    dialog.setWindowTitle("Merge Tabs by Time");
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel("Logs to merge into one tab, ordered by time:", &dialog);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setObjectName("ListTabs");
    for (const int tab : tabs) {
        auto* item = new QListWidgetItem(Pane(tab)->TabTitle(), list);
        item->setToolTip(Pane(tab)->TabTip());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // The row keeps the tab's index, as the rows count just the usable tabs: with tabs 0 and 2
        // usable, row 1 stands for tab 2. The dialog is modal, so the user cannot move or close
        // tabs meanwhile.
        item->setData(Qt::UserRole, tab);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Merge");
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    std::vector<int> chosen;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            chosen.push_back(list->item(i)->data(Qt::UserRole).toInt());
    }
    MergeTabs(chosen);
}

int TAppForm::SearchAllTabs() {
    // The request is read before the new tab is shown, because switching tabs hands the search
    // controls to the other pane.
    const SearchRequest request = current_->SearchRequestOfControls();
    std::vector<MergeMember> members;
    for (const int tab : TabsOfOneLog()) {
        if (std::optional<MergeMember> member = Pane(tab)->MemberForMerge())
            members.push_back(std::move(*member));
    }
    if (members.empty()) {
        ShowButtonDialog(this, "No log file selected!", QMessageBox::Warning, QMessageBox::Ok,
                         "Warning", {"OK"});
        return -1;
    }
    // A bad pattern is found before the tab is made; otherwise it would leave a tab with nothing
    // in it.
    try {
        CheckPattern(request);
    } catch (const PatternError& error) {
        ShowButtonDialog(this, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                         "Regular Expression", {"OK"});
        return -1;
    }
    LogPane* pane = NewPane();
    SetCurrentTab(AddTab(pane));
    OnCurrentPane(false,
                  [&](LogPane& current) { current.ShowSearchOfTabs(std::move(members), request); });
    return IndexOf(pane);
}

// Looks for the first tab of a single log whose SourcePath or CurrentLogFile equals path, and
// opens a new tab if there is none. OpenInNewTab waits for the load, so the line can be shown
// right after it. A tab that is busy is brought to the front, but the line is not shown.
void TAppForm::ShowInLog(const QString& path, qint64 line) {
    int tab = -1;
    for (int i = 0; i < TabCount() && tab < 0; ++i) {
        const LogPane* pane = tabs_[std::size_t(i)];
        if (!pane->Merged() && !pane->Document()->CurrentLogFile().isEmpty() &&
            (pane->Document()->SourcePath() == path || pane->Document()->CurrentLogFile() == path))
            tab = i;
    }
    if (tab < 0) {
        tab = OpenInNewTab(path);
    } else {
        SetCurrentTab(tab);
    }
    LogPane* pane = Pane(tab);
    if (!pane || pane->Busy())
        return;
    OnCurrentPane(false, [line](LogPane& current) { current.ShowLogLine(LineNumber(line)); });
}

void TAppForm::ButtonSaveClick(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.SaveResults(); });
}

QString TAppForm::SelectedRowsText() {
    return current_->SelectedRowsText();
}

void TAppForm::Copy1Click(QObject*) {
    current_->CopyRows();
}

void TAppForm::ShowLine1Click(QObject*) {
    current_->ShowLine();
}

void TAppForm::Follow1Click(QObject*) {
    current_->SetFollowing(Follow1->isChecked());
}

void TAppForm::Reload1Click(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.Reload(); });
}

bool TAppForm::GoToLine(qint64 line) {
    return current_->GoToLine(line);
}

void TAppForm::GoToLine1Click(QObject*) {
    current_->AskGoToLine();
}

void TAppForm::LineNumbers1Click(QObject*) {
    current_->SetLineNumbers(LineNumbers1->isChecked());
}

void TAppForm::FindNext1Click(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.FindAgain(true); });
}

void TAppForm::FindPrevious1Click(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.FindAgain(false); });
}

void TAppForm::ShowInFile1Click(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.ShowInFile(); });
}

// A drop on the window goes to the current tab, all paths in one call to OpenEach, while a drop on
// the tab bar goes through DropOnTabs and gives each file its own tab.
void TAppForm::WMDropFiles(const QStringList& paths) {
    const auto focus = qScopeGuard([this] { FocusList(); });
    OnCurrentPane(false, [&](LogPane& pane) { pane.OpenEach(paths); });
}

void TAppForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAppForm::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedFiles(event->mimeData());
    event->acceptProposedAction();
    // While the tab works, a drop on it waits for nothing: it is let go.
    if (current_->Busy())
        return;
    RunReportingErrors(this, [&] { WMDropFiles(paths); });
}

// --- the additions of the View menu, marks, refine, encoding detection ----------------------

QFont TAppForm::ListFont() const {
    if (!viewOptions_.fixedFont && viewOptions_.zoom == 0)
        return QFont(); // the window's font, inherited: the specified look
    QFont chosen = font();
    if (viewOptions_.fixedFont) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(chosen.pointSizeF());
        chosen = fixed;
    }
    // Zoom is added in points with a floor of 4: with an 8-point window font, zoom 3 gives 11
    // points and zoom -8 gives max(4, 0) = 4.
    chosen.setPointSizeF(std::max(4.0, chosen.pointSizeF() + viewOptions_.zoom));
    return chosen;
}

// Carries viewOptions_ to the menu marks and to every pane in tabs_, never the other way. It can
// run with no tabs, as in FormCreate, where there is no pane to tell; NewPane then gives the same
// choices to panes made later. The marks are set with signals blocked, so a change made here is
// not taken for the user's.
void TAppForm::ApplyViewOptions() {
    const auto check = [](QAction* item, bool on) {
        const QSignalBlocker blocker(item);
        item->setChecked(on);
    };
    check(ResultsBeside1, viewOptions_.resultsBeside);
    check(FixedFont1, viewOptions_.fixedFont);
    check(AnsiColours1, viewOptions_.ansiColours);
    check(DetectEncoding1, viewOptions_.detectEncoding);
    // The bar offers detection only while it is off.
    EncodingHintAlways->setVisible(!viewOptions_.detectEncoding);
    const QFont listFont = ListFont();
    for (LogPane* pane : tabs_) {
        pane->SetResultsBeside(viewOptions_.resultsBeside);
        pane->SetListFont(listFont);
        pane->SetAnsiColours(viewOptions_.ansiColours);
    }
}

void TAppForm::SaveViewChoices() {
    ApplyViewOptions();
    SaveViewOptions(viewOptions_);
}

// Steps are relative and the sum is held between -8 and 16: at 15 a step of 4 gives 19, which
// becomes 16, and a step of 0 resets. The zoom is one value for all tabs, and it is stored at
// every step.
void TAppForm::Zoom(int steps) {
    viewOptions_.zoom = steps == 0 ? 0 : std::clamp(viewOptions_.zoom + steps, -8, 16);
    SaveViewChoices();
}

void TAppForm::ResultsBeside1Click(QObject*) {
    viewOptions_.resultsBeside = ResultsBeside1->isChecked();
    SaveViewChoices();
}

void TAppForm::FixedFont1Click(QObject*) {
    viewOptions_.fixedFont = FixedFont1->isChecked();
    SaveViewChoices();
}

void TAppForm::AnsiColours1Click(QObject*) {
    viewOptions_.ansiColours = AnsiColours1->isChecked();
    SaveViewChoices();
}

void TAppForm::DetectEncoding1Click(QObject*) {
    viewOptions_.detectEncoding = DetectEncoding1->isChecked();
    SaveViewChoices();
}

void TAppForm::EncodingHintAlwaysClick(QObject*) {
    viewOptions_.detectEncoding = true;
    SaveViewChoices();
    // The log shown is opened again as detection reads it.
    if (!CurrentLogFile.isEmpty())
        OnCurrentPane(false, [this](LogPane& pane) { pane.Open(CurrentLogFile); });
}

void TAppForm::UTF8Replace1Click(QObject*) {
    ChooseEncoding(UTF8Replace1, rillview::TextEncoding::Utf8);
}

// Replaces the whole set, tells the panes, then saves. The new set must be in rules_ before
// RulesChanged is called, since the panes are given the address of rules_. The sets are const, so
// whoever still holds the old pointer keeps a complete, unchanged set.
void TAppForm::SetHighlightRules(std::vector<HighlightRule> rules) {
    rules_ = std::make_shared<const HighlightRules>(std::move(rules));
    for (LogPane* pane : tabs_)
        pane->RulesChanged();
    SaveHighlightRules(rules_->rules());
}

void TAppForm::HighlightRules1Click(QObject*) {
    TFormHighlights window(rules_->rules(), this);
    if (window.exec() == QDialog::Accepted)
        SetHighlightRules(window.Rules());
}

// Adds a rule made from the selected text to the end of the current rules. SelectionRule gets the
// existing rules as well as the text, and a copy is extended because the shared set is const. With
// no text to use there is a beep and no change.
void TAppForm::HighlightSelection1Click(QObject*) {
    const QString selected = current_->SelectedRuleText();
    if (selected.isEmpty()) {
        QApplication::beep();
        return;
    }
    std::vector<HighlightRule> rules = rules_->rules();
    rules.push_back(SelectionRule(selected, rules));
    SetHighlightRules(std::move(rules));
}

void TAppForm::ButtonRefineClick(QObject*) {
    OnCurrentPane(false, [this](LogPane& pane) {
        History->Add(Edit1->text());
        pane.RefineFromControls();
    });
}

// Commands such as this one call the pane directly: the window neither waits for them nor changes
// the error policy, unlike those that go through OnCurrentPane.
void TAppForm::ButtonBackClick(QObject*) {
    current_->Back();
}

void TAppForm::ToggleMark1Click(QObject*) {
    current_->ToggleMark();
}

void TAppForm::NextMark1Click(QObject*) {
    current_->GoToMark(true);
}

void TAppForm::PreviousMark1Click(QObject*) {
    current_->GoToMark(false);
}

// Goes through OnCurrentPane, unlike the other mark commands, so a caller that waits gets the
// marked lines finished and a kept failure thrown.
void TAppForm::ShowMarks1Click(QObject*) {
    OnCurrentPane(false, [](LogPane& pane) { pane.ShowMarks(); });
}

void TAppForm::ClearMarks1Click(QObject*) {
    current_->ClearMarks();
}

void TAppForm::CopyPlain1Click(QObject*) {
    current_->CopyRowsPlain();
}
