#include "ui/main.h"

#include <algorithm>
#include <optional>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "analysis/EventLogReader.h"
#include "identity/startup.h"
#include "logdata/rows/wholefilerows.h"
#include "logdata/search/search.h"
#include "logdata/sources/unpack.h"
#include "logdata/text/textlines.h"
#include "online/check.h"
#include "online/servicehost.h"
#include "platform/errors.h"
#include "platform/filename.h"
#include "ui/about.h"
#include "ui/analyzelog.h"
#include "ui/appicon.h"
#include "ui/busycursor.h"
#include "ui/errorreport.h"
#include "ui/feedback.h"
#include "ui/jobrunner.h"
#include "ui/newversion.h"
#include "ui/rowmodel.h"
#include "ui/rowview.h"
#include "ui/showline.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace {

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

void SetPanelText(QLabel* panel, const QString& text) {
    panel->setText(text);
}

// Paints the status text now: the long work that follows blocks the event loop.
void RepaintNow(QWidget* widget) {
    widget->repaint();
}

} // namespace

QString FormatCount(qint64 value) {
    return QLocale().toString(static_cast<qlonglong>(value));
}

QString rillview::LineCountStatus(qint64 lineCount) {
    QString text = "Lines: " + FormatCount(lineCount);
    if (lineCount > TAppForm::MaxListRows)
        text += " (" + FormatCount(TAppForm::MaxListRows) + " shown)";
    return text;
}

QString rillview::FormatSeconds(double seconds) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(seconds, 'f', 3);
}

bool ConvertEvtxToCsv(const QString& source, const QString& target, JobRunner* jobs) {
    EvtxConversion result;
    if (jobs)
        jobs->Run([&](JobControl& control) { result = ConvertEvtxFile(source, target, &control); });
    else
        result = ConvertEvtxFile(source, target);
    if (!result.converted) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        result.rejectionText, QMessageBox::Ok);
        box.exec();
    }
    return result.converted;
}

int ShowButtonDialog(QWidget* parent, const QString& message, QMessageBox::Icon dialogType,
                     QMessageBox::StandardButtons buttons, const QString& caption,
                     const QStringList& buttonCaptions) {
    QMessageBox box(dialogType, caption, message, buttons, parent);
    const QList<QAbstractButton*> boxButtons = box.buttons();
    for (int i = 0; i < boxButtons.size() && i < buttonCaptions.size(); ++i)
        boxButtons[i]->setText(buttonCaptions[i]);
    return box.exec();
}

TAppForm::TAppForm(QWidget* parent)
    : QMainWindow(parent), Document(new LogDocument(this)),
      CurrentLogFile(Document->CurrentLogFile()), LineCount(Document->LineCount()),
      RowCache(Document->RowCache()), SearchResults(Document->SearchResults()),
      ResultsMode(Document->ResultsMode()), TextEncoding(Document->Encoding()),
      Checkpoints(Document->Checkpoints()), SearchMemoryBudget(DefaultSearchMemoryBudget()) {
    setObjectName("AppForm");
    setFont(WindowFont(8));
    setWindowIcon(rillview::ApplicationIcon());
    CreateControls();
    CreateMenus();
    CreateDialogs();

    // The list follows the document: its row count, and a repaint when shown rows change.
    connect(Document, &LogDocument::cleared, this, [this] {
        UpdateHighlights();
        SetListRows(0);
    });
    connect(Document, &LogDocument::loaded, this, [this] {
        UpdateHighlights();
        SetListRows(LineCount);
    });
    connect(Document, &LogDocument::resultsChanged, this, [this] {
        UpdateHighlights();
        SetListRows(Document->Rows().Count());
    });
    connect(Document, &LogDocument::rowsChanged, ListView1->viewport(),
            qOverload<>(&QWidget::update));
    connect(Document, &LogDocument::grown, this, &TAppForm::ShowGrowth);
    // A reload runs a job with its own event loop: not inside the follow step that asks for it.
    connect(
        Document, &LogDocument::reloadNeeded, this,
        [this](LogChange why) {
            const bool rotated = why == LogChange::Replaced;
            RunReportingErrors(this, [&] {
                ReloadLog(rotated ? "New file: reloaded" : "Rewritten: reloaded",
                          rotated ? "A new file was created at the name of the followed log (a "
                                    "rotation). It is shown from its start."
                                  : "The followed log was cut short or written over. It was "
                                    "loaded again from its start.");
            });
        },
        Qt::QueuedConnection);
    connect(
        Document, &LogDocument::followStopped, this,
        [this](LogChange why, const QString& message) {
            Follow1->setChecked(false);
            ShowActivity(why == LogChange::Missing ? "Deleted: not followed"
                                                   : "Unreadable: not followed",
                         message);
        },
        Qt::QueuedConnection);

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
    FormCreate(this);
    CenterOnFirstShow(this);
    resize(741, 466 + menuBar()->sizeHint().height() + StatusBar1->sizeHint().height());
}

