#include "analysis/patterngrouping.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "analysis/messagetokens.h"

namespace rillview {

namespace {

// Plain words in one column are kinds of their own unless this many or more of them stand there.
constexpr std::size_t kManyValues = 5;

// Tokens 0 and 1 are the wildcard after a blank and glued to what stands before it.
constexpr quint32 kWildcardToken = 0;
constexpr quint32 kGluedWildcardToken = 1;
inline bool IsWildcardToken(quint32 token) {
    return token <= kGluedWildcardToken;
}

bool IsAnyOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string_view Lower(std::string_view word, char (&buffer)[16]) {
    const std::size_t n = std::min(word.size(), sizeof buffer);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = word[i] >= 'A' && word[i] <= 'Z' ? char(word[i] + 32) : word[i];
    return {buffer, word.size() <= sizeof buffer ? n : 0};
}

// How a token introduces the value after it.
enum class Introduction : quint8 {
    None,
    Word, // a preposition: one word ("for root", "from gate")
    Span, // a name or an assignment: the value may run on ("client DISM Package Manager")
};

// Words that name a value, compared in lower case.
Introduction IntroductionOfWord(std::string_view word) {
    char buffer[16];
    const std::string_view lower = Lower(word, buffer);
    if (IsAnyOf(lower, {"for", "from", "by"}))
        return Introduction::Word;
    if (IsAnyOf(lower, {"user",    "username",  "host",        "hostname", "node",    "server",
                        "client",  "file",      "filename",    "path",     "name",    "named",
                        "id",      "uid",       "gid",         "account",  "login",   "group",
                        "session", "process",   "program",     "package",  "service", "unit",
                        "device",  "interface", "instance",    "job",      "task",    "thread",
                        "queue",   "topic",     "table",       "database", "domain",  "key",
                        "port",    "address",   "addr",        "ip",       "version", "state",
                        "status",  "mode",      "type",        "reason",   "owner",   "peer",
                        "volume",  "disk",      "container",   "image",    "pod",     "namespace",
                        "channel", "app",       "application", "tag",      "label",   "role",
                        "zone",    "region",    "method",      "target",   "profile", "module"}))
        return Introduction::Span;
    return Introduction::None;
}

// Keys whose values tell kinds apart: a JSON line's message or event, its level.
bool NamesTheKind(std::string_view word) {
    char buffer[16];
    return IsAnyOf(Lower(word, buffer), {"msg", "message", "event", "action", "level", "lvl",
                                         "severity", "kind", "category"});
}

// What the grouping needs to know of one distinct token.
struct TokenFacts {
    std::string_view text;
    bool glued = false;
    bool identifier = false;                // names a place or a thing: a dot, slash, @ ... inside
    bool plain = false;                     // a word of the language of the message
    Introduction word = Introduction::None; // as a word before a value
    bool kindName = false;
};

TokenFacts FactsOf(const KeyToken& token) {
    TokenFacts facts;
    facts.text = token.text;
    facts.glued = token.glued;
    bool letter = false;
    bool joiner = false;
    for (const char c : token.text) {
        if (c == '.' || c == '/' || c == '\\' || c == '@' || c == '$' || c == '#' || c == '%' ||
            c == '&' || c == '~')
            joiner = true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            static_cast<unsigned char>(c) >= 0x80)
            letter = true;
    }
    // Punctuation alone is neither: it keeps kinds apart.
    facts.identifier = letter && joiner;
    facts.plain = letter && !joiner;
    if (facts.plain) {
        facts.word = IntroductionOfWord(token.text);
        facts.kindName = NamesTheKind(token.text);
    }
    return facts;
}

// How `before` introduces `value`; `name` is the word before `before`, if any.
Introduction IntroductionOf(const TokenFacts& before, const TokenFacts* name,
                            const TokenFacts& value) {
    const std::string_view text = before.text;
    if (text.empty())
        return Introduction::None;
    if (before.plain)
        return value.glued ? Introduction::None : before.word;
    const char last = text.back();
    const bool assigns = text.find_first_of(":=") != std::string_view::npos;
    // "=", "key:value", and the opening quote of a value (not the ones around a key: `","`).
    // A lone quote opens a value after a name ("user 'bob'"); first, it opens the message.
    const bool quote = last == '"' || last == '\'' || last == '`';
    const bool introduces = last == '=' || (last == ':' && value.glued) ||
                            (quote && (assigns || (text.size() == 1 && name && name->plain)));
    if (!introduces || (name && name->kindName))
        return Introduction::None;
    return Introduction::Span;
}

bool IsOpening(std::string_view text) {
    return text == "(" || text == "[" || text == "<" || text == "{";
}

// The same word but for a plural s, or a short unit: what follows a number.
bool AreUnitsOrPlurals(const std::vector<const TokenFacts*>& values) {
    bool allShort = true;
    for (const TokenFacts* value : values)
        allShort = allShort && value->text.size() <= 3;
    if (allShort)
        return true;
    std::string_view stem;
    for (const TokenFacts* value : values) {
        std::string_view word = value->text;
        if (word.size() > 1 && word.back() == 's')
            word.remove_suffix(1);
        if (stem.empty())
            stem = word;
        else if (word != stem)
            return false;
    }
    return true;
}

class Grouper {
public:
    explicit Grouper(const std::vector<KeyCount>& keys) : keys_(keys) {
        facts_.push_back(TokenFacts{});
        TokenFacts glued;
        glued.glued = true;
        facts_.push_back(glued);
        starts_.reserve(keys.size() + 1);
        for (const KeyCount& key : keys) {
            starts_.push_back(tokens_.size());
            for (const KeyToken& token : SplitKey(key.key))
                tokens_.push_back(!token.wildcard ? Intern(token)
                                  : token.glued   ? kGluedWildcardToken
                                                  : kWildcardToken);
        }
        starts_.push_back(tokens_.size());
    }

