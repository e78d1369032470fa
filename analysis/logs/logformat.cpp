/*
 * Works out from sample lines where a log's times, levels, sources and messages stand.
 * DetectLogFormat trims the sample, tries the structured formats, and then lets the text lines
 * vote: ChooseTime groups candidate times by token and layout and takes the largest usable group,
 * AddHeader counts what the tokens around that time look like, and ChooseHeader turns the counts
 * into rules by their share of the lines. The order matters: the time is searched for after any
 * syslog priority, and header tokens are numbered from the end of the time.
 */
#include "analysis/logs/logformat.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "analysis/logs/headertokens.h"
#include "analysis/logs/structured.h"

namespace rillview {

namespace {

// Times are looked for near the start of a line, in the first 8 tokens and in tokens that start at
// most 200 bytes in, so that a date deep in a message is not taken for the line's own.
constexpr int kCandidateTokens = 8;
constexpr int kCandidateBytes = 200;
// Size of the per-index tallies in HeaderStats; tokens past it are not counted there.
constexpr int kHeaderIndexes = 8;

// Counts of small indexes, for the most frequent one.
class IndexVotes {
public:
    // An index of -1, meaning nothing was found, is dropped, so Count gives the number of lines
    // that cast a vote.
    void Add(int index) {
        if (index >= 0 && index < kHeaderTokens)
            ++votes_[std::size_t(index)];
    }
    int Count() const {
        int n = 0;
        for (const int v : votes_)
            n += v;
        return n;
    }
    // The index most votes went to (the lowest on a tie), -1 with none.
    int Top() const {
        int best = -1;
        for (int i = 0; i < kHeaderTokens; ++i) {
            if (votes_[std::size_t(i)] > 0 &&
                (best < 0 || votes_[std::size_t(i)] > votes_[std::size_t(best)]))
                best = i;
        }
        return best;
    }
    // Takes the -1 that Top gives when there are no votes, and answers 0.
    int At(int index) const { return index >= 0 ? votes_[std::size_t(index)] : 0; }

private:
    std::array<int, kHeaderTokens> votes_{};
};

// The layout's identity for grouping candidates: a numeric date of open order is grouped by its
// separator and part widths, its order settled later.
struct LayoutKey {
    DateForm form;
    DateOrder order;
    char dateSep;
    bool weekday;
    int widths; // open order: the part widths, packed
    // The ordering lets the key serve in a std::map; it also decides which of two equally large
    // groups ChooseTime meets first.
    auto operator<=>(const LayoutKey&) const = default;
};

LayoutKey KeyOf(const TimeMatch& m) {
    // Widths 2, 2 and 4 pack to 224, so 03/04/2024 is grouped apart from 03/04/24, which packs to
    // 222.
    const int widths =
        m.openOrder ? m.partWidth[0] * 100 + m.partWidth[1] * 10 + m.partWidth[2] : 0;
    // YMD is a placeholder for an open order, so that such matches differ by separator and widths
    // and not by a provisional order. SettleOrder puts the real one into the layout.
    return {m.layout.form, m.openOrder ? DateOrder::YMD : m.layout.order, m.layout.dateSep,
            m.layout.weekday, widths};
}

struct Candidate {
    // A value of -1 marks a candidate not yet filled, which FirstCandidate tests for.
    int token = -1;
    int skip = 0;
    bool leading = true; // at the token's start or after its brackets
    TimeMatch match;
};

// The first time candidate of a line: a calendar time at a token's start first, then one inside
// a token, then a number of seconds since the epoch.
bool FirstCandidate(std::string_view line, int from, Candidate& out) {
    // Fallbacks, each holding the first of its kind. They are used after the loop, so a leading
    // calendar time in a later token still wins over them.
    Candidate inner, epoch;
    const char* end = line.data() + line.size();
    for (int k = 0; k < kCandidateTokens; ++k) {
        const int start = TokenStart(line, from, k);
        if (start < 0 || start - from > kCandidateBytes)
            break;
        // Tries positions inside the token, up to 40 bytes in and no further than its closing
        // blank. The distance from the token's start becomes skip: 1 for a time behind a single
        // bracket.
        for (int at = start; at < int(line.size()) && at < start + 40; ++at) {
            const char c = line[std::size_t(at)];
            if (c == ' ' || c == '\t')
                break;
            bool leading = false;
            if (!IsTimeBoundary(line, start, at, leading))
                continue;
            TimeMatch m;
            if (!MatchTimestamp(line.data() + at, end, m, nullptr, true))
                continue;
            Candidate found{k, at - start, leading, m};
            // A bare number may just as well be an identifier or a count, so it is the last choice
            // even at the start of the line.
            if (m.layout.form == DateForm::Epoch) {
                if (epoch.token < 0)
                    epoch = found;
            } else if (leading) {
                out = found;
                return true;
            } else if (inner.token < 0) {
                inner = found;
            }
        }
    }
    if (inner.token >= 0) {
        out = inner;
        return true;
    }
    if (epoch.token >= 0) {
        out = epoch;
        return true;
    }
    return false;
}

// The reading of an open numeric date that every line of the group allows, in the preferred
// order.
bool SettleOrder(const std::vector<TimeMatch>& matches, TimeLayout& layout) {
    // The group's key makes separator and widths equal throughout, so the first match can stand
    // for the rest. The list must not be empty.
    const TimeMatch& first = matches.front();
    std::vector<DateOrder> orders;
    if (first.partWidth[2] == 0) {
        orders = {DateOrder::MD, DateOrder::DM};
    } else if (first.partWidth[2] == 4) {
        // Numeric dates such as 03/04/2024 fit both orders, so the separator decides which is
        // tried first: month first for '/', day first otherwise. The second order is taken when
        // some line rules out the first, as 25/12/2024 does for a leading month.
        orders = first.layout.dateSep == '/' ? std::vector{DateOrder::MDY, DateOrder::DMY}
                                             : std::vector{DateOrder::DMY, DateOrder::MDY};
    } else {
        orders = {DateOrder::YMD, DateOrder::MDY, DateOrder::DMY};
    }
    for (const DateOrder order : orders) {
        bool all = true;
        // Each trial works on a copy, so an order that fails leaves the matches as they were for
        // the next one.
        for (TimeMatch m : matches)
            all = all && ApplyDateOrder(m, order);
        if (all) {
            layout.order = order;
            return true;
        }
    }
    return false;
}

struct TimeChoice {
    bool found = false;
    TimeLayout layout;
    int token = 0;
    int skip = 0;
    int lines = 0;
};

// The time layout and place most lines agree on.
TimeChoice ChooseTime(const std::vector<std::string_view>& lines, const std::vector<int>& from) {
    // The skip is not part of the key but tallied beside it, so lines whose times start at
    // different places within the same token still count as one group.
    std::map<std::pair<int, LayoutKey>, std::vector<TimeMatch>> groups;
    std::map<std::pair<int, LayoutKey>, std::map<int, int>> skips;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Candidate c;
        if (!FirstCandidate(lines[i], from[i], c))
            continue;
        const auto key = std::make_pair(c.token, KeyOf(c.match));
        groups[key].push_back(c.match);
        ++skips[key][c.skip];
    }
    TimeChoice best;
    for (auto& [key, matches] : groups) {
        // A tie keeps the group met first, which is the one with the lower token index.
        if (int(matches.size()) <= best.lines)
            continue;
        TimeLayout layout = matches.front().layout;
        // A group with no order that fits all its lines is passed over before best changes, so a
        // smaller group can still be chosen.
        if (matches.front().openOrder && !SettleOrder(matches, layout))
            continue;
        best.found = true;
        best.layout = layout;
        best.token = key.first;
        best.lines = int(matches.size());
        int most = 0;
        // Takes the commonest skip, the smallest on a tie: 6 lines at 1 and 2 lines at 0 give 1.
        for (const auto& [skip, count] : skips[key]) {
            if (count > most) {
                most = count;
                best.skip = skip;
            }
        }
    }
    return best;
}

// What the header tokens of the lines say, index by index.
struct HeaderStats {
    // Lines counted by AddHeader, the base for the shares in ChooseHeader. When the log has times,
    // lines without one are left out, so stack traces do not dilute the shares.
    int lines = 0;
    IndexVotes level, colon, separator;
    std::array<int, kHeaderIndexes> letter{}, padded{}, logger{}, number{}, word{};
    std::array<std::set<std::string>, kHeaderIndexes> values;
    int levelBefore = 0;
    int prefixWord = 0; // the first token before the time is a name, not a separator or number
};

// Accepts names like app-1 or core.net, up to 24 bytes. A token without a letter, or with other
// characters such as a colon, is refused.
bool IsWordToken(std::string_view t) {
    if (t.empty() || t.size() > 24)
        return false;
    bool letter = false;
    for (const char c : t) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else if (!(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.')
            return false;
    }
    return letter;
}

// Adds one line's votes, with token 0 the first after headerStart. For "INFO main - ready" the
// level votes for 0 and the separator for 2.
void AddHeader(HeaderStats& stats, std::string_view line, int from, int headerStart,
               int timeStart) {
    HeaderToken tokens[kHeaderTokens];
    const int n = HeaderTokens(line, headerStart, tokens);
    ++stats.lines;
    int levelAt = -1;
    for (int i = 0; i < n && i < 7; ++i) {
        std::string_view word, source;
        if (LevelOfHeaderToken(tokens[i].Text(line), &word, &source) != LogLevel::None) {
            levelAt = i;
            break;
        }
    }
    stats.level.Add(levelAt);
    // Starts at the level itself, since the colon may be attached to it, as in "ERROR:".
    for (int i = std::max(levelAt, 0); i < n && i <= 6; ++i) {
        const std::string_view t = tokens[i].Text(line);
        if (IsColonToken(t) || IsColonSeparator(t)) {
            stats.colon.Add(i);
            break;
        }
    }
    int lastSeparator = -1;
    // Runs on to the last separator, so that in "INFO - main - ready" the vote goes to 3 and the
    // name between the two stays in the header.
    for (int i = levelAt + 1; i < n && i <= 7; ++i) {
        if (tokens[i].separator && !IsColonSeparator(tokens[i].Text(line)))
            lastSeparator = i;
    }
    stats.separator.Add(lastSeparator);
    for (int i = 0; i < n && i < kHeaderIndexes; ++i) {
        const std::string_view t = tokens[i].Text(line);
        if (t.size() == 1 && LevelOfLetter(t[0]) != LogLevel::None)
            ++stats.letter[std::size_t(i)];
        // Padded into a column, or a field of tab-separated ones.
        const std::size_t gapEnd = std::size_t(tokens[i].end + tokens[i].gapAfter);
        // The bound is checked before the byte is read, as the gap may reach the end of the line.
        if (tokens[i].gapAfter >= 2 ||
            (tokens[i].gapAfter == 1 && gapEnd <= line.size() && line[gapEnd - 1] == '\t'))
            ++stats.padded[std::size_t(i)];
        if (IsLoggerToken(t))
            ++stats.logger[std::size_t(i)];
        if (IsNumberToken(t))
            ++stats.number[std::size_t(i)];
        if (IsWordToken(t) && !tokens[i].bracketed)
            ++stats.word[std::size_t(i)];
        // The cap limits memory when a column holds a different value on each line.
        if (stats.values[std::size_t(i)].size() < 64)
            stats.values[std::size_t(i)].insert(std::string(t));
    }
    if (timeStart > from) {
        HeaderToken before[kHeaderTokens];
        // Cut at the time but still counted from the line's first byte, so the token positions
        // stay valid for Text(line).
        const int m = HeaderTokens(line.substr(0, std::size_t(timeStart)), from, before);
        for (int i = 0; i < m; ++i) {
            std::string_view word, source;
            if (LevelOfHeaderToken(before[i].Text(line), &word, &source) != LogLevel::None) {
                ++stats.levelBefore;
                break;
            }
        }
        if (m > 0 && !before[0].separator && !IsNumberToken(before[0].Text(line)))
            ++stats.prefixWord;
    }
}

// False when there is nothing to take a share of, so an empty tally meets no rule. Half of 7 lines
// means at least 4.
bool AtLeast(int count, int of, double share) {
    return of > 0 && count >= share * of;
}

// The header rules the lines agree on.
void ChooseHeader(const HeaderStats& s, bool syslog5424, TextLayout& t) {
    const int n = s.lines;
    // A level column: words in enough lines (two at least, unless the sample is that short),
    // or single letters in nearly all of them.
    const int levelLines = s.level.Count();
    // Picks the column with the most letters among those that reach 80%, the leftmost on a tie.
    int letterLines = 0;
    for (int i = 0; i < 6; ++i) {
        if (AtLeast(s.letter[std::size_t(i)], n, 0.8) && s.letter[std::size_t(i)] > letterLines) {
            t.letterToken = i;
            letterLines = s.letter[std::size_t(i)];
        }
    }
    // Words win a tie against letters. The votes of all positions count towards the 30%, but the
    // commonest position becomes the column: 2 votes each at 0 and 1 in 10 lines pass and give 0.
    if (letterLines > levelLines)
        t.levelToken = -1;
    else if (AtLeast(levelLines, n, 0.3) && (levelLines >= 2 || n <= 2))
        t.levelToken = s.level.Top();
    // At most one of the two columns stays set, and a level before the time is considered when
    // neither is.
    if (t.levelToken >= 0)
        t.letterToken = -1;
    if (t.levelToken < 0 && t.letterToken < 0 && AtLeast(s.levelBefore, n, 0.3))
        t.levelBeforeTime = true;
    const int level = t.levelToken >= 0 ? t.levelToken : t.letterToken;
    // Host, app, process, message ID and structured data take tokens 0 to 4, so the message starts
    // at 5. The guesses below are not needed.
    if (syslog5424) {
        t.rule = MessageRule::Syslog5424;
        t.ruleToken = 5;
        return;
    }
    const int colon = s.colon.Top();
    const int separator = s.separator.Top();
    // The rules are tried from the most telling mark to the least: a colon at one index in half
    // the lines, a separator in 60%, then the level's position. Here the votes of the top index
    // alone count.
    if (colon >= 0 && AtLeast(s.colon.At(colon), n, 0.5)) {
        t.rule = MessageRule::Colon;
        t.ruleToken = colon;
    } else if (separator >= 0 && AtLeast(s.separator.At(separator), n, 0.6)) {
        t.rule = MessageRule::Separator;
        t.ruleToken = separator;
    } else if (level >= 0) {
        t.rule = MessageRule::Fixed;
        t.ruleToken = level + 1;
        const std::size_t next = std::size_t(level + 1);
        // A source column after the level: padded into a column, or a logger's dotted name.
        if (next < kHeaderIndexes && AtLeast(s.number[next], n, 0.5) == false &&
            (AtLeast(s.padded[next], n, 0.7) || AtLeast(s.logger[next], n, 0.7))) {
            // With the level at 0, the source is token 1 and the message starts at 2. A column of
            // numbers is kept out by the test above, since it can be padded just like a name.
            t.sourceToken = level + 1;
            t.ruleToken = level + 2;
        }
    } else {
        t.rule = MessageRule::AfterTime;
        t.ruleToken = 0;
    }
    // A name just before the level, from a small set (a component: KERNEL, APP).
    if (t.sourceToken < 0 && level > 0 && t.rule == MessageRule::Fixed) {
        // Few distinct values tell a component from free text: at most 8 in samples of under 90
        // lines, 20 in one of 200.
        const std::size_t before = std::size_t(level - 1);
        if (AtLeast(s.word[before], n, 0.8) && int(s.values[before].size()) <= std::max(8, n / 10))
            t.sourceToken = level - 1;
    }
    // Needs two tokens or more before the time, as in "host - - [time]", where the time is in
    // token 3.
    if (t.timeToken >= 2 && AtLeast(s.prefixWord, n, 0.8))
        t.prefixSource = true;
}

// Looks for version 1 and a blank right after the priority, with something following: in "<34>1
// 2024" from is 4 and the blank is at 5.
bool StartsSyslog5424(std::string_view line, int from) {
    return int(line.size()) > from + 2 && line[std::size_t(from)] == '1' &&
           line[std::size_t(from + 1)] == ' ';
}

} // namespace

bool LogFormat::HasTimes() const {
    switch (kind) {
    case LogKind::Plain:
        return false;
    case LogKind::Text:
        return text.hasTime;
    case LogKind::Json:
    case LogKind::Logfmt:
        return !keys.time.empty();
    }
    return false;
}

bool LogFormat::HasLevels() const {
    switch (kind) {
    case LogKind::Plain:
        return false;
    case LogKind::Text:
        // A priority carries a severity, and a glog line has its level letter joined to the date,
        // so neither needs a level column.
        return text.pri || text.levelToken >= 0 || text.letterToken >= 0 || text.levelBeforeTime ||
               text.time.form == DateForm::Glog;
    case LogKind::Json:
    case LogKind::Logfmt:
        return !keys.level.empty();
    }
    return false;
}

QString LogFormat::Describe() const {
    QStringList parts;
    if (HasTimes())
        parts << QStringLiteral("times");
    if (HasLevels())
        parts << QStringLiteral("levels");
    QString what = parts.join(QStringLiteral(" and "));
    switch (kind) {
    case LogKind::Plain:
        return QStringLiteral("no times or levels");
    case LogKind::Text:
        return what;
    case LogKind::Json:
        // A structured log can have neither times nor levels under known keys; it is then
        // described as "fields (JSON lines)".
        return (what.isEmpty() ? QStringLiteral("fields") : what) + QStringLiteral(" (JSON lines)");
    case LogKind::Logfmt:
        return (what.isEmpty() ? QStringLiteral("fields") : what) +
               QStringLiteral(" (key=value pairs)");
    }
    return what;
}

LogFormat DetectLogFormat(const std::vector<std::string>& sample, const DetectOptions& options) {
    LogFormat format;
    format.zone = options.zone;
    format.reference = TimeOfDateTime(options.reference);
    // Views into the sample, trimmed at the end. Blank lines are dropped here and so do not count
    // in the shares below.
    std::vector<std::string_view> lines;
    for (const std::string& line : sample) {
        std::string_view view = line;
        while (!view.empty() && (view.back() == '\r' || view.back() == ' ' || view.back() == '\t'))
            view.remove_suffix(1);
        if (!view.empty())
            lines.push_back(view);
    }
    if (lines.empty())
        return format;

    if (DetectStructured(lines, format))
        return format;

    // A syslog priority first.
    std::vector<int> from(lines.size(), 0);
    int withPriority = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int severity = 0;
        // from holds the offset at which the line's own text begins, 0 without a priority. The
        // later steps search from there.
        from[i] = PriorityLength(lines[i], severity);
        withPriority += from[i] > 0 ? 1 : 0;
    }
    TextLayout& t = format.text;
    t.pri = AtLeast(withPriority, int(lines.size()), 0.8);
    // Too few lines have a priority for it to be part of the format, so those that do are read
    // from their first byte too.
    if (!t.pri)
        std::fill(from.begin(), from.end(), 0);
    int syslog5424 = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        syslog5424 += t.pri && StartsSyslog5424(lines[i], from[i]) ? 1 : 0;

