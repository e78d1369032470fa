#pragma once

#include <QDialog>

#include "logdata/sources/journalsource.h"

class QComboBox;
class QRadioButton;

// File > Open System Journal: this boot or every boot, one unit or all of them, as journalctl's
// -b and -u choose.
class TFormOpenJournal : public QDialog {
    Q_OBJECT

public:
    // `units`: the system units the journal has entries for (JournalUnits).
    TFormOpenJournal(const QStringList& units, QWidget* parent = nullptr);

    // The journal as chosen: the machine's, this boot's entries or all, one unit's or all.
    rillview::JournalQuery Query() const;

    QRadioButton* RadioThisBoot;
    QRadioButton* RadioAllBoots;
    QComboBox* ComboUnit; // item 0 is every unit
};
