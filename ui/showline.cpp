/*
 * Shows one text in a read-and-copy window, wrapped or not, with coloured stretches. SetLineText
 * decides whether the text is split into blocks, and that one decision, kept in blocked_ and
 * repeated in the memo, governs copying, ShownText and the mapping of colour positions. Callers
 * give positions in the unsplit text, and ShowColours moves them past the added breaks. Set the
 * text before its colours, since the marks are built on the document as it stands.
 */
#include "ui/showline.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/windowplacement.h"

using namespace rillview;

namespace {

// The memo of a Show Line window: a copy of text held in blocks gives it without their breaks.
class LineMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // Must match the form's blocked_: it decides whether breaks are dropped from a copy or become
    // line feeds.
    bool blocked = false;

protected:
    QMimeData* createMimeDataFromSelection() const override {
        // selectedText gives a block break as U+2029, not as a line feed, so that character is the
        // one to handle here.
        QString text = textCursor().selectedText();
        if (blocked)
            text.remove(QChar::ParagraphSeparator);
        else
            text.replace(QChar::ParagraphSeparator, u'\n');
        auto* data = new QMimeData;
        data->setText(text);
        return data;
    }
};

// The text with a block break after every `block` characters.
QString InBlocks(const QString& text, qsizetype block) {
    QString blocks;
    // Room for the text and its breaks, so appending need not reallocate.
    blocks.reserve(text.size() + text.size() / block + 1);
    for (qsizetype at = 0; at < text.size(); at += block) {
        if (at > 0)
            blocks += QChar::ParagraphSeparator;
        // The last piece may be shorter: 20000 characters in blocks of 8192 give 8192, 8192 and
        // 3616, with two breaks.
        blocks += QStringView(text).mid(at, block);
    }
    return blocks;
}

} // namespace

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

    // SetLineText casts Memo1 back to LineMemo, so the public pointer must keep pointing to one.
    Memo1 = new LineMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(Memo1);

    // Key preview: the form sees Escape before the memo does.
    Memo1->installEventFilter(this);
    CheckBox1->installEventFilter(this);
    // The clicked signal comes from the user's clicks, not from setChecked, so code that sets the
    // box must call CheckBox1Click itself.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(CheckBox1); });

    resize(624, 441);
    CenterOnFirstShow(this);
}

void TFormShowLine::SetLineText(const QString& text) {
    blocked_ = text.size() >= kBlockedFrom;
    static_cast<LineMemo*>(Memo1)->blocked = blocked_;
    Memo1->setWordWrapMode(blocked_ ? QTextOption::WrapAnywhere
                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // setPlainText starts a new block at each paragraph separator; toPlainText later returns these
    // breaks as line feeds.
    Memo1->setPlainText(blocked_ ? InBlocks(text, kBlockChars) : text);
}

QString TFormShowLine::ShownText() const {
    QString text = Memo1->toPlainText();
    // A line holds no line feed: in blocked text each one is a block's break.
    if (blocked_)
        text.remove(u'\n');
    return text;
}

void TFormShowLine::Highlight(const std::vector<TextSpan>& spans) {
    std::vector<rillview::ColourSpan> layers;
    // Each span becomes black text on yellow, and then takes the same way as the list's colours.
    for (const TextSpan& span : spans)
        layers.push_back(
            {span.start, span.length, rillview::Rgb{0, 0, 0}, rillview::Rgb{255, 226, 80}, false});
    ShowColours(rillview::StackColours(ShownText().size(), layers));
}

void TFormShowLine::ShowColours(const rillview::StackedColours& colours) {
    // Beyond this many marks the editor's layout slows down more than they help.
    constexpr std::size_t kMostMarks = 10000;
    const auto toColor = [](rillview::Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); };
    const auto toRgb = [](const QColor& colour) {
        return rillview::Rgb{quint8(colour.red()), quint8(colour.green()), quint8(colour.blue())};
    };
    const rillview::Rgb base = toRgb(Memo1->palette().color(QPalette::Base));
    const rillview::Rgb text = toRgb(Memo1->palette().color(QPalette::Text));
    // The row's own background, if it has one, is what uncoloured runs lie on, so their text is
    // made readable against it and not against the palette.
    const rillview::Rgb under = colours.rowBackground.value_or(base);
    QList<QTextEdit::ExtraSelection> selections;
    // Where a character of the text stands in the memo, past the breaks of the blocks before it.
    const auto place = [this](qsizetype at) { return int(blocked_ ? at + at / kBlockChars : at); };
    const qsizetype length = ShownText().size();
    const auto select = [&](qsizetype start, qsizetype end, const QTextCharFormat& format) {
        QTextCursor cursor(Memo1->document());
        cursor.setPosition(place(start));
        // The end is placed from the last character included. For a run ending at 8192 this gives
        // 8191 + 1 = 8192; mapping the end itself would give 8193 and take in the break.
        cursor.setPosition(end > start ? place(end - 1) + 1 : place(end), QTextCursor::KeepAnchor);
        selections.append({cursor, format});
    };
    if (colours.rowBackground || colours.rowForeground) {
        // A whole-line colour takes the whole text.
        QTextCharFormat whole;
        whole.setBackground(toColor(under));
        whole.setForeground(
            toColor(rillview::ReadableOn(colours.rowForeground.value_or(text), under)));
        // Added before the runs, so that their formats are laid over it.
        select(0, length, whole);
    }
    for (std::size_t i = 0; i < colours.runs.size() && i < kMostMarks; ++i) {
        const rillview::ColourRun& run = colours.runs[i];
        const rillview::Rgb fill = run.background.value_or(under);
        QTextCharFormat format;
        if (run.background)
            format.setBackground(toColor(fill));
        // The text reads on what lies under it, whatever colour it takes.
        format.setForeground(toColor(rillview::ReadableOn(
            run.foreground.value_or(colours.rowForeground.value_or(text)), fill)));
        select(run.start, run.start + run.length, format);
    }
    // Replaces the marks of an earlier call; an empty list clears them.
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

// Reached for keys going to the memo or the check box; keyPressEvent handles Escape when the
// window itself has the focus.
bool TFormShowLine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        FormKeyPress(watched, QChar(27));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
