#include "analysis/colourstack.h"

#include <algorithm>

namespace rillview {

StackedColours StackColours(qsizetype length, const std::vector<ColourSpan>& layers) {
    StackedColours stacked;
    // Which span last set each unit's colours (-1: none), painted span by span in stacking
    // order: the cost is the text's length plus the spans' lengths.
    std::vector<int> foreground(std::size_t(std::max<qsizetype>(length, 0)), -1);
    std::vector<int> background(foreground.size(), -1);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const ColourSpan& span = layers[i];
        if (span.wholeRow) {
            if (span.foreground)
                stacked.rowForeground = span.foreground;
            if (span.background)
                stacked.rowBackground = span.background;
        }
        const qsizetype start = std::clamp<qsizetype>(span.start, 0, length);
        const qsizetype end = std::clamp<qsizetype>(span.start + span.length, start, length);
        if (span.foreground)
            std::fill(foreground.begin() + start, foreground.begin() + end, int(i));
        if (span.background)
            std::fill(background.begin() + start, background.begin() + end, int(i));
    }
    const auto colourOf = [&](int span, bool text) -> std::optional<Rgb> {
        if (span < 0)
            return std::nullopt;
        return text ? layers[std::size_t(span)].foreground : layers[std::size_t(span)].background;
    };
    for (qsizetype at = 0; at < length;) {
        qsizetype end = at + 1;
        while (end < length && foreground[std::size_t(end)] == foreground[std::size_t(at)] &&
               background[std::size_t(end)] == background[std::size_t(at)])
            ++end;
        const auto text = colourOf(foreground[std::size_t(at)], true);
        const auto fill = colourOf(background[std::size_t(at)], false);
        if (text || fill) {
            ColourRun* last = stacked.runs.empty() ? nullptr : &stacked.runs.back();
            if (last && last->start + last->length == at && last->foreground == text &&
                last->background == fill)
                last->length += end - at;
            else
                stacked.runs.push_back({at, end - at, text, fill});
        }
        at = end;
    }
    return stacked;
}

} // namespace rillview
