/*
 * Remembers searched texts, newest first, and puts them back into a line edit. The event filter
 * sees the edit's keys before the edit does and turns them into steps or the popup list. Both
 * write with setText, which does not emit textEdited, so a step does not reset the position it has
 * just set.
 */
#include "ui/searchhistory.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

SearchHistory::SearchHistory(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit_->installEventFilter(this);
    // Typing leaves the steps: the next Up starts again from the newest.
    connect(edit_, &QLineEdit::textEdited, this, [this] { at_ = -1; });
}

void SearchHistory::Add(const QString& text) {
    if (text.isEmpty())
        return;
    // Removing an equal text first keeps entries unique: adding b to a, b, c gives b, a, c.
    entries_.removeAll(text);
    entries_.prepend(text);
    while (entries_.size() > kMaxEntries)
        entries_.removeLast();
    at_ = -1;
}

void SearchHistory::Step(int by) {
    // With three entries the range is -1 to 2; a step past either end changes nothing.
    const int to = std::clamp(at_ + by, -1, int(entries_.size()) - 1);
    if (to == at_)
        return;
    if (at_ == -1)
        typed_ = edit_->text();
    at_ = to;
    edit_->setText(at_ < 0 ? typed_ : entries_.at(at_));
    edit_->selectAll();
}

void SearchHistory::ShowPopup() {
    if (entries_.isEmpty())
        return;
    QMenu menu(edit_);
    menu.setObjectName("SearchHistoryPopup");
    for (const QString& entry : entries_) {
        // The text as typed, never taken for a shortcut or markup.
        QAction* item = menu.addAction(QString(entry).replace(u'&', QStringLiteral("&&")));
        connect(item, &QAction::triggered, this, [this, entry] {
            edit_->setText(entry);
            edit_->selectAll();
            at_ = -1;
        });
    }
    popup_ = &menu;
    menu.setMinimumWidth(edit_->width());
    menu.exec(edit_->mapToGlobal(QPoint(0, edit_->height())));
    popup_ = nullptr;
}

bool SearchHistory::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier)) {
        ShowPopup();
        return true;
    }
    // Arrow keys may carry KeypadModifier; with other modifiers they stay the edit's own.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (key->key() == Qt::Key_Up) {
        Step(1);
        return true;
    }
    if (key->key() == Qt::Key_Down) {
        Step(-1);
        return true;
    }
    return false;
}
