#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

#include "logdata/text/textlines.h"

// The web service's wire format: form posts out, tagged lines back.

// "host/php/check2.php" and "host/php/feedback.php", without a scheme.
QString CheckEndpoint();
QString FeedbackEndpoint();

// One POST of the fields ("name=value" lines, in order) to url, the body of the answer as text.
// "https://" (any case) takes the TLS path with "Connection: close" and the UTF-8 content type;
// anything else the plain path. Throws rillview::NetworkError with the client's message when no
// answer arrives within timeoutMs for the connection or for each wait, or within twice that in
// all; and, the connection made, for a status other than 200 (a redirect is not followed) or an
// answer longer than 64 KiB: the service's answers are a few short lines.
QString PostForm(const QString& url, const QStringList& fields, int timeoutMs);

// Whether a failed "https://" attempt may be made again over "http://": only when no TLS
// connection could be made at all, never after a failed certificate check or once connected.
bool MayFallBackToPlainHttp(const std::exception& failure);

// Whether a link from an answer that came over plain HTTP may be shown: an http or https
// address on the service's own host.
bool IsOnServiceHost(const QString& link);

// The value of a tagged line "<name>value</name>" (tags in lower case, nothing around them),
// or empty.
QString ReadTag(const QString& line, const QString& name);

// The MD5 digest of the text as 32 upper-case hex digits; each UTF-16 unit of 128 or more is
// hashed as "?".
QString Md5Hex(const QString& text);

namespace rillview {

// application/x-www-form-urlencoded in UTF-8: the first "=" of a line splits name from value;
// letters, digits and "-._~" stay, blanks become "+", everything else is %XX of its UTF-8 bytes.
QByteArray EncodeFormFields(const QStringList& fields);

} // namespace rillview
