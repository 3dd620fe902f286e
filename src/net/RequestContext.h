/*
 * Holds one logical request as it moves through the pipeline: its target and method, a fixed body
 * or a builder that receives the attempt number and last latency, retry bookkeeping, a correlation
 * id, log fields and reply callbacks.
 */
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <functional>

class QNetworkReply;

// One logical request on its way through the pipeline; copied for each attempt.
struct RequestContext {
    using BodyBuilder = std::function<QByteArray(int attempt, qint64 lastLatencyMs)>;
    using ReplyCallback = std::function<void(QNetworkReply* reply)>;

    QString endpoint;
    QString method = QStringLiteral("GET");
    QByteArray body;
    BodyBuilder bodyBuilder;
    QNetworkRequest request;
    int attempt = 1;
    qint64 lastLatencyMs = 0;
    qint64 cumulativeDelayMs = 0;
    QString correlationId;
    QJsonObject logFields;
    ReplyCallback onSuccess;
    ReplyCallback onFailure;
};
