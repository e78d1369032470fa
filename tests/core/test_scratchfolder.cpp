#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "analysis/EventLogReader.h"
#include "logdata/sources/scratchfolder.h"
#include "logdata/sources/unpack.h"
#include "logdata/text/linewriter.h"
#include "platform/filelock.h"
#include "platform/replacingfile.h"

using namespace rillview;

namespace {

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Another process that holds `lock` (flock on the file) until it is killed.
class LockHolder {
public:
    explicit LockHolder(const QString& lock) {
        process_.start("flock", {"--nonblock", lock, "sleep", "60"});
        process_.waitForStarted();
    }
    ~LockHolder() {
        process_.kill();
        process_.waitForFinished();
    }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

} // namespace

// The scratch files' names come from one place: the specified names belong to the process that
// holds the folder's lock and to one log at a time there; every other log and process gets names
// of its own, removed with the log, and what dead processes left is removed at start. Nothing the
// program names itself is written through a link.
class TestScratchFolder : public QObject {
    Q_OBJECT

private slots:
    void specifiedNamesGoToOneLogOfOneProcess() {
        testenv::ScratchFiles files;
        const QString folder = files.path() + '/';
        const auto first = ScratchFolder::Start(folder);
        SharedScratchName csv = first->Claim("temp.csv");
        QCOMPARE(csv->path(), folder + "temp.csv");
        QVERIFY(csv->specified());
        QVERIFY(first->HoldsSpecifiedNames());
        // Another log of the same process, and another process (a start of its own), get names
        // of their own with the same extension.
        SharedScratchName second = first->Claim("temp.csv");
        QVERIFY(!second->specified());
        QVERIFY(second->path().endsWith(".csv"));
        const auto other = ScratchFolder::Start(folder);
        const SharedScratchName elsewhere = other->Claim("temp.log");
        QVERIFY(!other->HoldsSpecifiedNames());
        QVERIFY(!elsewhere->specified());
        QVERIFY(elsewhere->path() != second->path());

        // A name of its own goes with its file; a specified one stays on disk, free again.
        testenv::WriteFile(second->path(), "own\n");
        testenv::WriteFile(csv->path(), "specified\n");
        const QString own = second->path();
        QVERIFY(QFile::exists(own));
        second.reset();
        QVERIFY(!QFile::exists(own));
        csv.reset();
        QVERIFY(QFile::exists(folder + "temp.csv"));
        QVERIFY(first->Claim("temp.csv")->specified());
    }

    // What a process that died left is removed when a process takes the folder up; a running
    // process's files stay.
    void leftoversOfDeadProcessesGoAtStart() {
        testenv::ScratchFiles files;
        const QString folder = files.path() + '/';
        // A process that died: its lock file, no holder.
        testenv::WriteFile(folder + "temp-999999991.lock", "");
        testenv::WriteFile(folder + "temp-999999991-1.csv", "dead\n");
        testenv::WriteFile(folder + "temp-999999991-2.log.Ab12Cd", "dead part\n");
        // One whose lock file is gone too.
        testenv::WriteFile(folder + "temp-999999992-1.log", "orphan\n");
        // A process that runs and holds its lock.
        testenv::WriteFile(folder + "temp.csv", "specified\n");
        LockHolder running(folder + "temp-999999993.lock");
        const QString held = folder + "temp-999999993.lock";
        QTRY_VERIFY(QFile::exists(held) && !FileLock::TryTakeExisting(held));
        testenv::WriteFile(folder + "temp-999999993-1.log", "alive\n");
        const auto started = ScratchFolder::Start(folder);
        QCOMPARE(FilesIn(folder),
                 QStringList({"temp-999999993-1.log", "temp-999999993.lock", "temp.csv"}));

        // The holder of the specified names removes what a dead holder was writing beside them.
        testenv::WriteFile(folder + "temp.log.Xy34Zw", "part of a dead holder\n");
        QVERIFY(started->Claim("temp.log")->specified());
        QVERIFY(!QFile::exists(folder + "temp.log.Xy34Zw"));
    }

    // A scratch name that is a link in the way: the link is replaced, its target untouched. A
    // file the user chose is still written where the link leads.
    void aLinkAtAScratchNameIsReplacedNotWrittenThrough_data() {
        QTest::addColumn<QString>("writer");
        QTest::newRow("replacing file") << "replacing";
        QTest::newRow("event CSV") << "evtx";
        QTest::newRow("unpacked copy") << "unpack";
    }
    void aLinkAtAScratchNameIsReplacedNotWrittenThrough() {
        QFETCH(QString, writer);
        testenv::ScratchFiles files;
        const QString victim = testenv::WriteFile(files.filePath("victim.txt"), "precious\n");
        const QString target = files.filePath(writer == "unpack" ? "temp.log" : "temp.csv");
        QVERIFY(QFile::link(victim, target));
        if (writer == "replacing") {
            ReplacingFile file(target);
            QVERIFY(file.open());
            QCOMPARE(file.write("new\n"), qint64(4));
            QVERIFY(file.commit());
        } else if (writer == "evtx") {
            const EvtxConversion result = ConvertEvtxFile(
                testenv::Fixture("evtx/omer__new-user-security.evtx"), target, nullptr, 1);
            QVERIFY(result.converted);
        } else {
            UnpackLog(testenv::Fixture("compressed/access.log.xz"), target);
        }
        QCOMPARE(Contents(victim), QByteArray("precious\n"));
        QVERIFY(!QFileInfo(target).isSymLink());
        QVERIFY(QFileInfo(target).size() > 0);
        QCOMPARE(FilesIn(files.path()).size(), 2); // no part file left

        // A chosen file follows its link.
        const QString chosen = files.filePath("chosen.txt");
        QVERIFY(QFile::link(victim, chosen));
        Utf8LineFile saved(chosen);
        saved.WriteLine(u"saved");
        saved.Commit();
        QCOMPARE(Contents(victim), QByteArray("\xEF\xBB\xBFsaved\r\n"));
    }
};

RILLVIEW_TEST_MAIN(TestScratchFolder)
#include "test_scratchfolder.moc"
