#include "logdata/search/linepattern.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

namespace rillview {

namespace {

// The JIT's own stack: deep enough for the nesting of real patterns, small enough that the
// pattern and its scratch stay within a few MB.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

bool TooComplex(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

QString EngineMessage(int code) {
    PCRE2_UCHAR16 buffer[256];
    const int length = pcre2_get_error_message_16(code, buffer, 256);
    return length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length)
                      : QStringLiteral("error %1").arg(code);
}

[[noreturn]] void ThrowTooComplex() {
    throw MatchLimitError(
        QStringLiteral("The regular expression needs too much backtracking on a line of this "
                       "file, so the search stopped there. Simplify the pattern: nested "
                       "repetition such as (a+)+ tries every way of splitting a line."));
}

[[noreturn]] void ThrowMatchFailure(int code) {
    if (TooComplex(code))
        ThrowTooComplex();
    throw Error(QStringLiteral("The regular expression could not be applied: %1.")
                    .arg(EngineMessage(code)));
}

// Constructs the block search could misjudge: lookaround and backslash-K see past the line,
// \A \z \Z \G anchor at the subject's ends, and an inline option group may turn the multi-line
// rule off. Errs on the side of caution: a false alarm only costs speed.
bool LooksPastLine(const QString& pattern) {
    static const QRegularExpression risky(
        QStringLiteral(R"(\(\?[=!]|\(\?<[=!]|\(\*|\\[AzZGK]|\(\?[A-Za-z]*[-^])"));
    return pattern.contains(risky);
}

// Whether a line matches does not depend on a leading `.*` (greedy, not across a line break):
// without it the block search starts at any byte instead of backtracking from every line's end.
QString WithoutLeadingDotStar(const QString& pattern) {
    if (!pattern.startsWith(QLatin1String(".*")))
        return pattern;
    if (pattern.size() > 2 && QStringLiteral("?+*{").contains(pattern.at(2)))
        return pattern;
    return pattern.mid(2);
}

// The alternatives of a pattern made of printable ASCII and `|` alone, none of them empty.
QStringList LiteralAlternatives(const QString& pattern) {
    static const QString special = QStringLiteral("\\^$.?*+()[]{}#");
    for (const QChar c : pattern)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || special.contains(c))
            return {};
    const QStringList words = pattern.split(u'|');
    for (const QString& word : words)
        if (word.isEmpty())
            return {};
    return words;
}

// Where the class that opens at `at` ends, past its ']'; -1 where it does not end.
qsizetype ClassEnd(const QString& p, qsizetype at) {
    qsizetype j = at + 1;
    if (j < p.size() && p[j] == u'^')
        ++j;
    if (j < p.size() && p[j] == u']')
        ++j; // a ']' first is a member
    while (j < p.size() && p[j] != u']')
        j += p[j] == u'\\' ? 2 : 1;
    return j < p.size() ? j + 1 : -1;
}

// Where the group that opens at `at` ends, past its ')'; -1 where it does not end.
qsizetype GroupEnd(const QString& p, qsizetype at) {
    int depth = 0;
    for (qsizetype j = at; j < p.size();) {
        const QChar g = p[j];
        if (g == u'\\') {
            j += 2;
        } else if (g == u'[') {
            j = ClassEnd(p, j); // a ')' in a class closes nothing
            if (j < 0)
                return -1;
        } else {
            if (g == u'(')
                ++depth;
            else if (g == u')' && --depth == 0)
                return j + 1;
            ++j;
        }
    }
    return -1;
}

// Whether a quantifier stands at `at`; if so `at` moves past it and its lazy or possessive mark,
// and `optional` says whether it lets the atom before it be left out (`?`, `*`, `{0,...}`).
// `bad` is set where a brace does not make a quantifier.
bool SkipQuantifier(const QString& p, qsizetype& at, bool& optional, bool& bad) {
    optional = false;
    if (at >= p.size())
        return false;
    const QChar c = p[at];
    qsizetype next = at + 1;
    if (c == u'?' || c == u'*') {
        optional = true;
    } else if (c == u'{') {
        qsizetype digits = next;
        while (digits < p.size() && p[digits].isDigit())
            ++digits;
        if (digits == next) {
            bad = true; // a brace the engine may read as text
            return false;
        }
        optional = p.sliced(next, digits - next).toInt() == 0;
        next = digits;
        if (next < p.size() && p[next] == u',') {
            ++next;
            while (next < p.size() && p[next].isDigit())
                ++next;
        }
        if (next >= p.size() || p[next] != u'}') {
            bad = true;
            return false;
        }
        ++next;
    } else if (c != u'+') {
        return false;
    }
    if (next < p.size() && (p[next] == u'?' || p[next] == u'+'))
        ++next;
    at = next;
    return true;
}

// The longest run of plain characters that every match of `pattern` holds: characters at its
// top level, outside groups and classes, with none of them optional. Empty where the pattern
// has alternatives at its top level, option settings, verbs, named or special groups, escapes
// other than of punctuation and the common classes and assertions, or any character outside
// printable ASCII: what the walk does not read for certain, it does not use.
QString TextEveryMatchHolds(const QString& p) {
    static const QRegularExpression unread(QStringLiteral(R"(\(\?[^:=!<>]|\(\?<[^=!]|\(\*|\[:)"));
    if (p.contains(unread))
        return {};
    QString best, run;
    const auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    qsizetype i = 0;
    while (i < p.size()) {
        const QChar c = p[i];
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return {};
        bool literal = false;
        QChar text;
        if (c == u'|' || c == u')')
            return {}; // alternatives at the top level, or a group that was never opened
        if (c == u'\\') {
            if (i + 1 >= p.size())
                return {};
            const QChar e = p[i + 1];
            if (e.unicode() < 0x20 || e.unicode() > 0x7E)
                return {};
            i += 2;
            if (!e.isLetterOrNumber()) {
                literal = true;
                text = e;
            } else if (QStringLiteral("dDwWsShHvVRNbBAzZGK").contains(e)) {
                endRun();
            } else {
                return {};
            }
        } else if (c == u'[' || c == u'(') {
            endRun();
            i = c == u'[' ? ClassEnd(p, i) : GroupEnd(p, i);
            if (i < 0)
                return {};
        } else if (c == u'.' || c == u'^' || c == u'$') {
            endRun();
            ++i;
        } else if (c == u'*' || c == u'+' || c == u'?' || c == u'{') {
            return {}; // a quantifier of nothing, or a brace read as text
        } else {
            literal = true;
            text = c;
            ++i;
        }
        bool optional = false, bad = false;
        const bool quantified = SkipQuantifier(p, i, optional, bad);
        if (bad)
            return {};
        if (!literal)
            continue;
        if (!quantified) {
            run += text;
            continue;
        }
        if (!optional)
            run += text; // required once; what repeats after it is not part of the run
        endRun();
    }
    endRun();
    return best;
}

} // namespace

