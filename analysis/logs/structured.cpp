/*
 * Walks the fields of JSON and logfmt lines, and decides from sample lines which of the two a log
 * is and which keys carry its time, level, message and source. Both readers hand each field to a
 * visitor, which ends the walk by returning false. DetectStructured runs them over the sample to
 * settle the kind and gather the keys, then once more to collect texts of the time key, from which
 * TimeLayoutOf picks a layout. Field views point into the line or into buffers the reader reuses,
 * so whatever must outlast the line is copied into strings.
 */
#include "analysis/logs/structured.h"

#include <simdjson.h>

#include <algorithm>
#include <map>

namespace rillview {

namespace {

// Line ends do not count as blanks: Trim strips them itself, while ReadLogfmt takes them as part
// of a word.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
// Folds ASCII letters only; other bytes must match exactly, so the result does not depend on the
// locale.
bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// The keys structured loggers put each part under, the likelier first.
constexpr std::string_view kTimeKeys[] = {"@timestamp",
                                          "timestamp",
                                          "time",
                                          "ts",
                                          "datetime",
                                          "date",
                                          "@t",
                                          "t",
                                          "asctime",
                                          "eventtime",
                                          "event_time",
                                          "logtime",
                                          "log_time",
                                          "__realtime_timestamp",
                                          "_source_realtime_timestamp"};
// A dotted name such as `log.level` matches a key written with the dot. A nested
// {"log":{"level":"info"}} yields just the key `log`, since the readers stop at the top level.
constexpr std::string_view kLevelKeys[] = {
    "level", "lvl",       "severity", "loglevel",     "log_level", "levelname", "level_name",
    "@l",    "log.level", "@level",   "severitytext", "priority",  "sev"};
constexpr std::string_view kMessageKeys[] = {"msg",
                                             "message",
                                             "@m",
                                             "@mt",
                                             "text",
                                             "log",
                                             "@message",
                                             "renderedmessage",
                                             "rendered_message",
                                             "messagetemplate",
                                             "body",
                                             "event",
                                             "short_message"};
constexpr std::string_view kSourceKeys[] = {
    "logger",   "logger_name", "loggername",        "name",  "source",  "component",
    "caller",   "module",      "syslog_identifier", "_comm", "@logger", "log.logger",
    "category", "service",     "service.name",      "tag",   "app",     "application"};

// The names form the outer loop, so their order decides and not that of the columns: with columns
// `time` and `@timestamp`, the time key is `@timestamp`. The result is the column's own spelling,
// which later comparisons with field keys need because those are exact. Empty when no name
// matches.
template <std::size_t N>
std::string PickKey(const std::vector<std::string>& columns, const std::string_view (&names)[N]) {
    for (const std::string_view name : names) {
        for (const std::string& column : columns) {
            if (SameFolded(column, name))
                return column;
        }
    }
    return {};
}

// The layout most of the time key's texts share; Epoch for numbers.
TimeLayout TimeLayoutOf(const std::vector<std::string>& values) {
    // Matches are grouped by everything that sets their layout apart. Where the order of day,
    // month and year is still open, -1 stands in for the order and the widths of the three parts
    // join the key, so differently written dates stay apart.
    std::map<std::tuple<int, int, char, bool, int>, std::vector<TimeMatch>> groups;
    for (const std::string& value : values) {
        TimeMatch m;
        const char* p = value.data();
        if (!MatchTimestamp(p, p + value.size(), m, nullptr, true))
            continue;
        // Packs the three widths into one number: parts of 2, 2 and 4 digits give 224.
        const int widths =
            m.openOrder ? m.partWidth[0] * 100 + m.partWidth[1] * 10 + m.partWidth[2] : -1;
        groups[{int(m.layout.form), m.openOrder ? -1 : int(m.layout.order), m.layout.dateSep,
                m.layout.weekday, widths}]
            .push_back(m);
    }
    TimeLayout best;
    std::size_t most = 0;
    for (const auto& [key, matches] : groups) {
        // Strictly more matches are needed to replace the best group, so on a tie the first in key
        // order stays.
        if (matches.size() <= most)
            continue;
        TimeLayout layout = matches.front().layout;
        if (matches.front().openOrder) {
            bool settled = false;
            // An open order is settled by the whole group: the first order in this list that
            // ApplyDateOrder accepts for each of its matches wins. One date that rejects an order
            // rules it out, however many others would accept it.
            for (const DateOrder order :
                 {DateOrder::YMD, DateOrder::MDY, DateOrder::DMY, DateOrder::MD, DateOrder::DM}) {
                bool all = true;
                // The match is taken by value, so trying one order leaves the stored matches
                // unchanged for the next.
                for (TimeMatch m : matches)
                    all = all && ApplyDateOrder(m, order);
                if (all) {
                    layout.order = order;
                    settled = true;
                    break;
                }
            }
            // Passed over before `most` is raised, so a smaller group with a workable order can
            // still win.
            if (!settled)
                continue;
        }
        best = layout;
        most = matches.size();
    }
    // Reached when there were no texts, none matched, or no group could settle its order.
    if (best.form == DateForm::None)
        best.form = DateForm::Epoch;
    return best;
}

} // namespace

// Kept between lines so that the parser's memory and the padded copy are reused. Unescaped strings
// and raw values handed to a visitor are views into these two, which is why the next ReadJson call
// invalidates them.
struct StructuredReader::Json {
    simdjson::ondemand::parser parser;
    std::string padded;
};

// Constructor and destructor are defined here because the header only declares Json, and
// unique_ptr needs the complete type to delete it.
StructuredReader::StructuredReader() : json_(std::make_unique<Json>()) {}
StructuredReader::~StructuredReader() = default;

bool StructuredReader::ReadJson(std::string_view line, const FieldVisit& visit) {
    line = Trim(line);
    // A cheap test that turns most plain text away before anything is copied or parsed.
    if (line.size() < 2 || line.front() != '{')
        return false;
    std::string& padded = json_->padded;
    padded.assign(line.data(), line.size());
    // simdjson reads in blocks and may look past the end of the text, so the copy carries its
    // required padding. The view is told both sizes: the line's length as content and the longer
    // one as capacity.
    padded.append(simdjson::SIMDJSON_PADDING, '\0');
    const simdjson::padded_string_view view(padded.data(), line.size(), padded.size());
    simdjson::ondemand::document doc;
    if (json_->parser.iterate(view).get(doc))
        return false;
    simdjson::ondemand::object object;
    if (doc.get_object().get(object))
        return false;
    // The on-demand parser checks the text as it goes, so a fault can turn up after earlier fields
    // have reached the visitor. A caller that needs a whole valid line must wait for the return
    // value.
    for (auto item : object) {
        simdjson::ondemand::field field;
        if (std::move(item).get(field))
            return false;
        StructuredField out;
        if (field.unescaped_key().get(out.key))
            return false;
        simdjson::ondemand::value value = field.value();
        simdjson::ondemand::json_type type;
        if (value.type().get(type))
            return false;
        switch (type) {
        case simdjson::ondemand::json_type::string:
            if (value.get_string().get(out.value))
                return false;
            out.text = true;
            break;
        // Nested objects and arrays are passed on as their raw JSON and not walked, so their inner
        // keys do not become fields.
        case simdjson::ondemand::json_type::object: {
            simdjson::ondemand::object inner;
            if (value.get_object().get(inner) || inner.raw_json().get(out.value))
                return false;
            break;
        }
        case simdjson::ondemand::json_type::array: {
            simdjson::ondemand::array inner;
            if (value.get_array().get(inner) || inner.raw_json().get(out.value))
                return false;
            break;
        }
        case simdjson::ondemand::json_type::number:
            out.number = true;
            [[fallthrough]];
        default:
            // Numbers, booleans and null keep their spelling in the line. The raw token can
            // include the blanks up to the next token, as in `12 ,`, hence the Trim.
            out.value = Trim(value.raw_json_token());
            break;
        }
        // Stopping early counts as success; the rest of the line is then not checked.
        if (!visit(out))
            return true;
    }
    return true;
}

// A single pass with `i` as the cursor. Words that are not pairs are skipped, so `error at x=1`
// hands out one field, x. Keys and unescaped values are views into the line itself; values with
// escapes are rebuilt in scratch_.
bool StructuredReader::ReadLogfmt(std::string_view line, const FieldVisit& visit) {
    // Views into scratch_ must outlive later appends: room for every byte of the line.
    scratch_.clear();
    scratch_.reserve(line.size());
    const std::size_t n = line.size();
    std::size_t i = 0;
    bool any = false;
    while (i < n) {
        while (i < n && IsBlank(line[i]))
            ++i;
        const std::size_t keyStart = i;
        // A quote ends the key as well, so a word with a quote before its `=` is not taken as a
        // pair.
        while (i < n && !IsBlank(line[i]) && line[i] != '=' && line[i] != '"')
            ++i;
        const std::string_view key = line.substr(keyStart, i - keyStart);
        if (i >= n || line[i] != '=' || key.empty()) {
            // A word that is not a pair.
            while (i < n && !IsBlank(line[i]))
                ++i;
            continue;
        }
        // `key=` followed by a blank or the end of the line is still a pair, with an empty value.
        ++i;
        StructuredField field;
        field.key = key;
        if (i < n && line[i] == '"') {
            ++i;
            const std::size_t start = i;
            bool escaped = false;
            while (i < n && line[i] != '"') {
                // The character after a backslash is stepped over, so `\"` does not close the
                // value. A backslash that ends the line has nothing to escape and stays as it is.
                if (line[i] == '\\' && i + 1 < n) {
                    escaped = true;
                    ++i;
                }
                ++i;
            }
            if (!escaped) {
                field.value = line.substr(start, i - start);
            } else {
                const std::size_t from = scratch_.size();
                for (std::size_t j = start; j < i; ++j) {
                    // `\n` and `\t` become a newline and a tab; any other escaped character just
                    // loses its backslash, so `\"` gives a quote. Each escape turns two bytes into
                    // one, which keeps the total within the reserved size.
                    if (line[j] == '\\' && j + 1 < i) {
                        ++j;
                        const char c = line[j];
                        scratch_.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
                    } else {
                        scratch_.push_back(line[j]);
                    }
                }
                field.value = std::string_view(scratch_).substr(from);
            }
            field.text = true;
            // Without a closing quote the value runs to the end of the line.
            if (i < n)
                ++i; // the closing quote
        } else {
            const std::size_t start = i;
            while (i < n && !IsBlank(line[i]))
                ++i;
            field.value = line.substr(start, i - start);
        }
        any = true;
        if (!visit(field))
            return true;
    }
    return any;
}

// Leaves `format` untouched when it returns false.
bool DetectStructured(const std::vector<std::string_view>& lines, LogFormat& format) {
    StructuredReader reader;
    std::vector<std::string> columns;
    const auto addKey = [&](std::string_view key) {
        // Keys past the limit are dropped, so they cannot be picked for the time, level, message
        // or source either.
        if (columns.size() >= kMaxStructuredColumns)
            return;
        if (std::find(columns.begin(), columns.end(), key) == columns.end())
            columns.emplace_back(key);
    };
    int json = 0;
    for (const std::string_view line : lines) {
        if (reader.ReadJson(line, [&](const StructuredField& field) {
                addKey(field.key);
                return true;
            }))
            ++json;
    }
    const int total = int(lines.size());
    LogKind kind = LogKind::Plain;
    // Four lines in five must be JSON: of 10 at least 8, of 9 also 8, as 7 falls short of 7.2. An
    // empty sample passes this test too, but has no columns and is turned down below.
    if (json >= 0.8 * total) {
        kind = LogKind::Json;
    } else {
        // Drops the keys that the JSON attempt may have gathered, since they would mix with the
        // logfmt ones.
        columns.clear();
        int logfmt = 0;
        for (const std::string_view line : lines) {
            int pairs = 0;
            // Held back until the line has proved to be logfmt, so that stray pairs in prose add
            // no columns. These views point into the line, so they stay valid while the walk goes
            // on.
            std::vector<std::string_view> keys;
            reader.ReadLogfmt(line, [&](const StructuredField& field) {
                ++pairs;
                keys.push_back(field.key);
                return true;
            });
            // The first word of the line must be a pair: "msg=..." not "error at x=1".
            const std::size_t eq = line.find('=');
            const std::size_t blank = line.find_first_of(" \t");
            const bool firstIsPair =
                eq != std::string_view::npos && (blank == std::string_view::npos || eq < blank);
            // `level=info msg=hi` passes, with `=` at 5 before the blank at 10; `error x=1 y=2`
            // has two pairs but its blank comes first.
            if (pairs >= 2 && firstIsPair) {
                ++logfmt;
                for (const std::string_view key : keys)
                    addKey(key);
            }
        }
        if (logfmt >= 0.8 * total && logfmt > 0)
            kind = LogKind::Logfmt;
    }
    if (kind == LogKind::Plain || columns.empty())
        return false;
    format.kind = kind;
    StructuredKeys& keys = format.keys;
    keys.columns = std::move(columns);
    keys.time = PickKey(keys.columns, kTimeKeys);
    keys.level = PickKey(keys.columns, kLevelKeys);
    keys.message = PickKey(keys.columns, kMessageKeys);
    keys.source = PickKey(keys.columns, kSourceKeys);
    if (!keys.time.empty()) {
        std::vector<std::string> values;
        for (const std::string_view line : lines) {
            // Takes the key's first occurrence in a line and ends the walk there, so each line
            // adds at most one value.
            const auto take = [&](const StructuredField& field) {
                if (field.key != keys.time)
                    return true;
                if (field.text)
                    values.emplace_back(field.value);
                return false;
            };
            if (kind == LogKind::Json)
                reader.ReadJson(line, take);
            else
                reader.ReadLogfmt(line, take);
        }
        keys.timeLayout = TimeLayoutOf(values);
    }
    return true;
}

} // namespace rillview
