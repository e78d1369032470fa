#include "testenv.h"

#include "online/identity.h"
#include "platform/errors.h"
#include "platform/localecode.h"
#include "platform/machineguid.h"
#include "platform/osinfo.h"
#include "platform/settingsstore.h"

using namespace rillview;

using rillview::WindowsVersion;

class TestOnlineIdentity : public QObject {
    Q_OBJECT

    testenv::ScratchFiles scratch_;

private slots:
    void derivesMachineGuid() {
        const QString guid = rillview::MachineGuidFromId("0123456789abcdef0123456789ABCDEF\n");
        QVERIFY2(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}$")
                     .match(guid)
                     .hasMatch(),
                 qPrintable(guid));
        // Stable for one machine, different for another, and not the raw ID.
        QCOMPARE(rillview::MachineGuidFromId("0123456789abcdef0123456789abcdef"), guid);
        QVERIFY(rillview::MachineGuidFromId("1123456789abcdef0123456789abcdef") != guid);
        QVERIFY(!QString(guid).remove(QChar(0x2d)).contains("0123456789abcdef"));
    }

    void rejectsMalformedMachineIds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("\n");
        QTest::newRow("short") << QByteArray("0123456789abcdef");
        QTest::newRow("not hex") << QByteArray("0123456789abcdef0123456789abcdeg");
        QTest::newRow("uuid form") << QByteArray("01234567-89ab-cdef-0123-456789abcdef");
    }
    void rejectsMalformedMachineIds() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(rillview::Error, rillview::MachineGuidFromId(text));
        const QString file = scratch_.Write(text);
        QVERIFY_THROWS_EXCEPTION(rillview::Error, rillview::MachineGuidFromFiles({file}));
    }

    void readsTheFirstMachineIdFileThatExists() {
        const QString missing = scratch_.filePath("missing");
        const QString second = scratch_.Write("fedcba9876543210fedcba9876543210\n");
        QCOMPARE(rillview::MachineGuidFromFiles({missing, second}),
                 rillview::MachineGuidFromId("fedcba9876543210fedcba9876543210"));
        QCOMPARE(rillview::MachineGuidFromFiles({missing}), QString());
        QCOMPARE(rillview::MachineIdFiles(),
                 QStringList({"/etc/machine-id", "/var/lib/dbus/machine-id"}));
    }

    // A file that cannot be read counts as missing, like a key that cannot be opened: the next
    // file is tried, and with none left the GUID is empty. Root reads past file modes, so the
    // unreadable file is a directory, or a kernel setting that only takes writes.
    void skipsMachineIdFilesThatCannotBeRead_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("directory") << scratch_.path();
        QTest::newRow("write-only kernel setting") << "/proc/sys/vm/drop_caches";
    }
    void skipsMachineIdFilesThatCannotBeRead() {
        QFETCH(QString, path);
        if (!QFileInfo(path).exists())
            QSKIP("not on this system");
        QVERIFY(!QFile(path).open(QIODevice::ReadOnly)); // it really cannot be read
        const QString next = scratch_.Write("fedcba9876543210fedcba9876543210\n");
        QCOMPARE(rillview::MachineGuidFromFiles({path, next}),
                 rillview::MachineGuidFromId("fedcba9876543210fedcba9876543210"));
        QCOMPARE(rillview::MachineGuidFromFiles({path}), QString());
    }

    void namesWindowsProducts_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("build");
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("is64Bit");
        QTest::addColumn<bool>("r2");
        QTest::addColumn<QString>("name");
        QTest::newRow("2000") << 5 << 0 << 2195 << true << false << false << "Windows 2000";
        QTest::newRow("XP") << 5 << 1 << 2600 << false << false << false << "Windows XP";
        QTest::newRow("XP x64") << 5 << 2 << 3790 << false << true << false << "Windows XP";
        QTest::newRow("5.2 32-bit workstation")
            << 5 << 2 << 3790 << false << false << false << "Windows Server 2003";
        QTest::newRow("2003 R2") << 5 << 2 << 3790 << true << true << true
                                 << "Windows Server 2003 R2";
        QTest::newRow("Vista") << 6 << 0 << 6002 << false << true << false << "Windows Vista";
        QTest::newRow("2008") << 6 << 0 << 6002 << true << true << false << "Windows Server 2008";
        QTest::newRow("7") << 6 << 1 << 7601 << false << true << false << "Windows 7";
        QTest::newRow("2008 R2") << 6 << 1 << 7601 << true << true << false
                                 << "Windows Server 2008 R2";
        QTest::newRow("8") << 6 << 2 << 9200 << false << true << false << "Windows 8";
        QTest::newRow("2012 R2") << 6 << 3 << 9600 << true << true << false
                                 << "Windows Server 2012 R2";
        QTest::newRow("10") << 10 << 0 << 21999 << false << true << false << "Windows 10";
        QTest::newRow("11") << 10 << 0 << 22000 << false << true << false << "Windows 11";
        QTest::newRow("2016") << 10 << 0 << 17762 << true << true << false << "Windows Server 2016";
        QTest::newRow("2019") << 10 << 0 << 17763 << true << true << false << "Windows Server 2019";
        QTest::newRow("2022") << 10 << 0 << 20348 << true << true << false << "Windows Server 2022";
        QTest::newRow("2025") << 10 << 0 << 26100 << true << true << false << "Windows Server 2025";
        QTest::newRow("unknown") << 11 << 0 << 1 << false << true << false << "Windows";
    }
    void namesWindowsProducts() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, build);
        QFETCH(bool, server);
        QFETCH(bool, is64Bit);
        QFETCH(bool, r2);
        QFETCH(QString, name);
        WindowsVersion v;
        v.major = major;
        v.minor = minor;
        v.build = build;
        v.server = server;
        v.is64Bit = is64Bit;
        v.serverR2 = r2;
        QCOMPARE(rillview::WindowsProductName(v), name);
    }

    void describesWindowsInThreeLayouts() {
        WindowsVersion v;
        v.major = 10;
        v.build = 22631;
        v.is64Bit = true;
        v.displayVersion = "23H2";
        v.updateBuildRevision = 3296;
        QCOMPARE(rillview::WindowsOsDescription(v),
                 QString("Windows 11 (Version 23H2, OS Build 22631.3296, 64-bit Edition)"));
        v = {};
        v.major = 6;
        v.minor = 1;
        v.build = 7601;
        QCOMPARE(rillview::WindowsOsDescription(v),
                 QString("Windows 7 (Version 6.1, Build 7601, 32-bit Edition)"));
        v.servicePackMajor = 1;
        QCOMPARE(rillview::WindowsOsDescription(v),
                 QString("Windows 7 Service Pack 1 (Version 6.1, Build 7601, 32-bit Edition)"));
    }

    void describesLinux() {
        const QByteArray osRelease = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                     "(bookworm)\"\nVERSION_ID=\"12\"\n";
        QCOMPARE(rillview::LinuxOsDescription(osRelease, "6.1.0-18-amd64", true),
                 QString("Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0, 64-bit Edition)"));
        QCOMPARE(rillview::LinuxOsDescription("PRETTY_NAME=Arch\n", "6.8", false),
                 QString("Arch (Version 6.8, Build 0, 32-bit Edition)"));
        QCOMPARE(rillview::LinuxOsDescription("", "", true),
                 QString("Linux (Version 0.0, Build 0, 64-bit Edition)"));
        QVERIFY(GetOsDescription().contains(" (Version "));
    }

    void findsLocaleCodes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::newRow("with codeset") << "en_US.UTF-8"
                                      << "en-US";
        QTest::newRow("with modifier") << "de_DE@euro"
                                       << "de-DE";
        QTest::newRow("Turkish") << "tr_TR.UTF-8"
                                 << "tr-TR";
        QTest::newRow("none reported") << ""
                                       << "en-US";
        QTest::newRow("C") << "C"
                           << "xx";
        QTest::newRow("C.UTF-8") << "C.UTF-8"
                                 << "xx";
        QTest::newRow("POSIX") << "POSIX"
                               << "xx";
        QTest::newRow("unknown language") << "zz_ZZ.UTF-8"
                                          << "xx";
        QTest::newRow("unknown pair") << "en_ZZ"
                                      << "xx";
    }
    void findsLocaleCodes() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QCOMPARE(rillview::LocaleCodeFor(name), code);
    }

    void readsTheThreadLocaleFromTheEnvironment() {
        // testenv sets LC_ALL and LANG to en_US.UTF-8.
        QCOMPARE(rillview::ThreadLocaleName(), QString("en_US.UTF-8"));
        QCOMPARE(GetLocaleCode(), QString("en-US"));
    }

    // The store keeps the registry's key path as folders and text values in values.ini.
    void storesValuesUnderTheKeyPath() {
        const auto key = rillview::RegistryKey::Open("SOFTWARE\\Test\\ABC", true);
        QCOMPARE(key.folder(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + "/ORBENTA/registry/SOFTWARE/Test/ABC");
        const auto settings = key.SubKey("Settings");
        QCOMPARE(settings.ReadString("Missing"), std::nullopt);
        settings.WriteString("Text", "3/4/26 ç");
        settings.WriteInteger("Count", 5);
        QCOMPARE(settings.ReadString("Text").value_or(""), QString("3/4/26 ç"));
        QCOMPARE(settings.ReadInteger("Count", 0), 5);
        QCOMPARE(settings.ReadInteger("Text", 7), 7); // not a number: the default
        QCOMPARE(settings.ReadInteger("Missing", -1), -1);

        const QString file = settings.folder() + "/values.ini";
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY2(text.startsWith("[General]\n") && text.contains("\nCount=5\n"), text.constData());
        // Written whole through a temporary file that does not stay behind.
        QCOMPARE(QDir(settings.folder())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"values.ini"});
    }

    // A link at values.ini is replaced by the file; the file it points to stays as it was, and
    // the values read through it are kept.
    void neverWritesThroughALink_data() {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a file") << false;
        QTest::newRow("dangling link") << true;
    }
    void neverWritesThroughALink() {
        QFETCH(bool, dangling);
        const QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("precious");
        const QByteArray precious = "[General]\nKept=yes\nroot:x:0:0::/root:/bin/bash\n";
        if (!dangling)
            testenv::WriteFile(target, precious);
        const auto settings =
            rillview::RegistryKey::Open(dangling ? "Links\\Dangling" : "Links\\ToFile", true);
        const QString file = settings.folder() + "/values.ini";
        QVERIFY(QFile::link(target, file));
        settings.WriteString("Count", "1");
        QVERIFY(!QFileInfo(file).isSymLink());
        QCOMPARE(settings.ReadString("Count").value_or(""), QString("1"));
        QCOMPARE(settings.ReadString("Kept").value_or("<missing>"),
                 dangling ? QString("<missing>") : QString("yes"));
        if (dangling) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QFile kept(target);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), precious);
        }
    }

    void refusesKeysOutsideTheStore() {
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 rillview::RegistryKey::Open("SOFTWARE\\..\\..\\x", true));
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 rillview::RegistryKey::Open("SOFTWARE\\Missing", false));
    }

    void failsClearlyWhenTheStoreCannotBeWritten() {
        // A file where the key's folder should be.
        const QString root = rillview::RegistryKey::RootFolder();
        QDir().mkpath(root + "/Blocked");
        testenv::WriteFile(root + "/Blocked/Key", "not a folder");
        QVERIFY_THROWS_EXCEPTION(rillview::FileError,
                                 rillview::RegistryKey::Open("Blocked\\Key", true));
    }
};

RILLVIEW_TEST_MAIN(TestOnlineIdentity)
#include "test_onlineidentity.moc"
