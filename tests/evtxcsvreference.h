#pragma once

// The event CSV of an event log as the routines of EventLogReader.h define it, built slowly:
// through the Evt* calls with a handle per event, each event's XML and message copied into
// strings, each field looked up from the start of the XML. For the tests and the fuzz target,
// which hold the conversion to it.

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringList>

#include "analysis/EventLogReader.h"
#include "platform/evtapi.h"

namespace testref {

// The CSV's bytes, byte-order mark first, or nothing when the current event-log API rejects the
// file.
inline std::optional<QByteArray> ReferenceEventCsv(const QString& path) {
    const rillview::EvtHandleGuard query(
        EvtQuery(nullptr, reinterpret_cast<const char16_t*>(path.utf16()), u"*",
                 EvtQueryFilePath | EvtQueryForwardDirection));
    if (!query.get())
        return std::nullopt;
    QByteArray csv("\xEF\xBB\xBF");
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    EVT_HANDLE batch[64];
    std::uint32_t returned = 0;
    while (EvtNext(query.get(), 64, batch, 0, 0, &returned)) {
        for (std::uint32_t i = 0; i < returned; ++i) {
            const rillview::EvtHandleGuard event(batch[i]);
            const QString xml = RenderEventXml(event.get());
            QString message = FormatEventMessage(event.get());
            if (message.isEmpty())
                message = JoinDataValues(xml);
            const QStringList fields = {
                GetElementText(xml, QStringLiteral("Level")),
                GetAttributeValue(xml, QStringLiteral("TimeCreated"), QStringLiteral("SystemTime")),
                GetAttributeValue(xml, QStringLiteral("Provider"), QStringLiteral("Name")),
                GetElementText(xml, QStringLiteral("EventID")),
                GetElementText(xml, QStringLiteral("Task")),
                GetAttributeValue(xml, QStringLiteral("Security"), QStringLiteral("UserID")),
                GetElementText(xml, QStringLiteral("Computer")),
                message,
            };
            QString line;
            for (const QString& field : fields) {
                if (!line.isEmpty())
                    line += u',';
                line += CsvQuote(field);
            }
            csv += encoder(line);
            csv += "\r\n";
        }
    }
    return csv;
}

} // namespace testref
