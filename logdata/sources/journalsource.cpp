/*
 * Reads a systemd journal and turns its entries into lines of text in a spool, which the rest of
 * the program then reads like any other log. OpenJournal starts the log's work and waits on a
 * promise until the journal has opened or failed, so a failure to open is thrown to its caller,
 * while a later one ends up in the spool. The work itself opens the journal, sets its matches,
 * writes the past entries, and then, unless a single file was asked for, waits for changes and
 * writes what they added. The remaining functions recognise journal files, name queries and list
 * units.
 */
#include "logdata/sources/journalsource.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include "logdata/sources/journalformat.h"
#include "platform/errors.h"
#include "platform/filename.h"

namespace rillview {

namespace {

// Rendered text is gathered up to about this size before it goes to the spool, so that small
// entries do not each cost a write.
constexpr std::size_t kFlushBytes = std::size_t(1) << 20;
// Readers are told after this much, while the past entries are written.
constexpr std::size_t kNoticeBytes = std::size_t(8) << 20;
constexpr int kEntriesPerStopCheck = 4096;
// The message of a core dump, which -u matches with the unit it names.
constexpr const char* kCoredumpMessageId = "fc2e22bc6ee647b6b90729ab34a250b1";
const char* const kSystemFolders[] = {"/var/log/journal", "/run/log/journal"};

// Takes a positive errno value. The sd-journal calls return it negated, so callers flip the sign
// first.
QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the journal it holds.
class JournalHandle {
public:
    JournalHandle() = default;
    ~JournalHandle() {
        if (journal_)
            sd_journal_close(journal_);
    }
    // A copy would close the same journal a second time.
    JournalHandle(const JournalHandle&) = delete;
    JournalHandle& operator=(const JournalHandle&) = delete;
    // For the sd_journal_open calls to fill. Use it on an empty handle only, as a journal already
    // held would be overwritten without being closed.
    sd_journal** out() { return &journal_; }
    sd_journal* get() const { return journal_; }

private:
    sd_journal* journal_ = nullptr;
};

// Journal files under `folder`, and whether any of them (or a folder on the way) may not be read.
struct FolderLook {
    int readable = 0;   // journal files
    int unreadable = 0; // journal files and folders
};
// A folder that does not exist gives zero for both counts, so callers can tell "nothing there"
// from "not allowed".
FolderLook LookInto(const QString& folder) {
    FolderLook look;
    if (!QFileInfo(folder).isDir())
        return look;
    // Listing a folder takes the read right and reaching its files the search right, so lacking
    // either counts as unreadable.
    if (::access(NativeFileName(folder).constData(), R_OK | X_OK) != 0) {
        ++look.unreadable;
        return look;
    }
    QDirIterator it(folder, {QStringLiteral("*.journal"), QStringLiteral("*.journal~")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const bool readable = ::access(NativeFileName(it.next()).constData(), R_OK) == 0;
        ++(readable ? look.readable : look.unreadable);
    }
    // The files of a closed subfolder never turn up in the search above. Counting the folder
    // itself keeps that case apart from an empty journal: one closed subfolder and nothing else
    // gives readable 0 and unreadable 1, which callers report as a missing right. Only direct
    // subfolders are looked at here.
    QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot);
    while (dirs.hasNext())
        if (::access(NativeFileName(dirs.next()).constData(), R_OK | X_OK) != 0)
            ++look.unreadable;
    return look;
}

QString NoRightText(const QString& what) {
    return QStringLiteral("You may not read %1: its files belong to the groups systemd-journal and "
                          "adm. A member of one of them (or root) can read it.")
        .arg(what);
}

// Why the journal opened holds nothing to read, or empty when it does.
QString EmptyJournalProblem(sd_journal* journal, const JournalQuery& query) {
    // A single file that cannot be read already fails in the open, so there is nothing more to
    // find out.
    if (query.where == JournalQuery::Where::File)
        return QString();
    if (query.where == JournalQuery::Where::Folder) {
        const FolderLook look = LookInto(query.path);
        // One readable file is enough; unreadable ones beside it are not reported.
        if (look.readable > 0)
            return QString();
        if (look.unreadable > 0)
            return NoRightText(
                QStringLiteral("the journal in \"%1\"").arg(DisplayFileName(query.path)));
        return QStringLiteral("\"%1\" holds no journal files.").arg(DisplayFileName(query.path));
    }
    if (sd_journal_has_persistent_files(journal) > 0 || sd_journal_has_runtime_files(journal) > 0)
        return QString();
    FolderLook look;
    for (const char* folder : kSystemFolders) {
        const FolderLook part = LookInto(QString::fromLatin1(folder));
        look.readable += part.readable;
        look.unreadable += part.unreadable;
    }
    if (look.unreadable > 0)
        return NoRightText(QStringLiteral("the system journal"));
    return QStringLiteral("This machine has no systemd journal: neither /var/log/journal nor "
                          "/run/log/journal holds a journal file.");
}

// Opens the journal the query names, its matches set. Throws FileError saying why it cannot.
void OpenQuery(const JournalQuery& query, JournalHandle& handle) {
    int result = 0;
    QString what;
    switch (query.where) {
    case JournalQuery::Where::System:
        result = sd_journal_open(handle.out(), SD_JOURNAL_LOCAL_ONLY);
        what = QStringLiteral("the system journal");
        break;
    case JournalQuery::Where::Folder:
        result = sd_journal_open_directory(handle.out(), NativeFileName(query.path).constData(), 0);
        what = QStringLiteral("the journal in \"%1\"").arg(DisplayFileName(query.path));
        break;
    case JournalQuery::Where::File: {
        const QByteArray name = NativeFileName(query.path);
        // The list must end in a null pointer, and the name must live until the call returns.
        const char* paths[] = {name.constData(), nullptr};
        result = sd_journal_open_files(handle.out(), paths, 0);
        what = QStringLiteral("the journal file \"%1\"").arg(DisplayFileName(query.path));
        break;
    }
    }
    if (result < 0) {
        if (result == -EACCES || result == -EPERM)
            throw FileError(NoRightText(what));
        throw FileError(QStringLiteral("Cannot open %1: %2.").arg(what, SystemText(-result)));
    }
    // A successful open does not prove that there is anything to read: the library can open a
    // journal whose files are missing or closed to this user.
    const QString problem = EmptyJournalProblem(handle.get(), query);
    if (!problem.isEmpty())
        throw FileError(problem);
    // Fields of any size are read whole, as journalctl shows them.
    sd_journal_set_data_threshold(handle.get(), 0);
    const auto match = [&](const QString& term) {
        const QByteArray bytes = term.toUtf8();
        return sd_journal_add_match(handle.get(), bytes.constData(), std::size_t(bytes.size()));
    };
    // Matches on different fields added in a row must all hold, so the terms of one call form one
    // group. A disjunction between two groups makes either of them enough.
    const auto matched = [&](std::initializer_list<QString> terms) {
        for (const QString& term : terms)
            if (match(term) < 0)
                throw FileError(QStringLiteral("Cannot select %1 in %2.").arg(term, what));
    };
    if (!query.unit.isEmpty()) {
        const QString unit = FullUnitName(query.unit);
        // The unit's own entries, systemd's about it, its core dumps, and those logged for it.
        matched({QStringLiteral("_SYSTEMD_UNIT=") + unit});
        sd_journal_add_disjunction(handle.get());
        matched({QStringLiteral("UNIT=") + unit, QStringLiteral("_PID=1")});
        sd_journal_add_disjunction(handle.get());
        matched({QStringLiteral("MESSAGE_ID=") + QLatin1StringView(kCoredumpMessageId),
                 QStringLiteral("COREDUMP_UNIT=") + unit, QStringLiteral("_UID=0")});
        sd_journal_add_disjunction(handle.get());
        matched({QStringLiteral("OBJECT_SYSTEMD_UNIT=") + unit, QStringLiteral("_UID=0")});
        // Makes the boot match apply to all four groups together. Without it the boot would be one
        // more term of the last group, and the other three would let in entries of every boot.
        if (!query.boot.isEmpty())
            sd_journal_add_conjunction(handle.get());
    }
    if (!query.boot.isEmpty())
        matched({QStringLiteral("_BOOT_ID=") + query.boot});
}

// Renders the entries after the journal's position into the spool; false when the spool stopped,
// the journal failed (the spool then says why) or the owner asked to stop.
class Renderer {
public:
    Renderer(sd_journal* journal, Spool& spool, const StopSignal& stop)
        : journal_(journal), spool_(spool), stop_(stop) {
        // The room beyond the flush size lets the entry that crosses it fit, as a rule, without
        // the buffer growing. Clearing the string after a flush keeps its storage for the next
        // round.
        out_.reserve(kFlushBytes + 64 * 1024);
    }

