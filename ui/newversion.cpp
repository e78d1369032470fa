/*
 * Builds and runs the small update window. The constructor lays out the controls, fills them in
 * and starts three timers, which tick once the event loop runs: one shows the window growing out
 * of its centre, one counts CloseCountdown down and shrinks the window away at zero, one colours
 * the link under the cursor. A click on the link or the cross closes the window earlier. Presses
 * on the widgets chosen in CreateControls reach the window's drag handlers through eventFilter.
 */
#include "ui/newversion.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "identity/startup.h"
#include "online/check.h"
#include "online/servicehost.h"
#include "ui/plaintext.h"
#include "ui/windowplacement.h"

using namespace rillview;

qint64 CloseCountdown = 11;
// Becomes null by itself when the popup is deleted, for instance along with the main window that
// owns it.
QPointer<TNewVer> NewVer;

namespace {

// The "close" image: a dark cross.
QIcon CloseIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    return QIcon(pixmap);
}

// The parent owns the panel. Without `bevel` it keeps QFrame's default of no frame.
QFrame* Panel(QWidget* parent, const QString& name, const QRect& geometry, bool bevel) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setGeometry(geometry);
    if (bevel) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Raised);
        panel->setLineWidth(1);
    }
    return panel;
}

} // namespace

void rillview::TClickLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// The release comes to the label that took the press even if the cursor has left it, hence the
// test of the position: sliding off before letting go cancels the click.
void rillview::TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick)
        onClick();
}

TNewVer::TNewVer(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowDoesNotAcceptFocus),
      mainWindow_(mainWindow) {
    setObjectName("NewVer");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(ClientWidth, ClientHeight);
    setFont(PixelFont(11));
    setCursor(Qt::ArrowCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    // Must run before FormCreate, which fills Image1, Label1 and Label2. The timers it starts
    // cannot fire until control is back in the event loop, so they find a finished window.
    CreateControls();
    FormCreate(this);
}

void TNewVer::CreateControls() {
    Panel1 = Panel(this, "Panel1", QRect(0, 0, ClientWidth, ClientHeight), true);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setGeometry(4, 4, 60, 60);
    Image1->setAlignment(Qt::AlignCenter);

    // Panel2 and Panel3 start at y 1 and are 66 high in a window of 68, which leaves Panel1's
    // one-pixel bevel visible; across, Panel3 ends at 297 + 22 = 319 of 320.
    Panel2 = Panel(Panel1, "Panel2", QRect(67, 1, 230, 66), false);
    // Presses on the bare panel start no drag.
    Panel2->setAttribute(Qt::WA_NoMousePropagation);
    Label1 = new QLabel(Panel2);
    Label1->setObjectName("Label1");
    Label1->setGeometry(3, 3, 224, 16);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFont(PixelFont(13, true));

    Label2 = new TClickLabel(Panel2);
    Label2->setObjectName("Label2");
    Label2->setGeometry(0, 19, 230, 47);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setWordWrap(true);
    Label2->setFont(PixelFont(13, false, true));
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->onClick = [this] { Label2Click(Label2); };

    Panel3 = Panel(Panel1, "Panel3", QRect(297, 1, 22, 66), false);
    Button1 = new QPushButton(Panel3);
    Button1->setObjectName("Button1");
    Button1->setGeometry(0, 0, 22, 22);
    Button1->setCursor(Qt::PointingHandCursor);
    Button1->setFocusPolicy(Qt::NoFocus);
    Button1->setIcon(CloseIcon());
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });

    // Label2, Button1 and the bare Panel2 are left out, so a left press on them starts no drag.
    // Label1 needs a filter of its own, as its presses would go no further up than Panel2.
    for (QObject* dragSource : std::initializer_list<QObject*>{Panel1, Image1, Label1, Panel3})
        dragSource->installEventFilter(this);

    // The timer is a child of the window and passes itself to the handler as its Sender.
    const auto timer = [this](const char* name, int interval, void (TNewVer::*handler)(QObject*)) {
        auto* timer = new QTimer(this);
        timer->setObjectName(name);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, this, [this, timer, handler] { (this->*handler)(timer); });
        timer->start();
        return timer;
    };
    TimerStart = timer("TimerStart", 1, &TNewVer::TimerStartTimer);
    TimerClose = timer("TimerClose", 1000, &TNewVer::TimerCloseTimer);
    TimerLink = timer("TimerLink", 100, &TNewVer::TimerLinkTimer);
}

void TNewVer::FormCreate(QObject*) {
    // The main window carries the application's icon; the application object may not.
    QIcon icon = mainWindow_ ? mainWindow_->windowIcon() : QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    Image1->setPixmap(icon.pixmap(48, 48));
    // The whole screen, not the work area, as the popup has always been placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On a screen 1920 wide whose corner is at 0,0 this gives x = 1920 - 320 - 5 = 1595 and y
        // = 5.
        move(area.x() + area.width() - ClientWidth - 5, area.y() + 5);
    }
    Label1->setText("UPDATE AVAILABLE");
    // The version is the service's text.
    SetPlainText(Label2, "Click to download " + ProductName + " " + CurrentVersion);
}

