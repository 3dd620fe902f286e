// Transport security: the DER walk and pins on bytes, then the TLS policy on
// real HTTPS connections to the reference server with certificates made by
// openssl for this run.
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "net/TransportSecurity.h"
#include "support/TestCerts.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "veltra/Deployment.h"

#include "NetTestSupport.h"

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using nettest::TestClient;
using testenv::LogCapture;
using testenv::LogRecord;

namespace {

// Encodes one DER element; `lengthBytes` 0 picks the short form when possible,
// otherwise forces the long form with that many length bytes.
QByteArray tlv(unsigned char tag, const QByteArray& content, int lengthBytes = 0)
{
    // The tag byte comes first, then the length, then the content.
    QByteArray out(1, char(tag));
    const quint32 n = quint32(content.size());
    // Short form when nothing is forced and the length is under 0x80: 5 content bytes give the
    // single length byte 0x05.
    if (lengthBytes == 0 && n < 0x80) {
        out.append(char(n));
    } else {
        // Long form: the smallest count that holds the length, or the forced count; 300 bytes need
        // 2 (0x01 0x2C), and 5 bytes forced to 3 become 0x00 0x00 0x05.
        const int count = lengthBytes > 0 ? lengthBytes : (n > 0xffffff ? 4 : n > 0xffff ? 3 : n > 0xff ? 2 : 1);
        // The high bit marks the long form; the low bits give how many length bytes follow.
        out.append(char(0x80 | count));
        // Length bytes are written most significant first.
        for (int i = count - 1; i >= 0; --i)
            out.append(char((n >> (8 * i)) & 0xff));
    }
    return out + content;
}

QByteArray seq(const QByteArray& content, int lengthBytes = 0)
{
    // Tag 0x30 is the DER SEQUENCE tag.
    return tlv(0x30, content, lengthBytes);
}

// Context tag 0xA0 wrapping an INTEGER: the optional version field, which the v1 rows leave out.
const QByteArray kVersion = tlv(0xA0, tlv(0x02, QByteArray(1, 2)));
// A one-byte INTEGER serial.
const QByteArray kSerial = tlv(0x02, QByteArray(1, 7));
// An algorithm identifier: a SEQUENCE of an object identifier and a NULL; reused as the signature
// algorithm and inside the key.
const QByteArray kAlgorithm = seq(tlv(0x06, QByteArray::fromHex("2a864886f70d01010b")) + tlv(0x05, {}));
// A minimal name, a SEQUENCE of one SET holding one attribute with the UTF8String "x"; used as
// both issuer and subject.
const QByteArray kName = seq(tlv(0x31, seq(tlv(0x06, QByteArray::fromHex("550403")) + tlv(0x0c, "x"))));
// Two UTCTime values, the start and end of validity.
const QByteArray kValidity = seq(tlv(0x17, "250101000000Z") + tlv(0x17, "350101000000Z"));
// The expected result of the walk: an algorithm identifier and a BIT STRING whose first byte 00
// counts unused bits.
const QByteArray kSpki = seq(kAlgorithm + tlv(0x03, QByteArray::fromHex("00deadbeef")));

// Wraps the to-be-signed fields in a SEQUENCE, appends algorithm and signature, and wraps it all
// again; lengthBytes forces the long form on both SEQUENCEs.
QByteArray certificate(const QByteArray& tbsContent, int lengthBytes = 0)
{
    return seq(seq(tbsContent, lengthBytes) + kAlgorithm + tlv(0x03, QByteArray::fromHex("00aa")), lengthBytes);
}

// Forwards every connection made to 127.0.0.2 to the server on 127.0.0.1, so
// the same certificate is reached under a host name outside the development set.
class LoopbackRelay : public QObject {
public:
    bool listen(quint16 targetPort)
    {
        m_targetPort = targetPort;
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRelay::onConnection);
        // Port 0 lets the system pick a port; port() reports it afterwards.
        return m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void onConnection()
    {
        // Takes every pending connection, since one signal can stand for several.
        while (QTcpSocket* in = m_server.nextPendingConnection()) {
            // Parenting the outgoing socket to the incoming one means deleting the incoming one
            // deletes both.
            auto* out = new QTcpSocket(in);
            // Bytes are copied unchanged both ways, so the TLS handshake runs end to end and the
            // client sees the server's own certificate.
            connect(in, &QTcpSocket::readyRead, out, [in, out]() { out->write(in->readAll()); });
            connect(out, &QTcpSocket::readyRead, in, [in, out]() { in->write(out->readAll()); });
            // When the server side closes, the client side is closed too.
            connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            // The client side is deleted once it disconnects, taking its child socket with it.
            connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
            out->connectToHost(QHostAddress::LocalHost, m_targetPort);
        }
    }

