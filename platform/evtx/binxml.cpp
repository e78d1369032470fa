#include "platform/evtx/binxml.h"

#include <algorithm>
#include <cstring>

#include "platform/evtx/bytes.h"
#include "platform/evtx/values.h"

namespace rillview::evtx {
namespace {

enum Token : std::uint8_t {
    kEof = 0x00,
    kOpenElement = 0x01,
    kCloseStart = 0x02,
    kCloseEmpty = 0x03,
    kEndElement = 0x04,
    kValueText = 0x05,
    kAttribute = 0x06,
    kCData = 0x07,
    kCharRef = 0x08,
    kEntityRef = 0x09,
    kPITarget = 0x0a,
    kPIData = 0x0b,
    kTemplateInstance = 0x0c,
    kNormalSubstitution = 0x0d,
    kOptionalSubstitution = 0x0e,
    kFragmentHeader = 0x0f,
};
constexpr std::uint8_t kMoreFlag = 0x40;

// Elements, templates and nested values deeper than this are damage, not data: real logs nest a
// handful of levels. The reference reader takes thousands, and a thousand keep the stack small.
constexpr unsigned kMaxDepth = 1024;

bool isByteOrderMark(std::uint16_t unit) {
    return unit == 0xFEFF || unit == 0xFFFE;
}

std::uint8_t baseToken(std::uint8_t token) {
    return token & ~kMoreFlag;
}

// Appends a run of pieces, keeping the links between siblings.
class Chain {
public:
    explicit Chain(Fragment& out) : out_(out) {}
    void add(Piece piece) {
        const auto index = std::uint32_t(out_.pieces.size());
        out_.pieces.push_back(piece);
        if (last_ == kNone)
            first_ = index;
        else
            out_.pieces[last_].next = index;
        last_ = index;
    }
    std::uint32_t first() const { return first_; }

private:
    Fragment& out_;
    std::uint32_t first_ = kNone;
    std::uint32_t last_ = kNone;
};

} // namespace

void Fragment::clear() {
    pool.clear();
    pieces.clear();
    attributes.clear();
    elements.clear();
    instances.clear();
    values.clear();
    types.clear();
    firstPiece = kNone;
}

// What the parse of a template's body read, so that the body can be kept for later chunks.
struct ChunkParser::BodyReading {
    struct NameUse {
        std::uint32_t at;     // of the offset, in the chunk
        std::uint32_t target; // the offset
    };
    std::vector<NameUse> names;
    unsigned deepest = 0;        // depth reached
    bool otherTemplates = false; // the body holds template instances: it is not kept
};

// One pass over a run of binary XML, appending to one fragment.
class ChunkParser::Run {
public:
    Run(ChunkParser& owner, Fragment& out, unsigned depth, bool dependencyIds,
        std::size_t recordEnd, BodyReading* reading = nullptr)
        : owner_(owner), out_(out), depth_(depth), dependencyIds_(dependencyIds),
          recordEnd_(recordEnd), reading_(reading) {}

    // Pieces up to the end-of-file token; a run without one is damaged when `needsEof`.
    std::uint32_t document(Cursor& c, bool needsEof) {
        Chain chain(out_);
        bool header = false; // a fragment header came before the next piece
        while (!c.atEnd()) {
            const std::uint8_t token = c.peek();
            switch (baseToken(token)) {
            case kEof:
                c.u8();
                return chain.first();
            case kFragmentHeader:
                c.skip(4);
                header = true;
                break;
            case kCloseStart:
            case kCloseEmpty:
            case kEndElement:
            case kAttribute:
                Fail();
            default:
                // The reference reader takes a further piece only as a further fragment, and
                // one element or template instance from a value.
                if (owner_.faults_.reference && chain.first() != kNone && !header)
                    Fail();
                chain.add(contentPiece(c));
                header = false;
                if (owner_.faults_.reference && !needsEof)
                    return chain.first();
            }
        }
        if (needsEof)
            Fail();
        return chain.first();
    }

private:
    void enter() {
        if (++depth_ > kMaxDepth)
            Fail();
        if (reading_)
            reading_->deepest = std::max(reading_->deepest, depth_);
    }

