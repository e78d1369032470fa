#pragma once

#include <string_view>

#include "analysis/logs/logformat.h"
#include "analysis/logs/loglevel.h"
#include "analysis/logs/timestamp.h"

namespace rillview {

// A token of a line's header: blank-separated, a bracketed group ([pid 12:tid 3], [a b]) kept
// whole, '|' a token of its own. Lone glue (',' ']' ')' ';' '>') is left out.
struct HeaderToken {
    int start = 0;
    int end = 0;
    int gapAfter = 0;       // blanks after it
    bool separator = false; // punctuation alone: "-", "--", "|", ":", "::", "->"
    bool bracketed = false; // starts with '[', '(', '{' or '<'
    std::string_view Text(std::string_view line) const {
        return line.substr(std::size_t(start), std::size_t(end - start));
    }
};

constexpr int kHeaderTokens = 12;

// The header tokens of `line` from byte `from`, at most `most`, within the first 1 KiB.
int HeaderTokens(std::string_view line, int from, HeaderToken* out, int most = kHeaderTokens);

// A separator that ends a tag the way ':' does (the lone ':' of "chatty  : text").
inline bool IsColonSeparator(std::string_view token) {
    return token == ":";
}
// A tag or logger ending with ':' ("sshd[12]:", "org.app.Main:"), or a glog source ending
// with ']' and holding no '[' ("main.go:12]").
bool IsColonToken(std::string_view token);
// Digits alone (a process or thread number).
bool IsNumberToken(std::string_view token);
// A dotted name as loggers write them ("org.app.Main", "nova.api.server").
bool IsLoggerToken(std::string_view token);
// The source a token names: without a closing ':' or ']', a trailing "[1234]" or "(1234)"
// process number, or the brackets around it.
std::string_view SourceOfToken(std::string_view token);

// The level a header token names, as written, with the source it names besides: a decorated
// word (`[ERROR]`, `<info>`, `error:`, `[core:error]` with source "core"), logcat's
// `D/Tag(` (source "Tag"), or `WARNING:name:` (source "name"). None for anything else.
LogLevel LevelOfHeaderToken(std::string_view token, std::string_view* word,
                            std::string_view* source);

// The length of a syslog "<priority>" at the start of a line (0 when there is none), its
// severity in `severity`.
int PriorityLength(std::string_view line, int& severity);
// The start of blank-separated token `index` of `line` counted from byte `from`, or -1.
int TokenStart(std::string_view line, int from, int index);
// Whether a time may start at byte `at` of a token that starts at `tokenStart`: at the token's
// start or after its opening brackets or quotes (`leading`), or after any other punctuation.
bool IsTimeBoundary(std::string_view line, int tokenStart, int at, bool& leading);
// Reads the time of a text line where `layout` says its lines have it: in token timeToken (at
// timeSkip, else at a boundary in its first 40 bytes), or, when the time follows other tokens,
// in one of the tokens around. `from` is where the line's text starts (after a priority).
bool LocateTime(std::string_view line, int from, const TextLayout& layout, TimeMatch& match,
                int& start);

} // namespace rillview