TAppForm::~TAppForm() = default;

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
    searchLayout->addWidget(Edit1);
    searchLayout->addWidget(ButtonSearch);
    searchLayout->addSpacing(6);
    searchLayout->addWidget(CheckBox1);
    searchLayout->addWidget(CheckBoxRegex);
    searchLayout->addStretch();
    layout->addWidget(searchBar);

    EncodingHint = new QFrame(client);
    EncodingHint->setObjectName("EncodingHint");
    EncodingHint->setFrameShape(QFrame::StyledPanel);
    EncodingHint->setAutoFillBackground(true);
    EncodingHint->setBackgroundRole(QPalette::ToolTipBase);
    auto* hintLayout = new QHBoxLayout(EncodingHint);
    hintLayout->setContentsMargins(6, 2, 2, 2);
    EncodingHintText = new QLabel(EncodingHint);
    EncodingHintText->setObjectName("EncodingHintText");
    EncodingHintText->setWordWrap(true);
    EncodingHintText->setForegroundRole(QPalette::ToolTipText);
    EncodingHintButton = new QPushButton(EncodingHint);
    EncodingHintButton->setObjectName("EncodingHintButton");
    hintLayout->addWidget(EncodingHintText, 1);
    hintLayout->addWidget(EncodingHintButton);
    EncodingHint->hide();
    connect(EncodingHintButton, &QPushButton::clicked, this, [this] {
        RunReportingErrors(this, [this] { EncodingHintButtonClick(EncodingHintButton); });
    });
    layout->addWidget(EncodingHint);

    ListModel = new RowModel(this);
    ListModel->setColumns({"Rows"});
    // The list shows whichever rows the document holds for it: the file's or the results.
    ListModel->setRowSource([this]() -> const RowSource& { return Document->Rows(); });
    ListView1 = new RowView(client);
    ListView1->setObjectName("ListView1");
    ListView1->setModel(ListModel);
    ListView1->setHeaderVisible(false);
    ListView1->setColumnWidth(0, 700);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &RowView::dataHint, this,
            [this](qint64 start, qint64 end) { ListView1DataHint(start, end); });
    layout->addWidget(ListView1, 1);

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
        panel->setMinimumWidth(widths[i]);
        if (i < 2)
            panel->setFixedWidth(widths[i]);
        StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
        *panels[i] = panel;
    }
    setStatusBar(StatusBar1);
    Jobs = new JobRunner(this, StatusBar1);
    StatusBar1->addPermanentWidget(Jobs->progressBar());
    StatusBar1->addPermanentWidget(Jobs->cancelButton());

    Edit1->setEnabled(false);
    ButtonSearch->setEnabled(false);
    CheckBox1->setEnabled(false);
    CheckBoxRegex->setEnabled(false);
    ButtonSave->setEnabled(false);

    connect(ButtonLoad, &QPushButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { ButtonLoadClick(ButtonLoad); }); });
    connect(ButtonSearch, &QPushButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { ButtonSearchClick(ButtonSearch); }); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (ButtonSearch->isEnabled())
            RunReportingErrors(this, [this] { ButtonSearchClick(ButtonSearch); });
    });
    connect(ButtonSave, &QPushButton::clicked, this,
            [this] { RunReportingErrors(this, [this] { ButtonSaveClick(ButtonSave); }); });
}