    TextRange addText(std::u16string_view text) {
        const TextRange range{std::uint32_t(out_.pool.size()), std::uint32_t(text.size())};
        out_.pool.append(text);
        return range;
    }

    // Appends text of the pool again, wherever growing the pool moves it.
    void copyText(TextRange range) {
        char16_t* at = out_.pool.extend(range.length);
        std::copy_n(out_.pool.data() + range.start, range.length, at);
    }

    // UTF-16 text of `units` code units at the cursor, up to a NUL.
    TextRange utf16(Cursor& c, std::size_t units) {
        const auto start = std::uint32_t(out_.pool.size());
        const Faults faults = owner_.faults_;
        AppendUtf16(WithoutTerminator(c.bytes(units * 2), 2), !faults.reference, faults, out_.pool);
        return TextRange{start, std::uint32_t(out_.pool.size() - start)};
    }

    // A name given by its chunk offset; a name stored right here is skipped over.
    TextRange name(Cursor& c) {
        const auto at = std::uint32_t(c.pos());
        const std::uint32_t offset = c.u32();
        if (reading_)
            reading_->names.push_back({at, offset});
        const ChunkParser::Name& name = owner_.nameAt(offset);
        if (offset == c.pos())
            c.skip(name.storedSize);
        return addText(name.text);
    }

    Piece contentPiece(Cursor& c) {
        const std::uint8_t token = c.peek();
        Piece piece;
        switch (baseToken(token)) {
        case kOpenElement:
            piece.kind = Piece::Kind::Element;
            piece.index = element(c);
            return piece;
        case kTemplateInstance:
            piece.kind = Piece::Kind::Template;
            piece.index = templateInstance(c);
            return piece;
        case kCData:
            c.u8();
            piece.kind = Piece::Kind::CData;
            piece.text = utf16(c, c.u16());
            return piece;
        case kPITarget:
            c.u8();
            piece.kind = Piece::Kind::PI;
            piece.text = name(c);
            if (baseToken(c.u8()) != kPIData)
                Fail();
            piece.data = utf16(c, c.u16());
            return piece;
        default:
            if (!valuePiece(c, piece))
                Fail();
            return piece;
        }
    }

    // The pieces an attribute value may hold too: text, references and substitutions.
    bool valuePiece(Cursor& c, Piece& piece) {
        switch (baseToken(c.peek())) {
        case kValueText:
            c.u8();
            if (c.u8() != 0x01) // value text is always a string
                Fail();
            piece.kind = Piece::Kind::Text;
            piece.loneMark = c.left() >= 4 && Le16(&c.block()[c.pos()]) == 1 &&
                             isByteOrderMark(Le16(&c.block()[c.pos() + 2]));
            piece.text = utf16(c, c.u16());
            return true;
        case kCharRef:
            c.u8();
            piece.kind = Piece::Kind::CharRef;
            piece.number = c.u16();
            return true;
        case kEntityRef:
            c.u8();
            piece.kind = Piece::Kind::EntityRef;
            piece.text = name(c);
            return true;
        case kNormalSubstitution:
        case kOptionalSubstitution:
            piece.kind = Piece::Kind::Substitution;
            piece.optional = c.u8() == kOptionalSubstitution;
            piece.number = c.u16();
            piece.type = c.u8();
            return true;
        default:
            return false;
        }
    }

