/*
 * Builds the About window in code, animates it and opens its links. The constructor creates the
 * rain view, timers, controls and menu in that order, then FormCreate fills in texts and pictures
 * and starts the rain. One timer steps the rain; the other slides the content panel aside after a
 * double-click on the icon, uncovering the picture behind it. Mouse presses on the window and on
 * the filtered child widgets meet in the same drag handlers. Web links and the licence file go out
 * through OpenInDesktop. Closing passes through done(), which stops both timers, while a change of
 * screen or DPI renders the pictures again and restarts the rain.
 */
#include "ui/about.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "identity/installlayout.h"
#include "identity/startup.h"
#include "online/servicehost.h"
#include "platform/tickcount.h"
#include "ui/plaintext.h"
#include "ui/windowplacement.h"

using namespace rillview;

namespace {

// Milliseconds between rain steps: 50 gives about 20 steps a second.
constexpr int RainInterval = 50;
// Pixels Panel1 moves to the right on each tick of TimerEgg.
constexpr int SlideStep = 5;
constexpr int SlideBaseInterval = 5;
constexpr quint32 PopupToggleMs = 100;
// The key handlers take the key codes the window's designer layout uses.
constexpr int VirtualKeyEscape = 27;

// Sizes in logical pixels, equal to the labels that show the pictures; the pixel ratio is passed
// to Render separately. Change one of these together with the matching geometry in CreateControls.
const QSize LogoSize(344, 105);
const QSize CatSize(320, 214);
const QSize IconSize(32, 32);
const QSize ArrowSize(16, 16);

// A panel that stays black under any style; the style draws only its border.
class BlackPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The black goes on first because the base class then paints the frame over it. The painter
    // has to end before that call, since Qt allows only one active painter on a widget at a time.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.end();
        QFrame::paintEvent(event);
    }
};

// A label that acts as a link: it takes its own presses (so they never start a window drag)
// and reports a left click released over it.
class LinkLabel : public QLabel {
public:
    explicit LinkLabel(QWidget* parent, std::function<void()> onClick)
        : QLabel(parent), onClick_(std::move(onClick)) {
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    // Accepting the press makes this label the receiver of the matching release, even if the
    // pointer has moved off it by then.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // Because the release arrives wherever the pointer is, the position check lets the user
        // cancel a click by sliding off the link before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// Sets the same colours for all three groups, so the window does not change its look when it loses
// focus or a control is disabled. Roles not listed here keep the default palette's values.
QPalette BlackPalette() {
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::black);
        palette.setColor(group, QPalette::WindowText, Qt::white);
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::Button, QColor(44, 44, 44));
        palette.setColor(group, QPalette::ButtonText, Qt::white);
        palette.setColor(group, QPalette::Light, QColor(150, 150, 150));
        palette.setColor(group, QPalette::Midlight, QColor(100, 100, 100));
        palette.setColor(group, QPalette::Mid, QColor(70, 70, 70));
        palette.setColor(group, QPalette::Dark, QColor(30, 30, 30));
        palette.setColor(group, QPalette::Shadow, QColor(10, 10, 10));
    }
    return palette;
}

// Makes a label for a picture that is set later by HighDPIImageYukle. The parent owns it, and the
// translucent background lets the black panel show around and through the picture.
QLabel* NewPicture(QWidget* parent, const char* name, const QRect& geometry) {
    auto* picture = new QLabel(parent);
    picture->setObjectName(name);
    picture->setGeometry(geometry);
    picture->setAlignment(Qt::AlignCenter);
    picture->setAttribute(Qt::WA_TranslucentBackground);
    return picture;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption,
                       const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setFont(PixelFont(16));
    // Push buttons inside a QDialog are auto-default unless told otherwise; turning this off keeps
    // the dialog from making one of them its default button for Enter.
    button->setAutoDefault(false);
    // No press on a button, whichever mouse button, reaches the panel and drags the window.
    button->setAttribute(Qt::WA_NoMousePropagation);
    return button;
}

