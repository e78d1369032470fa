#pragma once

#include <optional>

#include <QString>

namespace rillview {

// Stand-in for a registry key under HKEY_CURRENT_USER: the key path "A\B\C" is the folder
// $XDG_CONFIG_HOME/ORBENTA/registry/A/B/C, and its text values live in values.ini there
// (QSettings INI format, [General]). Writes replace the file atomically, so a crash leaves the
// old file or the new one, never half of either; a symbolic link at values.ini is replaced by
// the file, and what it points to is never written.
class RegistryKey {
public:
    // The key at keyPath, creating its folder when create is set. Throws FileError when the
    // folder is missing (and not to be created) or cannot be made.
    static RegistryKey Open(const QString& keyPath, bool create);

    // The root folder of every key: $XDG_CONFIG_HOME (or ~/.config) + "/ORBENTA/registry".
    static QString RootFolder();

    QString folder() const { return folder_; }
    // The subkey below this key (created on its first write).
    RegistryKey SubKey(const QString& name) const;

    // The text of a value, or nothing when it is missing. Throws FileError when the file
    // exists but cannot be read or parsed.
    std::optional<QString> ReadString(const QString& name) const;
    // An integer value; missing or not a number gives fallback. Throws like ReadString.
    qint64 ReadInteger(const QString& name, qint64 fallback) const;
    // Writes one text value (integers as decimal text). Throws FileError on failure.
    void WriteString(const QString& name, const QString& value) const;
    void WriteInteger(const QString& name, qint64 value) const;

private:
    explicit RegistryKey(QString folder) : folder_(std::move(folder)) {}
    QString ValuesFile() const;

    QString folder_;
};

} // namespace rillview
