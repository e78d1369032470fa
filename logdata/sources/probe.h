#pragma once

#include <QByteArray>
#include <QString>

#include "logdata/sources/bytesource.h"
#include "logdata/sources/packing.h"

namespace rillview {

// Bytes of a file's start read when it is opened: enough for its packing and for the encoding
// hint, which then need not read them again.
constexpr qint64 kProbeBytes = 64 * 1024;

// The first bytes of a file, read once when it is opened, for everything that tells what it is:
// its packing, the opener it is read through, the encoding hint of a log read as it is.
struct LogProbe {
    QString path;
    QByteArray head;        // up to the bytes asked for; fewer for a shorter file
    bool readable = false;  // whether the file opened and read (its open says why not later)
    bool wholeFile = false; // whether `head` holds every byte the file had
    Packing packing() const { return PackingOf(head); }
};

// Reads up to `bytes` of the file at `path`; never throws (an unreadable file gives an empty
// probe, and the open that follows says why).
LogProbe ProbeLog(const QString& path, qint64 bytes = kProbeBytes);

// The opener for the file `probe` looked at: a gzip log is read as its text, any other as it is.
SharedOpener OpenerFor(const QString& path, const LogProbe& probe);

} // namespace rillview
