/*
 * Reads a timestamp that begins exactly at the given pointer and records its fields, layout and
 * length in a TimeMatch. MatchTimestamp either follows a known layout or tries the forms that the
 * first characters allow; each matcher moves a Reader's cursor over the date, hands the rest to
 * the shared time-of-day code and succeeds only when the text ends at a word boundary. A failed
 * matcher can leave the cursor moved and the match half filled, so both are renewed before another
 * form is tried. MatchTimestampTail takes a shorter path, rereading the text from the seconds on
 * and keeping an earlier match's other fields.
 */
#include "analysis/logs/timestamp.h"

#include <cstring>

namespace rillview {

namespace {

// Plain range tests: they ignore the locale and accept bytes above 127, which are negative where
// char is signed and which the <cctype> functions must not be given as such.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAlnum(char c) {
    return IsDigit(c) || IsAlpha(c);
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The digits at p (at most `most`), their value in `value`; returns how many.
int Digits(const char* p, const char* end, int most, int& value) {
    int n = 0;
    value = 0;
    while (p + n < end && n < most && IsDigit(p[n])) {
        value = value * 10 + (p[n] - '0');
        ++n;
    }
    return n;
}
// Unlike Digits this has no upper limit, so callers can tell a field of exactly N digits from the
// first N digits of a longer number.
int DigitRun(const char* p, const char* end) {
    const char* q = p;
    while (q < end && IsDigit(*q))
        ++q;
    return int(q - p);
}

// A name of three letters or more, capitalised, upper or lower case: 1-based index in `names`
// of the one whose first three letters it is, with its length in `length` (the full name when
// written whole).
int NameAt(const char* p, const char* end, const char* const (&names)[12], int count, int& length) {
    // Three characters must be there before the indexing below, and a shorter text is simply no
    // name.
    if (end - p < 3 || !IsAlpha(p[0]) || !IsAlpha(p[1]) || !IsAlpha(p[2]))
        return 0;
    const char a = Lower(p[0]), b = Lower(p[1]), c = Lower(p[2]);
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        if (name[0] != a || name[1] != b || name[2] != c)
            continue;
        // The full name, or the three letters alone.
        const std::size_t full = std::strlen(name);
        // Extends the match past three letters only if it reaches the whole name: "January" gives
        // 7, while "Janu" falls back to 3, after which the letter "u" makes the check below refuse
        // it. "Sept" is refused in the same way, and so is "Marching", where a letter follows the
        // full name.
        std::size_t n = 3;
        while (n < full && p + n < end && Lower(p[n]) == name[n])
            ++n;
        if (n != full)
            n = 3;
        if (p + n < end && IsAlpha(p[n]))
            return 0;
        length = int(n);
        return i + 1;
    }
    return 0;
}

const char* const kMonths[12] = {"january",   "february", "march",    "april",
                                 "may",       "june",     "july",     "august",
                                 "september", "october",  "november", "december"};
// The empty entries only fill the array to the 12 that NameAt's parameter type demands; WeekdayAt
// passes a count of 7, so they are not compared.
const char* const kWeekdays[12] = {"monday", "tuesday",  "wednesday", "thursday",
                                   "friday", "saturday", "sunday",    "",
                                   "",       "",         "",          ""};

int MonthAt(const char* p, const char* end, int& length) {
    return NameAt(p, end, kMonths, 12, length);
}
int WeekdayAt(const char* p, const char* end, int& length) {
    return NameAt(p, end, kWeekdays, 7, length);
}

// Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970. Any width other than 4 is
// taken as two digits.
int FullYear(int value, int width) {
    if (width == 4)
        return value;
    return value < 70 ? 2000 + value : 1900 + value;
}

// Checks upper bounds alone, since the fields are built from digits and cannot be negative. Second
// 60 is let through for leap seconds. The hour is tested after AM/PM has been applied to it.
bool ValidTime(const CivilTime& c) {
    return c.hour <= 23 && c.minute <= 59 && c.second <= 60;
}

// The reader of one timestamp: a cursor over the line.
class Reader {
public:
    // Results go straight into the caller's TimeMatch as they are read, so a matcher that returns
    // false may already have changed it.
    Reader(const char* p, const char* end, TimeMatch& m) : start_(p), p_(p), end_(end), m_(m) {}

