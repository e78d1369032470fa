#include "platform/machineguid.h"

#include <optional>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include "platform/errors.h"

namespace rillview {

namespace {

// Our application ID; changing it changes every installation's GUID.
constexpr char ApplicationId[] = "\x6b\x2e\x91\x0c\xd4\x57\x4a\x83\x9f\x1e\x35\xc0\x7a\x68\xe2\x4d";

bool IsHexDigits(const QByteArray& text) {
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

// The start of the file's text; nothing when it is missing, not a regular file (a FIFO would
// block the open) or cannot be read, all of which count as a key that cannot be opened.
std::optional<QByteArray> ReadIdFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.read(256);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return text;
}

} // namespace

QString MachineGuidFromId(const QByteArray& machineIdText) {
    const QByteArray text = machineIdText.trimmed();
    if (text.size() != 32 || !IsHexDigits(text))
        throw Error(QStringLiteral("The machine ID is not 32 hexadecimal digits."));
    const QByteArray key = QByteArray::fromHex(text);
    QByteArray digest = QMessageAuthenticationCode::hash(
        QByteArray(ApplicationId, sizeof ApplicationId - 1), key, QCryptographicHash::Sha256);
    digest.truncate(16);
    digest[6] = char((digest[6] & 0x0F) | 0x40); // version 4
    digest[8] = char((digest[8] & 0x3F) | 0x80); // RFC 4122 variant
    const QString hex = QString::fromLatin1(digest.toHex());
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20, 12);
}

QString MachineGuidFromFiles(const QStringList& idFiles) {
    for (const QString& path : idFiles) {
        if (const std::optional<QByteArray> text = ReadIdFile(path))
            return MachineGuidFromId(*text);
    }
    return {};
}

QStringList MachineIdFiles() {
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

} // namespace rillview
