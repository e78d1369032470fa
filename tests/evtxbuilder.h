#pragma once

// Builds small .evtx files byte by byte, so that a test can hold exactly the binary XML it
// means: elements, attributes, text, references and substitutions in a template, and the
// values a record gives them. Names and templates are stored where first used, as Windows
// stores them.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace testevtx {

inline QByteArray Le16(quint16 v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 2);
}
inline QByteArray Le32(quint32 v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 4);
}
inline QByteArray Le64(quint64 v) {
    return QByteArray(reinterpret_cast<const char*>(&v), 8);
}
inline QByteArray Utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

struct Value {
    quint8 type;
    QByteArray bytes;
};

// A chunk being written: 512 bytes of header first, then records.
class Chunk {
public:
    Chunk() : bytes_(512, '\0') {}
    int pos() const { return int(bytes_.size()); }
    void put(const QByteArray& bytes) { bytes_ += bytes; }
    void patch32(int at, quint32 v) { bytes_.replace(at, 4, Le32(v)); }
    QByteArray& bytes() { return bytes_; }

private:
    QByteArray bytes_;
};

// Binary XML tokens, written at the end of a chunk.
class Writer {
public:
    Writer(Chunk& chunk, bool dependencyIds) : chunk_(chunk), dependencyIds_(dependencyIds) {}

    void raw(const QByteArray& bytes) { chunk_.put(bytes); }
    void fragmentHeader() { raw(QByteArray("\x0f\x01\x01\x00", 4)); }
    void eof() { raw(QByteArray(1, '\0')); }

    // A name stored here, where it is used; returns where it is stored.
    int name(const QString& text) {
        const int at = chunk_.pos() + 4;
        raw(Le32(quint32(at)));
        raw(Le32(0) + Le16(0) + Le16(quint16(text.size())) + Utf16(text) + Le16(0));
        return at;
    }
    // An element named by the name stored at `storedName` when it is not -1, else by `element`
    // stored here; returns where its name is stored.
    int open(const QString& element, bool withAttributes = false, int storedName = -1) {
        raw(QByteArray(1, withAttributes ? '\x41' : '\x01'));
        if (dependencyIds_)
            raw(Le16(0xffff));
        sizes_.push_back(chunk_.pos());
        raw(Le32(0));
        const int named = storedName >= 0 ? storedName : chunk_.pos() + 4;
        if (storedName >= 0)
            raw(Le32(quint32(storedName)));
        else
            name(element);
        attributeList_ = -1;
        if (withAttributes) {
            attributeList_ = chunk_.pos();
            raw(Le32(0));
        }
        return named;
    }
    void attribute(const QString& attributeName, bool more = false) {
        raw(QByteArray(1, more ? '\x46' : '\x06'));
        name(attributeName);
    }
    void closeStart() {
        endAttributes();
        raw(QByteArray(1, '\x02'));
    }
    void closeEmpty() {
        endAttributes();
        raw(QByteArray(1, '\x03'));
        endElement();
    }
    void end() { endWith('\x04'); }
    // Ends an element with `token` in place of the end-element token, or with no token when it
    // is 0: damage, to see how a reader takes it. The stated size covers what was written.
    void endWith(char token) {
        if (token)
            raw(QByteArray(1, token));
        endElement();
    }
    void text(const QString& value, bool more = false) {
        raw(QByteArray(1, more ? '\x45' : '\x05') + QByteArray(1, '\x01') +
            Le16(quint16(value.size())) + Utf16(value));
    }
    void substitution(quint16 index, quint8 type, bool optional = false) {
        raw(QByteArray(1, optional ? '\x0e' : '\x0d') + Le16(index) + QByteArray(1, char(type)));
    }
    void charRef(quint16 code) { raw(QByteArray(1, '\x08') + Le16(code)); }
    void entityRef(const QString& entity) {
        raw(QByteArray(1, '\x09'));
        name(entity);
    }
    void cdata(const QString& value) {
        raw(QByteArray(1, '\x07') + Le16(quint16(value.size())) + Utf16(value));
    }
    void pi(const QString& target, const QString& data) {
        raw(QByteArray(1, '\x0a'));
        name(target);
        raw(QByteArray(1, '\x0b') + Le16(quint16(data.size())) + Utf16(data));
    }
    // A template instance whose definition is stored here; returns the definition's offset for
    // later instances.
    int templateInstance(const std::function<void(Writer&)>& body,
                         const std::vector<Value>& values) {
        const int definition = templateDefinition(body);
        templateValues(values);
        return definition;
    }
    // A template instance whose values are written in place by `values`, each with its type:
    // values of binary XML hold offsets in the chunk, so they are written where they lie.
    void templateInstanceInPlace(
        const std::function<void(Writer&)>& body,
        const std::vector<std::pair<quint8, std::function<void(Writer&)>>>& values) {
        templateDefinition(body);
        raw(Le32(quint32(values.size())));
        const int descriptors = chunk_.pos();
        raw(QByteArray(int(values.size()) * 4, '\0'));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int start = chunk_.pos();
            Writer value(chunk_, false);
            values[i].second(value);
            chunk_.patch32(descriptors + int(i) * 4,
                           quint32(chunk_.pos() - start) | quint32(values[i].first) << 16);
        }
    }
    void templateReference(int definition, const std::vector<Value>& values) {
        raw(QByteArray("\x0c\x01", 2) + Le32(0x1234) + Le32(quint32(definition)));
        templateValues(values);
    }

