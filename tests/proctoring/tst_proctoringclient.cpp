/*
 * Tests ProctoringClient against a local CaptureServer that records each request's raw bytes, so
 * headers, multipart bodies and signatures are checked as they travel. The areas are base-URL
 * resolution, request signing (checked again with Qt's HMAC and a separate openssl process), the
 * upload spool for media that cannot be delivered, and the JSON log records the client writes.
 * init() empties the spool, clears the captured requests and resets the status to 200 before each
 * test. The log keeps growing across tests, so checks either count a record kind before and after
 * an action or look at its last record.
 */
#include "proctoring/ProctoringClient.h"

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "proctoring/ProctoringEventTypes.h"
#include "support/ClosedPort.h"
#include "support/TestEnv.h"
#include "CaptureServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// kKey signs every request made through makeClient and is reused to recompute signatures; kCorr is
// the correlation id expected back in headers, signal arguments and log records.
const QString kKey = QStringLiteral("k3y-for-tests");
const QString kCorr = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

struct MultipartPart {
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray rawHeaders;
    QByteArray body;
};

// Splits a captured multipart body on "--" plus the boundary taken from Content-Type. A quoted
// boundary has its quotes stripped, and the closing delimiter followed by "--" ends the scan.
// Returns an empty list when Content-Type has no boundary.
QList<MultipartPart> parseMultipart(const CaptureServer::Request& request)
{
    const QByteArray contentType = request.headers.value("content-type");
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    // 9 is the length of "boundary=", so mid() starts at the boundary value itself.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;

    QList<MultipartPart> parts;
    QList<QByteArray> chunks;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        // The closing delimiter is the boundary followed by "--"; nothing after it is a part.
        if (request.body.mid(start, 2) == "--")
            break;
        // Worked case: with a 10-byte delimiter at 0 and the next one at 50, start is 10 and the
        // chunk is bytes 12 to 47, which leaves out the CRLF after the first delimiter and the
        // CRLF before the second.
        const qsizetype next = request.body.indexOf(delimiter, start);
        if (next < 0)
            break;
        // Each part sits between the CRLF after the delimiter and the CRLF before the next one.
        chunks.append(request.body.mid(start + 2, next - start - 4));
        // Each delimiter ends one part and starts the next, so the scan resumes from it rather
        // than after it.
        pos = next;
    }
    for (const QByteArray& chunk : chunks) {
        MultipartPart part;
        // Part headers are parsed like CaptureServer's request headers: names trimmed and
        // lower-cased, lines without a colon ignored.
        const qsizetype headerEnd = chunk.indexOf("\r\n\r\n");
        part.rawHeaders = chunk.left(headerEnd);
        part.body = chunk.mid(headerEnd + 4);
        for (const QByteArray& line : part.rawHeaders.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        parts.append(part);
    }
    return parts;
}

