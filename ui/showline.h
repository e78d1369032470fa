#pragma once

#include <vector>

#include <QWidget>

#include "analysis/colourstack.h"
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

    // Puts the row into the memo. A very long text wraps anywhere (looking for word breaks in
    // a megabyte without spaces takes the layout tens of seconds), and from kBlockedFrom
    // characters on it is held in blocks of kBlockChars: the editor lays out a block whole, one
    // of a million characters in over a second, and only the blocks on screen are laid out. The
    // blocks are the memo's own: a copy from it and ShownText leave their breaks out.
    void SetLineText(const QString& text);
    // The text shown, as it was set (the blocks' breaks left out).
    QString ShownText() const;
    // Marks stretches of the text (what the search found), as the list marks them.
    void Highlight(const std::vector<rillview::TextSpan>& spans);
    // Colours the text as the list colours its row: the highlight rules and the search's
    // matches stacked (positions of the text shown).
    void ShowColours(const rillview::StackedColours& colours);

    static constexpr qsizetype kBlockedFrom = 64 * 1024;
    static constexpr qsizetype kBlockChars = 8192;

    void CheckBox1Click(QObject* Sender);
    void FormKeyPress(QObject* Sender, QChar Key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool blocked_ = false;
};
