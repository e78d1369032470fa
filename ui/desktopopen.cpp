/*
 * Passes a web address or a file to the desktop and, when that fails, shows its text for the user
 * to open by hand.
 */
#include "ui/desktopopen.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace rillview {

bool OpenWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void OpenOrTell(QWidget* parent, const DesktopOpener& opener, const QUrl& url,
                const QString& caption) {
    // An empty opener counts as a failure: calling an empty std::function would throw
    // std::bad_function_call instead of reaching the message box.
    if (opener && opener(url))
        return;
    const QString text =
        url.isLocalFile()
            ? QStringLiteral("No application could open this file. Open it by hand:\n\n%1")
                  .arg(url.toLocalFile())
            : QStringLiteral("No web browser could open this address. Open it by hand:\n\n%1")
                  .arg(url.toString());
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // a path or an address the service sent
    // The user is told to copy it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

} // namespace rillview
