#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "logdata/text/textlines.h"

// The web service's wire format: form posts out, tagged lines back.

// "host/php/check2.php" and "host/php/feedback.php", without a scheme.
QString CheckEndpoint();
QString FeedbackEndpoint();

// One POST of the fields ("name=value" lines, in order) to url, the body of the answer as text.
// "https://" (any case) takes the TLS path with "Connection: close" and the UTF-8 content type;
// anything else the plain path. An HTTP error status still returns its body. Throws
// rillview::NetworkError with the client's message when no answer arrives within timeoutMs
// for the connection or for the answer.
QString PostForm(const QString& url, const QStringList& fields, int timeoutMs);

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
