#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace rillview {

// The one default error report: a modal box with the error's message, after which the window
// stays usable. Command handlers run through RunReportingErrors so nothing escapes into Qt's
// event loop, which is not exception-safe.
void ShowErrorReport(QWidget* parent, const QString& message);

template <typename Handler> void RunReportingErrors(QWidget* parent, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorReport(parent, QString::fromUtf8(error.what()));
    }
}

// Last line of defence for an exception thrown from an event handler outside a command.
class RillviewApplication : public QApplication {
public:
    RillviewApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace rillview

// A modal message box whose buttons get the given captions in order.
int ShowButtonDialog(QWidget* parent, const QString& message, QMessageBox::Icon dialogType,
                     QMessageBox::StandardButtons buttons, const QString& caption,
                     const QStringList& buttonCaptions);
