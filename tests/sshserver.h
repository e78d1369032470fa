/*
 * Gives the SSH tests a real sshd, a TCP relay that can be cut and a prompter with prepared
 * answers. The Server constructor makes the keys, writes the configuration and returns once the
 * port accepts connections, so Settings() and Address() can be used straight away. To test a lost
 * connection, a Relay is built on the server's port and its own port is given to Address(). Most
 * setup errors that are checked end the test process through qFatal instead of being returned.
 */
#pragma once

// An SSH server of the test's own (Debian's sshd) on 127.0.0.1 at a free port, with a temporary
// host key, configuration and client ssh folder: no test reads or writes the machine's keys.
// As root, sshd runs in a mount namespace of its own, with a private /run (for its privilege
// separation folder) and, where a test sets a password, its own shadow file bound over
// /etc/shadow there alone.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logdata/sources/sshsession.h"

namespace testssh {

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back with
// getsockname. The port is free only at that moment: another process may take it once the socket
// is closed, which is one reason Start() makes several attempts.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tells only that something listens on the port. The connection is closed without a login attempt.
inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Taken from the account database by user id, not from the environment; empty when the id has no
// entry there.
inline QString UserName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Returns the program's standard output. A program that does not start, runs for more than 30
// seconds or exits with a code other than 0 ends the test process.
inline QByteArray
Run(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A program that reads its standard input meets the end of it at once instead of waiting for
    // an answer.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

class Server {
public:
    // `password`: the current user's password for sshd's own shadow file (as root only), or
    // empty for keys alone.
    explicit Server(const QByteArray& password = {}) : password_(password) {
        // Must exist before AddUserKey(), since ssh-keygen does not create the folder for a key
        // file.
        QDir().mkpath(SshDir());
        // The empty string after -N makes a key without a passphrase, which sshd can load with
        // nobody there to type one.
        Run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
             QStringLiteral("-N"), QString(), QStringLiteral("-f"), Path("host_key")});
        // Creates the file empty. sshd reads it at each login, so keys that AddUserKey() appends
        // later count without a restart.
        QFile(Path("authorized_keys")).open(QIODevice::WriteOnly);
        Start();
    }
    // The body runs before dir_ is destroyed, so sshd is killed before its keys and configuration
    // are deleted.
    ~Server() { Stop(); }

    int port() const { return port_; }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString SshDir() const { return dir_.filePath(QStringLiteral("client")); }
    QString KnownHosts() const { return SshDir() + QStringLiteral("/known_hosts"); }
    // Both are needed: Start() puts the password's shadow file in place only in its branch for
    // root with a working unshare.
    static bool CanSetPasswords() { return ::getuid() == 0 && UnshareWorks(); }

    rillview::SshSettings Settings() const {
        return {SshDir(), KnownHosts(), Path("no_global_known_hosts"), 10};
    }
    rillview::SftpAddress Address(const QString& path, int port = 0) const {
        // A port of 0 stands for the server's own; a test passes a Relay's port to go through the
        // relay.
        return {UserName(), QStringLiteral("127.0.0.1"), port ? port : port_, path};
    }