    KeyGrouping Run() {
        // Lengths in rising order, each key list in its input order: the result is the keys'.
        for (quint32 i = 0; i < keys_.size(); ++i)
            byLength_[Length(i)].push_back(i);
        for (auto& [length, members] : byLength_) {
            std::sort(members.begin(), members.end(),
                      [&](quint32 a, quint32 b) { return keys_[a].first < keys_[b].first; });
            Partition(members, length);
        }
        return Finish();
    }

private:
    quint32 Intern(const KeyToken& token) {
        const auto [at, added] =
            ids_[token.glued ? 1 : 0].try_emplace(token.text, quint32(facts_.size()));
        if (added)
            facts_.push_back(FactsOf(token));
        return at->second;
    }
    std::size_t Length(quint32 key) const { return starts_[key + 1] - starts_[key]; }
    quint32 TokenAt(quint32 key, std::size_t column) const {
        return tokens_[starts_[key] + column];
    }

    struct Column {
        std::vector<quint32> values; // distinct tokens, in the order first seen
        std::vector<qint64> lines;   // of each value
        qint64 wildcardLines = 0;    // lines whose value is a wildcard
        qint64 wordLines = 0;        // and the others
        bool wildcard = false;       // a value is a wildcard
        bool identifier = false;     // a value names a place or a thing
        bool punctuation = false;    // a value is neither a word nor a name
        bool allIdentifiers = true;  // every value but the wildcards names a place or a thing
        bool plain = true;           // every value is a word
    };

    Column ColumnOf(std::span<const quint32> members, std::size_t c) const {
        Column column;
        std::unordered_map<quint32, std::size_t> seen; // once there are many values
        for (const quint32 key : members) {
            const quint32 token = TokenAt(key, c);
            const qint64 lines = keys_[key].count;
            (IsWildcardToken(token) ? column.wildcardLines : column.wordLines) += lines;
            if (seen.empty() && column.values.size() >= 16) {
                for (std::size_t i = 0; i < column.values.size(); ++i)
                    seen.emplace(column.values[i], i);
            }
            std::size_t at = column.values.size();
            if (seen.empty()) {
                at = std::size_t(std::find(column.values.begin(), column.values.end(), token) -
                                 column.values.begin());
            } else if (const auto found = seen.find(token); found != seen.end()) {
                at = found->second;
            } else {
                seen.emplace(token, at);
            }
            if (at < column.values.size()) {
                column.lines[at] += lines;
                continue;
            }
            column.values.push_back(token);
            column.lines.push_back(lines);
            if (IsWildcardToken(token)) {
                column.wildcard = true;
                column.plain = false;
            } else {
                const TokenFacts& facts = facts_[token];
                column.identifier = column.identifier || facts.identifier;
                column.allIdentifiers = column.allIdentifiers && facts.identifier;
                column.punctuation = column.punctuation || (!facts.identifier && !facts.plain);
                column.plain = column.plain && facts.plain;
            }
        }
        return column;
    }

