#pragma once

#include <QByteArray>
#include <QString>

// Small primitives shared by authentication and the proctoring service.
namespace crypto {

// Bytes from the system's cryptographically secure generator.
QByteArray randomBytes(int count);
// Random token text: `bytes` random bytes in base64url without padding.
QString randomToken(int bytes = 32);
QString sha256Hex(const QByteArray& data);
QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& message);
// Comparison whose time does not depend on where the inputs differ.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

struct PasswordHash {
    QString hashHex;
    QString saltHex;
    int iterations = 0;
};
PasswordHash hashPassword(const QString& password, int iterations);
bool verifyPassword(const QString& password, const PasswordHash& stored);

} // namespace crypto
