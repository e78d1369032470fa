#include "ui/plaintext.h"

#include <QLabel>
#include <QTextDocument>

namespace rillview {

int ShowPlainMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                     const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

QString PlainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

void SetPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

} // namespace rillview
