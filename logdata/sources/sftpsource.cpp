#include "logdata/sources/sftpsource.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <deque>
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

// The remote file opened for reading. A pass from the front keeps a window of requests open
// ahead of what it read, topped up as answers come, so the host never waits for the next one;
// another read sends the requests that cover it and takes every answer before it returns. Open
// requests are settled (their answers taken and kept) before anyone else's call on the session.
class SftpSource : public ByteSource, public SftpReadAhead {
public:
    SftpSource(std::shared_ptr<const SshSession> session, const SftpAddress& address,
               SftpTuning tuning)
        : session_(std::move(session)), address_(address), name_(address.Text()),
          key_(AddressKey(address)), tuning_(tuning) {
        const auto lock = session_->Lock();
        file_ = sftp_open(session_->Sftp(this), address.path.toUtf8().constData(), O_RDONLY, 0);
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
        if (session_->ReadingAhead() == this) {
            session_->SetReadingAhead(nullptr);
            Forget();
        }
        sftp_close(file_); // on a lost connection it only frees the handle
    }

    std::size_t ReadAt(ByteOffset offset, char* buffer, std::size_t size) override {
        const auto lock = session_->Lock();
        session_->Sftp(this);
        std::size_t done = 0;
        while (done < size) {
            const qint64 at = offset.value() + qint64(done);
            if (!Holds(at) && !Take(at, size - done))
                break; // the end of the file
            const std::size_t from = std::size_t(at - held_.offset);
            const std::size_t take = std::min(size - done, held_.bytes.size() - from);
            std::memcpy(buffer + done, held_.bytes.data() + from, take);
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

    void Settle() override {
        while (!pending_.empty())
            ready_.push_back(Answer());
    }

private:
    struct Pending {
        qint64 offset;
        std::uint32_t id;
    };
    struct Chunk {
        qint64 offset = 0;
        std::vector<char> bytes; // fewer than a request's length only at the end of the file
    };

    bool Holds(qint64 at) const {
        return at >= held_.offset && at < held_.offset + qint64(held_.bytes.size());
    }

    // Makes the chunk that holds `at` the one held; false when there is none (the end).
    bool Take(qint64 at, std::size_t wanted) {
        for (;;) {
            if (!ready_.empty()) {
                held_ = std::move(ready_.front());
                ready_.pop_front();
            } else if (!pending_.empty() && pending_.front().offset <= at &&
                       at < pending_.back().offset + qint64(tuning_.requestBytes)) {
                held_ = Answer();
                if (sequential_)
                    Request(tuning_.requestsInFlight - int(pending_.size()));
            } else {
                Restart(at, wanted); // nothing sent covers it: a jump is not read through
                continue;
            }
            if (Holds(at))
                return true;
            if (held_.offset > at) {
                Restart(at, wanted);
                continue;
            }
            if (held_.bytes.size() == tuning_.requestBytes)
                continue; // a whole chunk before `at`: on to the next
            // A short answer before `at`: the end of the file, or a host that answers less at
            // once than was asked, which later answers with bytes tell.
            const bool more = Forget();
            if (more && !held_.bytes.empty())
                tuning_.requestBytes = std::uint32_t(held_.bytes.size());
            else if (held_.bytes.empty())
                return false;
            Restart(at, wanted); // its answer tells which
        }
    }

    void Restart(qint64 at, std::size_t wanted) {
        Forget();
        next_ = at;
        ended_ = false;
        Request(sequential_ ? tuning_.requestsInFlight
                            : int((wanted - 1) / tuning_.requestBytes + 1));
    }

    // Sends up to `count` more requests, following on from the last one.
    void Request(int count) {
        if (ended_ || count <= 0)
            return;
        count = std::min(count, tuning_.requestsInFlight);
        if (sftp_seek64(file_, quint64(next_)) < 0)
            throw session_->Failure(address_.path);
        for (int i = 0; i < count; ++i) {
            const int id = sftp_async_read_begin(file_, tuning_.requestBytes);
            if (id < 0)
                throw session_->Failure(address_.path);
            pending_.push_back({next_, std::uint32_t(id)});
            next_ += tuning_.requestBytes;
        }
        session_->SetReadingAhead(this);
    }

    // The answer to the first request still open. An empty one is the end of the file: nothing
    // more is asked for until a read begins anew.
    Chunk Answer() {
        const Pending request = pending_.front();
        pending_.pop_front();
        if (pending_.empty() && session_->ReadingAhead() == this)
            session_->SetReadingAhead(nullptr);
        Chunk chunk{request.offset, std::vector<char>(tuning_.requestBytes)};
        // After an answer that says "the end", libssh takes no further answer until a seek
        // (which sends nothing) clears that.
        sftp_seek64(file_, quint64(request.offset));
        const int got =
            sftp_async_read(file_, chunk.bytes.data(), tuning_.requestBytes, request.id);
        if (got < 0) {
            pending_.clear(); // the connection is no more, and its answers with it
            ready_.clear();
            throw session_->Failure(address_.path);
        }
        session_->CountRead(got);
        chunk.bytes.resize(std::size_t(got));
        ended_ = ended_ || got == 0;
        return chunk;
    }

    // Takes and drops the answers of every request open, and what was kept of others; true when
    // one of them had bytes.
    bool Forget() {
        bool bytes = false;
        while (!pending_.empty())
            bytes = !Answer().bytes.empty() || bytes;
        for (const Chunk& chunk : ready_)
            bytes = bytes || !chunk.bytes.empty();
        ready_.clear();
        return bytes;
    }

    std::shared_ptr<const SshSession> session_;
    SftpAddress address_;
    QString name_;
    quint64 key_;
    SftpTuning tuning_;
    sftp_file file_ = nullptr;
    bool sequential_ = false;
    std::deque<Pending> pending_;
    std::deque<Chunk> ready_;
    Chunk held_;
    qint64 next_ = 0;    // where the next request reads
    bool ended_ = false; // an answer came empty: the end of the file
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
