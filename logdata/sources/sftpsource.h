#pragma once

#include "logdata/sources/bytesource.h"
#include "logdata/sources/sshsession.h"

namespace rillview {

// How a remote log is read: requests of `requestBytes` each, up to `requestsInFlight` of them open
// at once, so a pass over the file is not held to one round trip per block.
struct SftpTuning {
    // 32 KiB answers fit an SSH packet whole; 4 MiB in flight kept the host busiest here.
    std::uint32_t requestBytes = 32 * 1024; // less when the host answers less at once
    int requestsInFlight = 128;
};

// Connects to the log at `address` (see SshSession) and checks that it can be read there; every
// source opened then reads it over that one connection, only the stretch asked for; a pass from
// front to back keeps a window of requests open ahead of it. Its identity is the remote file's size
// and time, asked for each time. A lost connection is a read error that names the host; opening the
// address again connects again. Throws SshError.
SharedOpener OpenSftp(const SftpAddress& address, const SshSettings& settings,
                      SshPrompter& prompter, SftpTuning tuning = {});

// The bytes the sources of an SFTP opener took from the host so far (-1 for another opener).
qint64 SftpBytesRead(const SourceOpener& opener);

} // namespace rillview