    // Whether the two columns change together: each value of one goes with one value of the
    // other, seen often enough that chance does not explain it.
    bool ChangeTogether(std::span<const quint32> members, std::size_t c, std::size_t d,
                        std::size_t valuesOfC, std::size_t valuesOfD) const {
        if (valuesOfC != valuesOfD)
            return false;
        qint64 lines = 0;
        for (const quint32 key : members)
            lines += keys_[key].count;
        if (lines < qint64(2 * valuesOfC))
            return false;
        std::unordered_set<quint64> pairs;
        for (const quint32 key : members) {
            pairs.insert(quint64(TokenAt(key, c)) << 32 | TokenAt(key, d));
            if (pairs.size() > valuesOfC)
                return false;
        }
        return true;
    }

    enum class Verdict { Same, Variable, Split };

    // Each column's verdict, first to last: the verdicts before a column are its context.
    std::vector<Verdict> Verdicts(std::span<const quint32> members, std::size_t length,
                                  std::vector<std::size_t>& valueCounts) const {
        std::vector<Column> columns(length);
        std::vector<Verdict> verdicts(length, Verdict::Same);
        valueCounts.assign(length, 1);
        hasWildcard_.assign(length, false);
        for (std::size_t c = 0; c < length; ++c) {
            columns[c] = ColumnOf(members, c);
            valueCounts[c] = columns[c].values.size();
            hasWildcard_[c] = columns[c].wildcard;
        }
        const quint32 first = members.front();
        const auto single = [&](std::size_t c) { return columns[c].values.size() == 1; };
        const auto word = [&](std::size_t c) -> const TokenFacts* {
            const quint32 token = TokenAt(first, c);
            return single(c) && !IsWildcardToken(token) ? &facts_[token] : nullptr;
        };
        bool leading = true; // every column before is the same throughout, or a variable
        for (std::size_t c = 0; c < length; ++c) {
            if (single(c))
                continue;
            // The first words that differ after words that do not: a word right after a
            // variable may belong to it.
            const bool opens = leading && (c == 0 || verdicts[c - 1] == Verdict::Same);
            verdicts[c] = ColumnVerdict(members, columns, verdicts, c, opens, word);
            leading = leading && verdicts[c] != Verdict::Split;
        }
        return verdicts;
    }

    template <typename Word>
    Verdict ColumnVerdict(std::span<const quint32> members, const std::vector<Column>& columns,
                          const std::vector<Verdict>& verdicts, std::size_t c, bool leading,
                          const Word& word) const {
        const Column& column = columns[c];
        const TokenFacts& value = facts_[TokenAt(members.front(), c)];
        const TokenFacts* before = c > 0 ? word(c - 1) : nullptr;
        const TokenFacts* name = c > 1 ? word(c - 2) : nullptr;
        const TokenFacts* after = c + 1 < columns.size() ? word(c + 1) : nullptr;
        if (!column.punctuation) {
            // A name that takes a value: "user", "=", an opening quote; unless the name would be
            // all that is left of the message ("user login", "user logout").
            if (before && IntroductionOf(*before, name, value) != Introduction::None &&
                (!before->plain || PlainWordsBut(columns, c, members.front()) >= 2))
                return Verdict::Variable;
            // "reason: value", the name in lower case ("SQM: Cleaning" names a part instead).
            if (c > 2 && before && name && before->text == ":" && before->glued && !value.glued &&
                name->plain && !name->kindName && name->text[0] >= 'a' && name->text[0] <= 'z')
                return Verdict::Variable;
            // One word in brackets: "(java)", "[sda]".
            if (before && after && value.glued && after->glued && IsOpening(before->text) &&
                !after->plain && !after->identifier)
                return Verdict::Variable;
            // A name with its number: "chrome[4242]:".
            if (after && after->glued && IsOpening(after->text) && c + 2 < columns.size() &&
                single(columns, c + 2) && IsWildcardToken(TokenAt(members.front(), c + 2)))
                return Verdict::Variable;
        }
        if (column.plain && !value.glued && c > 0) {
            // Free text goes on after its first word.
            if (verdicts[c - 1] == Verdict::Variable && columns[c - 1].plain)
                return Verdict::Variable;
            // A unit or a counted noun after a number.
            if (single(columns, c - 1) && IsWildcardToken(TokenAt(members.front(), c - 1))) {
                std::vector<const TokenFacts*> values;
                for (const quint32 token : column.values)
                    values.push_back(&facts_[token]);
                if (AreUnitsOrPlurals(values))
                    return Verdict::Variable;
            }
        }
        // Many values in lines otherwise equal: a variable, whatever stands before it.
        const bool many = column.values.size() >= kManyValues &&
                          2 * DistinctRest(members, columns, verdicts, c) <= column.values.size();
        // A few names of one namespace that differ in their last part are constants that tell
        // kinds apart (android.intent.action.SCREEN_ON and _OFF), not names of things.
        const bool states = !column.wildcard && column.allIdentifiers && OneNamespace(column);
        if (leading) {
            // The first words that differ tell the kinds apart, unless they are all names, or
            // rare beside a variable there (a value that happens to hold no digit), or many.
            if (column.wildcard && column.wordLines * 20 <= column.wildcardLines)
                return Verdict::Variable;
            if (!column.punctuation && ((column.allIdentifiers && !states) || many))
                return Verdict::Variable;
            return Verdict::Split;
        }
        if (states)
            return Verdict::Split;
        if (column.wildcard || column.identifier)
            return Verdict::Variable;
        if (!column.plain)
            return Verdict::Split;
        for (std::size_t d = 0; d < columns.size(); ++d) {
            if (d != c && columns[d].values.size() > 1 && columns[d].plain &&
                ChangeTogether(members, c, d, column.values.size(), columns[d].values.size()))
                return Verdict::Split;
        }
        return many ? Verdict::Variable : Verdict::Split;
    }

