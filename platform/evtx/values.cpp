/*
 * Turns the raw bytes of one template value into the text an event's XML shows, and cuts an array
 * value into the bytes of its items. AppendValueText picks a formatter by type, which adds UTF-16
 * units to the end of the caller's buffer or fails on a size it cannot read. An array goes through
 * SplitArray first; its items then come to AppendValueText with the array flag off the type.
 * Several formatters take their room with one extend() and fill it through a pointer, so the
 * length asked for and the units written must agree. Text comes out unescaped, and TextKindOf
 * tells the caller whether it may need AppendEscaped.
 */
#include "platform/evtx/values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/evtx/bytes.h"
#include "platform/evtx/unitscan.h"

namespace rillview::evtx {
namespace {

// Windows-1252 for the bytes 0x80 to 0x9F; the five it leaves undefined read as U+FFFD.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// The two decimal digits of 0 to 99, and the two hex digits of each byte, as pairs of units.
struct DigitPairs {
    char16_t decimal[100][2];
    char16_t upper[256][2];
    char16_t lower[256][2];
};
// Built at compile time. Each entry is two units side by side, so one small memcpy writes both
// digits: decimal[42] holds '4' and '2', upper[0x1F] holds '1' and 'F'.
constexpr DigitPairs kDigitPairs = [] {
    DigitPairs pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs.decimal[i][0] = char16_t(u'0' + i / 10);
        pairs.decimal[i][1] = char16_t(u'0' + i % 10);
    }
    for (int i = 0; i < 256; ++i) {
        pairs.upper[i][0] = char16_t(kUpperHex[i >> 4]);
        pairs.upper[i][1] = char16_t(kUpperHex[i & 15]);
        pairs.lower[i][0] = char16_t(kLowerHex[i >> 4]);
        pairs.lower[i][1] = char16_t(kLowerHex[i & 15]);
    }
    return pairs;
}();

// Years 1601 to 9999 as FILETIME ticks: later ones are written as their two 32-bit halves.
constexpr std::uint64_t kLastFileTime = 2650467743999999999ULL;

void appendAscii(std::string_view text, Utf16Buffer& out) {
    char16_t* at = out.extend(text.size());
    // Through unsigned char first: where char is signed, a byte above 0x7F would otherwise widen
    // to 0xFFxx.
    for (const char c : text)
        *at++ = char16_t(static_cast<unsigned char>(c));
}

template <typename... Args> void appendFormat(Utf16Buffer& out, const char* format, Args... args) {
    char buffer[64];
    // snprintf returns the length it wanted, not what it wrote, and a negative number on error;
    // the clamp turns these into at most 63 and 0. The longest text made here, the eight words of
    // an invalid SYSTEMTIME, takes 57 characters.
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    appendAscii(std::string_view(buffer, std::size_t(std::clamp(n, 0, int(sizeof buffer) - 1))),
                out);
}

// `width` digits of `value` at least, zero-padded, in base 10 or 16 (lower or upper case).
template <unsigned base, bool upper = false>
void appendDigits(std::uint64_t value, int width, Utf16Buffer& out) {
    const char* digits = upper ? kUpperHex : kLowerHex;
    char16_t buffer[24];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse below. Testing at the end gives
    // 0 its one digit; 24 units hold the 20 decimal digits of the largest value.
    do {
        buffer[n++] = char16_t(digits[value % base]);
        value /= base;
    } while (value != 0 && n < 24);
    // The width is a minimum: 7 at width 3 gives "007", while 12345 at width 4 keeps all five
    // digits.
    const int zeros = width > n ? width - n : 0;
    char16_t* at = out.extend(std::size_t(zeros + n));
    for (int i = 0; i < zeros; ++i)
        *at++ = u'0';
    while (n > 0)
        *at++ = buffer[--n];
}

// The last `count` decimal digits of `value` at `at`, zero-padded.
void writeDigits(char16_t* at, unsigned value, int count) {
    // Fills from the right and drops what does not fit: 12345 with a count of 4 leaves "2345".
    // Callers pass values that fit their field.
    for (int i = count - 1; i >= 0; --i, value /= 10)
        at[i] = char16_t(u'0' + value % 10);
}

void appendDecimal(std::uint64_t value, Utf16Buffer& out) {
    static constexpr std::uint64_t kPowers[] = {10ULL,
                                                100ULL,
                                                1000ULL,
                                                10000ULL,
                                                100000ULL,
                                                1000000ULL,
                                                10000000ULL,
                                                100000000ULL,
                                                1000000000ULL,
                                                10000000000ULL,
                                                100000000000ULL,
                                                1000000000000ULL,
                                                10000000000000ULL,
                                                100000000000000ULL,
                                                1000000000000000ULL,
                                                10000000000000000ULL,
                                                100000000000000000ULL,
                                                1000000000000000000ULL,
                                                10000000000000000000ULL};
    // Counts the digits first, so that the buffer grows by exactly that many: 1000 passes 10, 100
    // and 1000 and ends at 4. The size test comes before the lookup, since a 20-digit value runs
    // past the last power.
    std::size_t count = 1;
    while (count <= std::size(kPowers) && value >= kPowers[count - 1])
        ++count;
    char16_t* at = out.extend(count) + count;
    // Works backwards from the end of the new room, two digits a turn: 12345 writes "45", then
    // "23", and leaves 1 for the single digit below. The last write lands on the first unit of the
    // room.
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, kDigitPairs.decimal[value % 100], sizeof(char16_t) * 2);
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, kDigitPairs.decimal[value], sizeof(char16_t) * 2);
    } else {
        *--at = char16_t(u'0' + value);
    }
}