// HMAC computed by a separate implementation, so the client's own code is not its own judge.
QByteArray opensslHmac(const QString& key, const QByteArray& message)
{
    // Feeds the message to openssl dgst -sha256 -hmac on stdin and keeps the first run of 64 hex
    // digits in its output, since the digest comes with surrounding text. A 10 s timeout on start
    // or finish, or no match, gives an empty array, so the comparison fails instead of hanging.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hmac"), key});
    if (!openssl.waitForStarted(10000))
        return {};
    openssl.write(message);
    // Closing stdin marks the end of the message; without it openssl keeps waiting for input and
    // the finish wait times out.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000))
        return {};
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("([0-9a-f]{64})"))
                                          .match(QString::fromLatin1(openssl.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// Lower-case hex HMAC-SHA256 with the key as UTF-8, the same form as the X-Signature header, used
// to recompute a signature from captured headers.
QByteArray qtHmac(const QString& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Lower-case hex, the form in which body and meta hashes appear inside the canonical strings.
QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Filters every log record written so far by its "evt" field, in log order, so last() is the most
// recent one.
QList<QJsonObject> recordsNamed(const QString& event)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> records = testenv::readLogRecords();
    for (const QJsonObject& record : records) {
        if (record.value(QStringLiteral("evt")).toString() == event)
            out.append(record);
    }
    return out;
}

QStringList spoolFiles()
{
    // Hidden files are listed too, so a dot-file left in the spool would make the exact-list
    // comparisons fail.
    return QDir(ProctoringClient::spoolDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestProctoringClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void eventTypeVocabulary();
    void resolveBaseUrl_data();
    void resolveBaseUrl();
    void configManagerSuppliesBaseUrl();
    void endpointUrl_data();
    void endpointUrl();
    void signatureMatchesOpenssl_data();
    void signatureMatchesOpenssl();
    void canonicalStrings();
    void nonceShape();
    void plainFileNames_data();
    void plainFileNames();

    void eventAttemptId_data();
    void eventAttemptId();
    void sameBodySignedTwiceDiffers();
    void emptyCorrelationIdHeaderIsSent();
    void eventRejectedIsReported();
    void redirectIsNotFollowed();
    void insecureBaseSendsNothing();
    void uploadWithoutMeta();
    void uploadWithMetaAndOpensslSignature();
    void hostileFileNameStaysInsideItsHeader();

    void unreachableUploadIsSpooled();
    void spoolKeepsAtMostHundredFiles();
    void hostileNamesNeverLeaveTheSpool_data();
    void hostileNamesNeverLeaveTheSpool();
    void purgeCountsRemovedFiles();

private:
    // attemptId may be passed empty, which switches the event signature to the body-only form
    // checked in eventAttemptId.
    std::unique_ptr<ProctoringClient> makeClient(const QString& attemptId = QStringLiteral("attempt-1"));

    // Shared by all tests and started once; init() resets its captures and status but not its
    // Location header.
    CaptureServer m_capture;
    // A directory outside the application's data location, used as the target of the absolute
    // hostile spool name.
    QTemporaryDir m_outside;
};

void TestProctoringClient::initTestCase()
{
    // User data is isolated before the logger starts, so the log and the spool are written under
    // the test location.
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY(m_capture.start());
    QVERIFY(m_outside.isValid());
}

void TestProctoringClient::init()
{
    // Starts each test from an empty spool, no captured requests and a 200 answer, so the status
    // set by one test does not leak into the next.
    ProctoringClient::purgeSpool();
    m_capture.clear();
    m_capture.setStatus(200);
}

std::unique_ptr<ProctoringClient> TestProctoringClient::makeClient(const QString& attemptId)
{
    auto client = std::make_unique<ProctoringClient>();
    client->setBaseUrl(m_capture.baseUrl());
    client->setSigningKey(kKey);
    client->setAttemptId(attemptId);
    return client;
}

void TestProctoringClient::eventTypeVocabulary()
{
    using namespace veltra::proctoring;
    // The vocabulary has 30 entries, all lower-case words joined by underscores (segments after
    // the first may hold digits), with no duplicates; isEventType matches only the exact spelling.
    QCOMPARE(kEventTypes.size(), size_t(30));
    QCOMPARE(QString(kEventTypes.front()), QStringLiteral("exam_start"));
    QCOMPARE(QString(kEventTypes.back()), QStringLiteral("integrity_check_failed"));
    QSet<QString> unique;
    for (const QLatin1String& type : kEventTypes) {
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]+(_[a-z0-9]+)*$")).match(type).hasMatch(), type.data());
        unique.insert(type);
    }
    QCOMPARE(unique.size(), 30);
    QVERIFY(isEventType(u"focus_lost"));
    QVERIFY(!isEventType(u"focusLost"));
}

void TestProctoringClient::resolveBaseUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // Rows for the default host are built from ConfigManager's default at run time rather than
    // spelled out.
    const QString defaultUrl = ConfigManager::defaultProctoringUrl();
    QString defaultHostOnly = defaultUrl;
    // Drops the last character, the trailing slash the "with slash" row expects, so the "without
    // path" row checks that the client adds it back.
    defaultHostOnly.chop(1);
    QString defaultHostUpper = defaultHostOnly;
    // Only the host is upper-cased; the expected value keeps the capitals and only gains a slash,
    // so the default host is recognised regardless of case and left as written.
    defaultHostUpper.replace(QUrl(defaultUrl).host(), QUrl(defaultUrl).host().toUpper());

    // A https base gets index.php appended after a slash unless it already ends in index.php; the
    // scheme is recognised in capitals and blanks are trimmed.
    QTest::addRow("https other host, trailing slash") << "https://proctor.other.example/api/"
                                                      << "https://proctor.other.example/api/index.php";
    QTest::addRow("https other host, no slash") << "https://proctor.other.example/api"
                                                << "https://proctor.other.example/api/index.php";
    QTest::addRow("https other host, ends in index.php") << "https://proctor.other.example/index.php"
                                                         << "https://proctor.other.example/index.php";
    QTest::addRow("HTTPS scheme in capitals") << "HTTPS://proctor.other.example/"
                                              << "HTTPS://proctor.other.example/index.php";
    QTest::addRow("surrounding blanks") << "  https://a.example/  "
                                        << "https://a.example/index.php";
    QTest::addRow("default host without path") << defaultHostOnly << defaultUrl;
    QTest::addRow("default host with slash") << defaultUrl << defaultUrl;
    QTest::addRow("default host in capitals") << defaultHostUpper << defaultHostUpper + QLatin1Char('/');
    QTest::addRow("localhost over http") << "http://localhost:8080"
                                         << "http://localhost:8080/index.php";
    QTest::addRow("localhost, other scheme") << "ftp://LOCALHOST/x/"
                                             << "ftp://LOCALHOST/x/index.php";
    QTest::addRow("loopback ending in index.php") << "http://127.0.0.1:9/index.php"
                                                  << "http://127.0.0.1:9/index.php";
    // Plain http elsewhere resolves to empty, as does a host that only begins with the loopback
    // digits.
    QTest::addRow("plain http elsewhere") << "http://proctor.other.example/"
                                          << "";
    QTest::addRow("http on a look-alike of the loopback") << "http://127.0.0.1.evil.example/"
                                                          << "";
    QTest::addRow("nothing configured") << ""
                                        << "";
    // An address that does not parse is returned unchanged, so sending it fails visibly instead of
    // being rejected as insecure.
    QTest::addRow("unparsable, left to fail on sending") << "http://[::1/"
                                                         << "http://[::1/";
}

// Counts insecure_url_rejected records before resolving. A non-empty base that resolves to empty
// must add exactly one WARN record from the "proctor" component carrying the trimmed URL; every
// other row, including the empty base, adds none.
void TestProctoringClient::resolveBaseUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);

    ProctoringClient client;
    client.setBaseUrl(base);
    const qsizetype before = recordsNamed(QStringLiteral("insecure_url_rejected")).size();
    QCOMPARE(client.resolveBaseUrl(kCorr), expected);

    const QList<QJsonObject> rejected = recordsNamed(QStringLiteral("insecure_url_rejected"));
    if (expected.isEmpty() && !base.isEmpty()) {
        QCOMPARE(rejected.size(), before + 1);
        const QJsonObject record = rejected.last();
        QCOMPARE(record.value(QStringLiteral("lvl")).toString(), QStringLiteral("WARN"));
        QCOMPARE(record.value(QStringLiteral("comp")).toString(), QStringLiteral("proctor"));
        QCOMPARE(record.value(QStringLiteral("data")).toObject().value(QStringLiteral("url")).toString(),
                 base.trimmed());
    } else {
        QCOMPARE(rejected.size(), before);
    }
}

