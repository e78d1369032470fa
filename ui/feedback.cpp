/*
 * Builds the feedback dialog in code, paints its pictures with QPainter and sends what the user
 * enters. The like or dislike choice has no field of its own: SetChosen writes it as a panel's
 * background colour and IsChosen reads it back from there. Each edit of the comment first records
 * the changed range and then cuts whatever goes over the length limit. The send button checks the
 * input, posts it while the form waits, and closes the form only when the service accepts it.
 */
#include "ui/feedback.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "identity/startup.h"
#include "online/webform.h"
#include "ui/busycursor.h"
#include "ui/windowplacement.h"

using namespace rillview;

QPointer<TFeedbackForm> FeedbackForm;

namespace {

// A 32 x 32 face: smiling or frowning.
QPixmap FacePicture(bool smiling) {
    QPixmap pixmap(32, 32);
    // A new QPixmap has undefined contents, so it is cleared before the face is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x50, 0x40, 0x10), 1.5));
    painter.setBrush(smiling ? QColor(0xff, 0xd2, 0x3c) : QColor(0xf0, 0xa0, 0x50));
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    painter.setBrush(QColor(0x50, 0x40, 0x10));
    painter.drawEllipse(QRectF(10, 10, 3.5, 4.5));
    painter.drawEllipse(QRectF(18.5, 10, 3.5, 4.5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x50, 0x40, 0x10), 2.0, Qt::SolidLine, Qt::RoundCap));
    // y grows downwards, so a control point below the ends makes a smile: the curve's middle lies
    // at (19 + 2 * 26 + 19) / 4 = 22.5, under the ends at 19. The frown's middle is at (24 + 2 *
    // 17 + 24) / 4 = 20.5, above its ends at 24.
    QPainterPath mouth;
    if (smiling) {
        mouth.moveTo(9, 19);
        mouth.quadTo(16, 26, 23, 19);
    } else {
        mouth.moveTo(9, 24);
        mouth.quadTo(16, 17, 23, 24);
    }
    painter.drawPath(mouth);
    return pixmap;
}

// The 16 x 16 envelope of the "feedback" image.
QIcon EnvelopeIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x50, 0x90), 1.0));
    painter.setBrush(QColor(0xf4, 0xf4, 0xff));
    // Half-pixel coordinates centre the 1-wide pen on whole pixels, so straight edges stay sharp
    // under antialiasing.
    painter.drawRect(QRectF(1.5, 3.5, 13, 9));
    painter.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
    return QIcon(pixmap);
}

// A push button with its picture at a fixed margin from the left edge and the caption just
// after it, rather than both centred together.
class GlyphButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    static constexpr int Margin = 5;
    static constexpr int Spacing = 4;

protected:
    // The style draws an empty button first, then the picture and the caption go on top at their
    // own places.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const bool sunken = option.state & QStyle::State_Sunken;
        const bool enabled = option.state & QStyle::State_Enabled;
        // With text or icon left in the option, the style would draw its own centred copy under
        // ours.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option); // bevel and focus frame
        // Pressed, the content moves as the style moves a label.
        const QPoint shift =
            sunken ? QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                            style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this))
                   : QPoint();
        const QSize glyph = iconSize();
        // Centred vertically: a 16-high icon in a 33-high button starts at (33 - 16) / 2 = 8.
        const QRect picture =
            QRect(QPoint(Margin, (height() - glyph.height()) / 2), glyph).translated(shift);
        icon().paint(&painter, picture, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        // QRect::right() is left + width - 1, hence the + 1: a 16-wide icon at 5 has its right at
        // 20, so the caption starts at 25. The intersection keeps it inside the button.
        const QRect caption =
            QRect(picture.right() + 1 + Spacing, shift.y(), width(), height()).intersected(rect());
        painter.drawItemText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                             palette(), enabled, text(), QPalette::ButtonText);
    }
};

// The background of a panel that is not chosen, read afresh from the application's palette at each
// call.
QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}

QFrame* Strip(QWidget* parent, const QString& name, int height) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(name);
    strip->setFixedHeight(height);
    return strip;
}

} // namespace

