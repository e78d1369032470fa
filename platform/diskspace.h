#pragma once

#include <QString>

#include <functional>

namespace rillview {

// The space of one file system, in bytes: what an unprivileged writer may still use, and its size.
struct DiskSpace {
    qint64 available = 0;
    qint64 size = 0;
};

// The space of the file system that holds `path` (a folder, or a file in it). Throws FileError
// naming the path when the system cannot tell.
DiskSpace DiskSpaceOf(const QString& path);

// Replaces the look-up of DiskSpaceOf, for tests that fake a small or full file system; an
// empty function restores the system's (statvfs). Not for use while writers run.
using DiskSpaceProbe = std::function<DiskSpace(const QString& path)>;
void SetDiskSpaceProbe(DiskSpaceProbe probe);

// What a writer of a file Rillview makes for itself (an unpacked log, a spool) leaves free on its
// file system: 1 GiB or 5 % of its size, whichever is less.
qint64 DiskReserve(const DiskSpace& space);

// The reserve of the file system a file is written to, looked at before the writing and again as
// it grows (once per MiB written), so that a compressed bomb or an endless pipe stops before the
// disk is full.
class SpaceReserve {
public:
    // Looks at the file system of `folder` once. Throws as DiskSpaceOf does.
    explicit SpaceReserve(const QString& folder);

    // Whether `more` bytes still fit above the reserve, by the last look.
    bool Allows(qint64 more) const;
    // Called with the bytes written so far after each write: looks again once a MiB more has
    // been written since the last look; false once the space left is below the reserve.
    bool StillAllows(qint64 written);

    const DiskSpace& space() const { return space_; }
    qint64 reserve() const { return reserve_; }
    const QString& folder() const { return folder_; }

    static constexpr qint64 kLookEvery = qint64(1) << 20;

private:
    QString folder_;
    DiskSpace space_;
    qint64 reserve_ = 0;
    qint64 lookedAt_ = 0;
};

// Sizes as a message gives them: "1.5 GiB".
QString ByteSizeText(qint64 bytes);

} // namespace rillview
