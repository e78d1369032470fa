#pragma once

#include <functional>
#include <utility>

#include <QDialog>
#include <QFrame>
#include <QPointer>

#include "online/feedbackpost.h" // IsValidEmail

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace rillview {

// A like/dislike choice panel: a picture at the left and a caption. Presses on it or on its
// picture are reported with their button.
class TChoicePanel : public QFrame {
public:
    explicit TChoicePanel(QWidget* parent = nullptr);
    QLabel* Picture;
    QLabel* Caption;
    std::function<void(Qt::MouseButton)> onPress;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace rillview

// The feedback form: like or dislike, a comment and an optional e-mail address, sent to the web
// service at once. Modal when opened from the menu; closing frees it.
class TFeedbackForm : public QDialog {
    Q_OBJECT

public:
    // Counted as sent: each line break is CR LF, two characters.
    static constexpr int MaxCommentLength = 10000;
    static constexpr int MaxEmailLength = 100;

    explicit TFeedbackForm(QWidget* parent = nullptr);

    // True when the panel shows the chosen colour (any colour but button face).
    static bool IsChosen(const rillview::TChoicePanel* panel);

    QFrame* Panel3;
    rillview::TChoicePanel* Panel4;
    QLabel* Image1;
    rillview::TChoicePanel* Panel5;
    QLabel* Image2;
    QLabel* Label1;
    QLabel* Label2;
    QPlainTextEdit* Memo1;
    QFrame* Panel1;
    QLabel* Label3;
    QLineEdit* Edit1;
    QFrame* Panel2;
    QPushButton* BitBtn1;

    void FormCreate(QObject* Sender);
    void Image1MouseDown(QObject* Sender, Qt::MouseButton Button);
    void Image2MouseDown(QObject* Sender, Qt::MouseButton Button);
    void BitBtn1Click(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    // Cuts the last change to the comment so that the comment fits MaxCommentLength.
    void KeepCommentWithinLimit();
    static void SetChosen(rillview::TChoicePanel* panel, bool chosen);
    static void TogglePanel(rillview::TChoicePanel* pressed, rillview::TChoicePanel* other,
                            Qt::MouseButton button);
    void ShowMessage(const QString& text, const QString& caption, bool error);

    std::pair<int, int> lastChange_; // [from, to) of the comment's last change
};

// The form open now, if any.
extern QPointer<TFeedbackForm> FeedbackForm;
