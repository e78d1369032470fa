#pragma once

#include <QString>

namespace rillview {

// The locale name the program runs under: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty, else empty.
QString ThreadLocaleName();

// "en-US" for a locale name such as "en_US.UTF-8" or "en_US@euro"; "en-US" when the name is
// empty (the system reports none); "xx" for C, POSIX and any locale Qt does not know.
QString LocaleCodeFor(const QString& localeName);

} // namespace rillview