QAction* TAppForm::AddCommand(QMenu* menu, const QString& name, const QString& caption,
                              void (TAppForm::*handler)(QObject*)) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, action, handler] {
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
    separator(file, "N1");
    Exit1 = AddCommand(file, "Exit1", "Exit", &TAppForm::Exit1Click);
    Exit1->setIcon(NamedIcon("exit"));

    QMenu* analyze = bar->addMenu("Analyze");
    analyze->setObjectName("Analyze1");
    ApacheLogFile1 =
        AddCommand(analyze, "ApacheLogFile1", "Apache Log File...", &TAppForm::ApacheLogFile1Click);
    WindowsEventsLogFile1 =
        AddCommand(analyze, "WindowsEventsLogFile1", "Windows Event Log File...",
                   &TAppForm::WindowsEventsLogFile1Click);

    QMenu* encoding = bar->addMenu("Encoding");
    encoding->setObjectName("Encoding1");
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
    // Raw mode is on exactly while its item is checked, whoever checks it.
    connect(NoEncoding1, &QAction::toggled, Document, &LogDocument::SetRaw);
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
    ListView1->addAction(Follow1);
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

    QMenu* help = bar->addMenu("Help");
    help->setObjectName("Help1");
    Help2 = AddCommand(help, "Help2", "Online Help", &TAppForm::Help2Click);
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    Help2->setShortcutContext(Qt::WindowShortcut);
    Help2->setIcon(NamedIcon("help"));
    separator(help, "N2");
    UpdateNotifications1 = AddCommand(help, "UpdateNotifications1", "Update Notifications",
                                      &TAppForm::UpdateNotifications1Click);
    UpdateNotifications1->setCheckable(true);
    UpdateNotifications1->setChecked(true);
    UpdateNotifications1->setEnabled(false);
    separator(help, "UpdateNotificationsBar");
    SendFeedback1 =
        AddCommand(help, "SendFeedback1", "Send Feedback...", &TAppForm::SendFeedback1Click);
    SendFeedback1->setIcon(NamedIcon("feedback"));
    About1 = AddCommand(help, "About1", "About...", &TAppForm::About1Click);
    About1->setIcon(NamedIcon("about"));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Copy1 = AddCommand(PopupMenu1, "Copy1", "Copy", &TAppForm::Copy1Click);
    ShowLine1 = AddCommand(PopupMenu1, "ShowLine1", "Show Line...", &TAppForm::ShowLine1Click);
    ShowInFile1 =
        AddCommand(PopupMenu1, "ShowInFile1", "Show in File", &TAppForm::ShowInFile1Click);
    // Only a result has a place in the file to show.
    ShowInFile1->setEnabled(false);
    for (const auto change : {&LogDocument::resultsChanged, &LogDocument::cleared})
        connect(Document, change, ShowInFile1, [this] { ShowInFile1->setEnabled(ResultsMode); });
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    connect(ListView1, &QAbstractItemView::doubleClicked, this, [this] {
        if (ResultsMode)
            RunReportingErrors(this, [this] { ShowInFile1Click(ListView1); });
    });
}

void TAppForm::CreateKeys() {
    // Ctrl+C in the list copies as Copy does, through the same command and its limit; the
    // context menu keeps its items without shortcut texts.
    auto* copy = new QShortcut(QKeySequence::Copy, ListView1, nullptr, nullptr, Qt::WidgetShortcut);
    copy->setObjectName("CopyKey");
    connect(copy, &QShortcut::activated, this, [this] {
        if (Copy1->isEnabled())
            Copy1->trigger();
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName("FindKey");
    connect(find, &QShortcut::activated, this, [this] {
        if (!Edit1->isEnabled())
            return;
        Edit1->setFocus(Qt::ShortcutFocusReason);
        Edit1->selectAll();
    });
    auto* open = new QShortcut(QKeySequence::Open, this);
    open->setObjectName("OpenKey");
    connect(open, &QShortcut::activated, SelectLogFile1, &QAction::trigger);
}

void TAppForm::CreateDialogs() {
    OpenDialog1 = new QFileDialog(this);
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
    SearchResults.clear();
    TextEncoding = rillview::TextEncoding::Ansi;
    ResultsMode = false;
}

void TAppForm::FormShow(QObject*) {
    // The status bar sits at the very bottom, below the button bar; QMainWindow places it so.
}

void TAppForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!Shown) {
        Shown = true;
        FormShow(this);
    }
}

ReadMode TAppForm::CurrentReadMode() const {
    return Document->Mode();
}

void TAppForm::SetListRows(qint64 rows) {
    ListModel->setRows(std::min(rows, MaxListRows));
}

void TAppForm::SetControlsForLoad(bool enabled) {
    Edit1->setEnabled(enabled);
    ButtonSearch->setEnabled(enabled);
    CheckBox1->setEnabled(enabled);
    CheckBoxRegex->setEnabled(enabled);
    Copy1->setEnabled(enabled);
}

