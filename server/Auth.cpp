/*
 * Handles sign-in, bearer tokens and the profile JSON sent to clients. login reads and checks the
 * JSON body, looks the account up by email, then passes the password work to HttpResponse::later.
 * That deferred work returns a closure that either refuses with 401 or calls loggedIn, which may
 * store a renewed hash and then issues a token. Tokens are random strings, and auth_tokens keeps
 * only their SHA-256 hex, so userForRequest hashes the presented bearer token and looks for an
 * unexpired row. refresh adds a token without revoking the old one, and purgeExpiredTokens deletes
 * rows past expiry.
 */
#include "Auth.h"

#include "AdminApi.h"
#include "Crypto.h"
#include "RequestBodies.h"

#include <QJsonValue>

Auth::Auth(ServerContext* context) : m_context(context) {}

QString Auth::issueToken(qint64 userId)
{
    const QString token = crypto::randomToken(32);
    const qint64 now = ServerContext::nowMs();
    // Expiry is in milliseconds: with a TTL of 3600 s and now = 1,000,000 ms it is 4,600,000 ms.
    // The qint64 cast comes before the multiply, so a large TTL cannot overflow int.
    const qint64 expires = now + qint64(m_context->options->tokenTtlSeconds) * 1000;
    // A failed insert returns an empty string, which refresh and loggedIn turn into a 500.
    if (!m_context->db->exec(
            QStringLiteral("INSERT INTO auth_tokens(token_hash, user_id, created_at, expires_at) VALUES(?,?,?,?)"),
            {crypto::sha256Hex(token.toLatin1()), userId, now, expires}))
        return {};
    return token;
}

void Auth::purgeExpiredTokens(qint64 now)
{
    // The comparison is strict; userForRequest needs expires_at > now, so a token expiring exactly
    // now is already refused but is only purged on a later pass.
    m_context->db->exec(QStringLiteral("DELETE FROM auth_tokens WHERE expires_at < ?"), {now});
}

HttpResponse Auth::login(const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    requestbody::Login login;
    if (auto refusal = requestbody::login(body, &login))
        return *refusal;
    const QString email = login.email;
    const QString password = login.password;

    const auto row = m_context->db->one(
        QStringLiteral("SELECT id, password_hash, password_salt, password_iterations, proctoring_key "
                       "FROM users WHERE email = ?"),
        {email});
    if (!row) {
        // Same work for an unknown address, so timing does not reveal accounts.
        return HttpResponse::later([this, password]() -> HttpResponse::Finish {
            // The result is thrown away; the call is made only to spend the time.
            crypto::hashPassword(password);
            return [this]() { return loginRefused(); };
        });
    }
    // For an Argon2id row the salt and iteration columns hold "" and 0, as hashPassword writes
    // them; verifyPassword reads that row's parameters from the hash text instead.
    const crypto::StoredPassword stored{row->value(QStringLiteral("password_hash")).toString(),
                                        row->value(QStringLiteral("password_salt")).toString(),
                                        row->value(QStringLiteral("password_iterations")).toInt()};
    // Hashing is slow by design; on the store's thread it would hold up every
    // other request for as long as sign-ins keep coming.
    return HttpResponse::later([this, password, stored, row = *row]() -> HttpResponse::Finish {
        // Password, stored hash and row are captured by value, so this work depends on nothing
        // owned by the request.
        const crypto::PasswordCheck check = crypto::verifyPassword(password, stored);
        const qint64 userId = row.value(QStringLiteral("id")).toLongLong();
        // A malformed hash or a failed Argon2 derivation is logged here, but the client gets the
        // same 401 as for a wrong password.
        if (check == crypto::PasswordCheck::Unreadable) {
            qWarning("sign-in: the stored password of account %lld is in no known form; refused", userId);
            return [this]() { return loginRefused(); };
        }
        if (check != crypto::PasswordCheck::Match)
            return [this]() { return loginRefused(); };
        // An older or cheaper hash is replaced while the password is at hand.
        std::optional<crypto::StoredPassword> renewed;
        // True for every PBKDF2 row and for Argon2id rows whose parameters differ from the current
        // constants.
        if (crypto::needsRehash(stored))
            renewed = crypto::hashPassword(password);
        // The database writes and the token issue are left to this closure.
        return [this, row, stored, renewed]() { return loggedIn(row, stored, renewed); };
    });
}

