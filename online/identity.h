#pragma once

#include <QString>

// The values that describe this installation to the web service.

// The operating system, e.g. "Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0, 64-bit
// Edition)".
QString GetOsDescription();

// The locale code of the program, e.g. "en-US"; "xx" when it is C, POSIX or unknown. The
// locale is read once, on the first call. Never fails.
QString GetLocaleCode() noexcept;

// This machine's GUID (see platform/machineguid.h); empty when no machine ID file can be read.
// Throws rillview::Error when the file read holds no machine ID.
QString GetMachineGuid();