void TestProctoringClient::configManagerSuppliesBaseUrl()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // The file is given a loopback server address, yet both baseUrl() and resolveBaseUrl() below
    // give the default proctoring URL, so the proctoring address does not follow that server
    // entry.
    QVERIFY(testenv::writeServerConfig(path, QStringLiteral("http://127.0.0.1:1/")));
    ConfigManager config(nullptr, path);

    ProctoringClient client;
    client.setConfigManager(&config);
    QCOMPARE(client.baseUrl(), ConfigManager::defaultProctoringUrl());
    QCOMPARE(client.resolveBaseUrl(), ConfigManager::defaultProctoringUrl());

    // An explicit address set afterwards wins over the configuration.
    client.setBaseUrl(QStringLiteral("http://localhost:1"));
    QCOMPARE(client.resolveBaseUrl(), QStringLiteral("http://localhost:1/index.php"));
}

void TestProctoringClient::endpointUrl_data()
{
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The path goes after index.php and a leading slash on it is not doubled; a query on the base
    // moves behind the new path, e.g. index.php?tenant=a plus proctoring/events gives
    // index.php/proctoring/events?tenant=a.
    QTest::addRow("base ending in index.php") << "https://proctor.other.example/api/index.php"
                                              << "proctoring/events"
                                              << "https://proctor.other.example/api/index.php/proctoring/events";
    QTest::addRow("default host root") << ConfigManager::defaultProctoringUrl() << "proctoring/upload"
                                       << ConfigManager::defaultProctoringUrl() + QStringLiteral("proctoring/upload");
    QTest::addRow("leading slash on the path") << "http://127.0.0.1:9/index.php"
                                               << "/proctoring/events"
                                               << "http://127.0.0.1:9/index.php/proctoring/events";
    QTest::addRow("query kept") << "http://127.0.0.1:9/index.php?tenant=a"
                                << "proctoring/events"
                                << "http://127.0.0.1:9/index.php/proctoring/events?tenant=a";
}

void TestProctoringClient::endpointUrl()
{
    QFETCH(QString, resolved);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(ProctoringClient::endpointUrl(resolved, path).toString(), expected);
}

void TestProctoringClient::signatureMatchesOpenssl_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("message");

    QTest::addRow("short key") << kKey << QByteArray("attempt-1|1700000000000|abcdefghijklmnop|00ff");
    // HMAC-SHA256 works on 64-byte key blocks: a key of exactly one block is used as is, a longer
    // one is hashed first, and the non-ASCII key checks that both sides sign the same key bytes.
    QTest::addRow("key of exactly one block") << QString(64, QLatin1Char('k')) << QByteArray("payload");
    QTest::addRow("key longer than a block") << QString(100, QLatin1Char('z')) << QByteArray("payload");
    QTest::addRow("non-ASCII key") << QStringLiteral("clé-été") << QByteArray("{\"a\":1}");
}

void TestProctoringClient::signatureMatchesOpenssl()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, message);

    const QByteArray signature = ProctoringClient::sign(key, message);
    QCOMPARE(signature.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(signature)).hasMatch());
    QCOMPARE(signature, opensslHmac(key, message));
    // An empty key gives an empty signature, not an HMAC computed with an empty key.
    QCOMPARE(ProctoringClient::sign(QString(), message), QByteArray());
}