    bool At(char c) const { return p_ < end_ && *p_ == c; }
    bool Take(char c) {
        if (!At(c))
            return false;
        ++p_;
        return true;
    }
    int Spaces() {
        int n = 0;
        while (p_ < end_ && *p_ == ' ') {
            ++p_;
            ++n;
        }
        return n;
    }
    // Does not look at what follows the digits, which lets compact forms be cut up: on "20240131",
    // widths 4, 2 and 2 give 2024, 01 and 31. On failure the cursor stays put, though `value` has
    // been overwritten.
    bool Number(int width, int& value) { // exactly `width` digits
        if (Digits(p_, end_, width, value) != width)
            return false;
        p_ += width;
        return true;
    }
    // Refuses a run of three or more digits instead of taking its first two, and returns 0 with
    // the cursor unmoved. The return value is the number of digits read, which MatchNumeric keeps
    // as a part's width.
    int Number12(int& value) { // one or two digits
        const int n = Digits(p_, end_, 2, value);
        if (n > 0 && !(p_ + n < end_ && IsDigit(p_[n])))
            p_ += n;
        else
            return 0;
        return n;
    }

    // A time of day and what may follow it. `compact`: HHMMSS allowed; `dotted`: HH.MM.SS.
    bool TimeOfDay(bool compact, bool dotted) {
        CivilTime& c = m_.civil;
        int h = 0;
        // The compact form needs a run of exactly six digits. Any other run falls through to the
        // separated form, so a compact date may still be followed by 22:15:29.
        const int run = DigitRun(p_, end_);
        if (compact && run == 6) {
            Number(2, c.hour);
            Number(2, c.minute);
            m_.secondsAt = int(p_ - start_);
            Number(2, c.second);
        } else {
            const int hn = Number12(h);
            if (hn == 0)
                return false;
            c.hour = h;
            // The separator found after the hour must also stand before the seconds, so 15.42:50
            // is refused. Seconds are required: 10:15 alone is not a time here.
            const char sep = p_ < end_ ? *p_ : 0;
            if (sep != ':' && !(dotted && sep == '.'))
                return false;
            ++p_;
            if (!Number(2, c.minute) || !Take(sep))
                return false;
            // Remembers where the seconds begin, counted from the start of the whole timestamp and
            // not of the time; MatchTimestampTail jumps to this offset on a later line.
            m_.secondsAt = int(p_ - start_);
            if (!Number(2, c.second))
                return false;
        }
        return TimeTail();
    }
    // What follows the seconds: a fraction, AM/PM, a zone.
    bool TimeTail() {
        Fraction();
        AmPm();
        Zone();
        return ValidTime(m_.civil);
    }

    void Fraction() {
        // A separator with no digit after it is left unread, so the full stop or comma ending a
        // phrase such as "at 10:15:00." is not part of the timestamp.
        if (p_ + 1 >= end_ || !IsDigit(p_[1]))
            return;
        if (*p_ == ':') {
            // Milliseconds after a colon (20171223-22:15:29:606): exactly three digits.
            if (DigitRun(p_ + 1, end_) != 3)
                return;
        } else if (*p_ != '.' && *p_ != ',') {
            return;
        }
        ++p_;
        int digits = 0;
        int nanos = 0;
        while (p_ < end_ && IsDigit(*p_)) {
            // Digits past the ninth are consumed but dropped, which keeps the value within an int
            // and still moves the cursor to the end of the number.
            if (digits < 9) {
                nanos = nanos * 10 + (*p_ - '0');
                ++digits;
            }
            ++p_;
        }
        m_.fractionDigits = digits;
        // Scales to nanoseconds: ",123" gives 123 with three digits, then six multiplications by
        // ten make 123000000.
        for (int i = digits; i < 9; ++i)
            nanos *= 10;
        m_.civil.nanos = nanos;
    }

