/*
 * Sends one HTTP POST through libcurl, blocking the caller until the answer is whole or the
 * transfer fails, and decodes an answer's body to text. A Transfer on PostHttp's stack links the
 * curl callbacks: ConnectionMade starts the silence watch, NoteHeader and WatchProgress keep it
 * going, and CollectBody gathers the body up to a limit. The callbacks run inside
 * curl_easy_perform and can end it only through their return value, so they leave flags that
 * PostHttp reads afterwards to choose the error. An HTTP error status is no failure here and comes
 * back in the answer.
 */
#include "platform/httpclient.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include <QStringDecoder>

namespace rillview {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    QByteArray body;
    qint64 maxBody = 0;
    bool tooLong = false;
    int timeoutMs = 0;
    // Last time anything moved once connected; unset while the connection is being made.
    Clock::time_point lastActivity{};
    bool connected = false;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool stalled = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Checked before appending, so the body never passes maxBody: with a limit of 100 and 90 bytes
    // held, 10 more are taken and 11 end the transfer.
    if (transfer->body.size() + qint64(size * count) > transfer->maxBody) {
        transfer->tooLong = true;
        return 0; // ends the transfer
    }
    transfer->body.append(data, qsizetype(size * count));
    return size * count;
}

// Bytes of the answer's head are activity too: curl's progress counts the body alone.
size_t NoteHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

// Called once the connection (and its TLS handshake) is made, before the request goes out.
int ConnectionMade(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->connected = true;
    transfer->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Ends the transfer when the server stays silent for the caller's timeout.
int WatchProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* transfer = static_cast<Transfer*>(user);
    // lastActivity is still the clock's epoch here, and measuring from it could report a stall at
    // once; the connect timeout covers this stage.
    if (!transfer->connected)
        return 0;
    const Clock::time_point now = Clock::now();
    if (down != transfer->lastDown || up != transfer->lastUp) {
        transfer->lastDown = down;
        transfer->lastUp = up;
        transfer->lastActivity = now;
        return 0;
    }
    if (now - transfer->lastActivity >= std::chrono::milliseconds(transfer->timeoutMs)) {
        transfer->stalled = true;
        // A nonzero return makes curl abort; stalled records why, as the result code alone does
        // not.
        return 1;
    }
    return 0;
}

// Failures of the TLS peer's certificate or name, as against a handshake that never happened.
bool IsVerificationFailure(CURLcode result) {
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

void InitHttp() {
    static std::once_flag once;
    // curl_global_init has to run before other curl use; call_once makes concurrent first callers
    // wait until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpAnswer PostHttp(const HttpPost& request) {
    InitHttp();
    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        throw NetworkError(QStringLiteral("The HTTP client could not be started."));
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const QByteArray& header : request.headers) {
        // curl_slist_append returns the head of the list, which is the one passed in unless that
        // was null. Ownership is let go before the reset, which would otherwise free the list just
        // extended. On failure the old list is still owned and gets freed.
        curl_slist* grown = curl_slist_append(headers.get(), header.constData());
        if (!grown)
            throw NetworkError(QStringLiteral("The HTTP client ran out of memory."));
        (void)headers.release();
        headers.reset(grown);
    }

    Transfer transfer;
    transfer.timeoutMs = request.timeoutMs;
    transfer.maxBody = request.maxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer and does not copy the body, so request.body must stay unchanged
    // until the transfer ends. The explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // A redirect is not followed; its 3xx status and body are the answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());
    // With timeoutMs at 5000, connecting may take 5 s, a silence after that 5 s, and the whole
    // transfer 10 s.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeoutMs));
    // The connection's time and the answer's, from the start: a server that sends a byte now
    // and then is never silent for long, but cannot hold the caller past this.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2L * request.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, ConnectionMade);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // curl calls the progress function only when this is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, NoteHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        using Stage = NetworkError::Stage;
        // connected is asked first: once the request could go out, no later error counts as a
        // connection or certificate failure.
        const Stage stage = transfer.connected              ? Stage::Connected
                            : IsVerificationFailure(result) ? Stage::Verification
                                                            : Stage::NoConnection;
        // The flags go before curl's own text, which would only speak of a failed write or an
        // aborted callback.
        if (transfer.tooLong)
            throw NetworkError(
                QStringLiteral("The answer is longer than %1 bytes.").arg(request.maxAnswerBytes),
                stage);
        if (transfer.stalled)
            throw NetworkError(
                QStringLiteral("The server did not answer within %1 ms.").arg(request.timeoutMs),
                stage);
        if (result == CURLE_OPERATION_TIMEDOUT && transfer.connected)
            throw NetworkError(QStringLiteral("The server did not finish its answer within %1 ms.")
                                   .arg(2 * request.timeoutMs),
                               stage);
        const QString detail = errorText[0] ? QString::fromUtf8(errorText)
                                            : QString::fromUtf8(curl_easy_strerror(result));
        throw NetworkError(detail, stage);
    }

    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The string belongs to the handle, so it is copied into the answer before the handle is
    // cleaned up.
    const char* contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        answer.contentType = contentType;
    answer.body = std::move(transfer.body);
    return answer;
}

QString DecodeAnswerText(const HttpAnswer& answer) {
    QByteArray charset;
    for (const QByteArray& rawParameter : answer.contentType.split(';')) {
        const QByteArray parameter = rawParameter.trimmed();
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed();
    }
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
        charset = charset.mid(1, charset.size() - 2);
    if (!charset.isEmpty()) {
        // A charset Qt does not know falls through to UTF-8, as does a missing one.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(answer.body);
    }
    return QString::fromUtf8(answer.body);
}

} // namespace rillview
