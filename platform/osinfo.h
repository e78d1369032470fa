#pragma once

#include <QString>

namespace rillview {

// What the Windows version values say about a system.
struct WindowsVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
    bool server = false;
    bool is64Bit = false;
    bool serverR2 = false;       // the SM_SERVERR2 metric is non-zero
    QString displayVersion;      // DisplayVersion, else ReleaseId; empty when neither is known
    int updateBuildRevision = 0; // UBR
    int servicePackMajor = 0;
};

// The Windows product name for a version, build and product type.
QString WindowsProductName(const WindowsVersion& version);

// The full description in one of the three layouts (display version, plain, service pack).
QString WindowsOsDescription(const WindowsVersion& version);

// "64-bit Edition" or "32-bit Edition".
QString EditionText(bool is64Bit);

// The Linux description in the plain layout: PRETTY_NAME from osReleaseText, " (Version ",
// the kernel's major.minor, ", Build ", its patch level, ", ", the edition, ")".
QString LinuxOsDescription(const QByteArray& osReleaseText, const QString& kernelRelease,
                           bool is64Bit);

// This machine's description, from /etc/os-release (else /usr/lib/os-release) and uname.
QString CurrentOsDescription();

} // namespace rillview
