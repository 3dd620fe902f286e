/*
 * Decides whether a failed request earns another attempt and how long to wait first. A status or
 * transport error is classed as retriable or final, then shouldRetryHttp and delayFor apply the
 * delay rule: the first retry is immediate, later ones grow exponentially up to a cap with random
 * jitter added, and the total wait across attempts is bounded.
 */
#include "net/RetryPolicy.h"

#include <QRandomGenerator>

#include <cmath>

bool RetryPolicy::isRetriableStatus(int status)
{
    if (status == 501 || status == 505)
        return false;
    return status == 408 || status == 429 || status >= 500;
}

bool RetryPolicy::isTransientTransportError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return true;
    default:
        return false;
    }
}

int RetryPolicy::backoff(int base, int exponent) const
{
    // The cap applies before jitter, so with the defaults a delay can reach 15000 plus up to 249
    // ms.
    const double raw = base * std::pow(multiplier, exponent);
    int delay = raw > maxDelayMs ? maxDelayMs : static_cast<int>(raw);
    if (jitterMs > 0)
        delay += static_cast<int>(QRandomGenerator::global()->bounded(jitterMs));
    return delay;
}

RetryPolicy::Decision RetryPolicy::shouldRetryHttp(int attempt, int status, qint64 cumulativeDelayMs) const
{
    Decision decision;
    if (attempt >= maxAttempts || !isRetriableStatus(status))
        return decision;
    // Example with defaults: attempt 2 after a 429 waits backoff(2000, 0) = 2000 ms plus jitter,
    // and after a 503 it waits 500 ms plus jitter. Attempt 3 never retries, because maxAttempts is
    // 3.
    const int base = status == 429 ? rateLimitBaseDelayMs : baseDelayMs;
    // The first retry follows at once: most transient failures are gone by then.
    const int delay = attempt < 2 ? 0 : backoff(base, attempt - 2);
    // The retry is refused when this wait would push the summed waits past the limit. The caller
    // supplies the waits already spent.
    if (cumulativeDelayMs + delay > maxCumulativeDelayMs)
        return decision;
    decision.retry = true;
    decision.delayMs = delay;
    return decision;
}

int RetryPolicy::delayFor(int n) const
{
    if (n < 2)
        return 0;
    return backoff(baseDelayMs, n - 2);
}
