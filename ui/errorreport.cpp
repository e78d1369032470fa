#include "ui/errorreport.h"

#include <QMessageBox>

namespace rillview {

void ShowErrorReport(QWidget* parent, const QString& message) {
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
    return false;
}

} // namespace rillview
