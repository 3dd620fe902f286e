/*
 * Sends the client's HTTP requests through one QNetworkAccessManager. newContext builds the URL
 * and headers. sendRequest stamps the correlation id, version, token and time-out, starts a
 * latency timer and arms a response-size guard. handleReply sorts each outcome into success, a
 * delayed retry through sendRequest, or a final failure, bounded by the retry policy's attempts
 * and cumulative delay budget. Failed "/submit" calls with a connection-level error are queued
 * offline, and a 15-second timer, when enabled, calls flushOfflineQueue.
 */
#include "net/NetworkManager.h"

#include "core/AppInfo.h"
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/ResponseParser.h"
#include "net/TransportSecurity.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

namespace {

const QString kComp = QStringLiteral("net");

// Copies every key of extra into data, overwriting keys already there.
void appendFields(QJsonObject& data, const QJsonObject& extra)
{
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        data.insert(it.key(), it.value());
}

// Matches the header name byte for byte against the names set on the request.
bool hasExactRawHeader(const QNetworkRequest& request, const QByteArray& name)
{
    const QList<QByteArray> names = request.rawHeaderList();
    return names.contains(name);
}

} // namespace

// Read only in the constructor, so a change affects only managers built afterwards.
bool NetworkManager::s_replayTimerEnabled = true;

void NetworkManager::setReplayTimerEnabledForTesting(bool enabled)
{
    s_replayTimerEnabled = enabled;
}

NetworkManager::NetworkManager(QObject* parent) : QObject(parent)
{
    m_networkAccess = new QNetworkAccessManager(this);
    // A redirect is an answer like any other non-2xx status: following it
    // would carry the bearer token to wherever the server points.
    m_networkAccess->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    initSessionSupport();

    // Without this timer, nothing in the manager replays the offline queue periodically.
    if (s_replayTimerEnabled) {
        m_flushTimer = new QTimer(this);
        m_flushTimer->setInterval(15000);
        connect(m_flushTimer, &QTimer::timeout, this, &NetworkManager::flushOfflineQueue);
        m_flushTimer->start();
    }
}

NetworkManager::~NetworkManager()
{
    // Replies still in flight must not call back into a half-destroyed object.
    for (auto it = m_latencyTimers.constBegin(); it != m_latencyTimers.constEnd(); ++it)
        it.key()->disconnect(this);
    // The map owns the elapsed timers; the disconnected replies are left to their manager.
    qDeleteAll(m_latencyTimers);
    m_latencyTimers.clear();
}

void NetworkManager::setConfigManager(ConfigManager* configManager)
{
    // Setting the same manager again is a no-op, so no connection is made twice.
    if (configManager == m_configManager.data())
        return;
    // Only this object's connections to the old manager are removed before switching.
    if (m_configManager)
        disconnect(m_configManager.data(), nullptr, this, nullptr);
    m_configManager = configManager;
    if (configManager) {
        connect(configManager, &ConfigManager::serverUrlChanged, this, [this](const QString& url) {
            m_baseUrl = url;
            JsonLogger::info(kComp, QStringLiteral("serverUrlUpdated"),
                             {{QStringLiteral("url"), ResponseParser::maskSecrets(url)}});
        });
        connect(configManager, &ConfigManager::loggingDebugChanged, this, [](bool enabled) {
            if (JsonLogger::isInitialized())
                JsonLogger::setDebugEnabled(enabled);
        });
        // The base URL is taken at once; later changes arrive through serverUrlChanged. Passing
        // null keeps the current base URL.
        m_baseUrl = configManager->serverUrl();
    }
    // The manager is also exposed as the dynamic property "configManager".
    setProperty("configManager", QVariant::fromValue(configManager));
}

ConfigManager* NetworkManager::configManager() const
{
    return m_configManager.data();
}

QString NetworkManager::sessionCorrelationId()
{
    // The id is created lazily, once per manager, and reused, so every request of the session
    // carries the same one.
    if (m_sessionCorrelationId.isEmpty())
        m_sessionCorrelationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return m_sessionCorrelationId;
}