private:
    // The start of a template instance with its definition stored in it; returns the
    // definition's offset.
    int templateDefinition(const std::function<void(Writer&)>& body) {
        raw(QByteArray("\x0c\x01", 2) + Le32(0x1234));
        const int definition = chunk_.pos() + 4;
        raw(Le32(quint32(definition)) + Le32(0) + QByteArray(16, '\x11'));
        const int size = chunk_.pos();
        raw(Le32(0));
        Writer inner(chunk_, true);
        inner.fragmentHeader();
        body(inner);
        inner.eof();
        chunk_.patch32(size, quint32(chunk_.pos() - size - 4));
        return definition;
    }

    void endAttributes() {
        if (attributeList_ >= 0)
            chunk_.patch32(attributeList_, quint32(chunk_.pos() - attributeList_ - 4));
        attributeList_ = -1;
    }
    void endElement() {
        const int at = sizes_.back();
        sizes_.pop_back();
        chunk_.patch32(at, quint32(chunk_.pos() - at - 4));
    }
    void templateValues(const std::vector<Value>& values) {
        raw(Le32(quint32(values.size())));
        for (const Value& value : values)
            raw(Le16(quint16(value.bytes.size())) + QByteArray(1, char(value.type)) +
                QByteArray(1, '\0'));
        for (const Value& value : values)
            raw(value.bytes);
    }

    Chunk& chunk_;
    bool dependencyIds_;
    std::vector<int> sizes_;
    int attributeList_ = -1;
};

// Adds a record whose binary XML `body` writes; returns its offset.
inline int AddRecord(Chunk& chunk, quint64 id, const std::function<void(Writer&)>& body) {
    const int start = chunk.pos();
    chunk.put(Le32(0x2a2a) + Le32(0) + Le64(id) + Le64(132000000000000000ULL));
    Writer writer(chunk, false);
    body(writer);
    const int size = chunk.pos() - start + 4;
    chunk.put(Le32(quint32(size)));
    chunk.patch32(start + 4, quint32(size));
    return start;
}

// The chunk's header filled in and the chunk padded to 64 KiB. Checksums are left zero: readers
// do not check them.
inline QByteArray FinishChunk(Chunk& chunk, quint64 firstId, quint64 lastId, int lastRecord) {
    QByteArray bytes = chunk.bytes();
    const int freeSpace = int(bytes.size());
    bytes.append(65536 - bytes.size(), '\0');
    const QByteArray header = QByteArray("ElfChnk\0", 8) + Le64(firstId) + Le64(lastId) +
                              Le64(firstId) + Le64(lastId) + Le32(128) + Le32(quint32(lastRecord)) +
                              Le32(quint32(freeSpace));
    bytes.replace(0, header.size(), header);
    return bytes;
}

inline QByteArray FileOf(const std::vector<QByteArray>& chunks, bool dirty = false) {
    QByteArray header = QByteArray("ElfFile\0", 8) + Le64(0) + Le64(chunks.size() - 1) +
                        Le64(1000) + Le32(128) + Le16(1) + Le16(3) + Le16(4096) +
                        Le16(quint16(chunks.size()));
    header.append(120 - header.size(), '\0');
    header += Le32(dirty ? 1 : 0);
    header.append(4096 - header.size(), '\0');
    QByteArray file = header;
    for (const QByteArray& chunk : chunks)
        file += chunk;
    return file;
}

// One record: a template instance whose body is `body` with these values.
inline std::function<void(Writer&)> TemplateRecord(std::function<void(Writer&)> body,
                                                   std::vector<Value> values) {
    return [body = std::move(body), values = std::move(values)](Writer& w) {
        w.fragmentHeader();
        w.templateInstance(body, values);
        w.eof();
    };
}

// A file of one chunk holding one record per body.
inline QByteArray SingleChunkFile(const std::vector<std::function<void(Writer&)>>& records) {
    Chunk chunk;
    int last = 512;
    quint64 id = 0;
    for (const auto& record : records)
        last = AddRecord(chunk, ++id, record);
    return FileOf({FinishChunk(chunk, 1, id, last)});
}

} // namespace testevtx