    void AmPm() {
        const char* q = p_;
        if (q < end_ && *q == ' ')
            ++q;
        if (end_ - q < 2 || Lower(q[1]) != 'm' || (q + 2 < end_ && IsAlnum(q[2])))
            return;
        const char a = Lower(q[0]);
        if (a != 'a' && a != 'p')
            return;
        int& h = m_.civil.hour;
        // An hour of 0 or above 12 cannot carry AM/PM, so the letters stay unread. With a blank
        // before them the match then ends at the seconds; written directly against the seconds
        // they make the boundary check fail.
        if (h < 1 || h > 12)
            return;
        m_.ampm = true;
        // 12 AM becomes 0, 12 PM stays 12, and 3 PM becomes 15.
        if (a == 'a' && h == 12)
            h = 0;
        else if (a == 'p' && h != 12)
            h += 12;
        p_ = q + 2;
    }

    // Z, +01:00, +0100, +01, optionally after a blank; UTC or GMT with or without an offset.
    void Zone() {
        // Works on a copy of the cursor, so a blank that turns out to lead to no zone is not
        // counted in the timestamp's length.
        const char* q = p_;
        if (q < end_ && *q == 'Z' && !(q + 1 < end_ && IsAlnum(q[1]))) {
            SetZone(0, q + 1);
            return;
        }
        const bool blank = q < end_ && *q == ' ';
        if (blank)
            ++q;
        if (end_ - q >= 3 && ((q[0] == 'U' && q[1] == 'T' && q[2] == 'C') ||
                              (q[0] == 'G' && q[1] == 'M' && q[2] == 'T'))) {
            q += 3;
            int offset = 0;
            const char* after = q;
            if (Offset(q, offset, after)) {
                SetZone(offset, after);
            } else if (!(q < end_ && IsAlnum(*q))) {
                SetZone(0, q);
            }
            return;
        }
        int offset = 0;
        // The length test separates the forms: +0100 is 5 characters and +01:00 is 6, but +01 is 3
        // and is taken only when it directly follows the time.
        const char* after = q;
        // After a blank only the four-digit forms: "10:00 +01" could be anything.
        if (Offset(q, offset, after) && (!blank || after - q >= 5))
            SetZone(offset, after);
    }
    // Writes `offset` and `after` only on success and never moves the cursor, so the caller
    // decides whether to accept the result. Minutes are optional but must be exactly two digits:
    // "+010" is refused because a digit is left over.
    bool Offset(const char* q, int& offset, const char*& after) const {
        if (q >= end_ || (*q != '+' && *q != '-'))
            return false;
        const int sign = *q == '-' ? -1 : 1;
        ++q;
        int hh = 0, mm = 0;
        if (Digits(q, end_, 2, hh) != 2)
            return false;
        q += 2;
        if (q < end_ && *q == ':' && DigitRun(q + 1, end_) == 2) {
            Digits(q + 1, end_, 2, mm);
            q += 3;
        } else if (DigitRun(q, end_) == 2) {
            Digits(q, end_, 2, mm);
            q += 2;
        }
        if (q < end_ && IsAlnum(*q))
            return false;
        if (hh > 14 || mm > 59)
            return false;
        // Seconds east of UTC: -05:30 gives -(5 * 3600 + 30 * 60) = -19800.
        offset = sign * (hh * 3600 + mm * 60);
        after = q;
        return true;
    }
    void SetZone(int offset, const char* after) {
        m_.hasZone = true;
        m_.zoneOffset = offset;
        p_ = after;
    }

    // The separator between a date and its time: 'T', blanks, '-', '_' or ':'. Returns it, or
    // 0 when none is there.
    char DateTimeSeparator(bool allowColon) {
        if (p_ >= end_)
            return 0;
        const char c = *p_;
        if (c == 'T' || c == '-' || c == '_' || (allowColon && c == ':')) {
            ++p_;
            return c;
        }
        if (c == ' ') {
            // Takes the whole run of blanks, whereas the other separators are a single character.
            Spaces();
            return ' ';
        }
        return 0;
    }