// A lower limit only: bytes beyond `size` are accepted and not read.
void need(std::span<const std::uint8_t> bytes, std::size_t size) {
    if (bytes.size() < size)
        Fail();
}

// An integer stored in 1, 2, 4 or 8 bytes, whatever its type says; other sizes are damage.
std::uint64_t readInteger(std::span<const std::uint8_t> bytes) {
    // The size alone picks the width, so a value typed as 32 bits but stored in 8 bytes is read
    // whole. An empty span fails too.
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

void appendSigned(std::span<const std::uint8_t> bytes, Faults faults, Utf16Buffer& out) {
    const std::uint64_t raw = readInteger(bytes);
    // readInteger has already refused a size of 0, which would make the shift below meaningless.
    const unsigned bits = unsigned(bytes.size()) * 8;
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    if (!(raw & sign))
        return appendDecimal(raw, out);
    std::uint64_t magnitude = 0;
    if (faults.reference) {
        // The reference reader's form: the byte 0xFF gives "-127". The lowest value has no bits
        // left besides its sign, so it takes the sign bit as its magnitude, and 0x80 gives "-128".
        magnitude = raw & (sign - 1);
        if (magnitude == 0)
            magnitude = sign;
    } else {
        // Two's complement negation in 64 bits, cut back to the stored width: the byte 0xFF
        // becomes 0xFF...01, then 1, written "-1". Being unsigned, it needs no special case for
        // the lowest value: 0x80 gives 128.
        const std::uint64_t mask = bits == 64 ? ~std::uint64_t(0) : (sign << 1) - 1;
        magnitude = (~raw + 1) & mask;
    }
    out.push_back(u'-');
    appendDecimal(magnitude, out);
}

// Scientific notation with seven significant digits and a three-digit exponent, worked out as
// the reference reader does it: the value is scaled by repeated division or multiplication by
// ten, its digits taken off one by one and the last one rounded up from half a unit.
void appendReal(double value, Faults faults, Utf16Buffer& out) {
    if (std::isnan(value))
        return appendAscii("NaN", out);
    // Infinity has to leave here: dividing it by ten never brings it below 10, and the scaling
    // loop would not end.
    if (std::isinf(value))
        return appendAscii(value < 0 && !faults.reference ? "-Inf" : "Inf", out);
    double m = std::fabs(value);
    int exponent = 0;
    // Zero skips the scaling, since multiplying it by ten never reaches 1. Anything else ends in
    // [1, 10): 1234.5 becomes 1.2345 with exponent 3.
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
    // The whole part of `m` is the next digit, and the rest times ten brings up the one after.
    // After seven turns `m` holds what the rounding below looks at.
    for (char& digit : digits) {
        const int d = int(m);
        digit = char('0' + d);
        m = (m - d) * 10;
    }
    if (m >= 5) {
        // The carry turns nines at the end into zeros and stops at the first other digit, or at
        // the leading one: 1.9999999 becomes 2.000000.
        int i = 6;
        while (i > 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i > 0 || digits[0] != '9' || faults.reference) {
            ++digits[i]; // past '9' in the first digit, the reference reader writes ':'
        } else {
            // Every digit was a nine, and the others are '0' by now: 9.9999999 becomes
            // 1.000000e+001.
            digits[0] = '1';
            ++exponent;
        }
    }
    // `digits` has no NUL at its end, so the precision in %.6s is what stops the read. signbit,
    // unlike a comparison with 0, also gives negative zero its sign. -1234.5 comes out as
    // "-1.234500e+003".
    appendFormat(out, "%s%c.%.6se%c%03d", std::signbit(value) ? "-" : "", digits[0], digits + 1,
                 exponent < 0 ? '-' : '+', std::abs(exponent));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01 instead. With years starting in March the leap day is the last of its
    // year, so the month arithmetic need not know about it. Day 0, 1970-01-01, becomes 719468.
    days += 719468;
    // A 400-year era has 146097 days. Integer division rounds towards zero, so a negative count is
    // moved down first to round to the era before. For 719468 the era is 4 and the day within it
    // 135080.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = unsigned(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
    // Day 135080 gives year 369, and its day of the year is 306.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and five of them in a row take 153 days, which gives both
    // formulas. Day 306 falls in month 10 and is its first day: 1 January.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a March-based year but belong to the next civil one: 369 + 4 * 400
    // + 1 is 1970.
    year = std::int64_t(yearOfEra) + era * 400 + (month <= 2);
}

void appendFileTime(std::uint64_t ticks, Utf16Buffer& out) {
    // A later time would need a fifth year digit, which writeDigits would drop. The high half is
    // written first.
    if (ticks > kLastFileTime)
        return appendFormat(out, "(0x%08x 0x%08x)", unsigned(ticks >> 32), unsigned(ticks));
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kDaysFrom1601To1970 = 134774;
    const std::uint64_t seconds = ticks / kTicksPerSecond;
    const auto fraction = unsigned(ticks % kTicksPerSecond);
    // Signed, because dates before 1970 give negative day counts, down to -134774 for tick 0.
    const auto days = std::int64_t(seconds / 86400) - kDaysFrom1601To1970;
    const auto secondOfDay = unsigned(seconds % 86400);
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    // Years 1601 to 9999 have four digits: every field has its width.
    char16_t* at = out.extend(30);
    writeDigits(at, unsigned(year), 4);
    at[4] = u'-';
    writeDigits(at + 5, month, 2);
    at[7] = u'-';
    writeDigits(at + 8, day, 2);
    at[10] = u'T';
    writeDigits(at + 11, secondOfDay / 3600, 2);
    at[13] = u':';
    writeDigits(at + 14, secondOfDay / 60 % 60, 2);
    at[16] = u':';
    writeDigits(at + 17, secondOfDay % 60, 2);
    at[19] = u'.';
    writeDigits(at + 20, fraction, 7);
    // A tick is 100 ns, so seven digits hold the fraction exactly; two fixed zeros bring it to
    // nanoseconds.
    at[27] = u'0';
    at[28] = u'0';
    at[29] = u'Z';
}

bool isLeapYear(unsigned year) {
    // 2000 is a leap year and 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// A SYSTEMTIME: year, month, day of week, day, hour, minute, second, milliseconds.
void appendSystemTime(const std::uint8_t* p, Faults faults, Utf16Buffer& out) {
    unsigned w[8];
    for (int i = 0; i < 8; ++i)
        w[i] = Le16(p + 2 * i);
    static constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it picks a table entry. February gains a day in leap years, so
    // 2024-02-29 passes and 2023-02-29 does not. The day of the week, w[2], is checked for its
    // range only, not against the date, and is not written in a valid time.
    const bool valid = w[0] <= 9999 && w[1] >= 1 && w[1] <= 12 && w[2] <= 6 && w[3] >= 1 &&
                       w[3] <= kDaysInMonth[(w[1] - 1) % 12] + (w[1] == 2 && isLeapYear(w[0])) &&
                       w[4] < 24 && w[5] < 60 && w[6] < 60 && w[7] < 1000;
    if (valid) {
        appendDigits<10>(w[0], 4, out);
        out.push_back(u'-');
        appendDigits<10>(w[1], 2, out);
        out.push_back(u'-');
        appendDigits<10>(w[3], 2, out);
        out.push_back(u'T');
        appendDigits<10>(w[4], 2, out);
        out.push_back(u':');
        appendDigits<10>(w[5], 2, out);
        out.push_back(u':');
        appendDigits<10>(w[6], 2, out);
        out.push_back(u'.');
        appendDigits<10>(w[7], 3, out);
        out.push_back(u'Z');
        return;
    }
    // The reference reader's words are a quarter of the stored ones: 0x07e8 is written as 0x01fa.
    const unsigned shift = faults.reference ? 2 : 0;
    appendFormat(out, "(0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x 0x%04x)", w[0] >> shift,
                 w[1] >> shift, w[2] >> shift, w[3] >> shift, w[4] >> shift, w[5] >> shift,
                 w[6] >> shift, w[7] >> shift);
}

// `count` upper-case hex digits of `value`, the last one at at[count - 1].
void writeHex(char16_t* at, std::uint64_t value, int count) {
    // Takes one byte a turn, from the right, so `count` must be even: 0x1A2B with a count of 4
    // puts "2B" at 2 and "1A" at 0.
    for (int i = count - 2; i >= 0; i -= 2, value >>= 8)
        std::memcpy(at + i, kDigitPairs.upper[value & 0xFF], sizeof(char16_t) * 2);
}

void appendGuid(const std::uint8_t* p, Utf16Buffer& out) {
    // Two braces, 32 digits and four hyphens. The first three fields are little-endian numbers, so
    // their bytes appear reversed: 33 22 11 00 reads "00112233". The last eight bytes keep their
    // stored order.
    char16_t* at = out.extend(38);
    at[0] = u'{';
    writeHex(at + 1, Le32(p), 8);
    at[9] = u'-';
    writeHex(at + 10, Le16(p + 4), 4);
    at[14] = u'-';
    writeHex(at + 15, Le16(p + 6), 4);
    at[19] = u'-';
    writeHex(at + 20, p[8], 2);
    writeHex(at + 22, p[9], 2);
    at[24] = u'-';
    for (int i = 10; i < 16; ++i)
        std::memcpy(at + 25 + 2 * (i - 10), kDigitPairs.upper[p[i]], sizeof(char16_t) * 2);
    at[37] = u'}';
}

void appendSid(std::span<const std::uint8_t> bytes, Utf16Buffer& out) {
    // Eight bytes must be there before the count in the second one can be read; that count then
    // sets how many more are needed.
    need(bytes, 8);
    const unsigned count = bytes[1];
    need(bytes, 8 + 4 * std::size_t(count));
    // The six authority bytes are big-endian, unlike the 32-bit numbers after them. 01 01 00 00 00
    // 00 00 05 12 00 00 00 gives "S-1-5-18".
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

void appendHex(std::span<const std::uint8_t> bytes, Utf16Buffer& out) {
    char16_t* at = out.extend(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        std::memcpy(at, kDigitPairs.upper[byte], sizeof(char16_t) * 2);
        at += 2;
    }
}

void appendHexInteger(std::span<const std::uint8_t> bytes, Utf16Buffer& out) {
    // Called for its size check alone; the number is not used. Leading zeros stay, so the width
    // shows the stored size: four bytes holding 31 give "0x0000001f".
    readInteger(bytes); // of a size an integer can have
    // Two digits a byte, the most significant first.
    char16_t* at = out.extend(2 + 2 * bytes.size());
    *at++ = u'0';
    *at++ = u'x';
    for (std::size_t i = bytes.size(); i-- > 0; at += 2)
        std::memcpy(at, kDigitPairs.lower[bytes[i]], sizeof(char16_t) * 2);
}

// `count` little-endian units copied as they stand.
void copyUnits(const std::uint8_t* bytes, std::size_t count, Utf16Buffer& out) {
    // A run is empty where the text starts with a surrogate or one follows another directly.
    if (count == 0)
        return;
    char16_t* at = out.extend(count);
    if constexpr (std::endian::native == std::endian::little) {
        // memcpy asks no alignment of `bytes`, which may start at an odd address in the chunk.
        std::memcpy(at, bytes, count * sizeof(char16_t));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            at[i] = char16_t(Le16(bytes + 2 * i));
    }
}

void appendUnits(std::span<const std::uint8_t> bytes, bool stopAtNul, Faults faults,
                 Utf16Buffer& out) {
    // An odd byte at the end is not part of a unit and is left out.
    const std::size_t units = bytes.size() / 2;
    const std::uint8_t* data = bytes.data();
    // A byte-order mark in front (or its swapped form) is not text.
    const char16_t first = units > 0 ? char16_t(Le16(data)) : u'\0';
    std::size_t i = first == u'\xFEFF' || first == u'\xFFFE' ? 1 : 0;
    // Each turn copies a run of plain units in one go, then deals with the one unit that stopped
    // it: a surrogate, or a NUL when `stopAtNul`. Without `stopAtNul` a NUL is copied within the
    // run.
    while (i < units) {
        const std::size_t plain = PlainUnitCount(data + 2 * i, units - i, stopAtNul);
        copyUnits(data + 2 * i, plain, out);
        i += plain;
        if (i == units)
            return;
        const auto unit = char16_t(Le16(data + 2 * i));
        if (unit == 0)
            return; // a NUL stops the run only when it ends the text
        // A high surrogate takes the unit after it along, pair or not; a broken pair is one
        // replacement character.
        if (unit < 0xDC00 && i + 1 < units) {
            // The unit after is used up even when it is ordinary text: D800 0041 gives one U+FFFD
            // and no "A".
            const auto low = char16_t(Le16(data + 2 * (i + 1)));
            i += 2;
            if (low < 0xDC00 || low > 0xDFFF) {
                out.push_back(u'\xFFFD');
            } else if (!faults.reference) {
                out.push_back(unit);
                out.push_back(low);
            } else {
                // The reference reader's shift: D83D DE00, which is U+1F600, comes out as U+1F201.
                // U+10000 to U+103FE fall below 0x10000 this way and take one unit instead of a
                // pair.
                const char32_t point =
                    0x10000 + (char32_t(unit - 0xD800) << 10) + (low - 0xDC00) - 0x3FF;
                if (point < 0x10000) {
                    out.push_back(char16_t(point));
                } else {
                    out.push_back(char16_t(0xD800 + ((point - 0x10000) >> 10)));
                    out.push_back(char16_t(0xDC00 + ((point - 0x10000) & 0x3FF)));
                }
            }
            continue;
        }
        // A low surrogate with no high one before it, or a high one at the very end.
        out.push_back(u'\xFFFD');
        ++i;
    }
}

void appendWindows1252(std::span<const std::uint8_t> bytes, bool stopAtNul, Utf16Buffer& out) {
    std::size_t size = bytes.size();
    if (stopAtNul) {
        if (const void* nul = std::memchr(bytes.data(), 0, size))
            size = std::size_t(static_cast<const std::uint8_t*>(nul) - bytes.data());
    }
    // One byte gives exactly one unit in this code page, so the room is known before the loop.
    char16_t* at = out.extend(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Widens a run of ASCII, after which bytes[i] is 0x80 or above, or the text is done; the
        // table index below relies on that. From 0xA0 on the code page matches Unicode: 0xE9 is
        // U+00E9, while 0x80 takes U+20AC from the table.
        i += WidenAscii(bytes.data() + i, size - i, at + i);
        if (i == size)
            break;
        const std::uint8_t byte = bytes[i];
        at[i] = byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte);
    }
}

} // namespace

TextKind TextKindOf(std::uint8_t type) {
    // The writer searches for characters to escape only in Markup text, so a type whose text could
    // hold '&', '<' or '>' must not fall to the default.
    switch (type) {
    case kAnsiStringType:
        return TextKind::AsIs;
    case kStringType:
        return TextKind::Markup;
    default:
        return TextKind::Plain;
    }
}

char16_t PredefinedEntity(std::u16string_view name) {
    if (name == u"lt")
        return u'<';
    if (name == u"gt")
        return u'>';
    if (name == u"amp")
        return u'&';
    if (name == u"quot")
        return u'"';
    if (name == u"apos")
        return u'\'';
    // Not one of the five: pieceText then writes the reference back as "&name;".
    return 0;
}

void AppendEscaped(std::u16string_view text, Utf16Buffer& out) {
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    for (;;) {
        // Copies the run up to each markup character whole, then its escape: a<b becomes a, &lt;
        // and b. Quotes are left alone, so this suits element content and not attribute values.
        const char16_t* markup = FindAnyUnit(p, end, u'&', u'<', u'>');
        out.append(std::u16string_view(p, std::size_t(markup - p)));
        if (markup == end)
            return;
        out.append(*markup == u'&'   ? std::u16string_view(u"&amp;")
                   : *markup == u'<' ? std::u16string_view(u"&lt;")
                                     : std::u16string_view(u"&gt;"));
        p = markup + 1;
    }
}

std::span<const std::uint8_t> WithoutTerminator(std::span<const std::uint8_t> bytes,
                                                std::size_t unit) {
    // Cuts to whole characters first, so that five bytes of UTF-16 are looked at as four. `unit`
    // is 1 or 2 here; for 1, both tests below look at the same byte. One NUL goes at most, and a
    // second before it stays.
    bytes = bytes.first(bytes.size() / unit * unit);
    if (bytes.size() >= unit && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - unit] == 0)
        bytes = bytes.first(bytes.size() - unit);
    return bytes;
}

