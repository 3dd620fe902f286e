/*
 * Computes SHA-256 public-key pins from DER certificates by walking just enough X.509 structure to
 * find SubjectPublicKeyInfo. It also answers the policy questions that need no connection:
 * development hosts, whether a media address may be fetched, pinned hosts and accepted pins. The
 * compiled host and pin lists are unmasked once, on first use, and a process-wide test override
 * replaces them while it is set. Every DER read is bounded by a limit from the caller, so a nested
 * element can never extend past its parent.
 */
#include "net/TransportSecurity.h"

#include "veltra/Deployment.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// One DER element: where its content starts and ends (end exclusive).
struct DerElement {
    unsigned char tag = 0;
    std::size_t start = 0; // first byte of the tag
    std::size_t contentStart = 0;
    std::size_t end = 0;
};

// Reads the element at `pos`, which must end at or before `limit`. Only the
// definite length forms X.509 allows: short, or long with one to four bytes.
std::optional<DerElement> readElement(const unsigned char* der, std::size_t pos, std::size_t limit)
{
    // At least a tag byte and one length byte must fit before the limit.
    if (pos >= limit || limit - pos < 2)
        return std::nullopt;
    DerElement element;
    element.tag = der[pos];
    element.start = pos;
    std::size_t cursor = pos + 1;
    const unsigned char first = der[cursor++];
    std::size_t length = 0;
    // Short form: a first length byte below 0x80 is the length itself, so 0x2A means 42 content
    // bytes.
    if (first < 0x80) {
        length = first;
    } else {
        // Long form: the low seven bits count the length bytes that follow, so 0x82 0x01 0x0A
        // gives 266. A count of zero (indefinite length) or more than four is refused.
        const std::size_t count = first & 0x7f;
        if (count < 1 || count > 4 || limit - cursor < count)
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | der[cursor++];
    }
    // This is written as a subtraction because cursor is at most limit here, so the comparison
    // cannot wrap even for a four-byte length.
    if (length > limit - cursor)
        return std::nullopt;
    element.contentStart = cursor;
    element.end = cursor + length;
    return element;
}

struct Pinning {
    QSet<QString> hosts;
    QStringList pins;
};

const Pinning& compiledPinning()
{
    // This function-local static is built once, on the first call. Hosts are stored lower-cased to
    // match isPinnedHost, which lowers its argument.
    static const Pinning pinning = [] {
        using namespace veltra::deployment;
        Pinning p;
        const QStringList hosts =
            TransportSecurity::unmaskList(kPinnedHostsMasked, sizeof(kPinnedHostsMasked), kPinMask);
        for (const QString& host : hosts)
            p.hosts.insert(host.toLower());
        p.pins = TransportSecurity::unmaskList(kAcceptedPinsMasked, sizeof(kAcceptedPinsMasked), kPinMask);
        return p;
    }();
    return pinning;
}

std::optional<Pinning>& pinningOverride()
{
    // Empty until a test sets it, and shared by the whole process.
    static std::optional<Pinning> value;
    return value;
}

const Pinning& activePinning()
{
    const std::optional<Pinning>& o = pinningOverride();
    // When an override is present it hides the compiled lists completely, even if the override
    // itself is empty.
    return o ? *o : compiledPinning();
}

} // namespace

bool TransportSecurity::locateSubjectPublicKeyInfo(const unsigned char* der, std::size_t size, std::size_t* offset,
                                                   std::size_t* length)
{
    if (!der)
        return false;
    // The certificate and its first element, the to-be-signed part, must both be SEQUENCEs (0x30).
    // Nothing after the to-be-signed part is read.
    const auto certificate = readElement(der, 0, size);
    if (!certificate || certificate->tag != 0x30)
        return false;
    const auto tbs = readElement(der, certificate->contentStart, certificate->end);
    if (!tbs || tbs->tag != 0x30)
        return false;

    std::size_t pos = tbs->contentStart;
    // The version field is optional and explicitly tagged [0] (0xA0). It is skipped only when that
    // tag is present.
    if (pos < tbs->end && der[pos] == 0xA0) {
        const auto version = readElement(der, pos, tbs->end);
        if (!version)
            return false;
        pos = version->end;
    }
    // serial number, signature algorithm, issuer, validity, subject
    for (int i = 0; i < 5; ++i) {
        const auto skipped = readElement(der, pos, tbs->end);
        if (!skipped)
            return false;
        pos = skipped->end;
    }
    const auto spki = readElement(der, pos, tbs->end);
    if (!spki || spki->tag != 0x30)
        return false;
    // The offset and length cover the whole element, tag and length bytes included, and the pin is
    // hashed over exactly that span.
    if (offset)
        *offset = spki->start;
    if (length)
        *length = spki->end - spki->start;
    return true;
}

