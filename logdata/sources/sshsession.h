#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/errors.h"

struct ssh_session_struct;
struct sftp_session_struct;
struct ssh_callbacks_struct;

namespace rillview {

// An address of a log on another machine: sftp://[user@]host[:port]/path.
struct SftpAddress {
    QString user; // empty: from the ssh configuration, else the local user
    QString host; // a name, an address, or a Host alias of the ssh configuration
    int port = 0; // 0: from the ssh configuration, else 22
    QString path; // absolute on the remote machine
    // The address as it is shown and kept (there is never a password in it).
    QString Text() const;
};

// True for text that is meant as an SFTP address (it starts with "sftp://", in any case).
bool IsSftpAddress(const QString& text);
// The text with the password of an SFTP address left out; any other text as it is.
QString WithoutPassword(const QString& text);
// Reads an address; throws Error saying what is wrong with it. An address with a password in
// it is refused: the password is asked for, never written in an address.
SftpAddress ParseSftpAddress(const QString& text);

// Text the user typed in secret (a password, a passphrase): wiped when it goes, never copied
// into a QString.
class Secret {
public:
    Secret() = default;
    explicit Secret(const QByteArray& utf8);
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    const char* c_str() const { return bytes_.empty() ? "" : bytes_.data(); }
    std::size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }

private:
    void Wipe();
    std::vector<char> bytes_; // with a terminating NUL
};

// What connecting asks the user, on the thread that connects. Each question is asked at most
// once per connection: a wrong answer ends it with a message, never with the question again.
class SshPrompter {
public:
    virtual ~SshPrompter() = default;
    struct HostKey {
        QString host; // as the user named it
        int port = 22;
        QString type;        // "ssh-ed25519"
        QString fingerprint; // "SHA256:..."
    };
    // A host whose key is not among the known hosts: true to trust the key and remember it.
    virtual bool AcceptNewHostKey(const HostKey& key) = 0;
    // The passphrase of a key of the user's (libssh names the key only in its error), or the
    // password of `account` ("user@host"); nothing when the user cancels.
    virtual std::optional<Secret> Passphrase(const QString& account) = 0;
    virtual std::optional<Secret> Password(const QString& account) = 0;
};

// Where the user's ssh files are. Empty fields take libssh's own: ~/.ssh of the user in the
// password database (not $HOME), its config, known_hosts and keys. Tests point them elsewhere.
struct SshSettings {
    QString sshDir;
    QString knownHosts;       // empty: <sshDir>/known_hosts
    QString globalKnownHosts; // empty: /etc/ssh/ssh_known_hosts
    int timeoutSeconds = 20;
};
// The user's: libssh's own, unless RILLVIEW_SSH_DIR names another folder (for tests), whose
// known_hosts and global_known_hosts then stand in for the user's and the machine's.
SshSettings SshSettingsFromEnvironment();

// A connection refused or lost, or a log that cannot be read there; its message names the host.
class SshError : public FileError {
public:
    using FileError::FileError;
};

// A reader with requests still open on a session; the session has it take their answers before
// any other call is made (this libssh loses the answers to open requests otherwise).
class SftpReadAhead {
public:
    virtual ~SftpReadAhead() = default;
    // Under the session's lock: takes the answers of every request still open.
    virtual void Settle() = 0;
};

// One SSH connection and its SFTP session, shared by every source opened on a remote log. All
// calls into it hold its lock. Once it fails it stays failed; a new connection is a new one.
class SshSession {
public:
    // Connects, checks the host key against the known hosts (asking about an unknown one,
    // refusing a changed one), logs in (the agent, then the user's keys, then a password) and
    // starts SFTP. Throws SshError saying why not.
    SshSession(const SftpAddress& address, const SshSettings& settings, SshPrompter& prompter);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // The host as messages name it ("user@host:port").
    const QString& HostText() const { return hostText_; }
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(mutex_); }
    // Under the lock: the SFTP session for a call of `caller`'s, once any other reader's open
    // requests are settled; throws the failure that ended the connection.
    sftp_session_struct* Sftp(const SftpReadAhead* caller = nullptr) const;
    // Under the lock: `reader` has requests open now (nullptr: none), and is settled before the
    // next call of anyone else's.
    void SetReadingAhead(SftpReadAhead* reader) const { readingAhead_ = reader; }
    const SftpReadAhead* ReadingAhead() const { return readingAhead_; }
    // Under the lock: the failure of an SFTP call on `what`, as an error to throw. A lost
    // connection ends the session for good.
    SshError Failure(const QString& what) const;
    // Under the lock: bytes taken from the host, for tests that check what a read costs.
    void CountRead(qint64 bytes) const { bytesRead_ += bytes; }
    qint64 BytesRead() const {
        const auto lock = Lock();
        return bytesRead_;
    }

private:
    void Configure(const SftpAddress& address, const SshSettings& settings);
    void CheckHostKey(const SftpAddress& address, SshPrompter& prompter);
    void LogIn(SshPrompter& prompter);
    SshError Refused(const QString& why) const;

    mutable std::mutex mutex_;
    // libssh keeps a pointer to its callbacks for the session's whole life.
    std::unique_ptr<ssh_callbacks_struct> callbacks_;
    ssh_session_struct* session_ = nullptr;
    sftp_session_struct* sftp_ = nullptr;
    QString hostText_;
    mutable QString lost_; // why the connection ended; empty while it stands
    mutable SftpReadAhead* readingAhead_ = nullptr;
    mutable qint64 bytesRead_ = 0;
};

} // namespace rillview