    // An element's declared sizes must match what it holds, as the reference reader requires.
    std::uint32_t element(Cursor& c) {
        enter();
        const std::uint8_t token = c.u8();
        if (dependencyIds_)
            c.u16();
        const std::uint32_t dataSize = c.u32();
        const std::size_t dataStart = c.pos();
        const auto index = std::uint32_t(out_.elements.size());
        out_.elements.emplace_back();
        out_.elements[index].name = name(c);
        if (token & kMoreFlag) {
            const std::uint32_t listSize = c.u32();
            const std::size_t listStart = c.pos();
            std::uint32_t last = kNone;
            while (baseToken(c.peek()) == kAttribute) {
                const std::uint32_t attribute = this->attribute(c);
                if (last == kNone)
                    out_.elements[index].firstAttribute = attribute;
                else
                    out_.attributes[last].next = attribute;
                last = attribute;
            }
            if (c.pos() - listStart != listSize)
                Fail();
        }
        switch (c.u8()) {
        case kCloseEmpty:
            break;
        case kCloseStart:
            out_.elements[index].firstChild = content(c, dataStart + dataSize);
            break;
        default:
            Fail();
        }
        if (c.pos() - dataStart != dataSize)
            Fail();
        describe(out_.elements[index]);
        --depth_;
        return index;
    }

    // The element's tags and what its children hold.
    void describe(Element& element) {
        element.startTag = addText(u"<");
        copyText(element.name);
        element.startTag.length += element.name.length;
        element.endTag = addText(u"</");
        copyText(element.name);
        out_.pool.append(u">\n");
        element.endTag.length += element.name.length + 2;
        for (std::uint32_t i = element.firstChild; i != kNone; i = out_.pieces[i].next) {
            const Piece::Kind kind = out_.pieces[i].kind;
            element.substitutions += kind == Piece::Kind::Substitution;
            element.cdata = element.cdata || kind == Piece::Kind::CData;
            element.valuePieces += kind == Piece::Kind::Substitution || kind == Piece::Kind::Text ||
                                   kind == Piece::Kind::CharRef || kind == Piece::Kind::EntityRef;
        }
    }

    std::uint32_t attribute(Cursor& c) {
        c.u8();
        const auto index = std::uint32_t(out_.attributes.size());
        out_.attributes.emplace_back();
        out_.attributes[index].name = name(c);
        Chain chain(out_);
        Piece piece;
        while (!c.atEnd() && valuePiece(c, piece)) {
            out_.attributes[index].substitutions += piece.kind == Piece::Kind::Substitution;
            chain.add(piece);
            piece = Piece();
        }
        out_.attributes[index].firstPiece = chain.first();
        return index;
    }

    // Pieces up to the end-element token. The reference reader also ends them at the
    // empty-element token, and without any token where the element's stated size runs out.
    std::uint32_t content(Cursor& c, std::size_t statedEnd) {
        Chain chain(out_);
        const bool reference = owner_.faults_.reference;
        for (;;) {
            if (reference && c.pos() == statedEnd)
                return chain.first();
            const std::uint8_t token = c.peek();
            if (token == kEndElement || (token == kCloseEmpty && reference)) {
                c.u8();
                return chain.first();
            }
            if (baseToken(token) == kEof || baseToken(token) == kFragmentHeader)
                Fail();
            chain.add(contentPiece(c));
        }
    }

