/*
 * Answers the Evt* calls from event log files and keeps the table that ties each handle to its
 * query or event object. The free functions at the end forward to the current API instance, which
 * is a file-backed one unless a scope object has put another in its place. A query opens and
 * checks a file, then loads it part by part as events are asked for. Each event handed out shares
 * its part and renders its XML on first use, for the render and message calls alike. Failures
 * travel as a false or null result plus a code in a thread-local variable, and the text helpers
 * turn codes and carried messages into readable strings.
 */
#include "platform/evtapi.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/eventfile.h"
#include "platform/evtx/logfile.h"
#include "platform/filename.h"

namespace rillview {
namespace {

// Set by failing calls and left alone by successful ones, so it has a meaning only straight after
// a failure on the same thread. The count, part-count and file lookups below report failure by -1
// or null without setting it.
thread_local std::uint32_t lastErrorCode = winerror::Success;

// Returns false so that a bool method can fail in one return statement; methods that return a
// handle call it and then return null themselves.
bool failWith(std::uint32_t code) {
    lastErrorCode = code;
    return false;
}

// The virtual destructor lets the handle table delete any kind of object through this base, and
// makes the type polymorphic, which the dynamic_cast in find() needs.
struct HandleObject {
    virtual ~HandleObject() = default;
};

// A query walks the parts [first, end) of its file, forwards or backwards, loading one part at
// a time.
struct QueryObject : HandleObject {
    // Shared, because queries split off by queryParts read the same file and may outlive the query
    // they came from.
    std::shared_ptr<EventFile> file;
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool reverse = false;
    std::int64_t loaded = 0; // parts loaded so far
    std::shared_ptr<EventPart> part;
    std::size_t taken = 0; // events of `part` handed out
    // Filled by the first eventCount call and kept, since the range of a query does not change
    // once its handle is out. It counts the whole range, not what is left to read.
    std::optional<std::int64_t> count;
};

// An event is its place in its part, which it keeps alive: an event handle may outlive its
// query handle.
struct EventObject : HandleObject {
    std::shared_ptr<EventPart> part;
    std::size_t index = 0;
    std::optional<std::u16string> xml;
    // Tells "tried and failed" from "not tried yet", as `xml` is empty in both cases; without it a
    // failing event would be rendered again on each call.
    bool xmlFailed = false;

    // The event's XML, rendered once for the size call and the buffer call that follows.
    const std::u16string* renderedXml() {
        if (!xml && !xmlFailed) {
            xml = part->renderXml(index);
            xmlFailed = !xml;
        }
        return xml ? &*xml : nullptr;
    }
};

// Owns a descriptor for one scope. A negative value stands for a failed open and is not closed;
// copying is off because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Checks what a reader would report only as "unable to open": whether the file is there, can be
// read, is a regular file and starts with the event-log signature. Returns 0 when it does.
// `fd` is the file opened non-blocking (or -1 with errno set), so that a FIFO cannot hang it.
std::uint32_t unreadableReason(const QString& path, const FileDescriptor& fd) {
    // errno is still the one open() left, so a call placed between the open and this check could
    // change the reported reason.
    if (fd.get() < 0)
        return WinErrorFromErrno(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return WinErrorFromErrno(errno, path);
    // Opening a folder for reading succeeds on POSIX systems, so it has to be recognised by its
    // mode here.
    if (S_ISDIR(info.st_mode))
        return winerror::AccessDenied;
    if (!S_ISREG(info.st_mode))
        return winerror::InvalidData;
    // The closing NUL is part of the eight bytes compared, hence memcmp rather than a string
    // comparison.
    static constexpr char signature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};
    char head[sizeof signature] = {};
    ssize_t got = 0;
    // A read may deliver fewer bytes than asked or be interrupted by a signal, so it repeats until
    // eight have arrived. End of file or an error leaves `got` short, which ends as InvalidData
    // below. The reads also move the file offset: the opener gets the descriptor positioned after
    // the signature.
    while (got < ssize_t(sizeof head)) {
        const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got != ssize_t(sizeof head) || std::memcmp(head, signature, sizeof head) != 0)
        return winerror::InvalidData;
    return winerror::Success;
}

// The mutex guards the handle table, not the objects in it. Calls work on an object after the lock
// is gone, so a handle must not be closed while another thread is using it, and one query or event
// handle must not be used by two threads at once. Different handles can be used in parallel.
class FileEventLogApi final : public EventLogApi {
public:
    explicit FileEventLogApi(EventFileOpener opener) : opener_(std::move(opener)) {}

