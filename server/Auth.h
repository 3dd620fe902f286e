#pragma once

#include "Crypto.h"
#include "HttpTypes.h"
#include "ServerContext.h"

#include <QJsonObject>
#include <QVariantMap>

#include <optional>

// Sign-in, bearer tokens and the user profile.
class Auth {
public:
    explicit Auth(ServerContext* context);

    HttpResponse login(const HttpRequest& request);
    HttpResponse refresh(qint64 userId);
    HttpResponse me(qint64 userId);

    // The account behind the request's bearer token, when valid and unexpired.
    std::optional<qint64> userForRequest(const HttpRequest& request);

    QJsonObject userJson(qint64 userId) const;

    // Expired tokens have no use; dropping them now and then keeps the table small.
    void purgeExpiredTokens(qint64 now);

private:
    HttpResponse loggedIn(const QVariantMap& accountRow, const crypto::StoredPassword& old,
                          const std::optional<crypto::StoredPassword>& renewed);
    static HttpResponse loginRefused();
    // Issues a new bearer token; the store keeps only its SHA-256.
    QString issueToken(qint64 userId);

    ServerContext* m_context;
};
