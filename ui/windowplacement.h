#pragma once

#include <QFont>
#include <QPoint>

class QWidget;

namespace rillview {

// The system sans font at a point size (stands in for Tahoma and Segoe UI).
QFont WindowFont(int pointSize);
// The system sans font at a size in pixels, as the small windows set their texts.
QFont PixelFont(int pixels, bool bold = false, bool underline = false);
// Centres a top-level window over another one, or on its screen when there is none.
void CenterOver(QWidget* window, QWidget* over);
// The outermost window above `widget` (the main window for secondary windows), or nullptr.
QWidget* OwnerWindowOf(QWidget* widget);
// Centres the window over its owner window (or on its screen) when it is first shown.
void CenterOnFirstShow(QWidget* window);

// Moving a frameless window by dragging it: a press starts, every move shifts the window by as
// much as the pointer moved, a release ends. The right button never drags.
struct WindowDrag {
    bool dragging = false;
    QPoint last; // global position of the last press or move

    void Press(Qt::MouseButton button, const QPoint& globalPos);
    // Moves `window` along when a drag is on; returns whether one is.
    bool Move(QWidget* window, const QPoint& globalPos);
    void Release() { dragging = false; }
};

} // namespace rillview
