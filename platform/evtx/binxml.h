#pragma once

// The binary XML of event records, parsed into a small tree: elements, their attributes, and the
// pieces of text, references and substitutions that make up values and content. A template is
// parsed once per chunk and rendered with each record's values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/eventfile.h"
#include "platform/evtx/templateplan.h"
#include "platform/evtx/values.h"
#include "platform/utf16buffer.h"

namespace rillview::evtx {

constexpr std::uint32_t kNone = UINT32_MAX;

// A run of UTF-16 text in a fragment's pool.
struct TextRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

// One item of an element's content or of an attribute's value. Siblings are linked by `next`.
struct Piece {
    enum class Kind : std::uint8_t {
        Text,         // `text`
        CharRef,      // `number`
        EntityRef,    // `text` is the entity's name
        CData,        // `text`
        PI,           // `text` is the target, `data` the instruction
        Substitution, // value `number` of the template instance, of `type`
        Element,      // `index` into the fragment's elements
        Template,     // `index` into the fragment's template instances
    };
    Kind kind = Kind::Text;
    std::uint8_t type = 0;
    bool optional = false;
    bool loneMark = false; // text of a byte-order mark alone, without a terminating NUL
    std::uint16_t number = 0;
    std::uint32_t index = 0;
    TextRange text;
    TextRange data;
    std::uint32_t next = kNone;
};

struct Attribute {
    TextRange name;
    std::uint32_t firstPiece = kNone;
    std::uint32_t next = kNone;
    std::uint32_t substitutions = 0; // pieces that take a value
};

// An element, with what its children hold counted, so that writing it looks only where it must.
struct Element {
    TextRange name;
    TextRange startTag; // '<' and the name
    TextRange endTag;   // "</", the name, ">" and a line feed
    std::uint32_t firstAttribute = kNone;
    std::uint32_t firstChild = kNone;
    std::uint32_t substitutions = 0; // children that take a value
    std::uint32_t valuePieces = 0;   // children of text: text, references and values
    bool cdata = false;              // a CDATA section among the children
};

// A value of a template instance: its type and where its bytes lie in the chunk.
struct Value {
    std::uint8_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct Template;

struct TemplateInstance {
    const Template* definition = nullptr; // kept by the chunk's parser
    std::uint32_t firstValue = 0;
    std::uint32_t valueCount = 0;
};

// A parsed run of binary XML: a template's body, a record's document or a value's fragment.
struct Fragment {
    Utf16Buffer pool;
    std::vector<Piece> pieces;
    std::vector<Attribute> attributes;
    std::vector<Element> elements;
    std::vector<TemplateInstance> instances;
    std::vector<Value> values;
    std::vector<std::uint8_t> types; // of the values, side by side, to compare them at once
    std::uint32_t firstPiece = kNone;

    void clear();
    std::u16string_view textOf(TextRange range) const {
        return pool.view().substr(range.start, range.length);
    }
};

// A template: its parsed body, and its layouts for the value types it took so far.
struct Template {
    Fragment body;
    mutable std::vector<TemplateLayout> layouts;
};

// Templates that one reader parsed in the chunks it read before, each with the bytes it was read
// from: a later chunk's template of the same bytes and names is taken from here, layouts and
// all, instead of being parsed again (real logs define the same templates in every chunk). For
// the chunks of one thread, read with the same faults.
class TemplateStore final : public PartMemory {
public:
    explicit TemplateStore(Faults faults) : faults_(faults) {}
    Faults faults() const { return faults_; }
    // How many times a chunk took a template from here.
    std::size_t taken() const { return taken_; }

private:
    friend class ChunkParser;
    // A name's offset within the body read: `at` and `target` count from the definition's start.
    struct NameField {
        std::uint32_t at = 0;
        std::uint32_t target = 0; // the name, when it lies in the bytes kept
        bool inside = false;
        std::u16string text; // the name, when it lies elsewhere in the chunk
    };
    struct Kept {
        std::vector<std::uint8_t> bytes; // from the GUID to the end of the body
        std::vector<NameField> names;    // in the order of `at`
        unsigned levels = 0;             // of elements the body nests
        std::shared_ptr<const Template> definition;
    };
    Faults faults_;
    std::unordered_map<std::uint64_t, std::vector<Kept>> kept_; // by GUID and size
    std::size_t keptBytes_ = 0;
    std::size_t taken_ = 0;
};

// Parses binary XML out of one chunk, keeping the chunk's templates and names for later records.
// Not thread-safe: each chunk has one, used under the chunk's lock; a store given is the
// reader's, used by one thread.
class ChunkParser {
public:
    explicit ChunkParser(std::span<const std::uint8_t> chunk, Faults faults = {},
                         std::shared_ptr<TemplateStore> store = {})
        : chunk_(chunk), faults_(faults), store_(std::move(store)) {}

    // Parses the binary XML in [begin, end) of the chunk into `out` (cleared first); throws
    // Damaged. `nested` marks a value of binary XML, which needs no end-of-file token, found
    // `depth` levels down. Only the elements of template definitions carry a dependency
    // identifier.
    void parse(std::size_t begin, std::size_t end, Fragment& out, bool nested = false,
               unsigned depth = 0);

    std::span<const std::uint8_t> chunk() const { return chunk_; }
    Faults faults() const { return faults_; }

private:
    class Run;
    struct BodyReading;
    struct Name {
        std::u16string text;
        std::uint32_t storedSize = 0;
    };
    const Template& templateAt(std::uint32_t offset, unsigned depth);
    const Name& nameAt(std::uint32_t offset);
    std::shared_ptr<const Template> keptTemplate(std::uint32_t offset, unsigned depth);
    void keepTemplate(std::uint32_t offset, std::uint32_t end, unsigned depth,
                      const BodyReading& reading, std::shared_ptr<const Template> definition);

    std::span<const std::uint8_t> chunk_;
    Faults faults_;
    std::shared_ptr<TemplateStore> store_;
    std::size_t recordEnd_ = 0; // of the record being parsed
    std::unordered_map<std::uint32_t, std::shared_ptr<const Template>> templates_;
    std::unordered_map<std::uint32_t, Name> names_;
};

} // namespace rillview::evtx
