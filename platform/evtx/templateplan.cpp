/*
 * Flattens a template body into a list of steps over a shared pool of literal text. LayOutTemplate
 * first checks that each substitution names a value it was given, then lets Layout follow the
 * piece chains from the first piece, appending to the plan's steps and literals in output order.
 * Of the values only the type bytes are read, so the plan serves other values of the same types at
 * the same depth, which is what fits() tests. Whatever hangs on the text of a value, such as
 * whether an element turns out empty, becomes a step to settle at replay.
 */
#include "platform/evtx/templateplan.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/evtx/binxml.h"
#include "platform/evtx/values.h"

namespace rillview::evtx {
namespace {

// The kinds that can make up an element's text. A substitution of binary XML passes too, so
// elementText tests isNested beside this.
bool isValuePiece(Piece::Kind kind) {
    return kind == Piece::Kind::Text || kind == Piece::Kind::Substitution ||
           kind == Piece::Kind::EntityRef || kind == Piece::Kind::CharRef;
}

// One pass over a template's body making the decisions the writer's walk makes for these value
// types (which elements and attributes are left out, which values are binary XML, what element
// text is escaped), each where the walk makes it.
class Layout {
public:
    // Keeps references to the body and the plan and a view of the values, so all three must
    // outlive the layout.
    Layout(const Fragment& body, std::span<const Value> values, TemplatePlan& plan)
        : body_(body), values_(values), plan_(plan) {}

    // Must hold before children() runs, because typeOf indexes the values unchecked. It looks at
    // the whole piece array rather than one chain, so pieces in attributes are covered as well.
    // With 3 values, numbers 0 to 2 pass and 3 fails.
    bool namesKnownValues() const {
        return std::all_of(body_.pieces.begin(), body_.pieces.end(), [&](const Piece& piece) {
            return piece.kind != Piece::Kind::Substitution || piece.number < values_.size();
        });
    }

    // Depth sets the indentation, two blanks a level; a chain that starts at kNone lays out
    // nothing.
    void children(std::uint32_t first, unsigned depth) {
        for (std::uint32_t i = first; i != kNone; i = body_.pieces[i].next)
            child(i, depth);
    }

private:
    // Only for substitutions: in a character reference the same field holds the character's code,
    // not a value's index.
    std::uint8_t typeOf(const Piece& piece) const { return values_[piece.number].type; }
    bool isNested(const Piece& piece) const {
        return piece.kind == Piece::Kind::Substitution && typeOf(piece) == kBinXmlType;
    }
    // Whether a chain of pieces takes an optional value that is null, or an array value.
    bool takesOptionalNull(std::uint32_t first) const {
        for (std::uint32_t i = first; i != kNone; i = body_.pieces[i].next) {
            const Piece& piece = body_.pieces[i];
            // A null value in a substitution that is not optional does not count, so what holds it
            // is still written.
            if (piece.kind == Piece::Kind::Substitution && piece.optional &&
                typeOf(piece) == kNullType)
                return true;
        }
        return false;
    }
    // Tests the flag as a bit, so an array counts whatever its item type.
    bool takesArray(std::uint32_t first) const {
        for (std::uint32_t i = first; i != kNone; i = body_.pieces[i].next) {
            const Piece& piece = body_.pieces[i];
            if (piece.kind == Piece::Kind::Substitution && (typeOf(piece) & kArrayFlag))
                return true;
        }
        return false;
    }
    bool attributeTakesArray(const Element& element) const {
        for (std::uint32_t a = element.firstAttribute; a != kNone; a = body_.attributes[a].next) {
            const Attribute& attribute = body_.attributes[a];
            // An attribute with an optional null is left out whole, so an array beside that null
            // is not written and need not send the element to the walk.
            if (attribute.substitutions != 0 && !takesOptionalNull(attribute.firstPiece) &&
                takesArray(attribute.firstPiece))
                return true;
        }
        return false;
    }

    // Literal text, joined to the literal step before it.
    void literal(std::u16string_view text) {
        if (text.empty())
            return;
        // Joins only when the last step is a literal whose text reaches the end of the pool. Text
        // added by endStep or for an end tag belongs to a step of another kind, so the next
        // literal starts a step of its own. A blank, a four-letter attribute name and the opening
        // =" thus become one step of length 7.
        if (plan_.steps.empty() || plan_.steps.back().kind != PlanStep::Kind::Literal ||
            plan_.steps.back().start + plan_.steps.back().length != plan_.literals.size())
            plan_.steps.push_back(
                {PlanStep::Kind::Literal, false, 0, std::uint32_t(plan_.literals.size()), 0, 0});
        plan_.literals.append(text);
        plan_.steps.back().length += std::uint32_t(text.size());
    }
    void indent(unsigned depth) {
        static constexpr char16_t kBlanks[] =
            u"                                                                ";
        // Takes the blanks in runs no longer than the constant, without its closing NUL, so any
        // depth works. Depth 3 gives 6 blanks.
        for (std::size_t left = std::size_t(depth) * 2; left > 0;) {
            const std::size_t take = std::min(left, std::size(kBlanks) - 1);
            literal(std::u16string_view(kBlanks, take));
            left -= take;
        }
    }
    // What the number means depends on the kind: an index into the values for Value, TextValue and
    // Nested, an index into the body's pieces for Piece.
    void step(PlanStep::Kind kind, std::uint32_t number = 0, unsigned depth = 0) {
        plan_.steps.push_back({kind, false, number, 0, 0, depth});
    }
    // A step that ends with literal text of its own, kept out of the literal steps.
    void endStep(PlanStep::Kind kind, bool escape, std::u16string_view text) {
        // The step is pushed before its text is appended, so that its start is the pool's size
        // without that text.
        plan_.steps.push_back(
            {kind, escape, 0, std::uint32_t(plan_.literals.size()), std::uint32_t(text.size()), 0});
        plan_.literals.append(text);
    }

