#pragma once

#include <QNetworkReply>
#include <QtGlobal>

// Retry constants of the request pipeline and the two delay rules built on them.
struct RetryPolicy {
    int maxAttempts = 3;
    int baseDelayMs = 500;
    double multiplier = 2.0;
    int maxDelayMs = 15000;
    int jitterMs = 250;
    int maxCumulativeDelayMs = 30000;
    int rateLimitBaseDelayMs = 2000;

    struct Decision {
        bool retry = false;
        int delayMs = -1;
    };

    // Whether an HTTP status deserves another attempt at all (408, 429, 5xx but 501 and 505).
    static bool isRetriableStatus(int status);

    // Transport failures without a status that are worth another attempt: the
    // server may come back (refused, closed, timed out, network blip). TLS
    // refusals, aborts and unknown hosts are final.
    static bool isTransientTransportError(QNetworkReply::NetworkError error);

    Decision shouldRetryHttp(int attempt, int status, qint64 cumulativeDelayMs) const;

    // Delay before attempt n of a transport retry.
    int delayFor(int n) const;

private:
    int backoff(int base, int exponent) const;
};
