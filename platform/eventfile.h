#pragma once

// What the event-log stand-in reads files through: an opened event log file in parts that can
// be read on their own and on any thread (the chunks of an .evtx file), each part's events
// rendered as XML on demand.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "platform/evtapi.h"
#include "platform/utf16buffer.h"

namespace rillview {

class EventPart {
public:
    virtual ~EventPart() = default;
    virtual std::size_t eventCount() const = 0;
    // The event's XML; nothing when it cannot be rendered. Safe to call from several threads.
    virtual std::optional<std::u16string> renderXml(std::size_t index) = 0;
    // The event's XML written over `out`, whose room a caller rendering many events keeps;
    // false (and `out` unspecified) when it cannot be rendered.
    virtual bool renderXmlInto(std::size_t index, Utf16Buffer& out) {
        const std::optional<std::u16string> xml = renderXml(index);
        out.clear();
        if (!xml)
            return false;
        out.append(*xml);
        return true;
    }
};

// What a reader of one part after another, on one thread, keeps from a part for the next ones
// (an .evtx file's templates); each kind of file keeps its own.
class PartMemory {
public:
    virtual ~PartMemory() = default;
};

class EventFile {
public:
    virtual ~EventFile() = default;
    virtual std::int64_t partCount() const = 0;
    // The part at `index`, read whole; null when it can no longer be read.
    virtual std::shared_ptr<EventPart> part(std::int64_t index) = 0;
    // The same for a reader of one part after another on one thread: the part may use and add
    // to what `memory` keeps, which starts empty. The parts read so may be used on that thread
    // alone.
    virtual std::shared_ptr<EventPart> readPart(std::int64_t index,
                                                std::shared_ptr<PartMemory>& /*memory*/) {
        return part(index);
    }
    // The number of events in parts [first, first + count), for progress: it may be an
    // estimate where a part is damaged.
    virtual std::int64_t eventCount(std::int64_t first, std::int64_t count) = 0;
};

// Opens the event log behind `fd`: a regular file that starts with the event-log signature,
// whose descriptor stays the caller's; `path` names it. Null with a Windows error code in
// `error` when it cannot be read as one.
using EventFileOpener =
    std::function<std::shared_ptr<EventFile>(int fd, const QString& path, std::uint32_t& error)>;

// The Evt* calls over the files `opener` opens: queries, event handles and rendering.
std::unique_ptr<EventLogApi> MakeFileEventLogApi(EventFileOpener opener);

} // namespace rillview