rillview::TChoicePanel::TChoicePanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    // Without this a child widget shows its parent's background, and the colour that marks a
    // choice would not be seen.
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(40);
    setFont(PixelFont(16));
    Picture = new QLabel(this);
    Picture->setFixedSize(32, 32);
    Caption = new QLabel(this);
    Caption->setAlignment(Qt::AlignCenter);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->addWidget(Picture);
    row->addWidget(Caption, 1);
    // As wide as the picture, so that the caption is centred on about the whole panel and not just
    // on the space beside the picture.
    row->addSpacing(32);
}

// Acts on the press, not the release. Presses on the two labels arrive here too, as a plain QLabel
// leaves them to its parent. QWidget also passes a double click on to this method, so it counts as
// two presses.
void rillview::TChoicePanel::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (onPress)
        onPress(event->button());
}

TFeedbackForm::TFeedbackForm(QWidget* parent) : QDialog(parent) {
    setObjectName("FeedbackForm");
    // Every route of closing frees the window, so each opening starts empty.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Feedback");
    setFont(PixelFont(11));
    setFixedSize(525, 326);
    setModal(true);
    // Must come before FormCreate, which writes captions into the controls made here.
    CreateControls();
    FormCreate(this);
    CenterOnFirstShow(this);
}

// Stacks the rows from top to bottom. The comment box is the only row with a stretch factor, so it
// takes the height the others leave.
void TFeedbackForm::CreateControls() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The 40 of a choice panel plus the 3-pixel margins above and below it.
    Panel3 = Strip(this, "Panel3", 46);
    Panel4 = new TChoicePanel(Panel3);
    Panel4->setObjectName("Panel4");
    // The same label as the panel's Picture, under a second name; the panel stays its parent.
    Image1 = Panel4->Picture;
    Image1->setObjectName("Image1");
    Image1->setPixmap(FacePicture(true));
    Panel5 = new TChoicePanel(Panel3);
    Panel5->setObjectName("Panel5");
    // Panel4 stretches over the rest: 525 less two margins and one gap of 3, less 256, leaves 260.
    Panel5->setFixedWidth(256);
    Image2 = Panel5->Picture;
    Image2->setObjectName("Image2");
    Image2->setPixmap(FacePicture(false));
    Panel4->onPress = [this](Qt::MouseButton button) { Image1MouseDown(Panel4, button); };
    Panel5->onPress = [this](Qt::MouseButton button) { Image2MouseDown(Panel5, button); };
    // Gives both panels an explicit button-face background, so that IsChosen starts out false for
    // each.
    SetChosen(Panel4, false);
    SetChosen(Panel5, false);
    auto* choices = new QHBoxLayout(Panel3);
    choices->setContentsMargins(3, 3, 3, 3);
    choices->setSpacing(3);
    choices->addWidget(Panel4, 1);
    choices->addWidget(Panel5);
    column->addWidget(Panel3);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setFont(PixelFont(16));
    Label1->setContentsMargins(8, 6, 8, 2);
    column->addWidget(Label1);
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setFont(PixelFont(13, true));
    Label2->setContentsMargins(8, 2, 8, 4);
    column->addWidget(Label2);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setFont(PixelFont(13));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the address box instead of typing a tab into the comment.
    Memo1->setTabChangesFocus(true);
    // The document may not be changed while it reports a change, so the range is kept for the
    // textChanged that follows.
    connect(Memo1->document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int added) {
                // Only the inserted run is kept. A pure deletion gives an empty range.
                lastChange_ = {from, from + added};
            });
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { KeepCommentWithinLimit(); });
    auto* memoBox = new QVBoxLayout;
    memoBox->setContentsMargins(8, 0, 8, 4);
    memoBox->addWidget(Memo1);
    column->addLayout(memoBox, 1);

    Panel1 = Strip(this, "Panel1", 30);
    Label3 = new QLabel(Panel1);
    Label3->setObjectName("Label3");
    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName("Edit1");
    Edit1->setMaxLength(MaxEmailLength);
    auto* emailRow = new QHBoxLayout(Panel1);
    emailRow->setContentsMargins(8, 3, 8, 3);
    emailRow->addWidget(Label3, 0, Qt::AlignVCenter);
    emailRow->addWidget(Edit1, 1);
    column->addWidget(Panel1);

    // The button's height of 33 plus 3 above and below.
    Panel2 = Strip(this, "Panel2", 39);
    BitBtn1 = new GlyphButton(Panel2);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setFixedSize(172, 33);
    BitBtn1->setFont(PixelFont(16));
    BitBtn1->setIcon(EnvelopeIcon());
    BitBtn1->setIconSize(QSize(16, 16));
    // Enter in the address box must not send: only the button does.
    BitBtn1->setAutoDefault(false);
    BitBtn1->setDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(BitBtn1); });
    auto* buttonRow = new QHBoxLayout(Panel2);
    buttonRow->setContentsMargins(8, 3, 8, 3);
    buttonRow->addStretch(1);
    buttonRow->addWidget(BitBtn1);
    column->addWidget(Panel2);

    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit1, BitBtn1);
    // These are the controls in the tab order, so Escape reaches eventFilter before the focused
    // one can handle it.
    for (QWidget* escapable : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Edit1),
                               static_cast<QWidget*>(BitBtn1)})
        escapable->installEventFilter(this);
    Memo1->setFocus();
}

