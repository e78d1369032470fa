#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/errors.h"

namespace rillview {

// A request could not be completed: no name, no connection, a TLS failure, a time-out, the
// connection closed before an answer, or an answer past its size limit. The message is the
// client's. The stage tells how far the request got, for the rule that a failed HTTPS attempt
// is tried again over plain HTTP only when no TLS connection could be made.
class NetworkError : public Error {
public:
    enum class Stage {
        NoConnection, // no name, no connection, no TLS handshake (a peer that refuses TLS)
        Verification, // a TLS peer whose certificate or name did not verify
        Connected,    // the connection was made; the request or its answer failed
    };
    explicit NetworkError(const QString& message, Stage stage = Stage::NoConnection)
        : Error(message), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

struct HttpPost {
    QString url;
    QByteArray body;
    QList<QByteArray> headers; // "Name: value"
    // Bounds the connection (name lookup, connect, TLS handshake) and, separately, each silence
    // of the server once connected; the whole attempt ends at twice this, counted from its
    // start, however slowly the answer trickles in.
    int timeoutMs = 10000;
    // An answer body longer than this fails the request.
    qint64 maxAnswerBytes = 64 * 1024;
};

struct HttpAnswer {
    long status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One POST over its own libcurl handle. Certificate and host verification stay on; the CA
// bundle is the system's unless CURL_CA_BUNDLE names a file. Redirects are not followed; any
// status is an answer. Throws NetworkError when no answer arrives in time or the answer is
// longer than the request allows.
HttpAnswer PostHttp(const HttpPost& request);

// Initialises libcurl once per process; PostHttp calls it too. Safe from any thread.
void InitHttp();

// Text of an answer, decoded by the charset its content type declares (UTF-8 when none or when
// the charset is unknown).
QString DecodeAnswerText(const HttpAnswer& answer);

} // namespace rillview