    void child(std::uint32_t index, unsigned depth) {
        const Piece& piece = body_.pieces[index];
        switch (piece.kind) {
        case Piece::Kind::Element:
            return element(index, body_.elements[piece.index], depth);
        // A template inside this one is handed over by its piece index, for the walk to find it
        // again.
        case Piece::Kind::Template:
            return step(PlanStep::Kind::Piece, index, depth);
        case Piece::Kind::PI:
        case Piece::Kind::CData:
            return markupLine(piece, depth);
        // Here only binary XML is laid out. Text, references and plain values among children add
        // nothing, since elementText deals with them.
        case Piece::Kind::Substitution:
            if (isNested(piece))
                step(PlanStep::Kind::Nested, piece.number, depth);
            return;
        default:
            return;
        }
    }

    void markupLine(const Piece& piece, unsigned depth) {
        indent(depth);
        if (piece.kind == Piece::Kind::PI) {
            literal(u"<?");
            literal(body_.textOf(piece.text));
            literal(u" ");
            literal(body_.textOf(piece.data));
            literal(u"?>\n");
        } else {
            literal(u"<![CDATA[");
            literal(body_.textOf(piece.text));
            literal(u"]]>\n");
        }
    }

    // An element with an array value, in its content or an attribute, is left to the walk.
    void element(std::uint32_t index, const Element& element, unsigned depth) {
        if (element.substitutions != 0) {
            // The null test comes before the array test: an element that has both is left out, not
            // passed to the walk. With no substitutions counted, neither chain scan is needed.
            if (takesOptionalNull(element.firstChild))
                return;
            if (takesArray(element.firstChild))
                return step(PlanStep::Kind::Piece, index, depth);
        }
        // Outside the test above, because an element whose content has no substitutions can still
        // have an array in an attribute.
        if (attributeTakesArray(element))
            return step(PlanStep::Kind::Piece, index, depth);
        elementOnce(element, depth);
    }

    void elementOnce(const Element& element, unsigned depth) {
        // Such an element is written as its CDATA sections alone, at the element's own depth,
        // without tags or attributes.
        if (element.cdata) {
            for (std::uint32_t i = element.firstChild; i != kNone; i = body_.pieces[i].next) {
                if (body_.pieces[i].kind == Piece::Kind::CData)
                    markupLine(body_.pieces[i], depth);
            }
            return;
        }
        indent(depth);
        // The start tag text goes in without its closing bracket, which follows the attributes,
        // from elementText or from below.
        literal(body_.textOf(element.startTag));
        for (std::uint32_t a = element.firstAttribute; a != kNone; a = body_.attributes[a].next) {
            const Attribute& attribute = body_.attributes[a];
            // An optional null drops the attribute with its name and quotes, while the element
            // stays.
            if (attribute.substitutions == 0 || !takesOptionalNull(attribute.firstPiece))
                attributeOnce(attribute);
        }
        // When this returns true it has already added the bracket and the end tag, so adding
        // children too would close the element twice.
        if (elementText(element))
            return;
        literal(u">\n");
        step(PlanStep::Kind::ChildrenStart);
        children(element.firstChild, depth + 1);
        // Depth 0 is the record's root element. The step stands after the root's own children and
        // before its end tag, so the further fragments land inside it.
        if (depth == 0)
            step(PlanStep::Kind::Appended);
        // Start is taken before both appends, so the step covers indentation and tag: at depth 2 a
        // tag of 9 units gives length 13. It is not a literal step because replay may write "/>"
        // instead.
        const auto start = std::uint32_t(plan_.literals.size());
        plan_.literals.append(std::size_t(depth) * 2, u' ');
        plan_.literals.append(body_.textOf(element.endTag));
        plan_.steps.push_back({PlanStep::Kind::ChildrenEnd, false, 0, start,
                               std::uint32_t(plan_.literals.size() - start), 0});
    }

