#pragma once

#include <QString>
#include <QTimeZone>

#include <string>

#include "logdata/units.h"

namespace rillview {

constexpr qint64 kNanosPerSecond = 1'000'000'000;

// A date and time of day on the proleptic Gregorian calendar, in no particular zone.
struct CivilTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0; // 0..60 (a leap second counts as the next second's start)
    int nanos = 0;
};

// Days from 1970-01-01 to the date (negative before it).
qint64 DaysFromCivil(int year, int month, int day);
// Whether the date exists (Feb 29 only in leap years).
bool IsValidDate(int year, int month, int day);
// Seconds of `civil` counted as if it were UTC; the nanoseconds are left out.
qint64 SecondsOfCivil(const CivilTime& civil);
CivilTime CivilOfSeconds(qint64 seconds);
// The time as nanoseconds since the epoch of `civil` read as UTC shifted by `offsetSeconds`
// (east of UTC positive).
LogTime TimeOfCivil(const CivilTime& civil, int offsetSeconds);

// Converts between a zone's local time and UTC, remembering the stretch between two of the
// zone's transitions that it last used, so that a pass over millions of lines asks the zone
// database only when it crosses a change of offset. One object serves one thread.
class ZoneClock {
public:
    explicit ZoneClock(const QTimeZone& zone);
    // UTC seconds of local civil seconds (SecondsOfCivil of a local time). A local time that a
    // change skips takes the offset in force before the change; one it repeats, either reading.
    qint64 UtcOfLocal(qint64 localSeconds);
    // Offset east of UTC, in seconds, in force at `utcSeconds`.
    int OffsetAt(qint64 utcSeconds);
    const QTimeZone& zone() const { return zone_; }

private:
    struct Stretch {
        qint64 from = 1; // empty until filled
        qint64 to = 0;   // exclusive
        int offset = 0;
    };
    Stretch StretchAt(qint64 utcSeconds) const;

    QTimeZone zone_;
    bool fixed_ = false; // no transitions: one offset for every time
    int fixedOffset_ = 0;
    Stretch utcStretch_;   // in UTC seconds
    Stretch localStretch_; // the same stretch in local seconds
};

// `time` in the clock's local time as `YYYY-MM-DD HH:MM:SS`, with a fraction of
// `fractionDigits` digits (0..9) after a '.' when there are any.
QString FormatLocalTime(LogTime time, int fractionDigits, ZoneClock& clock);
// The same appended to bytes.
void AppendLocalTime(std::string& out, LogTime time, int fractionDigits, ZoneClock& clock);
// A range of times in local time, milliseconds shown: "10:02:00.000 to 10:05:00.000" within
// one day (the end being exclusive, a range up to the next midnight is within the day), else
// with the dates ("2024-01-31 23:00:00.000 to 2024-02-01 01:00:00.000").
QString FormatTimeRange(LogTime from, LogTime to, ZoneClock& clock);
// A span of time as `+HH:MM:SS.mmm` (`-` before a negative one); hours past 99 widen the field.
QString FormatTimeSpan(qint64 nanos);

// Nanoseconds of a QDateTime (its own zone), and back in `zone`.
LogTime TimeOfDateTime(const QDateTime& moment);
QDateTime DateTimeOfTime(LogTime time, const QTimeZone& zone);

} // namespace rillview