namespace {

// The calls of PCRE2 for one code-unit width, so that the 8-bit and the 16-bit forms share
// one way of running a match.
struct Units8 {
    using Unit = char;
    using Code = pcre2_code_8;
    using Data = pcre2_match_data_8;
    using Context = pcre2_match_context_8;
    using Stack = pcre2_jit_stack_8;
    using Callout = pcre2_callout_block_8;
    static Code* Compile(const Unit* p, std::size_t n, uint32_t o, int* c, PCRE2_SIZE* at,
                         pcre2_compile_context_8* cc) {
        return pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(p), n, o, c, at, cc);
    }
    static bool Jit(Code* code) { return pcre2_jit_compile_8(code, PCRE2_JIT_COMPLETE) == 0; }
    static int Match(const Code* code, bool jit, const Unit* s, std::size_t n, std::size_t from,
                     uint32_t o, Data* d, Context* c) {
        const auto* units = reinterpret_cast<PCRE2_SPTR8>(s);
        return jit ? pcre2_jit_match_8(code, units, n, from, o, d, c)
                   : pcre2_match_8(code, units, n, from, o, d, c);
    }
    static void SetLimit(Context* c, uint32_t limit) { pcre2_set_match_limit_8(c, limit); }
    static const PCRE2_SIZE* Pair(Data* d) { return pcre2_get_ovector_pointer_8(d); }
    static void Free(Code* code) { pcre2_code_free_8(code); }
};
struct Units16 {
    using Unit = char16_t;
    using Code = pcre2_code_16;
    using Data = pcre2_match_data_16;
    using Context = pcre2_match_context_16;
    using Stack = pcre2_jit_stack_16;
    using Callout = pcre2_callout_block_16;
    static Code* Compile(const Unit* p, std::size_t n, uint32_t o, int* c, PCRE2_SIZE* at,
                         pcre2_compile_context_16* cc) {
        return pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(p), n, o, c, at, cc);
    }
    static bool Jit(Code* code) { return pcre2_jit_compile_16(code, PCRE2_JIT_COMPLETE) == 0; }
    static int Match(const Code* code, bool jit, const Unit* s, std::size_t n, std::size_t from,
                     uint32_t o, Data* d, Context* c) {
        const auto* units = reinterpret_cast<PCRE2_SPTR16>(s);
        return jit ? pcre2_jit_match_16(code, units, n, from, o, d, c)
                   : pcre2_match_16(code, units, n, from, o, d, c);
    }
    static void SetLimit(Context* c, uint32_t limit) { pcre2_set_match_limit_16(c, limit); }
    static const PCRE2_SIZE* Pair(Data* d) { return pcre2_get_ovector_pointer_16(d); }
    static void Free(Code* code) { pcre2_code_free_16(code); }
};