QNetworkRequest NetworkManager::buildRequest(const QString& endpoint, const QString& method,
                                             const QString& correlationId, bool withAuth, bool jsonContentType) const
{
    // The method has no effect on the request built here.
    Q_UNUSED(method);
    QString text = m_baseUrl;
    // There are two URL forms. A base of ".../api" with endpoint "exam/1" gives ".../api/exam/1".
    // A base of ".../index.php" gives ".../index.php?endpoint=exam/1", and ".../index.php?x=1"
    // gives ".../index.php?x=1&endpoint=exam/1".
    if (!m_baseUrl.contains(QLatin1String("index.php"))) {
        if (!text.endsWith(QLatin1Char('/')))
            text += QLatin1Char('/');
        text += endpoint;
    } else {
        text += m_baseUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        text += QLatin1String("endpoint=") + endpoint;
    }

    // Tolerant mode lets Qt correct common mistakes in the joined text instead of rejecting the
    // URL.
    QNetworkRequest request(QUrl(text, QUrl::TolerantMode));
    if (jsonContentType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // Without a token, no Authorization header is added even when withAuth is set.
    if (withAuth && !m_token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8());
    if (!correlationId.isEmpty())
        request.setRawHeader(QByteArrayLiteral("X-Correlation-Id"), correlationId.toUtf8());
    request.setRawHeader(QByteArrayLiteral("X-Client-Version"), QByteArray(veltra::kAppVersion));
    return request;
}

RequestContext NetworkManager::newContext(const QString& endpoint, const QString& method, bool withAuth,
                                          bool jsonContentType)
{
    RequestContext context;
    context.endpoint = endpoint;
    context.method = method;
    context.correlationId = sessionCorrelationId();
    context.request = buildRequest(endpoint, method, context.correlationId, withAuth, jsonContentType);
    return context;
}

void NetworkManager::sendRequest(RequestContext context)
{
    // A context built by hand without an id gets the session's id.
    if (context.correlationId.isEmpty())
        context.correlationId = sessionCorrelationId();
    // The body is rebuilt on every attempt from the attempt number and the previous latency, so a
    // retry can send different content.
    if (context.bodyBuilder)
        context.body = context.bodyBuilder(context.attempt, context.lastLatencyMs);

    QNetworkRequest& request = context.request;
    // Correlation and version headers are set again on each send, replacing any set earlier.
    request.setRawHeader(QByteArrayLiteral("X-Correlation-Id"), context.correlationId.toUtf8());
    request.setRawHeader(QByteArrayLiteral("X-Client-Version"), QByteArray(veltra::kAppVersion));
    // The token is added when no Authorization header exists yet. An explicitly set header is
    // kept, and a request built with withAuth false still gets the token here if one is held.
    if (!m_token.isEmpty() && !hasExactRawHeader(request, QByteArrayLiteral("Authorization")))
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8());
    // A request's own time-out wins; the manager's default applies only when the request has none.
    if (request.transferTimeout() == 0 && m_transferTimeoutMs > 0)
        request.setTransferTimeout(m_transferTimeoutMs);
    // The key pin is checked once per connection, for its first request; over
    // HTTP/2, requests queued meanwhile would share a connection that failed it.
    if (TransportSecurity::isPinnedHost(request.url().host()))
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // Any method other than "POST" is sent as GET.
    QNetworkReply* reply = context.method == QLatin1String("POST") ? m_networkAccess->post(request, context.body)
                                                                   : m_networkAccess->get(request);
    auto* timer = new QElapsedTimer;
    timer->start();
    // Keyed by reply so that handleReply can find, read and delete this timer.
    m_latencyTimers.insert(reply, timer);

    QJsonObject data{{QStringLiteral("endpoint"), context.endpoint},
                     {QStringLiteral("method"), context.method},
                     {QStringLiteral("attempt"), context.attempt}};
    appendFields(data, context.logFields);
    JsonLogger::debug(kComp, QStringLiteral("requestSent"), data, context.correlationId);

    // A limit of 0 or less disables the size guard.
    if (m_maxResponseBytes > 0) {
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, reply, endpoint = context.endpoint, correlationId = context.correlationId](qint64 received,
                                                                                                  qint64 total) {
                    // Both the bytes received so far and the announced total are checked. For
                    // example, with a limit of 1000, an announced total of 5000 aborts at the
                    // first progress signal.
                    if (received <= m_maxResponseBytes && total <= m_maxResponseBytes)
                        return;
                    // The flag limits each reply to one warning and one abort; a reply that has
                    // already finished is left alone.
                    if (reply->property("veltraTooLarge").toBool() || reply->isFinished())
                        return;
                    reply->setProperty("veltraTooLarge", true);
                    JsonLogger::warn(kComp, QStringLiteral("responseTooLarge"),
                                     {{QStringLiteral("endpoint"), endpoint},
                                      {QStringLiteral("limitBytes"), static_cast<double>(m_maxResponseBytes)}},
                                     correlationId);
                    // The abort ends the reply as a cancellation, which handleReply treats as
                    // final because the flag is set.
                    reply->abort();
                });
    }
    // The context is copied into the lambda, so handleReply and any retry work from this attempt's
    // values.
    connect(reply, &QNetworkReply::finished, this, [this, reply, context]() { handleReply(reply, context); });
}

