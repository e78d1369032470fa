/*
 * Keeps the marks in one ordered set, so stepping and range tests are tree searches, not walks
 * over lines.
 */
#include "logdata/linemarks.h"

namespace rillview {

bool LineMarks::Toggle(LineNumber line) {
    const auto [place, added] = lines_.insert(line);
    if (!added)
        lines_.erase(place);
    return added;
}

std::optional<LineNumber> LineMarks::Next(LineNumber line) const {
    const auto after = lines_.upper_bound(line);
    return after == lines_.end() ? std::nullopt : std::optional(*after);
}

std::optional<LineNumber> LineMarks::Previous(LineNumber line) const {
    // With marks 3 and 8, Previous(8) finds 8 here and steps back to 3.
    const auto at = lines_.lower_bound(line);
    return at == lines_.begin() ? std::nullopt : std::optional(*std::prev(at));
}

bool LineMarks::AnyIn(LineNumber first, LineNumber last) const {
    const auto at = lines_.lower_bound(first);
    return at != lines_.end() && *at <= last;
}

void LineMarks::DropFrom(qint64 lineCount) {
    // Lines are 0-based, so a count of 5 keeps mark 4 and drops 5.
    lines_.erase(lines_.lower_bound(LineNumber(lineCount)), lines_.end());
}

} // namespace rillview
