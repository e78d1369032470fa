/*
 * Speaks the web service's wire format. PostForm encodes the fields, picks headers by the URL's
 * scheme, sends the request and returns the decoded body or throws; the stage carried by a
 * NetworkError lets MayFallBackToPlainHttp decide about a second try. ReadTag takes a value out of
 * a single line, and IsOnServiceHost compares a link with the same ServiceHost() the endpoints are
 * built from.
 */
#include "online/webform.h"

#include <QCryptographicHash>
#include <QUrl>

#include "online/servicehost.h"
#include "platform/httpclient.h"

QString CheckEndpoint() {
    return rillview::ServiceHost() + QStringLiteral("/php/check2.php");
}

QString FeedbackEndpoint() {
    return rillview::ServiceHost() + QStringLiteral("/php/feedback.php");
}

namespace rillview {

namespace {

void AppendEncoded(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text.toUtf8()) {
        // A plain char may be signed, which would spoil the range tests and the shift below; "é"
        // becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.append(char(byte));
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
}

} // namespace

QByteArray EncodeFormFields(const QStringList& fields) {
    QByteArray body;
    for (const QString& field : fields) {
        // Each field adds at least its "=", so only the first one finds the body empty.
        if (!body.isEmpty())
            body.append('&');
        // "a=b=c" becomes "a=b%3Dc"; a field with no "=" is sent as a name with an empty value.
        const qsizetype equals = field.indexOf('=');
        AppendEncoded(body, equals < 0 ? field : field.left(equals));
        body.append('=');
        if (equals >= 0)
            AppendEncoded(body, field.mid(equals + 1));
    }
    return body;
}

} // namespace rillview

QString PostForm(const QString& url, const QStringList& fields, int timeoutMs) {
    rillview::HttpPost request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    request.body = rillview::EncodeFormFields(fields);
    // curl would otherwise wait for a "100 Continue" before sending a long body.
    request.headers << "Expect:";
    if (url.toLower().startsWith(QStringLiteral("https://"))) {
        request.headers << "Connection: close"
                        << "Content-Type: application/x-www-form-urlencoded; charset=utf-8";
    } else {
        request.headers << "Content-Type: application/x-www-form-urlencoded";
    }
    const rillview::HttpAnswer answer = rillview::PostHttp(request);
    // Stage Connected keeps an unwanted status from being retried over plain HTTP.
    if (answer.status != 200)
        throw rillview::NetworkError(
            QStringLiteral("The service answered with HTTP status %1 instead of 200.")
                .arg(answer.status),
            rillview::NetworkError::Stage::Connected);
    return rillview::DecodeAnswerText(answer);
}

bool MayFallBackToPlainHttp(const std::exception& failure) {
    // The cast gives null for exceptions of other types, so those never allow a second try.
    const auto* network = dynamic_cast<const rillview::NetworkError*>(&failure);
    return network && network->stage() == rillview::NetworkError::Stage::NoConnection;
}

bool IsOnServiceHost(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The scheme is added so that QUrl can split off a port; only the host names are compared.
    const QUrl service(QStringLiteral("https://") + rillview::ServiceHost());
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty() &&
           url.host().compare(service.host(), Qt::CaseInsensitive) == 0;
}

QString ReadTag(const QString& line, const QString& name) {
    if (line.isEmpty() || name.isEmpty())
        return {};
    const QString lower = name.toLower();
    const QString open = '<' + lower + '>';
    const QString close = "</" + lower + '>';
    // The name is lowered but the line is not, so upper-case tags do not match. For the name "URL"
    // the tags take 5 and 6 characters, leaving a value of 1 in a line of 12.
    if (line.size() < open.size() + close.size() || !line.startsWith(open) || !line.endsWith(close))
        return {};
    return line.mid(open.size(), line.size() - open.size() - close.size());
}

QString Md5Hex(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    // A character outside the BMP is two units and so gives two "?".
    for (const QChar unit : text)
        bytes.append(unit.unicode() < 128 ? char(unit.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
        .toUpper();
}
