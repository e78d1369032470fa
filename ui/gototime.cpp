/*
 * Asks for the local date and time to jump to, showing the log's own span below the field. OK and
 * Cancel end exec(), and the caller then reads the time from the field.
 */
#include "ui/gototime.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace rillview {

GoToTimeDialog::GoToTimeDialog(const QDateTime& first, const QDateTime& last,
                               const QDateTime& start, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("GoToTimeDialog"));
    setWindowTitle(QStringLiteral("Go to Time"));
    auto* layout = new QVBoxLayout(this);
    auto* label =
        new QLabel(QStringLiteral("Go to the first line at or after (local time):"), this);
    layout->addWidget(label);
    // Without a valid start time, the field opens at the log's first time.
    edit_ = new QDateTimeEdit(start.isValid() ? start : first, this);
    edit_->setObjectName(QStringLiteral("DateTimeEdit"));
    // Shows milliseconds, so that lines within one second can be told apart.
    edit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    edit_->setTimeSpec(Qt::LocalTime);
    edit_->setCalendarPopup(true);
    label->setBuddy(edit_);
    layout->addWidget(edit_);
    auto* span = new QLabel(QStringLiteral("The log's times run from %1 to %2.")
                                .arg(first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                     last.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                            this);
    span->setTextFormat(Qt::PlainText);
    layout->addWidget(span);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Reads the field as it stands, after Cancel too, so the caller must check the result of exec()
// first.
QDateTime GoToTimeDialog::Chosen() const {
    return edit_->dateTime();
}

} // namespace rillview
