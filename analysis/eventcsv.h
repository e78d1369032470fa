#pragma once

// The line of the event CSV that an event's XML gives, taken from the XML as text: the first
// element or attribute of each name, wherever it stands (ConvertEvtxFile's fields, and the
// routines of EventLogReader.h that take one of them).

#include <string>

#include <QStringView>

#include "platform/utf16buffer.h"

namespace rillview {

// Where the tags the event CSV takes first start in an event's XML: the '<' of each, or -1; and
// where the XML ends for it, at its first NUL.
struct EventXmlMarks {
    qsizetype length = 0;
    qsizetype level = -1;         // <Level
    qsizetype timeCreated = -1;   // <TimeCreated
    qsizetype provider = -1;      // <Provider
    qsizetype eventId = -1;       // <EventID
    qsizetype task = -1;          // <Task
    qsizetype security = -1;      // <Security
    qsizetype computer = -1;      // <Computer
    qsizetype data = -1;          // <Data>
    qsizetype renderingInfo = -1; // <RenderingInfo
};

// Where `needle` (not empty) first stands in `text` at or after `from`, or -1: indexOf, on
// vectors.
qsizetype FindText(QStringView text, QStringView needle, qsizetype from);

// One pass over the XML, up to its first NUL, for every mark.
EventXmlMarks FindEventXmlMarks(QStringView xml);

// The text of the element whose tag starts at `start`: from the end of that tag to the first
// `closeTag` after it; empty when `start` is -1 or either is missing.
QStringView ElementTextAt(QStringView xml, qsizetype start, QStringView closeTag);

// The value after the first `marker` (a name, '=' and '"') from `start` on, up to the next '"';
// empty when `start` is -1 or either is missing.
QStringView AttributeValueAt(QStringView xml, qsizetype start, QStringView marker);

// Calls `take` with the text of each <Data> element from the one at `start` on, each up to the
// first </Data> after it.
template <typename Take> void ForEachDataValue(QStringView xml, qsizetype start, Take take) {
    static constexpr QStringView open = u"<Data>";
    static constexpr QStringView close = u"</Data>";
    while (start >= 0) {
        const qsizetype end = FindText(xml, close, start + open.size());
        if (end < 0)
            break;
        take(xml.sliced(start + open.size(), end - start - open.size()));
        start = FindText(xml, open, end);
    }
}

// Appends `text` as a field's inside: CR LF and LF as one blank each, '"' doubled.
void AppendCsvFieldText(QStringView text, Utf16Buffer& out);

// Appends the event CSV line, without its CR LF, of an event's XML (up to its first NUL) with
// `marks` found in it and the message the event carries: when there is none, its Data values
// joined by " | ".
void AppendEventCsvLine(QStringView xml, const EventXmlMarks& marks, QStringView message,
                        Utf16Buffer& line);

} // namespace rillview
