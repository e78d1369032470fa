/*
 * Judges from the first bytes of a log which encoding would read it, and words the offer to reopen
 * it that way. The overload taking an opener reads those bytes and hands them to the one taking
 * `head`, which explains a failed strict decode or, in raw mode, tries a byte-order mark, UTF-8
 * and unmarked UTF-16 in turn. DetectReadMode runs the same raw-mode checks but turns the result
 * into a mode to open with. SettleDetectedMode and AdviseAfterDetection then go by the offset of
 * the first replaced byte, where a negative value means none.
 */
#include "logdata/text/encodinghint.h"

#include <QLocale>

#include <memory>

#include <uchardet.h>

#include "logdata/text/linereader.h"

namespace rillview {

namespace {

struct UchardetDeleter {
    void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// Strict UTF-8 that holds a character beyond ASCII; a character cut by the end of a probe that
// stopped short of the log's end does not count against it.
bool IsUtf8BeyondAscii(QByteArrayView head, bool cutByProbe) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
    // Plain ASCII, an empty head included, gives no reason to prefer UTF-8, so it is turned down
    // before the full scan.
    if (AsciiPrefix(bytes, std::size_t(head.size())) == std::size_t(head.size()))
        return false;
    const Utf8Scan scan = ScanUtf8(head.data(), std::size_t(head.size()));
    // With no invalid sequence, validLength can still fall short of the size: a probe ending in E2
    // 82 holds two bytes of a three-byte character. That passes only if the probe did the cutting.
    return !scan.invalid && (scan.validLength == std::size_t(head.size()) || cutByProbe);
}

// Always fills reopenIn, which DetectReadMode relies on to tell a finding from no advice.
EncodingAdvice LooksLike(HintCause cause, TextEncoding encoding) {
    return {cause, encoding, QStringLiteral("This file looks like %1.").arg(HintName(encoding)),
            QStringLiteral("Reopen as %1").arg(HintName(encoding))};
}

// A failed strict decode: why, and which encodings would read the file. UTF-16 reads text
// that looks like it; any other character set uchardet names is read, byte for byte, by ANSI.
EncodingAdvice AdviseAfterFailure(QByteArrayView head, const ReadMode& mode,
                                  const DecodeError& failure) {
    EncodingAdvice advice;
    advice.cause = HintCause::DecodeFailed;
    advice.text = QStringLiteral("This file is not valid %1 (at byte offset %2), so it did not "
                                 "load.")
                      .arg(HintName(mode.encoding), QLocale().toString(failure.offset));
    const QString charset = DetectCharset(head);
    // The zero-byte test goes first and uchardet's answer is used for UTF-16 only when that test
    // finds nothing. A name without the BE suffix is taken as little-endian.
    std::optional<TextEncoding> utf16 = LooksLikeUtf16(head);
    if (!utf16 && charset.startsWith(QLatin1StringView("UTF-16")))
        utf16 = charset.endsWith(QLatin1StringView("BE")) ? TextEncoding::BigEndianUnicode
                                                          : TextEncoding::Unicode;
    const QString ansi = HintName(TextEncoding::Ansi);
    if (utf16) {
        advice.reopenIn = utf16;
        advice.text += QStringLiteral(" It looks like %1, which reads it; No Encoding (Raw) "
                                      "reads any file.")
                           .arg(HintName(*utf16));
    } else if (!charset.isEmpty() && charset != QLatin1StringView("ASCII")) {
        advice.reopenIn = TextEncoding::Ansi;
        advice.text += QStringLiteral(" It looks like %1: %2 reads it byte for byte, and No "
                                      "Encoding (Raw) reads any file.")
                           .arg(charset, ansi);
    } else {
        // Reached when uchardet names nothing or plain ASCII. reopenIn stays empty, so the button
        // below offers raw mode.
        advice.text += QStringLiteral(" %1 and No Encoding (Raw) read any file.").arg(ansi);
    }
    advice.buttonText = QStringLiteral("Reopen as %1")
                            .arg(advice.reopenIn ? HintName(*advice.reopenIn)
                                                 : QStringLiteral("No Encoding (Raw)"));
    return advice;
}

} // namespace

QString HintName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Unicode:
        return QStringLiteral("UTF-16 LE");
    case TextEncoding::BigEndianUnicode:
        return QStringLiteral("UTF-16 BE");
    case TextEncoding::Ansi:
        return QStringLiteral("ANSI (Windows-1252)");
    default:
        return EncodingName(encoding);
    }
}

QString DetectCharset(QByteArrayView bytes) {
    const std::unique_ptr<uchardet, UchardetDeleter> detector(uchardet_new());
    // uchardet_handle_data returns nonzero on failure.
    if (!detector || uchardet_handle_data(detector.get(), bytes.data(), std::size_t(bytes.size())))
        return QString();
    // Ends the input so that the detector settles on a result; it has to come before the name is
    // asked for.
    uchardet_data_end(detector.get());
    return QString::fromLatin1(uchardet_get_charset(detector.get()));
}

