#include "journalfiles.h"
#include "pipedinput.h"
#include "sshserver.h"
#include "testenv.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>

#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/openservices.h"
#include "logdata/logdocument.h"
#include "logdata/sources/scratchfolder.h"
#include "platform/errors.h"

using namespace rillview;

namespace {

// Runs the event loop until `open` has ended the open it starts.
OpenOutcome Opened(const std::function<void(std::function<void(const OpenOutcome&)>)>& open) {
    OpenOutcome seen;
    bool ended = false;
    QEventLoop loop;
    open([&](const OpenOutcome& outcome) {
        seen = outcome;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return seen;
}

OpenOutcome OpenAndWait(LogDocument& document, const QString& path) {
    return Opened([&](auto done) { document.Open(path, {}, std::move(done)); });
}

QString Failure(const OpenOutcome& outcome) {
    if (!outcome.error)
        return {};
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QByteArray Lines(int from, int to) {
    QByteArray bytes;
    for (int i = from; i <= to; ++i)
        bytes += "arrived line " + QByteArray::number(i) + '\n';
    return bytes;
}

} // namespace

// The document opens logs that are not files at a path: standard input and named pipes (copied
// into a spool of the data folder as they come), the systemd journal, a file on another machine;
// it follows them and tells when a stream ended.
class TestArrivals : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;
    QString data_;

    OpenServices Services() {
        OpenServices services = StandardOpenServices(data_);
        return services;
    }
    QStringList Spools() const {
        return QDir(data_).entryList({QStringLiteral("temp-*.log")}, QDir::Files);
    }

private slots:
    void initTestCase() {
        data_ = files_.filePath(QStringLiteral("data/"));
        QDir().mkpath(data_);
        qunsetenv("SSH_AUTH_SOCK");
    }

    // "-" is standard input: named so, followed as it comes, its end told once all is counted;
    // a reload counts the spool again (the stream cannot be read twice); the spool is the data
    // folder's and goes with the document.
    void standardInputIsFollowedToItsEnd() {
        testenv::PipedStandardInput input;
        input.Write(Lines(1, 3));
        auto document = std::make_unique<LogDocument>(Services());
        QSignalSpy ended(document.get(), &LogDocument::arrivalEnded);
        const OpenOutcome outcome = OpenAndWait(*document, QStringLiteral("-"));
        QCOMPARE(int(outcome.result), int(OpenOutcome::Result::Loaded));
        QCOMPARE(int(document->Origin().kind), int(LogOrigin::Kind::Stream));
        QCOMPARE(document->Origin().shownName, QStringLiteral("standard input"));
        QVERIFY(!document->Origin().Reopenable());
        QCOMPARE(Spools().size(), 1);
        document->SetFollowing(true);
        input.Write(Lines(4, 10));
        QTRY_COMPARE(document->LineCount(), qint64(10));
        QCOMPARE(ended.count(), 0);
        input.Write("no line end");
        input.Close();
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Standard input ended."));
        QCOMPARE(document->LineCount(), qint64(11));

        const OpenOutcome again = OpenAndWait(*document, QStringLiteral("-"));
        QCOMPARE(int(again.result), int(OpenOutcome::Result::Loaded));
        QCOMPARE(document->LineCount(), qint64(11));
        QCOMPARE(document->FileLines().ReadRows(10, 10).front().text,
                 QStringLiteral("no line end"));
        document.reset();
        QTRY_VERIFY(Spools().isEmpty());
    }

    // A named pipe opens by its path without waiting for a writer, and is named by it.
    void aNamedPipeOpensByItsPath() {
        const QString fifo = files_.filePath(QStringLiteral("in.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        LogDocument document(Services());
        QSignalSpy ended(&document, &LogDocument::arrivalEnded);
        QCOMPARE(int(OpenAndWait(document, fifo).result), int(OpenOutcome::Result::Loaded));
        QCOMPARE(document.Origin().shownName, fifo);
        QCOMPARE(document.LineCount(), qint64(1)); // an empty log, as an empty file
        document.SetFollowing(true);
        std::thread writer([&] {
            QFile pipe(fifo);
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write(Lines(1, 500));
        });
        writer.join();
        // A loaded machine may take a while to gather the bytes and the end.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(document.LineCount(), qint64(500));
        QCOMPARE(ended.first().at(1).toString(), QStringLiteral("The pipe %1 ended.").arg(fifo));
    }

    // The journal is opened as journalctl shows it, and a folder of it is followed; a journal
    // file opened by its path is told by its bytes and ends when read.
    void theJournalOpensAndGrows() {
        if (testjournal::JournalRemote().isEmpty())
            QFAIL("systemd-journal-remote is missing (scripts/install-deps.sh installs it)");
        qputenv("TZ", "UTC");
        tzset();
        QList<testjournal::Entry> entries;
        for (int i = 0; i < 40; ++i)
            entries.append(testjournal::Entry(1'700'000'000'000'000 + quint64(i) * 1'000'000)
                               .Host("host")
                               .Ident("app")
                               .Message("entry " + QByteArray::number(i)));
        const QString folder = files_.filePath(QStringLiteral("journal"));
        QDir().mkpath(folder);
        QVERIFY(
            testjournal::WriteJournal(folder + "/system.journal", testjournal::Export(entries)));

        LogDocument document(Services());
        const JournalQuery query{JournalQuery::Where::Folder, folder, {}, {}};
        const OpenOutcome outcome =
            Opened([&](auto done) { document.OpenJournal(query, {}, std::move(done)); });
        QCOMPARE(int(outcome.result), int(OpenOutcome::Result::Loaded));
        QCOMPARE(int(document.Origin().kind), int(LogOrigin::Kind::Journal));
        QCOMPARE(document.Origin().shownName, folder);
        QCOMPARE(document.LineCount(), qint64(40));
        QCOMPARE(document.FileLines().ReadRows(0, 0).front().text,
                 QStringLiteral("2023-11-14T22:13:20.000000+0000 host app: entry 0"));
        document.SetFollowing(true);
        QList<testjournal::Entry> later;
        for (int i = 40; i < 55; ++i)
            later.append(testjournal::Entry(1'700'000'100'000'000 + quint64(i) * 1'000'000)
                             .Host("host")
                             .Ident("app")
                             .Message("entry " + QByteArray::number(i)));
        QVERIFY(testjournal::WriteJournal(folder + "/later.journal", testjournal::Export(later)));
        QTRY_COMPARE_WITH_TIMEOUT(document.LineCount(), qint64(55), 10000);

        const QString renamed = files_.filePath(QStringLiteral("copied.log"));
        QVERIFY(QFile::copy(folder + "/system.journal", renamed));
        LogDocument file(Services());
        QSignalSpy ended(&file, &LogDocument::arrivalEnded);
        QCOMPARE(int(OpenAndWait(file, renamed).result), int(OpenOutcome::Result::Loaded));
        QCOMPARE(int(file.Origin().kind), int(LogOrigin::Kind::Journal));
        QCOMPARE(file.LineCount(), qint64(40));
        file.SetFollowing(true);
        QTRY_COMPARE(ended.count(), 1);
    }

    // An address opens over SFTP: named without a password, and followed by asking for its size.
    // One with a password in it is refused, and the password is kept nowhere.
    void aRemoteLogOpensAndIsFollowed() {
        testssh::Server server;
        server.AddUserKey(QStringLiteral("id_ed25519"));
        testenv::WriteFile(server.KnownHosts(), server.KnownHostLine(server.Path("host_key.pub")));
        const QString path = files_.Write(Lines(1, 100));
        OpenServices services = Services();
        services.ssh = server.Settings();
        auto prompter = std::make_shared<testssh::ScriptedPrompter>();
        services.prompter = prompter;
        LogDocument document(services);
        const QString address = server.Address(path).Text();
        const OpenOutcome outcome = OpenAndWait(document, address);
        QVERIFY2(outcome.result == OpenOutcome::Result::Loaded, qPrintable(Failure(outcome)));
        QCOMPARE(int(document.Origin().kind), int(LogOrigin::Kind::Remote));
        QCOMPARE(document.Origin().shownName, address);
        QVERIFY(document.Origin().Reopenable());
        QCOMPARE(document.LineCount(), qint64(100));
        document.SetFollowing(true);
        QFile log(path);
        QVERIFY(log.open(QIODevice::Append));
        log.write(Lines(101, 120));
        log.close();
        QTRY_COMPARE_WITH_TIMEOUT(document.LineCount(), qint64(120), 5000);

        const QString withPassword = address;
        const QString typed =
            QString(withPassword)
                .replace(QStringLiteral("sftp://%1@").arg(server.Address(path).user),
                         QStringLiteral("sftp://%1:hunter2@").arg(server.Address(path).user));
        QVERIFY(typed.contains(QStringLiteral("hunter2")));
        QString refusal;
        try {
            document.Open(typed, {}, {});
        } catch (const Error& error) {
            refusal = error.message();
        }
        QVERIFY2(refusal.contains(QStringLiteral("Leave the password out")), qPrintable(refusal));
        QVERIFY(!refusal.contains(QStringLiteral("hunter2")));
        QVERIFY(!document.CurrentLogFile().contains(QStringLiteral("hunter2")));
        QVERIFY(!document.Origin().opened.contains(QStringLiteral("hunter2")));
        QVERIFY(!document.Origin().shownName.contains(QStringLiteral("hunter2")));
    }
};

RILLVIEW_TEST_MAIN(TestArrivals)
#include "test_arrivals.moc"
