/*
 * Maps the ways logs write a severity (words, decorated tokens, single letters, numbers) to the
 * LogLevel scale, and levels back to display names. Tokens are stripped of their decoration and
 * passed to the word reader, which folds case and scans one table; plain numbers from 0 to 7 go
 * through the syslog mapping. No function keeps state between calls. Unrecognised input gives None
 * and not an error, so a caller can try a piece of text without checking it first.
 */
#include "analysis/logs/loglevel.h"

#include <array>

namespace rillview {

namespace {

struct LevelWord {
    // Must be in lower case: the input is folded before the comparison, so an entry with a capital
    // could not match.
    std::string_view lower;
    LogLevel level;
    bool upperOnly; // a word common in prose: a level only when written in capitals
};

// Scanned from the top with whole-word comparison, so the order of entries does not matter while
// each word appears once. The shortest words have 3 letters and the longest, "informational", has
// 13; LevelOfWord rejects other lengths before it looks here, so a shorter or longer entry needs
// those bounds changed too.
constexpr std::array kWords{
    LevelWord{"trace", LogLevel::Trace, false},
    LevelWord{"trc", LogLevel::Trace, true},
    LevelWord{"trac", LogLevel::Trace, true},
    LevelWord{"finest", LogLevel::Trace, false},
    LevelWord{"finer", LogLevel::Trace, false},
    LevelWord{"verbose", LogLevel::Trace, false},
    LevelWord{"debug", LogLevel::Debug, false},
    LevelWord{"dbg", LogLevel::Debug, false},
    LevelWord{"debu", LogLevel::Debug, true},
    LevelWord{"fine", LogLevel::Debug, true},
    LevelWord{"config", LogLevel::Debug, true},
    LevelWord{"info", LogLevel::Info, false},
    LevelWord{"inf", LogLevel::Info, true},
    LevelWord{"information", LogLevel::Info, false},
    LevelWord{"informational", LogLevel::Info, false},
    LevelWord{"log", LogLevel::Info, true},
    LevelWord{"notice", LogLevel::Notice, false},
    LevelWord{"warn", LogLevel::Warning, false},
    LevelWord{"warning", LogLevel::Warning, false},
    LevelWord{"wrn", LogLevel::Warning, true},
    LevelWord{"error", LogLevel::Error, false},
    LevelWord{"err", LogLevel::Error, false},
    LevelWord{"erro", LogLevel::Error, true},
    LevelWord{"eror", LogLevel::Error, true},
    LevelWord{"severe", LogLevel::Error, false},
    LevelWord{"crit", LogLevel::Critical, false},
    LevelWord{"critical", LogLevel::Critical, false},
    LevelWord{"fatal", LogLevel::Critical, false},
    LevelWord{"fata", LogLevel::Critical, true},
    LevelWord{"ftl", LogLevel::Critical, true},
    LevelWord{"alert", LogLevel::Critical, false},
    LevelWord{"emerg", LogLevel::Critical, false},
    LevelWord{"emergency", LogLevel::Critical, false},
    LevelWord{"panic", LogLevel::Critical, false},
    LevelWord{"pani", LogLevel::Critical, true},
};

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

} // namespace

LogLevel LevelOfWord(std::string_view word) {
    // Numbered forms: DEBUG1..DEBUG5, trace1..trace8.
    if (word.size() > 3 && word.back() >= '1' && word.back() <= '9') {
        // The recursion takes off one digit a time, so "debug12" passes through "debug1" to
        // "debug" and gives Debug. Only Trace and Debug survive the way back: "ERROR1" is None. A
        // final 0 does not enter this branch, and "debug10" fails below as a word with a
        // non-letter.
        const LogLevel base = LevelOfWord(word.substr(0, word.size() - 1));
        return base == LogLevel::Trace || base == LogLevel::Debug ? base : LogLevel::None;
    }
    // The upper bound also keeps the writes to `lower` within its 16 bytes.
    if (word.size() < 3 || word.size() > 13)
        return LogLevel::None;
    // Upper case, lower case, or a capital and lower case.
    bool allUpper = true;
    // Stays true while no capital follows the first letter. "Warn" has allUpper false and
    // restLower true, "WARN" the reverse, and both pass; "wARN" and "WaRn" have neither and are
    // refused.
    bool restLower = true;
    char lower[16];
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (IsUpper(c)) {
            if (i > 0)
                restLower = false;
            lower[i] = char(c - 'A' + 'a');
        } else if (IsLower(c)) {
            allUpper = false;
            lower[i] = c;
        } else {
            return LogLevel::None;
        }
    }
    if (!allUpper && !restLower)
        return LogLevel::None;
    // Only the first word.size() bytes of the buffer are written and there is no terminator, so
    // the length has to be given. An upperOnly match still ends the scan: "FINE" gives Debug,
    // "fine" and "Fine" give None.
    const std::string_view folded(lower, word.size());
    for (const LevelWord& entry : kWords) {
        if (entry.lower == folded)
            return entry.upperOnly && !allUpper ? LogLevel::None : entry.level;
    }
    return LogLevel::None;
}

