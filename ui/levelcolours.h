#pragma once

#include <QColor>
#include <QPalette>

#include "analysis/logs/loglevel.h"

namespace rillview {

// The colour a level is shown in, made from the palette so that it reads on a light desktop and
// on a dark one: a hue of its own (red for errors and worse, amber for warnings, blue for
// notices and information, grey for debug and trace) at a lightness that stands off the list's
// base colour. `strength` 1 is the bar of the timeline; a row's background takes a little of it
// (RowTint), so that the text on it keeps its contrast.
QColor LevelColour(LogLevel level, const QPalette& palette);
// The background of a row of `level`; invalid where rows of that level keep the base colour
// (all below warning).
QColor RowTint(LogLevel level, const QPalette& palette);

} // namespace rillview
