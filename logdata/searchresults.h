#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "logdata/copytext.h"
#include "logdata/textencoding.h"
#include "platform/errors.h"

namespace rillview {

// Where a matching line lies in the searched file: enough to read it again.
struct LineRef {
    qint64 lineNumber; // 0-based, as the search counted the file's lines
    qint64 byteOffset; // first byte of the line; kUndecodableLine for a line read as empty
};
// A line the search could not decode and took as empty: its text is empty, never read again.
constexpr qint64 kUndecodableLine = -1;

// Line references in chunks of 2 MiB, each asked of the kernel as one huge page where it allows:
// ten million references would otherwise cost 40,000 first touches of fresh 4 KiB pages.
// Copies share the chunks: a copy sees only the references it was made with, and the original
// only ever writes past them, so a copy is a fixed snapshot at the cost of a few pointers.
class LineRefStore {
public:
    void push_back(const LineRef& ref) {
        if ((size_ & kChunkMask) == 0 && size_ >> kChunkShift == chunks_.size())
            AddChunk();
        chunks_[size_ >> kChunkShift].get()[size_ & kChunkMask] = ref;
        ++size_;
    }
    const LineRef& operator[](std::size_t index) const {
        return chunks_[index >> kChunkShift].get()[index & kChunkMask];
    }
    std::size_t size() const { return size_; }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }

private:
    static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
    static constexpr std::size_t kChunkShift = 17; // 2 MiB / 16 bytes
    static constexpr std::size_t kChunkMask = (std::size_t(1) << kChunkShift) - 1;
    static_assert(sizeof(LineRef) << kChunkShift == kChunkBytes);
    void AddChunk();

    std::vector<std::shared_ptr<LineRef>> chunks_;
    std::size_t size_ = 0;
};

// The file behind the results changed since the search, so its lines can no longer be trusted.
class StaleResultsError : public Error {
public:
    using Error::Error;
};

} // namespace rillview

// The lines a search found, in file order. Each is kept as a reference into the file (16 bytes)
// and read back when it is shown, copied or saved; only UTF-7, whose byte offsets are lost in
// decoding, keeps the texts themselves. Reading checks first that the file is still the one
// searched (same size, modification time and identity, and the same bytes before a sample of
// the lines); otherwise it refuses with StaleResultsError. A copy is a cheap, fixed snapshot.
class SearchResultList {
public:
    SearchResultList() = default;
    // Rows held as the texts given, as a UTF-7 search holds its results.
    static SearchResultList OfTexts(QStringList texts);

    // Starts an empty set for `path` read with `mode`, taking the file's state now. A file that
    // cannot be examined gives an empty set that refuses every read.
    void Start(const QString& path, const ReadMode& mode);
    // Notes the file's state after the pass: what the rows are read against from now on.
    void Seal();
    void clear();

    // True when matching lines are kept as text rather than as references.
    bool keepsTexts() const { return keepsTexts_; }
    void Append(const rillview::LineRef& ref);
    void AppendText(QString text);

    qint64 size() const { return keepsTexts_ ? qint64(texts_.size()) : qint64(refs_.size()); }
    bool isEmpty() const { return size() == 0; }
    const rillview::LineRef& ref(qint64 index) const { return refs_[size_t(index)]; }
    // Bytes one result takes in memory, texts aside.
    static constexpr qint64 kBytesPerReference = sizeof(rillview::LineRef);

    // Whether the file still holds the lines the search found.
    bool IsCurrent() const;
    // The whole text of result `index`, read from the file when needed. Throws
    // StaleResultsError when the file changed, FileError when it cannot be read, and Error
    // naming the limit when the line holds more than `byteLimit` bytes (when not negative).
    QString at(qint64 index, qint64 byteLimit = -1) const;
    QString operator[](qint64 index) const { return at(index); }
    QString last() const { return at(size() - 1); }
    // Reads the texts of results first..last (clipped) into the row cache, for the list to show;
    // a row past the row limit is held cut, with the marker.
    void Prefetch(qint64 first, qint64 last) const;
    // The text of a row as the list shows it, or nullptr when it is not cached.
    const QString* Cached(qint64 index) const;
    // A row as the list shows it: from the cache, else read alone (the data hint reads the rows
    // on screen ahead); empty past the end.
    QString Row(qint64 index) const;

    // Calls `visit` with every whole result text in order, reading the file once front to back.
    // A line of more than `byteLimit` bytes (when not negative) stops it with an error.
    void ForEachText(const std::function<void(const QString&)>& visit, qint64 byteLimit = -1) const;
    // Calls `visit` with every row as the list shows it (a line past the row limit cut, with the
    // marker), in order, reading the file once front to back.
    void ForEachRow(const std::function<void(const QString&)>& visit) const;
    // The selected results in row order, joined by CR LF, under `byteLimit` (see RowTextJoiner);
    // with `finalBreak` the last one is followed by CR LF too.
    QString SelectedText(const rillview::RowRanges& selection, qint64 byteLimit,
                         bool finalBreak = true) const;
    QStringList Texts() const;
    QStringList RowTexts() const;

private:
    struct FileState {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileState&) const = default;
    };
    struct Sample {
        qint64 offset;
        quint64 fingerprint;
    };
    class Reader;

    static FileState StateOf(const QString& path);
    // Every line in order, whole (under `byteLimit`) or as the list shows it.
    void StreamLines(bool asRows, qint64 byteLimit,
                     const std::function<void(const QString&)>& visit) const;
    void ThrowUnlessCurrent() const;
    void RememberInCache(qint64 index, const QString& text) const;

    QString path_;
    ReadMode mode_;
    bool keepsTexts_ = false;
    FileState state_;
    rillview::LineRefStore refs_;
    QStringList texts_;
    std::vector<Sample> samples_; // fingerprints of the bytes before some result lines

    // The rows the list showed last, so that painting never reads the file.
    mutable std::map<qint64, QString> cache_;
};
