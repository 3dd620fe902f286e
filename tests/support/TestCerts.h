#pragma once

#include <QString>
#include <QStringList>

// Certificates made at test time with the openssl command: a root CA, an
// intermediate CA signed by it, a server leaf signed by the intermediate for
// the given hosts, and an unrelated self-signed leaf. All keys are RSA 2048,
// unencrypted PEM; everything is valid for 30 days from now.
struct TestCerts {
    QString dir;
    QString rootCert, rootKey;
    QString intermediateCert, intermediateKey;
    QString leafCert, leafKey;
    QString chainCert; // leaf followed by the intermediate: what a server presents
    QString selfSignedCert, selfSignedKey;

    // Writes the files into `directory` (created when missing). Hosts that
    // parse as IP addresses become IP entries of the subject alternative
    // name, the others DNS entries. Prints openssl's output on failure.
    bool generate(const QString& directory,
                  const QStringList& hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});

    // Base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo, the
    // DER taken from openssl rather than from the code under test. Empty on
    // failure.
    static QString spkiPin(const QString& certPath);

    // Runs openssl with the arguments (and optional standard input); returns
    // its standard output, or an empty array with *ok false on failure.
    static QByteArray openssl(const QStringList& args, bool* ok, const QByteArray& input = {});
};
