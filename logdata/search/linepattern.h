#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QStringView>

#include "logdata/jobcontrol.h"
#include "platform/errors.h"

namespace rillview {

// A pattern that does not compile; the message gives the engine's reason and the offset.
class PatternError : public Error {
public:
    using Error::Error;
};

// A line needed more backtracking than a search allows.
class MatchLimitError : public Error {
public:
    using Error::Error;
};

// A stretch of a line's text, in UTF-16 units.
struct TextSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// A Perl-compatible pattern, compiled once for a search and applied to lines: to a line's text
// (`.` one character, Unicode case folding when case-insensitive), to the bytes of one line
// (ASCII or UTF-8, the same rule), or to a block of many lines at once, the fast path of the
// search. Backtracking has a limit per call, so no pattern runs unbounded, and a match that needs
// many steps runs in slices between which it looks at the job's stop request. One object serves
// one thread at a time: it keeps its own scratch space.
class LinePattern {
public:
    // Throws PatternError when the pattern does not compile.
    LinePattern(const QString& pattern, bool caseSensitive);
    ~LinePattern();
    LinePattern(const LinePattern&) = delete;
    LinePattern& operator=(const LinePattern&) = delete;

    const QString& pattern() const { return pattern_; }
    bool caseSensitive() const { return caseSensitive_; }

    // Options of a match against a piece of a line.
    enum PieceFlag { NotLineStart = 1, NotLineEnd = 2 };
    // The job whose stop request a long match looks at between its slices (CancelledError); none
    // by default.
    void SetControl(JobControl* control);

    // Whether the pattern matches somewhere in `line`. Throws MatchLimitError, and
    // CancelledError when the control set asks to stop.
    bool Matches(QStringView line, int pieceFlags = 0) const;
    // The same for one line's bytes (ASCII or valid UTF-8, no line break). Throws as Matches.
    bool MatchesBytes(const char* data, std::size_t size) const;
    // Whether an empty line matches.
    bool MatchesEmpty() const { return matchesEmpty_; }
    // Every non-empty match in `line`, left to right, at most `maxSpans`; never throws (a line
    // too complex to finish shows the spans found so far).
    std::vector<TextSpan> Spans(QStringView line, int pieceFlags = 0,
                                std::size_t maxSpans = 1000) const;

    // Whether a match found across a block of lines tells the lines a line-by-line match finds:
    // not for a pattern that looks around, anchors at the subject's ends or changes the
    // multi-line rule, which the search then applies to each line alone.
    bool BlockSafe() const { return blockSafe_; }
    // The words of a pattern that is only ASCII words or alternatives of them (`error`,
    // `Checkout|Download|Archive`), which a byte scanner finds faster than the engine; else none.
    const QStringList& Literals() const { return literals_; }
    // Printable ASCII text that every match holds (`Safari/537.36"` of `Safari/537\.36"$`), at
    // least three characters, for a pattern that is not only words; else empty. A line without
    // it, its bytes ASCII, cannot match.
    const QString& RequiredLiteral() const { return requiredLiteral_; }
    enum class BlockResult { Found, NotFound, TooComplex };
    // The first match at or after `from` in data[0, size), lines ending at CR, LF or CR LF, bytes
    // ASCII or UTF-8 (invalid sequences never match); on Found, [start, end) is the match.
    // Throws CancelledError when the control set asks to stop.
    BlockResult FindInBlock(const char* data, std::size_t size, std::size_t from,
                            std::size_t& start, std::size_t& end) const;

    // Bytes the compiled pattern and its scratch space may take at most: both compiled forms,
    // their machine code, match data and the JIT stacks at their largest.
    std::size_t FootprintBytes() const;

    // Backtracking steps a match may take before it gives up.
    static constexpr unsigned kMatchLimit = 10'000'000;

private:
    template <typename Units> struct Side;
    struct Engine;
    QString pattern_;
    bool caseSensitive_;
    bool blockSafe_ = false;
    bool matchesEmpty_ = false;
    QStringList literals_;
    QString requiredLiteral_;
    std::unique_ptr<Engine> engine_;
};

// Where a search text occurs in a line, for highlighting: every occurrence of `text`, both
// upper-cased by the default QLocale when `caseSensitive` is false, as the search compares.
std::vector<TextSpan> TextSpans(QStringView line, const QString& text, bool caseSensitive,
                                std::size_t maxSpans = 1000);

// Where a search's text or pattern occurs in a line as shown, by the search's own case rule: what
// the lists and Show Line highlight. Throws PatternError for a pattern that does not compile.
class MatchMarker {
public:
    MatchMarker(const QString& text, bool regex, bool caseSensitive);
    // The spans in `line`; `cut` says that the line goes on past the text given, so that a
    // pattern's end anchor does not match at the cut.
    std::vector<TextSpan> Spans(QStringView line, bool cut = false) const;

private:
    QString text_;
    bool caseSensitive_;
    std::unique_ptr<LinePattern> pattern_;
};

} // namespace rillview
