#include "journalfiles.h"
#include "pipedinput.h"
#include "sshserver.h"
#include "uitestenv.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "identity/startup.h"
#include "platform/errors.h"
#include "ui/journaldialog.h"
#include "ui/main.h"
#include "ui/rowview.h"

using namespace rillview;

namespace {

QByteArray Lines(int from, int to) {
    QByteArray bytes;
    for (int i = from; i <= to; ++i)
        bytes += "piped line " + QByteArray::number(i) + '\n';
    return bytes;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Cell(TAppForm& form, int row) {
    return form.ListView1->model()->index(row, 0).data(Qt::DisplayRole).toString();
}

// This process's own scratch logs in the data folder (other tests share it).
QStringList Spools() {
    return QDir(DataFolder)
        .entryList({QStringLiteral("temp-%1-*.log").arg(::getpid())}, QDir::Files);
}

// Whether `bytes` is in no file under `folder`.
bool NowhereUnder(const QString& folder, const QByteArray& bytes) {
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) {
            qWarning("found in %s", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

// Opens `name` in the current tab as the frame's own callers do; what stopped it, or empty.
QString OpenFailure(TAppForm& form, const QString& name) {
    try {
        form.DosyaAc(name);
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

} // namespace

// Logs that are not files at a path, each in a tab: standard input and a named pipe followed as
// they arrive, the journal, a log on another machine with the questions connecting asks.
class TestOtherLogs : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void initTestCase() { qunsetenv("SSH_AUTH_SOCK"); }

    // `rillview -`: the tab names standard input, follows it from the start, says when it ended;
    // it is no recent file; its spool in the data folder goes with the tab.
    void standardInputIsFollowedInItsTab() {
        testenv::PipedStandardInput input;
        input.Write(Lines(1, 5));
        TAppForm form;
        form.show();
        form.DosyaAc(QStringLiteral("-"));
        QCOMPARE(form.Label1->text(), QStringLiteral("standard input"));
        QVERIFY(form.Follow1->isChecked());
        QCOMPARE(Spools().size(), 1);
        input.Write(Lines(6, 2000));
        QTRY_COMPARE(form.StatusPanel1->text(), QStringLiteral("Lines: 2,000"));
        input.Write("the last, without an end");
        input.Close();
        QTRY_COMPARE(form.StatusPanel0->text(), QStringLiteral("Ended: all read"));
        QCOMPARE(form.StatusPanel0->toolTip(), QStringLiteral("Standard input ended."));
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Lines: 2,001"));
        QCOMPARE(Cell(form, 1999), QStringLiteral("piped line 2000"));
        QCOMPARE(Cell(form, 2000), QStringLiteral("the last, without an end"));
        QVERIFY(!form.RecentFileList().contains(QStringLiteral("-")));

        QCOMPARE(form.OpenInNewTab(files_.Write("other\n")), 1);
        form.CloseTab(0);
        QTRY_VERIFY(Spools().isEmpty());
    }

    // A named pipe (refused before) opens without waiting for a writer, named by its path.
    void aNamedPipeOpensAsAStream() {
        const QString fifo = files_.filePath(QStringLiteral("pipe.log"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        TAppForm form;
        form.show();
        form.DosyaAc(fifo);
        QCOMPARE(form.Label1->text(), fifo);
        std::thread writer([&] {
            QFile pipe(fifo);
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write(Lines(1, 300));
        });
        QTRY_COMPARE(form.StatusPanel0->toolTip(), QStringLiteral("The pipe %1 ended.").arg(fifo));
        writer.join();
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Lines: 300"));
    }

    // A journal file opens by its bytes as journalctl shows it; the system journal's dialog says
    // why when the machine has none.
    void aJournalFileOpensInItsTab() {
        if (testjournal::JournalRemote().isEmpty())
            QFAIL("systemd-journal-remote is missing (scripts/install-deps.sh installs it)");
        qputenv("TZ", "UTC");
        tzset();
        QList<testjournal::Entry> entries;
        for (int i = 0; i < 25; ++i)
            entries.append(testjournal::Entry(1'700'000'000'000'000 + quint64(i) * 1'000'000)
                               .Host("box")
                               .Ident("cron")
                               .Message("job " + QByteArray::number(i)));
        const QString file = files_.filePath(QStringLiteral("saved.journal"));
        QVERIFY(testjournal::WriteJournal(file, testjournal::Export(entries)));
        TAppForm form;
        form.show();
        form.DosyaAc(file);
        QCOMPARE(form.Label1->text(), file);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Lines: 25"));
        QCOMPARE(Cell(form, 0), QStringLiteral("2023-11-14T22:13:20.000000+0000 box cron: job 0"));
        QTRY_COMPARE(form.StatusPanel0->text(), QStringLiteral("Ended: all read"));
        QVERIFY(form.RecentFileList().contains(file));

        const bool systemHasOne = !QDir(QStringLiteral("/var/log/journal"))
                                       .entryList(QDir::AllDirs | QDir::NoDotAndDotDot)
                                       .isEmpty() ||
                                  QFileInfo::exists(QStringLiteral("/run/log/journal"));
        if (!systemHasOne) {
            const testenv::SeenBox box =
                testenv::CloseNextMessageBox([&] { form.OpenJournal1->trigger(); });
            QVERIFY2(box.text.startsWith(QStringLiteral("This machine has no systemd journal")),
                     qPrintable(box.text));
            QCOMPARE(form.Label1->text(), file); // the tab's log stays
        }
    }

    // The system journal's choices: this boot and every unit unless the user picks others.
    void theJournalDialogGivesTheQuery() {
        TFormOpenJournal dialog({QStringLiteral("cron.service"), QStringLiteral("ssh.service")});
        QVERIFY(dialog.RadioThisBoot->isChecked());
        JournalQuery query = dialog.Query();
        QCOMPARE(int(query.where), int(JournalQuery::Where::System));
        QCOMPARE(query.boot, CurrentBootId());
        QVERIFY(query.unit.isEmpty());
        dialog.RadioAllBoots->setChecked(true);
        dialog.ComboUnit->setCurrentText(QStringLiteral("ssh.service"));
        query = dialog.Query();
        QVERIFY(query.boot.isEmpty());
        QCOMPARE(query.unit, QStringLiteral("ssh.service"));
    }

    // Open Remote: an unknown host key is shown with its fingerprint and No answers by default;
    // accepted, it is remembered; a changed one is refused without a question. A password typed
    // in the dialog is kept nowhere, and the address is a recent file.
    void aRemoteLogAsksBeforeTrusting() {
        const QByteArray password = "tab password 34";
        const bool withPassword = testssh::Server::CanSetPasswords();
        testssh::Server server(withPassword ? password : QByteArray());
        if (!withPassword)
            server.AddUserKey(QStringLiteral("id_ed25519"));
        qputenv("RILLVIEW_SSH_DIR", QFile::encodeName(server.SshDir()));
        const QString path = files_.Write(Lines(1, 40));
        const QString address = server.Address(path).Text();
        TAppForm form;
        form.show();

        QString question;
        QString defaultButton;
        const QString refusal = [&] {
            QString message;
            testenv::HandleNextModal([&] { message = OpenFailure(form, address); },
                                     [&](QWidget* modal) {
                                         auto* box = qobject_cast<QMessageBox*>(modal);
                                         QVERIFY(box);
                                         question = box->text();
                                         defaultButton = box->defaultButton()->text();
                                         box->reject();
                                     });
            return message;
        }();
        QVERIFY2(question.contains(server.HostFingerprint()), qPrintable(question));
        QCOMPARE(defaultButton.remove('&'), QStringLiteral("No"));
        QVERIFY2(refusal.contains(QStringLiteral("was not accepted")), qPrintable(refusal));
        QVERIFY(!QFileInfo::exists(server.KnownHosts()) ||
                !ReadAll(server.KnownHosts()).contains("127.0.0.1"));

        // Yes, then the password (when sshd can check one), each asked once.
        int asked = 0;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->property("answered").toBool())
                return;
            modal->setProperty("answered", true);
            ++asked;
            QTimer::singleShot(0, modal, [modal, password] {
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    box->button(QMessageBox::Yes)->click();
                } else if (auto* field = modal->findChild<QLineEdit*>("SecretField")) {
                    QCOMPARE(field->echoMode(), QLineEdit::Password);
                    field->setText(QString::fromUtf8(password));
                    qobject_cast<QDialog*>(modal)->accept();
                }
            });
        });
        answer.start();
        const QString failure = OpenFailure(form, address);
        answer.stop();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(asked, withPassword ? 2 : 1);
        QCOMPARE(form.Label1->text(), address);
        QCOMPARE(form.StatusPanel1->text(), QStringLiteral("Lines: 40"));
        QCOMPARE(Cell(form, 39), QStringLiteral("piped line 40"));
        QVERIFY(ReadAll(server.KnownHosts()).contains("127.0.0.1"));
        QCOMPARE(form.RecentFileList().first(), address);
        QVERIFY(NowhereUnder(testenv::PrivateHome().path(), password));
        QVERIFY(NowhereUnder(server.SshDir(), password));

        // Another key at the same address: refused with the warning, nothing asked.
        const QString other = files_.filePath(QStringLiteral("other_host_key"));
        testssh::Run(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                      QStringLiteral("-N"), QString(), QStringLiteral("-f"), other});
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(other + ".pub"));
        QCOMPARE(form.OpenInNewTab(files_.Write("local\n")), 1);
        const testenv::SeenBox none = testenv::CloseNextMessageBox([&] {
            const QString changed = OpenFailure(form, address);
            QVERIFY2(changed.startsWith(QStringLiteral("WARNING: the host key of")),
                     qPrintable(changed));
        });
        QVERIFY(!none.shown);
        qunsetenv("RILLVIEW_SSH_DIR");
    }
};

RILLVIEW_UI_TEST_MAIN(TestOtherLogs)
#include "test_otherlogs.moc"
