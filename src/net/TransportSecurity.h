#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>

class QSslCertificate;
class QUrl;

// The pieces of the exam API's TLS policy that need no connection: which hosts
// may present bad certificates, which hosts are pinned, and the public-key
// digest of a certificate. NetworkManager applies them to live replies.
class TransportSecurity {
public:
    // Finds the SubjectPublicKeyInfo element (tag, length and content) inside
    // an X.509 certificate's DER encoding. Returns false when the encoding is
    // not walkable; never reads outside [der, der + size).
    static bool locateSubjectPublicKeyInfo(const unsigned char* der, std::size_t size, std::size_t* offset,
                                           std::size_t* length);
    static QByteArray subjectPublicKeyInfo(const QByteArray& der);

    // Base64 of SHA-256 over the DER SubjectPublicKeyInfo; empty when the
    // certificate is null or its key cannot be located.
    static QString pinForCertificate(const QSslCertificate& certificate);
    static QString pinForSubjectPublicKeyInfo(const QByteArray& spki);

    // Hosts where a self-signed or otherwise invalid certificate is tolerated.
    static bool isDevelopmentHost(const QString& host);

    // Why a question's media address is refused, empty when it may be
    // fetched: media come from the exam API's own host or one of the build's
    // media hosts, over https, plain http being left to development hosts.
    static QString mediaUrlRefusal(const QUrl& url, const QString& apiHost, const QStringList& mediaHosts);
    // The media hosts set at build time, lower case.
    static QStringList mediaHosts();

    static bool isPinnedHost(const QString& host);
    static QStringList acceptedPins();
    static bool isPlaceholderPin(const QString& pin);
    static bool pinsConfigured();

    // Test seam: replaces the compiled-in hosts and pins for this process, so a
    // test can pin a name that resolves to loopback. Not reachable from
    // configuration or the environment.
    static void setPinningOverrideForTesting(const QStringList& hosts, const QStringList& pins);
    static void clearPinningOverrideForTesting();

    // Reverses the build's byte masking of a ";"-separated list.
    static QStringList unmaskList(const unsigned char* data, std::size_t size, unsigned char mask);
};