RunJob TAppForm::OnJobs(const QString& counts) {
    return [this, counts](const JobWork& work) { Jobs->Run(work, counts); };
}

void TAppForm::Clear1Click(QObject*) {
    Document->Clear();
    ShowEncodingHint();
    Label1->setText("[None]");
    SetPanelText(StatusPanel0, {});
    SetPanelText(StatusPanel1, {});
    SetPanelText(StatusPanel2, {});
    ButtonSave->setEnabled(false);
    UpdateFollowItem();
}

void TAppForm::ShowActivity(const QString& text, const QString& detail) {
    // Panel 0 is narrow: a short word there, the whole story in its tip.
    SetPanelText(StatusPanel0, text);
    StatusPanel0->setToolTip(detail);
}

void TAppForm::UpdateFollowItem() {
    const bool loaded = !CurrentLogFile.isEmpty();
    QString why;
    if (loaded && Document->ShowsConvertedLog())
        why = "A converted event log is not followed: its rows were written once, from the event "
              "log.";
    else if (loaded && Document->ShowsCompressedLog())
        why = "A compressed log is not followed: its text does not grow at its end. Reload (F5) "
              "reads it again.";
    if (!why.isEmpty())
        Follow1->setChecked(false);
    Follow1->setEnabled(why.isEmpty());
    Follow1->setToolTip(why.isEmpty() ? "Show lines appended to the file as they are written"
                                      : why);
}

void TAppForm::DosyaAc(const QString& name) {
    // Clear empties CurrentLogFile, which the caller may have passed in.
    const QString str = name;
    Clear1->trigger();
    SetControlsForLoad(false);
    ButtonSave->setEnabled(false);
    Document->BeginLoad(str);
    // The unpacked copy of a compressed log, loaded again (another encoding), keeps the name of
    // the file it came from.
    const bool unpackedAgain = !UnpackedSource.isEmpty() && str == UnpackedLogPath(DataFolder);
    if (!unpackedAgain)
        UnpackedSource.clear();
    Label1->setText(unpackedAgain ? UnpackedSource : str);
    StatusPanel0->setToolTip({});
    UpdateFollowItem();

    if (IsEventLogFile(str)) {
        SetPanelText(StatusPanel0, "Converting EVTX to CSV...");
        RepaintNow(StatusBar1);
        const QString TempCsvFile = EventCsvPath(DataFolder);
        bool converted = false;
        try {
            converted = ConvertEvtxToCsv(CurrentLogFile, TempCsvFile, Jobs);
        } catch (const CancelledError&) {
            ShowCancelledLoad();
            return;
        }
        if (!converted) {
            SetPanelText(StatusPanel0, "Failed: EVTX");
            return;
        }
        Document->SetCurrentLogFile(TempCsvFile);
    } else if (const Packing packing = PackingOfFile(str); NeedsUnpacking(packing)) {
        if (!UnpackLogFile(str, packing))
            return;
    }

    SetListRows(0);
    ListView1->setStretchColumn(0);
    SetPanelText(StatusPanel0, "Loading...");
    SetPanelText(StatusPanel1, {});
    SetPanelText(StatusPanel2, {});
    RepaintNow(StatusBar1);

    const BusyCursor busy;
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        Document->Load(OnJobs());
    } catch (const CancelledError&) {
        ShowCancelledLoad();
        return;
    } catch (const DecodeError& failure) {
        // Panel 0 keeps "Loading..."; the bar says why and offers what would read the file.
        ShowEncodingHint(&failure);
        throw;
    }

    SetPanelText(StatusPanel0, {});
    SetPanelText(StatusPanel1, LineCountStatus(LineCount));

    const double seconds = stopwatch.nsecsElapsed() / 1e9;
    SetPanelText(StatusPanel2, "Elapsed Load Time: " + FormatSeconds(seconds) + " sec");
    SetControlsForLoad(true);
    ShowEncodingHint();

    // The lines before the damage of a compressed log are shown; the box says where they end.
    if (const QString damage = Document->Damage(); !damage.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), damage,
                        QMessageBox::Ok, this);
        box.exec();
    }
}

