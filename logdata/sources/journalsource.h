#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "logdata/sources/spool.h"

namespace rillview {

// Which journal to show, and which of its entries: as `journalctl` with `-b` and `-u` chooses.
struct JournalQuery {
    enum class Where { System, Folder, File };
    Where where = Where::System; // the machine's journal, a folder of journal files, one file
    QString path;                // the folder or the file
    QString boot;                // 32 hex digits: that boot's entries alone; empty: every boot
    QString unit;                // a system unit's entries alone ("ssh" is "ssh.service")
};

// The journal's own file signature, found by the file's first bytes whatever its name.
bool IsJournalFile(const QString& path);
bool IsJournalHead(QByteArrayView head);
// The current boot of this machine, as 32 hex digits; empty when it cannot be read.
QString CurrentBootId();
// The unit name as journalctl completes it: a name without a type is a service.
QString FullUnitName(const QString& unit);
// How the log is named where a file's path would stand: "system journal", "system journal, this
// boot, ssh.service", or the folder's or file's path.
QString JournalLabel(const JournalQuery& query);

// Renders the journal's entries into a new spool at `spool` on a thread of its own, as
// `journalctl -o short-iso-precise` prints them. The machine's journal and a folder are then
// followed through sd-journal's change notification, and their log never ends; a single file
// ends when it was read whole. Throws FileError saying why when there is no journal or it may
// not be read. The arrival stays "catching up" until what was there at the open is written.
SharedOpener OpenJournal(const JournalQuery& query, const SpoolName& spool);

// The system units that have entries in the journal the query names, sorted (its boot and unit
// are not looked at). Throws FileError as OpenJournal does.
QStringList JournalUnits(const JournalQuery& query);

} // namespace rillview