    // A key of the user's in the client folder, which the server accepts.
    QString AddUserKey(const QString& name, const QByteArray& passphrase = {}) {
        const QString key = SshDir() + '/' + name;
        Run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
             QStringLiteral("-N"), QString::fromUtf8(passphrase), QStringLiteral("-f"), key});
        QFile keys(Path("authorized_keys"));
        QFile pub(key + QStringLiteral(".pub"));
        // Appending keeps the keys added earlier valid, one to a line.
        if (!keys.open(QIODevice::Append) || !pub.open(QIODevice::ReadOnly))
            qFatal("cannot authorise the key");
        keys.write(pub.readAll());
        return key;
    }
    // The host key's fingerprint as ssh-keygen gives it.
    QString HostFingerprint() const {
        const QString line = QString::fromUtf8(
            Run(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                 QStringLiteral("-f"), Path("host_key.pub")}));
        // ssh-keygen -l prints the key's length, the fingerprint, a comment and the type, as in
        // "256 SHA256:abc me@host (ED25519)"; field 1, counted from 0, is "SHA256:abc".
        return line.section(' ', 1, 1);
    }
    // The server's host key line for the known hosts, as ssh-keyscan would write it.
    QByteArray KnownHostLine(const QString& publicKeyFile) const {
        QFile file(publicKeyFile);
        file.open(QIODevice::ReadOnly);
        const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
        // A .pub file holds the type, the key in base64 and a comment, and only the first two are
        // kept. Known hosts files write a host as [address]:port when the port is not 22.
        return "[127.0.0.1]:" + QByteArray::number(port_) + ' ' + parts[0] + ' ' + parts[1] + '\n';
    }

    void Stop() {
        // Nothing happens when sshd is not running, so a test may stop the server itself and the
        // destructor can still call this.
        if (sshd_.state() != QProcess::NotRunning) {
            sshd_.kill();
            sshd_.waitForFinished(5000);
        }
    }

