#pragma once

// Conversion of an event log file (.evtx) into the event CSV: UTF-8 with a byte-order mark,
// one line per event ending in CR LF, eight double-quoted fields per line:
// Level, TimeCreated, Provider, EventID, Task, UserID, Computer, Message.

#include <cstdint>

#include <QString>

#include "platform/evtapi.h"

// Converts `source` into the event CSV at `target`. Returns false after showing a message when
// the file cannot be opened as an event log, leaving `target` untouched; throws
// rillview::FileError when the target cannot be created or written.
bool ConvertEvtxToCsv(const QString& source, const QString& target);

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