// The Info menu's records: which button and menu it last closed for, and when.
struct PopupToggle {
    // QPointer turns null when its object is destroyed, so a later button or menu placed at the
    // same address is not mistaken for the recorded one.
    QPointer<QPushButton> button;
    QPointer<QMenu> menu;
    quint32 tick = 0;
};

// One record serves every caller of PopupUnderButton in the process; it is created on first use
// and starts out empty.
PopupToggle& LastPopup() {
    static PopupToggle toggle;
    return toggle;
}

// QUrl stores the scheme in lower case, so an address written with "HTTPS" passes as well.
bool IsWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https");
}

} // namespace

namespace rillview {

// Written as !(x > 0) so that NaN falls back to the base interval along with zero and negative
// values. With 96 over 192 the result is 5 * 96 / 192 = 2.5, rounded to 2; with 144 over 96 it is
// 7.5, rounded to 8.
int EggTimerInterval(double systemDpi, double windowDpi) {
    if (!(systemDpi > 0) || !(windowDpi > 0))
        return SlideBaseInterval;
    // nearbyint rounds halves to even in the default rounding mode.
    const double interval = std::nearbyint(SlideBaseInterval * systemDpi / windowDpi);
    // A very large window DPI could round to 0, and a QTimer with interval 0 fires on every pass
    // of the event loop.
    return std::max(1, static_cast<int>(interval));
}

} // namespace rillview

void PopupUnderButton(QPushButton* button, QMenu* menu) {
    PopupToggle& last = LastPopup();
    // The unsigned subtraction stays right when the tick count wraps: closed at 0xFFFFFFF0 and
    // clicked at 0x10 gives 32 ms. The test for a non-null button matters because a cleared record
    // holds null, which would equal a null argument.
    if (last.button == button && last.menu == menu && button &&
        quint32(GetTickCount() - last.tick) < PopupToggleMs) {
        // Clearing the record makes the suppression last for one click; the next one opens the
        // menu even if it comes within the same 100 ms.
        last.button = nullptr;
        last.menu = nullptr;
        return;
    }
    // exec runs its own event loop, in which the button may be destroyed. The guard then becomes
    // null, so no dangling pointer is stored in the record.
    const QPointer<QPushButton> guardButton(button);
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
    // Taken after exec returns, so the 100 ms count from the menu's closing and not from its
    // opening.
    last.tick = GetTickCount();
    last.button = guardButton;
    last.menu = menu;
}

// QWidget::windowIcon already falls back to the application's icon when the window has none. The
// style's generic file icon is the last resort, for a program with no icon set.
void AddAppIconImage(rillview::ImageCollection& collection, const QString& name,
                     const QWidget* window) {
    QIcon icon = window ? window->windowIcon() : QApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    collection.Add(name, icon);
}

// Rain, outCanvas, Random and the two bitmap sizes are references into the view Matrix points to,
// so Matrix has to be initialised before them; the order of declaration in the class ensures that.
// FormCreate comes last because it uses the timers, labels and panels that the Create methods
// make.
TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      // Made first, so it lies behind every other child.
      Matrix(new MatrixRainView(this)), Rain(Matrix->Rain), outCanvas(Matrix->Canvas),
      Random(Matrix->Random), bitmapWidth(Matrix->bitmapWidth), bitmapHeight(Matrix->bitmapHeight),
      LicenseFolder(QApplication::applicationDirPath() + '/'),
      LicenseDocFolder(rillview::InstalledDocFolder(QApplication::applicationDirPath())) {
    setObjectName("AboutBox");
    setFont(PixelFont(11));
    setPalette(BlackPalette());
    // Qt then skips erasing the background before each paint; the rain view spans the whole client
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(ClientWidth, ClientHeight);
    Matrix->setObjectName("Matrix");
    Matrix->setGeometry(rect());
    OpenInDesktop = rillview::OpenWithDesktop;

    CreateTimers();
    CreateControls();
    CreateMenu();
    FormCreate(this);
}

TAboutBox::~TAboutBox() = default;

