#include "logdata/text/textencoding.h"

#include "logdata/simd/bytescan.h"
#include "platform/errors.h"

#include <QStringDecoder>
#include <QtEndian>

#include <unicode/ucnv.h>

#include <cstring>

namespace rillview {

QString EncodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Ansi:
        return QStringLiteral("ANSI");
    case TextEncoding::Ascii:
        return QStringLiteral("ASCII");
    case TextEncoding::Utf7:
        return QStringLiteral("UTF-7");
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::BigEndianUnicode:
        return QStringLiteral("BigEndianUnicode");
    case TextEncoding::Unicode:
        return QStringLiteral("Unicode");
    }
    return QString();
}

namespace {

// Asks ICU for the character of every byte; `fixup` settles what a table must hold regardless.
std::array<char16_t, 256> TableFromIcu(const char* converterName,
                                       char16_t (*fixup)(int byte, char16_t fromIcu)) {
    std::array<char16_t, 256> table{};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName, &status);
    for (int byte = 0; byte < 256; ++byte) {
        char16_t fromIcu = 0xFFFD;
        if (U_SUCCESS(status)) {
            const char in = char(byte);
            UChar out[4];
            UErrorCode one = U_ZERO_ERROR;
            ucnv_reset(converter);
            if (ucnv_toUChars(converter, out, 4, &in, 1, &one) == 1 && U_SUCCESS(one))
                fromIcu = out[0];
        }
        table[byte] = fixup(byte, fromIcu);
    }
    if (converter)
        ucnv_close(converter);
    return table;
}

char16_t FixWindows1252(int byte, char16_t fromIcu) {
    // Without a converter the ASCII half is still certain; the undefined bytes are C1 controls.
    if (byte < 0x80)
        return char16_t(byte);
    switch (byte) {
    case 0x81:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x9D:
        return char16_t(byte);
    }
    return fromIcu;
}

char16_t FixAscii(int byte, char16_t) {
    return byte < 0x80 ? char16_t(byte) : char16_t(0xFFFD);
}

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at p, 0 when ill-formed, -1 when the data ends inside a
// sequence that is well-formed so far.
int SequenceLength(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    int length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (std::size_t(i) >= available)
            return -1;
        const unsigned char byte = p[i];
        if (i == 1 ? (byte < low || byte > high) : !IsContinuation(byte))
            return 0;
    }
    return length;
}

// Bytes of the maximal ill-formed subsequence at p (a lead, or the start of a sequence that the
// byte after it does not continue): at least 1.
std::size_t IllFormedLength(const unsigned char* p, std::size_t available) {
    const int length = SequenceLength(p, available);
    if (length > 0)
        return std::size_t(length); // not ill-formed: the caller never asks
    std::size_t taken = 1;
    // Walk as far as the sequence stays well-formed; SequenceLength said where it stops.
    while (taken < available && taken < 4 && SequenceLength(p, taken + 1) < 0)
        ++taken;
    return length < 0 ? available : taken;
}

QString DecodeWellFormedUtf8(const char* data, std::size_t size) {
    // The decoder would drop a U+FEFF at the start; here it is text.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(data, qsizetype(size)));
}

} // namespace

int UnitWidth(TextEncoding encoding) {
    return encoding == TextEncoding::Unicode || encoding == TextEncoding::BigEndianUnicode ? 2 : 1;
}

QByteArrayView OwnMark(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return QByteArrayView("\xEF\xBB\xBF", 3);
    case TextEncoding::Unicode:
        return QByteArrayView("\xFF\xFE", 2);
    case TextEncoding::BigEndianUnicode:
        return QByteArrayView("\xFE\xFF", 2);
    default:
        return QByteArrayView();
    }
}

const std::array<char16_t, 256>& SingleByteTable(TextEncoding encoding) {
    static const std::array<char16_t, 256> ansi = TableFromIcu("windows-1252", FixWindows1252);
    static const std::array<char16_t, 256> ascii = TableFromIcu("US-ASCII", FixAscii);
    return encoding == TextEncoding::Ascii ? ascii : ansi;
}

Utf8Scan ScanUtf8(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        // Log text is mostly ASCII: step over it in vector-sized strides.
        i += AsciiPrefix(p + i, size - i);
        if (i >= size)
            break;
        const int length = SequenceLength(p + i, size - i);
        if (length == 0)
            return {i, true};
        if (length < 0)
            return {i, false};
        i += std::size_t(length);
    }
    return {size, false};
}

