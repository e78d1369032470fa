#include "ui/pathlabel.h"

#include <QPainter>
#include <QStyle>

#include "platform/filename.h"
#include "ui/plaintext.h"

namespace rillview {

PathLabel::PathLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // A file name is never markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void PathLabel::setText(const QString& text) {
    // Bytes of the name that are not UTF-8 show as U+FFFD.
    const QString shown = DisplayFileName(text);
    QLabel::setText(shown);
    setToolTip(PlainToolTip(shown));
}

QString PathLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void PathLabel::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    // Text that fits is painted by QLabel, which also paints a mouse selection.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

} // namespace rillview
