/*
 * Cuts overlong rows to their first units plus a marker, shortens rows for painting, and counts
 * the UTF-16 units that UTF-8 bytes decode to. CappedRow puts the marker behind the kept units,
 * and PaintedPart finds it again by position alone, so the marker's first two characters and the
 * place of the cut must stay in step between them. Utf8UnitCount picks a vector or a scalar loop
 * at run time.
 */
#include "logdata/rowlimit.h"

#include <QLocale>

#include "logdata/cpufeatures.h"

namespace rillview {

QString RowContinuesMarker(qint64 fullLength) {
    return QStringLiteral(" \u2026 [line continues: %1 characters in all]")
        .arg(QLocale().toString(fullLength));
}

QString CappedRow(QString kept, qint64 fullLength) {
    if (fullLength <= kRowCharLimit)
        return kept;
    if (kept.size() > kRowCharLimit) {
        kept.truncate(qsizetype(kRowCharLimit));
        DropCutSurrogate(kept);
    }
    return kept + RowContinuesMarker(fullLength);
}

QString PaintedPart(const QString& row, qsizetype maxChars) {
    if (row.size() <= maxChars)
        return row;
    QString part = row.left(maxChars);
    if (!IsCappedRow(row))
        return part;
    // The marker starts at the cut: at the limit, or one unit before where a pair was split.
    const qsizetype cut = row.at(qsizetype(kRowCharLimit) - 1) == QChar(u' ') &&
                                  row.at(qsizetype(kRowCharLimit)) == QChar(u'\u2026')
                              ? qsizetype(kRowCharLimit) - 1
                              : qsizetype(kRowCharLimit);
    // A cut at the limit puts the marker's space at index kRowCharLimit, so an ellipsis there
    // means that the marker began one unit earlier.
    const QStringView marker = QStringView(row).mid(cut);
    if (marker.size() >= maxChars)
        return part;
    // With a 48-unit marker and maxChars 200, 152 units of the row stay, or 151 when this cut
    // splits a pair.
    part.truncate(maxChars - marker.size());
    DropCutSurrogate(part);
    return part.append(marker);
}

Error TextTooLargeError(qint64 byteLimit) {
    return Error(QStringLiteral("The text asked for is larger than %1, the most Rillview copies, "
                                "shows or saves at once. Nothing was taken.")
                     .arg(QLocale().formattedDataSize(byteLimit, 0)));
}

namespace {

// Every byte but a continuation byte (0x80..0xBF, below -64 as a signed byte) starts a
// character; four-byte ones (0xF0 and up, -16..-1) take two units.
qint64 Utf8UnitCountScalar(const signed char* bytes, std::size_t size) {
    // For F0 9F 98 80 the first byte (-16) adds two and the other three nothing: one surrogate
    // pair.
    qint64 units = 0;
    for (std::size_t i = 0; i < size; ++i)
        units += int(bytes[i] >= -64) + int(bytes[i] >= -16 && bytes[i] < 0);
    return units;
}

#if RILLVIEW_X86_VECTORS
__attribute__((target("avx2,popcnt"))) qint64 Utf8UnitCountAvx2(const signed char* bytes,
                                                                std::size_t size) {
    const __m256i continuationTop = _mm256_set1_epi8(-64);
    const __m256i wideBottom = _mm256_set1_epi8(-17);
    qint64 units = 0;
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        const unsigned high = unsigned(_mm256_movemask_epi8(v));
        if (high == 0) { // ASCII alone
            units += 32;
            continue;
        }
        const unsigned continuation =
            unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(continuationTop, v)));
        // The comparison with -17 also picks ASCII bytes, which are positive; the mask of high
        // bits takes them out again.
        const unsigned wide =
            high & unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, wideBottom)));
        units += 32 - _mm_popcnt_u32(continuation) + _mm_popcnt_u32(wide);
    }
    // Each byte counts by itself, so a character split between blocks, or between the last block
    // and this tail, still counts right.
    return units + Utf8UnitCountScalar(bytes + i, size - i);
}
#endif

} // namespace

qint64 Utf8UnitCount(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const signed char*>(data);
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2())
        return Utf8UnitCountAvx2(bytes, size);
#endif
    return Utf8UnitCountScalar(bytes, size);
}

void DropCutSurrogate(QString& text) {
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
}

} // namespace rillview
