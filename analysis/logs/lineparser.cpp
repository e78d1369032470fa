/*
 * Splits a log line into time, level, source and message by the log's detected format. Text lines
 * go through LocateRemembered, ReadTime and ParseHeader; JSON and logfmt lines are read field by
 * field with a visitor. The parser remembers the last time, its minute and day, and the level
 * tokens it has met, so that a line much like the one before needs little reading; one parser
 * therefore must not be shared between threads. Parse returns a reference to its one result, which
 * the next call overwrites and whose texts are views, not copies.
 */
#include "analysis/logs/lineparser.h"

#include <cstring>

#include "analysis/logs/headertokens.h"
#include "analysis/logs/structured.h"

namespace rillview {

namespace {

constexpr qint64 kDaySeconds = 86400;
// How far past the reference a line's time may be before its left-out year or date is taken
// as the one before: clocks and writes lag a little.
constexpr qint64 kYearSlackSeconds = kDaySeconds;
// Smaller than the year's slack because a time without a date can only be a day off: a whole day
// here would never move it back.
constexpr qint64 kDateSlackSeconds = 300;

qint64 FloorSeconds(LogTime time) {
    const qint64 ns = time.value();
    // Rounds down for times before 1970 too: -1 ns gives second -1, where plain division would
    // give 0.
    return ns >= 0 ? ns / kNanosPerSecond : -((-ns + kNanosPerSecond - 1) / kNanosPerSecond);
}

// A number of seconds (a fraction allowed), ms, us or ns since the epoch, by its digits.
bool EpochOfNumber(std::string_view text, LogTime& time, int& fractionDigits) {
    std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Nineteen digits is the longest number of nanoseconds accepted; longer ones are refused
    // before anything is computed.
    if (!IsNumberToken(whole) || whole.size() > 19)
        return false;
    qint64 value = 0;
    for (const char c : whole)
        value = value * 10 + (c - '0');
    const std::size_t digits = whole.size();
    qint64 scale = 0;
    // The number of digits tells the unit: 1700000000 has 10 and is seconds, 1700000000000 has 13
    // and is milliseconds. Lengths between the groups, such as 11 or 14, are refused as unclear.
    if (digits >= 9 && digits <= 10)
        scale = kNanosPerSecond;
    else if (digits >= 12 && digits <= 13)
        scale = 1'000'000;
    else if (digits >= 15 && digits <= 16)
        scale = 1'000;
    else if (digits >= 18)
        scale = 1;
    else
        return false;
    qint64 nanos = value * scale;
    fractionDigits = scale == kNanosPerSecond ? 0 : scale == 1'000'000 ? 3 : scale == 1000 ? 6 : 9;
    // Only seconds take their fraction from the text. For the finer units, what follows the dot is
    // ignored.
    if (dot != std::string_view::npos && scale == kNanosPerSecond) {
        const std::string_view fraction = text.substr(dot + 1);
        if (!IsNumberToken(fraction))
            return false;
        qint64 f = 0;
        int n = 0;
        for (const char c : fraction) {
            // Digits after the ninth are dropped, and shorter fractions are filled up below: ".25"
            // gives 25 with two digits, then 250000000 ns.
            if (n < 9) {
                f = f * 10 + (c - '0');
                ++n;
            }
        }
        fractionDigits = n;
        for (int i = n; i < 9; ++i)
            f *= 10;
        nanos += f;
    }
    time = LogTime(nanos);
    return true;
}

bool SameText(std::string_view a, const std::string& b) {
    // An empty key means the format has no such column, so it must not match a field whose own key
    // is empty.
    return !b.empty() && a == b;
}

// A decorated level at the start of a message: "<info>", "[ERROR]", "error:".
bool IsDecorated(std::string_view token) {
    // A bare word such as "error" is not enough: a message may simply begin with it.
    return token.size() > 2 && (token.front() == '[' || token.front() == '<' ||
                                token.front() == '(' || token.back() == ':');
}

} // namespace

struct LineParser::Json {
    // Kept behind a pointer, so only JSON and logfmt parsers create a reader.
    StructuredReader reader;
};

// `clock_` reads the zone through the member, as the parameter has already been moved from; this
// needs `format_` to be declared before `clock_`.
LineParser::LineParser(SharedFormat format) : format_(std::move(format)), clock_(format_->zone) {
    const qint64 reference = FloorSeconds(format_->reference);
    // The reference is kept in local time because the dates and times that lines leave out are
    // compared with it before they are converted to UTC.
    referenceLocal_ = reference + clock_.OffsetAt(reference);
    referenceCivil_ = CivilOfSeconds(referenceLocal_);
    if (format_->kind == LogKind::Json || format_->kind == LogKind::Logfmt)
        json_ = std::make_unique<Json>();
    // The quick read of a line (QuickLine): a text log with times and a level column first after
    // them, no priority before.
    const TextLayout& t = format_->text;
    // QuickLine starts at byte 0 and looks for a level only directly after the time, so other
    // shapes must be kept away from it. A glog line has its level letter inside the time itself.
    quick_.shapeAllows = format_->kind == LogKind::Text && t.hasTime && !t.pri &&
                         t.levelToken == 0 && t.letterToken < 0 && t.time.form != DateForm::Glog;
}

// Defined here, where Json is a complete type, as the owning pointer needs that to delete it.
LineParser::~LineParser() = default;

const ParsedLine& LineParser::Parse(std::string_view line, Parts parts) {
    // When QuickLine returns false it has not touched the result, and the full parse below starts
    // afresh. A request for all parts does not take this way, as it fills no source or message
    // start.
    if (parts != Parts::All && quick_.ready && QuickLine(line, parts == Parts::TimeAndLevel))
        return parsed_;
    parsed_ = ParsedLine{};
    parsed_.message = line;
    switch (format_->kind) {
    case LogKind::Plain:
        break;
    case LogKind::Text:
        ParseText(line, parts);
        break;
    case LogKind::Json:
    case LogKind::Logfmt:
        ParseStructured(line, parts);
        break;
    }
    return parsed_;
}

bool LineParser::ReadTime(const TimeMatch& m, LogTime& time) {
    // An epoch time is already UTC, so it needs neither a date from the reference nor the zone.
    if (m.layout.form == DateForm::Epoch) {
        time = m.epoch;
        return true;
    }
    CivilTime civil = m.civil;
    const CivilTime& reference = referenceCivil_;
    if (!m.hasDate) {
        // The time is first put on the reference's day. With a reference at 00:10, a line at 23:50
        // would be far ahead and goes to the day before, while one at 00:12 is within the 300
        // seconds and stays.
        civil.year = reference.year;
        civil.month = reference.month;
        civil.day = reference.day;
        if (SecondsOfCivil(civil) > referenceLocal_ + kDateSlackSeconds)
            civil = [&] {
                // Going through seconds carries the step back over the start of a month or year.
                // The nanoseconds are not part of the seconds and are copied back.
                CivilTime before = CivilOfSeconds(SecondsOfCivil(civil) - kDaySeconds);
                before.nanos = civil.nanos;
                return before;
            }();
    } else if (!m.hasYear) {
        civil.year = reference.year;
        // Counting back from the reference: the latest year in which the date is no later than
        // it (Feb 29 only in a leap year).
        for (int tries = 0; tries < 9; ++tries) {
            if (IsValidDate(civil.year, civil.month, civil.day) &&
                SecondsOfCivil(civil) <= referenceLocal_ + kYearSlackSeconds)
                break;
            --civil.year;
        }
        // Catches dates that exist in no year, such as 30 February.
        if (!IsValidDate(civil.year, civil.month, civil.day))
            return false;
    }
    // Keeps the product below within 64 bits, as nanoseconds since 1970 reach only from about 1677
    // to 2262.
    if (civil.year < 1900 || civil.year > 2200)
        return false;
    // Month and day fit into 4 and 5 bits, so each date has its own key: 2024-03-05 gives (2024 *
    // 16 + 3) * 32 + 5 = 1036389. Lines of the same day then share one day computation.
    const int dayKey = (civil.year * 16 + civil.month) * 32 + civil.day;
    if (dayKey != dayKey_) {
        dayKey_ = dayKey;
        daySeconds_ = DaysFromCivil(civil.year, civil.month, civil.day) * kDaySeconds;
    }
    const qint64 local = daySeconds_ + civil.hour * 3600 + civil.minute * 60 + civil.second;
    // A zone written in the line wins over the log's: 12:00 at +02:00 is 10:00 UTC. Otherwise the
    // clock converts from the log's zone.
    const qint64 utc = m.hasZone ? local - m.zoneOffset : clock_.UtcOfLocal(local);
    time = LogTime(utc * kNanosPerSecond + civil.nanos);
    // The minute of a time read with its whole date: the next lines of the same minute need
    // only their seconds (a date or year counted back could change within a minute).
    quick_.minuteLocal = local - civil.second;
    quick_.withDate = m.hasDate && m.hasYear;
    return true;
}

namespace {

bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}

// Whether n bytes are the same, eight at a time: the prefixes compared are short.
bool SameBytes(const char* a, const char* b, std::size_t n) {
    // Copying into integers allows loads at any address, where casting the pointers would need
    // aligned text.
    while (n >= 8) {
        quint64 x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    while (n > 0) {
        if (*a++ != *b++)
            return false;
        --n;
    }
    return true;
}

// The common case of MatchTimestampTail, without its generality: two digits of seconds, the
// fraction the last line had (same separator, same number of digits), then a blank or the end
// with nothing after the blank that could be a zone or AM/PM. False where that does not hold.
bool QuickTail(const char* p, const char* end, const TimeMatch& previous,
               std::string_view previousText, int previousNext, TimeMatch& match) {
    // A month-name date (a syslog's) may take a year after its time, which the line must not
    // have; other forms as the full re-read allows them.
    const bool monthName = previous.layout.form == DateForm::MonthName && !previous.yearAfter &&
                           !previous.ampm && previous.secondsAt > 0;
    // False here means only that the short way does not apply; the callers then read the time with
    // the general functions.
    if (!monthName && !TailReadable(previous))
        return false;
    // The caller has already compared the bytes before the seconds with the last line's, so date,
    // hour and minute are known to be the same.
    const char* q = p + previous.secondsAt;
    const int digits = previous.fractionDigits;
    // Two digits of seconds, then a separator and the fraction: "45.123" takes 2 + 1 + 3 = 6
    // bytes.
    const std::ptrdiff_t need = 2 + (digits > 0 ? 1 + digits : 0);
    if (end - q < need || !IsDigitByte(q[0]) || !IsDigitByte(q[1]))
        return false;
    const int second = (q[0] - '0') * 10 + (q[1] - '0');
    int nanos = 0;
    if (digits > 0) {
        // A colon before milliseconds is read whole: it takes exactly three digits.
        if (q[2] != '.' && q[2] != ',')
            return false;
        for (int i = 0; i < digits; ++i) {
            const char c = q[3 + i];
            if (!IsDigitByte(c))
                return false;
            nanos = nanos * 10 + (c - '0');
        }
    }
    const char* after = q + need;
    if (previous.hasZone) {
        // The zone as the last line wrote it, and the same byte after it: the same zone.
        const std::string_view zone = previousText.substr(std::size_t(previous.secondsAt + need));
        if (std::size_t(end - after) < zone.size() ||
            std::memcmp(after, zone.data(), zone.size()) != 0)
            return false;
        const char* next = after + zone.size();
        // The byte after the zone must be the same as last time (-1 stands for the line's end),
        // because the zone may go on: "+01" followed by ':' could be the start of "+01:30".
        if ((next < end ? static_cast<unsigned char>(*next) : -1) != previousNext || second > 60 ||
            (monthName && !previous.hasYear && YearFollows(next, end)))
            return false;
        // `match` is written only after the checks have passed, so a failed attempt leaves it
        // alone.
        match = previous;
        match.civil.second = second;
        for (int i = digits; i < 9; ++i)
            nanos *= 10;
        match.civil.nanos = nanos;
        return true;
    }
    if (after < end) {
        const char c = *after;
        // Anything but a blank here, such as a further digit, means that the time does not end
        // where the last one did.
        if (c != ' ' && c != '\t')
            return false;
        if (after + 1 < end) {
            const char d = after[1];
            // These letters can also begin an ordinary word: "Unable" after the time fails here
            // too. That costs only the general read, not the time.
            if (d == '+' || d == '-' || d == 'U' || d == 'G' || d == 'a' || d == 'A' || d == 'p' ||
                d == 'P')
                return false;
        }
    }
    // 60 is let through for a leap second.
    if (second > 60 || (monthName && !previous.hasYear && YearFollows(after, end)))
        return false;
    match = previous;
    match.civil.second = second;
    // Scales the fraction to nanoseconds: ".123" was read as 123 and becomes 123000000.
    for (int i = digits; i < 9; ++i)
        nanos *= 10;
    match.civil.nanos = nanos;
    match.length = int(after - p);
    return true;
}

// The header tokens the rule looks at to find where the message starts, and the message's
// first token with them (which may hold a level: "error: ...").
int MessageTokensNeeded(const TextLayout& t) {
    switch (t.rule) {
    case MessageRule::AfterTime:
        return 1;
    case MessageRule::Colon:
    case MessageRule::Separator:
        // The colon rule looks up to token ruleToken + 2, which makes ruleToken + 3 tokens, and
        // the message's first token comes on top.
        return t.ruleToken + 4;
    case MessageRule::Fixed:
        return t.ruleToken + 1;
    case MessageRule::Syslog5424:
        // The message is token 5, so six tokens include its first word.
        return 6;
    }
    return kHeaderTokens;
}

} // namespace

bool LineParser::QuickLine(std::string_view line, bool withLevel) {
    // Precondition: `quick_.ready`, which says that timeMemo_ and minuteLocal belong to the same
    // fully dated time. Only the time and, if asked for, the level are filled in; the result is
    // left alone until both are sure.
    const TextLayout& t = format_->text;
    // Where the time starts, as LocateTime looks first.
    int at = 0;
    if (t.timeToken == 0) {
        while (at < int(line.size()) &&
               (line[std::size_t(at)] == ' ' || line[std::size_t(at)] == '\t'))
            ++at;
        if (at >= int(line.size()))
            return false;
    } else {
        // Counting from byte 0 is right because lines with a priority do not come here.
        at = TokenStart(line, 0, t.timeToken);
        if (at < 0)
            return false;
    }
    at += t.timeSkip;
    // In "2024-03-05 10:15:42" the part before the seconds is 17 bytes long. If those are equal,
    // the line lies in the remembered minute.
    const std::size_t prefix = std::size_t(timeMemo_.match.secondsAt);
    TimeMatch match;
    if (line.size() < std::size_t(at) + prefix ||
        !SameBytes(line.data() + at, timeMemo_.text.data(), prefix) ||
        !QuickTail(line.data() + at, line.data() + line.size(), timeMemo_.match, timeMemo_.text,
                   timeMemo_.next, match))
        return false;
    // The day computation of ReadTime falls away, but the step to UTC is still made for this
    // line's own second.
    const qint64 local = quick_.minuteLocal + match.civil.second;
    const qint64 utc = match.hasZone ? local - match.zoneOffset : clock_.UtcOfLocal(local);
    // Filling the result is put off until the level is found as well, so that a return of false
    // leaves nothing half done.
    const auto setTime = [&] {
        parsed_ = ParsedLine{};
        parsed_.message = line;
        parsed_.hasTime = true;
        parsed_.time = LogTime(utc * kNanosPerSecond + match.civil.nanos);
        parsed_.fractionDigits = match.fractionDigits;
        parsed_.timeText = line.substr(std::size_t(at), std::size_t(match.length));
    };
    if (!withLevel) {
        setTime();
        return true;
    }
    // The level: the column's first token, as one met before.
    const int end = at + match.length;
    const int size = int(line.size());
    int first = end;
    const auto blank = [&](int i) {
        return line[std::size_t(i)] == ' ' || line[std::size_t(i)] == '\t';
    };
    // Skips glue by the same rule as ParseHeader and HeaderTokens; the three must agree, or this
    // would take another token for the level.
    for (;;) {
        while (first < size && blank(first))
            ++first;
        const char c = first < size ? line[std::size_t(first)] : 0;
        if ((c == ',' || c == ']' || c == ')' || c == ';' || c == '>' || c == '}') &&
            (first + 1 >= size || blank(first + 1))) {
            ++first;
            continue;
        }
        break;
    }
    // A token met before, ending where a token ends.
    const LevelMemo* level = nullptr;
    for (const LevelMemo& memo : levelMemos_) {
        // The remembered token must also end here: "INFO" matches before a blank, '|' or the
        // line's end, but not in "INFOS".
        const std::size_t after = std::size_t(first) + memo.token.size();
        if (after <= line.size() &&
            SameBytes(line.data() + first, memo.token.data(), memo.token.size()) &&
            (after == line.size() || line[after] == ' ' || line[after] == '\t' ||
             line[after] == '|')) {
            level = &memo;
            break;
        }
    }
    // The time was fine, but the level token is new. The full parse reads the line and may add the
    // token to the memos for later lines.
    if (!level)
        return false;
    // Cut from this line, not from the memo, so that the level text is a view into the line like
    // the other texts.
    const std::string_view token = line.substr(std::size_t(first), level->token.size());
    setTime();
    parsed_.level = level->level;
    parsed_.levelText = token.substr(level->wordAt, level->wordLength);
    return true;
}

bool LineParser::LocateRemembered(std::string_view line, int from, TimeMatch& match, int& start) {
    const TextLayout& t = format_->text;
    // Lines of a log mostly share their time up to the seconds with the line before: then only
    // the seconds and what follows are read again, at the place the time is looked for first.
    if (timeMemo_.valid) {
        const int token = TokenStart(line, from, t.timeToken);
        const int at = token + t.timeSkip;
        const std::size_t prefix = std::size_t(timeMemo_.match.secondsAt);
        // `at` means nothing when the token was not found, so the token is tested first, and the
        // length before the bytes are compared.
        if (token >= 0 && line.size() >= std::size_t(at) + prefix &&
            std::memcmp(line.data() + at, timeMemo_.text.data(), prefix) == 0 &&
            (QuickTail(line.data() + at, line.data() + line.size(), timeMemo_.match, timeMemo_.text,
                       timeMemo_.next, match) ||
             MatchTimestampTail(line.data() + at, line.data() + line.size(), timeMemo_.match,
                                match))) {
            // The memo stays as it is: the part before the seconds is the same, so it serves the
            // next line just as well.
            start = at;
            return true;
        }
    }
    if (!LocateTime(line, from, t, match, start))
        return false;
    quick_.ready = false; // until this time's minute is read
    timeMemo_.valid = true;
    timeMemo_.match = match;
    // Copied, because the line's bytes need not outlive the call.
    timeMemo_.text.assign(line.data() + start, std::size_t(match.length));
    const std::size_t after = std::size_t(start + match.length);
    // The cast keeps a byte 0xFF apart from the -1 that stands for the line's end.
    timeMemo_.next = after < line.size() ? static_cast<unsigned char>(line[after]) : -1;
    return true;
}

void LineParser::ParseText(std::string_view line, Parts parts) {
    const TextLayout& t = format_->text;
    int from = 0;
    if (t.pri) {
        int severity = 0;
        from = PriorityLength(line, severity);
        if (from > 0) {
            // The priority's level counts first, and ParseHeader then looks for no other. The
            // level text is the priority as written, such as "<34>".
            parsed_.level = LevelOfSeverity(severity);
            parsed_.levelText = line.substr(0, std::size_t(from));
        }
    }
    int headerStart = from;
    int timeStart = from;
    if (t.hasTime) {
        TimeMatch m;
        int start = 0;
        LogTime time;
        if (!LocateRemembered(line, from, m, start) || !ReadTime(m, time)) {
            // No time where the lines have theirs: this line goes on the record above.
            parsed_.head = false;
            // A priority may already have set the level; a line that continues a record has none
            // of its own.
            parsed_.level = LogLevel::None;
            parsed_.levelText = {};
            return;
        }
        parsed_.hasTime = true;
        parsed_.time = time;
        parsed_.fractionDigits = m.fractionDigits;
        parsed_.timeText = line.substr(std::size_t(start), std::size_t(m.length));
        // Set only now that ReadTime has stored this time's minute. Times whose date or year came
        // from the reference keep the quick way closed, as that choice may differ for the next
        // line.
        quick_.ready = quick_.withDate && quick_.shapeAllows;
        if (m.layout.form == DateForm::Glog) {
            // A glog time is matched together with the letter before it, so its first byte is the
            // level.
            parsed_.level = LevelOfLetter(line[std::size_t(start)]);
            parsed_.levelText = line.substr(std::size_t(start), 1);
        }
        // The header is read from behind the time, while `timeStart` marks the end of the text
        // before it, which may hold a level or a source.
        headerStart = start + m.length;
        timeStart = start;
    }
    if (parts == Parts::Time)
        return;
    ParseHeader(line, headerStart, timeStart, parts);
}

void LineParser::ParseHeader(std::string_view line, int from, int before, Parts parts) {
    const TextLayout& t = format_->text;
    // A level column of its own (else a level may open the message: "error: ...").
    const bool levelColumn = t.pri || t.levelToken >= 0 || t.letterToken >= 0 ||
                             t.levelBeforeTime || t.time.form == DateForm::Glog;
    // The time and level alone need the tokens up to the level, or up to the message.
    int most = kHeaderTokens;
    if (parts == Parts::TimeAndLevel) {
        // A level from the priority or the glog letter is final, so no token is needed.
        if (parsed_.level != LogLevel::None)
            return;
        if (t.letterToken >= 0)
            most = t.letterToken + 1;
        else if (t.levelToken >= 0)
            most = t.levelToken + 3;
        else if (!levelColumn)
            most = std::min(kHeaderTokens, MessageTokensNeeded(t));
        else
            most = 0;
    }
    // The level column first after the time: a token like the last line's has its level.
    const bool rememberLevel = parts == Parts::TimeAndLevel && t.levelToken == 0 &&
                               t.letterToken < 0 && parsed_.level == LogLevel::None;
    int first = from;
    int firstEnd = from;
    if (rememberLevel) {
        const int size = int(line.size());
        const auto blank = [&](int i) {
            return line[std::size_t(i)] == ' ' || line[std::size_t(i)] == '\t';
        };
        for (;;) {
            while (first < size && blank(first))
                ++first;
            // Glue alone (", Info") is no token.
            const char c = first < size ? line[std::size_t(first)] : 0;
            if ((c == ',' || c == ']' || c == ')' || c == ';' || c == '>' || c == '}') &&
                (first + 1 >= size || blank(first + 1))) {
                ++first;
                continue;
            }
            break;
        }
        // Ends at a blank or '|', without regard to brackets. For a group such as "[ WARN ]" this
        // gives only "[", which fits no memo, and the comparison of ends further down keeps such a
        // token from being remembered.
        firstEnd = first;
        while (firstEnd < size && !blank(firstEnd) && line[std::size_t(firstEnd)] != '|')
            ++firstEnd;
        const std::string_view token =
            line.substr(std::size_t(first), std::size_t(firstEnd - first));
        for (const LevelMemo& memo : levelMemos_) {
            if (token == memo.token) {
                parsed_.level = memo.level;
                parsed_.levelText = token.substr(memo.wordAt, memo.wordLength);
                return;
            }
        }
    }
    HeaderToken tokens[kHeaderTokens];
    const int n = most > 0 ? HeaderTokens(line, from, tokens, most) : 0;
    const auto text = [&](int i) { return tokens[i].Text(line); };

    int levelAt = -1;
    std::string_view levelSource;
    std::string_view levelWord;
    // Changes the result only when the token names a level, so it can be tried on one token after
    // another.
    const auto tryLevel = [&](int i) {
        std::string_view word, source;
        const LogLevel level = LevelOfHeaderToken(text(i), &word, &source);
        if (level == LogLevel::None)
            return false;
        parsed_.level = level;
        parsed_.levelText = word;
        levelWord = word;
        levelSource = source;
        levelAt = i;
        return true;
    };
    if (parsed_.level == LogLevel::None) {
        if (t.letterToken >= 0 && t.letterToken < n && text(t.letterToken).size() == 1 &&
            LevelOfLetter(text(t.letterToken)[0]) != LogLevel::None) {
            parsed_.level = LevelOfLetter(text(t.letterToken)[0]);
            parsed_.levelText = text(t.letterToken);
            levelAt = t.letterToken;
        } else if (t.levelToken >= 0) {
            // Near its column only: a level word further on is part of the message.
            if (!(t.levelToken < n && tryLevel(t.levelToken))) {
                // A line with a token more or less than usual has its level moved, so the
                // neighbours up to two past the column are tried from the left.
                for (int i = 0; i < n && i <= t.levelToken + 2; ++i) {
                    if (i != t.levelToken && tryLevel(i))
                        break;
                }
            }
        } else if (t.levelBeforeTime && before > 0) {
            HeaderToken prefix[kHeaderTokens];
            // These tokens lie before the time, so `levelAt` stays -1: it is an index into the
            // tokens after the time, and the message rules below must not skip one for this level.
            const int m = HeaderTokens(line.substr(0, std::size_t(before)), 0, prefix);
            for (int i = 0; i < m; ++i) {
                std::string_view word, source;
                const LogLevel level = LevelOfHeaderToken(prefix[i].Text(line), &word, &source);
                if (level != LogLevel::None) {
                    parsed_.level = level;
                    parsed_.levelText = word;
                    break;
                }
            }
        }
    }

    // Where the message starts, by the log's rule.
    int message = 0;
    int colonAt = -1;
    int separatorAt = -1;
    switch (t.rule) {
    case MessageRule::AfterTime:
        // A level is stepped over only as the very first token; further on it belongs to the
        // message.
        message = levelAt == 0 ? 1 : 0;
        break;
    case MessageRule::Colon:
        // Starts at the level token itself, as that one may carry the colon. In "host sshd[12]:
        // Accepted" the colon token is 1 and the message starts at 2.
        for (int i = std::max(levelAt, 0); i < n && i <= t.ruleToken + 2; ++i) {
            if (IsColonToken(text(i)) || IsColonSeparator(text(i))) {
                colonAt = i;
                break;
            }
        }
        // Without a colon the usual place counts, but never one at or before the level.
        message = colonAt >= 0 ? colonAt + 1 : std::max(t.ruleToken, levelAt + 1);
        break;
    case MessageRule::Separator:
        // The last separator in reach wins. In "[main] INFO app - text" with ruleToken 3, the
        // level is token 1, the "-" is token 3, and the message starts at 4.
        for (int i = levelAt + 1; i < n && i <= t.ruleToken + 1; ++i) {
            if (tokens[i].separator && !IsColonSeparator(text(i)))
                separatorAt = i;
        }
        message = separatorAt >= 0 ? separatorAt + 1 : levelAt + 1;
        break;
    case MessageRule::Fixed:
        // When the level was found beside its column, the message moves by the same distance: with
        // ruleToken 3 and levelToken 1, a level at 2 puts the message at 4.
        message = levelAt >= 0 && t.levelToken >= 0 ? t.ruleToken + (levelAt - t.levelToken)
                                                    : t.ruleToken;
        message = std::max(message, levelAt + 1);
        break;
    case MessageRule::Syslog5424:
        // Host, application, process id, message id and structured data come between the time and
        // the message.
        message = 5;
        break;
    }
    // A line with fewer tokens than the rule expects gets `n`, which makes its message empty.
    message = std::clamp(message, 0, n);

    // A level written at the start of the message ("error: ...", "<info>").
    if (!levelColumn && parsed_.level == LogLevel::None && message < n &&
        IsDecorated(text(message)))
        tryLevel(message);
    // Only a level in the first token is remembered, and only if the simple scan above gave the
    // same bounds, as later lines are compared by that scan. Length and number are limited to keep
    // the comparison short.
    if (rememberLevel && levelAt == 0 && tokens[0].start == first && tokens[0].end == firstEnd &&
        tokens[0].end - tokens[0].start <= 32 && levelMemos_.size() < kLevelMemos) {
        // The word is kept as an offset into the copied token, since a view would point into a
        // line that may be gone.
        levelMemos_.push_back({std::string(text(0)), parsed_.level,
                               std::size_t(levelWord.data() - text(0).data()), levelWord.size()});
    }
    if (parts == Parts::TimeAndLevel)
        return;

    parsed_.messageStart = message < n ? tokens[message].start : int(line.size());
    // WARNING:name:text: the message starts inside the level's token.
    if (levelAt >= 0 && message == levelAt + 1 && !levelWord.empty()) {
        const std::string_view token = text(levelAt);
        if (levelWord.data() == token.data() && levelWord.size() < token.size() &&
            token[levelWord.size()] == ':') {
            // "WARNING:root:disk full" has its source at byte 8 with length 4, so the message
            // starts at 8 + 4 + 1 = 13, with "disk". Without a source it starts right after the
            // level's colon.
            const std::size_t inside =
                levelSource.empty()
                    ? levelWord.size() + 1
                    : std::size_t(levelSource.data() - token.data()) + levelSource.size() + 1;
            // If the token ends with that colon, the message keeps its start at the next token.
            if (inside < token.size())
                parsed_.messageStart = tokens[levelAt].start + int(inside);
        }
    }
    parsed_.message = line.substr(std::size_t(parsed_.messageStart));

    // The source.
    const auto usable = [&](int i) {
        return i >= 0 && i < n && i != levelAt && !tokens[i].separator;
    };
    // The places for a source are tried in turn and the first that gives a text wins, so the order
    // of these steps matters.
    std::string_view source = levelSource;
    if (source.empty() && t.sourceToken >= 0 && usable(t.sourceToken) &&
        t.sourceToken < std::max(message, 1))
        source = SourceOfToken(text(t.sourceToken));
    if (source.empty() && colonAt >= 0) {
        // A lone ':' has no name of its own, so the token before it is taken: "chatty  : text"
        // gives "chatty".
        if (IsColonSeparator(text(colonAt)))
            source = usable(colonAt - 1) ? SourceOfToken(text(colonAt - 1)) : std::string_view{};
        else if (colonAt != levelAt)
            source = SourceOfToken(text(colonAt));
    }
    if (source.empty() && t.rule == MessageRule::Separator) {
        int bracketed = -1;
        const int limit = separatorAt >= 0 ? separatorAt : message;
        for (int i = 0; i < limit; ++i) {
            // In "[main] 4321 INFO app - text" the number and the level are passed over and "app"
            // is the source. "[main]" is only held back, for lines that have no unbracketed name.
            if (!usable(i) || IsNumberToken(text(i)))
                continue;
            if (!tokens[i].bracketed) {
                source = SourceOfToken(text(i));
                break;
            }
            if (bracketed < 0)
                bracketed = i;
        }
        if (source.empty() && bracketed >= 0)
            source = SourceOfToken(text(bracketed));
    }
    // Token 1 is the application name; "-" is how this format writes an absent value.
    if (source.empty() && t.rule == MessageRule::Syslog5424 && n > 1 && text(1) != "-")
        source = text(1);
    if (source.empty() && t.prefixSource && before > 0) {
        HeaderToken prefix[1];
        if (HeaderTokens(line.substr(0, std::size_t(before)), 0, prefix, 1) == 1 &&
            !prefix[0].separator)
            source = SourceOfToken(prefix[0].Text(line));
    }
    parsed_.source = source;
}

bool LineParser::TimeOfValue(std::string_view value, bool number, LogTime& time,
                             int& fractionDigits) {
    // Digits in quotes are read as an epoch time as well, not only JSON numbers.
    if (number || IsNumberToken(value.substr(0, value.find('.'))))
        return EpochOfNumber(value, time, fractionDigits);
    const TimeLayout& layout = format_->keys.timeLayout;
    TimeMatch m;
    const char* p = value.data();
    const char* end = p + value.size();
    // The layout found by detection is tried first, then any layout, so a value written
    // differently from the sample can still be read.
    if (!(layout.form != DateForm::None && layout.form != DateForm::Epoch &&
          MatchTimestamp(p, end, m, &layout)) &&
        !MatchTimestamp(p, end, m))
        return false;
    // A date whose day and month order the text leaves open is settled by its layout's order; if
    // that does not fit, the value gives no time.
    if (m.openOrder && !ApplyDateOrder(m, m.layout.order))
        return false;
    fractionDigits = m.fractionDigits;
    return ReadTime(m, time);
}

void LineParser::ParseStructured(std::string_view line, Parts parts) {
    const StructuredKeys& keys = format_->keys;
    const bool wantText = parts == Parts::All;
    const bool wantLevel = parts != Parts::Time;
    // The number of columns still to be found. The visitor returns false when it reaches zero,
    // which spares reading the rest of a long line.
    int wanted = (keys.time.empty() ? 0 : 1) + (wantLevel && !keys.level.empty() ? 1 : 0) +
                 (wantText ? (keys.message.empty() ? 0 : 1) + (keys.source.empty() ? 0 : 1) : 0);
    bool messageFound = false;
    const auto visit = [&](const StructuredField& field) {
        if (SameText(field.key, keys.time)) {
            LogTime time;
            int digits = 0;
            if (TimeOfValue(field.value, field.number, time, digits)) {
                parsed_.hasTime = true;
                parsed_.time = time;
                parsed_.fractionDigits = digits;
                parsed_.timeText = field.value;
            }
            // Counted down even if the value could not be read: the column was there, and the line
            // then has no time.
            --wanted;
        } else if (wantLevel && SameText(field.key, keys.level)) {
            parsed_.levelText = field.value;
            std::string_view word;
            LogLevel level = LevelOfToken(field.value, &word);
            // Some logs write the level as a number, such as 30. The limit of two digits also
            // keeps stoll within its range.
            if (level == LogLevel::None && IsNumberToken(field.value) && field.value.size() <= 2)
                level = LevelOfNumber(std::stoll(std::string(field.value)));
            parsed_.level = level;
            --wanted;
        } else if (wantText && SameText(field.key, keys.message)) {
            parsed_.message = field.value;
            messageFound = true;
            --wanted;
        } else if (wantText && SameText(field.key, keys.source)) {
            parsed_.source = field.value;
            --wanted;
        }
        return wanted > 0;
    };
    const bool structured = format_->kind == LogKind::Json ? json_->reader.ReadJson(line, visit)
                                                           : json_->reader.ReadLogfmt(line, visit);
    if (!structured) {
        // Fields may have been filled in before the reader gave up, so the result is reset and the
        // whole line becomes the message.
        parsed_ = ParsedLine{};
        parsed_.message = line;
        // In a log with times such a line continues the record above; in one without times it
        // stands for itself.
        parsed_.head = !format_->HasTimes();
        return;
    }
    // Without a readable time the line continues a record, and then it must not bring a level of
    // its own.
    parsed_.head = format_->HasTimes() ? parsed_.hasTime : true;
    if (!parsed_.head) {
        parsed_.level = LogLevel::None;
        parsed_.levelText = {};
    }
    if (messageFound)
        parsed_.messageStart = -1;
    else
        parsed_.message = line;
}

bool LineParser::Value(std::string_view line, std::string_view key, std::string& out,
                       bool* structured) {
    // First set by the log's kind, then replaced by whether this very line could be read.
    if (structured)
        *structured = json_ != nullptr;
    if (!json_)
        return false;
    bool found = false;
    const auto visit = [&](const StructuredField& field) {
        // Reading stops at the first field with this key, so a later one of the same name is not
        // seen. `out` is written only when the key is found.
        if (field.key != key)
            return true;
        out.assign(field.value.data(), field.value.size());
        found = true;
        return false;
    };
    const bool read = format_->kind == LogKind::Json ? json_->reader.ReadJson(line, visit)
                                                     : json_->reader.ReadLogfmt(line, visit);
    if (structured)
        *structured = read;
    return found;
}

bool TimeOfLine(LineParser& parser, std::string_view line, LogTime& time) {
    // The parser's result is overwritten, so texts of an earlier Parse must not be used
    // afterwards. `time` is left alone when the line has none.
    const ParsedLine& parsed = parser.Parse(line, LineParser::Parts::TimeAndLevel);
    if (!parsed.hasTime)
        return false;
    time = parsed.time;
    return true;
}

} // namespace rillview