// Backtracking steps a match may take in one call of the engine's fast form: however many start
// positions the call tries, it returns within some tens of milliseconds.
constexpr std::size_t kFastSteps = 2'000'000;
// Callouts between two looks at the job's stop request in the sliced form: well under a
// millisecond of matching.
constexpr unsigned kSliceCallouts = 1u << 14;
// What the callout returns to abandon a match the job was asked to stop.
constexpr int kStoppedByCallout = -10'000;
// Bytes of a block one call of the fast form searches at most, and at least before a match
// needing more steps is run in slices.
constexpr std::size_t kMaxWindow = 64 * 1024;
constexpr std::size_t kMinWindow = 512;

} // namespace

// How one compiled form is run so that no call runs unbounded: first the pattern as compiled,
// with a backtracking limit per start position that keeps the whole call short (kFastSteps);
// when that runs out, the same pattern compiled with a callout before every item, which counts
// the items and looks at the job's stop request between slices of them, under the full limit
// per call (kMatchLimit). The two forms count the same steps, so only the time to stop differs.
template <typename W> struct LinePattern::Side {
    typename W::Code* code = nullptr;
    typename W::Code* sliced = nullptr; // compiled when first needed
    typename W::Data* data = nullptr;
    typename W::Context* context = nullptr;
    typename W::Stack* stack = nullptr;
    bool jit = false;
    bool slicedJit = false;
    std::basic_string<typename W::Unit> source; // for the sliced form
    uint32_t options = 0;
    unsigned ticks = 0;
    JobControl* control = nullptr;
    bool stopped = false;

    ~Side() {
        W::Free(sliced);
        W::Free(code);
    }

    static int OnCallout(typename W::Callout*, void* self) {
        Side& side = *static_cast<Side*>(self);
        if (++side.ticks % kSliceCallouts != 0 || !side.control)
            return 0;
        try {
            side.stopped = side.control->StopRequested();
        } catch (...) {
            side.stopped = true;
        }
        return side.stopped ? kStoppedByCallout : 0;
    }

    template <typename CompileContext> void MakeSliced(CompileContext* compile) {
        if (sliced)
            return;
        int code = 0;
        PCRE2_SIZE offset = 0;
        sliced = W::Compile(source.data(), source.size(), options | PCRE2_AUTO_CALLOUT, &code,
                            &offset, compile);
        if (!sliced)
            throw Error(QStringLiteral("The regular expression could not be prepared: %1.")
                            .arg(EngineMessage(code)));
        slicedJit = W::Jit(sliced);
    }

    // A match from `from` with the fast limit for the `length - from` units it may try.
    int MatchFast(const typename W::Unit* subject, std::size_t length, std::size_t from,
                  uint32_t flags) {
        // kFastSteps over the span rounded up to a power of two: a shift, not a division, per
        // call.
        const std::size_t span = std::max<std::size_t>(1, length - std::min(from, length));
        const auto shift = std::size_t(std::bit_width(span - 1));
        const std::size_t limit =
            std::max<std::size_t>(1, kFastSteps >> std::min<std::size_t>(shift, 63));
        W::SetLimit(context, uint32_t(limit));
        return W::Match(code, jit, subject, length, from, flags, data, context);
    }

    // The same match in slices under the full limit; CancelledError when the job was stopped.
    template <typename CompileContext>
    int MatchSliced(const typename W::Unit* subject, std::size_t length, std::size_t from,
                    uint32_t flags, CompileContext* compile) {
        MakeSliced(compile);
        W::SetLimit(context, kMatchLimit);
        ticks = 0;
        stopped = false;
        const int rc = W::Match(sliced, slicedJit, subject, length, from, flags, data, context);
        if (rc == kStoppedByCallout && stopped)
            throw CancelledError();
        return rc;
    }

    template <typename CompileContext>
    int Match(const typename W::Unit* subject, std::size_t length, std::size_t from, uint32_t flags,
              CompileContext* compile) {
        const int rc = MatchFast(subject, length, from, flags);
        if (rc != PCRE2_ERROR_MATCHLIMIT)
            return rc;
        return MatchSliced(subject, length, from, flags, compile);
    }
};

