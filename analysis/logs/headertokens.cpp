/*
 * Cuts the start of a log line into tokens and interprets single tokens: which one names a level,
 * a source or a number, and where the line's time stands. HeaderTokens gives tokens as byte
 * offsets into the line, and the functions that read a token return views into it, so the line
 * must outlive them. LocateTime counts tokens with TokenStart instead, which splits at blanks
 * alone; its indices can therefore differ from those of HeaderTokens when a bracketed group holds
 * a blank. No state is kept between calls.
 */
#include "analysis/logs/headertokens.h"

namespace rillview {

namespace {

constexpr int kHeaderBytes = 1024;
constexpr int kGroupBytes = 512;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Closer(char c) {
    switch (c) {
    case '[':
        return ']';
    case '(':
        return ')';
    case '{':
        return '}';
    case '<':
        return '>';
    default:
        return 0;
    }
}
bool IsGlue(std::string_view token) {
    return token.size() == 1 && (token[0] == ',' || token[0] == ']' || token[0] == ')' ||
                                 token[0] == ';' || token[0] == '>' || token[0] == '}');
}

// The end of a bracketed group that starts at `at`, or -1 when it does not close soon.
int GroupEnd(std::string_view line, int at, int limit) {
    // Only brackets of the opening kind are counted for nesting, so "[a (b]" ends at its ']'
    // although the '(' is still open.
    const char open = line[std::size_t(at)];
    const char close = Closer(open);
    int depth = 0;
    bool quoted = false;
    // The limit keeps a stray '[' from swallowing the rest of a long line: without its closing
    // bracket within 512 bytes it is no group.
    for (int i = at; i < limit && i - at < kGroupBytes; ++i) {
        const char c = line[std::size_t(i)];
        if (quoted) {
            // The byte after a backslash is skipped, so an escaped quote does not end the quoted
            // text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        // Brackets inside quotes do not count: [a="]"] ends at its last byte. In a '<' group a
        // quote is an ordinary character.
        if (c == '"' && open != '<') {
            quoted = true;
        } else if (c == '\\') {
            ++i;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i + 1;
        }
    }
    return -1;
}

} // namespace

int HeaderTokens(std::string_view line, int from, HeaderToken* out, int most) {
    // A token must start within the first 1 KiB, but its end is searched up to the line's end, so
    // a token is not cut at the limit.
    const int size = int(line.size());
    const int limit = std::min(size, from + kHeaderBytes);
    int count = 0;
    int i = from;
    while (count < most && i < limit) {
        while (i < limit && IsBlank(line[std::size_t(i)]))
            ++i;
        if (i >= limit)
            break;
        const int start = i;
        const char c = line[std::size_t(i)];
        bool bracketed = false;
        // '|' needs no blanks around it: "a|b" gives three tokens.
        if (c == '|') {
            ++i;
        } else {
            // Groups side by side ([a x="1"][b y="2"]) make one token.
            while (i < size && Closer(line[std::size_t(i)])) {
                // A group that does not close leaves its bracket to be read as plain text up to
                // the next blank: "[a b" becomes "[a" and "b".
                const int end = GroupEnd(line, i, size);
                if (end < 0)
                    break;
                i = end;
                bracketed = true;
            }
            // Text written directly after a group belongs to its token, so "[12]:" is one token
            // and still counts as bracketed.
            while (i < size && !IsBlank(line[std::size_t(i)]) && line[std::size_t(i)] != '|')
                ++i;
        }
        int gap = 0;
        while (i + gap < size && IsBlank(line[std::size_t(i + gap)]))
            ++gap;
        HeaderToken token;
        token.start = start;
        token.end = i;
        token.gapAfter = gap;
        token.bracketed = bracketed;
        const std::string_view text = token.Text(line);
        // Glue takes no index, which keeps column numbers steady: in ", Info" the level is token
        // 0. The position has already moved past it, so the loop goes on.
        if (IsGlue(text))
            continue;
        // Up to three bytes without a letter, digit or quote make a separator: "->" does, "----"
        // does not. Bytes outside ASCII count as punctuation, so an en dash (three bytes in UTF-8)
        // is one as well.
        bool punctuation = text.size() <= 3;
        for (const char t : text)
            punctuation = punctuation && !IsAlnum(t) && t != '"' && t != '\'';
        token.separator = punctuation && !bracketed;
        out[count++] = token;
    }
    return count;
}

bool IsColonToken(std::string_view token) {
    if (token.size() < 2)
        return false;
    // A letter or digit must come before the closing colon; otherwise "::" would pass for a tag.
    if (token.back() == ':') {
        for (std::size_t i = 0; i + 1 < token.size(); ++i) {
            if (IsAlnum(token[i]))
                return true;
        }
        return false;
    }
    if (token.back() == ']')
        return token.find('[') == std::string_view::npos;
    return false;
}

bool IsNumberToken(std::string_view token) {
    if (token.empty())
        return false;
    for (const char c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool IsLoggerToken(std::string_view token) {
    // The dot and letter conditions keep numbers out: "1.2" has a dot but no letter. A name that
    // ends with its dot fails here already.
    if (token.size() < 3 || !IsAlnum(token.front()) || !IsAlnum(token.back()))
        return false;
    bool dot = false;
    bool letter = false;
    for (const char c : token) {
        if (c == '.')
            dot = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            letter = true;
        else if (!IsAlnum(c) && c != '_' && c != '$' && c != '-')
            return false;
    }
    return dot && letter;
}

std::string_view SourceOfToken(std::string_view token) {
    // "sshd[123]:" first loses its ':', then its digits with their brackets, and gives "sshd".
    // "main.go:12]" loses only the bracket, as its colon is not at the end.
    while (!token.empty() && (token.back() == ':' || token.back() == ','))
        token.remove_suffix(1);
    if (!token.empty() && token.back() == ']' && token.front() != '[' &&
        token.find('[') == std::string_view::npos)
        token.remove_suffix(1); // glog's "main.go:12]"
    // A process number after the name: "sshd[123]", "kernel(0)".
    if (token.size() > 2 && (token.back() == ']' || token.back() == ')')) {
        const char open = token.back() == ']' ? '[' : '(';
        const std::size_t at = token.rfind(open);
        // A group at the very start is not cut off, or "[123]" would leave nothing; the last step
        // takes its brackets away instead and gives "123".
        if (at != std::string_view::npos && at > 0) {
            const std::string_view inside = token.substr(at + 1, token.size() - at - 2);
            bool digits = !inside.empty();
            for (const char c : inside)
                digits = digits && ((c >= '0' && c <= '9') || c == ' ');
            if (digits)
                token = token.substr(0, at);
        }
    }
    if (token.size() >= 2 && Closer(token.front()) && token.back() == Closer(token.front()))
        token = token.substr(1, token.size() - 2);
    return token;
}

LogLevel LevelOfHeaderToken(std::string_view token, std::string_view* word,
                            std::string_view* source) {
    // Logcat's brief form: D/Tag( 123): or D/Tag:
    if (token.size() >= 3 && token[1] == '/' && LevelOfLetter(token[0]) != LogLevel::None) {
        *word = token.substr(0, 1);
        // The tag runs up to '(' or ':' or the token's end: "D/Tag(" gives the source "Tag".
        std::size_t end = 2;
        while (end < token.size() && token[end] != '(' && token[end] != ':')
            ++end;
        *source = token.substr(2, end - 2);
        return LevelOfLetter(token[0]);
    }
    *source = {};
    const LogLevel level = LevelOfToken(token, word);
    if (level != LogLevel::None) {
        if (token.front() == '[') {
            // [module:level]
            const std::string_view inner = token.substr(1);
            const std::size_t colon = inner.find(':');
            // The comparison works because the word is a view into the token itself. In
            // "[core:error]" the word lies after the colon, so "core" is the source; a word before
            // the colon names none.
            if (colon != std::string_view::npos && word->data() > inner.data() + colon)
                *source = inner.substr(0, colon);
        }
        return level;
    }
    // WARNING:name:text, as Python's default writes it.
    const std::size_t colon = token.find(':');
    if (colon != std::string_view::npos && colon >= 3) {
        const LogLevel first = LevelOfWord(token.substr(0, colon));
        if (first != LogLevel::None) {
            *word = token.substr(0, colon);
            // "WARNING:root:text" leaves "root:text", whose part up to the next colon is the
            // source. Without a second colon the source stays empty, as the rest is then message
            // text.
            const std::string_view rest = token.substr(colon + 1);
            const std::size_t second = rest.find(':');
            if (second != std::string_view::npos)
                *source = rest.substr(0, second);
            return first;
        }
    }
    return LogLevel::None;
}

int PriorityLength(std::string_view line, int& severity) {
    if (line.size() < 3 || line[0] != '<')
        return 0;
    int value = 0;
    std::size_t i = 1;
    // The loop may read a fourth digit so that the check below can refuse it; up to three digits
    // are accepted.
    while (i < line.size() && i <= 4 && line[i] >= '0' && line[i] <= '9')
        value = value * 10 + (line[i++] - '0');
    if (i == 1 || i > 4 || i >= line.size() || line[i] != '>' || value > 191)
        return 0;
    // The priority is facility * 8 + severity, at most 23 * 8 + 7 = 191. "<34>" gives severity 2
    // and length 4. `severity` is left as it was when there is no priority.
    severity = value % 8;
    return int(i + 1);
}

int TokenStart(std::string_view line, int from, int index) {
    // Brackets mean nothing here: in "[a b] x" the "x" is token 2, while HeaderTokens has it at
    // index 1. Layout indices used with this function must be counted the same way.
    const int size = int(line.size());
    int i = from;
    while (i < size && IsBlank(line[std::size_t(i)]))
        ++i;
    for (int k = 0; k < index; ++k) {
        while (i < size && !IsBlank(line[std::size_t(i)]))
            ++i;
        while (i < size && IsBlank(line[std::size_t(i)]))
            ++i;
    }
    return i < size ? i : -1;
}

bool IsTimeBoundary(std::string_view line, int tokenStart, int at, bool& leading) {
    if (at == tokenStart) {
        leading = true;
        return true;
    }
    const char before = line[std::size_t(at - 1)];
    const char here = line[std::size_t(at)];
    // A time cannot begin in the middle of a word or number, so the "12" in "T12" is no start,
    // while the one in "a=12" is, though not a leading one.
    if (IsAlnum(before) || !IsAlnum(here))
        return false;
    leading = true;
    // One character other than an opening bracket or quote before `at` is enough to clear
    // `leading`.
    for (int i = tokenStart; i < at; ++i) {
        const char c = line[std::size_t(i)];
        if (c != '[' && c != '(' && c != '<' && c != '{' && c != '"' && c != '\'')
            leading = false;
    }
    return true;
}

namespace {

constexpr int kTimeSearchBytes = 40;

bool TimeInToken(std::string_view line, int tokenStart, const TextLayout& layout, TimeMatch& match,
                 int& start) {
    const char* base = line.data();
    const char* end = base + line.size();
    const bool epoch = layout.time.form == DateForm::Epoch;
    // The remembered distance is tried before the scan. It is checked against the line's length
    // only, so it may lie beyond the token's first blank.
    const int skipAt = tokenStart + layout.timeSkip;
    if (skipAt < int(line.size()) &&
        MatchTimestamp(base + skipAt, end, match, &layout.time, epoch)) {
        start = skipAt;
        return true;
    }
    const int size = int(line.size());
    for (int at = tokenStart; at < size && at < tokenStart + kTimeSearchBytes; ++at) {
        if (IsBlank(line[std::size_t(at)]))
            break;
        bool leading = false;
        // The position at skipAt has already failed above and is not tried twice.
        if (at == skipAt || !IsTimeBoundary(line, tokenStart, at, leading))
            continue;
        if (MatchTimestamp(base + at, end, match, &layout.time, epoch)) {
            start = at;
            return true;
        }
    }
    return false;
}

} // namespace

bool LocateTime(std::string_view line, int from, const TextLayout& layout, TimeMatch& match,
                int& start) {
    const int token = TokenStart(line, from, layout.timeToken);
    if (token >= 0 && TimeInToken(line, token, layout, match, start))
        return true;
    // A time after other tokens moves when one of them holds a blank.
    if (layout.timeToken == 0)
        return false;
    // The neighbours are tried from the left and the first match wins: with timeToken 2 the order
    // is 0, 1, 3, 4. The loop ends early when the line runs out of tokens.
    for (int k = 0; k <= layout.timeToken + 2; ++k) {
        if (k == layout.timeToken)
            continue;
        const int at = TokenStart(line, from, k);
        if (at < 0)
            break;
        if (TimeInToken(line, at, layout, match, start))
            return true;
    }
    return false;
}

} // namespace rillview