QUrl TNewVer::MakerSite() {
    return QUrl("https://" + ServiceHost() + "/");
}

// An address that is empty, has no host or has another scheme, such as "file", gives way to
// MakerSite, so the link always has something to open.
QUrl TNewVer::LinkTarget() {
    const QUrl url(CurrentURL.trimmed());
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https"))
        return url;
    return MakerSite();
}

// Stops its own timer first, so it runs once. The main window is activated last, after show() and
// raise(), to take back the activation if showing the popup moved it.
void TNewVer::TimerStartTimer(QObject*) {
    TimerStart->stop();
    // Started before show(), so the window first appears as its centre point.
    AnimateIn();
    show();
    raise();
    if (mainWindow_)
        mainWindow_->activateWindow();
}

// With a tick each second the first leaves 10 and the eleventh 0. The timer also runs on after the
// user has closed the popup; AnimateOutAndClose then finds it hidden and does nothing.
void TNewVer::TimerCloseTimer(QObject*) {
    --CloseCountdown;
    if (CloseCountdown == 0) {
        TimerClose->stop();
        AnimateOutAndClose();
    }
}

// Compares the cursor with the label ten times a second instead of waiting for enter and leave
// events. The colours are read from the application's palette on each tick, so a change of theme
// is followed.
void TNewVer::TimerLinkTimer(QObject*) {
    const QPoint at = Label2->mapFromGlobal(QCursor::pos());
    const QPalette application = QApplication::palette();
    QPalette colours = Label2->palette();
    colours.setColor(QPalette::WindowText, Label2->rect().contains(at)
                                               ? application.color(QPalette::Highlight)
                                               : application.color(QPalette::WindowText));
    Label2->setPalette(colours);
}

void TNewVer::Label2Click(QObject*) {
    // Hidden first, so that a message about a missing browser is not covered by the popup.
    close();
    OpenOrTell(parentWidget(), OpenInDesktop, LinkTarget(), ProductName);
}

void TNewVer::Button1Click(QObject*) {
    close();
}

// Only the centre of the present geometry counts. A window at 1595,5 has its centre at 1754,38;
// shrunk to that single point, it still gives back 320 by 68 at 1595,5.
QRect TNewVer::RestingGeometry() const {
    QRect full(0, 0, ClientWidth, ClientHeight);
    full.moveCenter(geometry().center());
    return full;
}

// Only one animation may drive the geometry, so a running one is stopped first. Stopped short of
// its end it does not emit finished, and its `then` is not called. The animation deletes itself
// when it stops, which is why animation_ is a QPointer.
void TNewVer::Animate(const QRect& from, const QRect& to, std::function<void()> then) {
    if (animation_)
        animation_->stop();
    animation_ = new QPropertyAnimation(this, "geometry", this);
    animation_->setDuration(AnimationMs);
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    if (then)
        connect(animation_, &QPropertyAnimation::finished, this, std::move(then));
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

// One pixel rather than an empty size: the centre of a 1 by 1 rectangle is that same pixel, so
// RestingGeometry can work back from it.
QRect TNewVer::CentrePoint(const QRect& full) {
    return QRect(full.center(), QSize(1, 1));
}

void TNewVer::AnimateIn() {
    const QRect full = RestingGeometry();
    Animate(CentrePoint(full), full, {});
}

void TNewVer::AnimateOutAndClose() {
    if (!isVisible())
        return;
    const QRect full = RestingGeometry();
    Animate(full, CentrePoint(full), [this] { close(); });
}

// Global positions are used because local ones depend on which child got the event and shift as
// the window moves under the cursor.
void TNewVer::FormMouseDown(QObject*, QMouseEvent* event) {
    Drag.Press(event->button(), event->globalPosition().toPoint());
}

void TNewVer::FormMouseMove(QObject*, QMouseEvent* event) {
    Drag.Move(this, event->globalPosition().toPoint());
}

void TNewVer::FormMouseUp(QObject*, QMouseEvent*) {
    Drag.Release();
}

// Returning true ends the event here: the child does not see it and it does not travel up to the
// window, whose own mouse handlers would pass it to the drag a second time.
bool TNewVer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        FormMouseDown(watched, static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseMove:
        FormMouseMove(watched, static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        FormMouseUp(watched, static_cast<QMouseEvent*>(event));
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// For presses that reach the window itself; those on the filtered children come through
// eventFilter.
void TNewVer::mousePressEvent(QMouseEvent* event) {
    FormMouseDown(this, event);
}

void TNewVer::mouseMoveEvent(QMouseEvent* event) {
    FormMouseMove(this, event);
}

void TNewVer::mouseReleaseEvent(QMouseEvent* event) {
    FormMouseUp(this, event);
}
