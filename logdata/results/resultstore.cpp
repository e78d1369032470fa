#include "logdata/results/resultstore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "logdata/text/linecount.h"

namespace rillview {

namespace {

constexpr std::size_t kMaxSamples = 256;

} // namespace

void LineRefStore::AddChunk() {
    void* chunk = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (!chunk)
        throw std::bad_alloc();
    // Only advice: without huge pages the chunk works the same, a page at a time.
    ::madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
    chunks_.emplace_back(static_cast<LineRef*>(chunk), [](LineRef* p) { std::free(p); });
}

qint64 EstimatedLineCost(qsizetype length) {
    // Qt's array header, the UTF-16 units with their terminator, malloc's chunk header, rounded
    // to malloc's 16-byte granule; the list slot is counted twice for the list's growth slack.
    const qint64 block = 16 + 2 * (qint64(length) + 1) + 8;
    const qint64 chunk = std::max<qint64>(32, (block + 15) & ~qint64(15));
    return chunk + 2 * qint64(sizeof(QString));
}

void ResultStore::Start(SharedOpener opener, const ReadMode& mode) {
    clear();
    opener_ = std::move(opener);
    mode_ = mode;
    keepsTexts_ = !mode.raw && mode.encoding == TextEncoding::Utf7;
    identity_ = opener_->Identity();
}

void ResultStore::Seal() {
    if (keepsTexts_ || !opener_)
        return;
    const FileIdentity now = opener_->Identity();
    if (!Holds(now)) {
        identity_ = {};
        return;
    }
    identity_ = now;
    samples_.clear();
    // A compressed log is not rewritten in place with its compressed size, its text's size and
    // its time all kept, and every sample would inflate from an access point at each check.
    if (identity_.packedSize > 0)
        return;
    const std::size_t count = refs_.size();
    const std::size_t step = std::max<std::size_t>(1, count / kMaxSamples);
    try {
        std::unique_ptr<ByteSource> source;
        for (std::size_t i = 0; i < count; i += step) {
            const ByteOffset offset = refs_[i].byteOffset;
            if (offset.value() <= 0)
                continue;
            if (!source)
                source = opener_->Open();
            samples_.push_back({offset, CheckpointFingerprint(*source, offset)});
        }
    } catch (const Error&) {
        identity_ = {}; // gone already: nothing can be read back
    }
}

bool ResultStore::Holds(const FileIdentity& now) const {
    if (!identity_.valid())
        return false;
    if (now == identity_)
        return true;
    return acceptsAppends_ && now.device == identity_.device && now.inode == identity_.inode &&
           now.size >= identity_.size;
}

void ResultStore::NoteGrown() {
    if (keepsTexts_ || !opener_)
        return;
    const FileIdentity now = opener_->Identity();
    identity_ = Holds(now) ? now : FileIdentity{};
}

void ResultStore::DropTextsFrom(LineNumber line) {
    while (!textLines_.empty() && textLines_.back() >= line) {
        used_ -= EstimatedLineCost(texts_.back().size());
        texts_.removeLast();
        textLines_.pop_back();
    }
}

void ResultStore::clear() {
    opener_.reset();
    keepsTexts_ = false;
    identity_ = {};
    refs_.clear();
    texts_.clear();
    textLines_.clear();
    samples_.clear();
    budget_ = std::numeric_limits<qint64>::max();
    used_ = 0;
    reserved_ = 0;
    sharedUse_.reset();
    acceptsAppends_ = false;
}

bool ResultStore::Admit(qint64 cost) {
    if (sharedUse_) {
        // The shared total is taken in grants of many results, not one by one: the stores of a
        // search's workers would otherwise contend for it at every line.
        constexpr qint64 kGrant = 64 * 1024;
        if (cost > reserved_) {
            const qint64 grant = std::max(cost, kGrant);
            if (sharedUse_->fetch_add(grant, std::memory_order_relaxed) + grant > budget_) {
                sharedUse_->fetch_sub(grant - cost, std::memory_order_relaxed);
                if (sharedUse_->load(std::memory_order_relaxed) > budget_) {
                    sharedUse_->fetch_sub(cost, std::memory_order_relaxed);
                    return false;
                }
                used_ += cost;
                return true;
            }
            reserved_ += grant;
        }
        reserved_ -= cost;
        used_ += cost;
        return true;
    }
    if (cost > budget_ - used_)
        return false;
    used_ += cost;
    return true;
}

qint64 ResultStore::AppendShifted(const ResultStore& other, qint64 lineShift) {
    const qint64 room = sharedUse_ ? other.size() : (budget_ - used_) / kBytesPerReference;
    const qint64 count = std::min(other.size(), std::max<qint64>(0, room));
    if (sharedUse_) {
        qint64 taken = 0;
        while (taken < count &&
               Append({other.ref(taken).lineNumber + lineShift, other.ref(taken).byteOffset}))
            ++taken;
        return taken;
    }
    for (qint64 i = 0; i < count; ++i) {
        const LineRef& ref = other.ref(i);
        refs_.push_back({ref.lineNumber + lineShift, ref.byteOffset});
    }
    used_ += count * kBytesPerReference;
    return count;
}

bool ResultStore::Append(const LineRef& ref) {
    if (!Admit(kBytesPerReference))
        return false;
    refs_.push_back(ref);
    return true;
}

bool ResultStore::AppendText(QString text, LineNumber line) {
    if (!Admit(EstimatedLineCost(text.size())))
        return false;
    texts_.append(std::move(text));
    textLines_.push_back(line);
    return true;
}

} // namespace rillview