void NetworkManager::handleReply(QNetworkReply* reply, const RequestContext& context)
{
    qint64 latency = -1;
    // latency stays -1 when the reply has no timer.
    if (QElapsedTimer* timer = m_latencyTimers.take(reply)) {
        latency = timer->elapsed();
        delete timer;
    }
    reply->setProperty("latencyMs", latency);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QNetworkReply::NetworkError transportError = reply->error();
    // The transfer time-out surfaces as a cancelled operation; it is a time-out
    // for the retry and queuing rules. Other cancellations (pinning, size
    // guard) come early and stay final. Qt's timer may fire a little early.
    const int timeout = context.request.transferTimeout();
    // Example: with a time-out of 10000 ms, a cancelled reply with no HTTP status after 9200 ms
    // (at least 9000) counts as a time-out. One cancelled after 3000 ms stays a cancellation.
    if (transportError == QNetworkReply::OperationCanceledError && status == 0 && timeout > 0 &&
        latency >= timeout - timeout / 10 && !reply->property("veltraTooLarge").toBool())
        transportError = QNetworkReply::TimeoutError;
    // A body that arrived in one piece skips the progress guard.
    if (m_maxResponseBytes > 0 && reply->bytesAvailable() > m_maxResponseBytes &&
        !reply->property("veltraTooLarge").toBool()) {
        reply->setProperty("veltraTooLarge", true);
        JsonLogger::warn(kComp, QStringLiteral("responseTooLarge"),
                         {{QStringLiteral("endpoint"), context.endpoint},
                          {QStringLiteral("limitBytes"), static_cast<double>(m_maxResponseBytes)}},
                         context.correlationId);
    }
    // A reply flagged as too large is never treated as a success, even with a 2xx status.
    const bool tooLarge = reply->property("veltraTooLarge").toBool();

    QJsonObject base{{QStringLiteral("endpoint"), context.endpoint},
                     {QStringLiteral("method"), context.method},
                     {QStringLiteral("latencyMs"), static_cast<int>(latency)},
                     {QStringLiteral("httpCode"), status},
                     {QStringLiteral("attempt"), context.attempt}};
    appendFields(base, context.logFields);

    // Success needs a 2xx status, no transport error and no size flag. onSuccess sees the reply
    // before it is scheduled for deletion.
    if (status >= 200 && status <= 299 && transportError == QNetworkReply::NoError && !tooLarge) {
        QJsonObject data = base;
        data.insert(QStringLiteral("status"), QStringLiteral("ok"));
        JsonLogger::info(kComp, QStringLiteral("responseReceived"), data, context.correlationId);
        if (context.onSuccess)
            context.onSuccess(reply);
        reply->deleteLater();
        return;
    }

    // The budget caps the sum of all retry delays, not the request latencies.
    const qint64 budget = m_retryPolicy.maxCumulativeDelayMs;
    if (RetryPolicy::isRetriableStatus(status)) {
        const RetryPolicy::Decision decision =
            m_retryPolicy.shouldRetryHttp(context.attempt, status, context.cumulativeDelayMs);
        if (decision.retry) {
            qint64 delay = decision.delayMs;
            // For a 429, a Retry-After holding a whole non-negative number of seconds replaces the
            // policy delay, e.g. "3" gives 3000 ms. Any other form fails the parse and keeps the
            // policy delay.
            if (status == 429 && reply->hasRawHeader(QByteArrayLiteral("Retry-After"))) {
                bool ok = false;
                const qint64 seconds = reply->rawHeader(QByteArrayLiteral("Retry-After")).trimmed().toLongLong(&ok, 10);
                if (ok && seconds >= 0)
                    delay = seconds > budget ? budget + 1 : seconds * 1000;
            }
            // A delay that would push the total past the budget falls through to giveUp instead of
            // retrying.
            if (context.cumulativeDelayMs + delay <= budget) {
                scheduleRetry(reply, context, static_cast<int>(delay), latency, status);
                reply->deleteLater();
                return;
            }
        }
    } else if ((status == 0 || (status >= 200 && status <= 299)) &&
               RetryPolicy::isTransientTransportError(transportError) && context.attempt < m_retryPolicy.maxAttempts) {
        // Transport errors with no status or a 2xx status retry after the policy's delay for the
        // next attempt, up to maxAttempts.
        const int delay = m_retryPolicy.delayFor(context.attempt + 1);
        if (context.cumulativeDelayMs + delay <= budget) {
            scheduleRetry(reply, context, delay, latency, status);
            reply->deleteLater();
            return;
        }
    }

    // giveUp logs the failure and calls onFailure before the queuing below, so the caller hears of
    // it even when the request is kept for replay.
    giveUp(reply, context, base, status);

    // Only connection-level errors queue. For example, a TimeoutError on ".../submit" is queued,
    // while a 500 or a cancellation is not.
    switch (transportError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        if (context.endpoint.endsWith(QLatin1String("/submit")))
            enqueueOffline(context);
        break;
    default:
        break;
    }
    reply->deleteLater();
}