    QTcpServer m_server;
    quint16 m_targetPort = 0;
};

struct Outcome {
    // Set by either callback; stays false when neither runs within the wait.
    bool done = false;
    bool succeeded = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Copied from the request on success; an invalid QVariant otherwise.
    QVariant http2Allowed;
};

} // namespace

class TestTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void walkerOnSyntheticEncodings_data();
    void walkerOnSyntheticEncodings();
    void walkerRejectsEveryTruncation();
    void pinsMatchOpenssl_data();
    void pinsMatchOpenssl();
    void developmentHosts_data();
    void developmentHosts();
    void maskedListRoundTrip();
    void mediaOrigin_data();
    void mediaOrigin();

    void selfSignedOnDevelopmentHostPasses();
    void selfSignedOnOtherHostFails();
    void pinnedHostAcceptsPinnedKey_data();
    void pinnedHostAcceptsPinnedKey();
    void pinnedHostRejectsUnknownKey();
    void placeholderPinsPassWithWarning();
    void mediaUnderTheApiTlsRules_data();
    void mediaUnderTheApiTlsRules();

private:
    // One GET of "app/version" through the pipeline of a fresh client.
    Outcome fetchVersion(const QString& apiUrl);

    // Holds the certificates and keys generated for this run.
    QTemporaryDir m_dir;
    TestCerts m_certs;
    // Serves the self-signed certificate, used for the development-host rules.
    TestServer m_selfSigned;
    // Serves the leaf with its chain, used for the pinning rules.
    TestServer m_chained;
    QString m_leafPin, m_intermediatePin, m_rootPin;
};

void TestTls::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY(m_dir.isValid());
    QVERIFY(m_certs.generate(m_dir.path(), {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}));
    m_leafPin = TestCerts::spkiPin(m_certs.leafCert);
    m_intermediatePin = TestCerts::spkiPin(m_certs.intermediateCert);
    m_rootPin = TestCerts::spkiPin(m_certs.rootCert);
    // All three pins must exist before any test compares against them.
    QVERIFY(!m_leafPin.isEmpty() && !m_intermediatePin.isEmpty() && !m_rootPin.isEmpty());

    QVERIFY(m_selfSigned.start(TestServer::Options::https(m_certs.selfSignedCert, m_certs.selfSignedKey)));
    QVERIFY(m_chained.start(TestServer::Options::https(m_certs.chainCert, m_certs.leafKey)));

    // The chained server is trusted through its root, so the pinning tests see
    // no certificate error and exercise the pin check alone.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(m_certs.rootCert));
    QSslConfiguration::setDefaultConfiguration(config);
}

void TestTls::cleanupTestCase()
{
    m_selfSigned.stop();
    m_chained.stop();
}

void TestTls::cleanup()
{
    // The pin override is cleared after each test so that one test's pinned hosts and pins never
    // reach the next.
    TransportSecurity::clearPinningOverrideForTesting();
}

