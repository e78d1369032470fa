#include "platform/evtx/xmlwriter.h"

#include <algorithm>
#include <charconv>

#include "platform/evtx/bytes.h"
#include "platform/evtx/unitscan.h"
#include "platform/evtx/values.h"

namespace rillview::evtx {
namespace {

// Values of binary XML nest no deeper than this in real logs.
constexpr unsigned kMaxNesting = 64;
// Real templates take one or two sets of value types; damaged ones are walked past this many.
constexpr std::size_t kMaxPlansPerTemplate = 8;

void appendNumber(unsigned number, Utf16Buffer& out) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    char16_t* at = out.extend(std::size_t(end - digits));
    for (const char* p = digits; p != end; ++p)
        *at++ = char16_t(*p);
}

bool isValuePiece(Piece::Kind kind) {
    return kind == Piece::Kind::Text || kind == Piece::Kind::Substitution ||
           kind == Piece::Kind::EntityRef || kind == Piece::Kind::CharRef;
}

} // namespace

// An array value of an element being written: the element is written once per item.
struct XmlWriter::ArrayValue {
    std::uint16_t number = 0;
    std::vector<std::span<const std::uint8_t>> items;
};

// The fragment being written, the values its substitutions take, and which item of each array
// value the element being written shows.
struct XmlWriter::Scope {
    const Fragment& fragment;
    const Value* values = nullptr;
    std::uint32_t valueCount = 0;
    const std::uint8_t* types = nullptr; // of the values, side by side
    const std::vector<ArrayValue>* arrays = nullptr;
    std::size_t item = 0;

    const Piece& piece(std::uint32_t index) const { return fragment.pieces[index]; }
    const Value& value(std::uint16_t number) const {
        if (number >= valueCount)
            Fail();
        return values[number];
    }
    bool isNested(const Piece& piece) const {
        return piece.kind == Piece::Kind::Substitution && value(piece.number).type == kBinXmlType;
    }
    const ArrayValue* array(std::uint16_t number) const {
        if (arrays) {
            for (const ArrayValue& array : *arrays) {
                if (array.number == number)
                    return &array;
            }
        }
        return nullptr;
    }
};

// A record holds one fragment; the content of any further fragment goes into the first one's
// root element, as the reference reader puts it, and is lost with that element when it is left
// out. The reference reader then writes the further content on its own.
void XmlWriter::document(const Fragment& record, Utf16Buffer& out) {
    out_ = &out;
    appended_ = {};
    nesting_ = 0;
    open_.clear();
    const std::uint32_t first = record.firstPiece;
    if (first == kNone)
        return;
    const Piece& root = record.pieces[first];
    if (root.next != kNone)
        appended_ = {&record, root.next};
    const std::size_t start = out_->size();
    child(Scope{record}, root, 0);
    const bool lost = appended_.fragment && out_->size() == start;
    appended_.fragment = nullptr;
    if (lost && parser_.faults().reference)
        children(Scope{record}, root.next, 0);
}

void XmlWriter::indent(unsigned depth) {
    out_->append(std::size_t(depth) * 2, u' ');
}

std::span<const std::uint8_t> XmlWriter::bytesOf(const Value& value) const {
    return parser_.chunk().subspan(value.offset, value.size);
}

// Appends the unescaped text of a piece of an element's value.
TextKind XmlWriter::pieceText(const Scope& scope, const Piece& piece, Utf16Buffer& text) {
    switch (piece.kind) {
    case Piece::Kind::Text:
        text.append(scope.fragment.textOf(piece.text));
        return TextKind::Markup;
    case Piece::Kind::CharRef:
        text.push_back(char16_t(piece.number));
        return TextKind::Markup;
    case Piece::Kind::EntityRef: {
        const std::u16string_view name = scope.fragment.textOf(piece.text);
        if (const char16_t c = PredefinedEntity(name)) {
            text.push_back(c);
        } else {
            text.push_back(u'&');
            text.append(name);
            text.push_back(u';');
        }
        return TextKind::Markup;
    }
    case Piece::Kind::Substitution: {
        const Value& value = scope.value(piece.number);
        if (!(value.type & kArrayFlag)) {
            AppendValueText(value.type, bytesOf(value), parser_.faults(), text);
            return TextKindOf(value.type);
        }
        const std::uint8_t itemType = value.type & ~kArrayFlag;
        const ArrayValue* array = scope.array(piece.number);
        if (array && scope.item < array->items.size())
            AppendValueText(itemType, array->items[scope.item], parser_.faults(), text);
        return TextKindOf(itemType);
    }
    default:
        return TextKind::Markup;
    }
}

