#pragma once

// Event XML text from parsed binary XML, laid out as the reference reader (libevtx) lays it out:
// one element per line with two blanks of indentation per level, attribute values in double
// quotes as they stand, element text with &, < and > escaped.

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/evtx/binxml.h"
#include "platform/utf16buffer.h"

namespace rillview::evtx {

class XmlWriter {
public:
    explicit XmlWriter(ChunkParser& parser) : parser_(parser) {}

    // Appends the document of a parsed record to `out`; throws Damaged. The writer keeps its
    // scratch from one record to the next.
    void document(const Fragment& record, Utf16Buffer& out);

private:
    struct Scope;
    struct ArrayValue;

    void children(const Scope& scope, std::uint32_t first, unsigned depth);
    void child(const Scope& scope, const Piece& piece, unsigned depth);
    void markupLine(const Scope& scope, const Piece& piece, unsigned depth);
    void element(const Scope& scope, const Element& element, unsigned depth);
    void elementOnce(const Scope& scope, const Element& element, unsigned depth);
    void attributes(const Scope& scope, const Element& element);
    void attributeOnce(const Scope& scope, const Attribute& attribute);
    bool elementText(const Scope& scope, const Element& element);
    void templateInstance(const Scope& scope, const TemplateInstance& instance, unsigned depth);
    void nestedFragment(const Value& value, unsigned depth);
    void collectArrays(const Scope& scope, std::uint32_t first, std::vector<ArrayValue>& arrays);
    bool isOmitted(const Scope& scope, const Element& element) const;
    TextKind pieceText(const Scope& scope, const Piece& piece, Utf16Buffer& text);
    bool referenceText(const Scope& scope, std::uint32_t firstValue);
    void escapeFrom(std::size_t start);
    const TemplatePlan* planFor(const Template& definition, const Scope& scope, unsigned depth);
    void replay(const TemplatePlan& plan, const Scope& scope);
    void indent(unsigned depth);
    std::span<const std::uint8_t> bytesOf(const Value& value) const;

    ChunkParser& parser_;
    Utf16Buffer* out_ = nullptr;
    std::vector<std::unique_ptr<Fragment>> nested_; // parsed values of binary XML, by depth
    unsigned nesting_ = 0;
    struct Appended {
        const Fragment* fragment = nullptr;
        std::uint32_t first = kNone;
    };
    Appended appended_;             // the record's further fragments, for its root element
    std::vector<std::size_t> open_; // where the element text or children being replayed start
    Utf16Buffer piece_;             // scratch: the text of one piece
    Utf16Buffer value_;             // scratch: an element's text
};

} // namespace rillview::evtx