void TestTls::walkerOnSyntheticEncodings_data()
{
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<QByteArray>("expected"); // empty: not locatable

    // Serial, algorithm, issuer, validity and subject: the five fields before the key when no
    // version is present.
    const QByteArray rest = kSerial + kAlgorithm + kName + kValidity + kName;
    QTest::addRow("v3 with explicit version") << certificate(kVersion + rest + kSpki) << kSpki;
    QTest::addRow("v1 without version") << certificate(rest + kSpki) << kSpki;
    // Forces the long length form with one to four bytes on both outer SEQUENCEs; the key must be
    // found the same way.
    for (int n = 1; n <= 4; ++n)
        QTest::addRow("long form, %d length bytes", n) << certificate(kVersion + rest + kSpki, n) << kSpki;
    // Bytes after the outer certificate are ignored.
    QTest::addRow("trailing bytes after certificate") << certificate(rest + kSpki) + "xyz" << kSpki;
    // A context-tagged extensions field after the key does not change what is located.
    QTest::addRow("key followed by extensions") << certificate(kVersion + rest + kSpki + tlv(0xA3, seq({}))) << kSpki;

    // From here on every row must be refused; each row name states what is wrong with its
    // encoding.
    QTest::addRow("empty") << QByteArray() << QByteArray();
    QTest::addRow("single byte") << QByteArray(1, 0x30) << QByteArray();
    QTest::addRow("outer not a sequence")
        << QByteArray(certificate(rest + kSpki)).replace(0, 1, "\x31") << QByteArray();
    QTest::addRow("outer length past data") << QByteArray::fromHex("3005300302") << QByteArray();
    QTest::addRow("indefinite length") << QByteArray::fromHex("3080300000") << QByteArray();
    QTest::addRow("five length bytes") << QByteArray::fromHex("30850000000003300100") << QByteArray();
    QTest::addRow("huge length") << QByteArray::fromHex("3084ffffffff3000") << QByteArray();
    QTest::addRow("length bytes cut off") << QByteArray::fromHex("3082") << QByteArray();
    QTest::addRow("tbs not a sequence") << seq(tlv(0x31, rest + kSpki)) << QByteArray();
    QTest::addRow("tbs empty") << seq(seq({})) << QByteArray();
    // The version is absent and the subject is missing, so the key sits where the subject should
    // be.
    QTest::addRow("only four fields before the key")
        << certificate(kSerial + kAlgorithm + kName + kValidity + kSpki) << QByteArray();
    // The field in the key's place is a BIT STRING, not a SEQUENCE.
    QTest::addRow("key is not a sequence")
        << certificate(rest + tlv(0x03, QByteArray::fromHex("00ff"))) << QByteArray();
    QTest::addRow("field runs past the tbs")
        << seq(seq(kSerial + QByteArray::fromHex("3010")) + QByteArray(20, 0)) << QByteArray();
    QTest::addRow("version only") << certificate(kVersion) << QByteArray();
    QTest::addRow("version truncated") << seq(seq(QByteArray::fromHex("a005"))) << QByteArray();
}

void TestTls::walkerOnSyntheticEncodings()
{
    QFETCH(QByteArray, der);
    QFETCH(QByteArray, expected);
    // The byte form returns the located encoding; the pointer form below reports success and where
    // it lies.
    QCOMPARE(TransportSecurity::subjectPublicKeyInfo(der), expected);
    std::size_t offset = 0;
    std::size_t length = 0;
    const bool found = TransportSecurity::locateSubjectPublicKeyInfo(
        reinterpret_cast<const unsigned char*>(der.constData()), std::size_t(der.size()), &offset, &length);
    QCOMPARE(found, !expected.isEmpty());
    // A null pointer is refused even with a nonzero size.
    QVERIFY(!TransportSecurity::locateSubjectPublicKeyInfo(nullptr, 10, &offset, &length));
}

void TestTls::walkerRejectsEveryTruncation()
{
    // The leaf as generated by openssl for this run, in DER.
    const QByteArray der = QSslCertificate::fromPath(m_certs.leafCert).value(0).toDer();
    QVERIFY(!TransportSecurity::subjectPublicKeyInfo(der).isEmpty());
    // Every proper prefix, from empty to one byte short, must yield nothing; the failing length is
    // printed.
    for (qsizetype n = 0; n < der.size(); ++n)
        QVERIFY2(TransportSecurity::subjectPublicKeyInfo(der.left(n)).isEmpty(), qPrintable(QString::number(n)));
}

void TestTls::pinsMatchOpenssl_data()
{
    QTest::addColumn<QString>("which");
    QTest::addRow("leaf") << QStringLiteral("leaf");
    QTest::addRow("intermediate") << QStringLiteral("intermediate");
    QTest::addRow("root") << QStringLiteral("root");
    QTest::addRow("self-signed") << QStringLiteral("selfsigned");
}

void TestTls::pinsMatchOpenssl()
{
    QFETCH(QString, which);
    // The certificates are read from m_dir under the names the rows give.
    const QString path = m_dir.filePath(which + QStringLiteral(".pem"));
    const QSslCertificate certificate = QSslCertificate::fromPath(path).value(0);
    QVERIFY(!certificate.isNull());
    const QString pin = TransportSecurity::pinForCertificate(certificate);
    // 44 characters is the base64 length of 32 bytes: ceil(32 / 3) * 4 = 44.
    QCOMPARE(pin.size(), 44);
    QCOMPARE(pin, TestCerts::spkiPin(path));
    // A null certificate gives an empty pin.
    QVERIFY(TransportSecurity::pinForCertificate(QSslCertificate()).isEmpty());
}

