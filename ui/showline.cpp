#include "ui/showline.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/windowplacement.h"

using namespace rillview;

TFormShowLine::TFormShowLine(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("TFormShowLine");
    setWindowTitle("Show Line");
    setFont(WindowFont(9));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* panel = new QWidget(this);
    panel->setObjectName("Panel1");
    panel->setFixedHeight(41);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(8, 0, 8, 0);
    CheckBox1 = new QCheckBox("Word Wrap", panel);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setChecked(true);
    panelLayout->addWidget(CheckBox1);
    panelLayout->addStretch();
    layout->addWidget(panel);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(Memo1);

    // Key preview: the form sees Escape before the memo does.
    Memo1->installEventFilter(this);
    CheckBox1->installEventFilter(this);
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(CheckBox1); });

    resize(624, 441);
    CenterOnFirstShow(this);
}

void TFormShowLine::SetLineText(const QString& text) {
    constexpr qsizetype kWrapAnywhereFrom = 64 * 1024;
    Memo1->setWordWrapMode(text.size() >= kWrapAnywhereFrom
                               ? QTextOption::WrapAnywhere
                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setPlainText(text);
}

void TFormShowLine::Highlight(const std::vector<TextSpan>& spans) {
    // Beyond this many marks the editor's layout slows down more than they help.
    constexpr std::size_t kMostMarks = 10000;
    QTextCharFormat mark;
    mark.setBackground(QColor(255, 226, 80));
    QList<QTextEdit::ExtraSelection> selections;
    for (std::size_t i = 0; i < spans.size() && i < kMostMarks; ++i) {
        QTextCursor cursor(Memo1->document());
        cursor.setPosition(int(spans[i].start));
        cursor.setPosition(int(spans[i].start + spans[i].length), QTextCursor::KeepAnchor);
        selections.append({cursor, mark});
    }
    Memo1->setExtraSelections(selections);
}

void TFormShowLine::CheckBox1Click(QObject*) {
    const bool wrap = CheckBox1->isChecked();
    Memo1->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

void TFormShowLine::FormKeyPress(QObject*, QChar Key) {
    if (Key.unicode() == 27)
        close();
}

void TFormShowLine::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        FormKeyPress(this, QChar(27));
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TFormShowLine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FormKeyPress(watched, QChar(27));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