    std::uint32_t templateInstance(Cursor& c) {
        enter();
        if (reading_)
            reading_->otherTemplates = true;
        c.u8();
        c.u8();  // unknown
        c.u32(); // template identifier
        const std::uint32_t definitionOffset = c.u32();
        if (definitionOffset == c.pos()) {
            c.skip(4 + 16); // next definition, GUID
            const std::uint32_t size = c.u32();
            if (c.pos() > recordEnd_ || size > recordEnd_ - c.pos())
                Fail(); // a definition stored here lies in the record
            c.skip(size);
        }
        TemplateInstance instance;
        instance.definition = &owner_.templateAt(definitionOffset, depth_);
        const std::uint32_t count = c.u32();
        if (count > c.left() / 4)
            Fail();
        instance.firstValue = std::uint32_t(out_.values.size());
        instance.valueCount = count;
        // Each value's size and type, then the values one after another.
        const std::uint8_t* descriptor = c.bytes(std::size_t(count) * 4).data();
        out_.values.resize(instance.firstValue + count);
        out_.types.resize(instance.firstValue + count);
        Value* value = out_.values.data() + instance.firstValue;
        std::uint8_t* type = out_.types.data() + instance.firstValue;
        std::size_t offset = c.pos();
        for (std::uint32_t i = 0; i < count; ++i, descriptor += 4) {
            value[i].size = Le16(descriptor);
            value[i].type = type[i] = descriptor[2];
            value[i].offset = std::uint32_t(offset);
            offset += value[i].size;
        }
        c.skip(offset - c.pos());
        const auto index = std::uint32_t(out_.instances.size());
        out_.instances.push_back(instance);
        --depth_;
        return index;
    }