void TestProctoringClient::canonicalStrings()
{
    // eventBody is compact JSON with members in sorted order, the exact bytes that are hashed and
    // sent.
    const QByteArray body = R"({"correlation_id":"c","event_type":"focus_lost","payload":{"attemptId":"a"}})";
    QCOMPARE(ProctoringClient::eventBody(QStringLiteral("focus_lost"),
                                         {{QStringLiteral("attemptId"), QStringLiteral("a")}}, QStringLiteral("c")),
             body);
    // Event canonical string: attempt id, timestamp, nonce and the body's SHA-256 hex, joined by
    // '|'.
    QCOMPARE(ProctoringClient::eventCanonical(QStringLiteral("a"), "1700000000000", "abcdefghijklmnop", body),
             QByteArray("a|1700000000000|abcdefghijklmnop|") + sha256Hex(body));

    // Upload canonical string: name, size, meta hash, timestamp, nonce; without meta the hash
    // field is empty, giving "||", not the hash of an empty string.
    QCOMPARE(ProctoringClient::uploadCanonical(QStringLiteral("cam_1.jpg"), 1234, {}, "17", "NONCE"),
             QByteArray("cam_1.jpg|1234||17|NONCE"));
    const QByteArray meta = R"({"kind":"webcam"})";
    // A non-ASCII name is signed as its UTF-8 bytes.
    QCOMPARE(ProctoringClient::uploadCanonical(QStringLiteral("é.jpg"), 5, meta, "17", "N"),
             QStringLiteral("é.jpg").toUtf8() + "|5|" + sha256Hex(meta) + "|17|N");
    // Signed in the form the part header carries.
    QCOMPARE(ProctoringClient::uploadCanonical(QStringLiteral("a\"b\\c\n.jpg"), 1, {}, "17", "N"),
             QByteArray("a%22b%5Cc%0A.jpg|1||17|N"));
}

void TestProctoringClient::nonceShape()
{
    QSet<QByteArray> seen;
    // 200 calls must all give 16 ASCII letters or digits and no repeat; a repeat makes the set
    // smaller than 200.
    const QRegularExpression shape(QStringLiteral("^[a-zA-Z0-9]{16}$"));
    for (int i = 0; i < 200; ++i) {
        const QByteArray nonce = ProctoringClient::makeNonce();
        QVERIFY2(shape.match(QString::fromLatin1(nonce)).hasMatch(), nonce.constData());
        seen.insert(nonce);
    }
    QCOMPARE(seen.size(), 200);
}

void TestProctoringClient::plainFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    // Only a single non-empty name component passes: no slash, backslash, drive prefix, control
    // character, "." or ".."; dots inside a name are allowed.
    QTest::addRow("capture name") << "cam_20240101_120000_123.jpg" << true;
    QTest::addRow("dots inside") << "screen..final.jpg" << true;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("dot") << "." << false;
    QTest::addRow("dot dot") << ".." << false;
    QTest::addRow("parent path") << "../escape.jpg" << false;
    QTest::addRow("sub path") << "a/b.jpg" << false;
    QTest::addRow("backslash") << "..\\escape.jpg" << false;
    QTest::addRow("absolute") << "/tmp/escape.jpg" << false;
    QTest::addRow("drive") << "C:escape.jpg" << false;
    QTest::addRow("control") << "a\nb.jpg" << false;
}

void TestProctoringClient::plainFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(ProctoringClient::isPlainFileName(name), plain);
}

void TestProctoringClient::eventAttemptId_data()
{
    QTest::addColumn<QString>("clientAttempt");
    QTest::addColumn<QString>("payloadAttempt");
    QTest::addColumn<QString>("expectedAttempt");

    // Covers each pairing of a client attempt id and a payload attempt id; the payload's own value
    // always wins, and the client's fills in only when the payload has none.
    QTest::addRow("payload keeps its own") << "client-attempt"
                                           << "payload-attempt"
                                           << "payload-attempt";
    QTest::addRow("client adds its own") << "client-attempt"
                                         << ""
                                         << "client-attempt";
    QTest::addRow("payload only") << ""
                                  << "payload-attempt"
                                  << "payload-attempt";
    QTest::addRow("neither") << ""
                             << ""
                             << "";
}

