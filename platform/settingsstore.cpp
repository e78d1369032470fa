/*
 * Keeps named text values in one INI file per key folder and puts a complete new file in place on
 * each write. A key path is checked part by part and becomes a folder below the root; the object
 * holds only that folder's path, so reads and writes open the file afresh. Integers travel through
 * the string methods as decimal text. A write gathers the old values, adds the new one, saves them
 * in a scratch folder and renames the result over the old file.
 */
#include "platform/settingsstore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "platform/errors.h"

namespace rillview {

namespace {

// Empty parts are dropped, so "\A\\B\" gives "A/B", and a path of backslashes alone gives an empty
// string, which stands for the root folder itself.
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
    // A relative path would tie the store to the working directory, so it counts as unset.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + "/.config";
    return config + "/ORBENTA/registry";
}

RegistryKey RegistryKey::Open(const QString& keyPath, bool create) {
    const QString folder = RootFolder() + '/' + KeyFolderPart(keyPath);
    if (create) {
        // mkpath also succeeds when the folder is already there, so a key can be opened with
        // create again and again.
        if (!QDir().mkpath(folder))
            throw FileError(
                QStringLiteral("The settings folder %1 cannot be created.").arg(folder));
    } else if (!QFileInfo(folder).isDir()) {
        throw FileError(QStringLiteral("The settings folder %1 does not exist.").arg(folder));
    }
    return RegistryKey(folder);
}

RegistryKey RegistryKey::SubKey(const QString& name) const {
    // Nothing is looked up on disk here: until the first write, reads from a missing folder simply
    // find no value. The name may itself hold several parts, as in "A\B".
    return RegistryKey(folder_ + '/' + KeyFolderPart(name));
}

QString RegistryKey::ValuesFile() const {
    return folder_ + "/values.ini";
}

std::optional<QString> RegistryKey::ReadString(const QString& name) const {
    const QString path = ValuesFile();
    // A key that was never written has no file, which is a normal state and not an error.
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
    // Parsed in base 10: " 42 " gives 42, while "12abc", an empty text or a number beyond 64 bits
    // gives the fallback.
    const qint64 number = text->trimmed().toLongLong(&ok);
    return ok ? number : fallback;
}

namespace {

// A folder of our own beside the values file, made fresh (mode 0700) and removed with what is
// left in it, so that nothing another user put there can be written through.
class PrivateFolder {
public:
    explicit PrivateFolder(const QString& beside) {
        // mkdtemp overwrites the six X in this array, so the real folder name is read back from it
        // afterwards.
        QByteArray pattern = QFile::encodeName(beside + "/.values.XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw FileError(QStringLiteral("Cannot write in %1: %2")
                                .arg(beside, QString::fromLocal8Bit(std::strerror(errno))));
        path_ = QFile::decodeName(pattern);
    }
    // Runs on an exception too, so a failed write takes its half-made file with it.
    ~PrivateFolder() { QDir(path_).removeRecursively(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace

void RegistryKey::WriteString(const QString& name, const QString& value) const {
    // A key made by SubKey may have no folder yet, and mkdtemp needs one to work in.
    if (!QDir().mkpath(folder_))
        throw FileError(QStringLiteral("The settings folder %1 cannot be created.").arg(folder_));
    const QString path = ValuesFile();
    const auto cannotWrite = [&path](const QString& reason) {
        return FileError(
            QStringLiteral("The settings file %1 cannot be written: %2").arg(path, reason));
    };
    // The values so far, then the whole file written new in a folder of our own and renamed
    // over values.ini: the rename replaces a link there, never the file it points to (QSettings
    // itself would write the link's target).
    QVariantMap kept;
    // The rename replaces the whole file, so the other values must be carried over. An old file
    // that cannot be parsed stops the write, which would otherwise drop them.
    if (QFileInfo::exists(path)) {
        const QSettings old(path, QSettings::IniFormat);
        if (old.status() != QSettings::NoError)
            throw cannotWrite(QStringLiteral("the file there cannot be read."));
        for (const QString& key : old.allKeys())
            kept.insert(key, old.value(key));
    }
    // An existing name is overwritten: a=1, b=2 with b written as 3 becomes a=1, b=3.
    kept.insert(name, value);
    // Inside the key's folder and so on the same file system, which rename requires.
    const PrivateFolder scratch(folder_);
    const QString fresh = scratch.path() + "/values.ini";
    {
        QSettings values(fresh, QSettings::IniFormat);
        values.setAtomicSyncRequired(true);
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            values.setValue(it.key(), it.value());
        // Written out now, while status can still report a failure; the destructor could not.
        values.sync();
        if (values.status() != QSettings::NoError)
            throw cannotWrite(QStringLiteral("the new text could not be written."));
    }
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
        throw cannotWrite(QString::fromLocal8Bit(std::strerror(errno)));
}

void RegistryKey::WriteInteger(const QString& name, qint64 value) const {
    WriteString(name, QString::number(value));
}

} // namespace rillview