QByteArray TransportSecurity::subjectPublicKeyInfo(const QByteArray& der)
{
    std::size_t offset = 0;
    std::size_t length = 0;
    if (!locateSubjectPublicKeyInfo(reinterpret_cast<const unsigned char*>(der.constData()), std::size_t(der.size()),
                                    &offset, &length))
        return QByteArray();
    return der.mid(qsizetype(offset), qsizetype(length));
}

QString TransportSecurity::pinForSubjectPublicKeyInfo(const QByteArray& spki)
{
    // The 32-byte digest encodes to 44 Base64 characters.
    return QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

QString TransportSecurity::pinForCertificate(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return QString();
    const QByteArray spki = subjectPublicKeyInfo(certificate.toDer());
    return spki.isEmpty() ? QString() : pinForSubjectPublicKeyInfo(spki);
}

// Private networks are recognised by address literal only: a DNS name such as
// "10.example.com" can point anywhere and gets the production rules.
bool TransportSecurity::isDevelopmentHost(const QString& host)
{
    // The comparison is on lower-cased text, so "LOCALHOST" counts as well.
    const QString h = host.toLower();
    if (h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1"))
        return true;
    if (!h.startsWith(QLatin1String("192.168.")) && !h.startsWith(QLatin1String("10.")))
        return false;
    QHostAddress address;
    // The text must parse as IPv4 and equal its own canonical form. A DNS name with one of these
    // prefixes fails setAddress, and any spelling whose canonical form differs is refused.
    return address.setAddress(h) && address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == h;
}

QString TransportSecurity::mediaUrlRefusal(const QUrl& url, const QString& apiHost, const QStringList& mediaHosts)
{
    // Scheme and host are lowered so that the checks below ignore case.
    const QString scheme = url.scheme().toLower();
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    // Only the network: a question can never make the client read a local
    // file or a resource ("file:", "qrc:", ...).
    if (!url.isValid() || host.isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("schemeRefused");
    // Anywhere else would tell a third party who takes the exam, and when.
    if (host != apiHost.toLower() && !mediaHosts.contains(host))
        return QStringLiteral("hostRefused");
    if (scheme == QLatin1String("http")) {
#if VELTRA_DEV_TLS_TOLERANCE
        if (isDevelopmentHost(host))
            return QString();
#endif
        return QStringLiteral("httpRefused");
    }
    return QString();
}

QStringList TransportSecurity::mediaHosts()
{
    // Empty segments from ";;" or a trailing ";" are dropped. The entries are neither trimmed nor
    // lowered here.
    return QString::fromUtf8(veltra::deployment::kMediaHosts).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool TransportSecurity::isPinnedHost(const QString& host)
{
    return activePinning().hosts.contains(host.toLower());
}

QStringList TransportSecurity::acceptedPins()
{
    return activePinning().pins;
}

bool TransportSecurity::isPlaceholderPin(const QString& pin)
{
    // An empty pin, or one starting with "__", counts as unset.
    return pin.isEmpty() || pin.startsWith(QLatin1String("__"));
}

bool TransportSecurity::pinsConfigured()
{
    const QStringList& pins = activePinning().pins;
    // True when at least one pin is real. A list holding only placeholders counts as not
    // configured.
    return std::any_of(pins.cbegin(), pins.cend(), [](const QString& pin) { return !isPlaceholderPin(pin); });
}

void TransportSecurity::setPinningOverrideForTesting(const QStringList& hosts, const QStringList& pins)
{
    Pinning p;
    for (const QString& host : hosts)
        p.hosts.insert(host.toLower());
    p.pins = pins;
    // Host case is normalised the same way as in compiledPinning. Pins are kept exactly as given.
    pinningOverride() = p;
}

void TransportSecurity::clearPinningOverrideForTesting()
{
    // After the reset, activePinning falls back to the compiled lists.
    pinningOverride().reset();
}

QStringList TransportSecurity::unmaskList(const unsigned char* data, std::size_t size, unsigned char mask)
{
    QByteArray plain;
    plain.reserve(qsizetype(size));
    // Each byte is XORed with the one-byte mask. The first byte that unmasks to NUL ends the text,
    // so a terminator counted by sizeof is not carried over.
    for (std::size_t i = 0; i < size; ++i) {
        const char c = char(data[i] ^ mask);
        if (c == '\0')
            break;
        plain.append(c);
    }
    QStringList out;
    // Items are trimmed and empty ones skipped, so "a; ;b" yields two items.
    const QList<QByteArray> parts = plain.split(';');
    for (const QByteArray& part : parts) {
        const QString item = QString::fromUtf8(part).trimmed();
        if (!item.isEmpty())
            out.append(item);
    }
    return out;
}