// Children of an element or of a document: elements, template instances, values of binary XML
// and processing instructions. Text among them is not written.
void XmlWriter::children(const Scope& scope, std::uint32_t first, unsigned depth) {
    for (std::uint32_t i = first; i != kNone; i = scope.piece(i).next)
        child(scope, scope.piece(i), depth);
}

// A processing instruction or CDATA section on a line of its own.
void XmlWriter::markupLine(const Scope& scope, const Piece& piece, unsigned depth) {
    indent(depth);
    if (piece.kind == Piece::Kind::PI) {
        out_->append(u"<?");
        out_->append(scope.fragment.textOf(piece.text));
        out_->push_back(u' ');
        out_->append(scope.fragment.textOf(piece.data));
        out_->append(u"?>\n");
    } else {
        out_->append(u"<![CDATA[");
        out_->append(scope.fragment.textOf(piece.text));
        out_->append(u"]]>\n");
    }
}

void XmlWriter::child(const Scope& scope, const Piece& piece, unsigned depth) {
    switch (piece.kind) {
    case Piece::Kind::Element:
        element(scope, scope.fragment.elements[piece.index], depth);
        break;
    case Piece::Kind::Template:
        templateInstance(scope, scope.fragment.instances[piece.index], depth);
        break;
    case Piece::Kind::PI:
    case Piece::Kind::CData:
        markupLine(scope, piece, depth);
        break;
    case Piece::Kind::Substitution:
        if (scope.isNested(piece))
            nestedFragment(scope.value(piece.number), depth);
        break;
    default:
        break;
    }
}

// An element whose content takes an optional value that is null is left out.
bool XmlWriter::isOmitted(const Scope& scope, const Element& element) const {
    for (std::uint32_t i = element.firstChild; i != kNone; i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (piece.kind == Piece::Kind::Substitution && piece.optional &&
            scope.value(piece.number).type == kNullType)
            return true;
    }
    return false;
}

void XmlWriter::collectArrays(const Scope& scope, std::uint32_t first,
                              std::vector<ArrayValue>& arrays) {
    for (std::uint32_t i = first; i != kNone; i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (piece.kind != Piece::Kind::Substitution)
            continue;
        const Value& value = scope.value(piece.number);
        if (!(value.type & kArrayFlag))
            continue;
        arrays.emplace_back();
        arrays.back().number = piece.number;
        SplitArray(value.type, bytesOf(value), arrays.back().items);
    }
}

// An element whose content takes an array value is written once per item; an empty array still
// gives one element.
void XmlWriter::element(const Scope& scope, const Element& element, unsigned depth) {
    if (element.substitutions == 0)
        return elementOnce(scope, element, depth);
    if (isOmitted(scope, element))
        return;
    std::vector<ArrayValue> arrays;
    collectArrays(scope, element.firstChild, arrays);
    if (arrays.empty())
        return elementOnce(scope, element, depth);
    Scope itemScope = scope;
    itemScope.arrays = &arrays;
    const std::size_t count = std::max<std::size_t>(1, arrays.front().items.size());
    for (itemScope.item = 0; itemScope.item < count; ++itemScope.item)
        elementOnce(itemScope, element, depth);
}

