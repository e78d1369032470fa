#include "ui/pathlabel.h"

#include <QPainter>
#include <QStyle>

namespace rillview {

PathLabel::PathLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // A file name is never markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void PathLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(text);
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
