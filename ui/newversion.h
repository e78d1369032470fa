#pragma once

#include <functional>

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "ui/desktopopen.h"
#include "ui/windowplacement.h"

class QFrame;
class QMouseEvent;
class QPropertyAnimation;
class QPushButton;
class QTimer;

// Seconds left before the popup closes by itself; counts down from 11 once per run.
extern qint64 CloseCountdown;

namespace rillview {

// A label that reports a left click (press and release on it) and keeps its mouse presses to
// itself, so a drag cannot start from it.
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace rillview

// The update popup: a small frameless window at the top right of the primary screen that
// announces CurrentVersion, links to CurrentURL and closes itself after 11 seconds. It never
// takes the focus from the main window.
class TNewVer : public QWidget {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 320;
    static constexpr int ClientHeight = 68;
    static constexpr int AnimationMs = 100;

    // mainWindow gets the focus back once the popup is shown, and owns it.
    explicit TNewVer(QWidget* mainWindow = nullptr);

    // The address the link opens: CurrentURL when it is an http or https address, else the
    // maker's web site.
    static QUrl LinkTarget();
    static QUrl MakerSite();

    rillview::WindowDrag Drag;
    // Opens the download link; a test records it instead.
    rillview::DesktopOpener OpenInDesktop = rillview::OpenWithDesktop;

    QFrame* Panel1;
    QLabel* Image1;
    QFrame* Panel2;
    QLabel* Label1;
    rillview::TClickLabel* Label2;
    QFrame* Panel3;
    QPushButton* Button1;
    QTimer* TimerStart;
    QTimer* TimerClose;
    QTimer* TimerLink;

    void FormCreate(QObject* Sender);
    void TimerStartTimer(QObject* Sender);
    void TimerCloseTimer(QObject* Sender);
    void TimerLinkTimer(QObject* Sender);
    void Label2Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void FormMouseDown(QObject* Sender, QMouseEvent* event);
    void FormMouseMove(QObject* Sender, QMouseEvent* event);
    void FormMouseUp(QObject* Sender, QMouseEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void CreateControls();
    // Grows the window out of its centre point, or shrinks it into it and then closes it.
    void AnimateIn();
    void AnimateOutAndClose();
    static QRect CentrePoint(const QRect& full);
    void Animate(const QRect& from, const QRect& to, std::function<void()> then);
    // The full-size rectangle around the window's centre, whatever an animation has left.
    QRect RestingGeometry() const;

    QPointer<QPropertyAnimation> animation_;

    QPointer<QWidget> mainWindow_;
};

// The one popup of this run, created by the main window when a check announces a version.
extern QPointer<TNewVer> NewVer;
