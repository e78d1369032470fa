#pragma once

#include <QFileDialog>

namespace rillview {

// The Open dialog: Qt's own, whose default suffix is added only to a name that does not exist
// as typed. Qt adds it to any typed name without a dot that is not a folder, so "apache_logs"
// became "apache_logs.txt", which then failed to open.
class OpenFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenFileDialog(QWidget* parent = nullptr);

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString suffix_; // the default suffix, kept while an accept of an existing name clears it
    bool cleared_ = false;
};

} // namespace rillview
