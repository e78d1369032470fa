/*
 * Turns a choice and a comment into form fields, posts them and judges the answer. FeedbackFields
 * builds the name=value lines that PostFeedback hands to PostForm, over TLS first. Nothing is kept
 * between calls, and a failed request shows only as an empty answer, which IsFeedbackAccepted
 * turns down.
 */
#include "online/feedbackpost.h"

#include <QRegularExpression>

#include "identity/startup.h"
#include "online/webform.h"

bool IsValidEmail(const QString& text) {
    const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$"));
    // "$" may match before a final line feed under PCRE's defaults; the whole text must match.
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedLength() == text.size();
}

namespace rillview {

qsizetype CommentLength(QStringView comment) {
    return comment.size() + comment.count(u'\n');
}

qsizetype CommentPrefixWithin(QStringView comment, qsizetype budget) {
    qsizetype used = 0;
    for (qsizetype i = 0; i < comment.size(); ++i) {
        // With a budget of 2, "a" followed by a line feed stops at index 1, because the break
        // would bring the count to 3.
        used += comment[i] == u'\n' ? 2 : 1;
        if (used > budget)
            return i;
    }
    return comment.size();
}

QString FeedbackText(FeedbackChoice choice, const QString& comment) {
    switch (choice) {
    case FeedbackChoice::Like:
        return QStringLiteral("I like it!\r") + comment;
    case FeedbackChoice::Dislike:
        return QStringLiteral("I dislike it!\r") + comment;
    case FeedbackChoice::None:
        break;
    }
    return comment;
}

QStringList FeedbackFields(const QString& feedback, const QString& email) {
    // A comment that holds "=" arrives whole, since EncodeFormFields splits each field at its
    // first "=" only.
    QStringList fields{QStringLiteral("cmd=feedback"), "appname=" + AppName,
                       "version=" + AppVersion, "feedback=" + feedback};
    if (!email.isEmpty())
        fields << "email=" + email;
    return fields;
}

QString PostFeedback(const QStringList& fields) {
    try {
        return PostForm("https://" + FeedbackEndpoint(), fields, FeedbackTimeoutMs);
    } catch (const std::exception& failure) {
        // The comment goes out in the clear only when no TLS connection could be made at all.
        if (!MayFallBackToPlainHttp(failure))
            return {};
    }
    try {
        return PostForm("http://" + FeedbackEndpoint(), fields, FeedbackTimeoutMs);
    } catch (...) {
        return {};
    }
}

bool IsFeedbackAccepted(const QString& answer) {
    return TrimBlanksAndControls(SplitLines(answer).join(QStringLiteral("\r\n"))) == "OK";
}

} // namespace rillview
