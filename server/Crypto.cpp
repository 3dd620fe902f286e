/*
 * Provides password hashing and checking, random tokens, and SHA-256 and HMAC helpers. New
 * passwords are hashed with Argon2id and stored as one PHC string,
 * "$argon2id$v=19$m=…,t=…,p=…$salt$hash". verifyPassword sends a hash with a leading '$' to the
 * Argon2id path; any other hash is read as PBKDF2-SHA256 hex with a hex salt and an iteration
 * count. Both paths parse and bound the stored values first and answer Unreadable rather than read
 * them loosely. needsRehash flags every row not matching the current Argon2id constants, so older
 * rows are replaced at sign-in.
 */
#include "Crypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <optional>

#include <argon2.h>
#include <openssl/evp.h>

namespace crypto {

namespace {

// OpenSSL's PBKDF2 derives the same key about half again as fast as Qt's,
// which counts when a whole exam room signs in at once.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations)
{
    // 32 bytes is the SHA-256 output size, which gives the 64 hex characters verifyPassword
    // expects.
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
    // 32 random bytes come out as 43 URL-safe characters (256 bits / 6 rounded up), with padding
    // left off.
    return QString::fromLatin1(
        randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QByteArray& data)
{
    // The result is always 64 lowercase hex characters.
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

namespace {

const QString kArgon2Prefix = QStringLiteral("$argon2id$v=19$");
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

struct Argon2Hash {
    quint32 memoryKiB = 0;
    quint32 passes = 0;
    quint32 lanes = 0;
    QByteArray salt;
    QByteArray hash;
};

// PHC strings carry base64 without padding; anything else is refused
// rather than read loosely.
std::optional<QByteArray> phcBase64(const QString& text, int minBytes, int maxBytes)
{
    const QByteArray in = text.toLatin1();
    // Invalid characters abort the decode. The re-encode check also refuses padded or
    // non-canonical text: "QQ==" decodes to "A" but re-encodes as "QQ", so it is rejected.
    const auto decoded = QByteArray::fromBase64Encoding(in, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < minBytes || decoded.decoded.size() > maxBytes ||
        decoded.decoded.toBase64(QByteArray::OmitTrailingEquals) != in)
        return std::nullopt;
    return decoded.decoded;
}

// Bounds keep a damaged row from asking for gigabytes or minutes per sign-in.
std::optional<Argon2Hash> parseArgon2id(const QString& phc)
{
    if (!phc.startsWith(kArgon2Prefix))
        return std::nullopt;
    // The fixed prefix allows only version 19; after it there must be exactly three parts:
    // parameters, salt and hash.
    const QStringList parts = phc.mid(kArgon2Prefix.size()).split(QLatin1Char('$'));
    if (parts.size() != 3)
        return std::nullopt;
    const QStringList params = parts[0].split(QLatin1Char(','));
    if (params.size() != 3 || !params[0].startsWith(QLatin1String("m=")) ||
        !params[1].startsWith(QLatin1String("t=")) || !params[2].startsWith(QLatin1String("p=")))
        return std::nullopt;
    Argon2Hash h;
    bool okM = false, okT = false, okP = false;
    h.memoryKiB = params[0].mid(2).toUInt(&okM);
    h.passes = params[1].mid(2).toUInt(&okT);
    h.lanes = params[2].mid(2).toUInt(&okP);
    // Allows 1–16 lanes and passes, and memory from 8 KiB per lane up to 256 MiB; for example p=4
    // needs m of at least 32.
    if (!okM || !okT || !okP || h.lanes < 1 || h.lanes > 16 || h.passes < 1 || h.passes > 16 ||
        h.memoryKiB < 8 * h.lanes || h.memoryKiB > 256 * 1024)
        return std::nullopt;
    // The salt must be 8–64 bytes and the hash 16–64 bytes.
    const auto salt = phcBase64(parts[1], 8, 64);
    const auto hash = phcBase64(parts[2], 16, 64);
    if (!salt || !hash)
        return std::nullopt;
    h.salt = *salt;
    h.hash = *hash;
    return h;
}

QByteArray argon2id(const QByteArray& password, const QByteArray& salt, quint32 passes, quint32 memoryKiB,
                    quint32 lanes, int hashBytes)
{
    QByteArray out(hashBytes, Qt::Uninitialized);
    // Any library failure, such as an allocation failure, gives an empty result, which callers
    // treat as failure.
    if (argon2id_hash_raw(passes, memoryKiB, lanes, password.constData(), size_t(password.size()), salt.constData(),
                          size_t(salt.size()), out.data(), size_t(out.size())) != ARGON2_OK)
        return {};
    return out;
}

bool isHex(const QString& text)
{
    const QByteArray in = text.toLatin1().toLower();
    // The round trip refuses odd lengths and non-hex characters; lowercasing first lets uppercase
    // hex pass.
    return !in.isEmpty() && in.size() % 2 == 0 && QByteArray::fromHex(in).toHex() == in;
}

} // namespace

StoredPassword hashPassword(const QString& password)
{
    const QByteArray salt = randomBytes(kSaltBytes);
    const QByteArray hash =
        argon2id(password.toUtf8(), salt, kArgon2Passes, kArgon2MemoryKiB, kArgon2Lanes, kHashBytes);
    if (hash.isEmpty())
        return {}; // no memory: an empty hash never matches and the caller's write fails on it
    const auto b64 = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
    };
    // Salt and hash use base64 without padding, the only form phcBase64 accepts when the string is
    // read back.
    return {kArgon2Prefix +
                QStringLiteral("m=%1,t=%2,p=%3$").arg(kArgon2MemoryKiB).arg(kArgon2Passes).arg(kArgon2Lanes) +
                b64(salt) + QLatin1Char('$') + b64(hash),
            QLatin1String(""), 0}; // empty, not NULL: the column is NOT NULL
}

PasswordCheck verifyPassword(const QString& password, const StoredPassword& stored)
{
    // A hash starting with any other '$' scheme fails to parse and is reported Unreadable.
    if (stored.hash.startsWith(QLatin1Char('$'))) {
        const auto h = parseArgon2id(stored.hash);
        if (!h)
            return PasswordCheck::Unreadable;
        const QByteArray derived =
            argon2id(password.toUtf8(), h->salt, h->passes, h->memoryKiB, h->lanes, int(h->hash.size()));
        if (derived.isEmpty())
            return PasswordCheck::Unreadable;
        return constantTimeEquals(derived, h->hash) ? PasswordCheck::Match : PasswordCheck::Mismatch;
    }
    // A PBKDF2 row needs a 64-character hex hash, a hex salt and 1,000–10,000,000 iterations.
    if (stored.hash.size() != 64 || !isHex(stored.hash) || !isHex(stored.salt) || stored.iterations < 1000 ||
        stored.iterations > 10000000)
        return PasswordCheck::Unreadable;
    const QByteArray salt = QByteArray::fromHex(stored.salt.toLatin1());
    const QByteArray derived = pbkdf2Sha256(password.toUtf8(), salt, stored.iterations).toHex();
    // toHex gives lowercase, so the stored hash is lowercased too and uppercase hex still matches.
    return constantTimeEquals(derived, stored.hash.toLower().toLatin1()) ? PasswordCheck::Match
                                                                         : PasswordCheck::Mismatch;
}

bool needsRehash(const StoredPassword& stored)
{
    const auto h = parseArgon2id(stored.hash);
    // A failed parse, which includes every PBKDF2 row, counts as needing a rehash.
    return !h || h->memoryKiB != kArgon2MemoryKiB || h->passes != kArgon2Passes || h->lanes != kArgon2Lanes;
}

} // namespace crypto