    // Keeps a match from ending inside a word or a longer number; the end of the text counts as a
    // boundary.
    bool Boundary() const { return p_ >= end_ || !IsAlnum(*p_); }
    bool Finish() {
        if (!Boundary())
            return false;
        m_.length = int(p_ - start_);
        return true;
    }

    // Stays at the first character, as the origin for length and secondsAt, while p_ advances.
    const char* start_;
    const char* p_;
    const char* end_;
    TimeMatch& m_;
};

// 2024-01-31 10:15:00, 31.01.2024 10:15, 01/31/24 ..., 03-17 16:13:38.811
bool MatchNumeric(Reader& r, const TimeLayout* layout) {
    TimeMatch& m = r.m_;
    int a = 0, b = 0, c = 0;
    // The width of the first part steers the rest: four digits mean a year in front, one or two
    // leave the order of the parts open.
    const int wa = DigitRun(r.p_, r.end_);
    if (wa != 1 && wa != 2 && wa != 4)
        return false;
    r.Number(wa, a);
    if (r.p_ >= r.end_)
        return false;
    const char sep = *r.p_;
    if (sep != '-' && sep != '/' && sep != '.')
        return false;
    if (layout && layout->dateSep != sep)
        return false;
    ++r.p_;
    const int wb = r.Number12(b);
    if (wb == 0)
        return false;
    int wc = 0;
    // A third part is read only after the same separator and before a digit. In "03-17 16:13:38" a
    // blank follows the 17, so wc stays 0 and the date has no year.
    if (r.At(sep) && r.p_ + 1 < r.end_ && IsDigit(r.p_[1])) {
        ++r.p_;
        wc = DigitRun(r.p_, r.end_);
        // A day after a four-digit year; else a year of two or four digits.
        if (wa == 4 ? wc > 2 : (wc != 2 && wc != 4))
            return false;
        r.Number(wc, c);
    }
    m.layout.form = DateForm::Numeric;
    m.layout.dateSep = sep;
    if (wa == 4) {
        if (wc == 0)
            return false;
        m.layout.order = DateOrder::YMD;
        m.civil.year = a;
        m.civil.month = b;
        m.civil.day = c;
    } else {
        m.part[0] = a;
        m.part[1] = b;
        m.part[2] = c;
        m.partWidth[0] = wa;
        m.partWidth[1] = wb;
        m.partWidth[2] = wc;
        if (layout) {
            // A layout with a year must meet a third part, and one without must not, so lines of
            // the other kind are refused before the order is applied.
            if ((wc == 0) != (layout->order == DateOrder::MD || layout->order == DateOrder::DM))
                return false;
            if (!ApplyDateOrder(m, layout->order))
                return false;
        } else {
            m.openOrder = true;
            // The preferred reading; detection settles it over many lines.
            DateOrder first = DateOrder::MD;
            if (wc == 4)
                first = sep == '/' ? DateOrder::MDY : DateOrder::DMY;
            else if (wc == 2)
                first = DateOrder::YMD;
            // The fallbacks rescue dates the preferred order cannot hold. For 01/31/24, YMD would
            // need month 31 and fails, then MDY gives 2024-01-31. For 17-03 with no year, MD
            // fails, the three orders with a year refuse the missing part, and DM gives 17 March.
            // Each call sets hasYear anew, so failed tries leave nothing stale there.
            if (!ApplyDateOrder(m, first) && !ApplyDateOrder(m, DateOrder::MDY) &&
                !ApplyDateOrder(m, DateOrder::DMY) && !ApplyDateOrder(m, DateOrder::YMD) &&
                !ApplyDateOrder(m, DateOrder::DM))
                return false;
        }
    }
    // Needed for the form with the four-digit year first; the other orders were already checked in
    // ApplyDateOrder.
    if (m.hasYear && !IsValidDate(m.civil.year, m.civil.month, m.civil.day))
        return false;
    const char dt = r.DateTimeSeparator(false);
    // A date without a year is accepted only with blanks before the time, a stricter rule than for
    // dates with one.
    if (dt == 0 || (!m.hasYear && dt != ' '))
        return false;
    // The dotted time of day (2005-06-03-15.42.50) only after a dash.
    return r.TimeOfDay(false, dt == '-') && r.Finish();
}

// 20240131T101500, 20171223-22:15:29:606
bool MatchCompact8(Reader& r) {
    TimeMatch& m = r.m_;
    if (DigitRun(r.p_, r.end_) != 8)
        return false;
    r.Number(4, m.civil.year);
    r.Number(2, m.civil.month);
    r.Number(2, m.civil.day);
    if (!IsValidDate(m.civil.year, m.civil.month, m.civil.day))
        return false;
    m.layout.form = DateForm::Compact8;
    if (r.DateTimeSeparator(false) == 0)
        return false;
    return r.TimeOfDay(true, false) && r.Finish();
}

// 081109 203615 (the time compact too, or with colons)
bool MatchCompact6(Reader& r) {
    TimeMatch& m = r.m_;
    if (DigitRun(r.p_, r.end_) != 6)
        return false;
    int yy = 0;
    r.Number(2, yy);
    // For "081109 203615" this gives 2008, then month 11 and day 9. The time is read as 20:36:15,
    // with secondsAt at 11.
    m.civil.year = FullYear(yy, 2);
    r.Number(2, m.civil.month);
    r.Number(2, m.civil.day);
    if (!IsValidDate(m.civil.year, m.civil.month, m.civil.day))
        return false;
    m.layout.form = DateForm::Compact6;
    if (!r.At(' '))
        return false;
    r.Spaces();
    return r.TimeOfDay(true, false) && r.Finish();
}

// Jan 31 10:15:00, Jan  1 ..., Jan 31 2024 10:15:00, Jan 31, 2024 10:15:00
bool MatchMonthName(Reader& r) {
    TimeMatch& m = r.m_;
    int length = 0;
    const int month = MonthAt(r.p_, r.end_, length);
    if (month == 0)
        return false;
    r.p_ += length;
    if (r.Spaces() == 0 && !r.Take('-'))
        return false;
    int day = 0;
    if (r.Number12(day) == 0)
        return false;
    m.layout.form = DateForm::MonthName;
    m.civil.month = month;
    m.civil.day = day;
    m.hasYear = false;
    r.Take(',');
    if (r.Spaces() == 0)
        return false;
    // A year before the time.
    if (DigitRun(r.p_, r.end_) == 4 && r.p_ + 4 < r.end_ && r.p_[4] == ' ') {
        r.Number(4, m.civil.year);
        m.hasYear = true;
        r.Spaces();
    }
    // Without a year the day is checked against 2000, a leap year, so Feb 29 passes.
    if (m.hasYear ? !IsValidDate(m.civil.year, month, day) : !IsValidDate(2000, month, day))
        return false;
    if (!r.TimeOfDay(false, false))
        return false;
    // A year after the time (Jan 31 10:15:00 2024, as date(1) writes with a zone name first).
    if (!m.hasYear) {
        // Text after the time is often just the message, so the cursor returns here unless a valid
        // year is found. In "Jan 31 10:15:00 host sshd" the word "host" is skipped like a zone
        // name, no four digits follow, and the match ends after the seconds.
        const char* save = r.p_;
        if (r.Take(' ')) {
            if (r.end_ - r.p_ >= 4 && IsAlpha(*r.p_)) {
                const char* q = r.p_;
                while (q < r.end_ && IsAlpha(*q) && q - r.p_ < 5)
                    ++q;
                if (q < r.end_ && *q == ' ')
                    r.p_ = q + 1;
            }
            int year = 0;
            if (DigitRun(r.p_, r.end_) == 4 && r.Number(4, year) && r.Boundary() &&
                IsValidDate(year, month, day)) {
                m.civil.year = year;
                m.hasYear = true;
                m.yearAfter = true;
            } else {
                r.p_ = save;
            }
        }
    }
    return r.Finish();
}

// 31/Jan/2024:10:15:00 +0100, 31 Jan 2024 10:15:00, 31-Jan-2024 10:15:00
bool MatchDayMonthName(Reader& r) {
    TimeMatch& m = r.m_;
    int day = 0;
    if (r.Number12(day) == 0 || r.p_ >= r.end_)
        return false;
    const char sep = *r.p_;
    if (sep != '/' && sep != '-' && sep != ' ')
        return false;
    ++r.p_;
    int length = 0;
    const int month = MonthAt(r.p_, r.end_, length);
    if (month == 0)
        return false;
    r.p_ += length;
    // Both separators must be the same, so 31/Jan-2024 is refused.
    if (!r.Take(sep) || !r.Number(4, m.civil.year))
        return false;
    m.civil.month = month;
    m.civil.day = day;
    if (!IsValidDate(m.civil.year, month, day))
        return false;
    m.layout.form = DateForm::DayMonthName;
    if (r.DateTimeSeparator(true) == 0)
        return false;
    return r.TimeOfDay(false, false) && r.Finish();
}

// Wed Jan 31 10:15:00 2024, Wed Jan 31 10:15:00 UTC 2024; Wed, 31 Jan 2024 10:15:00 +0000;
// Wed Jan 31 2024 10:15:00
bool MatchWeekday(Reader& r, const TimeLayout* layout) {
    TimeMatch& m = r.m_;
    int length = 0;
    if (WeekdayAt(r.p_, r.end_, length) == 0)
        return false;
    r.p_ += length;
    r.Take(',');
    if (r.Spaces() == 0)
        return false;
    const char* dateStart = r.p_;
    if (!layout || layout->form == DateForm::DayMonthName) {
        if (IsDigit(*r.p_) && MatchDayMonthName(r)) {
            m.layout.weekday = true;
            m.length = int(r.p_ - r.start_);
            return true;
        }
        if (layout)
            return false;
    }
    r.p_ = dateStart;
    // Clears what the failed day-first attempt wrote; the Reader holds a reference to this object,
    // so it goes on filling the fresh one.
    m = TimeMatch{};
    if (!MatchMonthName(r))
        return false;
    m.layout.weekday = true;
    if (m.hasYear && (!layout || layout->form == DateForm::Ctime)) {
        // The year came after the time: the ctime layout.
        m.layout.form = DateForm::Ctime;
    }
    // A layout of Ctime also accepts a line without a year, which MatchMonthName reports as
    // MonthName; any other difference in form is a mismatch.
    if (layout && layout->form != m.layout.form &&
        !(layout->form == DateForm::Ctime && m.layout.form == DateForm::MonthName))
        return false;
    return true;
}

// I0131 10:15:00.123456
bool MatchGlog(Reader& r) {
    TimeMatch& m = r.m_;
    const char letter = r.p_ < r.end_ ? *r.p_ : 0;
    if (letter != 'I' && letter != 'W' && letter != 'E' && letter != 'F' && letter != 'D')
        return false;
    ++r.p_;
    if (DigitRun(r.p_, r.end_) != 4)
        return false;
    r.Number(2, m.civil.month);
    r.Number(2, m.civil.day);
    // There is no year to check against, so 2000 lets 0229 through.
    if (!IsValidDate(2000, m.civil.month, m.civil.day) || !r.Take(' '))
        return false;
    m.layout.form = DateForm::Glog;
    m.hasYear = false;
    return r.TimeOfDay(false, false) && r.Finish();
}

bool MatchTimeOnly(Reader& r) {
    TimeMatch& m = r.m_;
    m.layout.form = DateForm::TimeOnly;
    m.hasYear = false;
    m.hasDate = false;
    return r.TimeOfDay(false, false) && r.Finish();
}

// 1700000000, 1700000000.123, 1700000000123 (ms), ... us, ns: 2001-09-09 to 2033-05-18.
bool MatchEpoch(Reader& r) {
    TimeMatch& m = r.m_;
    const int run = DigitRun(r.p_, r.end_);
    // The leading 1 bounds the range and keeps even 19 digits, below 2 * 10^18, within a qint64.
    if ((run != 10 && run != 13 && run != 16 && run != 19) || *r.p_ != '1')
        return false;
    qint64 value = 0;
    for (int i = 0; i < run; ++i)
        value = value * 10 + (r.p_[i] - '0');
    r.p_ += run;
    qint64 scale = 1;
    // Multiplies by 1000 for every three digits short of 19: a run of 10 takes three rounds, from
    // seconds to nanoseconds, a run of 13 takes two, and 19 takes none.
    for (int i = run; i < 19; i += 3)
        scale *= 1000;
    qint64 nanos = value * scale;
    if (run == 10 && r.At('.') && r.p_ + 1 < r.end_ && IsDigit(r.p_[1])) {
        ++r.p_;
        qint64 fraction = 0;
        int digits = 0;
        while (r.p_ < r.end_ && IsDigit(*r.p_)) {
            if (digits < 9) {
                fraction = fraction * 10 + (*r.p_ - '0');
                ++digits;
            }
            ++r.p_;
        }
        m.fractionDigits = digits;
        for (int i = digits; i < 9; ++i)
            fraction *= 10;
        nanos += fraction;
    } else {
        // The digits beyond the ten for whole seconds are the fraction: 13 gives 3, 16 gives 6 and
        // 19 gives 9.
        m.fractionDigits = (run - 10);
    }
    m.layout.form = DateForm::Epoch;
    m.epoch = LogTime(nanos);
    m.hasZone = true;
    m.zoneOffset = 0;
    return r.Finish();
}

bool MatchForm(Reader& r, const TimeLayout& layout) {
    switch (layout.form) {
    case DateForm::None:
        return false;
    case DateForm::Numeric:
        return MatchNumeric(r, &layout);
    case DateForm::Compact8:
        return MatchCompact8(r);
    case DateForm::Compact6:
        return MatchCompact6(r);
    case DateForm::MonthName:
    case DateForm::Ctime:
        // MatchWeekday insists on a weekday name and the plain matchers cannot skip one, so the
        // layout's flag has to choose between them.
        return layout.weekday ? MatchWeekday(r, &layout) : MatchMonthName(r);
    case DateForm::DayMonthName:
        return layout.weekday ? MatchWeekday(r, &layout) : MatchDayMonthName(r);
    case DateForm::Glog:
        return MatchGlog(r);
    case DateForm::TimeOnly:
        return MatchTimeOnly(r);
    case DateForm::Epoch:
        return MatchEpoch(r);
    }
    return false;
}

} // namespace