void TFeedbackForm::KeepCommentWithinLimit() {
    const QString text = Memo1->toPlainText();
    // Measured as sent, not as shown, so a comment full of line breaks reaches the limit with
    // fewer than 10000 characters in the box.
    const qsizetype excess = rillview::CommentLength(text) - MaxCommentLength;
    if (excess <= 0)
        return;
    // As in a length-limited edit box, what was just typed or pasted is cut, never the text
    // after it; a change reported too narrowly to hold the excess cuts the end instead.
    const qsizetype from = std::clamp<qsizetype>(lastChange_.first, 0, text.size());
    // sliced() needs a range inside the string, so both ends are clamped, and the end cannot fall
    // before the start.
    const qsizetype to = std::clamp<qsizetype>(lastChange_.second, from, text.size());
    const QStringView added = QStringView(text).sliced(from, to - from);
    const qsizetype addedLength = rillview::CommentLength(added);
    // Keeps as much of the insertion as still fits. Pasting 5 plain characters at 100 into a
    // comment of 9998 gives an excess of 3, so 2 are kept and positions 102 to 105 are cut.
    qsizetype keepTo = from + rillview::CommentPrefixWithin(added, addedLength - excess);
    qsizetype cutTo = to;
    // With 3 characters added and an excess of 5, cutting the insertion would not be enough. Both
    // ends are then set again, to drop everything past the limit at the end of the text.
    if (addedLength < excess) {
        keepTo = rillview::CommentPrefixWithin(text, MaxCommentLength);
        cutTo = text.size();
    }
    QTextCursor cursor(Memo1->document());
    // Joined to the undo step of a paste, so undoing the paste is not cut again.
    cursor.joinPreviousEditBlock();
    cursor.setPosition(int(keepTo));
    cursor.setPosition(int(cutTo), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The cut is itself a change and leads back into this method, which returns at the excess test
    // once the comment fits.
    cursor.endEditBlock();
}

// Fills in the texts; the title set here replaces the plain one from the constructor. The sender
// is not used.
void TFeedbackForm::FormCreate(QObject*) {
    setWindowTitle(ProductName + " feedback");
    Panel4->Caption->setText("I like it!");
    Panel5->Caption->setText("I dislike it!");
    Label1->setText("We would really appreciate your feedback.");
    Label2->setText("What did you like or dislike?");
    Label3->setText("Include my e-mail:");
    BitBtn1->setText("Send");
}

// The colour for "not chosen" in SetChosen and the one in ButtonFace must stay the same, or a
// panel nobody pressed would read as chosen.
bool TFeedbackForm::IsChosen(const TChoicePanel* panel) {
    return panel->palette().color(QPalette::Window) != ButtonFace();
}

void TFeedbackForm::SetChosen(TChoicePanel* panel, bool chosen) {
    const QPalette application = QApplication::palette();
    // Starts from the panel's own palette, so roles other than the two set below are kept.
    QPalette colours = panel->palette();
    colours.setColor(QPalette::Window, chosen ? application.color(QPalette::Highlight)
                                              : application.color(QPalette::Button));
    colours.setColor(QPalette::WindowText, chosen ? application.color(QPalette::HighlightedText)
                                                  : application.color(QPalette::WindowText));
    panel->setPalette(colours);
    // The label draws its text in WindowText, so it needs the same palette to read well on the
    // highlight.
    panel->Caption->setPalette(colours);
    panel->setFrameShadow(chosen ? QFrame::Sunken : QFrame::Raised);
}

// Keeps at most one panel chosen. With Like chosen, a press on Dislike moves the choice there, and
// a second press on Dislike leaves neither chosen.
void TFeedbackForm::TogglePanel(TChoicePanel* pressed, TChoicePanel* other,
                                Qt::MouseButton button) {
    if (button != Qt::LeftButton)
        return;
    if (IsChosen(pressed)) {
        SetChosen(pressed, false);
        return;
    }
    SetChosen(pressed, true);
    if (IsChosen(other))
        SetChosen(other, false);
}

void TFeedbackForm::Image1MouseDown(QObject*, Qt::MouseButton Button) {
    TogglePanel(Panel4, Panel5, Button);
}

void TFeedbackForm::Image2MouseDown(QObject*, Qt::MouseButton Button) {
    TogglePanel(Panel5, Panel4, Button);
}

void TFeedbackForm::ShowMessage(const QString& text, const QString& caption, bool error) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, this);
    box.exec();
}

