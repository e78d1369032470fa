#pragma once

#include <QStringList>
#include <QTabBar>

class QMimeData;

namespace rillview {

// The tab bar of the main window: one tab per open log. A middle click asks to close a tab, and
// files dropped on the bar ask to be opened in tabs of their own.
class LogTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit LogTabBar(QWidget* parent = nullptr);

signals:
    void closeAsked(int index);
    void filesDropped(const QStringList& paths);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The local files a drop carries, each name as the bytes it was (one that is not UTF-8 too).
QStringList DroppedFiles(const QMimeData* data);

} // namespace rillview
