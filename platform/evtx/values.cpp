#include "platform/evtx/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/evtx/bytes.h"

namespace rillview::evtx {
namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves undefined read as U+FFFD.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Years 1601 to 9999 as FILETIME ticks: later ones are written as their two 32-bit halves.
constexpr std::uint64_t kLastFileTime = 2650467743999999999ULL;

void appendAscii(const char* text, std::u16string& out) {
    for (; *text; ++text)
        out.push_back(char16_t(static_cast<unsigned char>(*text)));
}

template <typename... Args>
void appendFormat(std::u16string& out, const char* format, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    appendAscii(buffer, out);
}

// `width` digits of `value`, zero-padded, in base 10 or 16 (lower or upper case).
void appendDigits(std::uint64_t value, int width, int base, bool upper, std::u16string& out) {
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char capital[] = "0123456789ABCDEF";
    const char* digits = upper ? capital : lower;
    char16_t buffer[24];
    int n = 0;
    do {
        buffer[n++] = char16_t(digits[value % unsigned(base)]);
        value /= unsigned(base);
    } while (value != 0 && n < 24);
    for (int i = n; i < width; ++i)
        out.push_back(u'0');
    while (n > 0)
        out.push_back(buffer[--n]);
}

void appendDecimal(std::uint64_t value, std::u16string& out) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void need(std::span<const std::uint8_t> bytes, std::size_t size) {
    if (bytes.size() < size)
        Fail();
}

// An integer stored in 1, 2, 4 or 8 bytes, whatever its type says; other sizes are damage.
std::uint64_t readInteger(std::span<const std::uint8_t> bytes) {
    switch (bytes.size()) {
    case 1:
        return bytes[0];
    case 2:
        return Le16(bytes.data());
    case 4:
        return Le32(bytes.data());
    case 8:
        return Le64(bytes.data());
    default:
        Fail();
    }
}

void appendSigned(std::span<const std::uint8_t> bytes, Faults faults, std::u16string& out) {
    const std::uint64_t raw = readInteger(bytes);
    const unsigned bits = unsigned(bytes.size()) * 8;
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    if (!(raw & sign))
        return appendDecimal(raw, out);
    std::uint64_t magnitude = 0;
    if (faults.reference) {
        magnitude = raw & (sign - 1);
        if (magnitude == 0)
            magnitude = sign;
    } else {
        const std::uint64_t mask = bits == 64 ? ~std::uint64_t(0) : (sign << 1) - 1;
        magnitude = (~raw + 1) & mask;
    }
    out.push_back(u'-');
    appendDecimal(magnitude, out);
}

// Scientific notation with seven significant digits and a three-digit exponent, worked out as
// the reference reader does it: the value is scaled by repeated division or multiplication by
// ten, its digits taken off one by one and the last one rounded up from half a unit.
void appendReal(double value, Faults faults, std::u16string& out) {
    if (std::isnan(value))
        return appendAscii("NaN", out);
    if (std::isinf(value))
        return appendAscii(value < 0 && !faults.reference ? "-Inf" : "Inf", out);
    double m = std::fabs(value);
    int exponent = 0;
    if (m != 0) {
        while (m >= 10) {
            m /= 10;
            ++exponent;
        }
        while (m < 1) {
            m *= 10;
            --exponent;
        }
    }
    char digits[7];
    for (char& digit : digits) {
        const int d = int(m);
        digit = char('0' + d);
        m = (m - d) * 10;
    }
    if (m >= 5) {
        int i = 6;
        while (i > 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i > 0 || digits[0] != '9' || faults.reference) {
            ++digits[i]; // past '9' in the first digit, the reference reader writes ':'
        } else {
            digits[0] = '1';
            ++exponent;
        }
    }
    appendFormat(out, "%s%c.%.6se%c%03d", std::signbit(value) ? "-" : "", digits[0], digits + 1,
                 exponent < 0 ? '-' : '+', std::abs(exponent));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = std::int64_t(yearOfEra) + era * 400 + (month <= 2);
}

void appendFileTime(std::uint64_t ticks, std::u16string& out) {
    if (ticks > kLastFileTime)
        return appendFormat(out, "(0x%08x 0x%08x)", unsigned(ticks >> 32), unsigned(ticks));
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kDaysFrom1601To1970 = 134774;
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    const auto fraction = unsigned(ticks % kTicksPerSecond);
    const auto days = std::int64_t(seconds / 86400) - kDaysFrom1601To1970;
    const auto secondOfDay = unsigned(seconds % 86400);
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    appendDigits(std::uint64_t(year), 4, 10, false, out);
    out.push_back(u'-');
    appendDigits(month, 2, 10, false, out);
    out.push_back(u'-');
    appendDigits(day, 2, 10, false, out);
    out.push_back(u'T');
    appendDigits(secondOfDay / 3600, 2, 10, false, out);
    out.push_back(u':');
    appendDigits(secondOfDay / 60 % 60, 2, 10, false, out);
    out.push_back(u':');
    appendDigits(secondOfDay % 60, 2, 10, false, out);
    out.push_back(u'.');
    appendDigits(fraction, 7, 10, false, out);
    out.append(u"00Z");
}

bool isLeapYear(unsigned year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A SYSTEMTIME: year, month, day of week, day, hour, minute, second, milliseconds.
void appendSystemTime(const std::uint8_t* p, Faults faults, std::u16string& out) {
    unsigned w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = Le16(p + 2 * i);
    static constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool valid = w[0] <= 9999 && w[1] >= 1 && w[1] <= 12 && w[2] <= 6 && w[3] >= 1 &&
                       w[3] <= kDaysInMonth[(w[1] - 1) % 12] + (w[1] == 2 && isLeapYear(w[0])) &&
                       w[4] < 24 && w[5] < 60 && w[6] < 60 && w[7] < 1000;
    if (valid)
        return appendFormat(out, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", w[0], w[1], w[3], w[4],
                            w[5], w[6], w[7]);
    const unsigned shift = faults.reference ? 2 : 0;
    appendFormat(out, "(0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x)", w[0] >> shift,
                 w[1] >> shift, w[2] >> shift, w[3] >> shift, w[4] >> shift, w[5] >> shift,
                 w[6] >> shift, w[7] >> shift);
}

void appendGuid(const std::uint8_t* p, std::u16string& out) {
    out.push_back(u'{');
    appendDigits(Le32(p), 8, 16, true, out);
    out.push_back(u'-');
    appendDigits(Le16(p + 4), 4, 16, true, out);
    out.push_back(u'-');
    appendDigits(Le16(p + 6), 4, 16, true, out);
    out.push_back(u'-');
    for (int i = 8; i < 16; ++i) {
        if (i == 10)
            out.push_back(u'-');
        appendDigits(p[i], 2, 16, true, out);
    }
    out.push_back(u'}');
}

void appendSid(std::span<const std::uint8_t> bytes, std::u16string& out) {
    need(bytes, 8);
    const unsigned count = bytes[1];
    need(bytes, 8 + 4 * std::size_t(count));
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i)
        authority = authority << 8 | bytes[i];
    out.append(u"S-");
    appendDecimal(bytes[0], out);
    out.push_back(u'-');
    appendDecimal(authority, out);
    for (unsigned i = 0; i < count; ++i) {
        out.push_back(u'-');
        appendDecimal(Le32(&bytes[8 + 4 * i]), out);
    }
}

void appendHex(std::span<const std::uint8_t> bytes, std::u16string& out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const std::uint8_t byte : bytes) {
        out.push_back(char16_t(digits[byte >> 4]));
        out.push_back(char16_t(digits[byte & 15]));
    }
}