    EVT_HANDLE query(EVT_HANDLE session, const char16_t* path, const char16_t* query,
                     std::uint32_t flags) override {
        // The interface reports failures through codes, so running out of memory becomes one here
        // instead of an exception passing through EvtQuery.
        try {
            return openQuery(session, path, query, flags);
        } catch (const std::bad_alloc&) {
            failWith(winerror::NotEnoughMemory);
            return nullptr;
        }
    }

    std::int64_t eventCount(EVT_HANDLE resultSet) override {
        QueryObject* query = find<QueryObject>(resultSet);
        if (!query)
            return -1;
        if (!query->count)
            query->count = query->file->eventCount(query->first, query->end - query->first);
        return *query->count;
    }

    std::int64_t partCount(EVT_HANDLE resultSet) override {
        const QueryObject* query = find<QueryObject>(resultSet);
        return query ? query->end - query->first : -1;
    }

    EVT_HANDLE queryParts(EVT_HANDLE resultSet, std::int64_t first, std::int64_t count) override {
        const QueryObject* query = find<QueryObject>(resultSet);
        if (!query) {
            failWith(winerror::InvalidHandle);
            return nullptr;
        }
        // Written with subtractions so that huge arguments cannot overflow a sum. With 10 parts
        // and first = 4, a count of 6 passes and 7 is refused, as 7 > 10 - 4. first = 10 with
        // count = 0 passes and gives a query that is empty from the start.
        if (first < 0 || count < 0 || first > query->end - query->first ||
            count > query->end - query->first - first) {
            failWith(winerror::InvalidParameter);
            return nullptr;
        }
        try {
            auto part = std::make_unique<QueryObject>();
            part->file = query->file;
            // `first` is relative to the given query, so a split can be split again: over parts 20
            // to 29, first = 3 and count = 4 give the range [23, 27). The direction is not copied;
            // the new query runs forward even when its source runs in reverse.
            part->first = query->first + first;
            part->end = part->first + count;
            return add(std::move(part));
        } catch (const std::bad_alloc&) {
            failWith(winerror::NotEnoughMemory);
            return nullptr;
        }
    }

    std::shared_ptr<EventFile> queryFile(EVT_HANDLE resultSet) override {
        const QueryObject* query = find<QueryObject>(resultSet);
        // A caller that reads the file itself would see all events in file order, so the file is
        // given out just for a forward query over its full range. How far next() has already read
        // plays no part.
        if (!query || query->reverse || query->first != 0 || query->end != query->file->partCount())
            return nullptr;
        return query->file;
    }

    bool next(EVT_HANDLE resultSet, std::uint32_t eventsSize, EVT_HANDLE* events,
              std::uint32_t /*timeout*/, std::uint32_t flags, std::uint32_t* returned) override {
        // Cleared before any check, so a caller that looks at the count after a failure sees no
        // events.
        if (returned)
            *returned = 0;
        QueryObject* query = find<QueryObject>(resultSet);
        if (!query)
            return failWith(winerror::InvalidHandle);
        if (!events || eventsSize == 0 || !returned || flags != 0)
            return failWith(winerror::InvalidParameter);
        try {
            // Room is tested first, so a full batch does not load another part early. One batch
            // may span several parts.
            while (*returned < eventsSize && loadPart(*query)) {
                const std::size_t count = query->part->eventCount();
                auto event = std::make_unique<EventObject>();
                event->part = query->part;
                // In reverse, the last event of the part comes first: with 5 events, taken = 0
                // gives index 4 and taken = 4 gives index 0.
                event->index = query->reverse ? count - 1 - query->taken : query->taken;
                // The counters move after the handle is in the table. If creating or adding the
                // event runs out of memory, it is not counted as taken and the next call hands it
                // out.
                events[*returned] = add(std::move(event));
                ++*returned;
                ++query->taken;
            }
        } catch (const std::bad_alloc&) {
            // Events already handed out must reach the caller, who has to close them, so a partly
            // filled batch counts as success.
            if (*returned == 0)
                return failWith(winerror::NotEnoughMemory);
        }
        // Reached at the end of the range and also when a part could not be read; loadPart keeps
        // answering false after either, so further calls end here too.
        if (*returned == 0)
            return failWith(winerror::NoMoreItems);
        return true;
    }

