#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <set>

#include "platform/readonlyfile.h"

namespace rillview {

class FileLock;
class ScratchFolder;

// A scratch file's name, held by the log that shows it (a converted event log, the unpacked copy
// of a compressed log, a spool). A name of its own is removed with its file when the last holder
// lets it go; a specified name (temp.csv, temp.log) stays on disk, as it always has, and is free
// again for the next log that needs it. Safe to let go on any thread.
class ScratchName {
public:
    ~ScratchName();
    ScratchName(const ScratchName&) = delete;
    ScratchName& operator=(const ScratchName&) = delete;

    const QString& path() const { return path_; }
    // Whether this is one of the specified names rather than one of its own.
    bool specified() const { return specified_; }

    // The file as its writer left it, taken when the writer is done; a file that differs later
    // was changed by someone else and is no longer the log that was written.
    void NoteWritten(const FileIdentity& written) { written_ = written; }
    const FileIdentity& written() const { return written_; }
    bool ChangedSinceWritten() const;

private:
    friend class ScratchFolder;
    ScratchName(std::shared_ptr<ScratchFolder> folder, QString path, bool specified);

    std::shared_ptr<ScratchFolder> folder_; // keeps the folder's locks while the name is held
    QString path_;
    bool specified_;
    FileIdentity written_;
};
using SharedScratchName = std::shared_ptr<ScratchName>;

// The scratch files of one data folder, and the one place their names come from. The specified
// names belong to one process at a time: the one that holds the lock file temp.lock in the
// folder, taken when a name is first needed and kept while the folder is in use. In that process
// the first log that needs temp.csv or temp.log gets it; every other log, and every log of every
// other process, gets a name of its own, temp-<pid>-<n> with the same extension, whose process
// holds the lock file temp-<pid>.lock while it runs. What processes that died left behind (their
// own names, their part files) is removed when a process takes the folder up.
class ScratchFolder : public std::enable_shared_from_this<ScratchFolder> {
public:
    // The folder as this process uses it: one for every caller of the same folder (which ends in
    // '/'). The first call cleans up after processes that died.
    static std::shared_ptr<ScratchFolder> Of(const QString& folder);
    // A start of its own over the folder, as another process would take it up: it cleans up, and
    // it competes for the specified names with the other instances.
    static std::shared_ptr<ScratchFolder> Start(const QString& folder);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder, ending in '/'.
    const QString& path() const { return folder_; }
    // `specifiedName` ("temp.csv") when this instance holds the folder's lock and no log holds
    // that name; else a name of its own with the same extension. Throws FileError when the folder
    // cannot hold a file at all.
    SharedScratchName Claim(const QString& specifiedName);
    // Always a name of its own, ending in `suffix` (".log"). Throws FileError.
    SharedScratchName ClaimOwn(const QString& suffix);
    // Whether this instance holds the specified names.
    bool HoldsSpecifiedNames() const;

    static constexpr const char* kLockName = "temp.lock";

    // Removes what processes that died left in `folder`: their own names and their lock files.
    static void RemoveLeftovers(const QString& folder);

private:
    explicit ScratchFolder(QString folder);
    void Release(const QString& path, bool specified);
    bool TakeSpecifiedLock();

    QString folder_;
    mutable std::mutex mutex_;
    std::unique_ptr<FileLock> specifiedLock_;
    std::shared_ptr<FileLock> ownLock_;
    std::set<QString> claimed_; // specified names held by a log
    friend class ScratchName;
};

} // namespace rillview
