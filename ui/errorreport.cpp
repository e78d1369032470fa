#include "ui/errorreport.h"

#include <QAbstractButton>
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

int ShowButtonDialog(QWidget* parent, const QString& message, QMessageBox::Icon dialogType,
                     QMessageBox::StandardButtons buttons, const QString& caption,
                     const QStringList& buttonCaptions) {
    QMessageBox box(dialogType, caption, message, buttons, parent);
    const QList<QAbstractButton*> boxButtons = box.buttons();
    for (int i = 0; i < boxButtons.size() && i < buttonCaptions.size(); ++i)
        boxButtons[i]->setText(buttonCaptions[i]);
    return box.exec();
}
