/*
 * Runs the update check against a test service and compares what it leaves in the global result
 * variables, in the settings store and in the service's list of requests. Before each test, init()
 * resets the globals, deletes the store and sets a default answer, so a test changes only what it
 * is about. Run() does a check on the calling thread with a fixed date; one test uses
 * TChecker::Start instead, and another starts this executable again as a child. main() takes the
 * child's part when an environment variable is set, and otherwise runs the tests.
 */
#include "testenv.h"
#include "testservice.h"

#include <thread>

#include <QElapsedTimer>

#include "identity/startup.h"
#include "online/check.h"

using namespace rillview;

using testenv::TestService;

namespace {

// Two days in a row, handed to the check through TChecker::Today, so that the rationing by day
// does not depend on the real date.
const QDate Day1(2026, 3, 14);
const QDate Day2(2026, 3, 15);
// main() asks only whether this variable is set, not for its value. exitAbandonsARunningCheck sets
// it for its child.
const char AbandonVariable[] = "RILLVIEW_TEST_ABANDON_CHECK";

// A well-formed answer: version, url, note and result, one to a line, each ended by CR LF. Tests
// of a missing line write the body out themselves.
QString Answer(const QString& version, const QString& url, const QString& result = "1") {
    return "<version>" + version + "</version>\r\n<url>" + url + "</url>\r\n<note>x</note>\r\n" +
           "<result>" + result + "</result>\r\n";
}

// The path comes from a hash of AppName, so this finds the check's values only after initTestCase
// has set the name. It opens the key anew and does not need SettingsKey, which is empty until a
// check has run.
rillview::RegistryKey Settings() {
    return rillview::RegistryKey::Open(SettingsKeyPath(Md5Hex(AppName)), true).SubKey("Settings");
}

// The fallback text keeps an absent value apart from one stored as empty. takesAnEmptyUrlAsEmpty
// expects an empty text, while a rejected answer must leave "<missing>".
QString Stored(const QString& name) {
    return Settings().ReadString(name).value_or("<missing>");
}

// Clears what a check leaves in memory but not the store. Called between two runs it therefore
// acts like a restart of the program, with the counters on disk still there.
void ResetState() {
    CheckStarted = false;
    CheckDone = false;
    UpdateAvailable = false;
    CurrentVersion.clear();
    CurrentURL.clear();
    // With 1 an update may be announced; the tests that store 0 or 2 expect no announcement.
    ShowUpdate = 1;
    HowMany = 0;
    ClearCheckErrors();
    SettingsKey.reset();
}

} // namespace

// One service is shared by the tests, so its requests and answer have to be set afresh in init().
// Qt Test runs the private slots in the order they are declared and calls init() again before each
// data row.
class TestCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<TestService> service_;

    // The check is over when this returns, so the callers can compare at once without waiting. It
    // does not reset the globals: a test that wants a fresh start between two runs calls
    // ResetState itself.
    void Run(QDate day = Day1) {
        TChecker checker;
        checker.Today = [day] { return day; };
        checker.TimeoutMs = 3000;
        checker.CheckNow();
    }
    qsizetype RequestCount() { return service_->Requests().size(); }

