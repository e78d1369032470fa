#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace rillview {

// Stand-in for the Windows machine GUID. The raw machine ID must not leave the machine, so the
// GUID is derived from it for this application alone: HMAC-SHA256 keyed with the 16 ID bytes
// over a fixed application ID, the first 16 bytes made a version-4 UUID, in lower case 8-4-4-4-12.

// The GUID for one machine ID text (32 hex digits, blanks around it allowed). Throws Error when
// the text is not 32 hex digits.
QString MachineGuidFromId(const QByteArray& machineIdText);

// The GUID from the first of idFiles that can be read; empty when none can (missing, not a
// regular file, or unreadable). Throws Error when that file does not hold a machine ID.
QString MachineGuidFromFiles(const QStringList& idFiles);

// /etc/machine-id, then /var/lib/dbus/machine-id.
QStringList MachineIdFiles();

} // namespace rillview
