#include "platform/settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/errors.h"

namespace rillview {

namespace {

QString KeyFolderPart(const QString& keyPath) {
    QStringList parts;
    for (const QString& part : keyPath.split('\\', Qt::SkipEmptyParts)) {
        // A part may not climb out of the store or hide in it.
        if (part == "." || part == ".." || part.contains('/'))
            throw FileError(
                QStringLiteral("The settings key name \"%1\" is not valid.").arg(keyPath));
        parts << part;
    }
    return parts.join('/');
}

} // namespace

QString RegistryKey::RootFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + "/.config";
    return config + "/ORBENTA/registry";
}

RegistryKey RegistryKey::Open(const QString& keyPath, bool create) {
    const QString folder = RootFolder() + '/' + KeyFolderPart(keyPath);
    if (create) {
        if (!QDir().mkpath(folder))
            throw FileError(
                QStringLiteral("The settings folder %1 cannot be created.").arg(folder));
    } else if (!QFileInfo(folder).isDir()) {
        throw FileError(QStringLiteral("The settings folder %1 does not exist.").arg(folder));
    }
    return RegistryKey(folder);
}

RegistryKey RegistryKey::SubKey(const QString& name) const {
    return RegistryKey(folder_ + '/' + KeyFolderPart(name));
}

QString RegistryKey::ValuesFile() const {
    return folder_ + "/values.ini";
}

std::optional<QString> RegistryKey::ReadString(const QString& name) const {
    const QString path = ValuesFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    if (!QFileInfo(path).isReadable())
        throw FileError(QStringLiteral("The settings file %1 cannot be read.").arg(path));
    const QSettings values(path, QSettings::IniFormat);
    if (values.status() != QSettings::NoError)
        throw FileError(QStringLiteral("The settings file %1 cannot be read.").arg(path));
    const QVariant value = values.value(name);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

qint64 RegistryKey::ReadInteger(const QString& name, qint64 fallback) const {
    const std::optional<QString> text = ReadString(name);
    if (!text)
        return fallback;
    bool ok = false;
    const qint64 number = text->trimmed().toLongLong(&ok);
    return ok ? number : fallback;
}

void RegistryKey::WriteString(const QString& name, const QString& value) const {
    if (!QDir().mkpath(folder_))
        throw FileError(QStringLiteral("The settings folder %1 cannot be created.").arg(folder_));
    const QString path = ValuesFile();
    QSettings values(path, QSettings::IniFormat);
    // QSettings writes through a temporary file and renames it over the old one; refuse the
    // direct-write fallback that could leave half a file.
    values.setAtomicSyncRequired(true);
    values.setValue(name, value);
    values.sync();
    if (values.status() != QSettings::NoError)
        throw FileError(QStringLiteral("The settings file %1 cannot be written.").arg(path));
}

void RegistryKey::WriteInteger(const QString& name, qint64 value) const {
    WriteString(name, QString::number(value));
}

} // namespace rillview
