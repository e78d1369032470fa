#include "logdata/sources/sshsession.h"

#include <QUrl>

#include <cstring>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace rillview {

namespace {

// A null text becomes an empty string, so libssh's answers can go straight into messages.
QString LibText(const char* text) {
    return QString::fromUtf8(text ? text : "");
}

// Frees what libssh allocated, whatever the path out.
template <typename T, void (*Free)(T)> class Owned {
public:
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    ~Owned() {
        if (value_)
            Free(value_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T get() const { return value_; }
    // For libssh calls that store their result through a pointer. Use it only while nothing is
    // held: a value overwritten this way is not freed.
    T* out() { return &value_; }

private:
    T value_{};
};

// libssh wants the address of the pointer here, while Owned passes the value, so this adapts one
// to the other.
void FreeHash(unsigned char* hash) {
    ssh_clean_pubkey_hash(&hash);
}
using OwnedKey = Owned<ssh_key, ssh_key_free>;
using OwnedHash = Owned<unsigned char*, FreeHash>;
using OwnedText = Owned<char*, ssh_string_free_char>;

// Answers libssh's request for a key's passphrase through the prompter, once per connection.
struct PassphraseAsk {
    SshPrompter* prompter = nullptr;
    QString account;
    bool asked = false;
    // True only when the prompter gave no passphrase; LogIn then goes on to other methods instead
    // of reporting a wrong one.
    bool cancelled = false;
};

int AnswerPassphrase(const char*, char* buffer, std::size_t length, int, int, void* userdata) {
    auto* ask = static_cast<PassphraseAsk*>(userdata);
    // With two locked keys, the first request prompts and the second gets -1, so libssh has to do
    // without that key.
    if (ask->asked)
        return -1;
    ask->asked = true;
    const std::optional<Secret> secret = ask->prompter->Passphrase(ask->account);
    // The closing zero must fit as well: a buffer of 1024 bytes takes at most 1023 bytes of
    // passphrase. One that is too long is not a cancel, so LogIn reports it as not accepted.
    if (!secret || secret->size() + 1 > length) {
        ask->cancelled = !secret;
        return -1;
    }
    std::memcpy(buffer, secret->c_str(), secret->size() + 1);
    return 0;
}

} // namespace

QString SftpAddress::Text() const {
    QUrl url;
    url.setScheme(QStringLiteral("sftp"));
    url.setUserName(user);
    url.setHost(host);
    // Port 0 stands for "not given" and is left out of the text.
    if (port > 0)
        url.setPort(port);
    url.setPath(path);
    return url.toString();
}

bool IsSftpAddress(const QString& text) {
    return text.startsWith(QLatin1StringView("sftp://"), Qt::CaseInsensitive);
}

SshSettings SshSettingsFromEnvironment() {
    SshSettings settings;
    // One variable moves all three places: with /tmp/s, the known hosts are /tmp/s/known_hosts and
    // /tmp/s/global_known_hosts. Unset or empty, the defaults stay.
    const QString folder = qEnvironmentVariable("RILLVIEW_SSH_DIR");
    if (!folder.isEmpty()) {
        settings.sshDir = folder;
        settings.knownHosts = folder + QStringLiteral("/known_hosts");
        settings.globalKnownHosts = folder + QStringLiteral("/global_known_hosts");
    }
    return settings;
}

QString WithoutPassword(const QString& text) {
    if (!IsSftpAddress(text))
        return text;
    const QUrl url(text, QUrl::TolerantMode);
    // Text without a password is returned as it came, not rebuilt by QUrl, which could spell it
    // differently.
    return url.password().isEmpty() ? text : url.adjusted(QUrl::RemovePassword).toString();
}

SftpAddress ParseSftpAddress(const QString& text) {
    const QUrl url(text, QUrl::TolerantMode);
    if (!IsSftpAddress(text) || !url.isValid() || url.host().isEmpty())
        throw Error(QStringLiteral("\"%1\" is not an address of the form "
                                   "sftp://[user@]host[:port]/path.")
                        .arg(text));
    // The message shows the address with its password removed.
    if (!url.password().isEmpty())
        throw Error(QStringLiteral("Leave the password out of the address \"%1\": Rillview asks "
                                   "for it when the host wants one.")
                        .arg(url.adjusted(QUrl::RemovePassword).toString()));
    SftpAddress address;
    address.user = url.userName();
    address.host = url.host();
    // QUrl answers -1 when the address has no port, which becomes 0 here, so Configure leaves the
    // port to the ssh configuration.
    address.port = std::max(0, url.port());
    // The host needs the plain name: "/my%20log" becomes "/my log".
    address.path = url.path(QUrl::FullyDecoded);
    if (address.path.isEmpty() || address.path == QLatin1StringView("/"))
        throw Error(QStringLiteral("The address \"%1\" names no file.").arg(text));
    return address;
}

Secret::Secret(const QByteArray& utf8) : bytes_(utf8.begin(), utf8.end()) {
    // The closing zero lets the bytes be passed to libssh as a C string.
    bytes_.push_back('\0');
}

Secret::~Secret() {
    Wipe();
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    // The old bytes are cleared first, because the vector's move assignment would free them with
    // their content still in place. Moving a secret onto itself leaves it empty.
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    return *this;
}

void Secret::Wipe() {
    // A plain memset just before the memory is given up may be optimised away; explicit_bzero is
    // not.
    if (!bytes_.empty())
        explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

SshSession::SshSession(const SftpAddress& address, const SshSettings& settings,
                       SshPrompter& prompter) {
    ssh_init();
    session_ = ssh_new();
    if (!session_)
        throw SshError(QStringLiteral("Cannot start an SSH connection to %1.").arg(address.host));
    // libssh keeps the pointer, not a copy, so the struct is a member and outlives the session.
    // LogIn fills in its passphrase function only while keys are tried.
    callbacks_ = std::make_unique<ssh_callbacks_struct>();
    ssh_callbacks_init(callbacks_.get());
    ssh_set_callbacks(session_, callbacks_.get());
    try {
        Configure(address, settings);
        if (ssh_connect(session_) != SSH_OK)
            throw Refused(
                QStringLiteral("cannot connect: %1").arg(LibText(ssh_get_error(session_))));
        // The host key is checked before LogIn, so no password goes to a host whose key was not
        // accepted.
        CheckHostKey(address, prompter);
        LogIn(prompter);
        sftp_ = sftp_new(session_);
        if (!sftp_ || sftp_init(sftp_) != SSH_OK)
            throw Refused(QStringLiteral("the host offers no SFTP: %1")
                              .arg(LibText(ssh_get_error(session_))));
    } catch (...) {
        // The destructor does not run when the constructor throws, so everything is freed here.
        // The SFTP channel goes before the session it runs on.
        if (sftp_)
            sftp_free(sftp_);
        ssh_disconnect(session_);
        ssh_free(session_);
        throw;
    }
}

SshSession::~SshSession() {
    sftp_free(sftp_);
    ssh_disconnect(session_);
    ssh_free(session_);
}

void SshSession::Configure(const SftpAddress& address, const SshSettings& settings) {
    // An empty value is not set, so what the configuration gave stays. With "User alice"
    // configured, an address without a user logs in as alice, and one with bob@ as bob.
    const auto set = [&](ssh_options_e option, const QString& value) {
        if (!value.isEmpty())
            ssh_options_set(session_, option, value.toUtf8().constData());
    };
    set(SSH_OPTIONS_HOST, address.host);
    set(SSH_OPTIONS_SSH_DIR, settings.sshDir);
    // The user's configuration (Host aliases, User, Port, IdentityFile, ...) and the system's;
    // what the address itself says wins.
    if (ssh_options_parse_config(session_, nullptr) != SSH_OK)
        throw Refused(QStringLiteral("its ssh configuration cannot be read: %1")
                          .arg(LibText(ssh_get_error(session_))));
    set(SSH_OPTIONS_USER, address.user);
    if (address.port > 0) {
        // ssh_options_set takes an untyped pointer, so the variable must have the type libssh
        // reads for the option: unsigned int for the port, long for the timeout, int for the
        // verbosity.
        const unsigned int port = unsigned(address.port);
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    }
    set(SSH_OPTIONS_KNOWNHOSTS, settings.knownHosts.isEmpty() && !settings.sshDir.isEmpty()
                                    ? settings.sshDir + QStringLiteral("/known_hosts")
                                    : settings.knownHosts);
    set(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, settings.globalKnownHosts);
    const long timeout = settings.timeoutSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &quiet);

    OwnedText user;
    // Read back from the session, since user and port may have come from the configuration.
    // Messages then name the account really used, such as alice@logs:2222, or alice@logs on port
    // 22.
    ssh_options_get(session_, SSH_OPTIONS_USER, user.out());
    unsigned int port = 22;
    ssh_options_get_port(session_, &port);
    hostText_ = QStringLiteral("%1@%2").arg(LibText(user.get()), address.host);
    if (port != 22)
        hostText_ += QStringLiteral(":%1").arg(port);
}

SshError SshSession::Refused(const QString& why) const {
    return SshError(QStringLiteral("Cannot open a connection to %1: %2.").arg(hostText_, why));
}

void SshSession::CheckHostKey(const SftpAddress& address, SshPrompter& prompter) {
    OwnedKey key;
    if (ssh_get_server_publickey(session_, key.out()) != SSH_OK)
        throw Refused(QStringLiteral("it showed no host key"));
    OwnedHash hash;
    std::size_t hashLength = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, hash.out(), &hashLength) != 0)
        throw Refused(QStringLiteral("its host key cannot be read"));
    OwnedText fingerprint(
        ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), hashLength));
    unsigned int port = 22;
    ssh_options_get_port(session_, &port);
    // Carries the host as the address names it, but the port the session really uses.
    const SshPrompter::HostKey shown{address.host, int(port),
                                     LibText(ssh_key_type_to_char(ssh_key_type(key.get()))),
                                     LibText(fingerprint.get())};
    switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    // The host is known, but by a key of another type. It is handled like a changed key: the
    // prompter is not asked and the connection ends.
    case SSH_KNOWN_HOSTS_OTHER:
        throw SshError(
            QStringLiteral("WARNING: the host key of %1 has changed (it is now %2 %3). Someone "
                           "may be listening in on the connection, or the host was set up anew. "
                           "Rillview does not connect. If the change is expected, remove the old "
                           "key from your known hosts (ssh-keygen -R %4) and open it again.")
                .arg(hostText_, shown.type, shown.fingerprint,
                     port == 22 ? address.host
                                : QStringLiteral("'[%1]:%2'").arg(address.host).arg(port)));
    // A host without an entry and a missing known hosts file lead to the same question.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        if (!prompter.AcceptNewHostKey(shown))
            throw Refused(QStringLiteral("its host key (%1 %2) was not accepted")
                              .arg(shown.type, shown.fingerprint));
        // A key that was accepted but cannot be stored still ends the connection.
        if (ssh_session_update_known_hosts(session_) != SSH_OK)
            throw Refused(QStringLiteral("its host key cannot be added to the known hosts: %1")
                              .arg(LibText(ssh_get_error(session_))));
        return;
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    // Reached when the check itself failed: a key that could not be compared is not offered for
    // acceptance.
    throw Refused(
        QStringLiteral("its host key cannot be checked: %1").arg(LibText(ssh_get_error(session_))));
}