// Sends the form if its input passes. A missing comment or a malformed address moves the focus to
// the control concerned and sends nothing.
void TFeedbackForm::BitBtn1Click(QObject*) {
    QString comment = Memo1->toPlainText();
    // toPlainText() ends lines with a bare line feed. Sent with CR LF, "a", a break and "b" make 4
    // characters, which is how the length limit counts them.
    comment.replace('\n', QStringLiteral("\r\n"));
    comment = rillview::TrimBlanksAndControls(comment);
    // Neither panel has to be pressed: the feedback then goes out with None.
    rillview::FeedbackChoice choice = rillview::FeedbackChoice::None;
    if (IsChosen(Panel4))
        choice = rillview::FeedbackChoice::Like;
    if (IsChosen(Panel5))
        choice = rillview::FeedbackChoice::Dislike;
    if (comment.isEmpty()) {
        Memo1->setFocus();
        QApplication::beep();
        return;
    }
    const QString email = rillview::TrimBlanksAndControls(Edit1->text());
    // The address is optional, so only one that was filled in is checked.
    if (!email.isEmpty() && !IsValidEmail(email)) {
        Edit1->setFocus();
        ShowMessage("Invalid e-mail address!", "Failure", true);
        return;
    }

    // Any exception, whether from building the fields or from the post, ends in the same failure
    // message as an answer that is not accepted.
    bool delivered = false;
    try {
        const QStringList fields =
            rillview::FeedbackFields(rillview::FeedbackText(choice, comment), email);
        QString answer;
        {
            // The inner scope ends before a message box opens, so the box appears with the normal
            // cursor.
            const BusyCursor busy;
            answer = rillview::PostFeedback(fields);
        }
        delivered = rillview::IsFeedbackAccepted(answer);
    } catch (...) {
        delivered = false;
    }

    if (delivered) {
        ShowMessage("Your feedback is received.\r\rThank you!", "Success", false);
        // Closing also deletes the form, once control is back in the event loop. After a failure
        // it stays open with its text, ready for another try.
        close();
    } else {
        ShowMessage("Something went wrong. Your feedback could not be delivered.\r\r"
                    "Please try again later.",
                    "Failure", true);
    }
}

// Escape closes the form and is consumed; all other events go on to the watched control as usual.
bool TFeedbackForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
