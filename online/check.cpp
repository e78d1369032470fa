/*
 * Asks a web service for the current version on a detached thread and leaves the outcome in
 * globals. Start launches the worker, whose CheckNow restores the stored settings, decides whether
 * a request is due and passes the answer to SendAndRead. Apart from CheckDone, the result globals
 * are not atomic: they may be read once an acquire load of CheckDone gives true, since the worker
 * sets it last. Problems met on the way are gathered as text in CheckErrorText.
 */
#include "online/check.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <unistd.h>

#include <QLocale>

#include "identity/startup.h"
#include "platform/errors.h"
#include "platform/httpclient.h"

bool CheckStarted = false;
std::atomic<bool> CheckDone{false};
bool UpdateAvailable = false;
QString CurrentVersion;
QString CurrentURL;
int ShowUpdate = 1;
qint64 HowMany = 0;
QString CheckErrorText;
bool CheckErrorFlag = false;
std::optional<rillview::RegistryKey> SettingsKey;

namespace {

constexpr int RequestsPerDay = 5;
constexpr int AnnouncementsPerDay = 3;

std::atomic<int> WorkersRunning{0};

// Registered after everything the worker touches exists, so it runs before their destructors.
void AbandonRunningCheck(int status, void*) {
    if (WorkersRunning.load(std::memory_order_acquire) > 0) {
        // _exit runs no further exit handlers or static destructors, so the globals outlive the
        // worker; it also leaves stdio buffers unwritten, hence the flush first.
        std::fflush(nullptr);
        _exit(status);
    }
}

// The typeid of a reference is that of the object actually thrown, and only the last part of its
// name is kept: std::bad_alloc gives "bad_alloc". The demangled buffer comes from malloc, so free
// releases it.
QString FailureTypeName(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    return name.section(QStringLiteral("::"), -1);
}

QString FailureMessage(const std::exception& failure) {
    return QString::fromUtf8(failure.what());
}

// Throws while no key is open. CheckNow turns that into defaults when reading and into an early
// end when storing the run counter.
rillview::RegistryKey SettingsValues() {
    if (!SettingsKey)
        throw rillview::FileError(QStringLiteral("The settings key is not open."));
    return SettingsKey->SubKey(QStringLiteral("Settings"));
}

// The dots are dropped before parsing: "2.10.3" is tested as 2103 and passes, while "2.1b", an
// empty text or a number beyond 64 bits fails.
bool IsDecimalInteger(QString text) {
    text.remove('.');
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

} // namespace

// SendAndRead tests the flag before using an answer, so any message still held by then, even one
// from an earlier step, keeps the answer from being used.
void AddCheckError(const QString& message) {
    if (rillview::TrimBlanksAndControls(message).isEmpty())
        return;
    CheckErrorFlag = true;
    if (!CheckErrorText.isEmpty())
        CheckErrorText += QStringLiteral("\r\r");
    CheckErrorText += message;
}

void ClearCheckErrors() {
    CheckErrorText.clear();
    CheckErrorFlag = false;
}

QString rillview::SettingsKeyPath(const QString& digest) {
    return QStringLiteral("SOFTWARE\\Microsoft\\VS\\ServiceModules\\") + digest;
}

// Works before a check has opened SettingsKey by opening the key for this one write. Only the
// stored setting changes, not the ShowUpdate global.
void rillview::SaveShowUpdate(int value) {
    const rillview::RegistryKey key =
        SettingsKey ? *SettingsKey
                    : rillview::RegistryKey::Open(rillview::SettingsKeyPath(Md5Hex(AppName)), true);
    key.SubKey(QStringLiteral("Settings")).WriteInteger(QStringLiteral("ShowUpdate"), value);
}

// CheckNow compares this text with the stored one to tell whether the day has changed, so a
// different system date format in a later run also looks like a new day.
QString rillview::ShortDateText(const QDate& date) {
    static const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    return QLocale::system().toString(date, format);
}

void TChecker::Execute() {
    CheckDone.store(false, std::memory_order_release);
    CheckNow();
}

void TChecker::Start() {
    rillview::InitHttp();
    static std::once_flag guard;
    // on_exit passes the handler the exit status, which _exit needs; call_once keeps repeated
    // starts from registering it again.
    std::call_once(guard, [] { on_exit(AbandonRunningCheck, nullptr); });
    auto checker = std::make_unique<TChecker>();
    // Raised before the thread exists, so an exit right after the launch already sees the worker.
    // It is lowered once, either by the worker at its end or by the handler for a failed launch.
    WorkersRunning.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread([checker = std::move(checker)] {
            try {
                checker->Execute();
            } catch (...) {
                // Out of memory, say: the check ends unfinished rather than taking the program.
            }
            WorkersRunning.fetch_sub(1, std::memory_order_acq_rel);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the check does not run, as if it never finished.
        WorkersRunning.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void TChecker::CheckNow() {
    ClearCheckErrors();
    UpdateAvailable = false;
    CurrentVersion.clear();

    QString digest;
    try {
        digest = Md5Hex(AppName);
    } catch (...) {
        AddCheckError(QStringLiteral("Error: MD5 generate problem!"));
    }
    QString guid;
    try {
        guid = GetMachineGuid();
    } catch (...) {
        AddCheckError(QStringLiteral("Error: GUID generate problem!"));
    }
    SettingsKey.reset();
    try {
        SettingsKey = rillview::RegistryKey::Open(rillview::SettingsKeyPath(digest), true);
    } catch (...) {
        AddCheckError(QStringLiteral("Error: Registry open problem!"));
    }

    // These defaults stand when a read fails: an empty date never equals today, so the day's quota
    // starts afresh.
    QString lastCheck;
    qint64 lastCount = 0;
    QString installed;
    try {
        lastCheck =
            SettingsValues().ReadString(QStringLiteral("LastUpdateCheck")).value_or(QString());
    } catch (...) {
    }
    try {
        lastCount = SettingsValues().ReadInteger(QStringLiteral("LastUpdateCheckCount"), 0);
    } catch (...) {
    }
    try {
        installed =
            SettingsValues().ReadString(QStringLiteral("InstalledVersion")).value_or(QString());
    } catch (...) {
    }

    // The run counter and the installed version must be stored, or the check ends unfinished.
    try {
        // Counts runs of one installed version: a stored 7 becomes 8, but restarts at 1 after a
        // version change. A negative stored value is taken as 0.
        qint64 runs =
            std::max<qint64>(0, SettingsValues().ReadInteger(QStringLiteral("HowMany"), 0));
        if (installed != AppVersion)
            runs = 0;
        HowMany = runs + 1;
        SettingsValues().WriteInteger(QStringLiteral("HowMany"), HowMany);
        SettingsValues().WriteString(QStringLiteral("InstalledVersion"), AppVersion);
    } catch (...) {
        // Leaves CheckDone false. A settings key that could not be opened ends the run here too,
        // before anything is sent.
        return;
    }

    try {
        const QString stored =
            SettingsValues().ReadString(QStringLiteral("CurrentURL")).value_or(QString());
        CurrentURL = stored.isEmpty() ? QString() : UnscrambleText(stored);
    } catch (...) {
        CurrentURL.clear();
    }
    try {
        ShowUpdate = int(SettingsValues().ReadInteger(QStringLiteral("ShowUpdate"), 1));
    } catch (...) {
        ShowUpdate = 1;
    }

    const QString today = rillview::ShortDateText(Today());
    // With 4 requests stored for today a fifth still goes out; with 5 stored none does until the
    // date text changes.
    const bool dayUsedUp = lastCheck == today && lastCount >= RequestsPerDay;
    // Zero stops the request itself; other values let it go out, but only 1 lets SendAndRead
    // announce a version.
    if (ShowUpdate != 0 && !dayUsedUp) {
        // Counted before sending, so a failing request still uses up one of the day's five.
        const qint64 count = lastCheck != today ? 1 : lastCount + 1;
        try {
            SettingsValues().WriteString(QStringLiteral("LastUpdateCheck"), today);
            SettingsValues().WriteInteger(QStringLiteral("LastUpdateCheckCount"), count);
        } catch (...) {
        }

        try {
            QStringList fields{QStringLiteral("cmd=check"), "appname=" + AppName,
                               "version=" + AppVersion, "os=" + GetOsDescription()};
            try {
                fields << "local=" + GetLocaleCode();
            } catch (...) {
                AddCheckError(QStringLiteral("Error: LocaleName2 problem!"));
            }
            fields << "guid=" + guid;
            try {
                fields << "howmany=" + QString::number(HowMany);
            } catch (...) {
                AddCheckError(QStringLiteral("Error: HM variable problem!"));
            }
            SendAndRead(fields, lastCheck, today, count);
        } catch (const std::exception& failure) {
            // Also catches a failed registry write in SendAndRead, so the run still reaches the
            // CheckDone store below.
            AddCheckError(FailureTypeName(failure) + QStringLiteral(" Error:\r") +
                          FailureMessage(failure));
        }
    }

    // Reached as well when no request was due or it failed: true means that the run ended, not
    // that an answer came.
    CheckDone.store(true, std::memory_order_release);
}

void TChecker::SendAndRead(const QStringList& fields, const QString& lastCheck,
                           const QString& today, qint64 count) {
    QString response;
    bool answered = false;
    bool overPlainHttp = false;
    try {
        response = Post("https://" + CheckEndpoint(), fields, TimeoutMs);
        answered = true;
    } catch (const std::exception& httpsFailure) {
        AddCheckError("HTTPS Response:\r" + FailureMessage(httpsFailure));
        // After a failed certificate check the fields would go to whoever failed it.
        if (MayFallBackToPlainHttp(httpsFailure)) {
            try {
                response = Post("http://" + CheckEndpoint(), fields, TimeoutMs);
                answered = true;
                overPlainHttp = true;
                // Without this the HTTPS failure would keep the flag set and the HTTP answer would
                // be dropped. Messages from earlier steps go with it.
                ClearCheckErrors();
            } catch (const std::exception& httpFailure) {
                AddCheckError("HTTP Response:\r" + FailureMessage(httpFailure));
            }
        }
    }
    const QStringList lines = answered ? rillview::SplitLines(response) : QStringList();

    if (response.startsWith(QStringLiteral("ERROR")))
        AddCheckError(QStringLiteral("INVALIDSERVERRESPONSE"));
    // Skipped when an error is already held, so an answer starting with "ERROR" is not reported
    // twice.
    if (!CheckErrorFlag) {
        const QString result =
            lines.size() > 3 ? ReadTag(lines[3], QStringLiteral("result")) : QString();
        if (result != "0" && result != "1")
            AddCheckError(QStringLiteral("INVALIDSERVERRESPONSE"));
    }
    if (CheckErrorFlag)
        return;

    // A line that is not the tagged value counts as missing and leaves that value alone; an
    // empty tagged value is taken as empty.
    const auto taggedValue = [&lines](int index, const QString& name) -> std::optional<QString> {
        if (index >= lines.size())
            return std::nullopt;
        const QString value = ReadTag(lines[index], name);
        if (value.isEmpty() && lines[index] != '<' + name + "></" + name + '>')
            return std::nullopt;
        return value;
    };
    if (const std::optional<QString> version = taggedValue(0, QStringLiteral("version"))) {
        CurrentVersion = *version;
        // A write that throws leaves the new version in memory but skips the url and the
        // announcement.
        SettingsValues().WriteString(QStringLiteral("CurrentVersion"), CurrentVersion);
    }
    if (const std::optional<QString> url = taggedValue(1, QStringLiteral("url"))) {
        if (!overPlainHttp) {
            CurrentURL = *url;
            SettingsValues().WriteString(QStringLiteral("CurrentURL"), ScrambleText(CurrentURL));
        } else {
            // Anyone on the way may have written a plain-HTTP answer: its link is shown only on
            // the service's own host (else the popup leads to the maker's site) and never kept.
            CurrentURL = IsOnServiceHost(*url) ? *url : QString();
        }
    }

    // Tests for a difference, not an order, so a lower number counts too. A missing version line
    // leaves CurrentVersion empty, which IsDecimalInteger rejects.
    const bool differs = CurrentVersion != AppVersion && IsDecimalInteger(CurrentVersion);
    // The day's requests 1 to 3 may announce a version; 4 and 5 only refresh the stored values.
    const bool withinDailyAnnouncements = lastCheck != today || count <= AnnouncementsPerDay;
    if (differs && ShowUpdate == 1 && withinDailyAnnouncements)
        UpdateAvailable = true;
}
