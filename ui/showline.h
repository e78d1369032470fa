#pragma once

#include <vector>

#include <QWidget>

#include "logdata/search/linepattern.h"

class QCheckBox;
class QPlainTextEdit;

// One row shown whole. Non-modal; several may be open side by side.
class TFormShowLine : public QWidget {
    Q_OBJECT

public:
    explicit TFormShowLine(QWidget* parent = nullptr);

    QCheckBox* CheckBox1;
    QPlainTextEdit* Memo1;

    // Puts the row into the memo. A very long text wraps anywhere: looking for word breaks in
    // a megabyte without spaces takes the layout tens of seconds.
    void SetLineText(const QString& text);
    // Marks stretches of the text (what the search found), as the list marks them.
    void Highlight(const std::vector<rillview::TextSpan>& spans);

    void CheckBox1Click(QObject* Sender);
    void FormKeyPress(QObject* Sender, QChar Key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