// Attribute values are written as they stand, quotes and ampersands included, as the reference
// reader writes them. An attribute whose value is an optional null value is left out; one whose
// value is an array is written once per item.
void XmlWriter::attributes(const Scope& scope, const Element& element) {
    const Fragment& fragment = scope.fragment;
    for (std::uint32_t a = element.firstAttribute; a != kNone; a = fragment.attributes[a].next) {
        const Attribute& attribute = fragment.attributes[a];
        if (attribute.substitutions == 0) {
            attributeOnce(scope, attribute);
            continue;
        }
        bool omitted = false;
        for (std::uint32_t i = attribute.firstPiece; i != kNone; i = scope.piece(i).next) {
            const Piece& piece = scope.piece(i);
            omitted = omitted || (piece.kind == Piece::Kind::Substitution && piece.optional &&
                                  scope.value(piece.number).type == kNullType);
        }
        if (omitted)
            continue;
        std::vector<ArrayValue> arrays;
        collectArrays(scope, attribute.firstPiece, arrays);
        Scope itemScope = scope;
        itemScope.arrays = &arrays;
        const std::size_t count =
            arrays.empty() ? 1 : std::max<std::size_t>(1, arrays.front().items.size());
        for (itemScope.item = 0; itemScope.item < count; ++itemScope.item)
            attributeOnce(itemScope, attribute);
    }
}

void XmlWriter::attributeOnce(const Scope& scope, const Attribute& attribute) {
    out_->push_back(u' ');
    out_->append(scope.fragment.textOf(attribute.name));
    out_->append(u"=\"");
    const std::size_t valueStart = out_->size();
    for (std::uint32_t i = attribute.firstPiece; i != kNone; i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (piece.kind == Piece::Kind::EntityRef) {
            out_->push_back(u'&');
            out_->append(scope.fragment.textOf(piece.text));
            out_->push_back(u';');
        } else if (piece.kind == Piece::Kind::CharRef) {
            out_->append(u"&#");
            appendNumber(piece.number, *out_);
            out_->push_back(u';');
        } else if (!scope.isNested(piece)) {
            pieceText(scope, piece, *out_);
        }
    }
    // A string of a byte-order mark alone, without even a terminating NUL, loses the reference
    // reader its closing quote.
    if (parser_.faults().reference && out_->size() == valueStart && attribute.firstPiece != kNone) {
        const Piece& only = scope.piece(attribute.firstPiece);
        if (only.next == kNone && only.loneMark)
            return;
        if (only.next == kNone && only.kind == Piece::Kind::Substitution) {
            const auto bytes = bytesOf(scope.value(only.number));
            if (scope.value(only.number).type == kStringType && bytes.size() == 2 &&
                (Le16(bytes.data()) == 0xFEFF || Le16(bytes.data()) == 0xFFFE))
                return;
        }
    }
    out_->push_back(u'"');
}

// Writes the rest of an element that has text: its text and end tag, or "/>" when the text is
// empty or a lone line feed. False when the element has no text.
//
// Real templates give an element one substitution or one run of text, and mixed pieces are
// joined in order. The reference reader keeps one buffer for them that text extends, piece by
// piece, and that a substitution replaces while the piece boundaries stay; it writes the pieces
// by those stale boundaries (and fails the event when one lies past the buffer).
bool XmlWriter::elementText(const Scope& scope, const Element& element) {
    if (element.valuePieces == 0)
        return false;
    std::uint32_t firstValue = kNone;
    unsigned valuePieces = 0;
    for (std::uint32_t i = element.firstChild; i != kNone; i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (isValuePiece(piece.kind) && !scope.isNested(piece)) {
            if (valuePieces++ == 0)
                firstValue = i;
            if (element.substitutions == 0)
                break; // every value piece counts: the count is known
        }
    }
    if (element.substitutions == 0)
        valuePieces = element.valuePieces;
    if (valuePieces == 0)
        return false;
    Utf16Buffer& out = *out_;
    out.push_back(u'>');
    const std::size_t start = out.size();
    // Escaped unless a piece is written as it stands; looked through only where a piece may
    // hold markup characters.
    TextKind kind = TextKind::Plain;
    if (valuePieces == 1) {
        kind = pieceText(scope, scope.piece(firstValue), out);
    } else if (!parser_.faults().reference) {
        for (std::uint32_t i = firstValue; i != kNone; i = scope.piece(i).next) {
            const Piece& piece = scope.piece(i);
            if (isValuePiece(piece.kind) && !scope.isNested(piece))
                kind = std::max(kind, pieceText(scope, piece, out));
        }
    } else {
        kind = referenceText(scope, firstValue) ? TextKind::Markup : TextKind::AsIs;
        out.append(value_.view());
    }
    const std::size_t length = out.size() - start;
    if (length == 0 || (length == 1 && out.data()[start] == u'\n')) {
        out.truncate(start - 1);
        out.append(u"/>\n");
        return true;
    }
    if (kind == TextKind::Markup)
        escapeFrom(start);
    out.append(scope.fragment.textOf(element.endTag));
    return true;
}

