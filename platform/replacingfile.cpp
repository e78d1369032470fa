/*
 * Writes a file under a temporary name beside its target and renames it into place. open() has to
 * succeed before commit() can, and the destructor clears away what was not committed.
 */
#include "platform/replacingfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "platform/filename.h"

namespace rillview {

ReplacingFile::ReplacingFile(const QString& target) : target_(target) {}

ReplacingFile::~ReplacingFile() {
    if (isOpen())
        close();
    // part_ is empty until mkostemp has made a file, so a failed creation removes nothing.
    if (!committed_ && !part_.isEmpty())
        ::unlink(NativeFileName(part_).constData());
}

bool ReplacingFile::open() {
    QByteArray pattern = NativeFileName(target_) + ".XXXXXX";
    // mkostemp creates with O_CREAT | O_EXCL: a name that exists, a link too, is never opened.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        failure_ = QString::fromLocal8Bit(std::strerror(errno));
        setErrorString(failure_);
        return false;
    }
    // mkostemp has filled in the X's, so pattern now holds the real name.
    part_ = FileNameFromNative(pattern);
    if (!QFile::open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool ReplacingFile::commit() {
    if (!isOpen())
        return false;
    if (!flush())
        return false;
    close();
    // When the rename fails, committed_ stays false and the destructor still removes the part
    // file.
    if (std::rename(NativeFileName(part_).constData(), NativeFileName(target_).constData()) != 0) {
        failure_ = QString::fromLocal8Bit(std::strerror(errno));
        setErrorString(failure_);
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace rillview
