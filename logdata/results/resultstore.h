#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"
#include "logdata/units.h"
#include "platform/errors.h"

namespace rillview {

// Where a matching line lies in the searched log: enough to read it again.
struct LineRef {
    LineNumber lineNumber; // as the search counted the log's lines
    ByteOffset byteOffset; // first byte of the line; kUndecodableLine for a line read as empty
};
// A line the search could not decode and took as empty: its text is empty, never read again.
constexpr ByteOffset kUndecodableLine{-1};

// Line references: the first few thousand in a small chunk, so that a search with a few results
// costs little; the rest in chunks of 2 MiB, each asked of the kernel as one huge page where it
// allows: ten million references would otherwise cost 40,000 first touches of fresh 4 KiB pages.
// Copies share the chunks: a copy sees only the references it was made with, and the original
// only ever writes past them, so a copy is a fixed snapshot at the cost of a few pointers.
class LineRefStore {
public:
    void push_back(const LineRef& ref) {
        if (size_ < kFirstCount) {
            if (!first_)
                first_ = std::make_shared<LineRef[]>(kFirstCount);
            first_[size_] = ref;
        } else {
            const std::size_t index = size_ - kFirstCount;
            if ((index & kChunkMask) == 0 && index >> kChunkShift == chunks_.size())
                AddChunk();
            chunks_[index >> kChunkShift].get()[index & kChunkMask] = ref;
        }
        ++size_;
    }
    const LineRef& operator[](std::size_t index) const {
        if (index < kFirstCount)
            return first_[index];
        index -= kFirstCount;
        return chunks_[index >> kChunkShift].get()[index & kChunkMask];
    }
    std::size_t size() const { return size_; }
    void clear() {
        first_.reset();
        chunks_.clear();
        size_ = 0;
    }

private:
    static constexpr std::size_t kFirstCount = 4096; // 64 KiB
    static constexpr std::size_t kChunkBytes = std::size_t(2) << 20;
    static constexpr std::size_t kChunkShift = 17; // 2 MiB / 16 bytes
    static constexpr std::size_t kChunkMask = (std::size_t(1) << kChunkShift) - 1;
    static_assert(sizeof(LineRef) << kChunkShift == kChunkBytes);
    void AddChunk();

    std::shared_ptr<LineRef[]> first_;
    std::vector<std::shared_ptr<LineRef>> chunks_;
    std::size_t size_ = 0;
};

// What one result kept as text is taken to cost: its UTF-16 payload, the string's header and
// allocator overhead, and its slot in the list (with the list's growth slack).
qint64 EstimatedLineCost(qsizetype length);

// The lines a search found, stored: each as a reference into the log (16 bytes), or, for UTF-7,
// whose byte offsets are lost in decoding, as its text and line number. Beside them, what the
// log was when the search ended (its identity and the fingerprints of the bytes before a sample
// of the lines), so that a reader can tell whether it still holds them, and the memory budget
// the results may not pass. A copy is a cheap, fixed snapshot.
class ResultStore {
public:
    struct Sample {
        ByteOffset offset;
        quint64 fingerprint;
    };
    static constexpr qint64 kBytesPerReference = sizeof(LineRef);

    // Starts an empty set for the log read with `mode`, taking its state now. A log that cannot
    // be examined gives a set that no reader trusts.
    void Start(SharedOpener opener, const ReadMode& mode);
    // The bytes the results may take (16 a reference, the estimated cost of a text); unlimited
    // until set.
    void SetBudget(qint64 bytes) { budget_ = bytes; }
    // Counts the results against a total that several stores share (the stretches of one
    // search), the budget being the whole's.
    void ShareBudget(std::shared_ptr<std::atomic<qint64>> used) { sharedUse_ = std::move(used); }
    // Notes the log's state after the pass: what the lines are read against from now on. A log
    // that changed during the pass is trusted by no reader.
    void Seal();
    void clear();

    // While a log is followed, one that only grew still holds the lines found: appended lines
    // are searched and added as they come.
    void SetAcceptsAppends(bool accepts) { acceptsAppends_ = accepts; }
    bool acceptsAppends() const { return acceptsAppends_; }
    // Whether the log, in state `now`, still holds the lines as far as its identity tells: the
    // state noted, or, while appends are accepted, the same file grown.
    bool Holds(const FileIdentity& now) const;
    // Takes the log's state now as the one searched, once its appended lines were searched.
    void NoteGrown();
    // Drops the texts held of lines from `line` on: a line found while still unfinished, to be
    // taken again whole.
    void DropTextsFrom(LineNumber line);

    bool keepsTexts() const { return keepsTexts_; }
    // Takes one more result while the budget allows; false, taking nothing, once it would pass.
    bool Append(const LineRef& ref);
    bool AppendText(QString text, LineNumber line);
    // Takes the references of `other` in order, their line numbers moved on by `lineShift`,
    // while the budget allows; returns how many it took.
    qint64 AppendShifted(const ResultStore& other, qint64 lineShift);

    qint64 size() const { return keepsTexts_ ? qint64(texts_.size()) : qint64(refs_.size()); }
    const LineRef& ref(qint64 index) const { return refs_[std::size_t(index)]; }
    const QString& text(qint64 index) const { return texts_[index]; }
    LineNumber lineNumber(qint64 index) const {
        return keepsTexts_ ? textLines_[std::size_t(index)] : ref(index).lineNumber;
    }

    const SharedOpener& opener() const { return opener_; }
    const ReadMode& mode() const { return mode_; }
    // The log's identity when the search ended; invalid when it changed during the search.
    const FileIdentity& identity() const { return identity_; }
    const std::vector<Sample>& samples() const { return samples_; }

private:
    bool Admit(qint64 cost);

    SharedOpener opener_;
    ReadMode mode_;
    bool keepsTexts_ = false;
    FileIdentity identity_;
    LineRefStore refs_;
    QStringList texts_;
    std::vector<LineNumber> textLines_;
    std::vector<Sample> samples_;
    qint64 budget_ = std::numeric_limits<qint64>::max();
    qint64 used_ = 0;
    std::shared_ptr<std::atomic<qint64>> sharedUse_;
    qint64 reserved_ = 0; // of the shared total, taken and not yet used
    bool acceptsAppends_ = false;
};

} // namespace rillview
