#pragma once

#include "HttpTypes.h"
#include "RequestBodies.h"
#include "ServerContext.h"

#include <QJsonObject>

#include <functional>
#include <optional>

// Receives the signed proctoring events and media uploads. No bearer token
// travels with them: the attempt named in each request leads to the account
// and so to the key that must have signed it.
class ProctoringService {
public:
    explicit ProctoringService(ServerContext* context);

    HttpResponse event(const HttpRequest& request);
    HttpResponse upload(const HttpRequest& request);

    // Forgets nonces too old to pass the timestamp check again.
    void purgeNonces(qint64 now);

    static constexpr qint64 kMaxClockSkewMs = 5 * 60 * 1000;

private:
    // Builds the signed text from the request's timestamp and nonce.
    using CanonicalBuilder = std::function<QByteArray(const QByteArray& ts, const QByteArray& nonce)>;

    // Checks signature, timestamp and nonce; records the nonce when all hold.
    // Returns the refusal, or nothing when the request is genuine.
    std::optional<HttpResponse> verify(const HttpRequest& request, const QByteArray& key,
                                       const CanonicalBuilder& canonical, qint64* clientTs);
    HttpResponse accountEvent(const HttpRequest& request, const requestbody::ProctoringEvent& sent);
    // The answer to an end-of-attempt report the attempt already has: taken, nothing stored.
    static HttpResponse duplicateReport(qint64 firstId);
    std::optional<QVariantMap> attempt(const QString& attemptId);
    QByteArray keyOf(qint64 userId);
    QString uploadsDir() const;

    ServerContext* m_context;
};
