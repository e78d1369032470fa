/*
 * Turns an errno value into the Windows error code for the same failure, touching the disk only to
 * tell a missing file from a missing folder.
 */
#include "platform/winerror.h"

#include <cerrno>

#include <QDir>
#include <QFileInfo>

namespace rillview {

std::uint32_t WinErrorFromErrno(int error, const QString& path) {
    switch (error) {
    case ENOENT:
        return QFileInfo(path).absoluteDir().exists() ? winerror::FileNotFound
                                                      : winerror::PathNotFound;
    case ENOTDIR:
    case ELOOP:
        return winerror::PathNotFound;
    case ENAMETOOLONG:
        return winerror::FilenameTooLong;
    case EACCES:
    case EPERM:
    case EISDIR:
        return winerror::AccessDenied;
    case EMFILE:
    case ENFILE:
        return winerror::TooManyOpenFiles;
    case ENOMEM:
        return winerror::NotEnoughMemory;
    // Any other value ends here, even 0, so call this only after a failure.
    default:
        return winerror::ReadFault;
    }
}

} // namespace rillview
