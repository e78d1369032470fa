#pragma once

#include <functional>

#include <QString>

class QUrl;
class QWidget;

namespace rillview {

// Hands a web address or a file to the desktop; false when nothing could open it.
using DesktopOpener = std::function<bool(const QUrl&)>;

// QDesktopServices::openUrl.
bool OpenWithDesktop(const QUrl& url);

// Opens url with opener. When that fails (a desktop may lack a browser or a handler for the file)
// a message box under caption gives the address or the path, so the user can open it by hand.
void OpenOrTell(QWidget* parent, const DesktopOpener& opener, const QUrl& url,
                const QString& caption);

} // namespace rillview