void TestProctoringClient::eventAttemptId()
{
    QFETCH(QString, clientAttempt);
    QFETCH(QString, payloadAttempt);
    QFETCH(QString, expectedAttempt);

    auto client = makeClient(clientAttempt);
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    QJsonObject payload{{QStringLiteral("examId"), QStringLiteral("7")}, {QStringLiteral("count"), 2}};
    if (!payloadAttempt.isEmpty())
        payload.insert(QStringLiteral("attemptId"), payloadAttempt);
    client->sendEvent(QStringLiteral("focus_lost"), payload, kCorr);

    // The spy's arguments are event type, correlation id and success; QTRY waits on the event loop
    // until the reply has come back.
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(spy.at(0).at(1).toString(), kCorr);
    QCOMPARE(spy.at(0).at(2).toBool(), true);

    // The server records each request before answering, so the single request is already captured
    // once the signal has fired.
    QCOMPARE(m_capture.requests().size(), 1);
    const CaptureServer::Request& request = m_capture.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/index.php/proctoring/events"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("x-correlation-id"), kCorr.toUtf8());
    QVERIFY(request.headers.value("x-client-time").toLongLong() > 0);
    // Authentication travels in X-Signature, never in an Authorization header.
    QVERIFY(!request.headers.contains("authorization"));

    // The body is compact JSON with sorted members, exactly as signed.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Re-serialising the parsed body compactly must give the same bytes, which holds only if the
    // client sent compact JSON with sorted members, the form that was hashed.
    QCOMPARE(QJsonDocument(body).toJson(QJsonDocument::Compact), request.body);
    QCOMPARE(body.value(QStringLiteral("event_type")).toString(), QStringLiteral("focus_lost"));
    QCOMPARE(body.value(QStringLiteral("correlation_id")).toString(), kCorr);
    const QJsonObject sentPayload = body.value(QStringLiteral("payload")).toObject();
    QCOMPARE(sentPayload.value(QStringLiteral("examId")).toString(), QStringLiteral("7"));
    QCOMPARE(sentPayload.contains(QStringLiteral("attemptId")), !expectedAttempt.isEmpty());
    QCOMPARE(sentPayload.value(QStringLiteral("attemptId")).toString(), expectedAttempt);

    const QByteArray signature = request.headers.value("x-signature");
    // Without any attempt id the body alone is signed and no X-Timestamp or X-Nonce is sent. With
    // one, the canonical string is attempt, timestamp, nonce and body hash, and the timestamp
    // equals X-Client-Time.
    if (expectedAttempt.isEmpty()) {
        QVERIFY(!request.headers.contains("x-timestamp"));
        QVERIFY(!request.headers.contains("x-nonce"));
        QCOMPARE(signature, qtHmac(kKey, request.body));
    } else {
        const QByteArray ts = request.headers.value("x-timestamp");
        const QByteArray nonce = request.headers.value("x-nonce");
        QCOMPARE(ts, request.headers.value("x-client-time"));
        QCOMPARE(nonce.size(), 16);
        const QByteArray canonical = expectedAttempt.toUtf8() + '|' + ts + '|' + nonce + '|' + sha256Hex(request.body);
        QCOMPARE(signature, qtHmac(kKey, canonical));
    }
}

void TestProctoringClient::sameBodySignedTwiceDiffers()
{
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    const QJsonObject payload{{QStringLiteral("examId"), QStringLiteral("7")}};
    client->sendEvent(QStringLiteral("exam_finish"), payload, kCorr);
    client->sendEvent(QStringLiteral("exam_finish"), payload, kCorr);
    QTRY_COMPARE(spy.size(), 2);

    const auto& requests = m_capture.requests();
    QCOMPARE(requests.size(), 2);
    // Identical bodies still get different nonces and therefore different signatures, so one
    // captured request cannot stand for another.
    QCOMPARE(requests[0].body, requests[1].body);
    QVERIFY(requests[0].headers.value("x-nonce") != requests[1].headers.value("x-nonce"));
    QVERIFY(requests[0].headers.value("x-signature") != requests[1].headers.value("x-signature"));

    // Without a key the headers are still there, with an empty signature.
    client->setSigningKey(QString());
    client->sendEvent(QStringLiteral("exam_finish"), payload, kCorr);
    QTRY_COMPARE(spy.size(), 3);
    // Both spellings are accepted because the test does not pin whether an empty header value is
    // written with a space after the colon.
    QVERIFY(m_capture.requests().last().rawHeaders.contains("\r\nX-Signature: \r\n") ||
            m_capture.requests().last().rawHeaders.contains("\r\nX-Signature:\r\n"));
}

void TestProctoringClient::emptyCorrelationIdHeaderIsSent()
{
    auto client = makeClient();
    QSignalSpy events(client.get(), &ProctoringClient::eventIngested);
    QSignalSpy media(client.get(), &ProctoringClient::mediaUploaded);
    // An empty correlation id must still produce the header, with an empty value, on both the
    // event and the upload.
    client->sendEvent(QStringLiteral("exam_finish"), {}, QString());
    client->uploadMedia("jpeg", QStringLiteral("cam_e.jpg"), QStringLiteral("image/jpeg"), QString(), {}, false);
    QTRY_COMPARE(events.size(), 1);
    QTRY_COMPARE(media.size(), 1);

    QCOMPARE(m_capture.requests().size(), 2);
    for (const CaptureServer::Request& request : m_capture.requests()) {
        QVERIFY2(request.headers.contains("x-correlation-id"), request.target.constData());
        QCOMPARE(request.headers.value("x-correlation-id"), QByteArray());
    }
}

void TestProctoringClient::eventRejectedIsReported()
{
    // A 401 answer gives success false and an eventRejected record holding the correlation id, the
    // event type, the status, the server's reply body and a non-empty error text.
    m_capture.setStatus(401);
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    client->sendEvent(QStringLiteral("key_press"), {}, kCorr);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(2).toBool(), false);

    const QJsonObject record = recordsNamed(QStringLiteral("eventRejected")).last();
    QCOMPARE(record.value(QStringLiteral("corr")).toString(), kCorr);
    const QJsonObject data = record.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("event")).toString(), QStringLiteral("key_press"));
    QCOMPARE(data.value(QStringLiteral("http")).toInt(), 401);
    QCOMPARE(data.value(QStringLiteral("reply")).toString(), QStringLiteral("{\"error\":\"refused\"}"));
    QVERIFY(!data.value(QStringLiteral("error")).toString().isEmpty());
}

