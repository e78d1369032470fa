#include "platform/evtx/binxml.h"

#include <algorithm>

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
    firstPiece = kNone;
}

// One pass over a run of binary XML, appending to one fragment.
class ChunkParser::Run {
public:
    Run(ChunkParser& owner, Fragment& out, unsigned depth, bool dependencyIds,
        std::size_t recordEnd)
        : owner_(owner), out_(out), depth_(depth), dependencyIds_(dependencyIds),
          recordEnd_(recordEnd) {}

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
        const std::uint32_t offset = c.u32();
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
            element.valuePieces += kind == Piece::Kind::Substitution ||
                                   kind == Piece::Kind::Text || kind == Piece::Kind::CharRef ||
                                   kind == Piece::Kind::EntityRef;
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
        for (std::uint32_t i = 0; i < count; ++i) {
            Value value;
            value.size = c.u16();
            value.type = c.u8();
            c.u8();
            out_.values.push_back(value);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            Value& value = out_.values[instance.firstValue + i];
            value.offset = std::uint32_t(c.pos());
            c.skip(value.size);
        }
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

const Fragment& ChunkParser::templateAt(std::uint32_t offset, unsigned depth) {
    const auto found = templates_.find(offset);
    if (found != templates_.end()) {
        if (!found->second)
            Fail();
        return *found->second;
    }
    // Marked as failed first, so a template that refers to itself fails instead of looping.
    // The body runs to its end-of-file token; its stated size only says where the instance's
    // values start when the definition is stored in the instance.
    auto& slot = templates_[offset];
    Cursor body(chunk_, offset, chunk_.size());
    body.skip(4 + 16 + 4); // next definition, GUID, size
    auto fragment = std::make_unique<Fragment>();
    fragment->firstPiece = Run(*this, *fragment, depth, true, body.end()).document(body, true);
    slot = std::move(fragment);
    return *slot;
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
