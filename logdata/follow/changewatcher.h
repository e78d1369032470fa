#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace rillview {

// Tells when a file may have changed, by its name: change events where the file system sends
// them (the file and its folder are watched, so that a file created anew at the name is seen as
// well as writes), and a look once a second everywhere, for file systems that send none. A burst
// of events becomes one notice after a short pause, so a busy writer costs one look per pause.
class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;
    static constexpr int kGatherMs = 5;

    explicit ChangeWatcher(QObject* parent = nullptr);

    // Watches the file at `path` from now on, with a first notice at once; an empty path stops.
    // Without `fileEvents` (a name that is no local file) only the look once a second tells.
    void Watch(const QString& path, bool fileEvents = true);
    const QString& path() const { return path_; }
    // Asks for a notice in `ms` milliseconds, unless one comes sooner.
    void NoticeSoon(int ms);

signals:
    void changed();

private:
    // Watches the file again where it was replaced, and its folder.
    void Arm();
    void Notice();

    QFileSystemWatcher watcher_;
    QTimer poll_;
    QTimer gather_;
    QString path_;
    bool fileEvents_ = true;
};

} // namespace rillview
