/*
 * Builds a throwaway certificate hierarchy by driving the openssl command-line tool, and derives
 * public-key pins from certificate files. generate() fills the path members and writes the
 * extension files. It then runs openssl step by step, so that each certificate is signed by one
 * made earlier: root, intermediate, leaf, then an unrelated self-signed one. Finally it
 * concatenates leaf and intermediate into the chain file. openssl() is the process runner that
 * both generate() and spkiPin() go through.
 */
#include "TestCerts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>

#include <cstdio>

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // True only when the file opened and every byte was written; truncation replaces any older
    // copy.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QByteArray TestCerts::openssl(const QStringList& args, bool* ok, const QByteArray& input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000)) {
        std::fprintf(stderr, "TestCerts: cannot run openssl\n");
        *ok = false;
        return {};
    }
    if (!input.isEmpty())
        p.write(input);
    // Closing standard input even when nothing was written gives openssl end-of-file. A command
    // that reads stdin, such as the pkey step of spkiPin(), then finishes instead of waiting out
    // the 60 s limit.
    p.closeWriteChannel();
    // A crash, a time-out or a non-zero exit all count as failure, and standard output is then
    // discarded.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "TestCerts: openssl %s failed:\n%s\n", qPrintable(args.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
        *ok = false;
        return {};
    }
    *ok = true;
    return p.readAllStandardOutput();
}

bool TestCerts::generate(const QString& directory, const QStringList& hosts)
{
    QDir d(directory);
    if (!d.mkpath(QStringLiteral(".")))
        return false;
    dir = d.absolutePath();
    auto path = [&](const char* name) { return d.filePath(QString::fromLatin1(name)); };
    rootCert = path("root.pem");
    rootKey = path("root.key");
    intermediateCert = path("intermediate.pem");
    intermediateKey = path("intermediate.key");
    leafCert = path("leaf.pem");
    leafKey = path("leaf.key");
    chainCert = path("chain.pem");
    selfSignedCert = path("selfsigned.pem");
    selfSignedKey = path("selfsigned.key");

    QStringList altNames;
    for (const QString& host : hosts)
        altNames << (QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + host;
    const QString san = QStringLiteral("subjectAltName=") + altNames.join(QLatin1Char(','));
    const QString cn = QStringLiteral("/CN=") + (hosts.isEmpty() ? QStringLiteral("localhost") : hosts.first());

    const QString interExt = path("intermediate.ext");
    const QString leafExt = path("leaf.ext");
    // pathlen:0 lets the intermediate sign end-entity certificates only. The leaf gets serverAuth
    // plus the subject alternative names, which TLS clients check against the host name.
    if (!writeText(interExt, "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                             "keyUsage=critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier=hash\n"
                             "authorityKeyIdentifier=keyid:always\n") ||
        !writeText(leafExt, "basicConstraints=critical,CA:FALSE\n"
                            "keyUsage=critical,digitalSignature,keyEncipherment\n"
                            "extendedKeyUsage=serverAuth\n"
                            "subjectKeyIdentifier=hash\n"
                            "authorityKeyIdentifier=keyid:always\n" +
                                san.toUtf8() + '\n'))
        return false;

    bool ok = true;
    // Once a step fails, ok stays false and the remaining steps are skipped, since each needs
    // files written by an earlier one.
    auto run = [&](const QStringList& args) {
        if (ok)
            openssl(args, &ok);
    };
    const QString days = QStringLiteral("30");
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), rootKey, QStringLiteral("-out"), rootCert,
         QStringLiteral("-days"), days, QStringLiteral("-subj"), QStringLiteral("/CN=Veltra Test Root CA"),
         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    const QString interCsr = path("intermediate.csr");
    run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), intermediateKey, QStringLiteral("-out"), interCsr, QStringLiteral("-subj"),
         QStringLiteral("/CN=Veltra Test Intermediate CA")});
    // The intermediate is signed by the root, with its extensions taken from the file written
    // above.
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), interCsr, QStringLiteral("-CA"),
         rootCert, QStringLiteral("-CAkey"), rootKey, QStringLiteral("-set_serial"), QStringLiteral("2"),
         QStringLiteral("-days"), days, QStringLiteral("-extfile"), interExt, QStringLiteral("-out"),
         intermediateCert});
    const QString leafCsr = path("leaf.csr");
    run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), leafKey, QStringLiteral("-out"), leafCsr, QStringLiteral("-subj"), cn});
    // The leaf is signed by the intermediate, not the root. A client that trusts only the root
    // must therefore also receive the intermediate, which chain.pem provides.
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), leafCsr, QStringLiteral("-CA"),
         intermediateCert, QStringLiteral("-CAkey"), intermediateKey, QStringLiteral("-set_serial"),
         QStringLiteral("3"), QStringLiteral("-days"), days, QStringLiteral("-extfile"), leafExt,
         QStringLiteral("-out"), leafCert});
    // Same subject and alternative names as the leaf but no link to the root, so it differs from
    // the leaf in its issuer.
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), selfSignedKey, QStringLiteral("-out"), selfSignedCert,
         QStringLiteral("-days"), days, QStringLiteral("-subj"), cn, QStringLiteral("-addext"), san,
         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:FALSE")});
    if (!ok)
        return false;
    // Leaf first, then intermediate: the order in which a TLS server sends its chain.
    return writeText(chainCert, readAll(leafCert) + readAll(intermediateCert));
}

QString TestCerts::spkiPin(const QString& certPath)
{
    bool ok = false;
    // Two steps: extract the public key as PEM from the certificate, then feed it on stdin to pkey
    // to get the DER SubjectPublicKeyInfo. Its SHA-256 in base64 is the pin.
    const QByteArray pubPem = openssl(
        {QStringLiteral("x509"), QStringLiteral("-in"), certPath, QStringLiteral("-pubkey"), QStringLiteral("-noout")},
        &ok);
    if (!ok)
        return {};
    const QByteArray der =
        openssl({QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"), QStringLiteral("DER")},
                &ok, pubPem);
    if (!ok || der.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
}
