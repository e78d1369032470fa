/*
 * Tells a compressed log by comparing its first bytes with known signatures. A file that is too
 * short, unreadable or unmatched counts as not packed.
 */
#include "logdata/sources/packing.h"

#include "platform/errors.h"
#include "platform/readonlyfile.h"

namespace rillview {

Packing PackingOf(QByteArrayView head) {
    const auto startsWith = [&](const char* signature, qsizetype size) {
        // The size is passed because a signature may hold a zero byte, where a plain C string
        // would end.
        return head.startsWith(QByteArrayView(signature, size));
    };
    if (startsWith("\x1F\x8B", 2))
        return Packing::Gzip;
    if (startsWith("\x28\xB5\x2F\xFD", 4))
        return Packing::Zstd;
    // Split in two because 7 is a hex digit and would otherwise be read as part of the escape
    // before it.
    if (startsWith("\xFD"
                   "7zXZ\x00",
                   6))
        return Packing::Xz;
    // The block size digit must follow: "BZh9" matches, a text starting "BZhello" does not.
    if (startsWith("BZh", 3) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9')
        return Packing::Bzip2;
    // A local file header, or the end record alone of an empty archive.
    if (startsWith("PK\x03\x04", 4) || startsWith("PK\x05\x06", 4))
        return Packing::Zip;
    return Packing::None;
}

Packing PackingOfFile(const QString& path) {
    try {
        ReadOnlyFile file(path);
        char head[6];
        const std::size_t got = file.ReadAt(0, head, sizeof head);
        return PackingOf(QByteArrayView(head, qsizetype(got)));
    } catch (const FileError&) {
        return Packing::None;
    }
}

QString PackingName(Packing packing) {
    switch (packing) {
    case Packing::None:
        break;
    case Packing::Gzip:
        return QStringLiteral("gzip");
    case Packing::Zstd:
        return QStringLiteral("zstd");
    case Packing::Xz:
        return QStringLiteral("xz");
    case Packing::Bzip2:
        return QStringLiteral("bzip2");
    case Packing::Zip:
        return QStringLiteral("zip");
    }
    return QString();
}

} // namespace rillview
