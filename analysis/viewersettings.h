#pragma once

#include <vector>

#include "analysis/highlightrules.h"
#include "platform/settingsstore.h"

namespace rillview {

// Where the additions keep their own choices in the settings store: a key of their own beside
// the update check's. The encoding itself, the search text and the window's place are not kept.
QString ViewerKeyPath();

// The View menu's choices that are kept, under the viewer's key, subkey "View". Defaults are
// the specified program's.
struct ViewOptions {
    bool fixedFont = false;
    int zoom = 0; // steps of the lists' font size from the default, -8 to +16
    bool ansiColours = false;
    bool resultsBeside = false;
    bool detectEncoding = false;
    friend bool operator==(const ViewOptions&, const ViewOptions&) = default;
};
// A store that cannot be read, or values out of range, give the defaults for what they hold.
ViewOptions LoadViewOptions();
// Throws FileError.
void SaveViewOptions(const ViewOptions& options);

// The highlight rules kept under the viewer's key, subkey "HighlightRules": a value "Count"
// and one value a rule, "Rule1".."RuleN", each a JSON object of the rule's fields. A value
// that cannot be read is left out; a store that cannot be read gives no rules.
std::vector<HighlightRule> LoadHighlightRules();
// Writes the rules in their order. Throws FileError.
void SaveHighlightRules(const std::vector<HighlightRule>& rules);

// The rule as its stored text, and back (nothing for a text that is no rule).
QString RuleText(const HighlightRule& rule);
std::optional<HighlightRule> RuleFromText(const QString& text);

} // namespace rillview