// Only sets the timers up; neither runs yet. StartMatrix starts tmTimer and Image1DblClick starts
// TimerEgg.
void TAboutBox::CreateTimers() {
    tmTimer = new QTimer(this);
    tmTimer->setObjectName("tmTimer");
    tmTimer->setInterval(RainInterval);
    connect(tmTimer, &QTimer::timeout, this, [this] { tmTimerTimer(tmTimer); });

    TimerEgg = new QTimer(this);
    TimerEgg->setObjectName("TimerEgg");
    TimerEgg->setInterval(SlideBaseInterval);
    // The default coarse timer may drift by some percent of its interval; the slide asks for
    // millisecond accuracy to move evenly.
    TimerEgg->setTimerType(Qt::PreciseTimer);
    connect(TimerEgg, &QTimer::timeout, this, [this] { TimerEggTimer(TimerEgg); });
}

void TAboutBox::CreateControls() {
    // Made first, so it lies behind the content panel.
    PanelEgg = new BlackPanel(this);
    PanelEgg->setObjectName("PanelEgg");
    // Leaves a margin around the 320 by 214 picture placed at (2, 3): 2 + 320 + 2 = 324 wide and 3
    // + 214 + 3 = 220 high.
    PanelEgg->setGeometry(0, 0, 324, 220);
    PanelEgg->hide();
    ImageEgg = NewPicture(PanelEgg, "ImageEgg", QRect(2, 3, 320, 214));

    Panel1 = new BlackPanel(this);
    Panel1->setObjectName("Panel1");
    // Centred across the window: (446 - 350) / 2 = 48. ImageEggDblClick works out the same x to
    // bring the panel back.
    Panel1->setGeometry(48, 42, 350, 291);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    Image2 = NewPicture(Panel1, "Image2", QRect(3, 4, 344, 105));

    Bevel1 = new QFrame(Panel1);
    Bevel1->setObjectName("Bevel1");
    // One pixel larger on every side than the 32 by 32 icon at (10, 123), so the sunken edge
    // frames it. The icon's label is made afterwards and therefore lies on top.
    Bevel1->setGeometry(9, 122, 34, 34);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setLineWidth(1);
    VirtualImage1 = NewPicture(Panel1, "VirtualImage1", QRect(10, 123, 32, 32));

    Label2 = new QLabel(Panel1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(49, 122, 290, 40);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setFont(PixelFont(16));

    BitBtn1 = NewButton(Panel1, "BitBtn1", "OK", QRect(49, 226, 122, 33));
    BitBtn2 = NewButton(Panel1, "BitBtn2", "Info", QRect(177, 226, 122, 33));
    // Right to left puts the triangle at the right of the caption.
    BitBtn2->setLayoutDirection(Qt::RightToLeft);
    BitBtn2->setIconSize(ArrowSize);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(BitBtn1); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(BitBtn2); });
    // The filter on the buttons serves only to catch Escape while one of them has the focus.
    BitBtn1->installEventFilter(this);
    BitBtn2->installEventFilter(this);

    Label5 = new LinkLabel(Panel1, [this] { Label5Click(Label5); });
    Label5->setObjectName("Label5");
    QFont linkFont = PixelFont(13);
    linkFont.setUnderline(true);
    Label5->setFont(linkFont);
    // Sits at the panel's bottom inside its one-pixel frame: the top is 291 - 1 - 24 = 266 and the
    // width is 350 - 2 = 348.
    Label5->setGeometry(1, 291 - 1 - 24, 348, 24);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    Label5->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = Label5->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 255, 0));
    Label5->setPalette(linkPalette);

    // Presses on these drag the window; the link and the buttons keep their own.
    for (QWidget* source : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Image2),
                            static_cast<QWidget*>(VirtualImage1), static_cast<QWidget*>(Label2),
                            static_cast<QWidget*>(ImageEgg)})
        source->installEventFilter(this);

    Matrix->SetCovering({Panel1, PanelEgg});
    BitBtn1->setFocus();
}

