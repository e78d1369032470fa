#pragma once

#include <QtGlobal>

#include "analysis/logs/logtime.h"

namespace rillview {

// How a timestamp is written, found by its shape rather than from a list of layouts: a date
// (numbers in some order with a separator, compact digits, a month name, a weekday first),
// then a time of day, then what may follow it (a fraction, AM/PM, a zone, a year after the time
// as ctime writes it). The form and the order of a numeric date are fixed per log; fractions,
// zones and the rest are read where a line has them.
enum class DateForm : quint8 {
    None,
    Numeric,      // 2024-01-31, 2024/01/31, 31.01.2024, 01/31/24, 17/06/09, 03-17 (no year)
    Compact8,     // 20240131
    Compact6,     // 240131 before a compact time: 240131 101500
    MonthName,    // Jan 31 (no year), Jan 31 2024, Jan 31, 2024
    DayMonthName, // 31/Jan/2024 (access logs), 31 Jan 2024, 31-Jan-2024
    Ctime,        // Wed Jan 31 10:15:00 2024 (the year after the time)
    Glog,         // I0131 10:15:00.123456: a level letter, then month and day
    TimeOnly,     // 10:15:00.123 with no date
    Epoch,        // seconds (10 digits, a fraction allowed), ms (13), us (16) or ns (19)
};

// The order of a numeric date's parts.
enum class DateOrder : quint8 { YMD, MDY, DMY, MD, DM };

struct TimeLayout {
    DateForm form = DateForm::None;
    DateOrder order = DateOrder::YMD;
    char dateSep = 0;     // of a numeric date: '-', '/' or '.'
    bool weekday = false; // a weekday name before the date (Wed, 31 Jan 2024)
    friend bool operator==(const TimeLayout&, const TimeLayout&) = default;
};

// A timestamp read at a place in a line.
struct TimeMatch {
    TimeLayout layout;
    CivilTime civil;
    bool hasYear = true;
    bool hasDate = true; // false for TimeOnly
    bool hasZone = false;
    int zoneOffset = 0;     // seconds east of UTC, when hasZone
    int fractionDigits = 0; // as written, at most 9 kept
    LogTime epoch{0};       // the time itself, for DateForm::Epoch
    int length = 0;         // bytes the timestamp takes
    int secondsAt = 0;      // where its seconds' digits stand in it
    bool ampm = false;      // an AM or PM after the time set the hour
    bool yearAfter = false; // the year came after the time (Jan 31 10:15:00 2024)
    // A numeric date whose order the line alone cannot tell (01/02/24): its three parts as
    // written, for detection to decide over many lines.
    bool openOrder = false;
    int part[3] = {0, 0, 0};
    int partWidth[3] = {0, 0, 0};
};

// Reads a timestamp that starts exactly at `p`, ending at a word boundary. With `layout`, only
// that form (and order and separator) is accepted, as a log's lines are read; without it any
// form is tried and a numeric date of open order is given with openOrder set (its civil date
// then reads the parts in the preferred order). Epoch numbers only when `epoch` is true: on its
// own a long number is seldom a time.
bool MatchTimestamp(const char* p, const char* end, TimeMatch& match,
                    const TimeLayout* layout = nullptr, bool epoch = false);

// Reads a timestamp at `p` whose bytes before the seconds are those of `previous` (read by
// MatchTimestamp): only the seconds and what follows them, giving what MatchTimestamp would.
// False where that cannot be told so (a form that may add a year or AM/PM after the time):
// read the timestamp whole then.
bool MatchTimestampTail(const char* p, const char* end, const TimeMatch& previous,
                        TimeMatch& match);
// Whether a timestamp read like `previous` may be read again from its seconds.
bool TailReadable(const TimeMatch& previous);
// Whether a year follows a time that ends at `p`, as a month-name date without one may have it.
bool YearFollows(const char* p, const char* end);

// Puts the three parts of an open numeric date in `order`; false when they make no valid date.
bool ApplyDateOrder(TimeMatch& match, DateOrder order);

} // namespace rillview