    // Can be called again after it returned true: the journal keeps its position, so the next call
    // goes on with the entries added since. The count starts at 0, so each call checks for a stop
    // before its first entry.
    bool Drain() {
        for (int entries = 0;; ++entries) {
            if (entries % kEntriesPerStopCheck == 0 && stop_.Requested())
                return false;
            const int next = sd_journal_next(journal_);
            if (next < 0)
                return Failed(next);
            if (next == 0)
                break;
            if (!Render())
                return false;
            if (out_.size() >= kFlushBytes && !Flush(false))
                return false;
        }
        return Flush(true);
    }
    bool RenderedAny() const { return spool_.Size() > 0 || !out_.empty(); }
    // Goes straight to the spool, past the gathered text, so the order holds only while that is
    // empty, as it is after a Drain that returned true.
    bool Write(std::string_view text) { return spool_.Write(text.data(), text.size()); }
    // Takes a negative errno value, and returns false so that callers can pass the result straight
    // on.
    bool Failed(int error) {
        spool_.Stop(QStringLiteral("Reading %1 failed: %2. The lines so far stay.")
                        .arg(DisplayFileName(spool_.label()), SystemText(-error)));
        return false;
    }

private:
    bool Render() {
        // The entry is reused, and Take keeps the first value of a name, so fields left from the
        // entry before would hide the new ones.
        entry_.Clear();
        sd_journal_get_realtime_usec(journal_, &entry_.realtimeUs);
        std::uint64_t monotonic = 0;
        sd_id128_t boot{};
        char bootText[SD_ID128_STRING_MAX] = {};
        if (sd_journal_get_monotonic_usec(journal_, &monotonic, &boot) >= 0)
            sd_id128_to_string(boot, bootText);
        const void* data = nullptr;
        std::size_t length = 0;
        sd_journal_restart_data(journal_);
        // The library's data lasts only until the next call on the journal; Take copies the fields
        // it keeps.
        while (sd_journal_enumerate_available_data(journal_, &data, &length) > 0)
            entry_.Take(std::string_view(static_cast<const char*>(data), length));
        writer_.Append(out_, entry_, bootText);
        return true;
    }