private:
    static bool UnshareWorks() {
        // Tried once per test process and remembered. Being root is not enough, since a container
        // can forbid new mount namespaces.
        static const bool works =
            QProcess::execute(QStringLiteral("unshare"),
                              {QStringLiteral("--mount"), QStringLiteral("true")}) == 0;
        return works;
    }

    void WriteConfig() {
        QFile config(Path("sshd_config"));
        config.open(QIODevice::WriteOnly);
        // Port %1 is filled in first, then %2 to %5 in one call, so a percent sign inside a path
        // is not taken for a placeholder. StrictModes is off because sshd would otherwise check
        // the owner and mode of the key file and the folders above it. internal-sftp runs inside
        // sshd and needs no separate program.
        config.write(
            QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\n"
                           "AuthorizedKeysFile %4\nPasswordAuthentication %5\n"
                           "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                           "PermitRootLogin yes\nSubsystem sftp internal-sftp\nLogLevel ERROR\n")
                .arg(port_)
                .arg(Path("host_key"), Path("sshd.pid"), Path("authorized_keys"),
                     password_.isEmpty() ? "no" : "yes")
                .toUtf8());
    }

    void Start() {
        // Each attempt takes a new port and rewrites the configuration, which contains it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            WriteConfig();
            // With exec, sshd replaces the shell and keeps its process id, so killing sshd_ hits
            // sshd itself. -D keeps it in the foreground and -e sends its log to standard error,
            // which the final qFatal prints. sshd insists on being started by its absolute path.
            QString script =
                QStringLiteral("exec /usr/sbin/sshd -D -e -f '%1'").arg(Path("sshd_config"));
            if (::getuid() == 0 && UnshareWorks()) {
                // The steps are joined with &&, so sshd is not started unless the mounts before it
                // succeeded.
                QString prefix = QStringLiteral("mount -t tmpfs -o mode=755 none /run && "
                                                "mkdir -m 755 /run/sshd && ");
                if (!password_.isEmpty()) {
                    QProcess hasher;
                    hasher.start(
                        QStringLiteral("openssl"),
                        {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
                    // Goes through standard input, so the password does not show among the process
                    // arguments.
                    hasher.write(password_ + '\n');
                    hasher.closeWriteChannel();
                    hasher.waitForFinished(10000);
                    QFile shadow(Path("shadow"));
                    shadow.open(QIODevice::WriteOnly);
                    // One line with the nine colon-separated fields of a shadow file. The current
                    // user is the only account in it, so no other can log in by password.
                    shadow.write(UserName().toUtf8() + ':' +
                                 hasher.readAllStandardOutput().trimmed() +
                                 ":19000:0:99999:7:::\n");
                    // Closing flushes the line to disk, where sshd will read it.
                    shadow.close();
                    prefix +=
                        QStringLiteral("mount --bind '%1' /etc/shadow && ").arg(Path("shadow"));
                }
                sshd_.start(QStringLiteral("unshare"),
                            {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                             prefix + script});
            } else {
                if (::getuid() == 0)
                    QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's own runtime folder
                sshd_.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
            }
            sshd_.waitForStarted();
            // Probes every 20 ms for up to 5 seconds, which is at most 250 probes an attempt.
            for (int waited = 0; waited < 5000; waited += 20) {
                if (Accepts(port_))
                    return;
                if (sshd_.state() == QProcess::NotRunning)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // QProcess refuses to start while its earlier child is running, so that child has to
            // go before the next attempt.
            Stop();
        }
        qFatal("sshd did not start: %s", sshd_.readAllStandardError().constData());
    }

    QByteArray password_;
    QTemporaryDir dir_;
    int port_ = 0;
    QProcess sshd_;
};

// A relay between the client and the server that the test can cut, as a dropped network does.
class Relay {
public:
    // The socket is already listening when the constructor returns, so a client can connect at
    // once and waits in the queue until the thread accepts it.
    explicit Relay(int serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 4);
        // Started last, because the thread reads listener_ and serverPort_.
        thread_ = std::thread([this] { Serve(); });
    }
    ~Relay() {
        // The order matters: without the flag the thread would not end and join() would hang, and
        // the listener may be closed only when the thread no longer polls it.
        Cut();
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    // Drops every connection through the relay at once.
    void Cut() { cut_ = true; }

private:
    // Serves one connection at a time; a second client stays queued until Pump() returns. Once
    // cut_ is set the loop ends for good, so a relay that was cut cannot be used again.
    void Serve() {
        pollfd accept{listener_, POLLIN, 0};
        while (!cut_) {
            // The 20 ms limit lets the loop look at cut_ even when no client comes.
            if (::poll(&accept, 1, 20) <= 0)
                continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(serverPort_));
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            Pump(client, server);
            ::close(client);
            ::close(server);
        }
    }
    // Copies bytes both ways until the relay is cut or either side closes or fails. Serve() then
    // closes both sockets, so the end of one side also ends the other.
    void Pump(int a, int b) {
        pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[65536];
        while (!cut_) {
            if (::poll(ends, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // A hang-up is read too, so that bytes still waiting are passed on before read()
                // returns 0.
                if (!(ends[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                // send() may take only part of the data: if it takes 600 of 1000 bytes, the next
                // round sends 400 from offset 600.
                for (ssize_t sent = 0; sent < n;) {
                    // Index 1 - i is the opposite end. MSG_NOSIGNAL turns a write to a closed
                    // connection into an error return; the default SIGPIPE would kill the test
                    // process.
                    const ssize_t m =
                        ::send(ends[1 - i].fd, buffer + sent, std::size_t(n - sent), MSG_NOSIGNAL);
                    if (m <= 0)
                        return;
                    sent += m;
                }
            }
        }
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the test's thread sets it while the relay's thread reads it.
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

// Answers what the connection asks as the test says, and counts each question.
class ScriptedPrompter : public rillview::SshPrompter {
public:
    bool acceptHost = true;
    // Left unset, the question gets no answer; set to an empty array, it gets an empty secret.
    std::optional<QByteArray> passphrase;
    std::optional<QByteArray> password;
    int hostQuestions = 0, passphraseQuestions = 0, passwordQuestions = 0;
    HostKey lastKey;

    bool AcceptNewHostKey(const HostKey& key) override {
        ++hostQuestions;
        // Kept whether or not the key is accepted, so a test can inspect a refused one.
        lastKey = key;
        return acceptHost;
    }
    std::optional<rillview::Secret> Passphrase(const QString&) override {
        ++passphraseQuestions;
        return passphrase ? std::optional(rillview::Secret(*passphrase)) : std::nullopt;
    }
    std::optional<rillview::Secret> Password(const QString&) override {
        ++passwordQuestions;
        return password ? std::optional(rillview::Secret(*password)) : std::nullopt;
    }
};

} // namespace testssh
