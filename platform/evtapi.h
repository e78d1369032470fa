#pragma once

// Event-log reading with the calling contract of the Windows Event Log API, over our own reader
// of the .evtx format (platform/evtx/).
//
// Handles are opaque; every handle returned must be given back to EvtClose. Failing calls
// return null/false and leave the reason in the thread's last-error code (EvtGetLastError).
// Buffers follow the size-then-buffer protocol: EvtRender counts bytes, EvtFormatMessage
// counts UTF-16 characters, and both count the terminating NUL.
//
// Error codes used by the implementation:
//   2    the file does not exist                      5    a folder, or no permission to read
//   3    a folder on the path does not exist          13   not an event log (no file signature)
//   1392 the signature is there but a header is damaged
//   6    unknown handle, or a handle of the wrong kind    87  an argument outside the contract
//   50   a query other than "*" on a file path        122 the buffer is too small
//   259  no more events                                15027 the event carries no message
// SystemErrorMessage gives the text for each of them.

#include <cstdint>
#include <memory>

#include "platform/winerror.h"
#include <QString>

using EVT_HANDLE = void*;

enum EvtQueryFlags : std::uint32_t {
    EvtQueryChannelPath = 0x1,
    EvtQueryFilePath = 0x2,
    EvtQueryForwardDirection = 0x100,
    EvtQueryReverseDirection = 0x200,
};

enum EvtRenderFlags : std::uint32_t {
    EvtRenderEventValues = 0,
    EvtRenderEventXml = 1,
    EvtRenderBookmark = 2,
};

enum EvtFormatMessageFlags : std::uint32_t {
    EvtFormatMessageEvent = 1,
};

EVT_HANDLE EvtQuery(EVT_HANDLE session, const char16_t* path, const char16_t* query,
                    std::uint32_t flags);
bool EvtNext(EVT_HANDLE resultSet, std::uint32_t eventsSize, EVT_HANDLE* events,
             std::uint32_t timeout, std::uint32_t flags, std::uint32_t* returned);
bool EvtRender(EVT_HANDLE context, EVT_HANDLE fragment, std::uint32_t flags,
               std::uint32_t bufferSize, void* buffer, std::uint32_t* bufferUsed,
               std::uint32_t* propertyCount);
bool EvtFormatMessage(EVT_HANDLE publisherMetadata, EVT_HANDLE event, std::uint32_t messageId,
                      std::uint32_t valueCount, const void* values, std::uint32_t flags,
                      std::uint32_t bufferSize, char16_t* buffer, std::uint32_t* bufferUsed);
bool EvtClose(EVT_HANDLE object);

namespace rillview {

class EventFile;

// The last-error code of the calling thread, as the current API left it.
std::uint32_t EvtGetLastError();

// A system-style text for a code, ending in ".\r\n" as the platform's message table does.
QString SystemErrorMessage(std::uint32_t code);

// The message a forwarded event carries in its XML (RenderingInfo/Message), with entity and
// character references decoded; empty when it carries none.
QString CarriedEventMessage(const QString& eventXml);

// The one seam for the event-log API: the Evt* calls above go to the current instance.
class EventLogApi {
public:
    virtual ~EventLogApi() = default;
    virtual EVT_HANDLE query(EVT_HANDLE session, const char16_t* path, const char16_t* query,
                             std::uint32_t flags) = 0;
    virtual bool next(EVT_HANDLE resultSet, std::uint32_t eventsSize, EVT_HANDLE* events,
                      std::uint32_t timeout, std::uint32_t flags, std::uint32_t* returned) = 0;
    virtual bool render(EVT_HANDLE context, EVT_HANDLE fragment, std::uint32_t flags,
                        std::uint32_t bufferSize, void* buffer, std::uint32_t* bufferUsed,
                        std::uint32_t* propertyCount) = 0;
    virtual bool formatMessage(EVT_HANDLE publisherMetadata, EVT_HANDLE event,
                               std::uint32_t messageId, std::uint32_t valueCount,
                               const void* values, std::uint32_t flags, std::uint32_t bufferSize,
                               char16_t* buffer, std::uint32_t* bufferUsed) = 0;
    virtual bool close(EVT_HANDLE object) = 0;
    virtual std::uint32_t lastError() const = 0;
    // How many events a query holds in all, for progress; -1 when not known.
    virtual std::int64_t eventCount(EVT_HANDLE /*resultSet*/) { return -1; }
    // How many parts a query's events come in, parts that can be read on their own; -1 when
    // the query cannot be split.
    virtual std::int64_t partCount(EVT_HANDLE /*resultSet*/) { return -1; }
    // A new query, forward, over parts [first, first + count) of a query's file; null when the
    // query cannot be split.
    virtual EVT_HANDLE queryParts(EVT_HANDLE /*resultSet*/, std::int64_t /*first*/,
                                  std::int64_t /*count*/) {
        return nullptr;
    }
    // The file that a query over all of it reads, for a caller that renders its events itself,
    // part by part (the conversion); null when there is none.
    virtual std::shared_ptr<EventFile> queryFile(EVT_HANDLE /*resultSet*/) { return nullptr; }
};

// The number of events of a query from EvtQuery, or -1 when not known (no Windows equivalent:
// progress only).
std::int64_t QueryEventCount(EVT_HANDLE resultSet);

// The parts of a query from EvtQuery, and a query over some of them (no Windows equivalent: they
// let a conversion work on every core). -1 and null when the query cannot be split.
std::int64_t QueryPartCount(EVT_HANDLE resultSet);
EVT_HANDLE QueryParts(EVT_HANDLE resultSet, std::int64_t first, std::int64_t count);
// The file a query from EvtQuery reads, or null (no Windows equivalent: the conversion reads it
// without a handle per event).
std::shared_ptr<EventFile> QueryFile(EVT_HANDLE resultSet);

// The process-wide instance over our own reader.
EventLogApi& DefaultEventLogApi();
// The instance the Evt* calls use now.
EventLogApi& CurrentEventLogApi();

// Routes the Evt* calls to another instance for its lifetime (tests use it for fakes).
class ScopedEventLogApi {
public:
    explicit ScopedEventLogApi(EventLogApi& api);
    ~ScopedEventLogApi();
    ScopedEventLogApi(const ScopedEventLogApi&) = delete;
    ScopedEventLogApi& operator=(const ScopedEventLogApi&) = delete;

private:
    EventLogApi* previous_;
};

// Closes an event-log handle when it goes out of scope.
class EvtHandleGuard {
public:
    explicit EvtHandleGuard(EVT_HANDLE handle = nullptr) : handle_(handle) {}
    ~EvtHandleGuard() { reset(); }
    EvtHandleGuard(const EvtHandleGuard&) = delete;
    EvtHandleGuard& operator=(const EvtHandleGuard&) = delete;
    EVT_HANDLE get() const { return handle_; }
    void reset(EVT_HANDLE handle = nullptr) {
        if (handle_)
            EvtClose(handle_);
        handle_ = handle;
    }

private:
    EVT_HANDLE handle_;
};

} // namespace rillview
