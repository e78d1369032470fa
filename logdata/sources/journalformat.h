#pragma once

#include <QtGlobal>

#include <cstdint>

#include <ctime>
#include <string>
#include <string_view>

namespace rillview {

// One field of a journal entry as the journal holds it (bytes, not necessarily text).
struct JournalField {
    std::string bytes;
    bool present = false;
    void Set(std::string_view value) {
        bytes.assign(value);
        present = true;
    }
    void Clear() {
        bytes.clear();
        present = false;
    }
};

// The fields of one entry that its short line shows.
struct JournalEntry {
    std::uint64_t realtimeUs = 0; // the time the journal received it
    JournalField sourceRealtime, hostname, identifier, comm, pid, syslogPid, message;
    void Clear();
    // Keeps `data` ("NAME=value") when it is one of the fields above; the first of a name wins.
    void Take(std::string_view data);
};

// Writes entries as lines of text, the way `journalctl -o short-iso-precise` prints them: the
// time (the sender's own when it gave a valid one) in the local time zone with microseconds, the
// host, the identifier (SYSLOG_IDENTIFIER, else the command, else "unknown") with its process,
// and the message: its further lines indented under the first, tabs as eight spaces, colour
// sequences left out, and a message that is not printable text as its size ("[12B blob data]").
// A change of boot between entries is a line of its own ("-- Boot <id> --").
class JournalLineWriter {
public:
    // Appends the entry's line(s) to `out`, each ending in LF; nothing for an entry without a
    // message. `bootId` is its boot as 32 hex digits.
    void Append(std::string& out, const JournalEntry& entry, std::string_view bootId);
    // The line journalctl prints for a journal without entries.
    static std::string_view NoEntriesLine() { return "-- No entries --\n"; }

private:
    void AppendTime(std::string& out, quint64 us);

    std::string lastBoot_;
    std::time_t cachedSecond_ = -1;
    std::string cachedTime_; // "YYYY-MM-DDTHH:MM:SS" of cachedSecond_
    std::string cachedZone_; // "+0000"
    std::string stripped_;
};

// True for bytes that are printable UTF-8 text: no control character but tab and line feed, no
// noncharacter.
bool IsPrintableJournalText(std::string_view bytes);

// "[12B blob data]", "[1.5K blob data]": the size as journalctl gives it in place of a message.
std::string BlobText(quint64 size);

} // namespace rillview
