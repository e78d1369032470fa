/*
 * Runs a scripted HTTP and HTTPS server as a child process and steers it with JSON, one line for
 * each command and one for each reply. The constructor waits for the line with the port and then
 * sets the environment; the destructor puts the host and CA settings back and ends the child. A
 * test sets the behaviour with Answer(), runs the code under test and inspects what arrived with
 * Requests(). Every command waits for its reply, so the service has answered before the test goes
 * on.
 */
#pragma once

// The tests' web service (testservice.py) run as a child process on 127.0.0.1. While it lives,
// RILLVIEW_SERVICE_HOST points at it and CURL_CA_BUNDLE at its test CA.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "testpaths.h"

namespace testenv {

struct ServiceRequest {
    QString scheme; // "https" or "http"
    QString method;
    QString path;
    QList<QPair<QString, QString>> headers;
    QByteArray body;

    // The value of the first header of that name (any case); null when there is none.
    QString header(const QString& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        // A default QString is null, which is what hasHeader() tests for.
        return {};
    }
    bool hasHeader(const QString& name) const { return !header(name).isNull(); }
    // The decoded form fields, in order, as "name=value".
    QStringList fields() const {
        QStringList out;
        // Splitting comes before decoding, so an encoded %26 inside a value does not split it. An
        // empty body gives one empty string.
        for (const QByteArray& pair : body.split('&')) {
            QByteArray plus = pair;
            // Has to precede the percent-decoding: "a+b%2Bc" becomes "a b%2Bc" and then "a b+c",
            // while the other order would turn the real plus into a space as well.
            plus.replace('+', ' ');
            out << QString::fromUtf8(QByteArray::fromPercentEncoding(plus));
        }
        return out;
    }
};

class TestService {
public:
    // Limits each single wait for the child, not a whole command.
    static constexpr int CommandWaitMs = 10000;

    TestService() {
        const QString script = QStringLiteral(RILLVIEW_FIXTURES) + "/../testservice.py";
        // The child's error messages appear in the test's output, while its standard output is
        // left for the replies.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("python3"), {script});
        if (!process_.waitForStarted(CommandWaitMs))
            qFatal("the test service could not start: %s", qPrintable(process_.errorString()));
        // The service sends this line unasked. It must be read before the first command, or each
        // reply would be taken for that of the command after it.
        port_ = ReadReply().value("port").toInt();
        if (port_ <= 0)
            qFatal("the test service did not report its port");
        // Saved before the lines below overwrite them, for the destructor to put back.
        oldHost_ = qgetenv("RILLVIEW_SERVICE_HOST");
        oldBundle_ = qgetenv("CURL_CA_BUNDLE");
        qputenv("RILLVIEW_SERVICE_HOST", host().toUtf8());
        qputenv("CURL_CA_BUNDLE", QFile::encodeName(CaFile()));
        // Keeps a proxy set on the machine from taking the loopback requests. Both spellings are
        // set because programs differ in which one they read.
        qputenv("NO_PROXY", "127.0.0.1,localhost");
        qputenv("no_proxy", "127.0.0.1,localhost");
    }

    ~TestService() {
        qputenv("RILLVIEW_SERVICE_HOST", oldHost_);
        qputenv("CURL_CA_BUNDLE", oldBundle_);
        process_.write("{\"cmd\":\"quit\"}\n");
        process_.closeWriteChannel();
        // A child that ignores the quit command and the end of its input is killed, so that it
        // does not outlive the test.
        if (!process_.waitForFinished(CommandWaitMs)) {
            process_.kill();
            process_.waitForFinished(CommandWaitMs);
        }
    }

    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    static QString CaFile() { return QStringLiteral(RILLVIEW_FIXTURES) + "/service/ca.pem"; }
    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    // Behaviours for one scheme.
    static QJsonObject Reply(const QString& body, int status = 200,
                             const QString& contentType = "text/plain; charset=utf-8") {
        return {
            {"action", "reply"}, {"body", body}, {"status", status}, {"contentType", contentType}};
    }
    static QJsonObject Untrusted(const QString& body = "OK") {
        return {{"action", "untrusted"}, {"body", body}};
    }
    static QJsonObject CloseAtOnce() { return {{"action", "close"}}; }
    static QJsonObject NeverAnswer() { return {{"action", "hang"}}; }
    // The answer's head, then its body one byte every `intervalMs`: never silent for long.
    static QJsonObject Drip(const QString& body, int intervalMs = 100) {
        // The service gets the interval in seconds: 100 ms is sent as 0.1.
        return {{"action", "drip"}, {"body", body}, {"interval", intervalMs / 1000.0}};
    }
    // A TLS handshake answered in plain HTTP, as by a server that speaks no TLS.
    static QJsonObject RefuseTls() { return {{"action", "notls"}}; }

    void Answer(const QJsonObject& https, const QJsonObject& http) {
        Command({{"cmd", "set"}, {"https", https}, {"http", http}});
    }
    // Both schemes give the same answer.
    void Answer(const QJsonObject& both) { Answer(both, both); }

    QList<ServiceRequest> Requests() {
        QList<ServiceRequest> out;
        for (const QJsonValue& value : Command({{"cmd", "requests"}}).value("requests").toArray()) {
            const QJsonObject item = value.toObject();
            ServiceRequest request;
            request.scheme = item.value("scheme").toString();
            request.method = item.value("method").toString();
            request.path = item.value("path").toString();
            for (const QJsonValue& header : item.value("headers").toArray())
                request.headers.append(
                    {header.toArray().at(0).toString(), header.toArray().at(1).toString()});
            // Turns each character back into one byte: U+00C3 U+00A9 become the bytes C3 A9, which
            // fields() reads as the UTF-8 for é.
            request.body = item.value("body").toString().toLatin1();
            out << request;
        }
        return out;
    }
    void ClearRequests() { Command({{"cmd", "clear"}}); }

private:
    QJsonObject Command(const QJsonObject& command) {
        // Compact JSON contains no line break, since one inside a string is escaped, so the added
        // '\n' marks the end of the command. The write is only queued here; the wait in
        // ReadReply() sends it.
        process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        return ReadReply();
    }

    QJsonObject ReadReply() {
        // Output can arrive in pieces, so this waits until a whole line is there. A line that is
        // already buffered is taken without waiting.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(CommandWaitMs))
                qFatal("the test service did not answer a command");
        }
        // A line that is not a JSON object gives an empty one; in the constructor the port then
        // reads as 0 and is refused.
        return QJsonDocument::fromJson(process_.readLine()).object();
    }

    QProcess process_;
    int port_ = 0;
    QByteArray oldHost_;
    QByteArray oldBundle_;
};

} // namespace testenv
