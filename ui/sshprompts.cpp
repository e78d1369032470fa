/*
 * Asks the user, in dialogs, what an SSH connection needs to know, and returns the answers to the
 * caller. Each question runs through OnWindowThread, so a worker blocks until the dialog closes.
 * Passphrase and Password differ in their texts and share AskSecret, whose empty optional means
 * the user cancelled, while OK on an empty field still gives a Secret.
 */
#include "ui/sshprompts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

#include "ui/plaintext.h"

namespace rillview {

namespace {

// Runs `ask` on the window's thread and returns its answer, waiting there when called from
// another thread.
template <typename Ask> auto OnWindowThread(Ask ask) {
    using Answer = decltype(ask());
    // A blocking queued call to one's own thread would deadlock, so here the question is asked
    // directly.
    if (QThread::currentThread() == qApp->thread())
        return ask();
    Answer answer{};
    // The lambda may refer to these locals because the call returns only after it has run; Answer
    // needs a default value to start from.
    QMetaObject::invokeMethod(
        qApp, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

} // namespace

QString NewHostKeyQuestion(const SshPrompter::HostKey& key) {
    // The port is named only when it is not 22, as in "host (port 2222)".
    const QString host =
        key.port == 22 ? key.host : QStringLiteral("%1 (port %2)").arg(key.host).arg(key.port);
    return QStringLiteral("Rillview has not connected to %1 before: its host key is not among your "
                          "known hosts.\n\n%2 key fingerprint:\n%3\n\nCompare it with the "
                          "fingerprint the host's owner gives you. Connect, and remember this key "
                          "for %1?")
        .arg(host, key.type, key.fingerprint);
}

bool DialogPrompter::AcceptNewHostKey(const HostKey& key) {
    return OnWindowThread([&] {
        // The parent is read inside the lambda, on the window's thread; if that widget is gone,
        // the QPointer gives null and the box opens without a parent.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Unknown host key"),
                        NewHostKeyQuestion(key), QMessageBox::Yes | QMessageBox::No,
                        parent_.data());
        box.setObjectName(QStringLiteral("HostKeyQuestion"));
        // The question holds text from outside the program, and as plain text any markup in it is
        // shown as written.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        // Anything but Yes, closing the box included, refuses the key.
        return box.exec() == QMessageBox::Yes;
    });
}

std::optional<Secret> DialogPrompter::Passphrase(const QString& account) {
    return AskSecret(
        QStringLiteral("Passphrase"),
        QStringLiteral("The passphrase of your SSH key, to connect as %1:").arg(account));
}

std::optional<Secret> DialogPrompter::Password(const QString& account) {
    return AskSecret(QStringLiteral("Password"),
                     QStringLiteral("The password of %1:").arg(account));
}

std::optional<Secret> DialogPrompter::AskSecret(const QString& caption, const QString& label) {
    return OnWindowThread([&]() -> std::optional<Secret> {
        QDialog dialog(parent_.data());
        dialog.setObjectName(QStringLiteral("SecretQuestion"));
        dialog.setWindowTitle(caption);
        auto* layout = new QVBoxLayout(&dialog);
        auto* text = new QLabel(&dialog);
        SetPlainText(text, label);
        auto* field = new QLineEdit(&dialog);
        field->setObjectName(QStringLiteral("SecretField"));
        field->setEchoMode(QLineEdit::Password);
        // Neither the clipboard nor an input method sees what is typed.
        field->setContextMenuPolicy(Qt::NoContextMenu);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                   Qt::ImhNoPredictiveText);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(text);
        layout->addWidget(field);
        layout->addWidget(buttons);
        const bool given = dialog.exec() == QDialog::Accepted;
        // Stays empty unless the dialog was accepted, so Cancel, Escape and closing the window
        // look alike to the caller.
        std::optional<Secret> secret;
        if (given) {
            QByteArray typed = field->text().toUtf8();
            secret = Secret(typed);
            typed.fill('\0');
        }
        field->clear();
        return secret;
    });
}

} // namespace rillview
