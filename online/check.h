#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QDate>
#include <QString>
#include <QStringList>

#include "online/identity.h"
#include "online/scramble.h"
#include "online/webform.h"
#include "platform/settingsstore.h"

// The update check's shared state. The worker writes everything else before it sets CheckDone
// (release); the main window reads the rest only after it has seen CheckDone (acquire). Tests
// assign these freely between runs.
extern bool CheckStarted;
extern std::atomic<bool> CheckDone;
extern bool UpdateAvailable;
extern QString CurrentVersion;
extern QString CurrentURL;
extern int ShowUpdate;
extern qint64 HowMany;
extern QString CheckErrorText;
extern bool CheckErrorFlag;

// The settings key the check opened, kept for the main window's Update Notifications item.
extern std::optional<rillview::RegistryKey> SettingsKey;

// Appends a message to the check's diagnostic record (separated by two CRs); a message that
// is not blank also sets CheckErrorFlag.
void AddCheckError(const QString& message);
void ClearCheckErrors();

namespace rillview {

// "SOFTWARE\Microsoft\VS\ServiceModules\" + digest: the key of the check's settings.
QString SettingsKeyPath(const QString& digest);

// Writes ShowUpdate to the "Settings" subkey of SettingsKey (opening the key when the check
// could not). Throws rillview::FileError when the store cannot be written.
void SaveShowUpdate(int value);

// The date in the user's short date format, as read on the first call.
QString ShortDateText(const QDate& date);
} // namespace rillview

// The once-per-run update check. Constructing one starts nothing.
class TChecker {
public:
    // Seams for tests: today's date and the form post.
    std::function<QDate()> Today = [] { return QDate::currentDate(); };
    std::function<QString(const QString&, const QStringList&, int)> Post = PostForm;
    int TimeoutMs = 10000;

    // Clears CheckDone, then runs CheckNow.
    void Execute();
    // The whole check on the calling thread.
    void CheckNow();

    // Runs a new checker's Execute on a worker thread that frees it at the end. Nobody waits
    // for the worker: if the process exits while it runs, the exit skips the clean-up it
    // would race with.
    static void Start();

private:
    void SendAndRead(const QStringList& fields, const QString& lastCheck, const QString& today,
                     qint64 count);
};
