#include "logdata/sources/sftpsource.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace rillview {

namespace {

// A remote file has no inode to tell it by: its address stands in.
quint64 AddressKey(const SftpAddress& address) {
    return quint64(qHash(address.Text(), 34));
}

FileIdentity IdentityOf(sftp_attributes attributes, quint64 key) {
    FileIdentity identity;
    identity.inode = key;
    identity.size = qint64(attributes->size);
    const quint64 seconds = attributes->mtime64 ? attributes->mtime64 : attributes->mtime;
    identity.modifiedNs = qint64(seconds) * 1'000'000'000 + attributes->mtime_nseconds;
    return identity;
}

void FreeAttributes(sftp_attributes attributes) {
    sftp_attributes_free(attributes);
}

// The remote file opened for reading. Each read that the bytes held do not serve sends a batch
// of requests at once and takes every answer before it returns (this libssh loses the answers to
// requests still open when any other call is made on the session), so a pass from the front
// costs one round trip per batch, not per block.
class SftpSource : public ByteSource {
public:
    SftpSource(std::shared_ptr<const SshSession> session, const SftpAddress& address,
               SftpTuning tuning)
        : session_(std::move(session)), address_(address), name_(address.Text()),
          key_(AddressKey(address)), tuning_(tuning) {
        const auto lock = session_->Lock();
        file_ = sftp_open(session_->Sftp(), address.path.toUtf8().constData(), O_RDONLY, 0);
        if (!file_)
            throw session_->Failure(address.path);
        sftp_attributes attributes = sftp_fstat(file_);
        if (!attributes) {
            const SshError error = session_->Failure(address.path);
            sftp_close(file_);
            throw error;
        }
        const bool folder = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
        FreeAttributes(attributes);
        if (folder) {
            sftp_close(file_);
            throw SshError(QStringLiteral("%1 on %2 is a folder, not a file.")
                               .arg(address.path, session_->HostText()));
        }
    }
    ~SftpSource() override {
        const auto lock = session_->Lock();
        sftp_close(file_); // on a lost connection it only frees the handle
    }

    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        const auto lock = session_->Lock();
        session_->Sftp();
        std::size_t done = 0;
        while (done < size) {
            const qint64 at = offset.value() + qint64(done);
            if (at < heldOffset_ || at >= heldOffset_ + qint64(held_.size())) {
                // A pass from the front takes whole batches; another read what it asks for.
                const std::size_t want =
                    sequential_ ? std::size_t(tuning_.requestsInFlight) * tuning_.requestBytes
                                : size - done;
                if (!Fetch(at, want))
                    break; // the end of the file
                continue;
            }
            const std::size_t from = std::size_t(at - heldOffset_);
            const std::size_t take = std::min(size - done, held_.size() - from);
            std::memcpy(buffer + done, held_.data() + from, take);
            done += take;
        }
        return done;
    }

    FileIdentity Identity() const override {
        const auto lock = session_->Lock();
        session_->Sftp();
        sftp_attributes attributes = sftp_fstat(file_);
        if (!attributes)
            throw session_->Failure(address_.path);
        const FileIdentity identity = IdentityOf(attributes, key_);
        FreeAttributes(attributes);
        return identity;
    }
    QString Name() const override { return name_; }
    void AdviseSequential() override { sequential_ = true; }

private:
    // Reads about `want` bytes from `at` into the bytes held, through requests sent together;
    // false when there are none (the end of the file).
    bool Fetch(qint64 at, std::size_t want) {
        const std::uint32_t length = tuning_.requestBytes;
        const int count = int(std::clamp<std::size_t>((want + length - 1) / length, 1,
                                                      std::size_t(tuning_.requestsInFlight)));
        if (sftp_seek64(file_, quint64(at)) < 0)
            throw session_->Failure(address_.path);
        ids_.clear();
        for (int i = 0; i < count; ++i) {
            const int id = sftp_async_read_begin(file_, length);
            if (id < 0)
                throw session_->Failure(address_.path);
            ids_.push_back(std::uint32_t(id));
        }
        held_.resize(std::size_t(count) * length);
        heldOffset_ = at;
        std::size_t kept = 0;
        bool whole = true;
        std::uint32_t shortAnswer = 0;
        for (const std::uint32_t id : ids_) {
            // After an answer that says "the end", libssh takes no further answer until a seek
            // (which sends nothing) clears that.
            sftp_seek64(file_, quint64(at) + kept);
            const int got = sftp_async_read(file_, held_.data() + kept, length, id);
            if (got < 0) {
                held_.clear();
                throw session_->Failure(address_.path);
            }
            session_->CountRead(got);
            // After a short answer the bytes of the later ones do not follow on: not kept. When
            // later ones have bytes, the host answers no more than that at once: ask for that.
            if (!whole && got > 0 && shortAnswer > 0)
                tuning_.requestBytes = shortAnswer;
            if (whole)
                kept += std::size_t(got);
            if (whole && std::uint32_t(got) < length)
                shortAnswer = std::uint32_t(got);
            whole = whole && std::uint32_t(got) == length;
        }
        held_.resize(kept);
        return kept > 0;
    }

    std::shared_ptr<const SshSession> session_;
    SftpAddress address_;
    QString name_;
    quint64 key_;
    SftpTuning tuning_;
    sftp_file file_ = nullptr;
    bool sequential_ = false;
    std::vector<std::uint32_t> ids_;
    std::vector<char> held_;
    qint64 heldOffset_ = 0;
};

class SftpOpener : public SourceOpener {
public:
    SftpOpener(std::shared_ptr<const SshSession> session, SftpAddress address, SftpTuning tuning)
        : session_(std::move(session)), address_(std::move(address)), name_(address_.Text()),
          key_(AddressKey(address_)), tuning_(tuning) {}
    std::unique_ptr<ByteSource> Open() const override {
        return std::make_unique<SftpSource>(session_, address_, tuning_);
    }
    FileIdentity Identity() const override {
        try {
            const auto lock = session_->Lock();
            sftp_attributes attributes =
                sftp_stat(session_->Sftp(), address_.path.toUtf8().constData());
            if (!attributes)
                return {};
            const FileIdentity identity = IdentityOf(attributes, key_);
            FreeAttributes(attributes);
            return identity;
        } catch (const Error&) {
            return {};
        }
    }
    QString Name() const override { return name_; }
    bool Exists() const override {
        try {
            const auto lock = session_->Lock();
            sftp_attributes attributes =
                sftp_stat(session_->Sftp(), address_.path.toUtf8().constData());
            if (attributes) {
                FreeAttributes(attributes);
                return true;
            }
            return sftp_get_error(session_->Sftp()) != SSH_FX_NO_SUCH_FILE;
        } catch (const Error&) {
            return true; // unreachable, not deleted: the read says why
        }
    }
    QString ChangePath() const override { return QString(); }
    const SshSession& Session() const { return *session_; }

private:
    std::shared_ptr<const SshSession> session_;
    SftpAddress address_;
    QString name_;
    quint64 key_;
    SftpTuning tuning_;
};

} // namespace

SharedOpener OpenSftp(const SftpAddress& address, const SshSettings& settings,
                      SshPrompter& prompter, SftpTuning tuning) {
    auto opener = std::make_shared<SftpOpener>(
        std::make_shared<SshSession>(address, settings, prompter), address, tuning);
    opener->Open(); // the file can be read there, or the open says why
    return opener;
}

qint64 SftpBytesRead(const SourceOpener& opener) {
    const auto* sftp = dynamic_cast<const SftpOpener*>(&opener);
    return sftp ? sftp->Session().BytesRead() : -1;
}

} // namespace rillview
