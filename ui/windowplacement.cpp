/*
 * Builds fonts on the system's general font, moves a window along with a drag, and centres
 * windows, with a one-time event filter that passes the topmost ancestor to CenterOver at the
 * first show.
 */
#include "ui/windowplacement.h"

#include <QEvent>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

namespace rillview {

QFont WindowFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
    return font;
}

QFont PixelFont(int pixels, bool bold, bool underline) {
    QFont font = WindowFont(8);
    // Replaces the point size from WindowFont, as a QFont keeps only one of the two.
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

void WindowDrag::Press(Qt::MouseButton button, const QPoint& globalPos) {
    if (button == Qt::RightButton)
        return;
    last = globalPos;
    dragging = true;
}

bool WindowDrag::Move(QWidget* window, const QPoint& globalPos) {
    if (!dragging)
        return false;
    window->move(window->pos() + globalPos - last);
    // The next call then adds only new movement: pointer x 200 to 205 takes a window from 100 to
    // 105.
    last = globalPos;
    return true;
}

void CenterOver(QWidget* window, QWidget* over) {
    QRect area;
    if (over && over->window()->isVisible())
        area = over->window()->frameGeometry();
    else if (const QScreen* screen = window->screen())
        area = screen->availableGeometry();
    // An area 1000 wide from x 0 has its centre at 499, a window 200 wide at 99, so it moves to x
    // 400.
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}

QWidget* OwnerWindowOf(QWidget* widget) {
    QWidget* owner = widget ? widget->parentWidget() : nullptr;
    while (owner && owner->parentWidget())
        owner = owner->parentWidget();
    return owner;
}

namespace {

// Watches one window for its first show, then removes itself.
class FirstShowCentering : public QObject {
public:
    explicit FirstShowCentering(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            CenterOver(window_, OwnerWindowOf(window_));
            // Later shows keep the user's position; deletion is deferred because this object's own
            // method is still running.
            window_->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

void CenterOnFirstShow(QWidget* window) {
    new FirstShowCentering(window); // owned by the window
}

} // namespace rillview
