#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace rillview {

// The lines of a text split at CR LF, LF or CR; a break at the very end starts no line, and an
// empty text has none.
QStringList SplitLines(const QString& text);

// The text without leading and trailing blanks and control characters (code units up to 32).
QString TrimBlanksAndControls(const QString& text);

} // namespace rillview