    // How many different keys the node holds with column c left out, and every other column
    // that is a variable or looks like one.
    std::size_t DistinctRest(std::span<const quint32> members, const std::vector<Column>& columns,
                             const std::vector<Verdict>& verdicts, std::size_t c) const {
        std::vector<std::size_t> kept;
        for (std::size_t d = 0; d < columns.size(); ++d) {
            const Column& column = columns[d];
            if (d == c || column.values.size() == 1)
                continue;
            // Columns not judged yet count as variables only when every value looks like one.
            const bool variable = d < c ? verdicts[d] == Verdict::Variable
                                        : column.allIdentifiers && !column.punctuation;
            if (!variable)
                kept.push_back(d);
        }
        std::unordered_map<std::string, int> rests;
        std::string rest;
        for (const quint32 key : members) {
            rest.clear();
            for (const std::size_t d : kept) {
                const quint32 token = TokenAt(key, d);
                rest.append(reinterpret_cast<const char*>(&token), sizeof token);
            }
            rests.emplace(rest, 0);
        }
        return rests.size();
    }
    // How many columns but c hold the same word of the language throughout.
    std::size_t PlainWordsBut(const std::vector<Column>& columns, std::size_t c,
                              quint32 first) const {
        std::size_t words = 0;
        for (std::size_t d = 0; d < columns.size(); ++d) {
            const quint32 token = TokenAt(first, d);
            if (d != c && columns[d].values.size() == 1 && !IsWildcardToken(token) &&
                facts_[token].plain)
                ++words;
        }
        return words;
    }

    // Up to three values, each on at least two lines, that are the same up to their last dot.
    bool OneNamespace(const Column& column) const {
        if (column.values.size() > 3)
            return false;
        std::string_view prefix;
        for (std::size_t i = 0; i < column.values.size(); ++i) {
            const std::string_view text = facts_[column.values[i]].text;
            const std::size_t dot = text.rfind('.');
            if (dot == std::string_view::npos || dot == 0 || column.lines[i] < 2)
                return false;
            if (i == 0)
                prefix = text.substr(0, dot);
            else if (text.substr(0, dot) != prefix)
                return false;
        }
        return true;
    }
    static bool single(const std::vector<Column>& columns, std::size_t c) {
        return columns[c].values.size() == 1;
    }

