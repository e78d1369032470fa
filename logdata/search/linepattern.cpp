#include "logdata/search/linepattern.h"

#include <QLocale>
#include <QRegularExpression>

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

} // namespace

struct LinePattern::Engine {
    pcre2_compile_context_16* compile16 = nullptr;
    pcre2_compile_context_8* compile8 = nullptr;
    pcre2_code_16* code16 = nullptr;
    pcre2_code_8* code8 = nullptr;
    pcre2_match_data_16* data16 = nullptr;
    pcre2_match_data_8* data8 = nullptr;
    pcre2_match_context_16* context16 = nullptr;
    pcre2_match_context_8* context8 = nullptr;
    pcre2_jit_stack_16* stack16 = nullptr;
    pcre2_jit_stack_8* stack8 = nullptr;
    bool jit16 = false;
    bool jit8 = false;

    ~Engine() {
        pcre2_jit_stack_free_16(stack16);
        pcre2_jit_stack_free_8(stack8);
        pcre2_match_context_free_16(context16);
        pcre2_match_context_free_8(context8);
        pcre2_match_data_free_16(data16);
        pcre2_match_data_free_8(data8);
        pcre2_code_free_16(code16);
        pcre2_code_free_8(code8);
        pcre2_compile_context_free_16(compile16);
        pcre2_compile_context_free_8(compile8);
    }

    int Match16(const char16_t* subject, std::size_t length, std::size_t from, uint32_t options) {
        const auto* units = reinterpret_cast<PCRE2_SPTR16>(subject);
        if (jit16)
            return pcre2_jit_match_16(code16, units, length, from, options, data16, context16);
        return pcre2_match_16(code16, units, length, from, options, data16, context16);
    }

    int Match8(const char* subject, std::size_t length, std::size_t from, uint32_t options) {
        const auto* units = reinterpret_cast<PCRE2_SPTR8>(subject);
        if (jit8)
            return pcre2_jit_match_8(code8, units, length, from, options, data8, context8);
        return pcre2_match_8(code8, units, length, from, options, data8, context8);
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
    e.code16 = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()),
                                PCRE2_SIZE(pattern.size()), options, &code, &offset, e.compile16);
    if (!e.code16)
        throw PatternError(QStringLiteral("Invalid regular expression at offset %1: %2.")
                               .arg(offset)
                               .arg(EngineMessage(code)));
    const QByteArray utf8 = WithoutLeadingDotStar(pattern).toUtf8();
    e.code8 =
        pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(utf8.constData()), PCRE2_SIZE(utf8.size()),
                        options | PCRE2_MULTILINE, &code, &offset, e.compile8);
    if (!e.code8)
        throw PatternError(QStringLiteral("Invalid regular expression (byte offset %1): %2.")
                               .arg(offset)
                               .arg(EngineMessage(code)));
    e.jit16 = pcre2_jit_compile_16(e.code16, PCRE2_JIT_COMPLETE) == 0;
    e.jit8 = pcre2_jit_compile_8(e.code8, PCRE2_JIT_COMPLETE) == 0;

    e.data16 = pcre2_match_data_create_16(1, nullptr);
    e.data8 = pcre2_match_data_create_8(1, nullptr);
    e.context16 = pcre2_match_context_create_16(nullptr);
    e.context8 = pcre2_match_context_create_8(nullptr);
    if (!e.data16 || !e.data8 || !e.context16 || !e.context8)
        throw std::bad_alloc();
    pcre2_set_match_limit_16(e.context16, kMatchLimit);
    pcre2_set_match_limit_8(e.context8, kMatchLimit);
    pcre2_set_depth_limit_16(e.context16, kMatchLimit);
    pcre2_set_depth_limit_8(e.context8, kMatchLimit);
    if (e.jit16) {
        e.stack16 = pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
        pcre2_jit_stack_assign_16(e.context16, nullptr, e.stack16);
    }
    if (e.jit8) {
        e.stack8 = pcre2_jit_stack_create_8(kJitStackStart, kJitStackMax, nullptr);
        pcre2_jit_stack_assign_8(e.context8, nullptr, e.stack8);
    }

    blockSafe_ = !LooksPastLine(pattern);
    literals_ = LiteralAlternatives(pattern);
    try {
        matchesEmpty_ = Matches(QStringView());
    } catch (const MatchLimitError&) {
        matchesEmpty_ = false;
    }
}

LinePattern::~LinePattern() = default;

std::size_t LinePattern::FootprintBytes() const {
    const Engine& e = *engine_;
    std::size_t size16 = 0, size8 = 0, jit16 = 0, jit8 = 0;
    pcre2_pattern_info_16(e.code16, PCRE2_INFO_SIZE, &size16);
    pcre2_pattern_info_8(e.code8, PCRE2_INFO_SIZE, &size8);
    pcre2_pattern_info_16(e.code16, PCRE2_INFO_JITSIZE, &jit16);
    pcre2_pattern_info_8(e.code8, PCRE2_INFO_JITSIZE, &jit8);
    const std::size_t stacks = (e.stack16 ? kJitStackMax : 0) + (e.stack8 ? kJitStackMax : 0);
    // Match data of one pair and the contexts: well under a page each.
    constexpr std::size_t kSmallParts = 4 * 4096;
    return size16 + size8 + jit16 + jit8 + stacks + kSmallParts;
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

LinePattern::BlockResult LinePattern::FindInBlock(const char* data, std::size_t size,
                                                  std::size_t from, std::size_t& start,
                                                  std::size_t& end) const {
    const int rc = engine_->Match8(data, size, from, 0);
    if (rc >= 0) {
        const PCRE2_SIZE* pair = pcre2_get_ovector_pointer_8(engine_->data8);
        start = pair[0];
        end = pair[1];
        // \K may leave the start past the end; the match then covers neither.
        if (end < start)
            end = start;
        return BlockResult::Found;
    }
    if (rc == PCRE2_ERROR_NOMATCH)
        return BlockResult::NotFound;
    if (TooComplex(rc))
        return BlockResult::TooComplex;
    ThrowMatchFailure(rc);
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
        if (engine_->Match16(units, length, from, options) < 0)
            break;
        const PCRE2_SIZE* pair = pcre2_get_ovector_pointer_16(engine_->data16);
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
