#include "analysis/colourstack.h"

#include <algorithm>
#include <set>

namespace rillview {

StackedColours StackColours(qsizetype length, const std::vector<ColourSpan>& layers) {
    StackedColours stacked;
    // The spans clipped to the text, by where they start and where they end.
    struct Edge {
        qsizetype at;
        int span;
    };
    std::vector<Edge> starts, ends;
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
        if (start < end && (span.foreground || span.background)) {
            starts.push_back({start, int(i)});
            ends.push_back({end, int(i)});
        }
    }
    const auto byPlace = [](const Edge& a, const Edge& b) { return a.at < b.at; };
    std::sort(starts.begin(), starts.end(), byPlace);
    std::sort(ends.begin(), ends.end(), byPlace);

    // A sweep over the places where a span starts or ends: between two of them the colours are
    // those of the last span (in stacking order) covering the stretch that sets each one. The
    // cost is in the spans, not in the text's length.
    std::set<int> withText, withFill;
    std::size_t nextStart = 0, nextEnd = 0;
    qsizetype at = 0;
    while (nextStart < starts.size() || nextEnd < ends.size()) {
        const qsizetype place = std::min(nextStart < starts.size() ? starts[nextStart].at : length,
                                         nextEnd < ends.size() ? ends[nextEnd].at : length);
        if (place > at && (!withText.empty() || !withFill.empty())) {
            std::optional<Rgb> text, fill;
            if (!withText.empty())
                text = layers[std::size_t(*withText.rbegin())].foreground;
            if (!withFill.empty())
                fill = layers[std::size_t(*withFill.rbegin())].background;
            ColourRun* last = stacked.runs.empty() ? nullptr : &stacked.runs.back();
            if (last && last->start + last->length == at && last->foreground == text &&
                last->background == fill)
                last->length += place - at;
            else
                stacked.runs.push_back({at, place - at, text, fill});
        }
        at = place;
        for (; nextEnd < ends.size() && ends[nextEnd].at == place; ++nextEnd) {
            withText.erase(ends[nextEnd].span);
            withFill.erase(ends[nextEnd].span);
        }
        for (; nextStart < starts.size() && starts[nextStart].at == place; ++nextStart) {
            const ColourSpan& span = layers[std::size_t(starts[nextStart].span)];
            if (span.foreground)
                withText.insert(starts[nextStart].span);
            if (span.background)
                withFill.insert(starts[nextStart].span);
        }
    }
    return stacked;
}

} // namespace rillview
