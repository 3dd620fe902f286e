#include "Crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <openssl/evp.h>

namespace crypto {

namespace {

// OpenSSL's PBKDF2 derives the same key about half again as fast as Qt's,
// which counts when a whole exam room signs in at once.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), int(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
        return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations, 32);
    return out;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    auto* gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

QString randomToken(int bytes)
{
    return QString::fromLatin1(
        randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    // The length of a signature is public; only the content must not leak.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

PasswordHash hashPassword(const QString& password, int iterations)
{
    PasswordHash h;
    const QByteArray salt = randomBytes(16);
    h.saltHex = QString::fromLatin1(salt.toHex());
    h.iterations = iterations;
    h.hashHex = QString::fromLatin1(pbkdf2Sha256(password.toUtf8(), salt, iterations).toHex());
    return h;
}

bool verifyPassword(const QString& password, const PasswordHash& stored)
{
    const QByteArray salt = QByteArray::fromHex(stored.saltHex.toLatin1());
    const QByteArray derived = pbkdf2Sha256(password.toUtf8(), salt, stored.iterations).toHex();
    return constantTimeEquals(derived, stored.hashHex.toLatin1());
}

} // namespace crypto