    // Splits keys of one length until every column left varying is a variable. The nodes are
    // ranges of `members`, each split in place into its children, first seen first.
    void Partition(std::vector<quint32>& members, std::size_t length) {
        std::vector<std::pair<std::size_t, std::size_t>> pending{{0, members.size()}};
        std::vector<std::size_t> valueCounts;
        std::vector<quint32> scratch;
        std::vector<std::size_t> childOfKey, childStarts;
        std::unordered_map<quint32, std::size_t> childOf;
        while (!pending.empty()) {
            const auto [begin, end] = pending.back();
            pending.pop_back();
            const std::span<const quint32> node(members.data() + begin, end - begin);
            if (node.size() == 1) { // a key alone is its own pattern
                AddGroup(node, std::vector<Verdict>(length, Verdict::Same));
                continue;
            }
            const std::vector<Verdict> verdicts = Verdicts(node, length, valueCounts);
            // The column that tells kinds apart best splits the node: one of fewest values,
            // before one where a wildcard stands (whose words may be values that hold no
            // digit); the other columns are judged again in each part.
            std::size_t split = length;
            const auto rank = [&](std::size_t c) {
                return std::pair(hasWildcard_[c], valueCounts[c]);
            };
            for (std::size_t c = 0; c < length; ++c) {
                if (verdicts[c] == Verdict::Split && (split == length || rank(c) < rank(split)))
                    split = c;
            }
            if (split == length) {
                AddGroup(node, verdicts);
                continue;
            }
            // Children in the order of their first lines, each keeping its keys' order.
            childOf.clear();
            childOfKey.clear();
            childStarts.assign(1, 0);
            for (const quint32 key : node) {
                const auto [at, added] = childOf.try_emplace(TokenAt(key, split), childOf.size());
                if (added)
                    childStarts.push_back(0);
                childOfKey.push_back(at->second);
                ++childStarts[at->second + 1];
            }
            for (std::size_t i = 1; i < childStarts.size(); ++i)
                childStarts[i] += childStarts[i - 1];
            scratch.resize(node.size());
            std::vector<std::size_t> fill(childStarts.begin(), childStarts.end() - 1);
            for (std::size_t i = 0; i < node.size(); ++i)
                scratch[fill[childOfKey[i]]++] = node[i];
            std::copy(scratch.begin(), scratch.end(), members.begin() + std::ptrdiff_t(begin));
            // Pushed last child first, so that the first is done first.
            for (std::size_t child = childStarts.size() - 1; child-- > 0;)
                pending.emplace_back(begin + childStarts[child], begin + childStarts[child + 1]);
        }
    }

    void AddGroup(std::span<const quint32> members, const std::vector<Verdict>& verdicts) {
        Draft draft;
        const quint32 first = members.front();
        for (std::size_t c = 0; c < verdicts.size(); ++c) {
            const quint32 token = TokenAt(first, c);
            if (verdicts[c] == Verdict::Variable)
                draft.tokens.push_back(facts_[token].glued ? kGluedWildcardToken : kWildcardToken);
            else
                draft.tokens.push_back(token);
        }
        draft.members = members;
        drafts_.push_back(std::move(draft));
    }

    // The pattern as a key, each run of wildcards one wildcard when `collapse`: separated by
    // blanks, or glued with punctuation between (an address and its port, a time), as the
    // tokenizer makes a run of recognised variables one. Kinds that differ only there are one.
    std::string KeyOf(const std::vector<quint32>& tokens, bool collapse) const {
        std::string key;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const quint32 token = tokens[i];
            const bool glued = facts_[token].glued;
            if (collapse && IsWildcardToken(token) && i > 0) {
                if (!glued && IsWildcardToken(tokens[i - 1]))
                    continue;
                // <*>:<*>, <*>[<*>: the punctuation between goes with the second wildcard.
                if (glued && i >= 2 && IsWildcardToken(tokens[i - 2]) &&
                    !facts_[tokens[i - 1]].plain && !facts_[tokens[i - 1]].identifier &&
                    facts_[tokens[i - 1]].glued) {
                    key.resize(key.size() - facts_[tokens[i - 1]].text.size() - 1);
                    continue;
                }
            }
            if (i > 0)
                key.push_back(glued ? kGlued : kSpaced);
            if (IsWildcardToken(token))
                key.push_back(kWildcard);
            else
                key.append(facts_[token].text);
        }
        return key;
    }

