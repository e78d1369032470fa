/*
 * Builds the dialog that chooses which journal entries to open and turns the choice into a
 * JournalQuery. The constructor lays out the controls and Query reads them as they stand, so the
 * caller asks for it while the dialog still exists.
 */
#include "ui/journaldialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

TFormOpenJournal::TFormOpenJournal(const QStringList& units, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFormOpenJournal"));
    setWindowTitle(QStringLiteral("Open System Journal"));
    auto* layout = new QVBoxLayout(this);
    auto* boots = new QGroupBox(QStringLiteral("Entries of"), this);
    auto* bootLayout = new QVBoxLayout(boots);
    RadioThisBoot = new QRadioButton(QStringLiteral("This boot"), boots);
    RadioThisBoot->setObjectName(QStringLiteral("RadioThisBoot"));
    RadioAllBoots = new QRadioButton(QStringLiteral("All boots"), boots);
    RadioAllBoots->setObjectName(QStringLiteral("RadioAllBoots"));
    RadioThisBoot->setChecked(true);
    bootLayout->addWidget(RadioThisBoot);
    bootLayout->addWidget(RadioAllBoots);
    layout->addWidget(boots);

    auto* form = new QFormLayout;
    ComboUnit = new QComboBox(this);
    ComboUnit->setObjectName(QStringLiteral("ComboUnit"));
    // Query tells "all units" by index 0 and not by the text, so this item must stay ahead of the
    // units.
    ComboUnit->addItem(QStringLiteral("All units"));
    ComboUnit->addItems(units);
    form->addRow(QStringLiteral("Unit:"), ComboUnit);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

rillview::JournalQuery TFormOpenJournal::Query() const {
    rillview::JournalQuery query;
    // With "All boots" the boot field keeps its default, as the unit field does for item 0; a
    // field left alone sets no limit.
    if (RadioThisBoot->isChecked())
        query.boot = rillview::CurrentBootId();
    if (ComboUnit->currentIndex() > 0)
        query.unit = ComboUnit->currentText();
    return query;
}