void appendHexInteger(std::span<const std::uint8_t> bytes, std::u16string& out) {
    const std::uint64_t value = readInteger(bytes);
    out.append(u"0x");
    appendDigits(value, int(bytes.size() * 2), 16, false, out);
}

void appendUnits(std::span<const std::uint8_t> bytes, bool stopAtNul, Faults faults,
                 std::u16string& out) {
    const std::size_t units = bytes.size() / 2;
    // A byte-order mark in front (or its swapped form) is not text.
    const char16_t first = units > 0 ? char16_t(Le16(bytes.data())) : u'\0';
    const std::size_t start = first == u'\xFEFF' || first == u'\xFFFE' ? 1 : 0;
    for (std::size_t i = start; i < units; ++i) {
        const auto unit = char16_t(Le16(&bytes[2 * i]));
        if (unit == 0 && stopAtNul)
            return;
        if (unit < 0xD800 || unit > 0xDFFF) {
            out.push_back(unit);
            continue;
        }
        // A high surrogate takes the unit after it along, pair or not; a broken pair is one
        // replacement character.
        if (unit < 0xDC00 && i + 1 < units) {
            const auto low = char16_t(Le16(&bytes[2 * ++i]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                if (!faults.reference) {
                    out.push_back(unit);
                    out.push_back(low);
                    continue;
                }
                const char32_t point =
                    0x10000 + (char32_t(unit - 0xD800) << 10) + (low - 0xDC00) - 0x3FF;
                if (point < 0x10000) {
                    out.push_back(char16_t(point));
                } else {
                    out.push_back(char16_t(0xD800 + ((point - 0x10000) >> 10)));
                    out.push_back(char16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
                }
                continue;
            }
        }
        out.push_back(u'\xFFFD');
    }
}

void appendWindows1252(std::span<const std::uint8_t> bytes, bool stopAtNul, std::u16string& out) {
    for (const std::uint8_t byte : bytes) {
        if (byte == 0 && stopAtNul)
            return;
        out.push_back(byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte));
    }
}

} // namespace

