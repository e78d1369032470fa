/*
 * Turns exceptions thrown by event handlers into message boxes, and builds modal boxes whose
 * button texts the caller can replace.
 */
#include "ui/errorreport.h"

#include <QAbstractButton>
#include <QMessageBox>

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
        // what() is read as UTF-8. The event then counts as not handled, since false is returned
        // below.
        ShowErrorReport(activeWindow(), QString::fromUtf8(error.what()));
    }
    return false;
}

} // namespace rillview

int ShowButtonDialog(QWidget* parent, const QString& message, QMessageBox::Icon dialogType,
                     QMessageBox::StandardButtons buttons, const QString& caption,
                     const QStringList& buttonCaptions) {
    QMessageBox box(dialogType, caption, message, buttons, parent);
    box.setTextFormat(Qt::PlainText); // messages quote paths and libraries' words
    const QList<QAbstractButton*> boxButtons = box.buttons();
    // Stops at the shorter list: with two buttons and one caption, the second button keeps its
    // standard text.
    for (int i = 0; i < boxButtons.size() && i < buttonCaptions.size(); ++i)
        boxButtons[i]->setText(buttonCaptions[i]);
    // The StandardButton value of the button pressed, whatever its caption.
    return box.exec();
}