    ChunkParser& owner_;
    Fragment& out_;
    unsigned depth_;
    bool dependencyIds_; // element starts carry a dependency identifier
    std::size_t recordEnd_;
    BodyReading* reading_;
};

void ChunkParser::parse(std::size_t begin, std::size_t end, Fragment& out, bool nested,
                        unsigned depth) {
    out.clear();
    if (!nested)
        recordEnd_ = end;
    // The reference reader reads the tokens and values of a record or of a value on past their
    // end, to the chunk's; only a template definition stored in an instance must lie in the
    // record.
    Cursor c(chunk_, begin, faults_.reference ? chunk_.size() : end);
    out.firstPiece =
        Run(*this, out, depth, false, faults_.reference ? recordEnd_ : end).document(c, !nested);
}

const Template& ChunkParser::templateAt(std::uint32_t offset, unsigned depth) {
    const auto found = templates_.find(offset);
    if (found != templates_.end()) {
        if (!found->second)
            Fail();
        return *found->second;
    }
    if (std::shared_ptr<const Template> kept = keptTemplate(offset, depth))
        return *(templates_[offset] = std::move(kept));
    // Marked as failed first, so a template that refers to itself fails instead of looping.
    // The body runs to its end-of-file token; its stated size only says where the instance's
    // values start when the definition is stored in the instance.
    auto& slot = templates_[offset];
    Cursor body(chunk_, offset, chunk_.size());
    body.skip(4 + 16 + 4); // next definition, GUID, size
    auto made = std::make_shared<Template>();
    BodyReading reading;
    made->body.firstPiece =
        Run(*this, made->body, depth, true, body.end(), store_ ? &reading : nullptr)
            .document(body, true);
    slot = made;
    if (store_ && !reading.otherTemplates)
        keepTemplate(offset, std::uint32_t(body.pos()), depth, reading, std::move(made));
    return *slot;
}

namespace {

// What a reader's store keeps at most: a few megabytes, some hundreds of templates.
constexpr std::size_t kMaxKeptBytes = std::size_t(2) << 20;

std::uint64_t keyOf(const std::uint8_t* guidAndSize) {
    std::uint64_t key = 1469598103934665603ULL;
    for (int i = 0; i < 20; ++i)
        key = (key ^ guidAndSize[i]) * 1099511628211ULL;
    return key;
}

} // namespace

// A template kept from an earlier chunk that this chunk's bytes at `offset` define too: the same
// bytes from the GUID to the end of the body, but for the offsets of names, which must name the
// same names (those in the body by the same place in it); and nested no deeper than the walk
// allows from `depth`.
std::shared_ptr<const Template> ChunkParser::keptTemplate(std::uint32_t offset, unsigned depth) {
    if (!store_ || store_->faults_.reference != faults_.reference || offset > chunk_.size() ||
        chunk_.size() - offset < 24)
        return nullptr;
    const std::uint8_t* start = chunk_.data() + offset;
    const auto found = store_->kept_.find(keyOf(start + 4));
    if (found == store_->kept_.end())
        return nullptr;
    for (const TemplateStore::Kept& kept : found->second) {
        if (depth + kept.levels > kMaxDepth || kept.bytes.size() > chunk_.size() - offset - 4)
            continue;
        bool same = true;
        std::size_t from = 0; // of the bytes kept
        for (const TemplateStore::NameField& field : kept.names) {
            const std::size_t at = field.at - 4;
            same = std::memcmp(start + 4 + from, kept.bytes.data() + from, at - from) == 0;
            if (!same)
                break;
            from = at + 4;
            const std::uint32_t target = Le32(start + field.at);
            if (field.inside) {
                same = target == offset + field.target;
            } else {
                try {
                    same = nameAt(target).text == field.text;
                } catch (const Damaged&) {
                    same = false;
                }
            }
            if (!same)
                break;
        }
        if (same && std::memcmp(start + 4 + from, kept.bytes.data() + from,
                                kept.bytes.size() - from) == 0) {
            ++store_->taken_;
            return kept.definition;
        }
    }
    return nullptr;
}

// Keeps a template parsed from [offset, end) of this chunk for later chunks, unless a name it
// takes from its own bytes could read differently there (its text under another name's offset).
void ChunkParser::keepTemplate(std::uint32_t offset, std::uint32_t end, unsigned depth,
                               const BodyReading& reading,
                               std::shared_ptr<const Template> definition) {
    TemplateStore::Kept kept;
    kept.bytes.assign(chunk_.begin() + offset + 4, chunk_.begin() + end);
    kept.levels = reading.deepest > depth ? reading.deepest - depth : 0;
    for (const BodyReading::NameUse& use : reading.names) {
        TemplateStore::NameField field;
        field.at = use.at - offset;
        const Name& name = nameAt(use.target);
        field.inside = use.target >= offset && use.target + std::size_t(name.storedSize) <= end;
        if (field.inside)
            field.target = use.target - offset;
        else
            field.text = name.text;
        kept.names.push_back(std::move(field));
    }
    std::sort(kept.names.begin(), kept.names.end(),
              [](const auto& a, const auto& b) { return a.at < b.at; });
    for (const TemplateStore::NameField& field : kept.names) {
        if (!field.inside)
            continue;
        // The name's length and text, from 6 bytes in, must not lie under a name's offset.
        const std::uint32_t textAt = field.target + 6;
        const std::uint32_t textEnd = field.target + nameAt(offset + field.target).storedSize;
        for (const TemplateStore::NameField& other : kept.names) {
            if (other.at < textEnd && other.at + 4 > textAt)
                return;
        }
    }
    const std::size_t size = kept.bytes.size() + kept.names.size() * 16;
    if (store_->keptBytes_ + size > kMaxKeptBytes) {
        store_->kept_.clear();
        store_->keptBytes_ = 0;
    }
    store_->keptBytes_ += size;
    kept.definition = std::move(definition);
    store_->kept_[keyOf(kept.bytes.data())].push_back(std::move(kept));
}

// A name's text runs to its first NUL, which should follow its stated length; the stored size
// covers the stated length and one unit more.
const ChunkParser::Name& ChunkParser::nameAt(std::uint32_t offset) {
    const auto found = names_.find(offset);
    if (found != names_.end())
        return found->second;
    Cursor c(chunk_, offset, chunk_.size());
    c.skip(4 + 2); // next name in the hash bucket, hash
    const std::size_t units = std::size_t(c.u16()) + 1;
    Name name;
    Utf16Buffer text;
    AppendUtf16(WithoutTerminator(c.bytes(units * 2), 2), !faults_.reference, faults_, text);
    name.text = text.toString();
    name.storedSize = std::uint32_t(8 + units * 2);
    return names_.emplace(offset, std::move(name)).first->second;
}

} // namespace rillview::evtx
