/*
 * Finds an installation's files from the program's own folder, using relative paths fixed at build
 * time, so no absolute prefix is needed.
 */
#include "identity/installlayout.h"

#include <QDir>
#include <QFileInfo>

// Written by the build from the install folders it was configured with.
#include "installpaths.h"

namespace rillview {
namespace {

// cleanPath resolves ".." in the text alone: "/opt/x/bin" with "../share" gives "/opt/x/share".
QString BesideProgram(const QString& programFolder, const char* relative) {
    return QDir::cleanPath(programFolder + u'/' + QLatin1String(relative));
}

} // namespace

QString ApplicationId() {
    return QStringLiteral(RILLVIEW_APPLICATION_ID);
}

bool IsInstalledProgram(const QString& programFolder) {
    const QString entry = BesideProgram(programFolder, RILLVIEW_BIN_TO_DATAROOT) +
                          QStringLiteral("/applications/") + ApplicationId() +
                          QStringLiteral(".desktop");
    return QFileInfo(entry).isFile();
}

QString InstalledDocFolder(const QString& programFolder) {
    // cleanPath drops a trailing slash, so it is added afterwards.
    return BesideProgram(programFolder, RILLVIEW_BIN_TO_DOC) + u'/';
}

} // namespace rillview
