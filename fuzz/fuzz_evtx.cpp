// The event-log stand-in over arbitrary bytes: query, next, render and format every event with
// our reader, close every handle; compare every event with libevtx, the reader the program used
// before; then read the same bytes backwards, or convert them to the event CSV on one worker
// and on several.
//
// An input that starts with the file signature is the whole file. Any other input is the first
// chunk (its header, tables and records), given a file header and padded to 64 KiB here: a few
// kilobytes then reach the record parser, where a whole file would be 68 KiB of mostly padding
// for the fuzzer to mutate and for every run to read.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "analysis/EventLogReader.h"
#include "evtxbuilder.h"
#include "evtxcsvreference.h"
#include "fuzz/memfile.h"
#include "oracle/libevtxapi.h"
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

// The size-then-buffer protocol of EvtRender, checked step by step; the event's XML, or nothing.
std::optional<QString> CheckRender(EVT_HANDLE event) {
    std::uint32_t used = 0, properties = 0;
    if (EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties)) {
        FUZZ_CHECK(used == 0);
        return std::nullopt;
    }
    const std::uint32_t code = EvtGetLastError();
    if (code != winerror::InsufficientBuffer) {
        FUZZ_CHECK(code != winerror::Success);
        FUZZ_CHECK(RenderEventXml(event).isEmpty());
        return std::nullopt;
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
    return xml;
}

// What a reader makes of the bytes: -1 events when it rejects them, else each event's XML.
struct Reading {
    qint64 events = -1;
    std::uint32_t error = 0;
    std::vector<std::optional<QString>> xml;
};

Reading ReadAllEvents(const QString& path, std::uint32_t direction) {
    Reading reading;
    const EVT_HANDLE query = EvtQuery(nullptr, reinterpret_cast<const char16_t*>(path.utf16()),
                                      u"*", EvtQueryFilePath | direction);
    if (!query) {
        reading.error = EvtGetLastError();
        FUZZ_CHECK(reading.error != winerror::Success);
        FUZZ_CHECK(!EvtxRejectionText(reading.error).isEmpty());
        return reading;
    }
    // A query handle is not an event.
    std::uint32_t used = 0;
    FUZZ_CHECK(!EvtRender(nullptr, query, EvtRenderEventXml, 0, nullptr, &used, nullptr));
    FUZZ_CHECK(EvtGetLastError() == winerror::InvalidHandle);

    reading.events = 0;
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
            reading.xml.push_back(CheckRender(batch[i]));
            CloseAndCheck(batch[i]);
        }
        reading.events += returned;
    }
    CloseAndCheck(query);
    return reading;
}

Reading ReadWith(EventLogApi& api, const QString& path) {
    const ScopedEventLogApi scope(api);
    return ReadAllEvents(path, EvtQueryForwardDirection);
}

