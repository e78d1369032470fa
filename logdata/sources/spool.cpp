/*
 * Copies a log into a new file while it is being read: one thread appends through Spool, and
 * readers use the same descriptor at offsets of their own. The published size is also the next
 * write position, and it moves on only after the bytes are written. Each write is first cut to the
 * disk space left above the reserve, and the first end or stop fixes the final state. SpooledLog
 * ties the producer thread to the spool; the opener and its sources share it, so thread and file
 * last until the last of them goes.
 */
#include "logdata/sources/spool.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/filename.h"
#include "platform/readonlyfile.h"

namespace rillview {

namespace {

// The most that one TakeFrom moves and the size of its copy buffer, so whatever Room grants there
// fits the buffer.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Tells errors of the spool's own disk (full, over quota, file too large) from those of the input:
// TakeFrom stops on these and tries a plain read after others.
bool IsWriteError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO;
}

} // namespace

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw Error(QStringLiteral("Cannot start reading: %1.").arg(SystemText(errno)));
}

StopSignal::~StopSignal() {
    ::close(fd_);
}

void StopSignal::Request() {
    // The flag goes up before the descriptor wakes the thread, so a thread that returns from its
    // poll finds Requested() true.
    requested_.store(true, std::memory_order_release);
    const quint64 one = 1;
    // Nothing here reads the counter back, so the descriptor stays readable after the first
    // request. A write refused because the counter is full leaves it readable too, so the result
    // is dropped.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

// reserve_ is built from folder_, which must stay declared before it. The disk is looked at before
// the file is created, so a failure there leaves no file behind.
Spool::Spool(QString path, QString label)
    : path_(std::move(path)), label_(std::move(label)), folder_(QFileInfo(path_).absolutePath()),
      reserve_(folder_) {
    // O_EXCL refuses any name already taken, a symbolic link included.
    fd_ = ::open(NativeFileName(path_).constData(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A constructor that throws runs no destructor, so a file that already stood at this path is
    // not unlinked.
    if (fd_ < 0)
        throw FileError(
            QStringLiteral("Cannot create the spool \"%1\" for %2: %3.")
                .arg(DisplayFileName(path_), DisplayFileName(label_), SystemText(errno)));
}

Spool::~Spool() {
    ::close(fd_);
    ::unlink(NativeFileName(path_).constData());
}

std::size_t Spool::Room(std::size_t want) {
    // The disk is looked at again after every MiB written (by anyone: other writers count too);
    // what was written since is taken from the space it showed.
    try {
        if (Size() - lookedAt_ >= SpaceReserve::kLookEvery) {
            reserve_ = SpaceReserve(folder_);
            lookedAt_ = Size();
        }
    } catch (const Error& error) {
        // When the free space cannot be read, the copy ends instead of going on without a limit.
        Stop(error.message());
        return 0;
    }
    // The space last seen, less the reserve and what this spool wrote since. With 10 MiB
    // available, 8 MiB reserved and 0.5 MiB written since, 1.5 MiB is left, and a want of 4 MiB
    // gets 1.5 MiB.
    const qint64 room = reserve_.space().available - reserve_.reserve() - (Size() - lookedAt_);
    if (room <= 0) {
        Stop(QStringLiteral("The copy of %1 stopped at %2, to keep %3 free on the disk of %4 (%5 "
                            "free). The lines so far stay.")
                 .arg(DisplayFileName(label_), ByteSizeText(Size()),
                      ByteSizeText(reserve_.reserve()), DisplayFileName(folder_),
                      ByteSizeText(std::max<qint64>(0, reserve_.space().available))));
        return 0;
    }
    return std::size_t(std::min<qint64>(qint64(want), room));
}

void Spool::Wrote(std::size_t size) {
    // Only the producer changes the size, so a load and a store are enough. The release pairs with
    // the acquire in Size(): a reader that sees the new size finds the bytes below it written.
    size_.store(size_.load(std::memory_order_relaxed) + qint64(size), std::memory_order_release);
}

void Spool::StopWriting(int error) {
    Stop(QStringLiteral("The copy of %1 stopped at %2: cannot write \"%3\": %4. The lines so far "
                        "stay.")
             .arg(DisplayFileName(label_), ByteSizeText(Size()), DisplayFileName(path_),
                  SystemText(error)));
}

bool Spool::Write(const char* bytes, std::size_t size) {
    while (size > 0) {
        // Checked on each round, so nothing is appended once the spool has ended or stopped.
        if (State().phase != ArrivalState::Phase::Arriving)
            return false;
        const std::size_t room = Room(size);
        if (room == 0)
            return false;
        // A short write is no error: the size moves by what was taken, and the next round asks
        // Room again for the rest.
        const ssize_t n = ::pwrite(fd_, bytes, room, off_t(Size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            StopWriting(errno);
            return false;
        }
        Wrote(std::size_t(n));
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

bool Spool::TakeFrom(int fd, std::size_t limit, qint64& got) {
    got = -1;
    if (State().phase != ArrivalState::Phase::Arriving)
        return false;
    const std::size_t room = Room(std::min(limit, kChunkBytes));
    if (room == 0)
        return false;
    if (!spliceFailed_) {
        loff_t at = Size();
        // The input gets no offset, as a pipe has none. A result of 0 is the end of the stream and
        // is passed on as `got` 0.
        const ssize_t n = ::splice(fd, nullptr, fd_, &at, room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n >= 0) {
            got = n;
            Wrote(std::size_t(n));
            return true;
        }
        if (errno == EAGAIN || errno == EINTR)
            return true;
        if (IsWriteError(errno)) {
            StopWriting(errno);
            return false;
        }
        spliceFailed_ = true; // not a pipe, or a file system without splice: copy
    }
    if (buffer_.empty())
        buffer_.resize(kChunkBytes);
    ssize_t n;
    // Waits when `fd` is a blocking descriptor with nothing ready; only a non-blocking one answers
    // EAGAIN.
    do
        n = ::read(fd, buffer_.data(), room);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN)
            return true;
        Stop(QStringLiteral("Reading %1 failed after %2: %3. The lines so far stay.")
                 .arg(DisplayFileName(label_), ByteSizeText(Size()), SystemText(errno)));
        return false;
    }
    got = n;
    // At the end of the stream n is 0 and Write returns true at once, which gives the caller the
    // promised 0 with true.
    return Write(buffer_.data(), std::size_t(n));
}

// The first ending wins: a later End or Stop changes neither phase nor message and sends no
// notice.
void Spool::Finish(ArrivalState::Phase phase, const QString& message) {
    {
        const std::lock_guard lock(stateMutex_);
        if (state_.phase != ArrivalState::Phase::Arriving)
            return;
        state_ = {phase, message, false};
    }
    // Called after stateMutex_ is released, so the listener can ask State() without a deadlock.
    Notify();
}

void Spool::End(const QString& message) {
    Finish(ArrivalState::Phase::Ended, message);
}

void Spool::Stop(const QString& message) {
    Finish(ArrivalState::Phase::Stopped, message);
}

void Spool::SetCatchingUp(bool catchingUp) {
    {
        const std::lock_guard lock(stateMutex_);
        state_.catchingUp = catchingUp;
    }
    Notify();
}

// The listener runs under noticeMutex_, so once SetNotice returns, the old listener is not called
// again. The mutex is not recursive: a listener must not call SetNotice or Notify itself.
void Spool::Notify() {
    const std::lock_guard lock(noticeMutex_);
    if (notice_)
        notice_();
}

void Spool::SetNotice(std::function<void()> notice) {
    const std::lock_guard lock(noticeMutex_);
    notice_ = std::move(notice);
    // Bytes or the end may have come before anyone listened: a new listener looks once.
    if (notice_)
        notice_();
}

ArrivalState Spool::State() const {
    const std::lock_guard lock(stateMutex_);
    return state_;
}

std::size_t Spool::ReadAt(ByteOffset offset, char* buffer, std::size_t size) const {
    return ReadDescriptorAt(fd_, offset.value(), buffer, size,
                            QStringLiteral("the spool \"%1\" of %2")
                                .arg(DisplayFileName(path_), DisplayFileName(label_)));
}

FileIdentity Spool::Identity() const {
    const FileIdentity identity = FileIdentityOfDescriptor(fd_);
    if (!identity.valid())
        throw FileError(
            QStringLiteral("Cannot read the spool \"%1\" of %2: %3.")
                .arg(DisplayFileName(path_), DisplayFileName(label_), SystemText(errno)));
    return identity;
}

SpooledLog::SpooledLog(std::unique_ptr<Spool> spool, Producer producer,
                       std::shared_ptr<const void> keep)
    : keep_(std::move(keep)), spool_(std::move(spool)) {
    // Started in the body, when spool_ and stop_ are built, because the producer uses both at
    // once.
    thread_ = std::thread([this, producer = std::move(producer)] { producer(*spool_, stop_); });
}

SpooledLog::~SpooledLog() {
    // The producer must return on this request, or the join waits for good. The members then go in
    // reverse order: spool_ removes its file before keep_ gives up the claim on its name.
    stop_.Request();
    thread_.join();
}

namespace {

class SpoolSource : public ByteSource {
public:
    explicit SpoolSource(std::shared_ptr<const SpooledLog> log) : log_(std::move(log)) {}
    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        return log_->spool().ReadAt(offset, buffer, size);
    }
    FileIdentity Identity() const override { return log_->spool().Identity(); }
    QString Name() const override { return log_->spool().label(); }
    bool ConcurrentReads() const override { return true; } // pread on the spool's descriptor

private:
    std::shared_ptr<const SpooledLog> log_;
};

class SpoolLogOpener : public SourceOpener {
public:
    explicit SpoolLogOpener(std::shared_ptr<SpooledLog> log) : log_(std::move(log)) {}
    std::unique_ptr<ByteSource> Open() const override {
        return std::make_unique<SpoolSource>(log_);
    }
    FileIdentity Identity() const override {
        try {
            return log_->spool().Identity();
        } catch (const Error&) {
            // An unreadable spool gives a default identity here, while SpoolSource lets the error
            // through.
            return {};
        }
    }
    QString Name() const override { return log_->spool().label(); }
    bool Exists() const override { return true; }
    std::optional<ArrivalState> Arrival() const override { return log_->spool().State(); }
    void SetArrivalNotice(std::function<void()> notice) const override {
        log_->spool().SetNotice(std::move(notice));
    }
    QString ChangePath() const override { return log_->spool().path(); }

private:
    std::shared_ptr<SpooledLog> log_;
};

} // namespace

SharedOpener SpoolOpener(std::shared_ptr<SpooledLog> log) {
    return std::make_shared<SpoolLogOpener>(std::move(log));
}

} // namespace rillview