bool TAppForm::UnpackLogFile(const QString& source, Packing packing) {
    SetPanelText(StatusPanel0, "Unpacking " + PackingName(packing) + "...");
    RepaintNow(StatusBar1);
    const QString target = UnpackedLogPath(DataFolder);
    try {
        OnJobs()([&](JobControl& control) { UnpackLog(source, target, &control); });
    } catch (const CancelledError&) {
        ShowCancelledLoad();
        return false;
    } catch (const Error& error) {
        SetPanelText(StatusPanel0, "Failed: " + PackingName(packing));
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), error.message(),
                        QMessageBox::Ok, this);
        box.exec();
        return false;
    }
    UnpackedSource = source;
    Document->SetCurrentLogFile(target);
    return true;
}

void TAppForm::ShowEncodingHint(const DecodeError* failure) {
    EncodingAdvice = {};
    if (!CurrentLogFile.isEmpty() && (failure || !RowCache.empty()))
        EncodingAdvice =
            rillview::AdviseEncoding(*Document->Log().Opener(), CurrentReadMode(), failure);
    EncodingHintText->setText(EncodingAdvice.text);
    EncodingHintButton->setText(EncodingAdvice.buttonText);
    EncodingHint->setVisible(EncodingAdvice.shown());
}

void TAppForm::EncodingHintButtonClick(QObject*) {
    if (!EncodingAdvice.shown())
        return;
    const std::optional<rillview::TextEncoding> encoding = EncodingAdvice.reopenIn;
    if (!encoding) {
        NoEncoding1Click(NoEncoding1);
        return;
    }
    switch (*encoding) {
    case rillview::TextEncoding::Ansi:
        ANSI1Click(ANSI1);
        break;
    case rillview::TextEncoding::Ascii:
        ASCII1Click(ASCII1);
        break;
    case rillview::TextEncoding::Utf7:
        UTF71Click(UTF71);
        break;
    case rillview::TextEncoding::Utf8:
        UTF81Click(UTF81);
        break;
    case rillview::TextEncoding::BigEndianUnicode:
        BigEndianUnicode1Click(BigEndianUnicode1);
        break;
    case rillview::TextEncoding::Unicode:
        Unicode1Click(Unicode1);
        break;
    }
}

void TAppForm::ShowCancelledLoad() {
    Clear1Click(Clear1);
    SetPanelText(StatusPanel0, "Cancelled");
}

QString TAppForm::OkuBFS(const QString& dosyaadi, qint64 basla, qint64 bitir) {
    // Rows for the list: a very long line comes cut, with a marker giving its length.
    return Document->ReadLineRange(dosyaadi, basla, bitir);
}

void TAppForm::ShowPrefetch(PrefetchResult result) {
    if (result != PrefetchResult::Refilled && result != PrefetchResult::RefillFailed)
        return;
    // A failed refill marks the caption with this fixed text and nothing else: the hint runs
    // while the list paints, where a message box would stack up on every repaint.
    if (result == PrefetchResult::RefillFailed)
        setWindowTitle("AAAAAAAAAA");
    SetPanelText(StatusPanel0, {});
}

void TAppForm::ListView1DataHint(qint64 StartIndex, qint64 EndIndex) {
    // The rows about to be shown are read here, so that painting never touches the file.
    ShowPrefetch(Document->PrefetchRows(StartIndex, EndIndex));
}

void TAppForm::MyListCacheEkle(qint64 StartIndex, qint64 EndIndex) {
    ShowPrefetch(Document->RefillRowCache(StartIndex, EndIndex));
}

QString TAppForm::ListView1Data(qint64 row) const {
    return ListModel->cellText(row, 0);
}