void AppendUtf16(std::span<const std::uint8_t> bytes, bool stopAtNul, Faults faults,
                 Utf16Buffer& out) {
    // Removes no terminator itself: with `stopAtNul` false, a NUL at the end is written too.
    appendUnits(bytes, stopAtNul, faults, out);
}

void AppendValueText(std::uint8_t type, std::span<const std::uint8_t> bytes, Faults faults,
                     Utf16Buffer& out) {
    // An empty value has no text, whatever its type; an empty size value goes on, to be refused by
    // its size check.
    if (bytes.empty() && type != kSizeType)
        return;
    switch (type) {
    case kNullType:
        return;
    case kStringType:
        // Normally the text ends at its first NUL. In the reference reader's way only the
        // terminator goes, and NULs before it are kept.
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
        // Stricter than readInteger, which would also take one or two bytes.
        if (bytes.size() != 4 && bytes.size() != 8)
            Fail();
        return appendDecimal(readInteger(bytes), out);
    case kReal32Type:
    case kReal64Type:
        // The size decides between float and double, not which of the two types was named. The
        // copy avoids an unaligned read, and float to double is exact.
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
    // Array types and binary XML end here too: callers must split or parse those themselves.
    default:
        Fail();
    }
}

void SplitArray(std::uint8_t type, std::span<const std::uint8_t> bytes,
                std::vector<std::span<const std::uint8_t>>& items) {
    // The items are views into `bytes`, not copies, and hold only as long as those bytes do.
    items.clear();
    const std::uint8_t itemType = type & ~kArrayFlag;
    if (itemType == kStringType || itemType == kAnsiStringType) {
        const std::size_t unit = itemType == kStringType ? 2 : 1;
        std::size_t start = 0;
        // An item runs up to its NUL, which is left out. Two NULs in a row give an empty item, so
        // "a", NUL, NUL, "b" makes three: "a", "" and "b".
        for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
            if (bytes[i] == 0 && (unit == 1 || bytes[i + 1] == 0)) {
                items.push_back(bytes.subspan(start, i - start));
                start = i + unit;
            }
        }
        // The last string may lack its NUL; after a final NUL nothing is left, and no empty item
        // is added.
        if (start < bytes.size())
            items.push_back(bytes.subspan(start));
        return;
    }
    if (itemType == kSidType) {
        std::size_t start = 0;
        while (start + 8 <= bytes.size()) {
            // Each SID tells its own length by the count in its second byte: a count of 2 makes 16
            // bytes. Comparing with what is left keeps the item inside `bytes`.
            const std::size_t size = 8 + 4 * std::size_t(bytes[start + 1]);
            if (size > bytes.size() - start)
                Fail();
            items.push_back(bytes.subspan(start, size));
            start += size;
        }
        // One to seven bytes left over cannot hold the start of another SID.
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
    // Booleans in an array take four bytes each, whereas a single one may have any integer size.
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
        // Types without a fixed item size, such as binary data, cannot be split. Failing here also
        // keeps `size` from being 0 in the division below.
        Fail();
    }
    // A part of an item at the end is damage. An empty array passes and gives no items.
    if (bytes.size() % size != 0)
        Fail();
    for (std::size_t start = 0; start < bytes.size(); start += size)
        items.push_back(bytes.subspan(start, size));
}

} // namespace rillview::evtx
