#pragma once

// Conversion of an event log file (.evtx) into the event CSV: UTF-8 with a byte-order mark,
// one line per event ending in CR LF, eight double-quoted fields per line:
// Level, TimeCreated, Provider, EventID, Task, UserID, Computer, Message.

#include <cstdint>

#include <QString>

#include "logdata/jobcontrol.h"
#include "platform/evtapi.h"

// What a conversion came to: done, or the event-log API's rejection of the source.
struct EvtxConversion {
    bool converted = false;
    std::uint32_t errorCode = 0; // the API's error when not converted
    QString rejectionText;       // what to tell the user when not converted
};

// Converts `source` into the event CSV at `target`. A source the event-log API rejects leaves
// `target` untouched and is reported in the result; throws rillview::FileError when the target
// cannot be created or written. A link at the target is replaced, never written through.
// (ConvertEvtxToCsv, in ui/main.h, shows the rejection.)
// With a control it reports the events written and stops with rillview::CancelledError when
// asked to, leaving `target` as it was.
// A query the API can split is converted on `threads` workers (0: one per core the process may
// use, at most 8), each taking a few parts at a time; the lines are written in the file's order
// all the same.
EvtxConversion ConvertEvtxFile(const QString& source, const QString& target,
                               rillview::JobControl* control = nullptr, unsigned threads = 0);

// The routines below return an empty string on any failed call; none of them throws.
QString RenderEventXml(EVT_HANDLE event);
QString FormatEventMessage(EVT_HANDLE event);
QString JoinDataValues(const QString& xml);
QString GetElementText(const QString& xml, const QString& name);
QString GetAttributeValue(const QString& xml, const QString& element, const QString& attribute);
QString CsvQuote(const QString& text);

namespace rillview {

// The text shown when the event-log API rejects a file with `code`.
QString EvtxRejectionText(std::uint32_t code);

} // namespace rillview
