/*
 * Takes an exclusive flock on a file without waiting and hands back an object that keeps the
 * descriptor, and with it the lock, open. Take opens, locks, then checks that the path still leads
 * to the locked inode, because a lock on an unlinked file keeps nobody out.
 */
#include "platform/filelock.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filename.h"

namespace rillview {

namespace {

bool SameInode(int fd, const QByteArray& name) {
    struct stat held {
    }, named{};
    // lstat looks at the path itself, so a link put there since the open counts as a different
    // file.
    if (::fstat(fd, &held) != 0 || ::lstat(name.constData(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

FileLock::~FileLock() {
    ::close(fd_); // lets the lock go
}

std::unique_ptr<FileLock> FileLock::TryTake(const QString& path) {
    return Take(path, true);
}

std::unique_ptr<FileLock> FileLock::TryTakeExisting(const QString& path) {
    return Take(path, false);
}

std::unique_ptr<FileLock> FileLock::Take(const QString& path, bool create) {
    const QByteArray name = NativeFileName(path);
    // A cleaner may remove the file between our open and our lock: then try the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
        const int fd = ::open(name.constData(), flags, 0600);
        if (fd < 0)
            return nullptr;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (SameInode(fd, name))
            return std::unique_ptr<FileLock>(new FileLock(path, fd));
        ::close(fd);
        // Without create, a file removed or replaced meanwhile counts as missing; only the
        // creating call goes round again.
        if (!create)
            return nullptr;
    }
    return nullptr;
}

void FileLock::RemoveFile() {
    ::unlink(NativeFileName(path_).constData());
}

} // namespace rillview
