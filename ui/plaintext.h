#pragma once

#include <QMessageBox>
#include <QString>

class QLabel;
class QWidget;

namespace rillview {

// Outside text (a path, an archive member, a library's words, what the web service sent) is
// shown as the characters it holds: Qt's boxes, labels and tool tips would otherwise take a file
// named "<font size=7>...<br>..." or "<img src=x>" for markup and draw it.

// A modal box as QMessageBox's, its text shown as plain text; the button it was closed with.
int ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                     const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A tool tip that shows `text` as it is (a tool tip that looks like markup is drawn as such).
QString PlainToolTip(const QString& text);

// Sets the label's text as plain text, whatever it holds.
void SetPlainText(QLabel* label, const QString& text);

} // namespace rillview
