#pragma once

#include <QColor>
#include <QDialog>

#include <vector>

#include "analysis/highlightrules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// Highlight Rules...: the ordered list of the user's colour rules (a later rule paints over an
// earlier one), each with its text or pattern, case rule, text and background colours, match or
// whole line, and on or off. Each rule is shown in the list in its own colours. OK takes the
// rules; a pattern that does not compile says why and holds OK back while its rule is on.
class TFormHighlights : public QDialog {
    Q_OBJECT

public:
    explicit TFormHighlights(std::vector<rillview::HighlightRule> rules, QWidget* parent = nullptr);

    // The rules as the window holds them now.
    const std::vector<rillview::HighlightRule>& Rules() const { return rules_; }

    QListWidget* ListRules;
    QLineEdit* EditText;
    QCheckBox* CheckBoxRegex;
    QCheckBox* CheckBoxCase;
    QCheckBox* CheckBoxWholeLine;
    QCheckBox* CheckBoxEnabled;
    QCheckBox* CheckBoxTextColour; // the rule sets the text colour
    QPushButton* ButtonTextColour;
    QCheckBox* CheckBoxBackColour; // the rule sets the background
    QPushButton* ButtonBackColour;
    QPushButton* ButtonAdd;
    QPushButton* ButtonRemove;
    QPushButton* ButtonUp;
    QPushButton* ButtonDown;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;
    QLabel* LabelError;

    void ButtonAddClick();
    void ButtonRemoveClick();
    void MoveRule(int by);
    // What the colour buttons choose through the colour dialog, for the rule shown.
    void SetTextColour(const QColor& colour);
    void SetBackColour(const QColor& colour);

private:
    int CurrentRule() const;
    void ShowRule(int index);
    void TakeControls();
    void RefreshItem(int index);
    void CheckPatterns();
    void PickColour(bool text);

    std::vector<rillview::HighlightRule> rules_;
    bool showing_ = false; // the controls are being filled from a rule
};
