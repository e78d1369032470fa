/*
 * Turns the XML text of an event into one line of quoted CSV fields. FindEventXmlMarks goes over
 * the XML once and notes where the first tag of each wanted name stands; AppendEventCsvLine then
 * looks for each field from its mark instead of from the top. ElementTextAt and AttributeValueAt
 * cut the values out as views into the XML, and AppendCsvFieldText escapes them into the caller's
 * buffer. The marks are offsets, so they must be used with the very text they were found in.
 */
#include "analysis/eventcsv.h"

#include <cstring>
#include <string_view>

#include "platform/evtx/unitscan.h"

namespace rillview {
namespace {

const char16_t* unitsOf(QStringView text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// Where `unit` first stands at or after `from`, or -1.
qsizetype findUnit(QStringView text, char16_t unit, qsizetype from) {
    if (from < 0 || from >= text.size())
        return -1;
    const char16_t* base = unitsOf(text);
    const char16_t* end = base + text.size();
    const char16_t* found = evtx::FindUnit(base + from, end, unit);
    return found == end ? -1 : found - base;
}

} // namespace

// Looks for the needle's first unit and compares the rest only where that unit stands. The needle
// must hold at least one unit; a `from` past the end of the text gives -1.
qsizetype FindText(QStringView text, QStringView needle, qsizetype from) {
    if (from < 0 || needle.size() > text.size() - from)
        return -1;
    const char16_t* base = unitsOf(text);
    // Stopping here keeps the comparison below inside the text: with 10 units and a needle of 3,
    // the starts tried are 0 to 7.
    const char16_t* const last = base + text.size() - needle.size() + 1; // past the last start
    const char16_t* rest = unitsOf(needle) + 1;
    const std::size_t restBytes = std::size_t(needle.size() - 1) * sizeof(char16_t);
    for (const char16_t* p = base + from;; ++p) {
        p = evtx::FindUnit(p, last, needle.front().unicode());
        if (p == last)
            return -1;
        if (std::memcmp(p + 1, rest, restBytes) == 0)
            return p - base;
    }
}

namespace {

// Whether the units from `name` on (up to `end`) start with `tag`: one comparison of a known
// size, which the compiler makes a word or two.
template <std::size_t N>
bool startsWith(const char16_t* name, const char16_t* end, const char16_t (&tag)[N]) {
    // N counts the literal's closing NUL, which must not be compared: u"Level" has N = 6 and 5
    // units.
    constexpr std::size_t units = N - 1;
    return std::size_t(end - name) >= units &&
           std::memcmp(name, tag, units * sizeof(char16_t)) == 0;
}

template <std::size_t N>
void markFirst(const char16_t* name, const char16_t* end, const char16_t (&tag)[N], qsizetype at,
               qsizetype& mark) {
    // A mark below zero means not found yet, so later tags of the same name leave it alone.
    if (mark < 0 && startsWith(name, end, tag))
        mark = at;
}

// Marks the tag whose name starts at `name` (up to `end`) where it is the first of its name. A
// NUL within the name fails the comparison, as the XML ends there.
void markTag(const char16_t* name, const char16_t* end, qsizetype at, EventXmlMarks& marks) {
    if (name == end)
        return;
    switch (*name) {
    case u'L':
        markFirst(name, end, u"Level", at, marks.level);
        break;
    case u'T':
        markFirst(name, end, u"TimeCreated", at, marks.timeCreated);
        markFirst(name, end, u"Task", at, marks.task);
        break;
    case u'P':
        markFirst(name, end, u"Provider", at, marks.provider);
        break;
    case u'E':
        markFirst(name, end, u"EventID", at, marks.eventId);
        break;
    case u'S':
        markFirst(name, end, u"Security", at, marks.security);
        break;
    case u'C':
        markFirst(name, end, u"Computer", at, marks.computer);
        break;
    case u'D':
        // The '>' is part of the comparison, so a Data tag with attributes is not marked here.
        markFirst(name, end, u"Data>", at, marks.data);
        break;
    case u'R':
        markFirst(name, end, u"RenderingInfo", at, marks.renderingInfo);
        break;
    default:
        break;
    }
}

void appendQuotedField(QStringView text, Utf16Buffer& line) {
    line.push_back(u'"');
    AppendCsvFieldText(text, line);
    line.push_back(u'"');
}

} // namespace

EventXmlMarks FindEventXmlMarks(QStringView xml) {
    EventXmlMarks marks;
    const char16_t* const base = unitsOf(xml);
    const char16_t* const end = base + xml.size();
    const char16_t* p = base;
    const char16_t* tags[256];
    while (p != end && *p != u'\0') {
        // Tags come in batches of up to 256, and this call moves `p` on; nothing else in the loop
        // does. Each entry points at a '<', so the name starts one unit later, which may already
        // be `end`.
        const std::size_t count = evtx::FindTagStarts(p, end, tags, std::size(tags));
        for (std::size_t i = 0; i < count; ++i)
            markTag(tags[i] + 1, end, tags[i] - base, marks);
    }
    marks.length = p - base;
    return marks;
}

// The first '>' after the mark ends the opening tag, so attributes in it are skipped. In
// "<Level>4</Level>" from 0 the '>' is at 6 and the closing tag at 8, which leaves the one unit at
// 7. A missing tag (negative start) or closing tag gives an empty view.
QStringView ElementTextAt(QStringView xml, qsizetype start, QStringView closeTag) {
    if (start < 0)
        return {};
    const qsizetype tagEnd = findUnit(xml, u'>', start);
    if (tagEnd < 0)
        return {};
    const qsizetype close = FindText(xml, closeTag, tagEnd + 1);
    if (close < 0)
        return {};
    return xml.sliced(tagEnd + 1, close - tagEnd - 1);
}

// The marker includes the opening quote, so the value starts right behind it and runs to the next
// double quote. The result is a view into `xml` and lives no longer than that text.
QStringView AttributeValueAt(QStringView xml, qsizetype start, QStringView marker) {
    if (start < 0)
        return {};
    const qsizetype found = FindText(xml, marker, start);
    if (found < 0)
        return {};
    const qsizetype valueStart = found + marker.size();
    const qsizetype valueEnd = findUnit(xml, u'"', valueStart);
    if (valueEnd < 0)
        return {};
    return xml.sliced(valueStart, valueEnd - valueStart);
}

// Copies the runs between special units whole. Quotes are doubled and line feeds become blanks, so
// a"b, CR LF, c comes out as a""b c; a CR without an LF after it is kept. The quotes around the
// field are the caller's to add, which lets one field be built from several calls.
void AppendCsvFieldText(QStringView text, Utf16Buffer& out) {
    const char16_t* p = unitsOf(text);
    const char16_t* const end = p + text.size();
    for (;;) {
        const char16_t* special = evtx::FindAnyUnit(p, end, u'"', u'\n', u'\r');
        out.append(std::u16string_view(p, std::size_t(special - p)));
        if (special == end)
            return;
        p = special + 1;
        if (*special == u'"') {
            out.append(u"\"\"");
        } else if (*special == u'\n') {
            out.push_back(u' ');
        } else if (p != end && *p == u'\n') {
            out.push_back(u' '); // CR LF is one blank
            ++p;
        } else {
            out.push_back(u'\r');
        }
    }
}

void AppendEventCsvLine(QStringView whole, const EventXmlMarks& marks, QStringView message,
                        Utf16Buffer& line) {
    static constexpr QStringView levelEnd = u"</Level>";
    static constexpr QStringView systemTime = u"SystemTime=\"";
    static constexpr QStringView providerName = u"Name=\"";
    static constexpr QStringView eventIdEnd = u"</EventID>";
    static constexpr QStringView taskEnd = u"</Task>";
    static constexpr QStringView userId = u"UserID=\"";
    static constexpr QStringView computerEnd = u"</Computer>";
    // Cut where the scan for marks stopped, so that no search below runs past a NUL that ends the
    // XML.
    const QStringView xml = whole.first(marks.length);
    appendQuotedField(ElementTextAt(xml, marks.level, levelEnd), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.timeCreated, systemTime), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.provider, providerName), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.eventId, eventIdEnd), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.task, taskEnd), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.security, userId), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.computer, computerEnd), line);
    // The last field's quote is opened by hand, as its text may come from several values; the
    // final push_back closes it.
    line.append(u",\"");
    if (!message.isEmpty()) {
        AppendCsvFieldText(message, line);
    } else {
        // Values are joined by " | " once the text so far is not empty.
        bool any = false;
        ForEachDataValue(xml, marks.data, [&](QStringView value) {
            if (any)
                line.append(u" | ");
            AppendCsvFieldText(value, line);
            // Empty values before the first filled one add no separator, while later ones do: "",
            // "a", "", "b" gives "a |  | b".
            any = any || !value.isEmpty();
        });
    }
    line.push_back(u'"');
}

} // namespace rillview