    bool render(EVT_HANDLE context, EVT_HANDLE fragment, std::uint32_t flags,
                std::uint32_t bufferSize, void* buffer, std::uint32_t* bufferUsed,
                std::uint32_t* propertyCount) override {
        EventObject* event = find<EventObject>(fragment);
        if (!event || context)
            return failWith(winerror::InvalidHandle);
        if (flags != EvtRenderEventXml)
            return failWith(winerror::NotSupported);
        if (!bufferUsed || (bufferSize > 0 && !buffer))
            return failWith(winerror::InvalidParameter);
        *bufferUsed = 0;
        if (propertyCount)
            *propertyCount = 0;
        try {
            // The size call already does the rendering, and the buffer call that follows copies
            // the stored text.
            const std::u16string* xml = event->renderedXml();
            if (!xml)
                return failWith(winerror::InvalidData);
            return copyOut(*xml, 1, bufferSize, buffer, bufferUsed);
        } catch (const std::bad_alloc&) {
            return failWith(winerror::NotEnoughMemory);
        }
    }

    // The message comes from the event's own XML, not from a publisher's message table. The
    // message id, values and value count therefore have no effect on the text, though a positive
    // count without values is still refused.
    bool formatMessage(EVT_HANDLE publisherMetadata, EVT_HANDLE eventHandle,
                       std::uint32_t /*messageId*/, std::uint32_t valueCount, const void* values,
                       std::uint32_t flags, std::uint32_t bufferSize, char16_t* buffer,
                       std::uint32_t* bufferUsed) override {
        EventObject* event = find<EventObject>(eventHandle);
        // We hand out no publisher-metadata handles, so any given one is not ours.
        if (!event || publisherMetadata)
            return failWith(winerror::InvalidHandle);
        if (flags != EvtFormatMessageEvent)
            return failWith(winerror::NotSupported);
        if (!bufferUsed || (bufferSize > 0 && !buffer) || (valueCount > 0 && !values))
            return failWith(winerror::InvalidParameter);
        *bufferUsed = 0;
        try {
            const std::u16string* xml = event->renderedXml();
            if (!xml)
                return failWith(winerror::InvalidData);
            // Most events carry no message: look for one before copying the text.
            if (!QStringView(*xml).contains(u"<RenderingInfo"))
                return failWith(winerror::EvtMessageNotFound);
            // Extracted anew on each call, so both the size call and the buffer call pay for it;
            // just the XML is kept in the event.
            const QString message = CarriedEventMessage(
                QString::fromUtf16(xml->data(), static_cast<qsizetype>(xml->size())));
            if (message.isEmpty())
                return failWith(winerror::EvtMessageNotFound);
            const std::u16string text(reinterpret_cast<const char16_t*>(message.utf16()),
                                      static_cast<size_t>(message.size()));
            return copyOut(text, sizeof(char16_t), bufferSize, buffer, bufferUsed);
        } catch (const std::bad_alloc&) {
            return failWith(winerror::NotEnoughMemory);
        }
    }

    // Closing a query leaves its events usable, because each holds its part. Closing the same
    // handle a second time gives InvalidHandle as long as no newer object has taken the address.
    bool close(EVT_HANDLE object) override {
        std::unique_ptr<HandleObject> released;
        {
            const std::unique_lock lock(mutex_);
            const auto it = handles_.find(object);
            if (it == handles_.end())
                return failWith(winerror::InvalidHandle);
            released = std::move(it->second);
            handles_.erase(it);
        }
        return true; // the object goes with `released`, outside the lock
    }

