#pragma once

#include <QObject>
#include <QStringList>

class QLineEdit;
class QMenu;

// This run's searches for the search box, newest first: Up and Down step through them (Down
// past the newest gives back what was typed), Alt+Down lists them below the box. Nothing is
// kept after the run.
class SearchHistory : public QObject {
    Q_OBJECT

public:
    explicit SearchHistory(QLineEdit* edit);

    // A search was made with `text`: it becomes the newest entry (once).
    void Add(const QString& text);
    const QStringList& Entries() const { return entries_; }
    // The list Alt+Down shows (named "SearchHistoryPopup"); null while none is open.
    QMenu* Popup() const { return popup_; }
    void ShowPopup();

    static constexpr int kMaxEntries = 50;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(int by);

    QLineEdit* edit_;
    QStringList entries_;
    int at_ = -1;   // the entry shown; -1 what was typed
    QString typed_; // what the box held before the first step
    QMenu* popup_ = nullptr;
};
