/*
 * Converts file names between the bytes Linux uses and QString without losing bytes that are not
 * UTF-8, and asks the system about folders through those bytes. Decoding walks the input one valid
 * UTF-8 sequence at a time and turns a byte that starts none into an escape unit; NativeFileName
 * undoes this before a name goes to a system call. Names from a uri-list are percent-decoded first
 * and then pass through the same decoder.
 */
#include "platform/filename.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace rillview {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool IsEscapedByte(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at `p` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when there is none.
int Utf8SequenceLength(const unsigned char* p, qsizetype left, char32_t& code) {
    const unsigned char lead = p[0];
    int length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Refuses what the lead byte alone lets through: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes are for. ED B2 80 would give U+DC80, the very unit that stands for the stray
    // byte 80.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool HasEscapedBytes(const QString& name) {
    for (const QChar c : name)
        if (IsEscapedByte(c.unicode()))
            return true;
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray PercentDecoded(QByteArrayView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it stays as it is: "%2F" becomes 2 * 16 + 15
        // = 47, a slash, while a trailing "%2" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            bytes.append(char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

} // namespace

QString FileNameFromNative(QByteArrayView bytes) {
    QString name;
    name.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceLength(p + i, bytes.size() - i, code);
        if (length == 0) {
            // Only one byte is used up, so decoding resumes at the very next one: FF becomes
            // U+DCFF, and a valid character after it is kept.
            name.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        name.append(QChar::fromUcs4(code));
        i += length;
    }
    return name;
}

QByteArray NativeFileName(const QString& name) {
    if (!HasEscapedBytes(name))
        return QFile::encodeName(name);
    QByteArray bytes;
    qsizetype run = 0; // start of the text not converted yet
    // The extra round at i == name.size() writes out the text after the last escaped byte. For
    // "a", U+DC80, "b" the bytes are 61, 80, 62.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsEscapedByte(name[i].unicode()))
            continue;
        bytes += QStringView(name).mid(run, i - run).toUtf8();
        if (i < name.size())
            bytes += char(name[i].unicode() - kEscapeBase);
        run = i + 1;
    }
    return bytes;
}

QString DisplayFileName(const QString& name) {
    if (!HasEscapedBytes(name))
        return name;
    QString shown = name;
    for (QChar& c : shown)
        if (IsEscapedByte(c.unicode()))
            c = QChar::ReplacementCharacter;
    return shown;
}

QStringList LocalFilesOfUriList(const QByteArray& uriList) {
    QStringList files;
    for (QByteArray line : uriList.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || !line.toLower().startsWith("file:"))
            continue;
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            rest = rest.mid(2);
            const qsizetype slash = rest.indexOf('/');
            const QByteArray host = slash < 0 ? rest : rest.left(slash);
            if (!host.isEmpty() && host.toLower() != "localhost")
                continue; // a file of another machine
            rest = slash < 0 ? QByteArray() : rest.mid(slash);
        }
        // A query or fragment is no part of the name (a '#' or '?' in a name is escaped).
        for (const char end : {'#', '?'}) {
            // Cut before percent-decoding, since a decoded %23 or %3F would look like a delimiter.
            const qsizetype at = rest.indexOf(end);
            if (at >= 0)
                rest.truncate(at);
        }
        // Leaves out relative paths, and addresses with a host but no path, whose rest is empty.
        if (!rest.startsWith('/'))
            continue;
        files.append(FileNameFromNative(PercentDecoded(rest)));
    }
    return files;
}

void CheckFolderWritable(const QString& folder) {
    // Making an entry in a folder takes search permission as well as write permission.
    if (::access(NativeFileName(folder).constData(), W_OK | X_OK) != 0)
        throw FileError(
            QStringLiteral("Cannot write in %1: %2")
                .arg(DisplayFileName(folder), QString::fromLocal8Bit(std::strerror(errno))));
}

bool IsFolder(const QString& name) {
    struct stat info {};
    // A failed stat, as for a missing file or a dangling link, gives false.
    return ::stat(NativeFileName(name).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace rillview
