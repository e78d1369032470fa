#pragma once

#include <QString>

#include <optional>

#include "logdata/sources/journalsource.h"
#include "logdata/sources/packing.h"
#include "logdata/sources/scratchfolder.h"

namespace rillview {

// True for a file the viewer converts to the event CSV before showing it (an .evtx name).
bool IsEventLogFile(const QString& path);

// Where the log a document shows came from, in one place: the path the user opened (what a
// reload opens again, and what a list of recent files names), how it is read (as it is, as the
// text of a gzip log, or through a scratch file: the event CSV of an event log, the unpacked copy
// of a compressed log), the name the window shows for it, and whether it can be followed.
struct LogOrigin {
    enum class Kind {
        None,     // nothing opened
        Plain,    // read as it is (a log held in memory too)
        Gzip,     // read in place as its text
        Unpacked, // unpacked into a scratch file, read from there
        EventLog, // converted into the event CSV in a scratch file, read from there
        Stream,   // standard input or a named pipe, copied into a spool as it comes
        Journal,  // the systemd journal, rendered into a spool
        Remote,   // a file on another machine, read over SFTP
    };

    Kind kind = Kind::None;
    QString opened;                      // the path the user opened ("-", an sftp:// address)
    Packing packing = Packing::None;     // of the file opened
    QString readPath;                    // what is read: `opened`, or the scratch file in its place
    SharedScratchName scratch;           // the scratch file or spool, while this origin holds it
    QString shownName;                   // what the window names the log by
    std::optional<JournalQuery> journal; // which journal, and which of its entries

    bool ReadsScratchFile() const { return kind == Kind::Unpacked || kind == Kind::EventLog; }
    bool Converted() const { return kind == Kind::EventLog; }
    bool Compressed() const { return packing != Packing::None; }
    // A log that arrives while it is shown, into a spool of its own.
    bool Arrives() const { return kind == Kind::Stream || kind == Kind::Journal; }
    // Converted and compressed logs do not grow in place; a reload reads them again.
    bool CanFollow() const { return kind == Kind::Plain || kind == Kind::Remote || Arrives(); }
    // The scratch file was changed by someone else since it was written: it is not this log.
    bool ScratchChanged() const { return scratch && scratch->ChangedSinceWritten(); }
    // What a list of recent files may offer again: not standard input, which is read once.
    bool Reopenable() const {
        return kind != Kind::None && opened != QLatin1StringView("-") &&
               !(journal && journal->where == JournalQuery::Where::System);
    }
};

} // namespace rillview
