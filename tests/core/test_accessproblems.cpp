// What the user is told when a folder or file cannot be used for lack of rights: the folder the
// data goes to is read-only (unpacked and converted logs), an archive cannot be read. Rights are
// checked by the system only for other users than root: as root the checks run in a child
// process that has become nobody.

#include "testenv.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/EventLogReader.h"
#include "logdata/sources/unpack.h"
#include "platform/errors.h"

using namespace rillview;

namespace {

// The message `work` ends with (empty when it ends without one), run as a user without rights
// over files it does not own: this one, or nobody when this is root.
QString MessageWithoutRights(const std::function<void()>& work) {
    const auto run = [&]() -> QString {
        try {
            work();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    };
    if (::geteuid() != 0)
        return run();
    int pipe[2];
    if (::pipe(pipe) != 0)
        qFatal("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const QByteArray message = run().toUtf8();
        const bool written =
            ::write(pipe[1], message.constData(), std::size_t(message.size())) == message.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(pipe[1]);
    QByteArray message;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child failed with status %1").arg(status);
    return QString::fromUtf8(message);
}

// A copy of a fixture that every user may read, in a folder every user may enter.
QString OpenCopy(const QString& folder, const QString& fixture) {
    const QString path = folder + '/' + QFileInfo(fixture).fileName();
    QFile::remove(path);
    if (!QFile::copy(testenv::Fixture(fixture), path))
        qFatal("cannot copy %s", qPrintable(fixture));
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return path;
}

} // namespace

class TestAccessProblems : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString folder_;   // open to every user
    QString readOnly_; // a data folder no one but root may write in
    QString existing_; // a file already in it, from an earlier run

private slots:
    void initTestCase() {
        folder_ = dir_.filePath("open");
        readOnly_ = folder_ + "/data";
        QVERIFY(QDir().mkpath(readOnly_));
        existing_ = readOnly_ + "/temp.csv";
        testenv::WriteFile(existing_, "earlier\n");
        for (const QString& path : {dir_.path(), folder_})
            ::chmod(QFile::encodeName(path).constData(), 0755);
        ::chmod(QFile::encodeName(existing_).constData(), 0644);
        ::chmod(QFile::encodeName(readOnly_).constData(), 0555);
    }
    void cleanupTestCase() { ::chmod(QFile::encodeName(readOnly_).constData(), 0755); }

    void readOnlyDataFolderIsNamed_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("unpack into temp.log") << "unpack";
        QTest::newRow("convert into an existing temp.csv") << "convert";
    }
    void readOnlyDataFolderIsNamed() {
        QFETCH(QString, what);
        const QString zst = OpenCopy(folder_, "compressed/access.log.zst");
        const QString evtx = OpenCopy(folder_, "evtx/omer__Application_no_crc32.evtx");
        const QString message = MessageWithoutRights([&] {
            if (what == "unpack")
                UnpackLog(zst, readOnly_ + "/temp.log");
            else
                ConvertEvtxFile(evtx, existing_);
        });
        QCOMPARE(message, "Cannot write in " + readOnly_ + ": Permission denied");
        QFile kept(existing_);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier\n"));
    }

    void unreadableArchiveSaysWhy() {
        const QString zip = OpenCopy(folder_, "compressed/access.zip");
        ::chmod(QFile::encodeName(zip).constData(), 0);
        const QString message =
            MessageWithoutRights([&] { UnpackLog(zip, folder_ + "/temp.log"); });
        QCOMPARE(message, "Cannot open \"" + zip + "\": Permission denied");
    }
};

RILLVIEW_TEST_MAIN(TestAccessProblems)
#include "test_accessproblems.moc"
