#pragma once

// A template's body laid out for one set of value types at one depth: the text that stays the
// same from record to record is written ahead, once per chunk, as literals between steps for the
// values and for what depends on their text. Replaying it writes a record of that template as
// the writer's walk of the body writes it, without the walk; what the layout does not cover
// (array values, templates inside templates) it leaves to the walk, piece by piece.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rillview::evtx {

struct Fragment;
struct Value;

struct PlanStep {
    enum class Kind : std::uint8_t {
        Literal,       // the literal text at `start`, `length`
        Value,         // value `number` as it stands (in an attribute)
        TextStart,     // an element's text starts here, after its '>'
        TextValue,     // value `number`, in an element's text
        TextEnd,       // the text ends: "/>" when empty, else escaped when `escape`, then the
                       // literal end tag
        ChildrenStart, // an element's children start here, after its ">\n"
        ChildrenEnd,   // they end: "/>" when there were none, else the literal end tag
        Nested,        // value `number`, of binary XML, written at `depth`
        Piece,         // piece `number` of the body, written by the walk at `depth`
        Appended,      // the record's further fragments, in its root element
    };
    Kind kind = Kind::Literal;
    bool escape = false;
    std::uint32_t number = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t depth = 0;
};

struct TemplatePlan {
    std::vector<std::uint8_t> types; // of the values it was laid out for
    unsigned depth = 0;
    std::vector<PlanStep> steps;
    std::u16string literals;

    std::u16string_view literal(const PlanStep& step) const {
        return std::u16string_view(literals).substr(step.start, step.length);
    }
    bool fits(const std::uint8_t* valueTypes, std::size_t count, unsigned at) const;
};

// A template's layout for one set of value types, or the note that the walk writes them (for
// now, when they were seen once).
struct TemplateLayout {
    TemplatePlan plan;
    bool walk = false;
    bool seenOnce = false;
};

// Lays out `body` for the types of the `count` values at `values`, at `depth`; nothing when the
// walk must write it all (a substitution names a value beyond them, which the walk reports as
// damage).
std::optional<TemplatePlan> LayOutTemplate(const Fragment& body, const Value* values,
                                           std::size_t count, unsigned depth);

} // namespace rillview::evtx
