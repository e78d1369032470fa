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

qsizetype FindText(QStringView text, QStringView needle, qsizetype from) {
    if (from < 0 || needle.size() > text.size() - from)
        return -1;
    const char16_t* base = unitsOf(text);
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

// Sets `mark` to `at` when the tag there is `name` and it is the first one. `rest` follows the
// '<' up to the end of the XML: a NUL within the name fails the comparison.
void markFirst(std::u16string_view rest, std::u16string_view name, qsizetype at,
               qsizetype& mark) {
    if (mark < 0 && rest.starts_with(name))
        mark = at;
}

void markTag(std::u16string_view rest, qsizetype at, EventXmlMarks& marks) {
    if (rest.empty())
        return;
    switch (rest.front()) {
    case u'L':
        markFirst(rest, u"Level", at, marks.level);
        break;
    case u'T':
        markFirst(rest, u"TimeCreated", at, marks.timeCreated);
        markFirst(rest, u"Task", at, marks.task);
        break;
    case u'P':
        markFirst(rest, u"Provider", at, marks.provider);
        break;
    case u'E':
        markFirst(rest, u"EventID", at, marks.eventId);
        break;
    case u'S':
        markFirst(rest, u"Security", at, marks.security);
        break;
    case u'C':
        markFirst(rest, u"Computer", at, marks.computer);
        break;
    case u'D':
        markFirst(rest, u"Data>", at, marks.data);
        break;
    case u'R':
        markFirst(rest, u"RenderingInfo", at, marks.renderingInfo);
        break;
    default:
        break;
    }
}

void appendQuotedField(QStringView text, std::u16string& line) {
    line.push_back(u'"');
    AppendCsvFieldText(text, line);
    line.push_back(u'"');
}

} // namespace

EventXmlMarks FindEventXmlMarks(QStringView xml) {
    EventXmlMarks marks;
    const char16_t* const base = unitsOf(xml);
    const char16_t* const end = base + xml.size();
    // Each '<' or NUL of sixteen units at a time, then of the units left.
    const auto visit = [&](const char16_t* at) {
        if (*at == u'\0')
            return false;
        markTag(std::u16string_view(at + 1, std::size_t(end - at - 1)), at - base, marks);
        return true;
    };
    const char16_t* p = base;
    for (; end - p >= 16; p += 16) {
        for (std::uint32_t mask = evtx::MatchMask16(p, u'<', u'\0'); mask; mask &= mask - 1) {
            const char16_t* at = p + __builtin_ctz(mask);
            if (!visit(at)) {
                marks.length = at - base;
                return marks;
            }
        }
    }
    for (; p != end; ++p) {
        if ((*p == u'<' || *p == u'\0') && !visit(p)) {
            marks.length = p - base;
            return marks;
        }
    }
    marks.length = xml.size();
    return marks;
}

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

void AppendCsvFieldText(QStringView text, std::u16string& out) {
    const char16_t* p = unitsOf(text);
    const char16_t* const end = p + text.size();
    for (;;) {
        const char16_t* special = evtx::FindAnyUnit(p, end, u'"', u'\n', u'\r');
        out.append(p, special);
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
                        std::u16string& line) {
    const QStringView xml = whole.first(marks.length);
    appendQuotedField(ElementTextAt(xml, marks.level, u"</Level>"), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.timeCreated, u"SystemTime=\""), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.provider, u"Name=\""), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.eventId, u"</EventID>"), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.task, u"</Task>"), line);
    line.push_back(u',');
    appendQuotedField(AttributeValueAt(xml, marks.security, u"UserID=\""), line);
    line.push_back(u',');
    appendQuotedField(ElementTextAt(xml, marks.computer, u"</Computer>"), line);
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
            any = any || !value.isEmpty();
        });
    }
    line.push_back(u'"');
}

} // namespace rillview