    // The pattern with each value that a name or an assignment introduces made one wildcard,
    // whatever words it holds: "client <*>." for "client WindowsUpdateAgent." and "client DISM
    // Package Manager Provider.", which no column of one length can show to vary.
    std::vector<quint32> Loosened(const std::vector<quint32>& tokens) const {
        std::vector<quint32> loose;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            loose.push_back(tokens[i]);
            if (IsWildcardToken(tokens[i]) || i + 1 == tokens.size())
                continue;
            const TokenFacts& before = facts_[tokens[i]];
            const quint32 next = tokens[i + 1];
            if (IsWildcardToken(next) || !facts_[next].plain)
                continue;
            const TokenFacts* name =
                i > 0 && !IsWildcardToken(tokens[i - 1]) ? &facts_[tokens[i - 1]] : nullptr;
            // A name in lower case after other words; first, it names the part that logs.
            const bool keyColon = i > 1 && before.text == ":" && before.glued &&
                                  !facts_[next].glued && name && name->plain && !name->kindName &&
                                  name->text[0] >= 'a' && name->text[0] <= 'z';
            if (!keyColon && IntroductionOf(before, name, facts_[next]) != Introduction::Span)
                continue;
            std::size_t end = i + 2;
            while (end < tokens.size() && !IsWildcardToken(tokens[end]) &&
                   facts_[tokens[end]].plain && !facts_[tokens[end]].glued)
                ++end;
            // The name alone would be left of a message of words ("user login").
            std::size_t words = 0;
            for (std::size_t k = 0; k < tokens.size(); ++k)
                words +=
                    (k <= i || k >= end) && !IsWildcardToken(tokens[k]) && facts_[tokens[k]].plain;
            if (before.plain && words < 2)
                continue;
            loose.push_back(facts_[next].glued ? kGluedWildcardToken : kWildcardToken);
            i = end - 1;
        }
        return loose;
    }

    KeyGrouping Finish() {
        KeyGrouping grouping;
        grouping.groupOfKey.assign(keys_.size(), 0);
        std::unordered_map<std::string, std::size_t> byKey;
        std::vector<KeyGrouping::Group> groups;
        struct Shown {
            qint64 lines = -1;     // of the draft the group is shown by, its largest
            std::string strict;    // that draft's key, runs collapsed
            bool loosened = false; // drafts with other values are in the group
            std::vector<quint32> tokens;
        };
        std::vector<Shown> shown;
        for (const Draft& draft : drafts_) {
            const std::vector<quint32> loose = Loosened(draft.tokens);
            const auto [at, added] = byKey.try_emplace(KeyOf(loose, true), groups.size());
            if (added) {
                KeyGrouping::Group group;
                group.first = keys_[draft.members.front()].first;
                group.firstKey = draft.members.front();
                groups.push_back(std::move(group));
                shown.emplace_back();
            }
            KeyGrouping::Group& group = groups[at->second];
            qint64 lines = 0;
            for (const quint32 member : draft.members) {
                lines += keys_[member].count;
                if (keys_[member].first < group.first) {
                    group.first = keys_[member].first;
                    group.firstKey = member;
                }
                grouping.groupOfKey[member] = quint32(at->second);
            }
            group.count += lines;
            Shown& show = shown[at->second];
            std::string strict = KeyOf(draft.tokens, true);
            if (show.lines >= 0 && strict != show.strict)
                show.loosened = true;
            // A group is shown as its largest draft, uncollapsed: "from <*>[<*>]".
            if (lines > show.lines) {
                show.lines = lines;
                show.strict = std::move(strict);
                show.tokens = draft.tokens;
            }
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Shown& show = shown[g];
            groups[g].key = KeyOf(show.loosened ? Loosened(show.tokens) : show.tokens, false);
        }
        std::vector<quint32> order(groups.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            if (groups[a].count != groups[b].count)
                return groups[a].count > groups[b].count;
            return groups[a].first < groups[b].first;
        });
        std::vector<quint32> rank(groups.size());
        for (quint32 i = 0; i < order.size(); ++i)
            rank[order[i]] = i;
        for (quint32& group : grouping.groupOfKey)
            group = rank[group];
        grouping.groups.reserve(groups.size());
        for (const quint32 i : order)
            grouping.groups.push_back(std::move(groups[i]));
        return grouping;
    }

    struct Draft {
        std::vector<quint32> tokens;
        std::span<const quint32> members; // a range of byLength_'s arrays
    };

    const std::vector<KeyCount>& keys_;
    std::unordered_map<std::string_view, quint32> ids_[2]; // spaced and glued tokens
    std::vector<TokenFacts> facts_;
    std::vector<quint32> tokens_;
    std::vector<std::size_t> starts_;
    std::vector<Draft> drafts_;
    mutable std::vector<bool> hasWildcard_;                // of the columns of the node last judged
    std::map<std::size_t, std::vector<quint32>> byLength_; // keys by token count
};

} // namespace

KeyGrouping GroupKeys(const std::vector<KeyCount>& keys) {
    if (keys.empty())
        return {};
    return Grouper(keys).Run();
}

} // namespace rillview
