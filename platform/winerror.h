#pragma once

#include <QString>

#include <cstdint>

namespace rillview {

// The Windows error codes the stand-ins report, with the values Windows gives them.
namespace winerror {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t FileNotFound = 2;
constexpr std::uint32_t PathNotFound = 3;
constexpr std::uint32_t TooManyOpenFiles = 4;
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t InvalidHandle = 6;
constexpr std::uint32_t NotEnoughMemory = 8;
constexpr std::uint32_t BadFormat = 11;
constexpr std::uint32_t InvalidData = 13;
constexpr std::uint32_t ReadFault = 30;
constexpr std::uint32_t NotSupported = 50;
constexpr std::uint32_t InvalidParameter = 87;
constexpr std::uint32_t InsufficientBuffer = 122;
constexpr std::uint32_t FilenameTooLong = 206;
constexpr std::uint32_t NoMoreItems = 259;
constexpr std::uint32_t Directory = 267;
constexpr std::uint32_t FileCorrupt = 1392;
constexpr std::uint32_t ResourceTypeNotFound = 1813;
constexpr std::uint32_t ResourceNameNotFound = 1814;
constexpr std::uint32_t EvtMessageNotFound = 15027;
} // namespace winerror

// The code Windows gives when opening or reading `path` fails as the system call did with
// `error`. A missing file is FileNotFound when its folder exists, else PathNotFound. A folder
// opened as a file (EISDIR) is AccessDenied, as CreateFile reports it; a stand-in that tells a
// folder apart before opening it chooses its own code for that.
std::uint32_t WinErrorFromErrno(int error, const QString& path);

} // namespace rillview