void SshSession::LogIn(SshPrompter& prompter) {
    // Some hosts let a user in without any proof. The request is needed in any case, because
    // libssh learns from the refusal which methods ssh_userauth_list can report.
    int result = ssh_userauth_none(session_, nullptr);
    if (result == SSH_AUTH_SUCCESS)
        return;
    if (result == SSH_AUTH_ERROR)
        throw Refused(LibText(ssh_get_error(session_)));
    const int methods = ssh_userauth_list(session_, nullptr);

    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        // The agent first, then the user's keys; a key's passphrase is asked once.
        PassphraseAsk ask{&prompter, hostText_};
        callbacks_->userdata = &ask;
        callbacks_->auth_function = AnswerPassphrase;
        result = ssh_userauth_publickey_auto(session_, nullptr, nullptr);
        // `ask` lives on this stack frame, so the callback and its pointer are taken back before
        // any way out of the block.
        callbacks_->auth_function = nullptr;
        callbacks_->userdata = nullptr;
        if (result == SSH_AUTH_SUCCESS)
            return;
        // An error means the exchange itself failed, so no other method is tried; a plain denial
        // goes on.
        if (result == SSH_AUTH_ERROR)
            throw Refused(LibText(ssh_get_error(session_)));
        // A passphrase that was given and led to no login ends here, without a password prompt.
        // After a cancelled prompt the methods below still get their turn.
        if (ask.asked && !ask.cancelled)
            throw Refused(QStringLiteral("the passphrase was not accepted (%1)")
                              .arg(LibText(ssh_get_error(session_))));
    }
    // One try only: each way through this block returns or throws, so the interactive method is
    // reached only when the host does not offer this one.
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        const std::optional<Secret> password = prompter.Password(hostText_);
        if (!password)
            throw Refused(QStringLiteral("logging in was cancelled"));
        result = ssh_userauth_password(session_, nullptr, password->c_str());
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw Refused(LibText(ssh_get_error(session_)));
        throw Refused(QStringLiteral("the password was not accepted"));
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
        bool answered = false;
        // SSH_AUTH_INFO means the host sent another round of prompts. The answer set in one round
        // is sent by the call that starts the next.
        while ((result = ssh_userauth_kbdint(session_, nullptr, nullptr)) == SSH_AUTH_INFO) {
            const int prompts = ssh_userauth_kbdint_getnprompts(session_);
            // A round without prompts carries only text; the next call moves the exchange on.
            if (prompts == 0)
                continue;
            // One answer only: a second question is a refusal, not a chance to try again.
            if (answered || prompts != 1)
                throw Refused(QStringLiteral("the password was not accepted"));
            const std::optional<Secret> password = prompter.Password(hostText_);
            if (!password)
                throw Refused(QStringLiteral("logging in was cancelled"));
            answered = true;
            ssh_userauth_kbdint_setanswer(session_, 0, password->c_str());
        }
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_ERROR)
            throw Refused(LibText(ssh_get_error(session_)));
        // Without an answer given, the host refused before asking anything, and the general
        // message below fits better.
        if (answered)
            throw Refused(QStringLiteral("the password was not accepted"));
    }
    throw Refused(
        QStringLiteral("no key of yours was accepted, and the host asks for no password"));
}

