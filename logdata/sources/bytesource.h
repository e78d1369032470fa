#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "logdata/units.h"
#include "platform/readonlyfile.h"

namespace rillview {

// The bytes of a log, read at offsets. The line reader, the counting, the range reader and the
// search read only through this. One source serves one thread: each operation opens its own
// from the log's opener, so a refill on the window's thread and a job on its worker never share
// one (a followed file held open is shared through SharedSource: its reads are thread-safe).
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to `size` bytes at `offset`; fewer only at the end. Throws FileError.
    virtual std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) = 0;
    // The size now, and the state the changed-file rule compares. Throw FileError.
    virtual FileIdentity Identity() const = 0;
    qint64 Size() const { return Identity().size; }
    // How messages name the log, and what tells two logs apart.
    virtual QString Name() const = 0;
    // The reads that follow go front to back.
    virtual void AdviseSequential() {}
    // Whether reads from several threads at once are safe (a plain file's, a memory log's), so
    // that one pass can read stretches of the log in parallel.
    virtual bool ConcurrentReads() const { return false; }
    // How a pass reports progress: the whole, and how far a pass that has read up to `offset`
    // got, in one unit. Bytes of the log, unless its size is known only at its end (compressed
    // bytes taken, then).
    virtual qint64 ProgressTotal() const { return Size(); }
    virtual qint64 ProgressAt(ByteOffset offset) const { return offset.value(); }
};

// How a log that arrives while it is shown (a stream copied into a spool, the journal) stands.
struct ArrivalState {
    enum class Phase { Arriving, Ended, Stopped };
    Phase phase = Phase::Arriving;
    QString message; // why it ended or stopped, as a sentence; empty while it arrives
    // What was there at the open is still being copied (the journal's past entries).
    bool catchingUp = false;
};

// What is kept of a log between operations: enough to open it again. No file is held open
// between operations (but a followed one, see LoadedLog::Hold); each opens a source of its own.
// What a source learns that every later open can use (a compressed source's inflate
// checkpoints) belongs here, shared by the sources it opens, so an opener is safe to use from
// several threads at once.
class SourceOpener {
public:
    virtual ~SourceOpener() = default;
    virtual std::unique_ptr<ByteSource> Open() const = 0; // throws FileError
    // The log's identity now without opening it; invalid when it cannot be examined.
    virtual FileIdentity Identity() const = 0;
    virtual QString Name() const = 0;
    // What reading the log through to its end found damaged, as a message that says where its
    // text stops; empty while nothing is known to be.
    virtual QString Damage() const { return {}; }
    // Whether anything is at the log's name at all (an unreadable file is; a deleted one not).
    virtual bool Exists() const = 0;

    // A log that arrives while it is shown says how it stands; a file says nothing.
    virtual std::optional<ArrivalState> Arrival() const { return std::nullopt; }
    // Has `notice` called, on the thread the log arrives on, after bytes arrived or the arrival
    // ended; as often as that happens, so the callee gathers them. An empty one stops it: once
    // that returns, no call is under way.
    virtual void SetArrivalNotice(std::function<void()> notice) const { (void)notice; }
    // The local file whose change events tell that the log changed: the log itself, or the
    // spool it arrives in; empty when there is none (a remote file), and only a look tells.
    virtual QString ChangePath() const { return Name(); }
};
using SharedOpener = std::shared_ptr<const SourceOpener>;

// The one place that decides which kind of source a path is read through: a gzip file (by its
// first bytes, whatever its name) is read as its text, anything else as it is. A caller that read
// the first bytes already passes them (probe.h) instead of reading them again.
SharedOpener OpenerFor(const QString& path);
// The file at `path` read as it is.
SharedOpener PlainFileOpener(const QString& path);
inline std::unique_ptr<ByteSource> OpenSource(const QString& path) {
    return OpenerFor(path)->Open();
}

// A regular file on disk, opened without blocking.
class PlainFileSource : public ByteSource {
public:
    explicit PlainFileSource(const QString& path) : file_(path) {}
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        return file_.ReadAt(offset.value(), buffer, size);
    }
    FileIdentity Identity() const override { return file_.Identity(); }
    QString Name() const override { return file_.path(); }
    void AdviseSequential() override { file_.AdviseSequential(); }
    bool ConcurrentReads() const override { return true; }

private:
    ReadOnlyFile file_;
};

// The first `limit` bytes of another source: reads stop there, while the identity stays the
// log's own (its real size), so that checkpoints and the changed-file rule see the log as it is.
// A count or a search of a growing log reads through one, so that it ends where it was told to.
class LimitedSource : public ByteSource {
public:
    LimitedSource(ByteSource& inner, ByteOffset limit) : inner_(&inner), limit_(limit) {}
    LimitedSource(std::unique_ptr<ByteSource> inner, ByteOffset limit)
        : owned_(std::move(inner)), inner_(owned_.get()), limit_(limit) {}
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override;
    FileIdentity Identity() const override { return inner_->Identity(); }
    QString Name() const override { return inner_->Name(); }
    void AdviseSequential() override { inner_->AdviseSequential(); }
    bool ConcurrentReads() const override { return inner_->ConcurrentReads(); }

private:
    std::unique_ptr<ByteSource> owned_;
    ByteSource* inner_;
    ByteOffset limit_;
};

// One more reader of a source several share, which stays open while any of them reads. Only
// for sources whose reads are safe from several threads at once (a plain file's, a memory log's).
class SharedSource : public ByteSource {
public:
    explicit SharedSource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        return inner_->ReadAt(offset, buffer, size);
    }
    FileIdentity Identity() const override { return inner_->Identity(); }
    QString Name() const override { return inner_->Name(); }
    bool ConcurrentReads() const override { return inner_->ConcurrentReads(); }

private:
    std::shared_ptr<ByteSource> inner_;
};

// Opens the log, read up to `limit` bytes when that is not negative. Throws FileError.
std::unique_ptr<ByteSource> OpenUpTo(const SourceOpener& opener, ByteOffset limit);

} // namespace rillview
