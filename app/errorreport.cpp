/*
 * Shows errors in a modal box, and catches standard exceptions that escape an event handler so
 * that the event loop carries on.
 */
#include "app/errorreport.h"

#include <QGuiApplication>
#include <QMessageBox>

// Override cursors stack, so each one pushed needs its own restore.
void ShowErrorReport(QWidget* parent, const QString& message) {
    // The busy cursor of an interrupted command must not outlive its error.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), message,
                    QMessageBox::Ok, parent);
    box.exec();
}

RillviewApplication::RillviewApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool RillviewApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowErrorReport(activeWindow(), QString::fromUtf8(error.what()));
    }
    // Reached only after a caught exception: the event counts as not handled.
    return false;
}
