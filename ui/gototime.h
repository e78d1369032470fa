#pragma once

#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;
class QLabel;

namespace rillview {

// Go to Time's question: a local date and time, offered from the log's first time to its last,
// at first the selected row's time. Modal; exec() then Chosen().
class GoToTimeDialog : public QDialog {
    Q_OBJECT
public:
    GoToTimeDialog(const QDateTime& first, const QDateTime& last, const QDateTime& start,
                   QWidget* parent = nullptr);
    QDateTime Chosen() const;
    QDateTimeEdit* Edit() const { return edit_; }

private:
    QDateTimeEdit* edit_;
};

} // namespace rillview