    std::uint32_t lastError() const override { return lastErrorCode; }

private:
    // Makes the query's current part one with events left; false when none is left.
    static bool loadPart(QueryObject& query) {
        // A loop rather than a single test, so that parts without events are passed over.
        while (!query.part || query.taken >= query.part->eventCount()) {
            if (query.loaded >= query.end - query.first)
                return false;
            // `loaded` counts upwards in both directions: for the range [2, 5) a forward query
            // reads parts 2, 3, 4 and a reverse one 4, 3, 2.
            const std::int64_t index =
                query.reverse ? query.end - 1 - query.loaded : query.first + query.loaded;
            ++query.loaded;
            query.part = query.file->part(index);
            query.taken = 0;
            if (!query.part) {
                // Marks the range as used up, so later calls stop at once instead of trying the
                // parts behind the unreadable one.
                query.loaded = query.end - query.first; // the file can no longer be read
                return false;
            }
        }
        return true;
    }

    EVT_HANDLE openQuery(EVT_HANDLE session, const char16_t* path, const char16_t* query,
                         std::uint32_t flags) {
        // No remote sessions: any session handle is not one of ours.
        if (session) {
            failWith(winerror::InvalidHandle);
            return nullptr;
        }
        // With neither direction flag set, the query runs forward.
        const bool forward = flags & EvtQueryForwardDirection;
        const bool reverse = flags & EvtQueryReverseDirection;
        if (!path || (forward && reverse) ||
            (flags & ~std::uint32_t(EvtQueryChannelPath | EvtQueryFilePath |
                                    EvtQueryForwardDirection | EvtQueryReverseDirection))) {
            failWith(winerror::InvalidParameter);
            return nullptr;
        }
        // Only whole files can be read here, and only all of their events.
        if (!(flags & EvtQueryFilePath) || (flags & EvtQueryChannelPath) ||
            (query && QStringView(query) != u"*")) {
            failWith(winerror::NotSupported);
            return nullptr;
        }
        const QString fileName = QString::fromUtf16(path);
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal before the
        // regular-file check turns it away. The descriptor closes when this function returns, so
        // an opened file that reads later must not rely on this number.
        const FileDescriptor checked(::open(NativeFileName(fileName).constData(),
                                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (const std::uint32_t reason = unreadableReason(fileName, checked)) {
            failWith(reason);
            return nullptr;
        }
        // Used when the opener returns null without setting a code of its own.
        std::uint32_t error = winerror::FileCorrupt;
        std::shared_ptr<EventFile> file = opener_(checked.get(), fileName, error);
        if (!file) {
            failWith(error);
            return nullptr;
        }
        auto result = std::make_unique<QueryObject>();
        result->file = std::move(file);
        // The part count is taken once, at opening, and fixes the range; `first` stays 0.
        result->end = result->file->partCount();
        result->reverse = reverse;
        return add(std::move(result));
    }

    // Writes text plus NUL if it fits, and always reports the size needed, counted in units of
    // `unitBytes` (bytes for EvtRender, characters for EvtFormatMessage).
    static bool copyOut(const std::u16string& text, std::uint32_t unitBytes,
                        std::uint32_t bufferSize, void* buffer, std::uint32_t* bufferUsed) {
        // Worked out in 64 bits so that a long text cannot wrap. Five UTF-16 units plus the NUL
        // need 12 in bytes (unitBytes 1) and 6 in characters (unitBytes 2); a surrogate pair
        // counts as two.
        const std::uint64_t needed =
            (std::uint64_t(text.size()) + 1) * sizeof(char16_t) / unitBytes;
        if (needed > UINT32_MAX)
            return failWith(winerror::InvalidData);
        *bufferUsed = static_cast<std::uint32_t>(needed);
        // `bufferUsed` is already set, so the caller knows how much to allocate. As at least the
        // NUL is needed, a null buffer of size 0 leaves here before anything is written to it.
        if (bufferSize < needed)
            return failWith(winerror::InsufficientBuffer);
        char16_t* out = static_cast<char16_t*>(buffer);
        std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
        out[text.size()] = u'\0';
        return true;
    }

    EVT_HANDLE add(std::unique_ptr<HandleObject> object) {
        // The handle is the object's address, so it must be read before ownership moves into the
        // table. The value can turn up again for a new object once this one is closed.
        EVT_HANDLE handle = object.get();
        const std::unique_lock lock(mutex_);
        handles_.emplace(handle, std::move(object));
        return handle;
    }

    // Null for an unknown handle and for one of the wrong kind, such as an event passed where a
    // query is expected. The pointer is used after the shared lock ends and stays valid until the
    // handle is closed.
    template <typename T> T* find(EVT_HANDLE handle) {
        const std::shared_lock lock(mutex_);
        const auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : dynamic_cast<T*>(it->second.get());
    }

    const EventFileOpener opener_;
    std::shared_mutex mutex_;
    std::unordered_map<EVT_HANDLE, std::unique_ptr<HandleObject>> handles_;
};

// Null means the default instance. It is a plain pointer without a lock, so it must not be
// switched while other threads make Evt* calls.
EventLogApi* currentApi = nullptr;

// The ';' closing a reference that starts at `amp`, or -1; references are short.
qsizetype entityEnd(const QString& text, qsizetype amp) {
    const qsizetype semi = text.indexOf(u';', amp + 1);
    // The limit allows 11 characters between '&' and ';', enough for "&#x10FFFF;" with its 8. It
    // keeps a bare '&' from pairing with a semicolon far along in the text.
    return semi >= 0 && semi - amp <= 12 ? semi : -1;
}

// Decodes the five predefined entities and numeric character references; anything else
// is left as written.
QString decodeXmlText(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype amp = text.indexOf(u'&', pos);
        if (amp < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, amp - pos);
        const qsizetype semi = entityEnd(text, amp);
        // Without a closing ';' the name stays empty, matches none of the cases below and leaves
        // the '&' as written.
        const QStringView name =
            semi < 0 ? QStringView() : QStringView(text).mid(amp + 1, semi - amp - 1);
        QString decoded;
        if (name == u"amp")
            decoded = QStringLiteral("&");
        else if (name == u"lt")
            decoded = QStringLiteral("<");
        else if (name == u"gt")
            decoded = QStringLiteral(">");
        else if (name == u"quot")
            decoded = QStringLiteral("\"");
        else if (name == u"apos")
            decoded = QStringLiteral("'");
        else if (name.size() > 1 && name[0] == u'#') {
            // For "&#x41;" the name is "#x41": the digits after the x, read as base 16, give 65,
            // the letter A, just as "&#65;" does in base 10. Zero and values above the Unicode
            // maximum are left as written.
            bool ok = false;
            const uint code = (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                   : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t point = code;
                decoded = QString::fromUcs4(&point, 1);
            }
        }
        // Just the '&' is copied and the scan resumes right behind it, because a real reference
        // may start before the semicolon found. In "a & b &lt;" the first '&' pairs with the last
        // ';' and fails, yet "&lt;" is still decoded.
        if (decoded.isNull()) {
            out += u'&';
            pos = amp + 1;
        } else {
            out += decoded;
            pos = semi + 1;
        }
    }
    return out;
}

} // namespace

std::uint32_t EvtGetLastError() {
    return CurrentEventLogApi().lastError();
}

QString SystemErrorMessage(std::uint32_t code) {
    struct Entry {
        std::uint32_t code;
        const char* text;
    };
    static constexpr Entry table[] = {
        {0, "The operation completed successfully."},
        {1, "Incorrect function."},
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {4, "The system cannot open the file."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough memory resources are available to process this command."},
        {13, "The data is invalid."},
        {30, "The system cannot read from the specified device."},
        {50, "The request is not supported."},
        {87, "The parameter is incorrect."},
        {122, "The data area passed to a system call is too small."},
        {206, "The filename or extension is too long."},
        {259, "No more data is available."},
        {1392, "The file or directory is corrupted and unreadable."},
        {15027, "The event carries no message of its own."},
    };
    // A code missing from the table still gets a text with its number, so callers have something
    // to show for any code. The entries are read as Latin-1.
    for (const Entry& entry : table) {
        if (entry.code == code)
            return QString::fromLatin1(entry.text) + QStringLiteral("\r\n");
    }
    return QStringLiteral("Unknown error %1.\r\n").arg(code);
}

QString CarriedEventMessage(const QString& eventXml) {
    // The search for the message starts at RenderingInfo, so a Message element earlier in the
    // event is not taken for it.
    const qsizetype info = eventXml.indexOf(u"<RenderingInfo");
    if (info < 0)
        return {};
    qsizetype open = eventXml.indexOf(u"<Message", info);
    // Skip elements that merely start with the name, such as <MessageId>.
    while (open >= 0) {
        // 8 is the length of "<Message". The character behind it decides: '>', '/' or a space ends
        // the name, while the 'I' of "<MessageId>" sends the search on.
        const qsizetype after = open + 8;
        if (after < eventXml.size() &&
            (eventXml[after] == u'>' || eventXml[after] == u'/' || eventXml[after].isSpace()))
            break;
        open = eventXml.indexOf(u"<Message", after);
    }
    if (open < 0)
        return {};
    // A tag closed in itself, "<Message/>", has no text. The look at the character before '>'
    // stays within the string, since at least "<Message" precedes it.
    const qsizetype tagEnd = eventXml.indexOf(u'>', open);
    if (tagEnd < 0 || eventXml[tagEnd - 1] == u'/')
        return {};
    const qsizetype close = eventXml.indexOf(u"</Message>", tagEnd + 1);
    if (close < 0)
        return {};
    return decodeXmlText(eventXml.mid(tagEnd + 1, close - tagEnd - 1));
}

EventLogApi& DefaultEventLogApi() {
    // Built on the first call, which C++ makes thread-safe for a local static, and shared by all
    // threads from then on.
    static const std::unique_ptr<EventLogApi> api =
        MakeFileEventLogApi([](int fd, const QString&, std::uint32_t& error) {
            return evtx::OpenEventFile(fd, evtx::Faults{}, error);
        });
    return *api;
}

std::unique_ptr<EventLogApi> MakeFileEventLogApi(EventFileOpener opener) {
    return std::make_unique<FileEventLogApi>(std::move(opener));
}

EventLogApi& CurrentEventLogApi() {
    return currentApi ? *currentApi : DefaultEventLogApi();
}

std::int64_t QueryEventCount(EVT_HANDLE resultSet) {
    return CurrentEventLogApi().eventCount(resultSet);
}

std::int64_t QueryPartCount(EVT_HANDLE resultSet) {
    return CurrentEventLogApi().partCount(resultSet);
}

EVT_HANDLE QueryParts(EVT_HANDLE resultSet, std::int64_t first, std::int64_t count) {
    return CurrentEventLogApi().queryParts(resultSet, first, count);
}

std::shared_ptr<EventFile> QueryFile(EVT_HANDLE resultSet) {
    return CurrentEventLogApi().queryFile(resultSet);
}

// Scopes may nest, each restoring the instance it found, so they must end in the reverse order of
// their creation. The API passed in must outlive the scope. Handles belong to the instance that
// issued them and should be closed while it is current.
ScopedEventLogApi::ScopedEventLogApi(EventLogApi& api) : previous_(currentApi) {
    currentApi = &api;
}

ScopedEventLogApi::~ScopedEventLogApi() {
    currentApi = previous_;
}

} // namespace rillview

// The instance is looked up anew on each call here and in the functions below, so a handle goes to
// whichever one is current at that moment, not to the one that created it.
EVT_HANDLE EvtQuery(EVT_HANDLE session, const char16_t* path, const char16_t* query,
                    std::uint32_t flags) {
    return rillview::CurrentEventLogApi().query(session, path, query, flags);
}

bool EvtNext(EVT_HANDLE resultSet, std::uint32_t eventsSize, EVT_HANDLE* events,
             std::uint32_t timeout, std::uint32_t flags, std::uint32_t* returned) {
    return rillview::CurrentEventLogApi().next(resultSet, eventsSize, events, timeout, flags,
                                               returned);
}

bool EvtRender(EVT_HANDLE context, EVT_HANDLE fragment, std::uint32_t flags,
               std::uint32_t bufferSize, void* buffer, std::uint32_t* bufferUsed,
               std::uint32_t* propertyCount) {
    return rillview::CurrentEventLogApi().render(context, fragment, flags, bufferSize, buffer,
                                                 bufferUsed, propertyCount);
}

bool EvtFormatMessage(EVT_HANDLE publisherMetadata, EVT_HANDLE event, std::uint32_t messageId,
                      std::uint32_t valueCount, const void* values, std::uint32_t flags,
                      std::uint32_t bufferSize, char16_t* buffer, std::uint32_t* bufferUsed) {
    return rillview::CurrentEventLogApi().formatMessage(publisherMetadata, event, messageId,
                                                        valueCount, values, flags, bufferSize,
                                                        buffer, bufferUsed);
}

bool EvtClose(EVT_HANDLE object) {
    return rillview::CurrentEventLogApi().close(object);
}
