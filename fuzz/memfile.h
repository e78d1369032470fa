#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace rillview::fuzz {

// A file in memory that name-based readers can open (/proc/self/fd/N), refilled per input so a
// run of millions of inputs touches no disk.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents with the bytes.
    void Fill(const std::uint8_t* data, std::size_t size);
    const QString& path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
};

// Set by the replay of a corpus: checks that a fuzzer runs on a sample of its inputs then run on
// every input.
void SetReplaying();
bool Replaying();

// Stops the run with a message: libFuzzer keeps the input, the replay test fails.
[[noreturn]] void FailCheck(const char* condition, const char* file, int line);

} // namespace rillview::fuzz

// An invariant of the code under test; unlike assert it holds in release builds too.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::rillview::fuzz::FailCheck(#condition, __FILE__, __LINE__);                           \
    } while (false)