void TAboutBox::CreateMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // The menu keeps the desktop's colours rather than the window's black.
    PopupMenu1->setPalette(QApplication::palette());
    PopupMenu1->setFont(WindowFont(9));
    // Each handler is a pointer to a member function, called with the action as its Sender. The
    // inner lambda copies this, the action and the handler, so it stays valid after CreateMenu has
    // returned.
    const auto addItem = [this](const char* name, const QString& caption, auto handler) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this,
                [this, action, handler] { (this->*handler)(action); });
        return action;
    };
    Credits1 = addItem("Credits1", "Acknowledgements...", &TAboutBox::Credits1Click);
    Howtouninstall1 =
        addItem("Howtouninstall1", "How to uninstall...", &TAboutBox::Howtouninstall1Click);
    LicensePrivacyPolicy1 =
        addItem("LicensePrivacyPolicy1", "License...", &TAboutBox::LicensePrivacyPolicy1Click);
}

void TAboutBox::FormCreate(QObject*) {
    Rain.SetChars("orb");
    StartMatrix();
    setWindowTitle(QString("About %1").arg(ProductName));
    Label2->setText(ProductName + ' ' + AppVersion);
    SetPlainText(Label5, ServiceHost()); // a setting, from the environment
    Label5->setToolTip(PlainToolTip(HomePageAddress()));
    // Both collections must be filled before HighDPIImageYukle, which renders its pictures from
    // them.
    ImageCollection1 = rillview::AboutPictures();
    AddAppIconImage(ImageCollectionIcon, "AppIcon", this);
    HighDPIImageYukle();
    // With the 446 by 374 window this gives (446 - 324) / 2 = 61 and (374 - 220) / 2 = 77.
    PanelEgg->move((width() - PanelEgg->width()) / 2, (height() - PanelEgg->height()) / 2);
}

void TAboutBox::FormClose(QObject*) {
    tmTimer->stop();
    TimerEgg->stop();
}

void TAboutBox::FormResize(QObject*) {
    PrepareMatrix();
}

// Renders each picture anew from its collection at the current pixel ratio, rather than scaling an
// earlier pixmap. The logical sizes stay the same, so the layout does not move.
void TAboutBox::HighDPIImageYukle() {
    const qreal ratio = devicePixelRatioF();
    Image2->setPixmap(ImageCollection1.Render("orbenta-logo-big-ai-black", LogoSize, ratio));
    ImageEgg->setPixmap(ImageCollection1.Render("cat", CatSize, ratio));
    VirtualImage1->setPixmap(ImageCollectionIcon.Render("AppIcon", IconSize, ratio));
    BitBtn2->setIcon(QIcon(ImageCollection1.Render("arrow", ArrowSize, ratio)));
}

void TAboutBox::FormAfterMonitorDpiChanged(QObject*) {
    HighDPIImageYukle();
}

void TAboutBox::WMDpiChanged() {
    // The pictures depend only on the pixel ratio and can be replaced at once. The delayed restart
    // is tied to this window, so it is dropped if the window is destroyed first.
    FormAfterMonitorDpiChanged(this);
    // Once Qt has rescaled the window, the rain starts over on the new grid.
    QTimer::singleShot(0, this, [this] { StartMatrix(); });
}

// --- The rain -----------------------------------------------------------------------------------

void TAboutBox::StartMatrix() {
    // The frame size includes the title bar and borders once the window has them, so it can exceed
    // the client area. Calling this while the rain runs is fine: start() on an active timer
    // restarts it.
    Matrix->Start(frameGeometry().size());
    tmTimer->setInterval(RainInterval);
    tmTimer->start();
}

void TAboutBox::PrepareMatrix() {
    Matrix->Prepare();
}

void TAboutBox::InitDrops() {
    Rain.InitDrops(Random);
}

void TAboutBox::AddDrop() {
    Rain.AddDrop(Random);
}

void TAboutBox::StepMatrix() {
    Matrix->Step();
}

void TAboutBox::DrawDropChar(TMatrixDrop& drop, QChar character) {
    Matrix->DrawDropChar(drop, character);
}

void TAboutBox::tmTimerTimer(QObject*) {
    StepMatrix();
}

void TAboutBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The view takes the new size before FormResize prepares it, otherwise the preparation would
    // work from the old geometry.
    Matrix->setGeometry(rect());
    FormResize(this);
}

// --- The hidden picture -------------------------------------------------------------------------

void TAboutBox::Image1DblClick(QObject*) {
    // A second double-click during the slide is ignored.
    if (TimerEgg->isActive())
        return;
    PanelEgg->show();
    // Keeps the picture panel below Panel1, so it is uncovered gradually as Panel1 moves away.
    PanelEgg->stackUnder(Panel1);
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The factor 96 cancels out, so only the ratio of the two screens counts. A primary screen at
    // ratio 1 and a window at ratio 2 give 96 over 192, hence a 2 ms tick instead of 5.
    const double systemDpi = 96.0 * (primary ? primary->devicePixelRatio() : 1.0);
    const double windowDpi = 96.0 * devicePixelRatioF();
    TimerEgg->setInterval(rillview::EggTimerInterval(systemDpi, windowDpi));
    TimerEgg->start();
}

void TAboutBox::TimerEggTimer(QObject*) {
    // From x = 48 the panel reaches 448 after 80 ticks, the first position beyond the width of
    // 446, and the timer stops. At 5 ms a tick that takes about 0.4 seconds.
    Panel1->move(Panel1->x() + SlideStep, Panel1->y());
    if (Panel1->x() > width())
        TimerEgg->stop();
}

void TAboutBox::ImageEggDblClick(QObject*) {
    // Putting the panel back during the slide would be undone by the next ticks, so the request
    // waits until the timer has stopped.
    if (TimerEgg->isActive())
        return;
    PanelEgg->hide();
    // Only x is computed, since the slide never changes y.
    Panel1->move((width() - Panel1->width()) / 2, Panel1->y());
}

// --- Dragging -----------------------------------------------------------------------------------

void TAboutBox::FormMouseDown(QObject*, Qt::MouseButton Button, const QPoint& globalPos) {
    Drag.Press(Button, globalPos);
}

void TAboutBox::FormMouseMove(QObject*, const QPoint& globalPos) {
    Drag.Move(this, globalPos);
}

void TAboutBox::FormMouseUp(QObject*) {
    Drag.Release();
}

void TAboutBox::mousePressEvent(QMouseEvent* event) {
    // Global coordinates are used because the window itself moves during a drag, which would shift
    // positions measured relative to it.
    FormMouseDown(this, event->button(), event->globalPosition().toPoint());
}

void TAboutBox::mouseMoveEvent(QMouseEvent* event) {
    FormMouseMove(this, event->globalPosition().toPoint());
}

void TAboutBox::mouseReleaseEvent(QMouseEvent*) {
    FormMouseUp(this);
}

// Serves two groups of widgets: the buttons, where only Escape is handled, and the drag sources,
// whose mouse events go to the Form handlers. Returning true keeps the event from the watched
// widget.
bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BitBtn1 || watched == BitBtn2) {
        if (event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return QDialog::eventFilter(watched, event);
        watched == BitBtn1 ? BitBtn1KeyDown(watched, VirtualKeyEscape)
                           : BitBtn2KeyDown(watched, VirtualKeyEscape);
        // Consumed here, so the key does not travel on to QDialog, which would also close the
        // window on Escape.
        return true;
    }
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse)
        return QDialog::eventFilter(watched, event);
    const QPoint global = mouse->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (watched == VirtualImage1 && mouse->button() == Qt::LeftButton)
            Image1DblClick(watched);
        else if (watched == ImageEgg && mouse->button() == Qt::LeftButton)
            ImageEggDblClick(watched);
        // Qt delivers the second press of a double-click as this event instead of a normal press,
        // so it has to go on to the drag code as well.
        [[fallthrough]];
    case QEvent::MouseButtonPress:
        // A right press starts no drag here and is left to the widget.
        if (mouse->button() == Qt::RightButton)
            return false;
        FormMouseDown(watched, mouse->button(), global);
        return true;
    case QEvent::MouseMove:
        FormMouseMove(watched, global);
        // Moves are held back from the widget only while a drag is in progress.
        return Drag.dragging;
    case QEvent::MouseButtonRelease:
        FormMouseUp(watched);
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

