#pragma once

#include <optional>
#include <vector>

#include "analysis/highlightrules.h"

namespace rillview {

// One stretch of a row's text with the colours it is drawn in; nothing where the row's own
// (palette or ANSI) colours show.
struct ColourRun {
    qsizetype start = 0;
    qsizetype length = 0;
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    friend bool operator==(const ColourRun&, const ColourRun&) = default;
};

// What a row is drawn in: the whole row's background and text colour (from whole-row spans), and
// the runs over its text of length `length`, each colour taken from the last span that sets it
// there. Layers come in stacking order, lowest first (level colour, highlight rules in their
// order, search matches); the selection is the painter's, over all of them.
struct StackedColours {
    std::optional<Rgb> rowForeground;
    std::optional<Rgb> rowBackground;
    std::vector<ColourRun> runs; // cover [0, length) in order, where any colour is set
};
StackedColours StackColours(qsizetype length, const std::vector<ColourSpan>& layers);

} // namespace rillview