// Brackets are trimmed from each end separately and need not pair up, so "[ERROR]:" loses the
// colon, then the bracket, and leaves "ERROR". A token of decoration alone leaves an empty word,
// which is None.
LogLevel LevelOfToken(std::string_view token, std::string_view* word) {
    std::size_t from = 0;
    std::size_t to = token.size();
    while (from < to &&
           (token[from] == '[' || token[from] == '<' || token[from] == '(' || token[from] == '{'))
        ++from;
    while (to > from && (token[to - 1] == ']' || token[to - 1] == '>' || token[to - 1] == ')' ||
                         token[to - 1] == '}' || token[to - 1] == ':' || token[to - 1] == ','))
        --to;
    // The module is cut off only when an opening bracket was removed (from > 0): "[core:error]" is
    // read as "error", while a bare "core:error" keeps its colon and gives None.
    std::string_view inner = token.substr(from, to - from);
    // A module before the level: `core:error`.
    if (const std::size_t colon = inner.rfind(':');
        colon != std::string_view::npos && colon + 1 < inner.size() && from > 0)
        inner = inner.substr(colon + 1);
    // `word` is written only on success and keeps its old value otherwise. It is a view into the
    // token's characters, so it lasts no longer than they do.
    const LogLevel level = LevelOfWord(inner);
    if (level != LogLevel::None && word)
        *word = inner;
    return level;
}

// Capitals only: 'E' is Error, 'e' is None.
LogLevel LevelOfLetter(char letter) {
    switch (letter) {
    case 'V':
        return LogLevel::Trace;
    case 'D':
        return LogLevel::Debug;
    case 'I':
        return LogLevel::Info;
    case 'W':
        return LogLevel::Warning;
    case 'E':
        return LogLevel::Error;
    case 'F':
    case 'A':
        return LogLevel::Critical;
    default:
        return LogLevel::None;
    }
}

// The syslog scale runs the other way from LogLevel, 0 being the worst. Its three worst values
// share Critical, and no severity gives Trace.
LogLevel LevelOfSeverity(int severity) {
    switch (severity) {
    case 0:
    case 1:
    case 2:
        return LogLevel::Critical;
    case 3:
        return LogLevel::Error;
    case 4:
        return LogLevel::Warning;
    case 5:
        return LogLevel::Notice;
    case 6:
        return LogLevel::Info;
    case 7:
        return LogLevel::Debug;
    default:
        return LogLevel::None;
    }
}

// The two scales do not overlap, so the range test can decide first. Values between the steps are
// not rounded: 35 is None.
LogLevel LevelOfNumber(qint64 number) {
    if (number >= 0 && number <= 7)
        return LevelOfSeverity(int(number));
    switch (number) {
    case 10:
        return LogLevel::Trace;
    case 20:
        return LogLevel::Debug;
    case 30:
        return LogLevel::Info;
    case 40:
        return LogLevel::Warning;
    case 50:
        return LogLevel::Error;
    case 60:
        return LogLevel::Critical;
    default:
        return LogLevel::None;
    }
}

// Without a default case, compilers that check enum switches can point out a level added to
// LogLevel but not named here.
QString LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::None:
        break;
    case LogLevel::Trace:
        return QStringLiteral("Trace");
    case LogLevel::Debug:
        return QStringLiteral("Debug");
    case LogLevel::Info:
        return QStringLiteral("Info");
    case LogLevel::Notice:
        return QStringLiteral("Notice");
    case LogLevel::Warning:
        return QStringLiteral("Warning");
    case LogLevel::Error:
        return QStringLiteral("Error");
    case LogLevel::Critical:
        return QStringLiteral("Critical");
    }
    return {};
}

} // namespace rillview