// A 3xx would turn the POST into a GET elsewhere and carry the signature
// along; it is neither followed nor taken for a delivery.
void TestProctoringClient::redirectIsNotFollowed()
{
    m_capture.setStatus(302);
    // The Location points back at this same server, so a followed redirect would show up as a
    // captured request for "elsewhere".
    m_capture.setLocation(m_capture.baseUrl().toUtf8() + "elsewhere");
    auto client = makeClient(QStringLiteral("attempt-1"));
    QSignalSpy events(client.get(), &ProctoringClient::eventIngested);
    QSignalSpy media(client.get(), &ProctoringClient::mediaUploaded);

    client->sendEvent(QStringLiteral("focus_lost"), {}, kCorr);
    client->uploadMedia("jpeg", QStringLiteral("cam_r.jpg"), QStringLiteral("image/jpeg"), kCorr, {}, true);
    QTRY_COMPARE(events.size(), 1);
    QTRY_COMPARE(media.size(), 1);
    // Cleared at once because init() does not reset the Location header for later tests.
    m_capture.setLocation({});

    QCOMPARE(events.at(0).at(2).toBool(), false);
    // A 3xx counts as a failure: the event reports false, and the upload, asked to spool, lands in
    // the spool.
    QCOMPARE(media.at(0).at(3).toBool(), false);
    QCOMPARE(spoolFiles(), QStringList{QStringLiteral("cam_r.jpg")});
    // Gives a redirect that was wrongly followed one more turn to reach the server before the
    // requests are counted.
    QCoreApplication::processEvents();
    QCOMPARE(m_capture.requests().size(), 2);
    for (const CaptureServer::Request& request : m_capture.requests())
        QVERIFY(!request.target.contains("elsewhere"));
    QCOMPARE(recordsNamed(QStringLiteral("eventRejected"))
                 .last()
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("http")),
             QJsonValue(302));
}

void TestProctoringClient::insecureBaseSendsNothing()
{
    ProctoringClient client;
    // Plain http on a non-loopback host resolves to empty, so nothing may be sent.
    client.setBaseUrl(QStringLiteral("http://proctor.other.example/"));
    QSignalSpy events(&client, &ProctoringClient::eventIngested);
    QSignalSpy media(&client, &ProctoringClient::mediaUploaded);

    client.sendEvent(QStringLiteral("focus_lost"), {}, kCorr);
    client.uploadMedia("jpeg", QStringLiteral("cam_a.jpg"), QStringLiteral("image/jpeg"), kCorr, {}, true);

    QCOMPARE(media.size(), 1); // reported at once, before any event loop turn
    QCOMPARE(media.at(0).at(3).toBool(), false);
    QCOMPARE(spoolFiles(), QStringList{QStringLiteral("cam_a.jpg")});
    QCoreApplication::processEvents();
    // The refused event emits no eventIngested at all, even after the loop turn, while the upload
    // was reported and spooled.
    QCOMPARE(events.size(), 0);
    QVERIFY(m_capture.requests().isEmpty());

    // An address that does not even parse is tried and fails visibly instead of vanishing.
    client.setBaseUrl(QStringLiteral("http://[::1/"));
    client.sendEvent(QStringLiteral("focus_lost"), {}, kCorr);
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(events.at(0).at(2).toBool(), false);
}

void TestProctoringClient::uploadWithoutMeta()
{
    // Uploads go to /index.php/proctoring/upload as multipart: the media part with filename and
    // type, then the correlation_id part without a type.
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    const QByteArray jpeg("\xFF\xD8\xFF\xE0 not really a picture \xFF\xD9", 27);
    client->uploadMedia(jpeg, QStringLiteral("cam_1.jpg"), QStringLiteral("image/jpeg"), kCorr, {}, true);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("cam_1.jpg"));
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("image/jpeg"));
    QCOMPARE(spy.at(0).at(2).toString(), kCorr);
    QCOMPARE(spy.at(0).at(3).toBool(), true);

    const CaptureServer::Request& request = m_capture.requests().first();
    QCOMPARE(request.target, QByteArray("/index.php/proctoring/upload"));
    QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data"));

    const QList<MultipartPart> parts = parseMultipart(request);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[0].headers.value("content-disposition"),
             QByteArray("form-data; name=media; filename=\"cam_1.jpg\""));
    QCOMPARE(parts[0].headers.value("content-type"), QByteArray("image/jpeg"));
    QCOMPARE(parts[0].body, jpeg);
    QCOMPARE(parts[1].headers.value("content-disposition"), QByteArray("form-data; name=correlation_id"));
    QVERIFY(!parts[1].headers.contains("content-type"));
    QCOMPARE(parts[1].body, kCorr.toUtf8());

    const QByteArray ts = request.headers.value("x-timestamp");
    const QByteArray nonce = request.headers.value("x-nonce");
    // 27 is the byte count of the jpeg array as built above, and the empty third field means no
    // meta.
    const QByteArray canonical = "cam_1.jpg|27||" + ts + '|' + nonce;
    QCOMPARE(request.headers.value("x-signature"), qtHmac(kKey, canonical));
    // A delivered upload leaves nothing in the spool, even though it was asked to spool on
    // failure.
    QVERIFY(spoolFiles().isEmpty());
}

