/*
 * Turns text into hex pairs and back with a running key. Both directions start from StartKey and
 * feed the scrambled byte, not the plain one, to NextKey, so they pass through the same keys;
 * changing a constant makes text stored earlier unreadable.
 */
#include "online/scramble.h"

#include <QByteArray>

namespace {

constexpr quint16 StartKey = 0x5C3A;
constexpr quint16 Multiplier = 0x6F2D;
constexpr quint16 Addend = 0x3B17;

quint16 NextKey(quint16 key, quint8 scrambled) {
    // The product fits in 32 unsigned bits; the cast keeps the low 16.
    return quint16((quint32(key) + scrambled) * Multiplier + Addend);
}

int HexValue(QChar c) {
    if (c >= '0' && c <= '9')
        return c.unicode() - '0';
    if (c >= 'A' && c <= 'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

} // namespace

QString ScrambleText(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    quint16 key = StartKey;
    for (const char c : text.toUtf8()) {
        // A leading "A" is 0x41; XOR the key's high byte 0x5C gives 0x1D, written "1D".
        const auto scrambled = quint8(quint8(c) ^ quint8(key >> 8));
        out.append(QChar::fromLatin1(hex[scrambled >> 4]));
        out.append(QChar::fromLatin1(hex[scrambled & 0x0F]));
        key = NextKey(key, scrambled);
    }
    return out;
}

QString UnscrambleText(const QString& text) {
    const QString upper = text.toUpper();
    QByteArray plain;
    quint16 key = StartKey;
    for (qsizetype i = 0; i + 1 < upper.size(); i += 2) {
        const int high = HexValue(upper.at(i));
        const int low = HexValue(upper.at(i + 1));
        if (high < 0 || low < 0)
            return {};
        const auto scrambled = quint8(high * 16 + low);
        plain.append(char(scrambled ^ quint8(key >> 8)));
        key = NextKey(key, scrambled);
    }
    return QString::fromUtf8(plain);
}
