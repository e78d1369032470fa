/*
 * Hands out names for scratch files and cleans up after processes that ended without doing so. A
 * folder instance is taken up through Of or Start, which first removes leftovers; Claim then gives
 * a specified name or falls back to ClaimOwn. Each name keeps its folder alive and reports back
 * through Release when destroyed. Lock files tell other processes which names are in use.
 */
#include "logdata/sources/scratchfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <map>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/filelock.h"

namespace rillview {

namespace {

// Own names go up in one process, whichever instance hands them out.
std::atomic<int> ownNames{0};

qint64 ProcessId() {
    return QCoreApplication::applicationPid();
}

QString OwnLockPath(const QString& folder, qint64 pid) {
    return folder + QStringLiteral("temp-%1.lock").arg(pid);
}

// lstat does not follow links, so a dangling link counts as existing.
bool Exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

void RemovePath(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

// The lock of this process's own names in a folder, shared by every instance over it.
std::shared_ptr<FileLock> OwnLock(const QString& folder) {
    static std::mutex mutex;
    // Weak pointers, so the lock goes with the last folder instance that uses it, not at the end
    // of the process.
    static std::map<QString, std::weak_ptr<FileLock>> locks;
    const std::lock_guard guard(mutex);
    std::weak_ptr<FileLock>& slot = locks[folder];
    std::shared_ptr<FileLock> lock = slot.lock();
    if (lock)
        return lock;
    const QString path = OwnLockPath(folder, ProcessId());
    lock = FileLock::TryTake(path);
    if (!lock) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw FileError(QStringLiteral("Cannot write in %1: %2").arg(folder, reason));
    }
    slot = lock;
    return lock;
}

// "temp.csv" gives ".csv"; a name without a dot gives an empty suffix.
QString SuffixOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

} // namespace

ScratchName::ScratchName(std::shared_ptr<ScratchFolder> folder, QString path, bool specified)
    : folder_(std::move(folder)), path_(std::move(path)), specified_(specified) {}

ScratchName::~ScratchName() {
    // folder_ is destroyed only after this body, so the folder and its locks outlast the release.
    folder_->Release(path_, specified_);
}

bool ScratchName::ChangedSinceWritten() const {
    // Until a valid identity was noted there is nothing to compare with, and the answer is false.
    return written_.valid() && !(FileIdentityOf(path_) == written_);
}

ScratchFolder::ScratchFolder(QString folder) : folder_(std::move(folder)) {
    if (!folder_.endsWith(u'/'))
        folder_ += u'/';
    RemoveLeftovers(folder_);
}

// Defined here because the header only declares FileLock, and unique_ptr needs the whole type to
// delete it.
ScratchFolder::~ScratchFolder() = default;

std::shared_ptr<ScratchFolder> ScratchFolder::Of(const QString& folder) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<ScratchFolder>> folders;
    const std::lock_guard guard(mutex);
    // Keyed by the text as given, before the constructor adds a slash, so callers must spell a
    // folder alike. The mutex stays held through Start, so a second caller waits for the cleanup.
    std::weak_ptr<ScratchFolder>& slot = folders[folder];
    std::shared_ptr<ScratchFolder> shared = slot.lock();
    if (!shared) {
        shared = Start(folder);
        slot = shared;
    }
    return shared;
}

std::shared_ptr<ScratchFolder> ScratchFolder::Start(const QString& folder) {
    return std::shared_ptr<ScratchFolder>(new ScratchFolder(folder));
}

bool ScratchFolder::HoldsSpecifiedNames() const {
    const std::lock_guard guard(mutex_);
    return specifiedLock_ != nullptr;
}

// Callers hold mutex_. A failed attempt is not remembered: the next Claim tries again and may
// succeed once the other holder is gone.
bool ScratchFolder::TakeSpecifiedLock() {
    if (specifiedLock_)
        return true;
    specifiedLock_ = FileLock::TryTake(folder_ + QLatin1StringView(kLockName));
    if (!specifiedLock_)
        return false;
    // Part files of the specified names are only ever written by the lock's holder: what is
    // there now was left by one that died.
    static const QRegularExpression part(QStringLiteral("^temp\\.(csv|log)\\.[A-Za-z0-9]{6}$"));
    // "temp.log.aB3dE9" is removed, "temp.log" itself stays.
    for (const QString& name : QDir(folder_).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (part.match(name).hasMatch())
            RemovePath(folder_ + name);
    return true;
}

SharedScratchName ScratchFolder::Claim(const QString& specifiedName) {
    {
        const std::lock_guard guard(mutex_);
        // The name is noted only once the lock is held; insert reports false when another log has
        // it.
        if (TakeSpecifiedLock() && claimed_.insert(specifiedName).second)
            return SharedScratchName(
                new ScratchName(shared_from_this(), folder_ + specifiedName, true));
    }
    // Called outside the block above, because ClaimOwn locks the same mutex again.
    return ClaimOwn(SuffixOf(specifiedName));
}

SharedScratchName ScratchFolder::ClaimOwn(const QString& suffix) {
    {
        const std::lock_guard guard(mutex_);
        // The lock must be held before a name goes out, or another process's cleanup would take
        // the file for a leftover.
        if (!ownLock_)
            ownLock_ = OwnLock(folder_);
    }
    // Process 4711 asking for ".log" first gets "temp-4711-1.log".
    const QString name =
        QStringLiteral("temp-%1-%2%3").arg(ProcessId()).arg(++ownNames).arg(suffix);
    return SharedScratchName(new ScratchName(shared_from_this(), folder_ + name, false));
}

void ScratchFolder::Release(const QString& path, bool specified) {
    if (!specified) {
        RemovePath(path);
        return;
    }
    const std::lock_guard guard(mutex_);
    // claimed_ holds bare names, so the folder is cut off the path again.
    claimed_.erase(QFileInfo(path).fileName());
}

void ScratchFolder::RemoveLeftovers(const QString& folder) {
    static const QRegularExpression lockName(QStringLiteral("^temp-(\\d+)\\.lock$"));
    static const QRegularExpression ownName(QStringLiteral("^temp-(\\d+)-"));
    std::map<qint64, QStringList> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        // The lookup alone makes an entry, so a lock file without scratch files is cleaned up too.
        if (const QRegularExpressionMatch lock = lockName.match(name); lock.hasMatch())
            files[lock.captured(1).toLongLong()];
        else if (const QRegularExpressionMatch own = ownName.match(name); own.hasMatch())
            files[own.captured(1).toLongLong()].append(name);
    }
    for (const auto& [pid, names] : files) {
        // Another instance in this process may be using these files.
        if (pid == ProcessId())
            continue;
        const QString lockPath = OwnLockPath(folder, pid);
        std::unique_ptr<FileLock> lock;
        // A lock that can be taken means its process is gone. Files with no lock file at all are
        // leftovers too, since names go out only under a lock.
        if (Exists(lockPath)) {
            lock = FileLock::TryTakeExisting(lockPath);
            if (!lock)
                continue; // its process runs
        } else if (names.isEmpty()) {
            continue;
        }
        for (const QString& name : names)
            RemovePath(folder + name);
        // The lock file goes last, so the lock is held for as long as files are being removed.
        if (lock)
            lock->RemoveFile();
    }
}

} // namespace rillview