    // Writing and telling readers are counted apart. With flushes of at least 1 MiB, readers hear
    // of new text by the eighth at the latest; `always` tells them at once of whatever is left,
    // but not when nothing was written since the last notice.
    bool Flush(bool always) {
        if (!out_.empty()) {
            if (!spool_.Write(out_.data(), out_.size()))
                return false;
            unnoticed_ += out_.size();
            out_.clear();
        }
        if (unnoticed_ > 0 && (always || unnoticed_ >= kNoticeBytes)) {
            unnoticed_ = 0;
            spool_.Notify();
        }
        return true;
    }

    sd_journal* journal_;
    Spool& spool_;
    const StopSignal& stop_;
    // Remembers the boot of the last entry, so one renderer must serve the whole run for a change
    // of boot to show between two drains.
    JournalLineWriter writer_;
    JournalEntry entry_;
    std::string out_;
    // Bytes written to the spool since readers were last told.
    std::size_t unnoticed_ = 0;
};

// Waits for the journal to change, or the owner to stop; false when it should end.
bool WaitForChange(sd_journal* journal, int fd, const StopSignal& stop, Renderer& renderer) {
    const int events = sd_journal_get_events(journal);
    std::uint64_t until = std::uint64_t(-1);
    sd_journal_get_timeout(journal, &until);
    // Without a deadline from the library, poll waits with no limit.
    int ms = -1;
    if (until != quint64(-1)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const quint64 nowUs = quint64(now.tv_sec) * 1'000'000 + quint64(now.tv_nsec) / 1000;
        // The deadline is an absolute time on the monotonic clock. The rest is rounded up so that
        // poll does not wake before it: 1500 us give (1500 + 999) / 1000 = 2 ms. A deadline
        // already past gives 0, and one wait lasts at most a minute.
        ms = until > nowUs ? int(std::min<quint64>((until - nowUs + 999) / 1000, 60'000)) : 0;
    }
    // The second descriptor lets a request to stop end the wait.
    pollfd waits[2] = {{fd, short(events < 0 ? POLLIN : events), 0}, {stop.fd(), POLLIN, 0}};
    if (::poll(waits, 2, ms) < 0 && errno != EINTR)
        return renderer.Failed(-errno);
    if (stop.Requested())
        return false;
    // Needed after each wake-up: it takes in the pending changes and resets the descriptor, which
    // would otherwise stay ready and turn the wait into a busy loop.
    const int change = sd_journal_process(journal);
    if (change < 0)
        return renderer.Failed(change);
    return true;
}

// Settles `opened` exactly once, with a value or an exception, because OpenJournal blocks on it.
void RenderJournal(const JournalQuery& query, Spool& spool, const StopSignal& stop,
                   std::promise<void>& opened) {
    // sd-journal wants its object used by the thread that made it, for its whole life.
    JournalHandle handle;
    int fd = -1;
    try {
        OpenQuery(query, handle);
        if (query.where != JournalQuery::Where::File) {
            // Asked before the first read, so that no change after it goes unnoticed.
            fd = sd_journal_get_fd(handle.get());
            if (fd < 0)
                throw FileError(QStringLiteral("Cannot follow %1: %2.")
                                    .arg(DisplayFileName(spool.label()), SystemText(-fd)));
        }
        // Puts the position before the first entry; the first step of Drain then moves onto it.
        sd_journal_seek_head(handle.get());
    } catch (...) {
        opened.set_exception(std::current_exception());
        return;
    }
    opened.set_value();
    Renderer renderer(handle.get(), spool, stop);
    // On false the spool has already stopped or the owner wants an end, so nothing more is
    // written.
    if (!renderer.Drain())
        return;
    if (!renderer.RenderedAny() && !renderer.Write(JournalLineWriter::NoEntriesLine()))
        return;
    spool.SetCatchingUp(false);
    // Only a single file leaves the descriptor at -1. It is not followed, so its log ends here.
    if (fd < 0) {
        spool.End(QStringLiteral("The journal file %1 was read to its end.")
                      .arg(DisplayFileName(query.path)));
        return;
    }
    while (WaitForChange(handle.get(), fd, stop, renderer))
        if (!renderer.Drain())
            return;
}

} // namespace

bool IsJournalHead(QByteArrayView head) {
    // A head shorter than the eight bytes does not match.
    return head.startsWith(QByteArrayView("LPKSHHRH"));
}

bool IsJournalFile(const QString& path) {
    // Without O_NONBLOCK, opening a named pipe would hang until something wrote to it. The check
    // for a regular file then rules the pipe out.
    const int fd = ::open(NativeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    char head[8] = {};
    const bool journal = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                         ::pread(fd, head, sizeof head, 0) == sizeof head &&
                         IsJournalHead(QByteArrayView(head, sizeof head));
    ::close(fd);
    return journal;
}

QString CurrentBootId() {
    sd_id128_t boot{};
    // On failure the empty result equals no boot a query names, so JournalLabel spells out the id
    // instead.
    if (sd_id128_get_boot(&boot) < 0)
        return QString();
    char text[SD_ID128_STRING_MAX] = {};
    return QString::fromLatin1(sd_id128_to_string(boot, text));
}

QString FullUnitName(const QString& unit) {
    // A dot anywhere counts as a suffix: "ssh" becomes "ssh.service", while "ssh.socket" stays as
    // it is.
    return unit.contains('.') ? unit : unit + QStringLiteral(".service");
}

QString JournalLabel(const JournalQuery& query) {
    QString label =
        query.where == JournalQuery::Where::System ? QStringLiteral("system journal") : query.path;
    if (!query.boot.isEmpty())
        label += query.boot == CurrentBootId() ? QStringLiteral(", this boot")
                                               : QStringLiteral(", boot ") + query.boot;
    if (!query.unit.isEmpty())
        label += QStringLiteral(", ") + FullUnitName(query.unit);
    return label;
}

SharedOpener OpenJournal(const JournalQuery& query, const SpoolName& name) {
    auto spool = std::make_unique<Spool>(name.path, JournalLabel(query));
    // Set before the log gets the spool, so that readers do not take the first lines for the whole
    // past.
    spool->SetCatchingUp(true);
    // Shared between this function and the job, so it lives until both are done with it.
    auto opened = std::make_shared<std::promise<void>>();
    std::future<void> open = opened->get_future();
    auto log = std::make_shared<SpooledLog>(
        std::move(spool),
        [query, opened](Spool& into, const StopSignal& stop) {
            RenderJournal(query, into, stop, *opened);
        },
        name.keep);
    open.get(); // throws what the open threw; the log then stops its thread as it goes
    return SpoolOpener(std::move(log));
}

// Lists the units of every boot, whatever boot or unit the query names. Throws FileError when the
// journal cannot be opened, but gives an empty list when the lookup itself fails.
QStringList JournalUnits(const JournalQuery& query) {
    JournalQuery all = query;
    all.boot.clear();
    all.unit.clear();
    JournalHandle handle;
    OpenQuery(all, handle);
    QStringList units;
    if (sd_journal_query_unique(handle.get(), "_SYSTEMD_UNIT") < 0)
        return units;
    const void* data = nullptr;
    std::size_t length = 0;
    // Each value comes as "NAME=value"; sizeof also counts the closing NUL, hence the minus one.
    // "_SYSTEMD_UNIT=ssh.service" yields "ssh.service", and an empty value is skipped.
    constexpr std::size_t kPrefix = sizeof("_SYSTEMD_UNIT=") - 1;
    SD_JOURNAL_FOREACH_UNIQUE(handle.get(), data, length) {
        if (length > kPrefix)
            units << QString::fromUtf8(static_cast<const char*>(data) + kPrefix,
                                       qsizetype(length - kPrefix));
    }
    units.sort();
    units.removeDuplicates();
    return units;
}

} // namespace rillview
