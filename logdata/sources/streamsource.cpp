#include "logdata/sources/streamsource.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/filename.h"

namespace rillview {

namespace {

constexpr std::size_t kTakeBytes = std::size_t(1) << 20;
// Bytes taken from a busy stream before readers are told: a notice per few MiB, not per write.
constexpr int kTakesPerNotice = 8;
// A larger pipe buffer lets a fast writer run on while the reader is briefly descheduled.
constexpr int kPipeBytes = 1 << 20;

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Owns a descriptor until the producer ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies the stream into the spool until it ends, the spool stops, or the owner stops it.
void CopyStream(int fd, Spool& spool, const StopSignal& stop, const QString& endMessage) {
    const Descriptor input(fd);
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes); // only pipes have one; a failure changes nothing
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            spool.Stop(QStringLiteral("Reading %1 failed: %2.")
                           .arg(DisplayFileName(spool.label()), SystemText(errno)));
            return;
        }
        if (waits[1].revents != 0 || stop.Requested())
            return;
        if (waits[0].revents & POLLNVAL) {
            spool.Stop(QStringLiteral("%1 cannot be read.").arg(DisplayFileName(spool.label())));
            return;
        }
        bool taken = false;
        for (int take = 0; take < kTakesPerNotice; ++take) {
            // A descriptor that blocks is read only when a poll says it will not.
            pollfd ready{fd, POLLIN, 0};
            if (take > 0 && ::poll(&ready, 1, 0) != 1)
                break;
            qint64 got = -1;
            if (!spool.TakeFrom(fd, kTakeBytes, got))
                return; // it says why
            if (got == 0) {
                spool.End(endMessage);
                return;
            }
            if (got < 0)
                break;
            taken = true;
        }
        if (taken)
            spool.Notify();
    }
}

SharedOpener Spooled(int fd, const QString& label, const SpoolName& name,
                     const QString& endMessage) {
    std::unique_ptr<Spool> spool;
    try {
        spool = std::make_unique<Spool>(name.path, label);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return SpoolOpener(std::make_shared<SpooledLog>(
        std::move(spool),
        [fd, endMessage](Spool& into, const StopSignal& stop) {
            CopyStream(fd, into, stop, endMessage);
        },
        name.keep));
}

} // namespace

QString StandardInputLabel() {
    return QStringLiteral("standard input");
}

SharedOpener SharedStandardInput(const std::function<SpoolName()>& claim) {
    static std::mutex mutex;
    static std::weak_ptr<const SourceOpener> shared;
    const std::lock_guard lock(mutex);
    if (SharedOpener opener = shared.lock())
        return opener;
    SharedOpener opener = OpenStandardInput(claim());
    shared = opener;
    return opener;
}

bool IsNamedPipe(const QString& path) {
    struct stat info {};
    return ::stat(NativeFileName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

SharedOpener OpenStream(int fd, const QString& label, const SpoolName& spool) {
    return Spooled(fd, label, spool, QStringLiteral("The stream %1 ended.").arg(label));
}

SharedOpener OpenStandardInput(const SpoolName& spool) {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw FileError(QStringLiteral("Cannot read standard input: %1.").arg(SystemText(errno)));
    return Spooled(fd, StandardInputLabel(), spool, QStringLiteral("Standard input ended."));
}

SharedOpener OpenNamedPipe(const QString& path, const SpoolName& spool) {
    // Without O_NONBLOCK the open would wait for a writer; the poll waits instead.
    const int fd =
        ::open(NativeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw FileError(QStringLiteral("Cannot open the pipe \"%1\": %2.")
                            .arg(DisplayFileName(path), SystemText(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        throw FileError(QStringLiteral("\"%1\" is not a named pipe.").arg(DisplayFileName(path)));
    }
    return Spooled(fd, path, spool,
                   QStringLiteral("The pipe %1 ended.").arg(DisplayFileName(path)));
}

} // namespace rillview