void NetworkManager::scheduleRetry(QNetworkReply* reply, const RequestContext& context, int delayMs, qint64 latencyMs,
                                   int status)
{
    // The new total adds this delay to all earlier retry delays.
    const qint64 cumulative = context.cumulativeDelayMs + delayMs;
    QJsonObject data{{QStringLiteral("endpoint"), context.endpoint},
                     {QStringLiteral("method"), context.method},
                     {QStringLiteral("attempt"), context.attempt + 1},
                     {QStringLiteral("delayMs"), delayMs},
                     {QStringLiteral("networkError"), ResponseParser::maskSecrets(reply->errorString())}};
    // The HTTP code is logged only from 400 up; transport failures show only the error text.
    if (status > 399)
        data.insert(QStringLiteral("httpCode"), status);
    data.insert(QStringLiteral("cumulativeDelayMs"), static_cast<double>(cumulative));
    appendFields(data, context.logFields);
    JsonLogger::warn(kComp, QStringLiteral("retryScheduled"), data, context.correlationId);

    RequestContext next = context;
    next.attempt = context.attempt + 1;
    next.lastLatencyMs = latencyMs;
    next.cumulativeDelayMs = cumulative;
    // Cleared because sendRequest rebuilds the body from bodyBuilder; a fixed body is carried over
    // unchanged.
    if (next.bodyBuilder)
        next.body.clear();
    // With this object as context, the resend is dropped if the manager is destroyed before the
    // delay ends.
    QTimer::singleShot(delayMs, this, [this, next]() { sendRequest(next); });
}

void NetworkManager::giveUp(QNetworkReply* reply, const RequestContext& context, const QJsonObject& baseData,
                            int status)
{
    const QString networkError = ResponseParser::maskSecrets(reply->errorString());
    QJsonObject data = baseData;
    data.insert(QStringLiteral("status"), QStringLiteral("error"));
    data.insert(QStringLiteral("networkError"), networkError);
    // retries counts the attempts after the first one, so attempt 3 logs 2.
    if (context.attempt > 1)
        data.insert(QStringLiteral("retries"), context.attempt - 1);
    JsonLogger::error(kComp, QStringLiteral("responseReceived"), data, context.correlationId);
    JsonLogger::error(kComp, QStringLiteral("retryGiveUp"),
                      {{QStringLiteral("endpoint"), context.endpoint},
                       {QStringLiteral("attempts"), context.attempt},
                       {QStringLiteral("networkError"), networkError},
                       {QStringLiteral("httpCode"), status}},
                      context.correlationId);
    if (context.onFailure)
        context.onFailure(reply);
}

QString NetworkManager::describeFailure(QNetworkReply* reply, const QString& fallback, const QString& noErrorText)
{
    if (!reply)
        return fallback;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP status of 400 or more is reported before any transport error text.
    if (status >= 400)
        return tr("Erreur serveur (%1)").arg(status);
    if (reply->error() != QNetworkReply::NoError)
        return tr("Erreur réseau : %1").arg(reply->errorString());
    // With no error and no failing status, noErrorText is used when set, and fallback otherwise.
    return noErrorText.isEmpty() ? fallback : noErrorText;
}

QNetworkReply* NetworkManager::fetchMedia(const QUrl& url, int transferTimeoutMs, QString* refusal)
{
    // A non-empty reason means the URL is refused, judged against the API's host and the allowed
    // media hosts.
    const QString reason =
        TransportSecurity::mediaUrlRefusal(url, QUrl(m_baseUrl).host(), TransportSecurity::mediaHosts());
    if (!reason.isEmpty()) {
        if (refusal)
            *refusal = reason;
        return nullptr;
    }
    // No token and no API headers: the address is the question's, not an endpoint.
    QNetworkRequest request(url);
    // The caller's time-out is set directly; the manager's default from sendRequest does not apply
    // here.
    request.setTransferTimeout(transferTimeoutMs);
    if (TransportSecurity::isPinnedHost(url.host()))
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // No latency timer, retry or size guard is attached; the caller handles this reply itself.
    return m_networkAccess->get(request);
}
