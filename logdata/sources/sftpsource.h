#pragma once

#include "logdata/sources/bytesource.h"
#include "logdata/sources/sshsession.h"

namespace rillview {

// How a remote log is read: requests of `requestBytes` each, up to `requestsInFlight` of them
// sent together before the first answer is taken, so a pass over the file is not held to one
// round trip per block.
struct SftpTuning {
    std::uint32_t requestBytes = 64 * 1024; // less when the host answers less at once
    int requestsInFlight = 64;
};

// Connects to the log at `address` (see SshSession) and checks that it can be read there; every
// source opened then reads it over that one connection, only the stretch asked for, a pass from
// front to back in batches of requests. Its identity is the remote file's size and time,
// asked for each time. A lost connection is a read error that names the host; opening the
// address again connects again. Throws SshError.
SharedOpener OpenSftp(const SftpAddress& address, const SshSettings& settings,
                      SshPrompter& prompter, SftpTuning tuning = {});

// The bytes the sources of an SFTP opener took from the host so far (-1 for another opener).
qint64 SftpBytesRead(const SourceOpener& opener);

} // namespace rillview
