/*
 * Converts between calendar fields, UTC nanoseconds and a zone's local time, and writes times and
 * spans as text. The calendar steps are pure integer arithmetic on days and seconds; ZoneClock
 * supplies the offset, keeping the last stretch between two transitions so that nearby times need
 * no new query. Formatting splits a time into whole seconds and nanoseconds, adds the offset and
 * then takes the calendar fields. Division rounds down wherever times before 1970 must keep a
 * remainder that is not negative. Lookups change the clock's remembered stretches, even when used
 * only for formatting.
 */
#include "analysis/logs/logtime.h"

#include <QDateTime>

#include <limits>

namespace rillview {

namespace {

// Stand for "no transition on this side". A quarter of the type's range leaves room to add or
// subtract an offset without overflow.
constexpr qint64 kMinSeconds = std::numeric_limits<qint64>::min() / 4;
constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 4;

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 by 86400 is -1, not 0,
// so second -1 falls on the day before the epoch.
qint64 FloorDiv(qint64 value, qint64 by) {
    const qint64 q = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? q - 1 : q;
}

// `width` counts digits and not the sign: -5 at width 2 becomes "-05". A longer value is written
// whole.
void AppendDigits(std::string& out, qint64 value, int width) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Adding 1 before negating keeps the smallest qint64 in range; the 1 is put back in unsigned
    // arithmetic.
    quint64 v = negative ? quint64(-(value + 1)) + 1 : quint64(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        out.push_back('-');
    for (int i = n; i < width; ++i)
        out.push_back('0');
    while (n > 0)
        out.push_back(digits[--n]);
}

} // namespace

// Years are counted from March, which puts the leap day last, and grouped into eras of 400 years
// (146097 days). For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 is 719468, so the result is 0.
qint64 DaysFromCivil(int year, int month, int day) {
    const qint64 y = qint64(year) - (month <= 2 ? 1 : 0);
    const qint64 era = FloorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsValidDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Read only after the month check above, which keeps the index within 0..11. 2000 is a leap
    // year and 1900 is not, so 1900-02-29 is refused.
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The fields are added up without a range check, so 23:59:60 comes out as the next midnight.
qint64 SecondsOfCivil(const CivilTime& civil) {
    return DaysFromCivil(civil.year, civil.month, civil.day) * 86400 + civil.hour * 3600 +
           civil.minute * 60 + civil.second;
}

// The inverse of SecondsOfCivil, with nanos left at 0. Second -1 gives day -1 and rest 86399,
// hence 1969-12-31 23:59:59.
CivilTime CivilOfSeconds(qint64 seconds) {
    const qint64 days = FloorDiv(seconds, 86400);
    const qint64 rest = seconds - days * 86400;
    const qint64 z = days + 719468;
    const qint64 era = FloorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On an era's last day, doe 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would reach 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March: 0 is March, 9 December, 10 January. January and February belong to the
    // following calendar year, hence the 1 added to the year below.
    const qint64 mp = (5 * doy + 2) / 153;
    CivilTime civil;
    civil.day = int(doy - (153 * mp + 2) / 5 + 1);
    civil.month = int(mp < 10 ? mp + 3 : mp - 9);
    civil.year = int(yoe + era * 400 + (civil.month <= 2 ? 1 : 0));
    civil.hour = int(rest / 3600);
    civil.minute = int(rest / 60 % 60);
    civil.second = int(rest % 60);
    return civil;
}

// The offset is subtracted because local time runs ahead east of UTC: 12:00 at 3600 is 11:00 UTC.
LogTime TimeOfCivil(const CivilTime& civil, int offsetSeconds) {
    return LogTime((SecondsOfCivil(civil) - offsetSeconds) * kNanosPerSecond + civil.nanos);
}

ZoneClock::ZoneClock(const QTimeZone& zone) {
    // A zone of its own for this thread: copies share their data, which is not meant for
    // several threads at once.
    zone_ = zone.isValid() && !zone.id().isEmpty() ? QTimeZone(zone.id()) : zone;
    if (!zone_.isValid())
        zone_ = zone;
    // An invalid zone is treated as UTC.
    if (!zone_.isValid()) {
        fixed_ = true;
        fixedOffset_ = 0;
    } else if (!zone_.hasTransitions()) {
        fixed_ = true;
        // With no transitions the moment asked about makes no difference, so one query serves the
        // object's whole life.
        fixedOffset_ = zone_.offsetFromUtc(QDateTime::currentDateTimeUtc());
    }
}

ZoneClock::Stretch ZoneClock::StretchAt(qint64 utcSeconds) const {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(utcSeconds, QTimeZone::utc());
    Stretch stretch;
    stretch.offset = zone_.offsetFromUtc(at);
    // previousTransition looks strictly before the time given; the extra second lets a change at
    // exactly utcSeconds begin this stretch.
    const QTimeZone::OffsetData before = zone_.previousTransition(at.addSecs(1));
    const QTimeZone::OffsetData after = zone_.nextTransition(at);
    stretch.from = before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : kMinSeconds;
    stretch.to = after.atUtc.isValid() ? after.atUtc.toSecsSinceEpoch() : kMaxSeconds;
    if (stretch.from > utcSeconds || stretch.to <= utcSeconds) {
        // A database that answers oddly: this second alone.
        stretch.from = utcSeconds;
        stretch.to = utcSeconds + 1;
    }
    return stretch;
}

int ZoneClock::OffsetAt(qint64 utcSeconds) {
    if (fixed_)
        return fixedOffset_;
    // The initial stretch, 1 to 0, contains no second, so the first call fills it.
    if (utcSeconds < utcStretch_.from || utcSeconds >= utcStretch_.to)
        utcStretch_ = StretchAt(utcSeconds);
    return utcStretch_.offset;
}

qint64 ZoneClock::UtcOfLocal(qint64 localSeconds) {
    if (fixed_)
        return localSeconds - fixedOffset_;
    // In an hour that a change repeats, two stretches cover the same local time; the one
    // remembered here wins, so the reading can depend on earlier calls.
    if (localSeconds >= localStretch_.from && localSeconds < localStretch_.to)
        return localSeconds - localStretch_.offset;
    // The offset near the time read as UTC is right but within a day of a change.
    Stretch stretch = StretchAt(localSeconds - OffsetAt(localSeconds));
    // An answer counts only if it lies in the stretch whose offset produced it. Suppose +1 h
    // becomes +2 h at 01:00 UTC, skipping local 02:00 to 03:00. Local 02:30 gives 01:30 UTC with
    // +1 h, past that stretch's end, then 00:30 with +2 h, before that one's start. Neither fits,
    // so the last line applies +1 h and returns 01:30 UTC.
    for (int tries = 0; tries < 2; ++tries) {
        const qint64 utc = localSeconds - stretch.offset;
        if (utc >= stretch.from && utc < stretch.to) {
            // The ends are moved to local seconds for the test at the top; an open end keeps its
            // marker value.
            localStretch_ = {stretch.from == kMinSeconds ? kMinSeconds
                                                         : stretch.from + stretch.offset,
                             stretch.to == kMaxSeconds ? kMaxSeconds : stretch.to + stretch.offset,
                             stretch.offset};
            return utc;
        }
        const Stretch next = StretchAt(utc);
        // The same offset would give the same result again, so another try is pointless.
        if (next.offset == stretch.offset)
            break;
        stretch = next;
    }
    // A local time that a change skips: the offset before the change.
    return localSeconds - StretchAt(localSeconds - stretch.offset - 86400).offset;
}

void AppendLocalTime(std::string& out, LogTime time, int fractionDigits, ZoneClock& clock) {
    // Rounding down keeps the fraction positive before 1970: -1 ns is second -1 with 999999999 ns.
    const qint64 seconds = FloorDiv(time.value(), kNanosPerSecond);
    const qint64 nanos = time.value() - seconds * kNanosPerSecond;
    const CivilTime civil = CivilOfSeconds(seconds + clock.OffsetAt(seconds));
    AppendDigits(out, civil.year, 4);
    out.push_back('-');
    AppendDigits(out, civil.month, 2);
    out.push_back('-');
    AppendDigits(out, civil.day, 2);
    out.push_back(' ');
    AppendDigits(out, civil.hour, 2);
    out.push_back(':');
    AppendDigits(out, civil.minute, 2);
    out.push_back(':');
    AppendDigits(out, civil.second, 2);
    if (fractionDigits > 0) {
        out.push_back('.');
        qint64 fraction = nanos;
        // Extra digits are cut, not rounded, so a time never shows as a later second. Requests
        // above 9 digits are written with 9.
        for (int i = fractionDigits; i < 9; ++i)
            fraction /= 10;
        AppendDigits(out, fraction, std::min(fractionDigits, 9));
    }
}

QString FormatLocalTime(LogTime time, int fractionDigits, ZoneClock& clock) {
    std::string out;
    // The longest usual form, with nine decimals, takes 29 characters.
    out.reserve(32);
    AppendLocalTime(out, time, fractionDigits, clock);
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString FormatTimeRange(LogTime from, LogTime to, ZoneClock& clock) {
    const QString a = FormatLocalTime(from, 3, clock);
    const QString b = FormatLocalTime(to, 3, clock);
    // The end is exclusive, so its day is that of the nanosecond before it: 23:00 to the next
    // midnight reads "23:00:00.000 to 00:00:00.000". The first 10 characters are the date, and
    // mid(11) skips it and the space.
    const QString lastDay = FormatLocalTime(to - 1, 3, clock).left(10);
    if (a.left(10) == lastDay)
        return a.mid(11) + QStringLiteral(" to ") + b.mid(11);
    return a + QStringLiteral(" to ") + b;
}

// The sign comes from the nanoseconds, so -1 ns reads "-00:00:00.000"; 3661001 ms reads
// "+01:01:01.001".
QString FormatTimeSpan(qint64 nanos) {
    std::string out;
    out.push_back(nanos < 0 ? '-' : '+');
    // Milliseconds, rounded toward zero; the magnitude of the most negative span fits.
    const quint64 ms =
        nanos < 0 ? (quint64(-(nanos + 1)) + 1) / 1'000'000 : quint64(nanos) / 1'000'000;
    AppendDigits(out, qint64(ms / 3'600'000), 2);
    out.push_back(':');
    AppendDigits(out, qint64(ms / 60'000 % 60), 2);
    out.push_back(':');
    AppendDigits(out, qint64(ms / 1000 % 60), 2);
    out.push_back('.');
    AppendDigits(out, qint64(ms % 1000), 3);
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

LogTime TimeOfDateTime(const QDateTime& moment) {
    return LogTime(moment.toMSecsSinceEpoch() * 1'000'000);
}

// Rounds down to the millisecond, so a time just before the epoch does not move onto it.
QDateTime DateTimeOfTime(LogTime time, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(FloorDiv(time.value(), 1'000'000), zone);
}

} // namespace rillview
