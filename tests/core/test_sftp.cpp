#include "sshserver.h"
#include "testenv.h"

#include <QDirIterator>

#include <atomic>
#include <thread>

#include "logdata/logdocument.h"
#include "logdata/sources/sftpsource.h"
#include "logdata/sources/sshsession.h"
#include "platform/errors.h"

using namespace rillview;
using testssh::ScriptedPrompter;
using testssh::Server;

namespace {

QByteArray NumberedLines(int count, const QByteArray& word = "line") {
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += word + ' ' + QByteArray::number(i) + " of the remote log\n";
    return bytes;
}

// The message of what `open` threw, or "(opened)".
template <typename Open> QString Refusal(Open open) {
    try {
        open();
    } catch (const Error& error) {
        return error.message();
    }
    return QStringLiteral("(opened)");
}

// True when `secret` is in no file under `folder`.
bool NowhereUnder(const QString& folder, const QByteArray& secret) {
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret)) {
            qWarning("found in %s", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

} // namespace

class TestSftp : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void initTestCase() {
        // No test may reach the user's agent: each starts its own where it needs one.
        qunsetenv("SSH_AUTH_SOCK");
    }

    void addressesAreRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("host and path") << "sftp://web1/var/log/syslog"
                                       << ""
                                       << "web1" << 0 << "/var/log/syslog";
        QTest::newRow("user and port") << "sftp://ops@10.0.0.5:2222/srv/app.log"
                                       << "ops"
                                       << "10.0.0.5" << 2222 << "/srv/app.log";
        QTest::newRow("IPv6") << "sftp://[::1]:22/x.log"
                              << ""
                              << "::1" << 22 << "/x.log";
        QTest::newRow("escaped") << "SFTP://me@host/logs/a%20b.log"
                                 << "me"
                                 << "host" << 0 << "/logs/a b.log";
    }
    void addressesAreRead() {
        QFETCH(QString, text);
        const SftpAddress address = ParseSftpAddress(text);
        QTEST(address.user, "user");
        QTEST(address.host, "host");
        QTEST(address.port, "port");
        QTEST(address.path, "path");
        QCOMPARE(ParseSftpAddress(address.Text()).path, address.path);
    }

    void badAddressesSayWhy_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("says");
        QTest::newRow("password") << "sftp://me:hunter2@host/x.log"
                                  << "Leave the password out";
        QTest::newRow("no file") << "sftp://host/"
                                 << "names no file";
        QTest::newRow("no host") << "sftp:///x.log"
                                 << "is not an address";
    }
    void badAddressesSayWhy() {
        QFETCH(QString, text);
        QFETCH(QString, says);
        const QString message = Refusal([&] { ParseSftpAddress(text); });
        QVERIFY2(message.contains(says), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("hunter2")), qPrintable(message));
    }

    // A Host alias of the ssh configuration gives the host, port, user and key; the unknown
    // host key is shown with its fingerprint and kept once accepted; the log reads as a local
    // one, and following it asks for its size.
    void aRemoteLogIsReadThroughTheConfiguration() {
        Server server;
        server.AddUserKey(QStringLiteral("id_work"));
        QFile config(server.SshDir() + QStringLiteral("/config"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("Host logbox\n  HostName 127.0.0.1\n  Port %1\n  User %2\n"
                                    "  IdentityFile %d/id_work\n")
                         .arg(server.port())
                         .arg(testssh::UserName())
                         .toUtf8());
        config.close();
        const QByteArray bytes = NumberedLines(5000);
        const QString path = files_.Write(bytes);

        ScriptedPrompter prompter;
        const SftpAddress address = ParseSftpAddress(QStringLiteral("sftp://logbox") + path);
        const SharedOpener opener = OpenSftp(address, server.Settings(), prompter);
        QCOMPARE(prompter.hostQuestions, 1);
        QCOMPARE(prompter.lastKey.fingerprint, server.HostFingerprint());
        QCOMPARE(prompter.lastKey.type, QStringLiteral("ssh-ed25519"));
        QCOMPARE(prompter.passphraseQuestions + prompter.passwordQuestions, 0);
        QCOMPARE(opener->Name(), QStringLiteral("sftp://logbox") + path);

        LogDocument document;
        document.SetRaw(true);
        document.BeginLoad(opener);
        document.Load();
        QCOMPARE(document.LineCount(), qint64(5000));
        QCOMPARE(document.FileLines().ReadRows(4999, 4999).front().text,
                 QStringLiteral("line 5000 of the remote log"));
        SearchRequest request;
        request.text = QStringLiteral("line 4242 ");
        document.Search(request);
        QCOMPARE(document.SearchResults().Count(), qint64(1));

        document.SetFollowing(true);
        QFile log(path);
        QVERIFY(log.open(QIODevice::Append));
        log.write("appended far away\n");
        log.close();
        document.FollowStep();
        QCOMPARE(document.LineCount(), qint64(5001));

        // The key is known now: a second connection asks nothing.
        ScriptedPrompter again;
        OpenSftp(address, server.Settings(), again);
        QCOMPARE(again.hostQuestions, 0);
    }

    // The count streams the file once; rows near its end then read only their own stretch.
    void readsTakeOnlyWhatTheyNeed() {
        Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        const QByteArray bytes = NumberedLines(400'000);
        const QString path = files_.Write(bytes);
        ScriptedPrompter prompter;
        const SharedOpener opener =
            OpenSftp(server.Address(path), server.Settings(), prompter, {16 * 1024, 8});
        LogDocument document;
        document.SetRaw(true);
        document.BeginLoad(opener);
        document.Load();
        QCOMPARE(document.LineCount(), qint64(400'000));
        const qint64 counted = SftpBytesRead(*opener);
        QVERIFY2(counted >= bytes.size() && counted < bytes.size() + 4 * 1024 * 1024,
                 qPrintable(QString::number(counted)));
        document.RefillRowCache(399'000, 399'100);
        const qint64 refill = SftpBytesRead(*opener) - counted;
        QVERIFY2(refill > 0 && refill < 3 * 1024 * 1024, qPrintable(QString::number(refill)));
        QCOMPARE(document.FileLines().ReadRows(399'050, 399'050).front().text,
                 QStringLiteral("line 399051 of the remote log"));
        // Random reads across the file, each its own stretch, agree with the bytes.
        const auto source = opener->Open();
        for (const qint64 at : {qint64(0), qint64(bytes.size()) / 3, qint64(bytes.size()) - 100}) {
            QByteArray read(300, '\0');
            read.truncate(qsizetype(source->ReadAt(ByteOffset(at), read.data(), 300)));
            QCOMPARE(read, bytes.mid(at, 300));
        }
    }

    // A pass from the front keeps requests open ahead of it while other sources read and ask for
    // the size, on the same thread and on others: every byte still arrives where it belongs.
    void interleavedReadsAgree() {
        Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(server.Path("host_key.pub")));
        const QByteArray bytes = NumberedLines(60'000);
        const QString path = files_.Write(bytes);
        ScriptedPrompter prompter;
        const SharedOpener opener =
            OpenSftp(server.Address(path), server.Settings(), prompter, {4096, 16});
        const auto pass = opener->Open();
        pass->AdviseSequential();
        const auto other = opener->Open();
        std::atomic<bool> done = false;
        std::atomic<int> wrong = 0;
        std::thread rows([&] {
            for (qint64 at = 0; !done; at = (at + 77'777) % bytes.size()) {
                char piece[100];
                const std::size_t got = other->ReadAt(ByteOffset(at), piece, sizeof piece);
                if (QByteArray(piece, qsizetype(got)) != bytes.mid(at, qsizetype(got)) ||
                    opener->Identity().size != bytes.size())
                    ++wrong;
            }
        });
        QByteArray read;
        char block[10'000];
        for (std::size_t got;
             (got = pass->ReadAt(ByteOffset(read.size()), block, sizeof block)) > 0;)
            read.append(block, qsizetype(got));
        done = true;
        rows.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(read.size(), bytes.size());
        QVERIFY(read == bytes);
    }

    // An unknown host key is never taken silently, and a changed one is refused outright.
    void hostKeysAreChecked() {
        Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        const QString path = files_.Write("x\n");
        ScriptedPrompter refuse;
        refuse.acceptHost = false;
        const QString refused =
            Refusal([&] { OpenSftp(server.Address(path), server.Settings(), refuse); });
        QVERIFY2(refused.contains(QStringLiteral("was not accepted")) &&
                     refused.contains(server.HostFingerprint()),
                 qPrintable(refused));
        QCOMPARE(refuse.hostQuestions, 1);
        QVERIFY(!QFile::exists(server.KnownHosts()) || QFileInfo(server.KnownHosts()).size() == 0);

        // Another key on record for the same address: the connection is refused unasked.
        const QString otherKey = server.Path("other_key");
        testssh::Run(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-f"), otherKey});
        testenv::WriteFile(server.KnownHosts(),
                           server.KnownHostLine(otherKey + QStringLiteral(".pub")));
        ScriptedPrompter changed;
        const QString warning =
            Refusal([&] { OpenSftp(server.Address(path), server.Settings(), changed); });
        QVERIFY2(warning.contains(QStringLiteral("has changed")), qPrintable(warning));
        QCOMPARE(changed.hostQuestions, 0);
    }

    // The agent, then the user's keys (a passphrase asked once), then a password (asked once):
    // a wrong answer gives a message and no second question, and no secret is left in a file.
    void loginsTryEachWayOnce_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("right");
        QTest::newRow("agent") << "agent" << true;
        QTest::newRow("passphrase") << "passphrase" << true;
        QTest::newRow("wrong passphrase") << "passphrase" << false;
        QTest::newRow("password") << "password" << true;
        QTest::newRow("wrong password") << "password" << false;
    }
    void loginsTryEachWayOnce() {
        QFETCH(QString, way);
        QFETCH(bool, right);
        const QByteArray secret = "correct horse 34";
        if (way == QLatin1StringView("password") && !Server::CanSetPasswords())
            QSKIP("sshd checks passwords against a shadow file of its own only as root");
        Server server(way == QLatin1StringView("password") ? secret : QByteArray());
        const QString path = files_.Write(NumberedLines(10));
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(server.Path("host_key.pub")));
        ScriptedPrompter prompter;
        QProcess agent;
        if (way != QLatin1StringView("password")) {
            const QString key = server.AddUserKey(QStringLiteral("id_ed25519"), secret);
            prompter.passphrase = right ? secret : QByteArray("wrong");
            if (way == QLatin1StringView("agent")) {
                const QString socket = server.Path("agent.sock");
                agent.start(QStringLiteral("ssh-agent"),
                            {QStringLiteral("-D"), QStringLiteral("-a"), socket});
                QVERIFY(agent.waitForStarted());
                for (int waited = 0; waited < 5000 && !QFile::exists(socket); waited += 10)
                    QTest::qWait(10);
                const QString askpass = testenv::WriteFile(
                    server.Path("askpass.sh"), "#!/bin/sh\nprintf '%s\\n' '" + secret + "'\n");
                QFile::setPermissions(askpass, QFile::ReadOwner | QFile::ExeOwner);
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
                environment.insert(QStringLiteral("SSH_ASKPASS"), askpass);
                environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
                testssh::Run(QStringLiteral("ssh-add"), {QStringLiteral("-q"), key}, environment);
                QFile::remove(askpass);
                qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
            }
        } else {
            prompter.password = right ? secret : QByteArray("wrong");
        }
        const QString message = Refusal([&] {
            const SharedOpener opener = OpenSftp(server.Address(path), server.Settings(), prompter);
            QCOMPARE(opener->Open()->Size(), qint64(NumberedLines(10).size()));
        });
        qunsetenv("SSH_AUTH_SOCK");
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            agent.waitForFinished();
        }
        if (right) {
            QCOMPARE(message, QStringLiteral("(opened)"));
        } else {
            QVERIFY2(message.contains(way == QLatin1StringView("password")
                                          ? QStringLiteral("the password was not accepted")
                                          : QStringLiteral("the passphrase was not accepted")),
                     qPrintable(message));
        }
        QCOMPARE(prompter.passphraseQuestions, way == QLatin1StringView("passphrase") ? 1 : 0);
        QCOMPARE(prompter.passwordQuestions, way == QLatin1StringView("password") ? 1 : 0);
        QVERIFY(!message.contains(QString::fromUtf8(secret)));
        QVERIFY(NowhereUnder(server.SshDir(), secret));
        QVERIFY(NowhereUnder(testenv::PrivateHome().path(), secret));
    }

    // A connection lost while the log is shown is a read error naming the host; opening the
    // address again connects again.
    void aDroppedConnectionIsAReadError() {
        Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(server.Path("host_key.pub")));
        const QByteArray bytes = NumberedLines(100'000);
        const QString path = files_.Write(bytes);
        ScriptedPrompter prompter;
        {
            testssh::Relay relay(server.port());
            // The relay's port is another address: its key is the same, and known under it.
            QFile known(server.KnownHosts());
            QVERIFY(known.open(QIODevice::Append));
            known.write(
                server.KnownHostLine(server.Path("host_key.pub"))
                    .replace(QByteArray::number(server.port()), QByteArray::number(relay.port())));
            known.close();
            const SharedOpener opener =
                OpenSftp(server.Address(path, relay.port()), server.Settings(), prompter);
            const auto source = opener->Open();
            char buffer[64];
            QCOMPARE(source->ReadAt(ByteOffset(0), buffer, 4), std::size_t(4));
            relay.Cut();
            const QString message = Refusal([&] {
                for (int i = 0; i < 100; ++i) {
                    // Each read lies past what the one before fetched.
                    source->ReadAt(ByteOffset(i * 30'000), buffer, sizeof buffer);
                    QTest::qWait(10);
                }
            });
            QVERIFY2(message.contains(QStringLiteral("connection to")) &&
                         message.contains(QStringLiteral("127.0.0.1")),
                     qPrintable(message));
            QVERIFY(!opener->Identity().valid());
        }
        const SharedOpener again = OpenSftp(server.Address(path), server.Settings(), prompter);
        QCOMPARE(again->Open()->Size(), qint64(bytes.size()));
    }

    void aMissingFileOrFolderSaysSo() {
        Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(server.Path("host_key.pub")));
        ScriptedPrompter prompter;
        const QString missing = Refusal([&] {
            OpenSftp(server.Address(files_.filePath(QStringLiteral("gone.log"))), server.Settings(),
                     prompter);
        });
        QVERIFY2(missing.contains(QStringLiteral("does not exist on")), qPrintable(missing));
        const QString folder =
            Refusal([&] { OpenSftp(server.Address(files_.path()), server.Settings(), prompter); });
        QVERIFY2(folder.contains(QStringLiteral("is a folder")), qPrintable(folder));
    }
};

RILLVIEW_TEST_MAIN(TestSftp)
#include "test_sftp.moc"