void TestTls::developmentHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("development");
    QTest::addRow("localhost") << QStringLiteral("localhost") << true;
    QTest::addRow("LOCALHOST") << QStringLiteral("LOCALHOST") << true;
    QTest::addRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::addRow("192.168.x.y") << QStringLiteral("192.168.1.20") << true;
    QTest::addRow("10.x.y.z") << QStringLiteral("10.0.0.5") << true;
    // Another loopback address but outside the set; selfSignedOnOtherHostFails relies on this.
    QTest::addRow("127.0.0.2") << QStringLiteral("127.0.0.2") << false;
    QTest::addRow("172.16 private range") << QStringLiteral("172.16.0.1") << false;
    // A name that only starts like a private address is not one.
    QTest::addRow("name starting with 10.") << QStringLiteral("10.example.com") << false;
    QTest::addRow("name starting with 192.168.") << QStringLiteral("192.168.evil.example") << false;
    // A shortened address form is not matched as a 10.x.y.z address.
    QTest::addRow("short address form") << QStringLiteral("10.1") << false;
    // Public addresses that merely start with the digits 10.
    QTest::addRow("public 100.x") << QStringLiteral("100.64.1.2") << false;
    QTest::addRow("public 101.x") << QStringLiteral("101.0.0.1") << false;
    QTest::addRow("public 109.x") << QStringLiteral("109.190.3.4") << false;
    QTest::addRow("public 192.169.x") << QStringLiteral("192.169.0.1") << false;
    QTest::addRow("public name") << QStringLiteral("exam.veltra.example") << false;
    // An empty host is not a development host.
    QTest::addRow("empty") << QString() << false;
}

void TestTls::developmentHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, development);
    QCOMPARE(TransportSecurity::isDevelopmentHost(host), development);
}

void TestTls::maskedListRoundTrip()
{
    // An empty item sits between the two semicolons; names keep their case.
    const QByteArray plain("alpha.example;Beta.example;;__PIN__");
    QByteArray masked;
    // Each byte is masked by XOR with the key.
    for (char c : plain)
        masked.append(char(c ^ 0x5b));
    // A zero byte XOR the key is the key itself, so this is the masked terminator.
    masked.append(char(0x5b));       // the masked terminator
    // A byte after the terminator that must not appear in the result.
    masked.append(char('z' ^ 0x5b)); // never read past it
    // The empty item is skipped and "Beta.example" keeps its capitals.
    QCOMPARE(TransportSecurity::unmaskList(reinterpret_cast<const unsigned char*>(masked.constData()),
                                           std::size_t(masked.size()), 0x5b),
             QStringList({QStringLiteral("alpha.example"), QStringLiteral("Beta.example"), QStringLiteral("__PIN__")}));

    // The pinned host is matched without regard to case; with only a placeholder pin, pins are not
    // counted as configured.
    TransportSecurity::setPinningOverrideForTesting({QStringLiteral("Pinned.Example")}, {QStringLiteral("__PIN__")});
    QVERIFY(TransportSecurity::isPinnedHost(QStringLiteral("pinned.example")));
    QVERIFY(!TransportSecurity::pinsConfigured());
    // A single real pin beside a placeholder is enough for pins to count as configured.
    TransportSecurity::setPinningOverrideForTesting({}, {QStringLiteral("__PIN__"), m_leafPin});
    QVERIFY(TransportSecurity::pinsConfigured());
}