// Interprets the raw parts that MatchNumeric stored, so the same match can be tried under several
// orders. On false the order and the civil date are untouched, but hasYear may have changed; rely
// on it only after a call that returned true.
bool ApplyDateOrder(TimeMatch& m, DateOrder order) {
    const int* part = m.part;
    const int* width = m.partWidth;
    int year = 0, month = 0, day = 0;
    m.hasYear = true;
    switch (order) {
    case DateOrder::YMD:
        // A four-digit year in front never comes this way, as MatchNumeric fills in that date
        // itself.
        if (width[2] != 2 || width[0] != 2)
            return false;
        year = FullYear(part[0], 2);
        month = part[1];
        day = part[2];
        break;
    case DateOrder::MDY:
    case DateOrder::DMY:
        if (width[2] == 0)
            return false;
        year = FullYear(part[2], width[2]);
        month = order == DateOrder::MDY ? part[0] : part[1];
        day = order == DateOrder::MDY ? part[1] : part[0];
        break;
    case DateOrder::MD:
    case DateOrder::DM:
        if (width[2] != 0)
            return false;
        m.hasYear = false;
        year = 2000; // a leap year: Feb 29 is a date until the year is known
        month = order == DateOrder::MD ? part[0] : part[1];
        day = order == DateOrder::MD ? part[1] : part[0];
        break;
    }
    if (!IsValidDate(year, month, day))
        return false;
    m.layout.order = order;
    // The 2000 used for the check is not kept: an unknown year is stored as 0.
    m.civil.year = m.hasYear ? year : 0;
    m.civil.month = month;
    m.civil.day = day;
    return true;
}

