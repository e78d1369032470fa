/*
 * Drives the main window through an update check whose replies come from one TestService shared by
 * the slots. A slot that needs a stored ShowUpdate value or a particular reply sets it before
 * building the form, then waits for TimerChecker to stop, which marks the end of the check. The
 * check keeps its state in globals, so init() resets them before each slot. The last slot covers
 * the feedback dialog.
 */
#include <QTimer>

#include "identity/startup.h"
#include "online/check.h"
#include "testservice.h"
#include "ui/main.h"
#include "ui/newversion.h"
#include "uitestenv.h"

using namespace rillview;

using testenv::TestService;

namespace {

// The key path is hashed from AppName, so this works only after initTestCase() has set that name.
// Each call opens the key again, so the slots read what was really stored.
rillview::RegistryKey Settings() {
    return rillview::RegistryKey::Open(SettingsKeyPath(Md5Hex(AppName)), true).SubKey("Settings");
}

const char Newer[] = "<version>3.1</version>\r\n<url>https://dl.example/r.zip</url>\r\n\r\n"
                     "<result>1</result>\r\n";

} // namespace

// The main window's side of the update check: the timer starts it on a worker, waits for it,
// then enables Update Notifications and opens the popup.
class TestUpdateWiring : public QObject {
    Q_OBJECT

    std::unique_ptr<TestService> service_;

    void Reset() {
        CheckStarted = false;
        CheckDone = false;
        UpdateAvailable = false;
        ShowUpdate = 1;
        SettingsKey.reset();
        // Deleting null does nothing, so this also works when no popup was opened. Later slots
        // test !NewVer and need the pointer to read as null after this.
        delete NewVer.data();
        QDir(rillview::RegistryKey::RootFolder()).removeRecursively();
    }

private slots:
    void initTestCase() {
        AppName = "ORBENTA - Rillview";
        AppVersion = "3.0";
        ProductName = "Rillview";
        service_ = std::make_unique<TestService>();
    }
    void cleanupTestCase() { service_.reset(); }
    void init() { Reset(); }

    void announcesANewVersion() {
        service_->Answer(TestService::Reply(Newer));
        TAppForm form;
        form.show();
        QVERIFY(form.TimerChecker->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!form.TimerChecker->isActive(), 20000);
        QVERIFY(CheckStarted);
        QVERIFY(form.UpdateNotifications1->isEnabled());
        QVERIFY(form.UpdateNotifications1->isChecked());
        QVERIFY(NewVer);
        QCOMPARE(NewVer->parentWidget(), &form);
        QTRY_VERIFY(NewVer->isVisible());
        QCOMPARE(NewVer->Label2->text(), QString("Click to download Rillview 3.1"));
        // Later ticks change nothing: the check runs once per run.
        form.TimerCheckerTimer(form.TimerChecker);
        // The request log is still empty when this slot starts, because it runs first; the next
        // slot has to clear the log before counting.
        QCOMPARE(service_->Requests().size(), 1);
    }

    void switchedOffShowsNoMarkAndTogglesTheStore() {
        Settings().WriteInteger("ShowUpdate", 0);
        // The service would offer 3.1 if asked, so the missing popup and the zero requests below
        // come from the stored 0 alone.
        service_->Answer(TestService::Reply(Newer));
        service_->ClearRequests();
        TAppForm form;
        QTRY_VERIFY_WITH_TIMEOUT(!form.TimerChecker->isActive(), 20000);
        QVERIFY(form.UpdateNotifications1->isEnabled());
        QVERIFY(!form.UpdateNotifications1->isChecked());
        QVERIFY(!NewVer);
        QCOMPARE(service_->Requests().size(), 0);

        form.UpdateNotifications1->trigger();
        QVERIFY(form.UpdateNotifications1->isChecked());
        QCOMPARE(Settings().ReadString("ShowUpdate").value_or(""), QString("1"));
        form.UpdateNotifications1->trigger();
        QVERIFY(!form.UpdateNotifications1->isChecked());
        QCOMPARE(Settings().ReadString("ShowUpdate").value_or(""), QString("0"));
    }

    // A stored 2 keeps the mark; the first click writes 0.
    void anyOtherValueCountsAsOn() {
        Settings().WriteInteger("ShowUpdate", 2);
        service_->Answer(TestService::Reply(Newer));
        TAppForm form;
        QTRY_VERIFY_WITH_TIMEOUT(!form.TimerChecker->isActive(), 20000);
        QVERIFY(form.UpdateNotifications1->isChecked());
        // The mark and the popup are separate: 2 checks the item, yet no popup opens although the
        // reply offers a newer version.
        QVERIFY(!NewVer);
        form.UpdateNotifications1Click(form.UpdateNotifications1);
        QVERIFY(!form.UpdateNotifications1->isChecked());
        QCOMPARE(Settings().ReadString("ShowUpdate").value_or(""), QString("0"));
    }

    void failedCheckEnablesTheItemWithoutPopup() {
        service_->Answer(TestService::CloseAtOnce());
        TAppForm form;
        QTRY_VERIFY_WITH_TIMEOUT(!form.TimerChecker->isActive(), 20000);
        QVERIFY(form.UpdateNotifications1->isEnabled());
        QVERIFY(!NewVer);
        QVERIFY(CheckErrorText.startsWith("HTTPS Response:\r"));
    }

    void sendFeedbackOpensTheFormModally() {
        TAppForm form;
        form.show();
        QString seen;
        // Must be queued before the click, which blocks while the dialog is open. The dialog's own
        // event loop then runs the lambda, which notes class and title and closes it so that the
        // click returns. Without a modal window, seen stays empty and the comparison fails.
        QTimer::singleShot(0, [&seen] {
            QWidget* modal = QApplication::activeModalWidget();
            seen = modal ? modal->metaObject()->className() + QString("|") + modal->windowTitle()
                         : QString();
            if (modal)
                modal->close();
        });
        form.SendFeedback1Click(form.SendFeedback1);
        QCOMPARE(seen, QString("TFeedbackForm|Rillview feedback"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestUpdateWiring)
#include "test_updatewiring.moc"