void TestTls::mediaOrigin_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("apiHost");
    QTest::addColumn<QStringList>("mediaHosts");
    QTest::addColumn<QString>("refusal");
    // The refusal column is the expected refusal name; an empty string means the URL is allowed.
    const QString api = QStringLiteral("exam.veltra.example");
    const QStringList none;
    const QStringList cdn{QStringLiteral("cdn.veltra.example")};
    QTest::addRow("API host, https") << "https://exam.veltra.example/static/x.png" << api << none << "";
    QTest::addRow("API host, other port") << "https://exam.veltra.example:8443/x.png" << api << none << "";
    QTest::addRow("API host in capitals") << "https://EXAM.Veltra.example/x.png" << api << none << "";
    QTest::addRow("other host") << "http://other.example/x.png" << api << none << "hostRefused";
    QTest::addRow("other host, https") << "https://other.example/x.png" << api << none << "hostRefused";
    // The API host name as a prefix of another host is still another host.
    QTest::addRow("look-alike host") << "https://exam.veltra.example.other.example/x.png" << api << none
                                     << "hostRefused";
    // The API host appears as user info; the real host is other.example.
    QTest::addRow("credentials before another host")
        << "https://exam.veltra.example@other.example/x.png" << api << none << "hostRefused";
    QTest::addRow("http on the API host") << "http://exam.veltra.example/x.png" << api << none << "httpRefused";
    QTest::addRow("listed media host") << "https://cdn.veltra.example/x.png" << api << cdn << "";
    QTest::addRow("listed media host, http") << "http://cdn.veltra.example/x.png" << api << cdn << "httpRefused";
    // With no API host known, even the usual API URL is refused.
    QTest::addRow("no API host known") << "https://exam.veltra.example/x.png"
                                       << "" << none << "hostRefused";
#if VELTRA_DEV_TLS_TOLERANCE
    // Exists only in builds with development TLS tolerance, where plain http to a development API
    // host is allowed.
    QTest::addRow("http on a development API host") << "http://127.0.0.1:8080/x.png"
                                                    << "127.0.0.1" << none << "";
#endif
    // Plain http to a development host other than the API host is refused by host.
    QTest::addRow("http on another development host") << "http://192.168.1.20/x.png"
                                                      << "127.0.0.1" << none << "hostRefused";
    // Schemes other than http and https, and URLs without a host, are refused by scheme.
    QTest::addRow("local file") << "file:///etc/passwd" << api << none << "schemeRefused";
    QTest::addRow("resource") << "qrc:/images/logo_light.png" << api << none << "schemeRefused";
    QTest::addRow("other scheme") << "ftp://exam.veltra.example/x.png" << api << none << "schemeRefused";
    QTest::addRow("no host") << "https:///x.png" << api << none << "schemeRefused";
    QTest::addRow("not an address") << "" << api << none << "schemeRefused";
}

void TestTls::mediaOrigin()
{
    QFETCH(QString, url);
    QFETCH(QString, apiHost);
    QFETCH(QStringList, mediaHosts);
    QFETCH(QString, refusal);
    // StrictMode parsing, so malformed URLs are not repaired before the check.
    QCOMPARE(TransportSecurity::mediaUrlRefusal(QUrl(url, QUrl::StrictMode), apiHost, mediaHosts), refusal);
}

void TestTls::mediaUnderTheApiTlsRules_data()
{
    QTest::addColumn<QString>("pin"); // "leaf", "unknown", or empty: no host pinned
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QString>("event");
    // No pin set: plain https to the API host is fetched.
    QTest::addRow("same host, https") << "" << true << "";
    QTest::addRow("pinned host, key accepted") << "leaf" << true << "certPinOk";
    QTest::addRow("pinned host, unknown key") << "unknown" << false << "cert_pin_mismatch";
}