bool YearFollows(const char* p, const char* end) {
    // As MatchMonthName reads a year after the time: a blank, a zone name of up to five letters
    // and a blank, four digits.
    if (p >= end || *p != ' ')
        return false;
    ++p;
    if (end - p >= 4 && IsAlpha(*p)) {
        const char* q = p;
        while (q < end && IsAlpha(*q) && q - p < 5)
            ++q;
        if (q < end && *q == ' ')
            p = q + 1;
    }
    // Tests the shape alone; unlike MatchMonthName it does not check that the year makes a valid
    // date.
    return DigitRun(p, end) == 4 && (p + 4 >= end || !IsAlnum(p[4]));
}

bool TailReadable(const TimeMatch& previous) {
    const DateForm form = previous.layout.form;
    // Forms with parts after the seconds that a line may have or lack (a year, AM/PM) are read
    // whole.
    return form != DateForm::MonthName && form != DateForm::Ctime && form != DateForm::Epoch &&
           form != DateForm::None && !previous.ampm && previous.secondsAt > 0;
}

bool MatchTimestampTail(const char* p, const char* end, const TimeMatch& previous,
                        TimeMatch& match) {
    // The length test ensures that the jump to the seconds below, and their two digits, lie inside
    // the text.
    if (!TailReadable(previous) || end - p < previous.secondsAt + 2)
        return false;
    // Everything before the seconds is taken from `previous` without comparing the text, so the
    // caller must know that those characters are the same on both lines.
    match = previous;
    // TimeTail writes the fraction and the zone only when it finds them, so values of the previous
    // line would survive on a line that has none.
    match.civil.nanos = 0;
    match.fractionDigits = 0;
    match.hasZone = false;
    match.zoneOffset = 0;
    Reader r(p, end, match);
    r.p_ = p + previous.secondsAt;
    return r.Number(2, match.civil.second) && r.TimeTail() && r.Finish();
}

