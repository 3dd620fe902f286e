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

// Password storage. New hashes are Argon2id at OWASP's minimum cost for it
// (19 MiB, 2 passes, 1 lane), in the PHC string form
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>": about 25 ms of one core,
// so a whole exam room can sign in at once. The cost lives here only.
constexpr quint32 kArgon2MemoryKiB = 19456;
constexpr quint32 kArgon2Passes = 2;
constexpr quint32 kArgon2Lanes = 1;

// A password as the users table holds it: either a PHC string in `hash`
// (then `salt` is empty and `iterations` 0), or, from older stores,
// PBKDF2-SHA256 as hex with its hex salt and rounds.
struct StoredPassword {
    QString hash;
    QString salt;
    int iterations = 0;
};

enum class PasswordCheck {
    Match,
    Mismatch,
    Unreadable, // the stored form is neither of the two: refuse, never guess
};

StoredPassword hashPassword(const QString& password);
PasswordCheck verifyPassword(const QString& password, const StoredPassword& stored);
// True when a matching password should be stored again at today's cost.
bool needsRehash(const StoredPassword& stored);

} // namespace crypto