// Question media go through the API client's own connections: the pins of
// the API host hold for them too, and a refused key stops the media request
// before it leaves.
void TestTls::mediaUnderTheApiTlsRules()
{
    QFETCH(QString, pin);
    QFETCH(bool, fetched);
    QFETCH(QString, event);
    // An unknown pin is the base64 of 32 bytes of 0x11, as long as a real pin but matching no key.
    if (!pin.isEmpty()) {
        TransportSecurity::setPinningOverrideForTesting(
            {QStringLiteral("localhost")},
            {pin == QLatin1String("leaf") ? m_leafPin : QString::fromLatin1(QByteArray(32, '\x11').toBase64())});
    }
    TestClient client(QStringLiteral("https://localhost:%1/index.php").arg(m_chained.port()));
    if (pin.isEmpty())
        QVERIFY(client.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // Started after sign-in, so only the media request's records are counted.
    LogCapture log;
    // Baseline for the server's count, so earlier requests in the run do not matter.
    const int before = m_chained.requestCount(QStringLiteral("static/media-chart.png"));
    QString refusal;
    QNetworkReply* reply = client->fetchMedia(
        QUrl(QStringLiteral("https://localhost:%1/static/media-chart.png").arg(m_chained.port())), 10000, &refusal);
    // A null reply means the media URL was refused before any request; the refusal text is shown.
    QVERIFY2(reply, qPrintable(refusal));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
    QCOMPARE(reply->error() == QNetworkReply::NoError, fetched);
    if (fetched)
        QVERIFY(!QImage::fromData(reply->readAll()).isNull());
    // The server sees the media request only when it was fetched; a refused key stops it before it
    // is sent.
    QCOMPARE(m_chained.requestCount(QStringLiteral("static/media-chart.png")) - before, fetched ? 1 : 0);
    if (!event.isEmpty())
        QCOMPARE(log.count(event), 1);
    // A plain GET: the bearer token and the API's headers stay with the API.
    if (fetched) {
        const QJsonObject seen = nettest::lastHeaders(m_chained, QStringLiteral("static/media-chart.png"));
        QVERIFY(seen.contains(QStringLiteral("host")));
        QVERIFY(!seen.contains(QStringLiteral("authorization")));
        QVERIFY(!seen.contains(QStringLiteral("x-correlation-id")));
    }
    reply->deleteLater();
}

Outcome TestTls::fetchVersion(const QString& apiUrl)
{
    // A new client and config each call, so no connection is shared between fetches.
    TestClient client(apiUrl);
    Outcome outcome;
    RequestContext context;
    context.endpoint = QStringLiteral("app/version");
    context.method = QStringLiteral("GET");
    context.request = client->buildRequest(context.endpoint, context.method, QString(), false, true);
    // Both callbacks write into the local outcome that the wait below polls.
    context.onSuccess = [&outcome](QNetworkReply* reply) {
        outcome.done = true;
        outcome.succeeded = true;
        // Records whether the request that succeeded allowed HTTP/2.
        outcome.http2Allowed = reply->request().attribute(QNetworkRequest::Http2AllowedAttribute);
    };
    context.onFailure = [&outcome](QNetworkReply* reply) {
        outcome.done = true;
        outcome.error = reply->error();
    };
    client->sendRequest(context);
    // On a timeout only a warning is printed; the outcome comes back with done false.
    if (!QTest::qWaitFor([&outcome]() { return outcome.done; }, 20000))
        qWarning("no outcome for %s", qPrintable(apiUrl));
    return outcome;
}

void TestTls::selfSignedOnDevelopmentHostPasses()
{
    LogCapture log;
    const Outcome outcome = fetchVersion(m_selfSigned.apiUrl());
    QVERIFY(outcome.succeeded);
    const LogRecord warn = log.last(QStringLiteral("sslErrorsDev"));
    QCOMPARE(warn.level, JsonLogger::Warn);
    QCOMPARE(warn.data.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(!warn.data.value(QStringLiteral("errors")).toArray().isEmpty());
    // No production-level record for a development host.
    QCOMPARE(log.count(QStringLiteral("ssl_errors_production")), 0);
}

// The same certificate under a host outside the development set is refused:
// the request fails once, without retry, and a failed submission is not queued.
void TestTls::selfSignedOnOtherHostFails()
{
    LoopbackRelay relay;
    // The relay forwards to the self-signed server, so the certificate is the same and only the
    // host differs.
    QVERIFY(relay.listen(quint16(m_selfSigned.port())));
    const QString apiUrl = QStringLiteral("https://127.0.0.2:%1/index.php").arg(relay.port());
    LogCapture log;

    const Outcome outcome = fetchVersion(apiUrl);
    QVERIFY(outcome.done);
    QVERIFY(!outcome.succeeded);
    // The handshake fails rather than passing with a warning.
    QCOMPARE(outcome.error, QNetworkReply::SslHandshakeFailedError);
    const LogRecord record = log.last(QStringLiteral("ssl_errors_production"));
    QCOMPARE(record.level, JsonLogger::Security);
    QCOMPARE(record.component, QStringLiteral("security"));
    QCOMPARE(record.data.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.2"));
    QVERIFY(!record.data.value(QStringLiteral("errors")).toArray().isEmpty());
    QCOMPARE(log.count(QStringLiteral("sslErrorsDev")), 0);

    TestClient client(apiUrl);
    QSignalSpy submitted(client.get(), &NetworkManager::qcmSubmitted);
    // A real submission through the same refused host.
    client->submitQcmAnswers(QStringLiteral("1"), {1, 1, 2, 2}, QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    // A certificate refusal does not queue the submission for later.
    QCOMPARE(client->offlineQueue()->size(), 0);
    // And no retry is scheduled for it.
    QCOMPARE(log.count(QStringLiteral("retryScheduled")), 0);
}

void TestTls::pinnedHostAcceptsPinnedKey_data()
{
    QTest::addColumn<QString>("which");
    QTest::addRow("leaf key pinned") << QStringLiteral("leaf");
    // The intermediate's key is in the served chain, so pinning it alone is enough.
    QTest::addRow("intermediate key pinned, leaf not") << QStringLiteral("intermediate");
}

void TestTls::pinnedHostAcceptsPinnedKey()
{
    QFETCH(QString, which);
    const QString pin = which == QLatin1String("leaf") ? m_leafPin : m_intermediatePin;
    // A placeholder beside the real pin is ignored and does not block the match.
    TransportSecurity::setPinningOverrideForTesting({QStringLiteral("localhost")},
                                                    {QStringLiteral("__PIN_PRIMARY__"), pin});
    LogCapture log;
    const Outcome outcome = fetchVersion(QStringLiteral("https://localhost:%1/index.php").arg(m_chained.port()));
    QVERIFY(outcome.succeeded);
    // One TLS connection, one checked request: no HTTP/2 multiplexing.
    QCOMPARE(outcome.http2Allowed, QVariant(false));
    // Exactly one pin check for the one request.
    QCOMPARE(log.count(QStringLiteral("certPinOk")), 1);
    QCOMPARE(log.last(QStringLiteral("certPinOk")).data,
             QJsonObject({{QStringLiteral("host"), QStringLiteral("localhost")}}));
    QCOMPARE(log.count(QStringLiteral("cert_pin_mismatch")), 0);
    QCOMPARE(log.count(QStringLiteral("sslErrorsDev")), 0);
}

void TestTls::pinnedHostRejectsUnknownKey()
{
    // The same unknown pin as in mediaUnderTheApiTlsRules.
    const QString unknown = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
    TransportSecurity::setPinningOverrideForTesting({QStringLiteral("localhost")}, {unknown});
    LogCapture log;
    const int before = m_chained.requestCount(QStringLiteral("app/version"));
    const Outcome outcome = fetchVersion(QStringLiteral("https://localhost:%1/index.php").arg(m_chained.port()));
    QVERIFY(outcome.done);
    QVERIFY(!outcome.succeeded);
    // The request is cancelled, not failed in the handshake.
    QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
    // Refused before the request left: the server never saw it.
    QCOMPARE(m_chained.requestCount(QStringLiteral("app/version")), before);
    const LogRecord record = log.last(QStringLiteral("cert_pin_mismatch"));
    QCOMPARE(record.level, JsonLogger::Security);
    QCOMPARE(record.data.value(QStringLiteral("host")).toString(), QStringLiteral("localhost"));
    // The served chain holds the leaf and the intermediate; the record lists their pins in that
    // order.
    QCOMPARE(record.data.value(QStringLiteral("chainLength")).toInt(), 2);
    QCOMPARE(record.data.value(QStringLiteral("unparsed")).toInt(), 0);
    QCOMPARE(record.data.value(QStringLiteral("got")).toArray(), QJsonArray({m_leafPin, m_intermediatePin}));
    QCOMPARE(log.count(QStringLiteral("retryScheduled")), 0);
    QCOMPARE(log.count(QStringLiteral("certPinOk")), 0);
}

void TestTls::placeholderPinsPassWithWarning()
{
    // Only placeholder pins: the pinned host passes with a warning instead of being refused.
    TransportSecurity::setPinningOverrideForTesting(
        {QStringLiteral("localhost")}, {QStringLiteral("__PIN_PRIMARY__"), QStringLiteral("__PIN_BACKUP__")});
    LogCapture log;
    const Outcome outcome = fetchVersion(QStringLiteral("https://localhost:%1/index.php").arg(m_chained.port()));
    QVERIFY(outcome.succeeded);
    const LogRecord warn = log.last(QStringLiteral("certPinNotConfigured"));
    QCOMPARE(warn.level, JsonLogger::Warn);
    QCOMPARE(warn.data, QJsonObject({{QStringLiteral("host"), QStringLiteral("localhost")},
                                     {QStringLiteral("action"), QStringLiteral("pass_with_warning")}}));
    QCOMPARE(log.count(QStringLiteral("cert_pin_mismatch")), 0);
}

// No GUI needed: the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