void TAppForm::ButtonLoadClick(QObject*) {
    if (OpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (!chosen.isEmpty())
        DosyaAc(chosen.first());
}

void TAppForm::SelectLogFile1Click(QObject* Sender) {
    ButtonLoadClick(Sender);
}

void TAppForm::Exit1Click(QObject*) {
    QCoreApplication::quit();
}

void TAppForm::ApacheLogFile1Click(QObject*) {
    StartAnalyzeLog("apache");
}

void TAppForm::WindowsEventsLogFile1Click(QObject*) {
    StartAnalyzeLog("evtx");
}

void TAppForm::ChooseEncoding(QAction* item, std::optional<rillview::TextEncoding> encoding) {
    item->setChecked(true);
    if (encoding)
        TextEncoding = *encoding;
    if (!CurrentLogFile.isEmpty())
        DosyaAc(CurrentLogFile);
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
    TimerParam->stop();
    if (!CommandLine.isEmpty())
        DosyaAc(CommandLine.first());
}

void TAppForm::TimerCheckerTimer(QObject*) {
    if (!CheckStarted) {
        CheckStarted = true;
        TChecker::Start();
        return;
    }
    if (!CheckDone.load(std::memory_order_acquire))
        return;
    TimerChecker->stop();
    UpdateNotifications1->setEnabled(true);
    if (ShowUpdate == 0)
        UpdateNotifications1->setChecked(false);
    if (UpdateAvailable && !NewVer)
        NewVer = new TNewVer(this);
}

void TAppForm::ButtonSearchClick(QObject*) {
    if (TrimBlanksAndControls(CurrentLogFile).isEmpty()) {
        ShowButtonDialog(this, "No log file selected!", QMessageBox::Warning, QMessageBox::Ok,
                         "Warning", {"OK"});
        return;
    }
    const SearchRequest request = SearchRequestOfControls();
    if (!PatternAccepted(request))
        return;
    RunSearch(request);
}

SearchRequest TAppForm::SearchRequestOfControls() const {
    SearchRequest request;
    request.text = Edit1->text();
    request.caseSensitive = CheckBox1->isChecked();
    request.regex = CheckBoxRegex->isChecked();
    request.mode = CurrentReadMode();
    request.memoryBudget = SearchMemoryBudget;
    return request;
}

bool TAppForm::PatternAccepted(const SearchRequest& request) {
    try {
        CheckPattern(request);
        return true;
    } catch (const PatternError& error) {
        ShowButtonDialog(this, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                         "Regular Expression", {"OK"});
        return false;
    }
}

void TAppForm::UpdateHighlights() {
    Marker.reset();
    const SearchRequest& search = Document->LastSearch();
    if (ResultsMode && !search.text.isEmpty()) {
        try {
            Marker = std::make_shared<const MatchMarker>(search.text, search.regex,
                                                         search.caseSensitive);
        } catch (const PatternError&) {
            // The search compiled it; nothing to mark otherwise.
        }
    }
    if (!Marker) {
        ListModel->setHighlight({});
        return;
    }
    ListModel->setHighlight(
        [marker = Marker](QStringView text, bool cut) { return marker->Spans(text, cut); });
}

void TAppForm::FindNext1Click(QObject*) {
    FindAgain(true);
}

void TAppForm::FindPrevious1Click(QObject*) {
    FindAgain(false);
}

void TAppForm::FindAgain(bool forward) {
    if (TrimBlanksAndControls(CurrentLogFile).isEmpty() || !Edit1->isEnabled()) {
        QApplication::beep();
        return;
    }
    const RowRanges selected = ListView1->selectedRowRanges();
    const qint64 rows = ListModel->rowCount();
    // Below the last selected row, or above the first; from the ends when nothing is selected.
    const qint64 from = selected.isEmpty()
                            ? (forward ? -1 : rows)
                            : (forward ? selected.last().second : selected.first().first);
    if (ResultsMode) {
        const qint64 row = forward ? from + 1 : from - 1;
        if (row < 0 || row >= rows)
            QApplication::beep();
        else
            ShowRow(row);
        return;
    }
    const SearchRequest request = SearchRequestOfControls();
    if (!PatternAccepted(request))
        return;
    LineNumber found(-1);
    bool cancelled = false;
    {
        const BusyCursor busy;
        try {
            found = Document->FindLine(request, LineNumber(from), forward, OnJobs());
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (const MatchLimitError& error) {
            ShowButtonDialog(this, error.message(), QMessageBox::Warning, QMessageBox::Ok,
                             "Regular Expression", {"OK"});
            return;
        }
    }
    if (cancelled)
        return;
    if (found.value() < 0 || found.value() >= rows) {
        QApplication::beep();
        return;
    }
    ShowRow(found.value());
}

void TAppForm::RunSearch(const SearchRequest& request) {
    ButtonSearch->setEnabled(false);
    SearchOutcome outcome;
    {
        const BusyCursor busy;
        // Results mode with no results yet: the list drops its rows before the repaint, so it
        // never asks for results not yet found.
        Document->BeginSearch();
        StatusPanel0->setToolTip({});
        SetPanelText(StatusPanel0, "Searching...");
        RepaintNow(StatusBar1);

        QElapsedTimer stopwatch;
        stopwatch.start();
        outcome = Document->Search(request, OnJobs("found"));
        const double seconds = stopwatch.nsecsElapsed() / 1e9;

        ListView1->setStretchColumn(0);
        SetPanelText(StatusPanel0, "Found: " + FormatCount(outcome.count));
        QString elapsed = "Elapsed Search Time: " + FormatSeconds(seconds) + " sec";
        // The count stays as it is; this says that it is not the whole answer.
        if (outcome.stopped)
            elapsed += " (stopped early: out of memory)";
        else if (outcome.tooComplex)
            elapsed += " (stopped early: pattern too complex)";
        else if (outcome.cancelled)
            elapsed += " (search cancelled)";
        SetPanelText(StatusPanel2, elapsed);
    }
    ButtonSearch->setEnabled(true);
    ButtonSave->setEnabled(true);
    Copy1->setEnabled(true);

    if (outcome.tooComplex) {
        ShowButtonDialog(this, outcome.message, QMessageBox::Warning, QMessageBox::Ok,
                         "Regular Expression", {"OK"});
    } else if (outcome.encodingMismatch && !outcome.cancelled) {
        QMessageBox box(QMessageBox::Warning, "WARNING", "Encoding mismatch!", QMessageBox::Ok,
                        this);
        box.exec();
    } else {
        QApplication::beep();
    }
}

void TAppForm::ButtonSaveClick(QObject*) {
    if (SaveDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = SaveDialog1->selectedFiles();
    if (chosen.isEmpty())
        return;
    const BusyCursor busy;
    try {
        Document->SaveResults(chosen.first(), CopyByteLimit, OnJobs());
    } catch (const CancelledError&) {
        // Nothing was written: the target keeps what it had.
    }
}

QString TAppForm::SelectedRowsText() {
    return Document->Rows().SelectedText(ListView1->selectedRowRanges(), CopyByteLimit);
}

void TAppForm::Copy1Click(QObject*) {
    const BusyCursor busy;
    const QString text = SelectedRowsText();
    QApplication::clipboard()->setText(text);
}

void TAppForm::ShowLine1Click(QObject*) {
    const qint64 row = ListView1->firstSelectedRow();
    if (row < 0)
        return;
    // Read first: a row that cannot be read any more opens no window.
    const QString text =
        Document->Rows().WholeText(row, std::min(CopyByteLimit, ShowLineByteLimit));
    auto* window = new TFormShowLine(this);
    window->SetLineText(text);
    if (Marker)
        window->Highlight(Marker->Spans(text));
    window->show();
}

void TAppForm::Follow1Click(QObject*) {
    Document->SetFollowing(Follow1->isChecked());
}

void TAppForm::ShowGrowth(qint64 oldRows, qint64 newRows) {
    // A list that showed its last row keeps showing the end; any other place stays put.
    const int shown = ListModel->rowCount();
    const bool atEnd = shown == 0 || ListView1->lastVisibleRow() >= shown - 1;
    ListModel->growRows(std::min(newRows, MaxListRows));
    if (atEnd && newRows > oldRows)
        ListView1->scrollToLastRow();
    ListView1->viewport()->update();
    SetPanelText(StatusPanel1, LineCountStatus(LineCount));
    if (ResultsMode)
        SetPanelText(StatusPanel0, "Found: " + FormatCount(SearchResults.Count()));
}

void TAppForm::Reload1Click(QObject*) {
    ReloadLog();
}

void TAppForm::ReloadLog(const QString& why, const QString& detail) {
    const QString source = Document->SourcePath();
    if (CurrentLogFile.isEmpty() || source.isEmpty())
        return;
    const qint64 first = ListView1->firstVisibleRow();
    const qint64 current =
        ListView1->currentIndex().isValid() ? ListView1->currentIndex().row() : -1;
    const RowRanges selected = ListView1->selectedRowRanges();
    const bool results = ResultsMode;
    const SearchRequest search = Document->LastSearch();

    DosyaAc(source);
    if (!Edit1->isEnabled())
        return; // the load stopped short, and says why
    if (results)
        RunSearch(search);

    // The place is kept where its rows still exist.
    const qint64 rows = ListModel->rowCount();
    bool kept = first < rows;
    if (first >= 0 && first < rows)
        ListView1->scrollTo(ListModel->index(int(first), 0), QAbstractItemView::PositionAtTop);
    QItemSelection selection;
    for (const auto& [from, to] : selected) {
        kept = kept && to < rows;
        if (from < rows)
            selection.select(ListModel->index(int(from), 0),
                             ListModel->index(int(std::min(to, rows - 1)), 0));
    }
    if (current >= 0 && current < rows)
        ListView1->selectionModel()->setCurrentIndex(ListModel->index(int(current), 0),
                                                     QItemSelectionModel::NoUpdate);
    ListView1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    if (first >= rows && rows > 0)
        ListView1->scrollToLastRow();
    if (!why.isEmpty())
        ShowActivity(why, detail);
    else if (!kept && first >= 0)
        ShowActivity("Reloaded: fewer rows",
                     "The log has fewer rows than before the reload: the list shows its end, and "
                     "rows that are gone are no longer selected.");
}

bool TAppForm::GoToLine(qint64 line) {
    qint64 row = -1;
    try {
        row = Document->RowOfLine(line, MaxListRows);
    } catch (const rillview::Error& error) {
        ShowButtonDialog(this, error.message(), QMessageBox::Warning, QMessageBox::Ok, "Go to Line",
                         {"OK"});
        return false;
    }
    ShowRow(row);
    return true;
}

void TAppForm::ShowRow(qint64 row) {
    if (row < 0 || row >= ListModel->rowCount())
        return;
    ListView1->selectSingleRow(int(row));
    ListView1->scrollTo(ListModel->index(int(row), 0), QAbstractItemView::PositionAtCenter);
    ListView1->setFocus(Qt::OtherFocusReason);
}

void TAppForm::GoToLine1Click(QObject*) {
    if (CurrentLogFile.isEmpty()) {
        ShowButtonDialog(this, "No log file selected!", QMessageBox::Warning, QMessageBox::Ok,
                         "Warning", {"OK"});
        return;
    }
    QInputDialog dialog(this);
    dialog.setObjectName("GoToLineDialog");
    dialog.setWindowTitle("Go to Line");
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText("Line number (1 to " + FormatCount(LineCount) + "):");
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString typed = dialog.textValue().trimmed();
    bool ok = false;
    qint64 line = QLocale().toLongLong(typed, &ok);
    if (!ok)
        line = typed.toLongLong(&ok);
    if (!ok) {
        ShowButtonDialog(this, "\"" + typed + "\" is not a line number.", QMessageBox::Warning,
                         QMessageBox::Ok, "Go to Line", {"OK"});
        return;
    }
    GoToLine(line);
}

void TAppForm::LineNumbers1Click(QObject*) {
    ListView1->setLineNumbersVisible(LineNumbers1->isChecked());
}

void TAppForm::ShowInFile1Click(QObject*) {
    if (!ResultsMode)
        return;
    const qint64 row = ListView1->firstSelectedRow();
    if (row < 0)
        return;
    // Results mode ends as a load ends it; the search text stays for the next search.
    const LineNumber line = Document->ShowResultInFile(row);
    ButtonSave->setEnabled(false);
    ShowActivity({});
    if (line.value() < 0)
        return;
    // A log that grew since it was counted is counted again to reach the line.
    if (line.value() >= LineCount)
        ReloadLog();
    GoToLine(line.value() + 1);
}

void TAppForm::StartAnalyzeLog(const QString& LogType) {
    auto* window = new TFormAnalyzeLog(this);
    window->LogType = LogType;
    window->CreateColumns();
    // A snapshot: the search results' references, or the row cache's rows in its order.
    if (ResultsMode)
        window->SetRows(Document->Rows().Snapshot(), AnalyzeScope::SearchResults);
    else
        window->SetRows(Document->Rows().Snapshot(), AnalyzeScope::CachedRows,
                        CurrentLogFile.isEmpty() ? 0 : LineCount);
    // The whole log as loaded, for "Whole File".
    if (!CurrentLogFile.isEmpty() && !RowCache.empty())
        window->SetWholeFile(std::make_shared<WholeFileRows>(Document->Log()), LineCount);
    window->CopyByteLimit = CopyByteLimit;
    window->ListMemoryBudget = ListMemoryBudget;
    window->setWindowTitle(Label1->text());
    window->show();
}

void TAppForm::WMDropFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        if (rillview::IsFolder(path))
            continue;
        try {
            DosyaAc(path);
        } catch (const std::exception&) {
            // A file that cannot be opened is skipped without a message.
        }
    }
}

void TAppForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TAppForm::dropEvent(QDropEvent* event) {
    // The raw list, so that a name that is not UTF-8 keeps its bytes (QUrl would not).
    const QMimeData* data = event->mimeData();
    QStringList paths = rillview::LocalFilesOfUriList(data->data(QStringLiteral("text/uri-list")));
    if (paths.isEmpty()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
    WMDropFiles(paths);
}
