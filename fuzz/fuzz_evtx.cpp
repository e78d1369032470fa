// The event-log stand-in over arbitrary bytes: query, next, render and format every event, close
// every handle, then read the same bytes backwards or convert them to the event CSV.

#include <array>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "analysis/EventLogReader.h"
#include "fuzz/memfile.h"
#include "platform/errors.h"
#include "platform/evtapi.h"

namespace {

using namespace rillview;

// A closed handle is gone from the table: closing it again must fail.
void CloseAndCheck(EVT_HANDLE handle) {
    FUZZ_CHECK(EvtClose(handle));
    FUZZ_CHECK(!EvtClose(handle));
    FUZZ_CHECK(EvtGetLastError() == winerror::InvalidHandle);
}

// The size-then-buffer protocol of EvtRender, checked step by step.
void CheckRender(EVT_HANDLE event) {
    std::uint32_t used = 0, properties = 0;
    if (EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties)) {
        FUZZ_CHECK(used == 0);
        return;
    }
    const std::uint32_t code = EvtGetLastError();
    if (code != winerror::InsufficientBuffer) {
        FUZZ_CHECK(code != winerror::Success);
        FUZZ_CHECK(RenderEventXml(event).isEmpty());
        return;
    }
    FUZZ_CHECK(used >= 2 && used % 2 == 0); // UTF-16 with its terminating NUL
    std::vector<char16_t> buffer(used / 2 + 1, u'\xFFFF');
    std::uint32_t again = 0;
    FUZZ_CHECK(!EvtRender(nullptr, event, EvtRenderEventXml, used - 1, buffer.data(), &again,
                          &properties));
    FUZZ_CHECK(
        EvtRender(nullptr, event, EvtRenderEventXml, used, buffer.data(), &again, &properties));
    FUZZ_CHECK(again == used);
    FUZZ_CHECK(buffer[used / 2 - 1] == u'\0' && buffer[used / 2] == u'\xFFFF');

    const QString xml = RenderEventXml(event);
    const QString message = FormatEventMessage(event);
    FUZZ_CHECK(message == CarriedEventMessage(xml));
    QString line = CsvQuote(message.isEmpty() ? JoinDataValues(xml) : message);
    for (const char* element : {"Level", "EventID", "Task", "Computer"})
        line += CsvQuote(GetElementText(xml, QString::fromLatin1(element)));
    line += CsvQuote(
        GetAttributeValue(xml, QStringLiteral("TimeCreated"), QStringLiteral("SystemTime")));
    FUZZ_CHECK(!line.contains(QLatin1Char('\n')));
}

qint64 ReadAllEvents(const QString& path, std::uint32_t direction) {
    const EVT_HANDLE query = EvtQuery(nullptr, reinterpret_cast<const char16_t*>(path.utf16()),
                                      u"*", EvtQueryFilePath | direction);
    if (!query) {
        const std::uint32_t code = EvtGetLastError();
        FUZZ_CHECK(code != winerror::Success);
        FUZZ_CHECK(!EvtxRejectionText(code).isEmpty());
        return -1;
    }
    // A query handle is not an event.
    std::uint32_t used = 0;
    FUZZ_CHECK(!EvtRender(nullptr, query, EvtRenderEventXml, 0, nullptr, &used, nullptr));
    FUZZ_CHECK(EvtGetLastError() == winerror::InvalidHandle);

    qint64 events = 0;
    std::array<EVT_HANDLE, 16> batch{};
    for (;;) {
        std::uint32_t returned = 0;
        if (!EvtNext(query, std::uint32_t(batch.size()), batch.data(), 0, 0, &returned)) {
            FUZZ_CHECK(returned == 0);
            FUZZ_CHECK(EvtGetLastError() == winerror::NoMoreItems);
            break;
        }
        FUZZ_CHECK(returned >= 1 && returned <= batch.size());
        for (std::uint32_t i = 0; i < returned; ++i) {
            CheckRender(batch[i]);
            CloseAndCheck(batch[i]);
        }
        events += returned;
    }
    CloseAndCheck(query);
    return events;
}

// The conversion writes one CR LF line per event after the byte-order mark.
void CheckConversion(const QString& source, qint64 events) {
    static QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("temp.csv"));
    QFile::remove(target);
    const EvtxConversion result = ConvertEvtxFile(source, target);
    FUZZ_CHECK(result.converted == (events >= 0));
    if (!result.converted) {
        FUZZ_CHECK(!QFile::exists(target));
        return;
    }
    QFile csv(target);
    FUZZ_CHECK(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    FUZZ_CHECK(bytes.startsWith("\xEF\xBB\xBF"));
    FUZZ_CHECK(bytes.count('\n') == events);
    FUZZ_CHECK(bytes.count("\r\n") == events);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rillview::fuzz::MemoryFile file;
    file.Fill(data, size);
    // Each pass parses the whole file again, so the reverse read and the conversion take turns.
    const qint64 forward = ReadAllEvents(file.path(), EvtQueryForwardDirection);
    if (size % 2 == 1)
        FUZZ_CHECK(ReadAllEvents(file.path(), EvtQueryReverseDirection) == forward);
    else
        CheckConversion(file.path(), forward);
    return 0;
}
