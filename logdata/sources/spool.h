#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logdata/sources/bytesource.h"
#include "platform/diskspace.h"

namespace rillview {

// Asks a producer thread to stop; its file descriptor becomes readable then, so the thread can
// wait for it beside its input in one poll.
class StopSignal {
public:
    StopSignal(); // throws Error
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Request();
    bool Requested() const { return requested_.load(std::memory_order_acquire); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> requested_{false};
};

// A file of the data folder that a producer fills with a log as it arrives (a stream copied, the
// journal rendered), read meanwhile as a regular file by every source opened on it. Created
// new, never through a link, readable by its owner alone; removed with the spool. One producer
// thread writes; any thread reads.
class Spool {
public:
    // Creates the file at `path`; `label` names the log in messages ("standard input"). Throws
    // FileError when the file exists or cannot be created, or its disk's space cannot be read.
    Spool(QString path, QString label);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const QString& path() const { return path_; }
    const QString& label() const { return label_; }

    // The producer's side. Each returns false when the spool stopped (at the free-space reserve,
    // or on a write error): its state says why, and nothing more is taken.
    // Appends bytes.
    bool Write(const char* bytes, std::size_t size);
    // Moves what `fd` has ready into the spool, at most `limit` bytes, without blocking: through
    // splice from a pipe, else read. `got` is what was taken; 0 with true means the end of the
    // stream, -1 that nothing was ready. A read error stops the spool and says so.
    bool TakeFrom(int fd, std::size_t limit, qint64& got);
    // The log arrived whole (`message` says so), or stopped before its end.
    void End(const QString& message);
    void Stop(const QString& message);
    // Tells readers that bytes arrived (after a run of writes, not for each).
    void Notify();
    // Whether what was there at the open is still being copied (see ArrivalState); tells readers.
    void SetCatchingUp(bool catchingUp);

    // The readers' side.
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) const; // throws FileError
    FileIdentity Identity() const;                                               // throws FileError
    qint64 Size() const { return size_.load(std::memory_order_acquire); }
    ArrivalState State() const;
    void SetNotice(std::function<void()> notice);

private:
    // How much of `want` bytes may be written before the reserve; 0 stops the spool.
    std::size_t Room(std::size_t want);
    void Wrote(std::size_t size);
    void StopWriting(int error);
    void Finish(ArrivalState::Phase phase, const QString& message);

    const QString path_;
    const QString label_;
    const QString folder_;
    int fd_ = -1;
    std::atomic<qint64> size_{0};
    SpaceReserve reserve_;
    qint64 lookedAt_ = 0; // the size when the free space was last read
    bool spliceFailed_ = false;
    std::vector<char> buffer_;
    mutable std::mutex stateMutex_;
    ArrivalState state_;
    std::mutex noticeMutex_;
    std::function<void()> notice_;
};

// A spool and the thread that fills it: the thread starts with the object and is stopped and
// joined, and the spool's file removed, when the object goes. Sources opened on it keep it.
class SpooledLog {
public:
    // Runs on the producer's thread; returns when the log ended, the spool stopped or `stop` was
    // requested.
    using Producer = std::function<void(Spool& spool, const StopSignal& stop)>;
    // `keep` lives as long as the spool (the claim on its name in the data folder).
    SpooledLog(std::unique_ptr<Spool> spool, Producer producer,
               std::shared_ptr<const void> keep = nullptr);
    ~SpooledLog();
    SpooledLog(const SpooledLog&) = delete;
    SpooledLog& operator=(const SpooledLog&) = delete;

    Spool& spool() const { return *spool_; }

private:
    std::shared_ptr<const void> keep_;
    std::unique_ptr<Spool> spool_;
    StopSignal stop_;
    std::thread thread_;
};

// Where a spool goes: its path, and what to keep while it lasts (the claim on the name).
struct SpoolName {
    SpoolName(QString where, std::shared_ptr<const void> claim = nullptr) // NOLINT: a path is one
        : path(std::move(where)), keep(std::move(claim)) {}
    QString path;
    std::shared_ptr<const void> keep;
};

// Opens sources on a spooled log: named by its label, followed through its spool's file.
SharedOpener SpoolOpener(std::shared_ptr<SpooledLog> log);

} // namespace rillview
