#include "fuzz/memfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace rillview::fuzz {

MemoryFile::MemoryFile() : fd_(::memfd_create("rillview-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

MemoryFile::~MemoryFile() {
    ::close(fd_);
}

void MemoryFile::Fill(const std::uint8_t* data, std::size_t size) {
    // Written over in place and cut to size after: emptying it first would hand its pages back
    // for every input, only to take them again.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::perror("pwrite");
            std::abort();
        }
        done += std::size_t(n);
    }
    if (::ftruncate(fd_, off_t(size)) != 0) {
        std::perror("ftruncate");
        std::abort();
    }
}

namespace {
bool replaying = false;
} // namespace

void SetReplaying() {
    replaying = true;
}

bool Replaying() {
    return replaying;
}

void FailCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

} // namespace rillview::fuzz