// The text of mixed pieces in `value_`, as the reference reader pieces it together; whether it
// is to be escaped.
bool XmlWriter::referenceText(const Scope& scope, std::uint32_t firstValue) {
    bool escape = true;
    value_.clear();
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    for (std::uint32_t i = firstValue; i != kNone; i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (!isValuePiece(piece.kind) || scope.isNested(piece))
            continue;
        piece_.clear();
        const bool pieceEscape = pieceText(scope, piece, piece_) != TextKind::AsIs;
        if (piece.kind == Piece::Kind::Substitution) {
            value_.clear();
            value_.append(piece_.view());
            escape = pieceEscape;
            if (bounds.size() <= 1)
                bounds.assign(1, {0, piece_.size()});
        } else {
            bounds.emplace_back(value_.size(), piece_.size());
            value_.append(piece_.view());
        }
    }
    const bool inside = std::all_of(bounds.begin(), bounds.end(), [&](const auto& bound) {
        return bound.first + bound.second <= value_.size();
    });
    if (!inside)
        Fail();
    piece_.clear();
    for (const auto& [start, length] : bounds)
        piece_.append(value_.view().substr(start, length));
    std::swap(value_, piece_);
    return escape;
}

// Escapes the text written from `start` on, where it has anything to escape.
void XmlWriter::escapeFrom(std::size_t start) {
    Utf16Buffer& out = *out_;
    const char16_t* begin = out.data() + start;
    const char16_t* end = out.data() + out.size();
    const char16_t* markup = FindAnyUnit(begin, end, u'&', u'<', u'>');
    if (markup == end)
        return;
    piece_.clear();
    piece_.append(std::u16string_view(markup, std::size_t(end - markup)));
    out.truncate(std::size_t(markup - out.data()));
    AppendEscaped(piece_.view(), out);
}

void XmlWriter::elementOnce(const Scope& scope, const Element& element, unsigned depth) {
    const Fragment& fragment = scope.fragment;
    // A CDATA section stands for the whole element, as the reference reader writes it.
    bool cdata = false;
    for (std::uint32_t i = element.cdata ? element.firstChild : kNone; i != kNone;
         i = scope.piece(i).next) {
        const Piece& piece = scope.piece(i);
        if (piece.kind == Piece::Kind::CData) {
            markupLine(scope, piece, depth);
            cdata = true;
        }
    }
    if (cdata)
        return;
    indent(depth);
    out_->append(fragment.textOf(element.startTag));
    attributes(scope, element);
    if (elementText(scope, element))
        return;
    // Children take the element's scope, not its array item: a child with an array value of
    // its own repeats itself.
    Scope inner = scope;
    inner.arrays = nullptr;
    out_->append(u">\n");
    const std::size_t childrenStart = out_->size();
    children(inner, element.firstChild, depth + 1);
    if (depth == 0 && appended_.fragment) {
        const Fragment& record = *appended_.fragment;
        appended_.fragment = nullptr;
        children(Scope{record}, appended_.first, depth + 1);
    }
    if (out_->size() == childrenStart) {
        out_->truncate(childrenStart - 2);
        out_->append(u"/>\n");
        return;
    }
    indent(depth);
    out_->append(fragment.textOf(element.endTag));
}

