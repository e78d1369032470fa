#include "ui/opendialog.h"

#include <algorithm>

#include "platform/filename.h"

#include <sys/stat.h>

namespace rillview {

namespace {

bool Exists(const QString& path) {
    struct stat info {};
    return ::stat(NativeFileName(path).constData(), &info) == 0;
}

} // namespace

OpenFileDialog::OpenFileDialog(QWidget* parent) : QFileDialog(parent) {}

void OpenFileDialog::accept() {
    if (!cleared_)
        suffix_ = defaultSuffix();
    // The names as typed: when they all exist, no suffix is added to them, and the suffix stays
    // off until the dialog is shown again, so that selectedFiles() gives them as they are.
    setDefaultSuffix(QString());
    const QStringList typed = selectedFiles();
    cleared_ = !typed.isEmpty() && std::all_of(typed.cbegin(), typed.cend(), Exists);
    if (!cleared_)
        setDefaultSuffix(suffix_);
    QFileDialog::accept();
}

void OpenFileDialog::showEvent(QShowEvent* event) {
    if (cleared_) {
        setDefaultSuffix(suffix_);
        cleared_ = false;
    }
    QFileDialog::showEvent(event);
}

} // namespace rillview
