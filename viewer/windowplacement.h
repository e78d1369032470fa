#pragma once

#include <QFont>

class QWidget;

// The system sans font at a point size (stands in for Tahoma and Segoe UI).
QFont WindowFont(int pointSize);
// Centres a top-level window over another one, or on its screen when there is none.
void CenterOver(QWidget* window, QWidget* over);