HttpResponse Auth::loginRefused()
{
    return HttpResponse::error(401, QStringLiteral("invalid credentials"));
}

HttpResponse Auth::loggedIn(const QVariantMap& row, const crypto::StoredPassword& old,
                            const std::optional<crypto::StoredPassword>& renewed)
{
    const qint64 userId = row.value(QStringLiteral("id")).toLongLong();
    // Matched on the old hash: a password changed in the meantime is kept.
    if (renewed && !renewed->hash.isEmpty() &&
        !m_context->db->exec(QStringLiteral("UPDATE users SET password_hash = ?, password_salt = ?, "
                                            "password_iterations = ? WHERE id = ? AND password_hash = ?"),
                             {renewed->hash, renewed->salt, renewed->iterations, userId, old.hash}))
        return HttpResponse::error(500, QStringLiteral("could not store the password"));
    const QString token = issueToken(userId);
    if (token.isEmpty())
        return HttpResponse::error(500, QStringLiteral("could not issue a token"));
    // proctoring_key comes from the row read at lookup, not from a fresh query.
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("token"), token},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), m_context->options->tokenTtlSeconds},
        {QStringLiteral("proctoring_key"), row.value(QStringLiteral("proctoring_key")).toString()},
        {QStringLiteral("user"), userJson(userId)},
    });
}

HttpResponse Auth::refresh(qint64 userId)
{
    // The old token stays valid until it expires: a refresh answer lost on
    // the way must not sign the candidate out.
    const QString token = issueToken(userId);
    if (token.isEmpty())
        return HttpResponse::error(500, QStringLiteral("could not issue a token"));
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("token"), token},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), m_context->options->tokenTtlSeconds},
    });
}

HttpResponse Auth::me(qint64 userId)
{
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("success"), true},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("user"), userJson(userId)}}},
    });
}

std::optional<qint64> Auth::userForRequest(const HttpRequest& request)
{
    const QByteArray token = request.bearerToken();
    // Empty tokens and tokens over 512 bytes are refused before any hashing or query.
    if (token.isEmpty() || token.size() > 512)
        return std::nullopt;
    const auto row =
        m_context->db->one(QStringLiteral("SELECT user_id FROM auth_tokens WHERE token_hash = ? AND expires_at > ?"),
                           {crypto::sha256Hex(token), ServerContext::nowMs()});
    if (!row)
        return std::nullopt;
    return row->value(QStringLiteral("user_id")).toLongLong();
}

QJsonObject Auth::userJson(qint64 userId) const
{
    const auto row = m_context->db->one(
        QStringLiteral("SELECT id, email, name, avatar_path, tokens FROM users WHERE id = ?"), {userId});
    // An unknown id gives an empty object, and me then answers success with an empty user.
    if (!row)
        return {};
    QJsonObject user{
        {QStringLiteral("id"), row->value(QStringLiteral("id")).toLongLong()},
        {QStringLiteral("email"), row->value(QStringLiteral("email")).toString()},
        {QStringLiteral("name"), row->value(QStringLiteral("name")).toString()},
        {QStringLiteral("tokens"), row->value(QStringLiteral("tokens")).toInt()},
        {QStringLiteral("role"), AdminApi::roleOf(m_context->db, userId)},
    };
    const QString avatar = row->value(QStringLiteral("avatar_path")).toString();
    // The avatar_url key is always set and holds no URL when the account has no avatar path.
    user.insert(QStringLiteral("avatar_url"), avatar.isEmpty() ? QString() : m_context->publicUrl(avatar));
    return user;
}
