#pragma once

#include <QString>
#include <QStringList>

// What the feedback form sends and how it judges the answer; the window is ui/feedback.

// True when the whole text is an e-mail address of ASCII letters, digits and a few marks.
bool IsValidEmail(const QString& text);

namespace rillview {

enum class FeedbackChoice { None, Like, Dislike };

constexpr int FeedbackTimeoutMs = 3000;

// The length of a comment as it is sent, each line feed being a CR LF.
qsizetype CommentLength(QStringView comment);

// How many characters at the start of comment fit in budget, counted as CommentLength counts:
// a line break with room for only one character does not fit.
qsizetype CommentPrefixWithin(QStringView comment, qsizetype budget);

// "I like it!" or "I dislike it!" and one CR before the comment, or the comment alone.
QString FeedbackText(FeedbackChoice choice, const QString& comment);

// cmd, appname, version, feedback and, unless email is empty, email.
QStringList FeedbackFields(const QString& feedback, const QString& email);

// Posts to https:// FeedbackEndpoint() and, when no TLS connection could be made, to http://;
// the answer, or empty when the request failed.
QString PostFeedback(const QStringList& fields);

// True when the answer, its lines joined with CR LF and trimmed, is exactly "OK".
bool IsFeedbackAccepted(const QString& answer);

} // namespace rillview
