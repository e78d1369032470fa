#include "ui/errorreport.h"

#include "ui/plaintext.h"

namespace rillview {

void ShowErrorReport(QWidget* parent, const QString& message) {
    // Messages quote paths, archive members and libraries' words: never markup.
    ShowPlainMessage(parent, QMessageBox::Critical, QApplication::applicationName(), message);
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