void XmlWriter::templateInstance(const Scope& scope, const TemplateInstance& instance,
                                 unsigned depth) {
    const Template& definition = *instance.definition;
    const Scope inner{definition.body, scope.fragment.values.data() + instance.firstValue,
                      instance.valueCount, scope.fragment.types.data() + instance.firstValue};
    if (!parser_.faults().reference) {
        if (const TemplatePlan* plan = planFor(definition, inner, depth))
            return replay(*plan, inner);
    }
    children(inner, definition.body.firstPiece, depth);
}

// The layout of a template for these value types at this depth, made on its first use in the
// chunk; null where the walk writes it.
// A template taken once, as many are in a small log, is walked: it is laid out on its second
// use with the same types.
const TemplatePlan* XmlWriter::planFor(const Template& definition, const Scope& scope,
                                       unsigned depth) {
    std::vector<TemplateLayout>& layouts = definition.layouts;
    for (TemplateLayout& layout : layouts) {
        if (!layout.plan.fits(scope.types, scope.valueCount, depth))
            continue;
        if (layout.walk && layout.seenOnce) {
            layout.seenOnce = false;
            if (std::optional<TemplatePlan> plan =
                    LayOutTemplate(definition.body, scope.values, scope.valueCount, depth)) {
                layout.plan = std::move(*plan);
                layout.walk = false;
            }
        }
        return layout.walk ? nullptr : &layout.plan;
    }
    if (layouts.size() >= kMaxPlansPerTemplate)
        return nullptr;
    TemplateLayout& layout = layouts.emplace_back();
    layout.walk = true;
    layout.seenOnce = true;
    layout.plan.depth = depth;
    layout.plan.types.assign(scope.types, scope.types + scope.valueCount);
    return nullptr;
}

// Writes a template instance by its layout: what the walk of its body would write.
void XmlWriter::replay(const TemplatePlan& plan, const Scope& scope) {
    Utf16Buffer& out = *out_;
    for (const PlanStep& step : plan.steps) {
        switch (step.kind) {
        case PlanStep::Kind::Literal:
            out.append(plan.literal(step));
            break;
        case PlanStep::Kind::Value:
        case PlanStep::Kind::TextValue: {
            const Value& value = scope.values[step.number];
            AppendValueText(value.type, bytesOf(value), parser_.faults(), out);
            break;
        }
        case PlanStep::Kind::TextStart:
        case PlanStep::Kind::ChildrenStart:
            open_.push_back(out.size());
            break;
        case PlanStep::Kind::TextEnd: {
            const std::size_t start = open_.back();
            open_.pop_back();
            const std::size_t length = out.size() - start;
            if (length == 0 || (length == 1 && out.data()[start] == u'\n')) {
                out.truncate(start - 1);
                out.append(u"/>\n");
            } else {
                if (step.escape)
                    escapeFrom(start);
                out.append(plan.literal(step));
            }
            break;
        }
        case PlanStep::Kind::ChildrenEnd: {
            const std::size_t start = open_.back();
            open_.pop_back();
            if (out.size() == start) {
                out.truncate(start - 2);
                out.append(u"/>\n");
            } else {
                out.append(plan.literal(step));
            }
            break;
        }
        case PlanStep::Kind::Nested:
            nestedFragment(scope.values[step.number], step.depth);
            break;
        case PlanStep::Kind::Piece:
            child(scope, scope.piece(step.number), step.depth);
            break;
        case PlanStep::Kind::Appended:
            if (appended_.fragment) {
                const Fragment& record = *appended_.fragment;
                appended_.fragment = nullptr;
                children(Scope{record}, appended_.first, 1);
            }
            break;
        }
    }
}

void XmlWriter::nestedFragment(const Value& value, unsigned depth) {
    if (nesting_ >= kMaxNesting)
        Fail();
    if (nested_.size() <= nesting_)
        nested_.push_back(std::make_unique<Fragment>());
    Fragment& fragment = *nested_[nesting_];
    parser_.parse(value.offset, std::size_t(value.offset) + value.size, fragment, true, depth);
    ++nesting_;
    try {
        children(Scope{fragment}, fragment.firstPiece, depth);
    } catch (...) {
        --nesting_;
        throw;
    }
    --nesting_;
}

} // namespace rillview::evtx