std::optional<TextEncoding> LooksLikeUtf16(QByteArrayView bytes) {
    const qsizetype units = bytes.size() / 2;
    // Fewer than 8 units, or 16 bytes, are too small a sample for the shares below. An odd last
    // byte is left out of the count.
    if (units < 8)
        return std::nullopt;
    qsizetype zeroLow = 0, zeroHigh = 0; // zero in the first byte of a unit, in the second
    for (qsizetype i = 0; i < units; ++i) {
        zeroLow += bytes[2 * i] == 0;
        zeroHigh += bytes[2 * i + 1] == 0;
    }
    // Text of Latin letters has a zero byte in most units, always on the same side.
    if (zeroHigh * 10 >= units * 4 && zeroLow * 20 <= units)
        return TextEncoding::Unicode;
    if (zeroLow * 10 >= units * 4 && zeroHigh * 20 <= units)
        return TextEncoding::BigEndianUnicode;
    return std::nullopt;
}

EncodingAdvice AdviseEncoding(QByteArrayView head, const ReadMode& mode,
                              const DecodeError* failure) {
    // In raw mode a failure is ignored and the checks below run as usual.
    if (failure && !mode.raw)
        return AdviseAfterFailure(head, mode, *failure);
    if (!mode.raw)
        return {};
    const MarkChoice mark = ChooseByMark(head, TextEncoding::Ansi, true);
    if (mark.markLength > 0)
        return LooksLike(HintCause::ByteOrderMark, mark.encoding);
    // The mark has to be tried first: EF BB BF is itself valid UTF-8 beyond ASCII and would be
    // reported here as Utf8Text. A head shorter than the probe is the whole log, so a character
    // cut at its end counts against it.
    if (IsUtf8BeyondAscii(head, head.size() >= kHintProbeBytes))
        return LooksLike(HintCause::Utf8Text, TextEncoding::Utf8);
    if (const std::optional<TextEncoding> utf16 = LooksLikeUtf16(head))
        return LooksLike(HintCause::Utf16WithoutMark, *utf16);
    return {};
}

ReadMode DetectReadMode(QByteArrayView head, const ReadMode& current) {
    // Raw mode without a failure keeps this on the byte checks, so uchardet is never asked.
    const EncodingAdvice advice = AdviseEncoding(head, ReadMode{true, current.encoding});
    if (!advice.reopenIn)
        return ReadMode{true, current.encoding};
    const bool utf8 = *advice.reopenIn == TextEncoding::Utf8;
    return ReadMode{false, *advice.reopenIn, utf8 ? InvalidUtf8::Replace : InvalidUtf8::Refuse};
}

ReadMode SettleDetectedMode(const ReadMode& detected, ByteOffset firstReplaced) {
    ReadMode settled = detected;
    if (firstReplaced.value() < 0)
        settled.invalidUtf8 = InvalidUtf8::Refuse;
    return settled;
}

QString ReplacingNotice(ByteOffset firstReplaced) {
    return QStringLiteral("Not valid UTF-8 at byte offset %1: read replacing invalid bytes")
        .arg(QLocale().toString(firstReplaced.value()));
}

EncodingAdvice AdviseAfterDetection(const ReadMode& mode, ByteOffset firstReplaced) {
    if (mode.raw)
        return {};
    EncodingAdvice advice;
    advice.cause = HintCause::Detected;
    advice.text =
        QStringLiteral("Read as %1, detected automatically.").arg(HintName(mode.encoding));
    // Only UTF-8 is detected in replacing mode, so this text can name it outright.
    if (firstReplaced.value() >= 0)
        advice.text = QStringLiteral("Read as UTF-8, detected automatically; not valid UTF-8 at "
                                     "byte offset %1, so invalid bytes read as \uFFFD.")
                          .arg(QLocale().toString(firstReplaced.value()));
    // reopenIn is left empty, which stands for raw mode.
    advice.buttonText = QStringLiteral("Reopen as No Encoding (Raw)");
    return advice;
}

EncodingAdvice AdviseEncoding(const SourceOpener& opener, const ReadMode& mode,
                              const DecodeError* failure) {
    QByteArray head(kHintProbeBytes, Qt::Uninitialized);
    try {
        const std::size_t got =
            opener.Open()->ReadAt(ByteOffset(0), head.data(), std::size_t(head.size()));
        // The buffer starts uninitialized, so whatever the read did not fill must be cut off
        // before the checks look at it.
        head.truncate(qsizetype(got));
    } catch (const Error&) {
        return {}; // the load itself says what is wrong with the file
    }
    return AdviseEncoding(head, mode, failure);
}

} // namespace rillview