void AppendEscaped(std::u16string_view text, std::u16string& out) {
    for (const char16_t c : text) {
        switch (c) {
        case u'&':
            out.append(u"&amp;");
            break;
        case u'<':
            out.append(u"&lt;");
            break;
        case u'>':
            out.append(u"&gt;");
            break;
        default:
            out.push_back(c);
        }
    }
}

std::span<const std::uint8_t> WithoutTerminator(std::span<const std::uint8_t> bytes,
                                                std::size_t unit) {
    bytes = bytes.first(bytes.size() / unit * unit);
    if (bytes.size() >= unit && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - unit] == 0)
        bytes = bytes.first(bytes.size() - unit);
    return bytes;
}

void AppendUtf16(std::span<const std::uint8_t> bytes, bool stopAtNul, Faults faults,
                 std::u16string& out) {
    appendUnits(bytes, stopAtNul, faults, out);
}

void AppendValueText(std::uint8_t type, std::span<const std::uint8_t> bytes, Faults faults,
                     std::u16string& out) {
    if (bytes.empty() && type != kSizeType)
        return;
    switch (type) {
    case kNullType:
        return;
    case kStringType:
        return appendUnits(WithoutTerminator(bytes, 2), !faults.reference, faults, out);
    case kAnsiStringType:
        return appendWindows1252(WithoutTerminator(bytes, 1), !faults.reference, out);
    case kInt8Type:
    case kInt16Type:
    case kInt32Type:
    case kInt64Type:
        return appendSigned(bytes, faults, out);
    case kUInt8Type:
    case kUInt16Type:
    case kUInt32Type:
    case kUInt64Type:
        return appendDecimal(readInteger(bytes), out);
    case kBoolType:
        return appendAscii(readInteger(bytes) ? "true" : "false", out);
    case kHexInt32Type:
    case kHexInt64Type:
        return appendHexInteger(bytes, out);
    case kSizeType:
        if (bytes.size() != 4 && bytes.size() != 8)
            Fail();
        return appendDecimal(readInteger(bytes), out);
    case kReal32Type:
    case kReal64Type:
        if (bytes.size() == 4) {
            float v;
            std::memcpy(&v, bytes.data(), 4);
            return appendReal(double(v), faults, out);
        }
        if (bytes.size() == 8) {
            double v;
            std::memcpy(&v, bytes.data(), 8);
            return appendReal(v, faults, out);
        }
        Fail();
    case kBinaryType:
        return appendHex(bytes, out);
    case kGuidType:
        need(bytes, 16);
        return appendGuid(bytes.data(), out);
    case kFileTimeType:
        need(bytes, 8);
        return appendFileTime(Le64(bytes.data()), out);
    case kSysTimeType:
        need(bytes, 16);
        return appendSystemTime(bytes.data(), faults, out);
    case kSidType:
        return appendSid(bytes, out);
    default:
        Fail();
    }
}

void SplitArray(std::uint8_t type, std::span<const std::uint8_t> bytes,
                std::vector<std::span<const std::uint8_t>>& items) {
    items.clear();
    const std::uint8_t itemType = type & ~kArrayFlag;
    if (itemType == kStringType || itemType == kAnsiStringType) {
        const std::size_t unit = itemType == kStringType ? 2 : 1;
        std::size_t start = 0;
        for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
            if (bytes[i] == 0 && (unit == 1 || bytes[i + 1] == 0)) {
                items.push_back(bytes.subspan(start, i - start));
                start = i + unit;
            }
        }
        if (start < bytes.size())
            items.push_back(bytes.subspan(start));
        return;
    }
    if (itemType == kSidType) {
        std::size_t start = 0;
        while (start + 8 <= bytes.size()) {
            const std::size_t size = 8 + 4 * std::size_t(bytes[start + 1]);
            if (size > bytes.size() - start)
                Fail();
            items.push_back(bytes.subspan(start, size));
            start += size;
        }
        if (start != bytes.size())
            Fail();
        return;
    }
    std::size_t size = 0;
    switch (itemType) {
    case kInt8Type:
    case kUInt8Type:
        size = 1;
        break;
    case kInt16Type:
    case kUInt16Type:
        size = 2;
        break;
    case kInt32Type:
    case kUInt32Type:
    case kReal32Type:
    case kBoolType:
    case kHexInt32Type:
        size = 4;
        break;
    case kInt64Type:
    case kUInt64Type:
    case kReal64Type:
    case kFileTimeType:
    case kHexInt64Type:
    case kSizeType:
        size = 8;
        break;
    case kGuidType:
    case kSysTimeType:
        size = 16;
        break;
    default:
        Fail();
    }
    if (bytes.size() % size != 0)
        Fail();
    for (std::size_t start = 0; start < bytes.size(); start += size)
        items.push_back(bytes.subspan(start, size));
}

} // namespace rillview::evtx