// Ask for the channel before each use instead of keeping the pointer: this call reports a lost
// connection and makes another reader finish with the channel first. A reader that passes itself
// as `caller` keeps its own read-ahead; null settles whichever is open.
sftp_session_struct* SshSession::Sftp(const SftpReadAhead* caller) const {
    if (!lost_.isEmpty())
        throw SshError(lost_);
    if (readingAhead_ && readingAhead_ != caller) {
        // Cleared before Settle runs, so a call to Sftp from inside it would find no reader left
        // to settle.
        SftpReadAhead* reader = std::exchange(readingAhead_, nullptr);
        reader->Settle();
    }
    return sftp_;
}

// Call it right after the failed call, as it reads the last error kept by the session. `what`
// names the file in the message.
SshError SshSession::Failure(const QString& what) const {
    if (!lost_.isEmpty())
        return SshError(lost_);
    const int code = sftp_get_error(sftp_);
    // A call that failed while SFTP reports SSH_FX_OK got no error from the file server, so the
    // fault is taken to lie in the connection below it.
    if (!ssh_is_connected(session_) || code == SSH_FX_CONNECTION_LOST ||
        code == SSH_FX_NO_CONNECTION || code == SSH_FX_OK) {
        // Kept for good: later calls return this first message, and only a new session connects
        // again.
        lost_ = QStringLiteral("The connection to %1 was lost: %2. Reload connects again.")
                    .arg(hostText_, LibText(ssh_get_error(session_)));
        return SshError(lost_);
    }
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
        return SshError(QStringLiteral("%1 does not exist on %2.").arg(what, hostText_));
    case SSH_FX_PERMISSION_DENIED:
        return SshError(QStringLiteral("You may not read %1 on %2.").arg(what, hostText_));
    default:
        return SshError(QStringLiteral("Cannot read %1 on %2: %3.")
                            .arg(what, hostText_, LibText(ssh_get_error(session_))));
    }
}

} // namespace rillview