// --- Buttons, links and the licence --------------------------------------------------------------

void TAboutBox::BitBtn1Click(QObject*) {
    close();
}

void TAboutBox::BitBtn2Click(QObject*) {
    PopupUnderButton(BitBtn2, PopupMenu1);
}

void TAboutBox::BitBtn1KeyDown(QObject*, int Key) {
    if (Key == VirtualKeyEscape)
        close();
}

void TAboutBox::BitBtn2KeyDown(QObject*, int Key) {
    if (Key == VirtualKeyEscape)
        close();
}

QString TAboutBox::HomePageAddress() const {
    return "https://" + ServiceHost();
}

QString TAboutBox::CreditsAddress() const {
    return "https://" + ServiceHost() + "/blog/credits-and-acknowledgements/";
}

QString TAboutBox::UninstallAddress() const {
    return "http://" + ServiceHost() + "/blog/how-to-uninstall-orbenta-software/";
}

void TAboutBox::OpenWebAddress(const QString& address) {
    // An address that strict parsing rejects yields an invalid URL, which IsWebAddress turns down;
    // nothing is opened and no message appears.
    const QUrl url(address, QUrl::StrictMode);
    if (IsWebAddress(url))
        rillview::OpenOrTell(this, OpenInDesktop, url, windowTitle());
}

void TAboutBox::Label5Click(QObject*) {
    OpenWebAddress(HomePageAddress());
}

void TAboutBox::Credits1Click(QObject*) {
    OpenWebAddress(CreditsAddress());
}

void TAboutBox::Howtouninstall1Click(QObject*) {
    OpenWebAddress(UninstallAddress());
}

void TAboutBox::LicensePrivacyPolicy1Click(QObject*) {
    // The program's own folder is tried first and the first match ends the search; the message box
    // appears only when neither folder has the file.
    for (const QString& folder : {LicenseFolder, LicenseDocFolder}) {
        const QString path = folder + "license.txt";
        // An empty folder is skipped because the path would shrink to "license.txt" and be looked
        // up in the working folder. The folder and name are simply joined, so each folder must end
        // with a slash. isFile also turns down a directory of that name.
        if (!folder.isEmpty() && QFileInfo(path).isFile()) {
            rillview::OpenOrTell(this, OpenInDesktop, QUrl::fromLocalFile(path), "License");
            return;
        }
    }
    QMessageBox box(QMessageBox::Critical, "License", "File not found!", QMessageBox::Ok, this);
    box.exec();
}

// --- Window events ------------------------------------------------------------------------------

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the first show only, so a window shown again stays where the user dragged it.
    if (!centred_) {
        centred_ = true;
        CenterOver(this, nullptr);
    }
    // Done here and not in the constructor because windowHandle() is null until the native window
    // exists.
    WatchScreen();
}

void TAboutBox::done(int result) {
    // Every way of closing (button, Escape, the caption's close box) ends here.
    FormClose(this);
    QDialog::done(result);
}

void TAboutBox::WatchScreen() {
    QWindow* window = windowHandle();
    // Every show calls this, so the flag keeps screenChanged connected just once; a second
    // connection would restart the rain twice per change.
    if (!window || screenWatched_)
        return;
    screenWatched_ = true;
    connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
        // Moves the DPI connection to the new screen before refreshing, so later changes are taken
        // from the screen the window is on.
        WatchDpiOf(screen);
        WMDpiChanged();
    });
    WatchDpiOf(window->screen());
}

void TAboutBox::WatchDpiOf(QScreen* screen) {
    // Drops the previous screen's signal, which would otherwise go on refreshing a window that has
    // left it. On the first call the connection is empty and disconnecting does nothing. With a
    // null screen no new connection is made.
    disconnect(dpiConnection_);
    if (screen)
        dpiConnection_ =
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { WMDpiChanged(); });
}