bool MatchTimestamp(const char* p, const char* end, TimeMatch& match, const TimeLayout* layout,
                    bool epoch) {
    if (p >= end)
        return false;
    // With a layout a single form is tried and `epoch` plays no part; the flag matters only when
    // the form is being found.
    if (layout) {
        match = TimeMatch{};
        Reader r(p, end, match);
        return MatchForm(r, *layout);
    }
    // Gives each matcher a fresh match and a cursor back at the start, whatever the one before it
    // left behind.
    const auto attempt = [&](auto&& matcher) {
        match = TimeMatch{};
        Reader r(p, end, match);
        return matcher(r);
    };
    if (IsDigit(*p)) {
        // The length of the first digit run narrows the forms: 8 and 6 are compact dates, 10 or
        // more can only be an epoch, and 4 can only be a numeric date. For "10:15:00" the run is
        // 2; the numeric and day-first forms both refuse the colon, and the time-only form takes
        // it.
        const int run = DigitRun(p, end);
        if (run == 8)
            return attempt(MatchCompact8);
        if (run == 6)
            return attempt(MatchCompact6);
        if (run >= 10)
            return epoch && attempt(MatchEpoch);
        if (attempt([](Reader& r) { return MatchNumeric(r, nullptr); }))
            return true;
        if (run <= 2 && attempt(MatchDayMonthName))
            return true;
        return run <= 2 && attempt(MatchTimeOnly);
    }
    if (!IsAlpha(*p))
        return false;
    if (attempt([](Reader& r) { return MatchWeekday(r, nullptr); }))
        return true;
    if (attempt(MatchMonthName))
        return true;
    return attempt(MatchGlog);
}

} // namespace rillview