void TestProctoringClient::uploadWithMetaAndOpensslSignature()
{
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    const QJsonObject meta{{QStringLiteral("kind"), QStringLiteral("webcam")},
                           {QStringLiteral("attemptId"), QStringLiteral("attempt-1")}};
    // No media type is given, so the media part carries no Content-Type; the meta goes third as
    // compact JSON, and its hash joins the canonical string.
    client->uploadMedia(QByteArray(5000, 'x'), QStringLiteral("screen_1.jpg"), QString(), kCorr, meta, false);
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(3).toBool(), true);

    const CaptureServer::Request& request = m_capture.requests().first();
    const QList<MultipartPart> parts = parseMultipart(request);
    QCOMPARE(parts.size(), 3);
    QVERIFY(!parts[0].headers.contains("content-type")); // no media type given
    QCOMPARE(parts[0].body.size(), 5000);
    QCOMPARE(parts[2].headers.value("content-disposition"), QByteArray("form-data; name=meta"));
    QCOMPARE(parts[2].headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(parts[2].body, QJsonDocument(meta).toJson(QJsonDocument::Compact));

    // Rebuild the canonical string from what travelled and check it with openssl.
    const QByteArray canonical = "screen_1.jpg|5000|" + sha256Hex(parts[2].body) + '|' +
                                 request.headers.value("x-timestamp") + '|' + request.headers.value("x-nonce");
    QCOMPARE(request.headers.value("x-signature"), opensslHmac(kKey, canonical));
}

void TestProctoringClient::hostileFileNameStaysInsideItsHeader()
{
    auto client = makeClient();
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    // The name tries to close the quoted filename and inject a header line and a blank line; each
    // quote, CR, LF and backslash must come out percent-encoded.
    const QString hostile = QStringLiteral("a\".jpg\r\nContent-Type: text/html\r\n\r\nX\\");
    client->uploadMedia("data", hostile, QStringLiteral("image/jpeg"), kCorr, {}, false);
    QTRY_COMPARE(spy.size(), 1);

    const QList<MultipartPart> parts = parseMultipart(m_capture.requests().first());
    QCOMPARE(parts.size(), 2);
    // One CRLF inside the raw headers means exactly two header lines, so nothing was injected.
    QCOMPARE(parts[0].rawHeaders.count("\r\n"), 1); // still exactly two header lines
    QCOMPARE(parts[0].headers.value("content-disposition"),
             QByteArray("form-data; name=media; filename=\"a%22.jpg%0D%0AContent-Type: text/html%0D%0A%0D%0AX%5C\""));
    QCOMPARE(parts[0].headers.value("content-type"), QByteArray("image/jpeg"));
    QCOMPARE(parts[0].body, QByteArray("data"));
}

void TestProctoringClient::unreachableUploadIsSpooled()
{
    // A port nothing listens on: the transfer fails and the photo waits in the spool.
    const ClosedPort closed;
    const quint16 port = closed.port();
    // A zero port would mean no closed port could be found, so the test stops here.
    QVERIFY(port > 0);

    ProctoringClient client;
    client.setBaseUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    client.setSigningKey(kKey);
    QSignalSpy spy(&client, &ProctoringClient::mediaUploaded);
    // Only the upload asked to spool is kept, byte for byte; the other one is logged as
    // mediaRejected.
    client.uploadMedia("jpeg-bytes", QStringLiteral("cam_2.jpg"), QStringLiteral("image/jpeg"), kCorr, {}, true);
    client.uploadMedia("other-bytes", QStringLiteral("cam_3.jpg"), QStringLiteral("image/jpeg"), kCorr, {}, false);
    QTRY_COMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(3).toBool(), false);
    QCOMPARE(spy.at(1).at(3).toBool(), false);

    QCOMPARE(spoolFiles(), QStringList{QStringLiteral("cam_2.jpg")});
    QFile spooled(QDir(ProctoringClient::spoolDirectory()).filePath(QStringLiteral("cam_2.jpg")));
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    QCOMPARE(spooled.readAll(), QByteArray("jpeg-bytes"));

    const QJsonObject rejected = recordsNamed(QStringLiteral("mediaRejected")).last();
    QCOMPARE(rejected.value(QStringLiteral("data")).toObject().value(QStringLiteral("file")).toString(),
             QStringLiteral("cam_3.jpg"));
    const QJsonObject spooledRecord =
        recordsNamed(QStringLiteral("mediaSpooled")).last().value(QStringLiteral("data")).toObject();
    QCOMPARE(spooledRecord.value(QStringLiteral("file")).toString(), QStringLiteral("cam_2.jpg"));
    // 10 is the length of "jpeg-bytes", the spooled content.
    QCOMPARE(spooledRecord.value(QStringLiteral("bytes")).toInt(), 10);
}

