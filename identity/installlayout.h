#pragma once

#include <QString>

namespace rillview {

// The application ID, "com.orbenta.Rillview": the desktop entry, the icon, the metainfo and the
// MIME package are all named after it.
QString ApplicationId();

// True when programFolder holds an installed program: the install rules put the desktop entry at
// a fixed place relative to the program's folder, and a build folder never has one there. This
// holds wherever the tree was installed (any prefix, or a DESTDIR staging folder).
bool IsInstalledProgram(const QString& programFolder);

// The documentation folder of an installation whose program sits in programFolder, ending with
// "/". The licence is installed there.
QString InstalledDocFolder(const QString& programFolder);

} // namespace rillview