struct LinePattern::Engine {
    pcre2_compile_context_16* compile16 = nullptr;
    pcre2_compile_context_8* compile8 = nullptr;
    Side<Units16> side16;
    Side<Units8> side8;
    // Bytes the next call of FindInBlock searches at once: halved where a match needed more
    // steps than a call of that size allows, doubled back where one did not.
    std::size_t window = kMaxWindow;

    ~Engine() {
        pcre2_jit_stack_free_16(side16.stack);
        pcre2_jit_stack_free_8(side8.stack);
        pcre2_match_context_free_16(side16.context);
        pcre2_match_context_free_8(side8.context);
        pcre2_match_data_free_16(side16.data);
        pcre2_match_data_free_8(side8.data);
        pcre2_compile_context_free_16(compile16);
        pcre2_compile_context_free_8(compile8);
    }

    int Match16(const char16_t* subject, std::size_t length, std::size_t from, uint32_t options) {
        return side16.Match(subject, length, from, options, compile16);
    }
    int Match8(const char* subject, std::size_t length, std::size_t from, uint32_t options) {
        return side8.Match(subject, length, from, options, compile8);
    }
};

LinePattern::LinePattern(const QString& pattern, bool caseSensitive)
    : pattern_(pattern), caseSensitive_(caseSensitive), engine_(std::make_unique<Engine>()) {
    Engine& e = *engine_;
    // Invalid UTF never matches instead of failing the line; lines end at CR, LF or CR LF, as
    // the text modes end them.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!caseSensitive)
        options |= PCRE2_CASELESS;
    e.compile16 = pcre2_compile_context_create_16(nullptr);
    e.compile8 = pcre2_compile_context_create_8(nullptr);
    if (!e.compile16 || !e.compile8)
        throw std::bad_alloc();
    pcre2_set_newline_16(e.compile16, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_newline_8(e.compile8, PCRE2_NEWLINE_ANYCRLF);

    int code = 0;
    PCRE2_SIZE offset = 0;
    e.side16.source.assign(reinterpret_cast<const char16_t*>(pattern.utf16()),
                           std::size_t(pattern.size()));
    e.side16.options = options;
    e.side16.code = Units16::Compile(e.side16.source.data(), e.side16.source.size(), options, &code,
                                     &offset, e.compile16);
    if (!e.side16.code)
        throw PatternError(QStringLiteral("Invalid regular expression at offset %1: %2.")
                               .arg(offset)
                               .arg(EngineMessage(code)));
    e.side8.source = WithoutLeadingDotStar(pattern).toStdString();
    e.side8.options = options | PCRE2_MULTILINE;
    e.side8.code = Units8::Compile(e.side8.source.data(), e.side8.source.size(), e.side8.options,
                                   &code, &offset, e.compile8);
    if (!e.side8.code)
        throw PatternError(QStringLiteral("Invalid regular expression (byte offset %1): %2.")
                               .arg(offset)
                               .arg(EngineMessage(code)));
    e.side16.jit = Units16::Jit(e.side16.code);
    e.side8.jit = Units8::Jit(e.side8.code);

    e.side16.data = pcre2_match_data_create_16(1, nullptr);
    e.side8.data = pcre2_match_data_create_8(1, nullptr);
    e.side16.context = pcre2_match_context_create_16(nullptr);
    e.side8.context = pcre2_match_context_create_8(nullptr);
    if (!e.side16.data || !e.side8.data || !e.side16.context || !e.side8.context)
        throw std::bad_alloc();
    pcre2_set_depth_limit_16(e.side16.context, kMatchLimit);
    pcre2_set_depth_limit_8(e.side8.context, kMatchLimit);
    pcre2_set_callout_16(e.side16.context, &Side<Units16>::OnCallout, &e.side16);
    pcre2_set_callout_8(e.side8.context, &Side<Units8>::OnCallout, &e.side8);
    // One stack serves both forms of a width: the sliced one is JIT-compiled too.
    e.side16.stack = pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
    e.side8.stack = pcre2_jit_stack_create_8(kJitStackStart, kJitStackMax, nullptr);
    if (!e.side16.stack || !e.side8.stack)
        throw std::bad_alloc();
    pcre2_jit_stack_assign_16(e.side16.context, nullptr, e.side16.stack);
    pcre2_jit_stack_assign_8(e.side8.context, nullptr, e.side8.stack);

    blockSafe_ = !LooksPastLine(pattern);
    literals_ = LiteralAlternatives(pattern);
    if (literals_.isEmpty()) {
        // Shorter text is found as fast by the engine's own scan for its first and last bytes.
        constexpr qsizetype kShortestWorthIt = 3;
        if (const QString required = TextEveryMatchHolds(pattern);
            required.size() >= kShortestWorthIt)
            requiredLiteral_ = required;
    }
    try {
        matchesEmpty_ = Matches(QStringView());
    } catch (const MatchLimitError&) {
        matchesEmpty_ = false;
    }
}

LinePattern::~LinePattern() = default;

void LinePattern::SetControl(JobControl* control) {
    engine_->side16.control = control;
    engine_->side8.control = control;
}

std::size_t LinePattern::FootprintBytes() const {
    const Engine& e = *engine_;
    std::size_t bytes = 0;
    for (const pcre2_code_16* code : {e.side16.code, e.side16.sliced}) {
        std::size_t size = 0, jit = 0;
        if (code) {
            pcre2_pattern_info_16(code, PCRE2_INFO_SIZE, &size);
            pcre2_pattern_info_16(code, PCRE2_INFO_JITSIZE, &jit);
        }
        bytes += size + jit;
    }
    for (const pcre2_code_8* code : {e.side8.code, e.side8.sliced}) {
        std::size_t size = 0, jit = 0;
        if (code) {
            pcre2_pattern_info_8(code, PCRE2_INFO_SIZE, &size);
            pcre2_pattern_info_8(code, PCRE2_INFO_JITSIZE, &jit);
        }
        bytes += size + jit;
    }
    // Match data of one pair and the contexts: well under a page each.
    constexpr std::size_t kSmallParts = 4 * 4096;
    return bytes + 2 * kJitStackMax + kSmallParts;
}

bool LinePattern::Matches(QStringView line, int pieceFlags) const {
    uint32_t options = 0;
    if (pieceFlags & NotLineStart)
        options |= PCRE2_NOTBOL;
    if (pieceFlags & NotLineEnd)
        options |= PCRE2_NOTEOL;
    static const char16_t empty = 0;
    const char16_t* units = line.isEmpty() ? &empty : line.utf16();
    const int rc = engine_->Match16(units, std::size_t(line.size()), 0, options);
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    ThrowMatchFailure(rc);
}

bool LinePattern::MatchesBytes(const char* data, std::size_t size) const {
    static const char empty = 0;
    const int rc = engine_->Match8(size == 0 ? &empty : data, size, 0, 0);
    if (rc >= 0)
        return true;
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    ThrowMatchFailure(rc);
}

namespace {

// Where a window of about `window` bytes from `from` ends: just after a line feed, so that the
// window holds whole lines, or at the end of the line that is longer than the window.
std::size_t WindowEnd(const char* data, std::size_t size, std::size_t from, std::size_t window) {
    if (size - from <= window)
        return size;
    const void* lf = memrchr(data + from, '\n', window);
    if (lf)
        return std::size_t(static_cast<const char*>(lf) - data) + 1;
    lf = std::memchr(data + from + window, '\n', size - from - window);
    return lf ? std::size_t(static_cast<const char*>(lf) - data) + 1 : size;
}

} // namespace

LinePattern::BlockResult LinePattern::FindInBlock(const char* data, std::size_t size,
                                                  std::size_t from, std::size_t& start,
                                                  std::size_t& end) const {
    Engine& e = *engine_;
    Side<Units8>& side = e.side8;
    // The block is searched in windows of whole lines, so that one call of the engine stays
    // short and a line that needs many steps is run in slices alone, its neighbours fast.
    std::size_t pos = from;
    while (pos < size) {
        if (side.control)
            side.control->ThrowIfCancelled();
        const std::size_t windowEnd = WindowEnd(data, size, pos, e.window);
        int rc = side.MatchFast(data, windowEnd, pos, 0);
        if (rc == PCRE2_ERROR_MATCHLIMIT) {
            const bool oneLine = !memchr(data + pos, '\n', windowEnd - pos - 1);
            if (!oneLine && e.window > kMinWindow) {
                e.window = std::max(kMinWindow, std::min(e.window, windowEnd - pos) / 2);
                continue;
            }
            rc = side.MatchSliced(data, windowEnd, pos, 0, e.compile8);
        }
        if (rc >= 0) {
            const PCRE2_SIZE* pair = Units8::Pair(side.data);
            // An empty match at a window's end is at the next line's start, which the next
            // window judges with that line in sight.
            if (pair[0] >= windowEnd && windowEnd < size) {
                pos = windowEnd;
                continue;
            }
            start = pair[0];
            end = pair[1];
            // \K may leave the start past the end; the match then covers neither.
            if (end < start)
                end = start;
            return BlockResult::Found;
        }
        if (rc != PCRE2_ERROR_NOMATCH) {
            if (TooComplex(rc))
                return BlockResult::TooComplex;
            ThrowMatchFailure(rc);
        }
        pos = windowEnd;
        e.window = std::min(kMaxWindow, e.window * 2);
    }
    return BlockResult::NotFound;
}

std::vector<TextSpan> LinePattern::Spans(QStringView line, int pieceFlags,
                                         std::size_t maxSpans) const {
    const uint32_t options = pieceFlags & NotLineEnd ? PCRE2_NOTEOL : 0;
    std::vector<TextSpan> spans;
    const std::size_t length = std::size_t(line.size());
    if (length == 0)
        return spans;
    const char16_t* units = line.utf16();
    std::size_t from = 0;
    while (from <= length && spans.size() < maxSpans) {
        try {
            if (engine_->Match16(units, length, from, options) < 0)
                break;
        } catch (const Error&) {
            break;
        }
        const PCRE2_SIZE* pair = Units16::Pair(engine_->side16.data);
        const std::size_t start = pair[0];
        const std::size_t end = std::max<std::size_t>(pair[1], start);
        if (end > start)
            spans.push_back({qsizetype(start), qsizetype(end - start)});
        // An empty match moves on by one character, a surrogate pair being one.
        std::size_t next = end > from ? end : from + 1;
        if (end == from && from < length && QChar::isHighSurrogate(units[from]) &&
            from + 1 < length)
            next = from + 2;
        from = next;
    }
    return spans;
}

std::vector<TextSpan> TextSpans(QStringView line, const QString& text, bool caseSensitive,
                                std::size_t maxSpans) {
    std::vector<TextSpan> spans;
    if (text.isEmpty() || line.isEmpty())
        return spans;
    QString haystack;
    QString needle = text;
    if (!caseSensitive) {
        const QLocale locale;
        haystack = locale.toUpper(line.toString());
        needle = locale.toUpper(text);
        // Upper case that changed a length (a ß becoming SS) no longer maps positions back.
        if (haystack.size() != line.size() || needle.size() != text.size()) {
            for (qsizetype at = line.indexOf(text, 0, Qt::CaseInsensitive);
                 at >= 0 && spans.size() < maxSpans;
                 at = line.indexOf(text, at + text.size(), Qt::CaseInsensitive))
                spans.push_back({at, text.size()});
            return spans;
        }
    }
    const QStringView in = caseSensitive ? line : QStringView(haystack);
    for (qsizetype at = in.indexOf(needle); at >= 0 && spans.size() < maxSpans;
         at = in.indexOf(needle, at + needle.size()))
        spans.push_back({at, needle.size()});
    return spans;
}

} // namespace rillview

namespace rillview {

MatchMarker::MatchMarker(const QString& text, bool regex, bool caseSensitive)
    : text_(text), caseSensitive_(caseSensitive) {
    if (regex && !text.isEmpty())
        pattern_ = std::make_unique<LinePattern>(text, caseSensitive);
}

std::vector<TextSpan> MatchMarker::Spans(QStringView line, bool cut) const {
    if (pattern_)
        return pattern_->Spans(line, cut ? LinePattern::NotLineEnd : 0);
    return TextSpans(line, text_, caseSensitive_);
}

} // namespace rillview
