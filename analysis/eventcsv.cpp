#include "analysis/eventcsv.h"

namespace rillview {
namespace {

// Sets `mark` to `at` when the tag there is `name` and it is the first one.
void markFirst(QStringView rest, QStringView name, qsizetype at, qsizetype& mark) {
    if (mark < 0 && rest.startsWith(name))
        mark = at;
}

void appendQuotedField(QStringView text, std::u16string& line) {
    line.push_back(u'"');
    AppendCsvFieldText(text, line);
    line.push_back(u'"');
}

} // namespace

EventXmlMarks FindEventXmlMarks(QStringView xml) {
    EventXmlMarks marks;
    for (qsizetype at = xml.indexOf(u'<'); at >= 0; at = xml.indexOf(u'<', at + 1)) {
        const QStringView rest = xml.sliced(at + 1);
        if (rest.isEmpty())
            break;
        switch (rest.front().unicode()) {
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
    return marks;
}

QStringView ElementTextAt(QStringView xml, qsizetype start, QStringView closeTag) {
    if (start < 0)
        return {};
    const qsizetype tagEnd = xml.indexOf(u'>', start);
    if (tagEnd < 0)
        return {};
    const qsizetype close = xml.indexOf(closeTag, tagEnd + 1);
    if (close < 0)
        return {};
    return xml.sliced(tagEnd + 1, close - tagEnd - 1);
}

QStringView AttributeValueAt(QStringView xml, qsizetype start, QStringView marker) {
    if (start < 0)
        return {};
    const qsizetype found = xml.indexOf(marker, start);
    if (found < 0)
        return {};
    const qsizetype valueStart = found + marker.size();
    const qsizetype valueEnd = xml.indexOf(u'"', valueStart);
    if (valueEnd < 0)
        return {};
    return xml.sliced(valueStart, valueEnd - valueStart);
}

void AppendCsvFieldText(QStringView text, std::u16string& out) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    const char16_t* run = p;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c != u'"' && c != u'\n' && c != u'\r')
            continue;
        if (c == u'\r' && (p + 1 == end || p[1] != u'\n'))
            continue;
        out.append(run, p);
        if (c == u'"') {
            out.append(u"\"\"");
        } else {
            out.push_back(u' ');
            p += c == u'\r'; // CR LF is one blank
        }
        run = p + 1;
    }
    out.append(run, end);
}

void AppendEventCsvLine(QStringView xml, const EventXmlMarks& marks, QStringView message,
                        std::u16string& line) {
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
