#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

#include "analysis/colour.h"
#include "logdata/search/linepattern.h"

namespace rillview {

// One rule of the user's own colours: a text or a pattern, matched by the search's own rules
// (its case rule, Perl-compatible patterns), and the colours it paints its matches, or the
// whole line, with. A colour left out keeps what is below it.
struct HighlightRule {
    QString text;
    bool regex = false;
    bool caseSensitive = false;
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    bool wholeLine = false;
    bool enabled = true;
    friend bool operator==(const HighlightRule&, const HighlightRule&) = default;
};

// A stretch of a row to colour; a whole-row span colours the row's full width, past its text.
struct ColourSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    bool wholeRow = false;
};

// The rules, in their order, ready to match rows. A rule that is off, has no text, or whose
// pattern does not compile colours nothing (invalid() says which did not compile).
class HighlightRules {
public:
    HighlightRules() = default;
    explicit HighlightRules(std::vector<HighlightRule> rules);

    const std::vector<HighlightRule>& rules() const { return rules_; }
    bool empty() const { return markers_.empty(); }
    // Indexes of the rules whose pattern does not compile.
    const std::vector<int>& invalid() const { return invalid_; }
    // Spans of every rule that matches `line`, in rule order (a later one paints over an
    // earlier one); `cut` says the line goes on past the text given.
    std::vector<ColourSpan> Spans(QStringView line, bool cut = false) const;

private:
    struct Marker {
        const HighlightRule* rule;
        std::shared_ptr<const MatchMarker> match;
        QString upperText; // a text in any case: as the line is upper-cased for it
    };
    std::vector<HighlightRule> rules_;
    std::vector<Marker> markers_;
    QLocale locale_;
    std::vector<int> invalid_;
};

// Colours for "Highlight Selection": a background and a text colour that read together on any
// palette, taken in turn.
struct PaletteColour {
    Rgb background;
    Rgb foreground;
};
const std::vector<PaletteColour>& HighlightPalette();
// The palette entry a new rule takes: the first one no rule uses yet, else the next in turn.
PaletteColour NextHighlightColour(const std::vector<HighlightRule>& rules);
// The rule "Highlight Selection" adds for `selected` (its text, any case, the next colours).
HighlightRule SelectionRule(const QString& selected, const std::vector<HighlightRule>& rules);

} // namespace rillview
