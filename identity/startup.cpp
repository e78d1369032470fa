#include "identity/startup.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "identity/installlayout.h"
#include "identity/versioninfo.h"
#include "platform/namedmutex.h"

QString CompanyName, ProductName, AppName, AppVersion, DataFolder;

namespace rillview {
namespace {

QString WithTrailingSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// One level only, as the folder above is expected to exist; the outcome is not needed.
void MakeFolder(const QString& path) {
    ::mkdir(QFile::encodeName(path).constData(), 0700);
}

} // namespace
} // namespace rillview

using namespace rillview;

bool IsFolderWritable(const QString& Folder) {
    const QByteArray probe =
        QFile::encodeName(WithTrailingSlash(Folder) + QStringLiteral("chk.tmp"));
    const int fd = ::open(probe.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

QString rillview::RoamingDataFolder() {
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString rillview::ChooseDataFolder(const QString& programFolder, const QString& company,
                                   const QString& product) {
    // An installed program never writes beside itself, not even as root; it is not probed.
    if (!rillview::IsInstalledProgram(programFolder) && IsFolderWritable(programFolder))
        return WithTrailingSlash(programFolder);
    const QString base = RoamingDataFolder();
    // Unlike the shell's folder, ~/.local/share may not exist yet on a fresh account.
    QDir().mkpath(base);
    MakeFolder(base + u'/' + company);
    MakeFolder(base + u'/' + company + u'/' + product);
    return base + u'/' + company + u'/' + product + u'/';
}

void rillview::CreateAppMutex() {
    // Never closed nor waited on: it only marks that an instance runs, for the process's life.
    CreateMutexW(nullptr, false, QStringLiteral("ORBENTA_Rillview"));
}

void InitIdentity(const QString& programPath) {
    const TEXEVersionData version = ReadVersionStrings(programPath);
    CompanyName = version.CompanyName;
    ProductName = version.ProductName;
    AppVersion = rillview::ReadAppVersion(programPath);
    AppName = CompanyName + QStringLiteral(" - ") + ProductName;
    DataFolder =
        rillview::ChooseDataFolder(QFileInfo(programPath).absolutePath(), CompanyName, ProductName);
}
