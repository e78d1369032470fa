#pragma once

// The lines a followed log must show, split here from its bytes without the readers, for the
// follow tests and the follow fuzz target.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "logdata/logdocument.h"
#include "logdata/sources/memorysource.h"
#include "logdata/text/textencoding.h"

namespace testfollow {

using namespace rillview;

// The text with a character cut short by the end left out: it is still being written.
inline QString DecodeComplete(QByteArray bytes, const ReadMode& mode) {
    switch (mode.encoding) {
    case TextEncoding::Utf8: {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        int back = 0;
        while (back < 3 && back < bytes.size() &&
               (uchar(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
            ++back;
        if (back < bytes.size()) {
            const uchar lead = uchar(bytes[bytes.size() - 1 - back]);
            const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (back + 1 < need)
                bytes.chop(back + 1);
        }
        return QString::fromUtf8(bytes);
    }
    case TextEncoding::Unicode:
    case TextEncoding::BigEndianUnicode: {
        const bool little = mode.encoding == TextEncoding::Unicode;
        if (bytes.startsWith(little ? "\xFF\xFE" : "\xFE\xFF"))
            bytes.remove(0, 2);
        QString text;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
            text += QChar(little ? ushort(a | b << 8) : ushort(a << 8 | b));
        }
        return text;
    }
    case TextEncoding::Utf7: {
        Utf7Decoder decoder;
        std::u16string out;
        decoder.Decode(bytes.constData(), std::size_t(bytes.size()), true, out);
        return QString::fromStdU16String(out);
    }
    default: {
        QString text;
        for (const char byte : bytes)
            text += QChar(SingleByteTable(mode.encoding)[uchar(byte)]);
        return text;
    }
    }
}

// The lines of `bytes` by the line rules of `mode`, split here without the readers: what a
// followed log must show after each step.
inline QStringList ReferenceLines(const QByteArray& bytes, const ReadMode& mode) {
    QStringList lines;
    if (mode.raw) {
        if (bytes.isEmpty())
            return lines;
        QList<QByteArray> parts = bytes.split('\n');
        if (bytes.endsWith('\n'))
            parts.removeLast();
        for (QByteArray& part : parts)
            lines << QString::fromLatin1(part.replace("\r", ""));
        return lines;
    }
    const QString text = DecodeComplete(bytes, mode);
    QString line;
    bool open = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines << line;
            line.clear();
            open = false;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            continue;
        }
        line += c;
        open = true;
    }
    if (open)
        lines << line;
    return lines;
}

// The text in the bytes of the mode; for UTF-7 it must be plain ASCII without '+'.
inline QByteArray Encode(const QString& text, const ReadMode& mode) {
    if (mode.raw || mode.encoding == TextEncoding::Ansi || mode.encoding == TextEncoding::Utf7)
        return text.toLatin1();
    if (mode.encoding == TextEncoding::Utf8)
        return text.toUtf8();
    QByteArray bytes;
    const bool little = mode.encoding == TextEncoding::Unicode;
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        bytes += little ? char(unit & 0xFF) : char(unit >> 8);
        bytes += little ? char(unit >> 8) : char(unit & 0xFF);
    }
    return bytes;
}

// Every row of the document's file view: from the row cache while it holds every line (so the
// cache must have taken the new rows), else read through.
inline QStringList ShownRows(LogDocument& document) {
    const RowSource& rows = document.FileLines();
    QStringList shown;
    if (rows.Count() > kRowCacheSize) {
        rows.ForEachRow([&](const Row& row) { shown << DisplayText(row); });
        return shown;
    }
    for (qint64 i = 0; i < rows.Count(); ++i)
        shown << DisplayText(rows.RowAt(i));
    return shown;
}

} // namespace testfollow