void TestProctoringClient::spoolKeepsAtMostHundredFiles()
{
    ProctoringClient client; // no address at all: every upload goes to the spool
    for (int i = 1; i <= 100; ++i)
        client.uploadMedia(QByteArray::number(i), QStringLiteral("cam_%1.jpg").arg(i), {}, kCorr, {}, true);
    QCOMPARE(spoolFiles().size(), 100);

    // At 100 files the incoming upload is the one dropped, not the oldest: cam_1 stays and cam_101
    // never appears.
    client.uploadMedia("101", QStringLiteral("cam_101.jpg"), {}, kCorr, {}, true);
    const QStringList files = spoolFiles();
    QCOMPARE(files.size(), 100);
    QVERIFY(!files.contains(QStringLiteral("cam_101.jpg")));
    QVERIFY(files.contains(QStringLiteral("cam_1.jpg")));

    const QJsonObject full = recordsNamed(QStringLiteral("spoolFull")).last();
    QCOMPARE(full.value(QStringLiteral("lvl")).toString(), QStringLiteral("WARN"));
    // The spoolFull WARN record carries exactly the limit and the dropped name, with no other data
    // members.
    QCOMPARE(full.value(QStringLiteral("data")).toObject(),
             QJsonObject({{QStringLiteral("max"), 100}, {QStringLiteral("dropped"), QStringLiteral("cam_101.jpg")}}));
}

void TestProctoringClient::hostileNamesNeverLeaveTheSpool_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("parent directory") << "../escaped.jpg";
    QTest::addRow("deep parent") << "../../../escaped.jpg";
    QTest::addRow("backslash parent") << "..\\escaped.jpg";
    // An absolute path into m_outside, so an escape would leave a file that the test can look for.
    QTest::addRow("absolute") << m_outside.filePath(QStringLiteral("escaped.jpg"));
    QTest::addRow("dot dot") << "..";
    QTest::addRow("empty") << "";
}

void TestProctoringClient::hostileNamesNeverLeaveTheSpool()
{
    QFETCH(QString, name);
    // The data location is listed before and compared after, so an entry created there by an
    // escaping name shows up.
    const QDir dataDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    const QStringList dataBefore = dataDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const qsizetype rejectedBefore = recordsNamed(QStringLiteral("spoolNameRejected")).size();

    ProctoringClient client;
    QSignalSpy spy(&client, &ProctoringClient::mediaUploaded);
    client.uploadMedia("evil", name, QStringLiteral("image/jpeg"), kCorr, {}, true);
    // QCOMPARE rather than QTRY: a rejected name is reported with false before the call returns.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(3).toBool(), false);

    QVERIFY(spoolFiles().isEmpty());
    QCOMPARE(dataDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), dataBefore);
    QVERIFY(!QFile::exists(m_outside.filePath(QStringLiteral("escaped.jpg"))));
    const QList<QJsonObject> rejected = recordsNamed(QStringLiteral("spoolNameRejected"));
    // Each rejected name adds exactly one WARN spoolNameRejected record.
    QCOMPARE(rejected.size(), rejectedBefore + 1);
    QCOMPARE(rejected.last().value(QStringLiteral("lvl")).toString(), QStringLiteral("WARN"));
}

void TestProctoringClient::purgeCountsRemovedFiles()
{
    // init() has already purged, so nothing is removed and the count is 0.
    QCOMPARE(ProctoringClient::purgeSpool(), 0);
    const qsizetype purgedBefore = recordsNamed(QStringLiteral("spoolPurged")).size();

    ProctoringClient client;
    for (int i = 0; i < 3; ++i)
        client.uploadMedia("x", QStringLiteral("cam_p%1.jpg").arg(i), {}, kCorr, {}, true);
    QCOMPARE(spoolFiles().size(), 3);

    // purgeSpool returns the number of files removed and writes one INFO spoolPurged record
    // carrying that number.
    QCOMPARE(ProctoringClient::purgeSpool(), 3);
    QVERIFY(spoolFiles().isEmpty());
    const QList<QJsonObject> purged = recordsNamed(QStringLiteral("spoolPurged"));
    QCOMPARE(purged.size(), purgedBefore + 1);
    QCOMPARE(purged.last().value(QStringLiteral("lvl")).toString(), QStringLiteral("INFO"));
    QCOMPARE(purged.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("files")).toInt(), 3);

    // Nothing left: no second record.
    QCOMPARE(ProctoringClient::purgeSpool(), 0);
    QCOMPARE(recordsNamed(QStringLiteral("spoolPurged")).size(), purgedBefore + 1);
}

QTEST_GUILESS_MAIN(TestProctoringClient)
#include "tst_proctoringclient.moc"
