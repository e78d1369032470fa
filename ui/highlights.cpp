/*
 * Edits a list of highlight rules in a dialog that holds its own copy of them. Row i of ListRules
 * stands for rules_[i], so whatever adds, removes or moves a rule must change both. Selecting a
 * row sends its rule to the controls through ShowRule; an edit goes the other way through
 * TakeControls, which then redraws the row and checks the patterns. The showing_ flag keeps the
 * first path from setting off the second. OK is disabled while a rule in use has a pattern that
 * does not compile.
 */
#include "ui/highlights.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "logdata/search/linepattern.h"

using namespace rillview;

namespace {

QColor ToColor(Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// QColor gives components from 0 to 255, so the casts lose nothing; its alpha is dropped.
Rgb ToRgb(const QColor& colour) {
    return {quint8(colour.red()), quint8(colour.green()), quint8(colour.blue())};
}

// A swatch of the colour on the button, or its plain look when none is set.
void ShowSwatch(QPushButton* button, const std::optional<Rgb>& colour) {
    if (!colour) {
        button->setIcon(QIcon());
        return;
    }
    QPixmap swatch(16, 16);
    swatch.fill(ToColor(*colour));
    button->setIcon(QIcon(swatch));
}

QCheckBox* NamedCheckBox(const char* name, const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default: a focused one would become the default, and
    // Enter would press it instead of OK.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TFormHighlights::TFormHighlights(std::vector<HighlightRule> rules, QWidget* parent)
    : QDialog(parent), rules_(std::move(rules)) {
    setObjectName("TFormHighlights");
    setWindowTitle(QStringLiteral("Highlight Rules"));

    ListRules = new QListWidget(this);
    ListRules->setObjectName("ListRules");
    EditText = new QLineEdit(this);
    EditText->setObjectName("EditText");
    EditText->setPlaceholderText(QStringLiteral("Text or pattern"));
    CheckBoxRegex = NamedCheckBox("CheckBoxRegex", QStringLiteral("Regular Expression"), this);
    CheckBoxCase = NamedCheckBox("CheckBoxCase", QStringLiteral("Case-Sensitive"), this);
    CheckBoxWholeLine = NamedCheckBox("CheckBoxWholeLine", QStringLiteral("Whole Line"), this);
    CheckBoxEnabled = NamedCheckBox("CheckBoxEnabled", QStringLiteral("On"), this);
    CheckBoxTextColour = NamedCheckBox("CheckBoxTextColour", QStringLiteral("Text"), this);
    ButtonTextColour = NamedButton("ButtonTextColour", QStringLiteral("Colour..."), this);
    CheckBoxBackColour = NamedCheckBox("CheckBoxBackColour", QStringLiteral("Background"), this);
    ButtonBackColour = NamedButton("ButtonBackColour", QStringLiteral("Colour..."), this);
    ButtonAdd = NamedButton("ButtonAdd", QStringLiteral("Add"), this);
    ButtonRemove = NamedButton("ButtonRemove", QStringLiteral("Remove"), this);
    ButtonUp = NamedButton("ButtonUp", QStringLiteral("Move Up"), this);
    ButtonDown = NamedButton("ButtonDown", QStringLiteral("Move Down"), this);
    ButtonOK = NamedButton("ButtonOK", QStringLiteral("OK"), this);
    ButtonOK->setDefault(true);
    ButtonCancel = NamedButton("ButtonCancel", QStringLiteral("Cancel"), this);
    LabelError = new QLabel(this);
    LabelError->setObjectName("LabelError");
    LabelError->setTextFormat(Qt::PlainText);
    LabelError->setWordWrap(true);

    auto* order = new QVBoxLayout;
    for (QPushButton* button : {ButtonAdd, ButtonRemove, ButtonUp, ButtonDown})
        order->addWidget(button);
    order->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(ListRules, 1);
    top->addLayout(order);

    auto* rule = new QGridLayout;
    rule->addWidget(EditText, 0, 0, 1, 4);
    rule->addWidget(CheckBoxRegex, 1, 0);
    rule->addWidget(CheckBoxCase, 1, 1);
    rule->addWidget(CheckBoxWholeLine, 1, 2);
    rule->addWidget(CheckBoxEnabled, 1, 3);
    rule->addWidget(CheckBoxTextColour, 2, 0);
    rule->addWidget(ButtonTextColour, 2, 1);
    rule->addWidget(CheckBoxBackColour, 2, 2);
    rule->addWidget(ButtonBackColour, 2, 3);
    rule->addWidget(LabelError, 3, 0, 1, 4);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(rule);
    layout->addLayout(buttons);
    resize(520, 420);

    // Runs before the signals are connected, so no handler sees a half-filled list. Each row must
    // exist before RefreshItem can write to it.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        ListRules->addItem(QString());
        RefreshItem(int(i));
    }
    connect(ListRules, &QListWidget::currentRowChanged, this, &TFormHighlights::ShowRule);
    // textEdited comes only from the user's typing, but toggled also comes from setChecked(),
    // which is why ShowRule has to raise showing_.
    connect(EditText, &QLineEdit::textEdited, this, &TFormHighlights::TakeControls);
    for (QCheckBox* box : {CheckBoxRegex, CheckBoxCase, CheckBoxWholeLine, CheckBoxEnabled,
                           CheckBoxTextColour, CheckBoxBackColour})
        connect(box, &QCheckBox::toggled, this, &TFormHighlights::TakeControls);
    connect(ButtonTextColour, &QPushButton::clicked, this, [this] { PickColour(true); });
    connect(ButtonBackColour, &QPushButton::clicked, this, [this] { PickColour(false); });
    connect(ButtonAdd, &QPushButton::clicked, this, &TFormHighlights::ButtonAddClick);
    connect(ButtonRemove, &QPushButton::clicked, this, &TFormHighlights::ButtonRemoveClick);
    connect(ButtonUp, &QPushButton::clicked, this, [this] { MoveRule(-1); });
    connect(ButtonDown, &QPushButton::clicked, this, [this] { MoveRule(1); });
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    ListRules->setCurrentRow(rules_.empty() ? -1 : 0);
    // With no rules the row stays at -1 and no signal comes, so this call is what disables the
    // controls.
    ShowRule(CurrentRule());
    CheckPatterns();
}

// The index of the selected rule, or -1 when no row is selected or the row has no rule behind it.
// Callers test for -1 before they index rules_.
int TFormHighlights::CurrentRule() const {
    const int row = ListRules->currentRow();
    return row >= 0 && row < int(rules_.size()) ? row : -1;
}

// Fills the controls from a rule. An index outside the list blanks them with a default rule and
// disables them, leaving Add usable.
void TFormHighlights::ShowRule(int index) {
    const bool any = index >= 0 && index < int(rules_.size());
    for (QWidget* control :
         std::initializer_list<QWidget*>{EditText, CheckBoxRegex, CheckBoxCase, CheckBoxWholeLine,
                                         CheckBoxEnabled, CheckBoxTextColour, ButtonTextColour,
                                         CheckBoxBackColour, ButtonBackColour, ButtonRemove})
        control->setEnabled(any);
    // The first rule cannot go up, nor the last one down: with three rules and index 0, only Move
    // Down is enabled.
    ButtonUp->setEnabled(any && index > 0);
    ButtonDown->setEnabled(any && index + 1 < int(rules_.size()));
    const HighlightRule shown = any ? rules_[std::size_t(index)] : HighlightRule{};
    // Each setChecked() that changes a box would otherwise call TakeControls, which would write
    // the controls not yet filled, still holding the previous rule's values, into this rule.
    showing_ = true;
    EditText->setText(shown.text);
    CheckBoxRegex->setChecked(shown.regex);
    CheckBoxCase->setChecked(shown.caseSensitive);
    CheckBoxWholeLine->setChecked(shown.wholeLine);
    CheckBoxEnabled->setChecked(shown.enabled);
    CheckBoxTextColour->setChecked(shown.foreground.has_value());
    CheckBoxBackColour->setChecked(shown.background.has_value());
    ShowSwatch(ButtonTextColour, shown.foreground);
    ShowSwatch(ButtonBackColour, shown.background);
    showing_ = false;
}

// Copies all the controls into the selected rule after any edit, so it need not know which one
// changed. It does nothing while ShowRule is filling them.
void TFormHighlights::TakeControls() {
    const int index = CurrentRule();
    if (showing_ || index < 0)
        return;
    HighlightRule& rule = rules_[std::size_t(index)];
    rule.text = EditText->text();
    rule.regex = CheckBoxRegex->isChecked();
    rule.caseSensitive = CheckBoxCase->isChecked();
    rule.wholeLine = CheckBoxWholeLine->isChecked();
    rule.enabled = CheckBoxEnabled->isChecked();
    // A colour turned on takes the button's colour, black text or the palette's first
    // background until one is chosen; turned off, the rule leaves that colour as it is below.
    if (!CheckBoxTextColour->isChecked())
        rule.foreground.reset();
    else if (!rule.foreground)
        rule.foreground = Rgb{0, 0, 0};
    if (!CheckBoxBackColour->isChecked())
        rule.background.reset();
    else if (!rule.background)
        rule.background = HighlightPalette().front().background;
    // A colour just turned on may have been given its default above, so the buttons are redrawn
    // along with the row.
    ShowSwatch(ButtonTextColour, rule.foreground);
    ShowSwatch(ButtonBackColour, rule.background);
    RefreshItem(index);
    CheckPatterns();
}

// Redraws one row from its rule; the row must already be in the list. Neither the selection nor
// the controls change.
void TFormHighlights::RefreshItem(int index) {
    QListWidgetItem* item = ListRules->item(index);
    const HighlightRule& rule = rules_[std::size_t(index)];
    QString text = rule.text.isEmpty() ? QStringLiteral("(no text)") : rule.text;
    // A rule with the text "err" that is a pattern, takes the whole line and is off reads "/err/
    // (whole line)  (off)".
    if (rule.regex)
        text = u'/' + text + u'/';
    if (rule.wholeLine)
        text += QStringLiteral("  (whole line)");
    if (!rule.enabled)
        text += QStringLiteral("  (off)");
    item->setText(text);
    // The rule's own colours, each reading on the other or on the list's.
    const Rgb base = ToRgb(ListRules->palette().color(QPalette::Base));
    // What the text will stand on: the rule's background or, without one, the list's own.
    const Rgb under = rule.background.value_or(base);
    const Rgb pen = rule.foreground.value_or(ToRgb(ListRules->palette().color(QPalette::Text)));
    // An empty brush gives the row back the list's background when the rule has none.
    item->setBackground(rule.background ? QBrush(ToColor(*rule.background)) : QBrush());
    item->setForeground(ToColor(ReadableOn(pen, under)));
}

// Looks for the first rule whose pattern fails and shows its message, which also decides whether
// OK can be pressed. Rules are numbered from 1 here, so a failure in rules_[1] is reported as
// "Rule 2".
void TFormHighlights::CheckPatterns() {
    QString problem;
    for (std::size_t i = 0; i < rules_.size() && problem.isEmpty(); ++i) {
        const HighlightRule& rule = rules_[i];
        // Plain text cannot fail to compile, and a rule that is off or empty is passed over, so an
        // unfinished pattern can be kept by turning its rule off.
        if (!rule.enabled || !rule.regex || rule.text.isEmpty())
            continue;
        try {
            // Built only to see whether the constructor throws; the object is dropped at once.
            LinePattern(rule.text, rule.caseSensitive);
        } catch (const PatternError& error) {
            problem = QStringLiteral("Rule %1: %2").arg(i + 1).arg(error.message());
        }
    }
    LabelError->setText(problem);
    LabelError->setVisible(!problem.isEmpty());
    ButtonOK->setEnabled(problem.isEmpty());
}

void TFormHighlights::ButtonAddClick() {
    // A new rule takes the next colour of the palette, as Highlight Selection does.
    rules_.push_back(SelectionRule(QString(), rules_));
    // The rule is already in rules_ when its row appears, so RefreshItem and the handler for the
    // new selection find it there.
    ListRules->addItem(QString());
    RefreshItem(int(rules_.size()) - 1);
    // Selecting the row calls ShowRule, which fills the controls before the text box gets the
    // focus.
    ListRules->setCurrentRow(int(rules_.size()) - 1);
    EditText->setFocus();
}

void TFormHighlights::ButtonRemoveClick() {
    const int index = CurrentRule();
    if (index < 0)
        return;
    rules_.erase(rules_.begin() + index);
    delete ListRules->takeItem(index);
    // The rule that moves into the gap is selected, or the new last one: removing row 2 of three
    // gives min(2, 1) = 1, and removing the only rule gives -1, no selection.
    ListRules->setCurrentRow(std::min(index, int(rules_.size()) - 1));
    // The selection may have changed during takeItem(), when rules_ was already one shorter than
    // the list, and setCurrentRow() sends no signal if the row number stays the same. The controls
    // are therefore filled again here.
    ShowRule(CurrentRule());
    CheckPatterns();
}

// Swaps the selected rule with a neighbour, by being -1 for up and 1 for down. A move past either
// end does nothing.
void TFormHighlights::MoveRule(int by) {
    const int index = CurrentRule();
    const int to = index + by;
    if (index < 0 || to < 0 || to >= int(rules_.size()))
        return;
    std::swap(rules_[std::size_t(index)], rules_[std::size_t(to)]);
    // The rows themselves stay in place; only their text and colours are drawn again from the
    // swapped rules.
    RefreshItem(index);
    RefreshItem(to);
    // The selection follows the moved rule, and the signal this sends updates the Move Up and Move
    // Down buttons for its new place.
    ListRules->setCurrentRow(to);
}

// Sets the selected rule's text colour. An invalid colour, which QColorDialog returns when
// cancelled, leaves the rule alone.
void TFormHighlights::SetTextColour(const QColor& colour) {
    const int index = CurrentRule();
    if (index < 0 || !colour.isValid())
        return;
    rules_[std::size_t(index)].foreground = ToRgb(colour);
    // Also ticks the Text box, as ShowRule takes its state from whether the rule has a colour.
    ShowRule(index);
    RefreshItem(index);
}

// The counterpart of SetTextColour for the background, with the same treatment of an invalid
// colour.
void TFormHighlights::SetBackColour(const QColor& colour) {
    const int index = CurrentRule();
    if (index < 0 || !colour.isValid())
        return;
    rules_[std::size_t(index)].background = ToRgb(colour);
    ShowRule(index);
    RefreshItem(index);
}

// Asks for the text colour when text is true, otherwise for the background.
void TFormHighlights::PickColour(bool text) {
    const int index = CurrentRule();
    if (index < 0)
        return;
    const HighlightRule& rule = rules_[std::size_t(index)];
    const std::optional<Rgb> now = text ? rule.foreground : rule.background;
    // Opens on the rule's present colour, or on black for text and yellow for the background when
    // it has none. That starting colour reaches the rule only if the user accepts it.
    const QColor chosen = QColorDialog::getColor(
        now ? ToColor(*now) : QColor(text ? Qt::black : Qt::yellow), this,
        text ? QStringLiteral("Text Colour") : QStringLiteral("Background Colour"));
    if (text)
        SetTextColour(chosen);
    else
        SetBackColour(chosen);
}