    // References stay references here: code 10 is written as &#10; and a named entity keeps its
    // name, whereas elementText resolves what it can. A binary XML value adds nothing between the
    // quotes.
    void attributeOnce(const Attribute& attribute) {
        literal(u" ");
        literal(body_.textOf(attribute.name));
        literal(u"=\"");
        for (std::uint32_t i = attribute.firstPiece; i != kNone; i = body_.pieces[i].next) {
            const Piece& piece = body_.pieces[i];
            if (piece.kind == Piece::Kind::EntityRef) {
                literal(u"&");
                literal(body_.textOf(piece.text));
                literal(u";");
            } else if (piece.kind == Piece::Kind::CharRef) {
                literal(u"&#");
                literal(number(piece.number));
                literal(u";");
            } else if (piece.kind == Piece::Kind::Substitution) {
                if (!isNested(piece))
                    step(PlanStep::Kind::Value, piece.number);
            } else if (piece.kind == Piece::Kind::Text) {
                literal(body_.textOf(piece.text));
            }
        }
        literal(u"\"");
    }

    // The element's text, when it has any: its children are then not written.
    bool elementText(const Element& element) {
        if (element.valuePieces == 0)
            return false;
        // Binary XML is not text, so an element with only that among its value pieces still goes
        // on to be laid out with children.
        bool any = false;
        for (std::uint32_t i = element.firstChild; i != kNone && !any; i = body_.pieces[i].next)
            any = isValuePiece(body_.pieces[i].kind) && !isNested(body_.pieces[i]);
        if (!any)
            return false;
        literal(u">");
        step(PlanStep::Kind::TextStart);
        // The highest kind met, in the order TextKind declares, decides for the text as a whole.
        // The literals below therefore go in unescaped, and the one flag on TextEnd says whether
        // to escape it all.
        TextKind kind = TextKind::Plain;
        for (std::uint32_t i = element.firstChild; i != kNone; i = body_.pieces[i].next) {
            const Piece& piece = body_.pieces[i];
            if (!isValuePiece(piece.kind) || isNested(piece))
                continue;
            switch (piece.kind) {
            case Piece::Kind::Text:
                literal(body_.textOf(piece.text));
                kind = std::max(kind, TextKind::Markup);
                break;
            case Piece::Kind::CharRef: {
                // Written as the character itself, since escaping is left to the end; the cast
                // keeps the low 16 bits of the code.
                const char16_t unit = char16_t(piece.number);
                literal(std::u16string_view(&unit, 1));
                kind = std::max(kind, TextKind::Markup);
                break;
            }
            case Piece::Kind::EntityRef: {
                const std::u16string_view name = body_.textOf(piece.text);
                // A zero result means the name is not predefined, and the reference is then
                // written out by name.
                if (const char16_t c = PredefinedEntity(name)) {
                    literal(std::u16string_view(&c, 1));
                } else {
                    literal(u"&");
                    literal(name);
                    literal(u";");
                }
                kind = std::max(kind, TextKind::Markup);
                break;
            }
            default:
                // Only a substitution that is not binary XML gets here, after the filter above.
                // Its content is unknown at this point, so its type stands in when judging the
                // kind.
                step(PlanStep::Kind::TextValue, piece.number);
                kind = std::max(kind, TextKindOf(typeOf(piece)));
                break;
            }
        }
        endStep(PlanStep::Kind::TextEnd, kind == TextKind::Markup, body_.textOf(element.endTag));
        return true;
    }

    // The digits are ASCII, so widening each one is enough. to_chars adds no NUL, hence the loop
    // up to its end pointer; 16 places exceed the 10 digits of a 32-bit number.
    static std::u16string number(unsigned value) {
        char digits[16];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        std::u16string text;
        for (const char* p = digits; p != end; ++p)
            text.push_back(char16_t(*p));
        return text;
    }

    const Fragment& body_;
    const std::span<const Value> values_;
    TemplatePlan& plan_;
};

} // namespace

// Depth has to match because the indentation is already part of the literals. The count is tested
// first so that memcmp stays within both arrays, and zero values skip it, as the pointers may then
// be null.
bool TemplatePlan::fits(const std::uint8_t* valueTypes, std::size_t count, unsigned at) const {
    return at == depth && count == types.size() &&
           (count == 0 || std::memcmp(valueTypes, types.data(), count) == 0);
}

std::optional<TemplatePlan> LayOutTemplate(const Fragment& body, const Value* values,
                                           std::size_t count, unsigned depth) {
    TemplatePlan plan;
    Layout layout(body, std::span(values, count), plan);
    // Has to come before children(), which looks up value types by number without a bounds check.
    if (!layout.namesKnownValues())
        return std::nullopt;
    // Depth and types are the key that fits() later compares with a record's values.
    plan.depth = depth;
    plan.types.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        plan.types.push_back(values[i].type);
    layout.children(body.firstPiece, depth);
    return plan;
}

} // namespace rillview::evtx
