#pragma once

#include <QFont>

class QWidget;

// The system sans font at a point size (stands in for Tahoma and Segoe UI).
QFont WindowFont(int pointSize);
// Centres a top-level window over another one, or on its screen when there is none.
void CenterOver(QWidget* window, QWidget* over);
// The outermost window above `widget` (the main window for secondary windows), or nullptr.
QWidget* OwnerWindowOf(QWidget* widget);
// Centres the window over its owner window (or on its screen) when it is first shown.
void CenterOnFirstShow(QWidget* window);