// libevtx, our reader and our reader with libevtx's faults accept the same files and find the
// same events, and every event libevtx renders, ours with its faults renders alike.
void CompareWithLibevtx(const QString& path, const Reading& ours) {
    const Reading reference = ReadWith(oracle::LibevtxEventLogApi(), path);
    const Reading faults = ReadWith(oracle::ReferenceFaultsEventLogApi(), path);
    FUZZ_CHECK(faults.events == reference.events);
    FUZZ_CHECK(faults.error == reference.error);
    FUZZ_CHECK(ours.events == reference.events);
    FUZZ_CHECK(ours.error == reference.error);
    for (std::size_t i = 0; i < reference.xml.size(); ++i) {
        if (reference.xml[i])
            FUZZ_CHECK(faults.xml[i] == reference.xml[i]);
    }
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The conversion writes one CR LF line per event after the byte-order mark, and the same file
// on several workers when asked: the bytes' first chunk is repeated so that there are parts to
// share.
void CheckConversion(const QByteArray& bytes, const QString& source, qint64 events,
                     bool severalWorkers) {
    // In memory where the system has a tmpfs for it, as the inputs are.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/rillview-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/rillview-fuzz-XXXXXX"));
    const QString target = folder.filePath(QStringLiteral("temp.csv"));
    QFile::remove(target);
    const EvtxConversion result = ConvertEvtxFile(source, target, nullptr, 1);
    FUZZ_CHECK(result.converted == (events >= 0));
    if (!result.converted) {
        FUZZ_CHECK(!QFile::exists(target));
        return;
    }
    const QByteArray csv = ReadFile(target);
    FUZZ_CHECK(csv.startsWith("\xEF\xBB\xBF"));
    FUZZ_CHECK(csv.count('\n') == events);
    FUZZ_CHECK(csv.count("\r\n") == events);
    // The lines are what the CSV's routines make of each event, handle by handle.
    FUZZ_CHECK(testref::ReferenceEventCsv(source) == csv);

    constexpr qsizetype kChunkEnd = 4096 + 65536;
    if (!severalWorkers || bytes.size() < kChunkEnd)
        return;
    static rillview::fuzz::MemoryFile copies;
    QByteArray repeated = bytes.first(kChunkEnd);
    for (int i = 0; i < 2; ++i)
        repeated += repeated.mid(4096, 65536);
    copies.Fill(reinterpret_cast<const std::uint8_t*>(repeated.constData()),
                std::size_t(repeated.size()));
    const EvtxConversion single = ConvertEvtxFile(copies.path(), target, nullptr, 1);
    const QByteArray one = single.converted ? ReadFile(target) : QByteArray();
    const EvtxConversion shared = ConvertEvtxFile(copies.path(), target, nullptr, 3);
    FUZZ_CHECK(shared.converted == single.converted);
    if (shared.converted)
        FUZZ_CHECK(ReadFile(target) == one);
}

// libevtx takes most of a run's time and loses memory on damaged input, so the fuzzer compares
// with it on one input in eight, chosen by the input's bytes; a replay compares every input.
bool ComparesWithLibevtx(const uint8_t* data, size_t size) {
    if (rillview::fuzz::Replaying())
        return true;
    std::uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return (hash >> 29) == 0;
}

// The file the input stands for (see the top of this file).
QByteArray FileOf(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (input.startsWith(QByteArrayView("ElfFile\0", 8)))
        return input;
    // One file kept from input to input: its header never changes, and only the part of the
    // chunk that the last input wrote needs clearing.
    constexpr qsizetype kChunkAt = 4096, kChunkSize = 65536;
    static QByteArray file = testevtx::FileOf({QByteArray(kChunkSize, '\0')});
    static qsizetype written = 0;
    const qsizetype used = std::min<qsizetype>(input.size(), kChunkSize);
    char* chunk = file.data() + kChunkAt;
    std::memcpy(chunk, input.constData(), std::size_t(used));
    if (written > used)
        std::memset(chunk + used, 0, std::size_t(written - used));
    written = used;
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rillview::fuzz::MemoryFile file;
    const QByteArray bytes = FileOf(data, size);
    file.Fill(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    const Reading forward = ReadAllEvents(file.path(), EvtQueryForwardDirection);
    if (ComparesWithLibevtx(data, size))
        CompareWithLibevtx(file.path(), forward);
    // The reverse read and the conversion take turns; the conversion on several workers, which
    // reads the chunk six times over, comes in one run of four.
    if (size % 2 == 1) {
        const Reading backward = ReadAllEvents(file.path(), EvtQueryReverseDirection);
        FUZZ_CHECK(backward.events == forward.events);
        for (std::size_t i = 0; i < forward.xml.size(); ++i)
            FUZZ_CHECK(backward.xml[forward.xml.size() - 1 - i] == forward.xml[i]);
    } else {
        CheckConversion(bytes, file.path(), forward.events, size % 4 == 0);
    }
    return 0;
}
