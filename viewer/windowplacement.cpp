/*
 * Sizes the system's general font and centres a window over another visible one, or else within
 * its screen's available area.
 */
#include "viewer/windowplacement.h"

#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

QFont WindowFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
    return font;
}

void CenterOver(QWidget* window, QWidget* over) {
    QRect area;
    if (over && over->window()->isVisible())
        area = over->window()->frameGeometry();
    else if (const QScreen* screen = window->screen())
        area = screen->availableGeometry();
    // With neither a visible window nor a screen, the position stays unchanged.
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}
