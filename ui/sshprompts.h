#pragma once

#include <QPointer>
#include <QWidget>

#include "logdata/sources/sshsession.h"

namespace rillview {

// What connecting to another machine asks the user, as dialogs over `parent`: an unknown host
// key with its fingerprint (No is the default), a key's passphrase and a password in fields that
// show no character. Answers go straight into Secrets; nothing is kept. Safe to ask from any
// thread: a worker's question waits for the window's thread to show it.
class DialogPrompter : public SshPrompter {
public:
    explicit DialogPrompter(QWidget* parent) : parent_(parent) {}
    bool AcceptNewHostKey(const HostKey& key) override;
    std::optional<Secret> Passphrase(const QString& account) override;
    std::optional<Secret> Password(const QString& account) override;

private:
    std::optional<Secret> AskSecret(const QString& caption, const QString& label);

    QPointer<QWidget> parent_;
};

// The text of the question about an unknown host key.
QString NewHostKeyQuestion(const SshPrompter::HostKey& key);

} // namespace rillview
