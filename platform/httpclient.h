#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/errors.h"

namespace rillview {

// A request could not be completed: no name, no connection, a TLS failure, a time-out, or the
// connection closed before an answer. The message is the client's.
class NetworkError : public Error {
public:
    using Error::Error;
};

struct HttpPost {
    QString url;
    QByteArray body;
    QList<QByteArray> headers; // "Name: value"
    // Bounds the connection (name lookup, connect, TLS handshake) and, separately, each wait
    // for the answer once connected.
    int timeoutMs = 10000;
};

struct HttpAnswer {
    long status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One POST over its own libcurl handle. Certificate and host verification stay on; the CA
// bundle is the system's unless CURL_CA_BUNDLE names a file. Redirects are not followed; any
// status is an answer. Throws NetworkError when no answer arrives.
HttpAnswer PostHttp(const HttpPost& request);

// Initialises libcurl once per process; PostHttp calls it too. Safe from any thread.
void InitHttp();

// Text of an answer, decoded by the charset its content type declares (UTF-8 when none or when
// the charset is unknown).
QString DecodeAnswerText(const HttpAnswer& answer);

} // namespace rillview
