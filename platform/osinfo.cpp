/*
 * Turns version facts into one-line system descriptions, for Windows from a filled-in
 * WindowsVersion and for Linux from os-release text and a kernel release. The formatting functions
 * work on their arguments alone; CurrentOsDescription reads the files and uname and hands the
 * results to LinuxOsDescription. Both systems' descriptions end with the words of EditionText.
 */
#include "platform/osinfo.h"

#include <sys/utsname.h>

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace rillview {

QString WindowsProductName(const WindowsVersion& v) {
    // Folds major and minor into one key: 6.1 gives 61, 10.0 gives 100. A minor of 10 or more
    // would run into the next major, as 5.10 would give 60.
    const int version = v.major * 10 + v.minor;
    switch (version) {
    case 50:
        return "Windows 2000";
    case 51:
        return "Windows XP";
    case 52:
        if (!v.server && v.is64Bit)
            return "Windows XP";
        return v.serverR2 ? "Windows Server 2003 R2" : "Windows Server 2003";
    case 60:
        return v.server ? "Windows Server 2008" : "Windows Vista";
    case 61:
        return v.server ? "Windows Server 2008 R2" : "Windows 7";
    case 62:
        return v.server ? "Windows Server 2012" : "Windows 8";
    case 63:
        return v.server ? "Windows Server 2012 R2" : "Windows 8.1";
    case 100:
        // Version 10.0 is shared by several releases, so the build decides. Each limit is the
        // first build of the next name: 22000 is already Windows 11.
        if (!v.server)
            return v.build < 22000 ? "Windows 10" : "Windows 11";
        if (v.build < 17763)
            return "Windows Server 2016";
        if (v.build < 20348)
            return "Windows Server 2019";
        if (v.build < 26100)
            return "Windows Server 2022";
        return "Windows Server 2025";
    default:
        return "Windows";
    }
}

QString EditionText(bool is64Bit) {
    return is64Bit ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition");
}

QString WindowsOsDescription(const WindowsVersion& v) {
    const QString product = WindowsProductName(v);
    const QString edition = EditionText(v.is64Bit);
    if (!v.displayVersion.isEmpty())
        return QStringLiteral("%1 (Version %2, OS Build %3.%4, %5)")
            .arg(product, v.displayVersion)
            .arg(v.build)
            .arg(v.updateBuildRevision)
            .arg(edition);
    const QString rest = QStringLiteral(" (Version %1.%2, Build %3, %4)")
                             .arg(v.major)
                             .arg(v.minor)
                             .arg(v.build)
                             .arg(edition);
    if (v.servicePackMajor == 0)
        return product + rest;
    return product + QStringLiteral(" Service Pack %1").arg(v.servicePackMajor) + rest;
}

QString LinuxOsDescription(const QByteArray& osReleaseText, const QString& kernelRelease,
                           bool is64Bit) {
    QString name = QStringLiteral("Linux");
    // The loop does not stop at a match, so the last PRETTY_NAME that is not blank wins; without
    // one the name stays "Linux".
    for (const QByteArray& rawLine : osReleaseText.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        QString value = QString::fromUtf8(line.mid(12));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace("\\\\", "\\");
        if (!value.trimmed().isEmpty())
            name = value;
    }
    // "6.1.0-18-amd64": major 6, minor 1, patch level 0.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(kernelRelease);
    // A group that took no part in the match is captured as empty and becomes "0": "6.1" gives
    // patch level 0, and an empty release gives 0.0, Build 0.
    const auto part = [&m](int i) {
        return m.captured(i).isEmpty() ? QStringLiteral("0") : m.captured(i);
    };
    // One arg() call fills all five places in a single pass, so a "%2" inside the distribution's
    // name stays as text.
    return QStringLiteral("%1 (Version %2.%3, Build %4, %5)")
        .arg(name, part(1), part(2), part(3), EditionText(is64Bit));
}

QString CurrentOsDescription() {
    QByteArray osRelease;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            osRelease = file.read(64 * 1024);
            break;
        }
    }
    // When uname fails the kernel release is empty, and the description still comes out, with
    // zeros.
    utsname names{};
    const QString kernel = uname(&names) == 0 ? QString::fromUtf8(names.release) : QString();
    const QString arch = QSysInfo::currentCpuArchitecture();
    const bool is64Bit = arch == "x86_64" || arch == "arm64" || QSysInfo::WordSize == 64;
    return LinuxOsDescription(osRelease, kernel, is64Bit);
}

} // namespace rillview
