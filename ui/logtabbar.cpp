/*
 * Turns mouse and drop events on a tab bar into two requests, closeAsked and filesDropped, and
 * leaves the acting on them to whoever connects, while DroppedFiles gets the local paths out of a
 * drop's MIME data.
 */
#include "ui/logtabbar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "platform/filename.h"

namespace rillview {

LogTabBar::LogTabBar(QWidget* parent) : QTabBar(parent) {
    setAcceptDrops(true);
}

void LogTabBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        const int index = tabAt(event->position().toPoint());
        if (index >= 0) {
            emit closeAsked(index);
            event->accept();
            return;
        }
    }
    QTabBar::mouseReleaseEvent(event);
}

void LogTabBar::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void LogTabBar::dropEvent(QDropEvent* event) {
    const QStringList paths = DroppedFiles(event->mimeData());
    event->acceptProposedAction();
    emit filesDropped(paths);
}

QStringList DroppedFiles(const QMimeData* data) {
    // The raw list, so that a name that is not UTF-8 keeps its bytes (QUrl would not).
    QStringList paths = LocalFilesOfUriList(data->data(QStringLiteral("text/uri-list")));
    // QUrl is the fallback for a drop whose raw list gave no local file; URLs that are not local
    // are skipped, so the result can be empty.
    if (!paths.isEmpty())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace rillview
