#pragma once

#include <QLabel>

namespace rillview {

// A label for a file path: a path too long for the label is shown with its middle left out, and
// the whole path is the label's tip. text() always gives the whole path.
class PathLabel : public QLabel {
    Q_OBJECT

public:
    explicit PathLabel(const QString& text, QWidget* parent = nullptr);

    // Sets the tip with the text. Hides QLabel::setText, which is not virtual: set the text
    // through a PathLabel.
    void setText(const QString& text);

    // What the label shows at its present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace rillview
