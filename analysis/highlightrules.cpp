/*
 * Compiles the user's colour rules once and then runs them over each row, giving the stretches to
 * paint. The constructor keeps a marker for each rule that can colour something, and Spans reads
 * those markers alone, so a rule passed over costs nothing per row. New rules get their colours
 * here too: SelectionRule asks NextHighlightColour, which compares the palette with the
 * backgrounds already taken.
 */
#include "analysis/highlightrules.h"

#include <algorithm>

namespace rillview {

HighlightRules::HighlightRules(std::vector<HighlightRule> rules) : rules_(std::move(rules)) {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const HighlightRule& rule = rules_[i];
        if (!rule.enabled || rule.text.isEmpty() || (!rule.foreground && !rule.background))
            continue;
        try {
            // Just plain texts that ignore case get an upperText, and its being non-empty is what
            // sends Spans to the shared upper-cased line.
            const bool anyCase = !rule.regex && !rule.caseSensitive;
            markers_.push_back(
                {&rule,
                 std::make_shared<const MatchMarker>(rule.text, rule.regex, rule.caseSensitive),
                 anyCase ? locale_.toUpper(rule.text) : QString()});
        } catch (const PatternError&) {
            // The index counts every rule given, passed-over ones included, so it fits rules();
            // the rules after it are still compiled.
            invalid_.push_back(int(i));
        }
    }
}

std::vector<ColourSpan> HighlightRules::Spans(QStringView line, bool cut) const {
    std::vector<ColourSpan> spans;
    // Texts in any case are found in the line upper-cased once for all of them, as the search
    // compares; where upper case changes a length, each rule finds its own.
    std::optional<QString> upperLine;
    for (const Marker& marker : markers_) {
        const HighlightRule& rule = *marker.rule;
        std::vector<TextSpan> found;
        if (!marker.upperText.isEmpty()) {
            if (!upperLine)
                upperLine = locale_.toUpper(line.toString());
            // A place found in the upper-cased text holds for the row only while lengths agree:
            // "straße" has 6 characters, "STRASSE" 7.
            if (upperLine->size() == line.size() && marker.upperText.size() == rule.text.size()) {
                const qsizetype length = marker.upperText.size();
                // The search resumes past each match, so matches don't overlap: "aa" in "aaaa"
                // gives 0 and 2.
                for (qsizetype at = upperLine->indexOf(marker.upperText); at >= 0;
                     at = upperLine->indexOf(marker.upperText, at + length))
                    found.push_back({at, length});
            } else {
                found = marker.match->Spans(line, cut);
            }
        } else {
            found = marker.match->Spans(line, cut);
        }
        if (found.empty())
            continue;
        if (rule.wholeLine) {
            spans.push_back({0, line.size(), rule.foreground, rule.background, true});
            continue;
        }
        for (const TextSpan& span : found)
            spans.push_back({span.start, span.length, rule.foreground, rule.background, false});
    }
    return spans;
}

const std::vector<PaletteColour>& HighlightPalette() {
    // Light backgrounds under black text: each pair reads at a contrast above 9, on a light
    // palette and a dark one alike, and the hues stay apart from each other.
    static const std::vector<PaletteColour> palette = {
        {{255, 224, 102}, {0, 0, 0}}, {{160, 230, 150}, {0, 0, 0}}, {{156, 200, 255}, {0, 0, 0}},
        {{255, 179, 209}, {0, 0, 0}}, {{255, 184, 112}, {0, 0, 0}}, {{201, 179, 255}, {0, 0, 0}},
        {{143, 227, 227}, {0, 0, 0}}, {{255, 150, 140}, {0, 0, 0}}};
    return palette;
}

PaletteColour NextHighlightColour(const std::vector<HighlightRule>& rules) {
    const std::vector<PaletteColour>& palette = HighlightPalette();
    for (const PaletteColour& colour : palette) {
        // A rule that is switched off still holds its background; one without a background holds
        // none.
        const bool used = std::any_of(rules.begin(), rules.end(), [&](const HighlightRule& rule) {
            return rule.background == colour.background;
        });
        if (!used)
            return colour;
    }
    // Reached only when every palette background is taken: with 8 entries, 9 rules give entry 1.
    return palette[rules.size() % palette.size()];
}

HighlightRule SelectionRule(const QString& selected, const std::vector<HighlightRule>& rules) {
    const PaletteColour colour = NextHighlightColour(rules);
    HighlightRule rule;
    rule.text = selected;
    rule.foreground = colour.foreground;
    rule.background = colour.background;
    return rule;
}

} // namespace rillview
