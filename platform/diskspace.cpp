/*
 * Reports a file system's space and judges whether a growing file may go on. DiskSpaceOf asks the
 * replaceable probe, or statvfs when none is set; SpaceReserve answers from its last look.
 */
#include "platform/diskspace.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>

#include "platform/errors.h"

namespace rillview {

namespace {

DiskSpaceProbe& Probe() {
    static DiskSpaceProbe probe;
    return probe;
}

DiskSpace SystemDiskSpace(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        throw FileError(
            QStringLiteral("Cannot tell the free space of the file system of \"%1\": %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // f_blocks and f_bavail count in f_frsize units; f_bsize stands in when that is zero.
    const qint64 unit = qint64(info.f_frsize ? info.f_frsize : info.f_bsize);
    return DiskSpace{qint64(info.f_bavail) * unit, qint64(info.f_blocks) * unit};
}

} // namespace

DiskSpace DiskSpaceOf(const QString& path) {
    return Probe() ? Probe()(path) : SystemDiskSpace(path);
}

void SetDiskSpaceProbe(DiskSpaceProbe probe) {
    Probe() = std::move(probe);
}

qint64 DiskReserve(const DiskSpace& space) {
    // A 10 GiB file system keeps 0.5 GiB free; from 20 GiB on the reserve stays at 1 GiB.
    return std::min<qint64>(qint64(1) << 30, std::max<qint64>(space.size, 0) / 20);
}

SpaceReserve::SpaceReserve(const QString& folder)
    : folder_(folder), space_(DiskSpaceOf(folder)), reserve_(DiskReserve(space_)) {}

bool SpaceReserve::Allows(qint64 more) const {
    return space_.available - std::max<qint64>(more, 0) >= reserve_;
}

bool SpaceReserve::StillAllows(qint64 written) {
    // Between looks the answer rests on the old figure; the reserve itself is not worked out
    // again.
    if (written - lookedAt_ >= kLookEvery) {
        lookedAt_ = written;
        space_ = DiskSpaceOf(folder_);
    }
    return Allows(0);
}

QString ByteSizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1);
}

} // namespace rillview
