#pragma once

// Journal files written for a test from the journal's export format by systemd-journal-remote,
// and journalctl's view of them: the oracle the rendered journal is held to.

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <utility>

namespace testjournal {

constexpr const char* kBootA = "0123456789abcdef0123456789abcdef";
constexpr const char* kBootB = "fedcba9876543210fedcba9876543210";

// One entry of the export format: its fields in order, the times and boot first.
class Entry {
public:
    Entry() = default;
    explicit Entry(quint64 realtimeUs, const char* boot = kBootA) {
        Field("__REALTIME_TIMESTAMP", QByteArray::number(realtimeUs));
        Field("__MONOTONIC_TIMESTAMP", QByteArray::number(realtimeUs % 1'000'000'000'000));
        Field("_BOOT_ID", boot);
    }
    Entry& Field(const QByteArray& name, const QByteArray& value) {
        fields_.append({name, value});
        return *this;
    }
    Entry& Host(const QByteArray& host) { return Field("_HOSTNAME", host); }
    Entry& Ident(const QByteArray& ident) { return Field("SYSLOG_IDENTIFIER", ident); }
    Entry& Message(const QByteArray& message) { return Field("MESSAGE", message); }

    // Text fields as NAME=value; any other in the binary form (name, length, bytes).
    QByteArray Export() const {
        QByteArray out;
        for (const auto& [name, value] : fields_) {
            bool text = true;
            for (const char c : value)
                text = text && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
            if (text) {
                out += name + '=' + value + '\n';
            } else {
                char size[8];
                qToLittleEndian(quint64(value.size()), size);
                out += name + '\n' + QByteArray(size, 8) + value + '\n';
            }
        }
        return out + '\n';
    }

private:
    QList<std::pair<QByteArray, QByteArray>> fields_;
};

inline QByteArray Export(const QList<Entry>& entries) {
    QByteArray out;
    for (const Entry& entry : entries)
        out += entry.Export();
    return out;
}

inline QString JournalRemote() {
    for (const char* path :
         {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QString();
}

// Writes the entries into the journal file `path` (which ends in .journal); false on failure.
inline bool WriteJournal(const QString& path, const QByteArray& exported) {
    QProcess remote;
    remote.start(JournalRemote(), {QStringLiteral("--output=") + path, QStringLiteral("-")});
    if (!remote.waitForStarted())
        return false;
    remote.write(exported);
    remote.closeWriteChannel();
    return remote.waitForFinished(60000) && remote.exitStatus() == QProcess::NormalExit &&
           remote.exitCode() == 0;
}

// What journalctl prints for `arguments`, in the time zone `tz`, without colours.
inline QByteArray Journalctl(const QStringList& arguments, const QString& tz) {
    QProcess journalctl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), tz);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("SYSTEMD_COLORS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("SYSTEMD_PAGER"), QStringLiteral("cat"));
    journalctl.setProcessEnvironment(environment);
    journalctl.start(QStringLiteral("journalctl"),
                     QStringList{QStringLiteral("--no-pager"), QStringLiteral("-o"),
                                 QStringLiteral("short-iso-precise")} +
                         arguments);
    if (!journalctl.waitForFinished(120000))
        return "journalctl did not finish";
    return journalctl.readAllStandardOutput();
}

} // namespace testjournal