QString DecodeUtf8Replacing(const char* data, std::size_t size) {
    Utf8Scan scan = ScanUtf8(data, size);
    if (scan.validLength == size)
        return DecodeWellFormedUtf8(data, size);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    QString text;
    text.reserve(qsizetype(size));
    std::size_t at = 0;
    while (at < size) {
        text += DecodeWellFormedUtf8(data + at, scan.validLength);
        at += scan.validLength;
        if (at == size)
            break;
        text += QChar(QChar::ReplacementCharacter);
        at += IllFormedLength(p + at, size - at);
        scan = ScanUtf8(data + at, size - at);
    }
    return text;
}

qint64 Utf8ReplacedUnitCount(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qint64 units = 0;
    for (std::size_t at = 0; at < size;) {
        const Utf8Scan scan = ScanUtf8(data + at, size - at);
        units += Utf8UnitCount(data + at, scan.validLength);
        at += scan.validLength;
        if (at < size) {
            ++units;
            at += IllFormedLength(p + at, size - at);
        }
    }
    return units;
}

std::size_t Utf8SafeCut(const char* data, std::size_t size) {
    // The data starts where no sequence is split. A sequence, well-formed or not, goes on only
    // over continuation bytes and is at most four bytes long: a cut before a byte that is no
    // continuation splits nothing, nor one after three continuation bytes in a row.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const std::size_t floor = size > 3 ? size - 3 : 0;
    for (std::size_t cut = size; cut > floor; --cut)
        if (!IsContinuation(p[cut - 1]))
            return p[cut - 1] < 0x80 ? cut : cut - 1;
    return size;
}

void ThrowInvalidUtf8(qint64 byteOffset) {
    throw DecodeError(
        QStringLiteral("The file is not valid UTF-8: invalid byte sequence at byte offset %1.")
            .arg(byteOffset),
        byteOffset);
}

QString DecodeUnits(const char* data, std::size_t size, TextEncoding encoding, qint64 baseOffset,
                    InvalidUtf8 invalid) {
    switch (encoding) {
    case TextEncoding::Ansi:
    case TextEncoding::Ascii: {
        // Both tables keep ASCII as it is, and log text is mostly ASCII: it is widened in bulk and
        // only the other bytes are looked up.
        const auto& table = SingleByteTable(encoding);
        QString text = QString::fromLatin1(data, qsizetype(size));
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        for (std::size_t i = AsciiPrefix(p, size); i < size; i += AsciiPrefix(p + i, size - i)) {
            for (; i < size && p[i] >= 0x80; ++i)
                out[i] = table[p[i]];
        }
        return text;
    }
    case TextEncoding::Utf8: {
        if (invalid == InvalidUtf8::Replace)
            return DecodeUtf8Replacing(data, size);
        const Utf8Scan scan = ScanUtf8(data, size);
        if (scan.validLength != size)
            ThrowInvalidUtf8(baseOffset + qint64(scan.validLength));
        return DecodeWellFormedUtf8(data, size);
    }
    case TextEncoding::Unicode:
    case TextEncoding::BigEndianUnicode: {
        const std::size_t units = size / 2;
        QString text(qsizetype(units), Qt::Uninitialized);
        if (encoding == TextEncoding::Unicode)
            qFromLittleEndian<quint16>(data, qsizetype(units), text.data());
        else
            qFromBigEndian<quint16>(data, qsizetype(units), text.data());
        if (size % 2)
            text.append(QChar(QChar::ReplacementCharacter));
        return text;
    }
    case TextEncoding::Utf7:
        break;
    }
    Utf7Decoder decoder;
    std::u16string out;
    decoder.Decode(data, size, true, out);
    return QString::fromStdU16String(out);
}

Utf7Decoder::Utf7Decoder() {
    UErrorCode status = U_ZERO_ERROR;
    converter_ = ucnv_open("UTF-7", &status);
    if (U_FAILURE(status) || !converter_)
        throw Error(QStringLiteral("The UTF-7 decoder is not available (%1).")
                        .arg(QString::fromLatin1(u_errorName(status))));
}

Utf7Decoder::~Utf7Decoder() {
    ucnv_close(converter_);
}

void Utf7Decoder::Decode(const char* data, std::size_t size, bool last, std::u16string& out) {
    const std::size_t start = out.size();
    out.resize(start + MaxUnits(size));
    out.resize(start + Decode(data, size, last, out.data() + start));
}

std::size_t Utf7Decoder::Decode(const char* data, std::size_t size, bool last, char16_t* out) {
    const char* source = data;
    UChar* target = reinterpret_cast<UChar*>(out);
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter_, &target, target + MaxUnits(size), &source, data + size, nullptr,
                   last, &status);
    if (U_FAILURE(status))
        throw Error(QStringLiteral("UTF-7 decoding failed (%1).")
                        .arg(QString::fromLatin1(u_errorName(status))));
    return std::size_t(target - reinterpret_cast<UChar*>(out));
}

} // namespace rillview