private slots:
    // The name has to be set before the first Settings() call, whose path depends on it. The
    // version is what the answers are measured against: 3.1 and 2.9 are announced, 3.0 is not.
    void initTestCase() {
        AppName = "ORBENTA - Rillview";
        AppVersion = "3.0";
        service_ = std::make_unique<TestService>();
    }
    void cleanupTestCase() { service_.reset(); }
    void init() {
        // Lets go of SettingsKey before the folder behind it is deleted in the next step.
        ResetState();
        QDir(rillview::RegistryKey::RootFolder()).removeRecursively();
        service_->ClearRequests();
        // Version 3.1 differs from AppVersion, so a test that sets no answer of its own gets an
        // announcement.
        service_->Answer(TestService::Reply(Answer("3.1", "https://dl.example/r31.zip")));
    }

    void firstRunAnnouncesAndSendsTheFields() {
        Run();
        QVERIFY(CheckDone.load(std::memory_order_acquire));
        QVERIFY2(!CheckErrorFlag, qPrintable(CheckErrorText));
        QVERIFY(UpdateAvailable);
        QCOMPARE(CurrentVersion, QString("3.1"));
        QCOMPARE(CurrentURL, QString("https://dl.example/r31.zip"));
        QCOMPARE(HowMany, 1);
        QCOMPARE(Stored("HowMany"), QString("1"));
        QCOMPARE(Stored("InstalledVersion"), QString("3.0"));
        QCOMPARE(Stored("CurrentVersion"), QString("3.1"));
        QCOMPARE(Stored("LastUpdateCheck"), rillview::ShortDateText(Day1));
        QCOMPARE(Stored("LastUpdateCheckCount"), QString("1"));
        // The link is stored scrambled.
        QVERIFY(!Stored("CurrentURL").contains("dl.example"));
        QCOMPARE(UnscrambleText(Stored("CurrentURL")), CurrentURL);
        QVERIFY(SettingsKey.has_value());
        // SettingsKey is the key named by the hash of the application's name. The values read by
        // Stored() lie one level below it, in "Settings".
        QVERIFY(SettingsKey->folder().endsWith("SOFTWARE/Microsoft/VS/ServiceModules/" +
                                               Md5Hex(AppName)));

        const auto requests = service_->Requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].scheme, QString("https"));
        QCOMPARE(requests[0].path, QString("/php/check2.php"));
        // The fields are compared as a list, so their order counts too. howmany is already 1 on
        // the first run because the run counter is raised before the request goes out.
        QCOMPARE(requests[0].fields(),
                 QStringList({"cmd=check", "appname=ORBENTA - Rillview", "version=3.0",
                              "os=" + GetOsDescription(), "local=en-US", "guid=" + GetMachineGuid(),
                              "howmany=1"}));
    }

    void rationsRequestsAndAnnouncementsPerDay() {
        QList<bool> announced;
        QList<qsizetype> requests;
        // Six starts of the program on one day. HowMany is cleared by ResetState and still reaches
        // the number of the start, because the check continues from the stored value: the fourth
        // start finds 3 and makes it 4.
        for (int start = 1; start <= 6; ++start) {
            ResetState();
            Run(Day1);
            QVERIFY(CheckDone);
            announced << UpdateAvailable;
            requests << RequestCount();
            QCOMPARE(HowMany, start);
        }
        // The request counts add up over the loop, as nothing clears the service between starts.
        // The sixth start leaves the total at 5, which shows the limit for a day.
        QCOMPARE(requests, QList<qsizetype>({1, 2, 3, 4, 5, 5}));
        // Announcements end sooner than requests: starts four and five still ask the service but
        // announce nothing.
        QCOMPARE(announced, QList<bool>({true, true, true, false, false, false}));
        QCOMPARE(Stored("LastUpdateCheckCount"), QString("5"));

        // Yesterday's five do not block today's first request.
        ResetState();
        // The new day brings the total from 5 to 6 requests, and the stored count starts again at
        // 1 instead of going on to 6.
        Run(Day2);
        QCOMPARE(RequestCount(), 6);
        QVERIFY(UpdateAvailable);
        QCOMPARE(Stored("LastUpdateCheckCount"), QString("1"));
    }

    void announcesOnlyAnotherNumericVersion_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("announced");
        QTest::newRow("newer") << "3.1" << true;
        // An older version is announced as well: the check asks whether the version differs from
        // the installed 3.0, not whether it is higher.
        QTest::newRow("older") << "2.9" << true;
        QTest::newRow("same") << "3.0" << false;
        QTest::newRow("not a number") << "3.1b" << false;
        QTest::newRow("empty") << "" << false;
    }
    void announcesOnlyAnotherNumericVersion() {
        QFETCH(QString, version);
        QFETCH(bool, announced);
        service_->Answer(TestService::Reply(Answer(version, "https://dl.example/x")));
        Run();
        // A version that is not announced is no error. The answer is still taken, and its version
        // is stored as it came, even "3.1b" or an empty text.
        QVERIFY(!CheckErrorFlag);
        QCOMPARE(UpdateAvailable, announced);
        QCOMPARE(CurrentVersion, version);
        QCOMPARE(Stored("CurrentVersion"), version);
    }

    void rejectsInvalidResponses_data() {
        QTest::addColumn<QString>("response");
        // The leading ERROR has to outweigh the complete, valid answer that follows it.
        QTest::newRow("ERROR") << "ERROR: database down\r\n" + Answer("3.1", "https://x/");
        // Results 1 and 0 are accepted elsewhere in these tests; 2 and a blank are not.
        QTest::newRow("result 2") << Answer("3.1", "https://x/", "2");
        QTest::newRow("result blank") << Answer("3.1", "https://x/", "");
        QTest::newRow("three lines") << "<version>3.1</version>\r\n<url>x</url>\r\n<note/>\r\n";
        QTest::newRow("empty") << "";
    }
    void rejectsInvalidResponses() {
        QFETCH(QString, response);
        service_->Answer(TestService::Reply(response));
        Run();
        QVERIFY(CheckDone);
        QVERIFY(CheckErrorFlag);
        QVERIFY(CheckErrorText.contains("INVALIDSERVERRESPONSE"));
        QVERIFY(!UpdateAvailable);
        QCOMPARE(CurrentVersion, QString());
        // The store began empty, so "<missing>" proves that the refused answer wrote nothing, not
        // even an empty value.
        QCOMPARE(Stored("CurrentVersion"), QString("<missing>"));
        QCOMPARE(Stored("CurrentURL"), QString("<missing>"));
    }

    // A status other than 200, even with a valid answer in its body, and an answer past the
    // size cap are failed requests; the TLS connection was made, so nothing goes out in the
    // clear after them.
    void rejectsFailedAnswers_data() {
        QTest::addColumn<QJsonObject>("https");
        QTest::addColumn<QString>("reason");
        QJsonObject redirect = TestService::Reply(Answer("9.9", "https://dl.example/x"), 302);
        // The redirect names another host. The check has to report the 302 itself as the failure.
        redirect["location"] = "http://evil.example/";
        QTest::newRow("302") << redirect << "302";
        QTest::newRow("500") << TestService::Reply(Answer("9.9", "https://dl.example/x"), 500)
                             << "500";
        // The filler alone is 65536 bytes, so the answer in front of it takes the body over the
        // cap.
        QTest::newRow("just past 64 KiB")
            << TestService::Reply(Answer("9.9", "https://dl.example/x") + QString(65536, 'x'))
            << "longer than 65536 bytes";
    }
    void rejectsFailedAnswers() {
        QFETCH(QJsonObject, https);
        QFETCH(QString, reason);
        // The second reply is the one for plain HTTP. It carries 9.8 where the HTTPS one has 9.9,
        // so a version taken from either would show in CurrentVersion.
        service_->Answer(https, TestService::Reply(Answer("9.8", "http://evil.example/m.deb")));
        Run();
        QVERIFY(CheckDone);
        QVERIFY2(CheckErrorText.startsWith("HTTPS Response:\r") && CheckErrorText.contains(reason),
                 qPrintable(CheckErrorText));
        QVERIFY(!UpdateAvailable);
        QCOMPARE(CurrentVersion, QString());
        QCOMPARE(Stored("CurrentVersion"), QString("<missing>"));
        QCOMPARE(RequestCount(), 1);
    }

    // A failed certificate check is no reason to send the machine's identity in the clear.
    void failedVerificationSendsNothingInTheClear() {
        service_->Answer(TestService::Untrusted(Answer("9.9", "x")),
                         TestService::Reply(Answer("9.8", "http://evil.example/malware.deb")));
        Run();
        QVERIFY(CheckDone);
        // The search for "HTTP Response" cannot hit the heading "HTTPS Response", where an S
        // follows the P, so it finds only a report of a plain attempt.
        QVERIFY2(CheckErrorText.startsWith("HTTPS Response:\r") &&
                     CheckErrorText.contains("certificate") &&
                     !CheckErrorText.contains("HTTP Response"),
                 qPrintable(CheckErrorText));
        QVERIFY(!UpdateAvailable);
        QCOMPARE(CurrentURL, QString());
        QCOMPARE(Stored("CurrentURL"), QString("<missing>"));
        // The handshake failed before the request went out, and none went in the clear.
        QCOMPARE(RequestCount(), 0);
    }

    // A server that sends its answer a byte at a time holds the check no longer than the
    // connection's and the answer's time-outs, and there is no second attempt.
    void drippingAnswerEndsTheCheckAtItsDeadline() {
        service_->Answer(TestService::Drip(Answer("3.1", "https://dl.example/x"), 50));
        TChecker checker;
        checker.Today = [] { return Day1; };
        // Run() would set 3000, so this test builds its own checker. The 600 ms in the error text
        // are twice this value, once for the connection and once for the answer.
        checker.TimeoutMs = 300;
        QElapsedTimer clock;
        clock.start();
        checker.CheckNow();
        QVERIFY(CheckDone);
        QVERIFY2(CheckErrorText.contains("within 600 ms"), qPrintable(CheckErrorText));
        // Generous: the point is that it ends near 600 ms, not after the drip's seconds.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(RequestCount(), 1);
    }

    void keepsTheStoredLinkWhenTheUrlLineIsMissing() {
        Settings().WriteString("CurrentURL", ScrambleText("https://stored.example/dl"));
        // The url line is blank but still there, so the result stays on the fourth line. Compare
        // takesAnEmptyUrlAsEmpty, where empty url tags wipe the link in memory and in the store.
        service_->Answer(TestService::Reply(
            "<version>3.2</version>\r\n\r\n<note>x</note>\r\n<result>0</result>\r\n"));
        Run();
        QVERIFY(!CheckErrorFlag);
        QVERIFY(UpdateAvailable);
        QCOMPARE(CurrentVersion, QString("3.2"));
        QCOMPARE(CurrentURL, QString("https://stored.example/dl"));
    }

    void takesAnEmptyUrlAsEmpty() {
        Settings().WriteString("CurrentURL", ScrambleText("https://stored.example/dl"));
        service_->Answer(TestService::Reply(Answer("3.2", "")));
        Run();
        QCOMPARE(CurrentURL, QString());
        QCOMPARE(Stored("CurrentURL"), QString());
    }

    void readsAnUnreadableStoredLinkAsEmpty() {
        Settings().WriteString("CurrentURL", "not hex at all");
        // A refused answer brings no link of its own, so CurrentURL shows what became of the
        // stored text, which was never scrambled.
        service_->Answer(TestService::Reply("ERROR"));
        Run();
        QCOMPARE(CurrentURL, QString());
    }

    // Where no TLS connection can be made the check asks over plain HTTP, and trusts the answer
    // less: its link is shown only on the service's own host, and never stored.
    void fallsBackToPlainHttp_data() {
        QTest::addColumn<QJsonObject>("https");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("shown");
        // Two ways to fail before TLS is up, each with two links, make four rows. HOST in the
        // second link is replaced by the service's host in the test function.
        for (const auto& [name, https] :
             {std::pair{"refuses TLS", TestService::RefuseTls()},
              std::pair{"closed at once", TestService::CloseAtOnce()}}) {
            QTest::addRow("%s, link elsewhere", name)
                << https << "http://evil.example/malware.deb" << false;
            QTest::addRow("%s, link on the service's host", name)
                << https << "https://HOST/download/r31.deb" << true;
        }
    }
    void fallsBackToPlainHttp() {
        QFETCH(QJsonObject, https);
        QFETCH(QString, link);
        QFETCH(bool, shown);
        link.replace("HOST", service_->host());
        // A link already in the store makes it visible whether the plain answer overwrites it.
        Settings().WriteString("CurrentURL", ScrambleText("https://stored.example/dl"));
        service_->Answer(https, TestService::Reply(Answer("3.1", link)));
        Run();
        QVERIFY2(!CheckErrorFlag, qPrintable(CheckErrorText));
        // Once the plain request succeeds, the failed HTTPS attempt leaves no entry in the error
        // text.
        QCOMPARE(CheckErrorText, QString());
        QVERIFY(UpdateAvailable);
        QCOMPARE(CurrentVersion, QString("3.1"));
        // A link that may not be shown becomes empty; the stored link does not take its place.
        QCOMPARE(CurrentURL, shown ? link : QString());
        QCOMPARE(UnscrambleText(Stored("CurrentURL")), QString("https://stored.example/dl"));
        const auto requests = service_->Requests();
        QCOMPARE(requests.last().scheme, QString("http"));
        QVERIFY(!requests.last().hasHeader("Connection"));
    }

    void recordsBothFailures() {
        service_->Answer(TestService::RefuseTls(), TestService::CloseAtOnce());
        Run();
        QVERIFY(CheckDone);
        QVERIFY(!UpdateAvailable);
        // Both attempts are in one text, HTTPS first, with two CRs between the entries as
        // AddCheckError puts them.
        QVERIFY2(CheckErrorText.startsWith("HTTPS Response:\r") &&
                     CheckErrorText.contains("\r\rHTTP Response:\r"),
                 qPrintable(CheckErrorText));
        // The request still counts against the day.
        QCOMPARE(Stored("LastUpdateCheckCount"), QString("1"));
    }

    void switchedOffMakesNoRequest() {
        Settings().WriteInteger("ShowUpdate", 0);
        // Not a date at all, so that finding it unchanged shows the day's record was left alone.
        // The run counter and the installed version are written all the same.
        Settings().WriteString("LastUpdateCheck", "old day");
        Settings().WriteInteger("LastUpdateCheckCount", 2);
        Run();
        QVERIFY(CheckDone);
        QCOMPARE(ShowUpdate, 0);
        QCOMPARE(RequestCount(), 0);
        QVERIFY(!UpdateAvailable);
        QCOMPARE(Stored("LastUpdateCheck"), QString("old day"));
        QCOMPARE(Stored("LastUpdateCheckCount"), QString("2"));
        QCOMPARE(Stored("HowMany"), QString("1"));
        QCOMPARE(Stored("InstalledVersion"), QString("3.0"));
    }

    void showUpdateOtherThanOneAsksButNeverAnnounces() {
        // The request goes out and its version is taken, unlike with 0, but only the announcement
        // is held back.
        Settings().WriteInteger("ShowUpdate", 2);
        Run();
        QCOMPARE(RequestCount(), 1);
        QCOMPARE(CurrentVersion, QString("3.1"));
        QVERIFY(!UpdateAvailable);
        QCOMPARE(ShowUpdate, 2);
    }

    void upgradeRestartsTheRunCounter() {
        Settings().WriteString("InstalledVersion", "3.0");
        Settings().WriteInteger("HowMany", 7);
        Run();
        QCOMPARE(HowMany, 8);
        // The stored version now differs from 3.0, so the count restarts at 1 instead of going
        // from 8 to 9.
        Settings().WriteString("InstalledVersion", "2.9");
        Run(Day2);
        QCOMPARE(HowMany, 1);
        QCOMPARE(Stored("InstalledVersion"), QString("3.0"));
        // A negative count is not continued: -4 leads to 1, not to -3.
        Settings().WriteInteger("HowMany", -4);
        Run(Day2);
        QCOMPARE(HowMany, 1);
    }

    // Without a writable store the run counter cannot be kept and the check ends unfinished.
    void unwritableStoreLeavesTheCheckUnfinished() {
        const QString root = rillview::RegistryKey::RootFolder();
        QDir().mkpath(root + "/SOFTWARE/Microsoft/VS/ServiceModules");
        // A plain file takes the place of the key's folder, so the key cannot be opened. The
        // folders above it have to exist first for the file to be written.
        testenv::WriteFile(root + "/SOFTWARE/Microsoft/VS/ServiceModules/" + Md5Hex(AppName), "x");
        Run();
        QVERIFY(!CheckDone);
        QVERIFY(CheckErrorText.contains("Error: Registry open problem!"));
        QCOMPARE(RequestCount(), 0);
    }

    // A failure no step handles, here the store failing while the answer is taken, is recorded
    // with its type and message, and the check still ends.
    void recordsUnexpectedFailuresByType() {
        TChecker checker;
        checker.Today = [] { return Day1; };
        // Stands in for the network. SettingsKey is set by the time it is called, so it can swap
        // the Settings folder for a file and make the store fail only after the request has been
        // made.
        checker.Post = [](const QString&, const QStringList&, int) {
            const QString folder = SettingsKey->SubKey("Settings").folder();
            QDir(folder).removeRecursively();
            testenv::WriteFile(folder, "in the way");
            return Answer("3.1", "https://dl.example/x");
        };
        checker.CheckNow();
        QVERIFY(CheckDone);
        // The heading with its CR is 17 characters long, so a size above 18 means that a message
        // follows it.
        QVERIFY2(CheckErrorText.startsWith("FileError Error:\r") && CheckErrorText.size() > 18,
                 qPrintable(CheckErrorText));
        QVERIFY(!UpdateAvailable);
    }

    void keepsADiagnosticRecord() {
        // Text made of blanks and line breaks only is ignored. Other entries are kept untrimmed,
        // as the spaces around "second" show.
        AddCheckError("  \r\n");
        QVERIFY(!CheckErrorFlag);
        QCOMPARE(CheckErrorText, QString());
        AddCheckError("first");
        AddCheckError(" second ");
        QVERIFY(CheckErrorFlag);
        QCOMPARE(CheckErrorText, QString("first\r\r second "));
        ClearCheckErrors();
        QVERIFY(!CheckErrorFlag);
        QCOMPARE(CheckErrorText, QString());
    }

    void savesTheAnnouncementSwitch() {
        // init() has emptied SettingsKey and deleted the store; this run sets both up before the
        // switch is saved.
        Run();
        SaveShowUpdate(0);
        QCOMPARE(Stored("ShowUpdate"), QString("0"));
        SaveShowUpdate(1);
        QCOMPARE(Stored("ShowUpdate"), QString("1"));
    }

    void runsOnAWorkerThread() {
        service_->Answer(TestService::Reply(Answer("3.5", "https://dl.example/35")));
        TChecker::Start();
        // The worker writes the results, so they may be read only after CheckDone has been seen as
        // true with acquire ordering.
        QTRY_VERIFY_WITH_TIMEOUT(CheckDone.load(std::memory_order_acquire), 20000);
        QVERIFY(UpdateAvailable);
        QCOMPARE(CurrentVersion, QString("3.5"));
        QCOMPARE(CurrentURL, QString("https://dl.example/35"));
    }

    // A process that ends while its check waits on the network exits at once with its own code.
    void exitAbandonsARunningCheck() {
        service_->Answer(TestService::NeverAnswer());
        QProcess child;
        // The child gets the parent's whole environment plus the switch that keeps it from running
        // the tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(AbandonVariable, "1");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(9000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 7 says that the check was still waiting when the child returned; 1 would mean it had
        // finished.
        QCOMPARE(child.exitCode(), 7);
        QCOMPARE(RequestCount(), 1); // the request was under way
    }
};

// The child of exitAbandonsARunningCheck: starts a check against a silent service and returns
// while it waits.
int AbandonCheck(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The child never reaches initTestCase, so it sets the name and version itself before the
    // check needs them.
    AppName = "ORBENTA - Rillview";
    AppVersion = "3.0";
    TChecker::Start();
    // Gives the worker time to send its request, which the parent counts, before the process ends
    // under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return CheckDone ? 1 : 7;
}

// The variable is looked at first, so that a child neither prepares a test environment nor runs
// the tests, which would start another child.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(AbandonVariable))
        return AbandonCheck(argc, argv);
    testenv::Prepare();
    QCoreApplication app(argc, argv);
    TestCheck tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_check.moc"
