/*
 * Checks what the program settles before its window exists: which folder holds its data, its name
 * and version, how its arguments are read, and the named mutex that marks it as running. The
 * folder tests build small directory trees in temporary folders and point XDG_DATA_HOME into them,
 * so the real data folder of the user isn't used. The identity tests read the built executable and
 * compare the global values InitIdentity sets, and a shell script serves as the file without
 * identity data. Environment changes are undone by a scope object, even when a check ends a test
 * early.
 */
#include "testenv.h"

#include <cerrno>
#include <cstring>
#include <semaphore.h>

#include "identity/commandline.h"
#include "identity/installlayout.h"
#include "identity/startup.h"
#include "platform/errors.h"
#include "platform/namedmutex.h"

using namespace rillview;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old state is read in the initialiser list, before the body changes the variable. A null
    // value unsets the variable, while an empty but non-null one sets it to empty.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers here pass string literals.
    const char* name_;
    // Tells a variable that was unset from one that was set but empty, so that the destructor
    // restores the right one of the two.
    bool had_;
    QByteArray old_;
};

// True for folders as well as files; some checks below use it on a folder.
bool FileExists(const QString& path) {
    return QFileInfo::exists(path);
}

} // namespace

// Each test makes its own temporary folder where it needs one. The identity tests share the global
// values, so each of them calls InitIdentity itself and doesn't rely on the order of the slots.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void isFolderWritable_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("writable");
        QTest::newRow("plain folder") << "plain" << true;
        QTest::newRow("trailing slash") << "slash" << true;
        QTest::newRow("missing folder") << "missing" << false;
        // The folder itself can be written to, but a file with the probe's name is already there.
        // The answer must be no, so that someone's file isn't overwritten.
        QTest::newRow("chk.tmp already there") << "probe exists" << false;
        // Not even root can create a file here, so this holds in CI too.
        QTest::newRow("/proc") << "proc" << false;
    }
    void isFolderWritable() {
        QFETCH(QString, setup);
        QFETCH(bool, writable);
        QTemporaryDir temp;
        QString folder = temp.path();
        if (setup == "slash")
            folder += '/';
        else if (setup == "missing")
            folder += QStringLiteral("/missing");
        else if (setup == "proc")
            folder = QStringLiteral("/proc");
        const QString probe = QDir(folder).filePath(QStringLiteral("chk.tmp"));
        // The file object lives only in this block, so its content is flushed and closed before
        // IsFolderWritable looks at the folder.
        if (setup == "probe exists") {
            QFile existing(probe);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("keep me");
        }

        QCOMPARE(IsFolderWritable(folder), writable);

        // Reading the content back shows that the check neither truncated nor deleted the file it
        // found.
        if (setup == "probe exists") {
            QFile existing(probe);
            QVERIFY(existing.open(QIODevice::ReadOnly));
            QCOMPARE(existing.readAll(), QByteArray("keep me"));
        } else {
            // The check must clean up after itself, so no probe file may remain whatever the
            // answer was.
            QVERIFY(!FileExists(probe));
        }
    }

    void roamingDataFolder_data() {
        QTest::addColumn<QByteArray>("xdgDataHome");
        QTest::addColumn<QString>("expected");
        const QString fallback = QDir::homePath() + QStringLiteral("/.local/share");
        // The trailing slash is dropped from the result.
        QTest::newRow("set") << QByteArray("/srv/data/") << "/srv/data";
        // A null array makes ScopedEnv unset the variable, while the empty one in the next row
        // sets it to nothing. Both must lead to the fallback under the home folder.
        QTest::newRow("unset") << QByteArray() << fallback;
        QTest::newRow("empty") << QByteArray("") << fallback;
        // The XDG rules allow only absolute paths here, and a relative one counts as not set.
        QTest::newRow("relative, ignored") << QByteArray("data") << fallback;
    }
    void roamingDataFolder() {
        QFETCH(QByteArray, xdgDataHome);
        QFETCH(QString, expected);
        // Stays alive to the end of the function, so the call below sees the value. QCOMPARE
        // returns early on failure, and the destructor still restores the old value then.
        const ScopedEnv env("XDG_DATA_HOME", xdgDataHome);
        QCOMPARE(RoamingDataFolder(), expected);
    }

    void chooseDataFolder_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("programFolderChosen");
        QTest::newRow("writable program folder") << "writable" << true;
        QTest::newRow("program folder not writable") << "missing" << false;
        QTest::newRow("chk.tmp in program folder") << "probe exists" << false;
    }
    void chooseDataFolder() {
        QFETCH(QString, setup);
        QFETCH(bool, programFolderChosen);
        QTemporaryDir temp;
        // The data home does not exist yet, as on a fresh account.
        const QString dataHome = temp.filePath(QStringLiteral("home/.local/share"));
        // encodeName gives the bytes the file system uses for the path, which is the form an
        // environment variable needs.
        const ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(dataHome));
        const QString program = temp.filePath(QStringLiteral("program"));
        // In the "missing" case the program folder is never made, so it can't be written to and
        // the choice must fall back to the data home.
        if (setup != "missing")
            QVERIFY(QDir().mkpath(program));
        if (setup == "probe exists") {
            QFile probe(program + QStringLiteral("/chk.tmp"));
            QVERIFY(probe.open(QIODevice::WriteOnly));
        }

        const QString chosen =
            ChooseDataFolder(program, QStringLiteral("ORBENTA"), QStringLiteral("Rillview"));

        // Callers append file names directly to the result, so the slash at the end is part of
        // what is promised.
        QVERIFY(chosen.endsWith('/'));
        if (programFolderChosen) {
            QCOMPARE(chosen, program + '/');
            // Choosing the program folder must leave no trace in the data home.
            QVERIFY(!FileExists(dataHome + QStringLiteral("/ORBENTA")));
            QVERIFY(!FileExists(program + QStringLiteral("/chk.tmp")));
        } else {
            // In the fallback case the folder must exist when the call returns, although none of
            // its parents below the temporary folder were there before.
            QCOMPARE(chosen, dataHome + QStringLiteral("/ORBENTA/Rillview/"));
            QVERIFY(QFileInfo(dataHome + QStringLiteral("/ORBENTA")).isDir());
            QVERIFY(QFileInfo(chosen).isDir());
        }
    }

    // An installed program is known by its desktop entry beside it, wherever it was installed.
    void installedProgram_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("installed");
        QTest::newRow("build folder") << "" << false;
        QTest::newRow("installed") << "share/applications/com.orbenta.Rillview.desktop" << true;
        // The slash at the end makes the test create a folder with the entry's name. Only a
        // regular file counts as the desktop entry.
        QTest::newRow("entry is a folder")
            << "share/applications/com.orbenta.Rillview.desktop/" << false;
        QTest::newRow("another program's entry") << "share/applications/other.desktop" << false;
    }
    void installedProgram() {
        QFETCH(QString, entry);
        QFETCH(bool, installed);
        QTemporaryDir temp;
        const QString dataHome = temp.filePath(QStringLiteral("home/.local/share"));
        const ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(dataHome));
        const QString prefix = temp.filePath(QStringLiteral("usr"));
        const QString bin = prefix + QStringLiteral("/bin");
        QVERIFY(QDir().mkpath(bin));
        if (entry.endsWith('/'))
            QVERIFY(QDir().mkpath(prefix + '/' + entry));
        else if (!entry.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(prefix + '/' + entry).absolutePath()));
            testenv::WriteFile(prefix + '/' + entry, "[Desktop Entry]\n");
        }

        QCOMPARE(rillview::IsInstalledProgram(bin), installed);
        // The documentation folder follows from the program folder alone, so it is the same in
        // each row, installed or not.
        QCOMPARE(rillview::InstalledDocFolder(bin),
                 prefix + QStringLiteral("/share/doc/rillview/"));
        // The program folder is writable (the tests may run as root): only the layout decides.
        const QString chosen =
            ChooseDataFolder(bin, QStringLiteral("ORBENTA"), QStringLiteral("Rillview"));
        // For an installed program the data home wins although bin is writable. Otherwise the
        // program folder itself is chosen.
        QCOMPARE(chosen, installed ? dataHome + QStringLiteral("/ORBENTA/Rillview/") : bin + '/');
        // Neither the desktop entry check nor the choice of folder may leave a file in bin, a
        // probe file included.
        QVERIFY(QDir(bin).isEmpty());
    }

    // The first call creates the folder and the second finds it there. The second must return the
    // same path and keep what was stored in between.
    void chooseDataFolderTwiceKeepsFolders() {
        QTemporaryDir temp;
        const ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(temp.path()));
        const QString missing = temp.filePath(QStringLiteral("missing"));
        const QString first = ChooseDataFolder(missing, QStringLiteral("C"), QStringLiteral("P"));
        QFile marker(first + QStringLiteral("kept"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QCOMPARE(ChooseDataFolder(missing, QStringLiteral("C"), QStringLiteral("P")), first);
        QVERIFY(FileExists(first + QStringLiteral("kept")));
    }

    void initIdentity() {
        InitIdentity(RILLVIEW_EXECUTABLE);
        QCOMPARE(CompanyName, QStringLiteral("ORBENTA"));
        QCOMPARE(ProductName, QStringLiteral("Rillview"));
        QCOMPARE(AppName, QStringLiteral("ORBENTA - Rillview"));
        QCOMPARE(AppVersion, QStringLiteral("3.0"));
        // The build folder is writable by whoever runs the tests.
        QCOMPARE(DataFolder, QFileInfo(RILLVIEW_EXECUTABLE).absolutePath() + '/');
    }

    void initIdentityWithoutBlockThrows() {
        // Sets known good values first, so that the checks after the failure can tell whether the
        // failed call changed them.
        InitIdentity(RILLVIEW_EXECUTABLE);
        QTemporaryDir temp;
        const QString text = temp.filePath(QStringLiteral("rillview"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The script has the program's file name but no identity data, so the content decides. The
        // call must throw and leave the global values as they were.
        QVERIFY_THROWS_EXCEPTION(rillview::Error, InitIdentity(text));
        QCOMPARE(AppName, QStringLiteral("ORBENTA - Rillview"));
        QCOMPARE(DataFolder, QFileInfo(RILLVIEW_EXECUTABLE).absolutePath() + '/');
    }

    // What the toolkit leaves of the arguments before "--" stands in for its own options.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("toolkitLeft");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("files");
        // The action is passed as int because that is a column type Qt Test can store and print
        // without further registration.
        const int run = int(rillview::CommandLineAction::Run);
        const QStringList none;
        QTest::newRow("nothing") << none << none << run << none;
        QTest::newRow("a file") << QStringList{"a.log", "b.log"} << QStringList{"a.log", "b.log"}
                                << run << QStringList{"a.log", "b.log"};
        QTest::newRow("help") << QStringList{"--help"} << QStringList{"--help"}
                              << int(rillview::CommandLineAction::ShowHelp)
                              << QStringList{"--help"};
        QTest::newRow("version") << QStringList{"--version", "x"} << QStringList{"--version", "x"}
                                 << int(rillview::CommandLineAction::ShowVersion)
                                 << QStringList{"--version", "x"};
        // Only the first argument is looked at: here it names a file.
        QTest::newRow("help after a file")
            << QStringList{"a.log", "--help"} << QStringList{"a.log", "--help"} << run
            << QStringList{"a.log", "--help"};
        QTest::newRow("a dash file after --")
            << QStringList{"--", "-x.log"} << none << run << QStringList{"-x.log"};
        // Only the first "--" separates. The second one comes after it and is kept as a file name.
        QTest::newRow("options after -- are files")
            << QStringList{"--", "--help", "--"} << none << run << QStringList{"--help", "--"};
        QTest::newRow("-- alone") << QStringList{"--"} << none << run << none;
        // The separator is at index 2, so the toolkit gets "-platform" and "offscreen" and uses up
        // both. With nothing left over, the files come from behind the separator.
        QTest::newRow("toolkit options before --")
            << QStringList{"-platform", "offscreen", "--", "-style=x.log"} << none << run
            << QStringList{"-style=x.log"};
        // The first argument the toolkit leaves still names the file; what follows -- is ignored.
        QTest::newRow("a file before --") << QStringList{"a.log", "--", "b.log"}
                                          << QStringList{"a.log"} << run << QStringList{"a.log"};
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, toolkitLeft);
        QFETCH(int, action);
        QFETCH(QStringList, files);
        const rillview::CommandLine line = rillview::ParseCommandLine(arguments);
        QCOMPARE(int(line.action), action);
        // The toolkit may only ever see what comes before the first "--".
        const qsizetype separator = arguments.indexOf("--");
        // Without a separator indexOf gives -1 and all arguments go to the toolkit. For "a.log",
        // "--", "b.log" it gives 1, so only "a.log" does.
        QCOMPARE(line.beforeSeparator, separator < 0 ? arguments : arguments.mid(0, separator));
        QCOMPARE(rillview::FileArguments(line, toolkitLeft), files);
    }

    void versionText() {
        // The printed version has four parts and ends with a line break, while AppVersion holds
        // only "3.0".
        QCOMPARE(rillview::VersionText(RILLVIEW_EXECUTABLE), QStringLiteral("Rillview 3.0.0.0\n"));
        QTemporaryDir temp;
        const QString script = testenv::WriteFile(temp.filePath("rillview"), "#!/bin/sh\n");
        QVERIFY_THROWS_EXCEPTION(rillview::Error, rillview::VersionText(script));
    }

    // A second instance must start: the mutex is made unowned and opening it again works.
    void appMutexTwice() {
        CreateAppMutex();
        CreateAppMutex();
        // Opens the same name a third time to get a handle to look at, as CreateAppMutex returns
        // none to the test.
        sem_t* again = CreateMutexW(nullptr, false, QStringLiteral("ORBENTA_Rillview"));
        QVERIFY2(again != nullptr, strerror(errno));
        // Starts at a value no semaphore reports here, so a 1 below must come from sem_getvalue.
        int value = -1;
        QCOMPARE(sem_getvalue(again, &value), 0);
        // A count of 1 means nobody holds the mutex. Had one of the calls taken ownership, the
        // count would be 0.
        QCOMPARE(value, 1);
    }
};

RILLVIEW_TEST_MAIN(TestStartup)
#include "test_startup.moc"
