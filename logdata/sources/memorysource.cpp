/*
 * Serves a log kept in memory through the source and opener interfaces that files on disk use.
 * Opener and sources share one MemoryLog and forward their calls to it, so a change to the log
 * shows at once in sources already open. The log's mutex guards its bytes, inode, time stamp and
 * removed flag.
 */
#include "logdata/sources/memorysource.h"

#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace rillview {

namespace {

// Relaxed order is enough, since only the numbers' uniqueness matters; the first log gets 1.
quint64 NextInode() {
    static std::atomic<quint64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::shared_ptr<const MemoryLog> log) : log_(std::move(log)) {}
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        return log_->ReadAt(offset, buffer, size);
    }
    // ReadAt takes its offset as an argument and the log locks each read, so no position is
    // shared.
    bool ConcurrentReads() const override { return true; }
    FileIdentity Identity() const override { return log_->Identity(); }
    QString Name() const override { return log_->Name(); }

private:
    std::shared_ptr<const MemoryLog> log_;
};

class MemoryOpener : public SourceOpener {
public:
    explicit MemoryOpener(std::shared_ptr<MemoryLog> log) : log_(std::move(log)) {}
    std::unique_ptr<ByteSource> Open() const override {
        if (!log_->Exists())
            throw FileError(QStringLiteral("Cannot open %1: it does not exist.").arg(log_->Name()));
        return std::make_unique<MemorySource>(log_);
    }
    FileIdentity Identity() const override { return log_->Identity(); }
    QString Name() const override { return log_->Name(); }
    bool Exists() const override { return log_->Exists(); }

private:
    std::shared_ptr<MemoryLog> log_;
};

} // namespace

MemoryLog::MemoryLog(QString name, QByteArray bytes)
    : name_(std::move(name)), bytes_(std::move(bytes)), inode_(NextInode()) {}

// Callers hold mutex_, which is not recursive, so this must not lock. Counting up tells apart even
// changes made in the same instant.
void MemoryLog::Touch() {
    ++modifiedNs_;
}

void MemoryLog::Append(QByteArrayView bytes) {
    const std::lock_guard lock(mutex_);
    bytes_.append(bytes);
    Touch();
}

void MemoryLog::Truncate(qint64 size) {
    const std::lock_guard lock(mutex_);
    // A negative size empties the log; one beyond the end leaves the bytes alone, yet the time
    // still moves on.
    bytes_.truncate(qsizetype(std::max<qint64>(0, size)));
    Touch();
}

void MemoryLog::Rewrite(QByteArrayView bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ = bytes.toByteArray();
    Touch();
}

void MemoryLog::Replace(QByteArrayView bytes) {
    const std::lock_guard lock(mutex_);
    // Refilled in place: a fuzzer replaces the log for every input.
    bytes_.truncate(0);
    bytes_.append(bytes);
    // Sources already open read the new bytes too; only the identity tells them of the swap.
    inode_ = NextInode();
    removed_ = false;
    Touch();
}

void MemoryLog::SetModifiedNs(qint64 modifiedNs) {
    const std::lock_guard lock(mutex_);
    // Later changes count on from here: after 5, the next one gives 6.
    modifiedNs_ = modifiedNs;
}

void MemoryLog::Remove() {
    const std::lock_guard lock(mutex_);
    removed_ = true;
}

bool MemoryLog::Exists() const {
    const std::lock_guard lock(mutex_);
    return !removed_;
}

QByteArray MemoryLog::Bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t MemoryLog::ReadAt(ByteOffset offset, char* buffer, std::size_t size) const {
    const std::lock_guard lock(mutex_);
    if (removed_)
        throw FileError(QStringLiteral("Cannot read %1: it was deleted.").arg(name_));
    // With 10 bytes, a read of 5 at offset 8 gets 2; at offset 50 it starts at 10 and gets 0, the
    // end.
    const qint64 from = std::clamp<qint64>(offset.value(), 0, bytes_.size());
    const std::size_t got = std::min<std::size_t>(size, std::size_t(bytes_.size() - from));
    if (got > 0)
        std::memcpy(buffer, bytes_.constData() + from, got);
    return got;
}

FileIdentity MemoryLog::Identity() const {
    const std::lock_guard lock(mutex_);
    if (removed_)
        return {};
    return {0, inode_, qint64(bytes_.size()), modifiedNs_};
}

SharedOpener MemoryLog::Opener(std::shared_ptr<MemoryLog> log) {
    return std::make_shared<MemoryOpener>(std::move(log));
}

} // namespace rillview
