#include "platform/readonlyfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/errors.h"
#include "platform/filename.h"

namespace rillview {

namespace {

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

FileIdentity IdentityFromStat(const struct stat& info) {
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Why a file that is not a regular one cannot be read as a log, or empty when it is regular.
QString NotRegularProblem(const QString& path, mode_t mode) {
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("\"%1\" is a folder, not a file.").arg(path);
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "a special file";
    return QStringLiteral("\"%1\" is %2, not a regular file: only regular files can be opened.")
        .arg(path, QLatin1StringView(kind));
}

} // namespace

FileIdentity FileIdentityOf(const QString& path) {
    struct stat info {};
    if (::stat(NativeFileName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return IdentityFromStat(info);
}

ReadOnlyFile::ReadOnlyFile(const QString& path) : path_(path) {
    if (path.isEmpty())
        throw FileError(QStringLiteral("No file name was given."));
    const QByteArray name = NativeFileName(path);
    // Non-blocking so that a FIFO or device cannot hang the open; what the descriptor turns out
    // to be is checked on the descriptor itself, so a path swapped after any earlier check is
    // still caught.
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) {
        const int error = errno;
        // A socket cannot be opened at all (ENXIO); say what it is rather than the bare error.
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
            throw FileError(NotRegularProblem(path, info.st_mode));
        throw FileError(
            QStringLiteral("Cannot open the file \"%1\": %2.").arg(path, SystemErrorText(error)));
    }
    struct stat info {};
    const QString problem =
        ::fstat(fd_, &info) != 0
            ? QStringLiteral("Cannot open the file \"%1\": %2.").arg(path, SystemErrorText(errno))
            : NotRegularProblem(path, info.st_mode);
    if (!problem.isEmpty()) {
        ::close(fd_);
        throw FileError(problem);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

ReadOnlyFile::~ReadOnlyFile() {
    ::close(fd_);
}

std::size_t ReadOnlyFile::ReadAt(qint64 offset, char* buffer, std::size_t size) {
    return ReadDescriptorAt(fd_, offset, buffer, size,
                            QStringLiteral("the file \"%1\"").arg(path_));
}

FileIdentity FileIdentityOfDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return IdentityFromStat(info);
}

std::size_t ReadDescriptorAt(int fd, qint64 offset, char* buffer, std::size_t size,
                             const QString& what) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, off_t(offset + qint64(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(
                QStringLiteral("Cannot read %1: %2.").arg(what, SystemErrorText(errno)));
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

FileIdentity ReadOnlyFile::Identity() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw FileError(
            QStringLiteral("Cannot read the file \"%1\": %2.").arg(path_, SystemErrorText(errno)));
    return IdentityFromStat(info);
}

void ReadOnlyFile::AdviseSequential() {
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

} // namespace rillview