    const TimeChoice time = ChooseTime(lines, from);
    const int total = int(lines.size());
    // Heads may be few among the lines of stack traces, but never one alone in a long sample.
    if (time.found && (time.lines >= 2 || total <= 2) && AtLeast(time.lines, total, 0.02)) {
        // Set before the second pass, because LocateTime finds the time by this layout. In a
        // sample of 500 lines it takes 10 with the same time to get here.
        t.hasTime = true;
        t.time = time.layout;
        t.timeToken = time.token;
        t.timeSkip = time.skip;
    }

    // The second pass is needed because the tokens can be numbered only once the place of the time
    // is known. Without times, numbering starts right after the priority.
    HeaderStats stats;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (t.hasTime) {
            TimeMatch m;
            int start = 0;
            if (!LocateTime(lines[i], from[i], t, m, start))
                continue;
            AddHeader(stats, lines[i], from[i], start + m.length, start);
        } else {
            AddHeader(stats, lines[i], from[i], from[i], from[i]);
        }
    }
    ChooseHeader(stats, AtLeast(syslog5424, total, 0.8), t);
    const bool levels = t.pri || t.levelToken >= 0 || t.letterToken >= 0 || t.levelBeforeTime;
    // Otherwise the kind stays at its default, Plain.
    if (t.hasTime || levels)
        format.kind = LogKind::Text;
    return format;
}

} // namespace rillview
