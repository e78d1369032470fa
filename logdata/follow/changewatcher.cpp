#include "logdata/follow/changewatcher.h"

#include <QFileInfo>

namespace rillview {

ChangeWatcher::ChangeWatcher(QObject* parent) : QObject(parent) {
    poll_.setInterval(kPollMs);
    gather_.setSingleShot(true);
    connect(&poll_, &QTimer::timeout, this, &ChangeWatcher::Notice);
    connect(&gather_, &QTimer::timeout, this, &ChangeWatcher::Notice);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { NoticeSoon(kGatherMs); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { NoticeSoon(kGatherMs); });
}

void ChangeWatcher::Watch(const QString& path, bool fileEvents) {
    fileEvents_ = fileEvents;
    if (!watcher_.files().isEmpty())
        watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    path_ = path;
    if (path_.isEmpty()) {
        poll_.stop();
        gather_.stop();
        return;
    }
    Arm();
    poll_.start();
    NoticeSoon(0);
}

void ChangeWatcher::NoticeSoon(int ms) {
    if (path_.isEmpty())
        return;
    if (!gather_.isActive() || gather_.remainingTime() > ms)
        gather_.start(ms);
}

void ChangeWatcher::Arm() {
    if (!fileEvents_)
        return;
    // A file renamed away or deleted drops out of the watcher; the one now at the name (if any)
    // is watched in its place. Paths that cannot be watched leave the poll to notice changes.
    const QFileInfo file(path_);
    if (!watcher_.files().contains(path_) && file.exists())
        watcher_.addPath(path_);
    const QString folder = file.absolutePath();
    if (!watcher_.directories().contains(folder) && QFileInfo(folder).isDir())
        watcher_.addPath(folder);
}

void ChangeWatcher::Notice() {
    if (path_.isEmpty())
        return;
    Arm();
    emit changed();
}

} // namespace rillview
