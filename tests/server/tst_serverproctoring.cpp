/*
 * Tests a reference server's proctoring endpoints end to end over HTTP. Events go out as compact
 * JSON with X-Timestamp, X-Nonce and X-Signature headers, signed with HMAC-SHA256 over
 * "attempt|timestamp|nonce|sha256(body)". Uploads are multipart and signed over
 * "fileName|size|sha256(meta)|timestamp|nonce". initTestCase logs in for the proctoring key, opens
 * a session on exam 3 and binds a fresh attempt to it; most later slots reuse that attempt and
 * session. Each check counts the rows in the server's "events", "media", "results" or "sessions"
 * listings before and after a request, so a refused request must leave the counts unchanged.
 */
#include "support/TestCerts.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

#include <limits>

// The proctoring service of the reference server: signed events and media
// uploads are stored; forged, altered, replayed, stale or unattributable
// requests are refused.
class TestServerProctoring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startEventBindsAttempt();
    void eventAddressForms_data();
    void eventAddressForms();
    void eventRefusals_data();
    void eventRefusals();
    void uploadAccepted_data();
    void uploadAccepted();
    void uploadRefusals_data();
    void uploadRefusals();
    void hugeUploadIsCutOff();
    void hostileFileNameStaysInStore();
    void sessionBindsOneAttempt();
    void abortedSessionTakesNothing();
    void submittedSessionTakesReportsOnly();
    void endReportStoredOnce_data();
    void endReportStoredOnce();
    void eventBeforeAnyAttempt_data();
    void eventBeforeAnyAttempt();

private:
    // Posts the "exam_start" that ties m_attempt to m_session; every later event for m_attempt
    // depends on this binding.
    void bindAttempt();
    // Opens an exam session on one exam; returns its token and fills its id.
    QString openSession(int examId, qint64* sessionId);
    TestServer::RawReply sendStart(const QString& attemptId, const QString& sessionToken);
    TestServer::RawReply sendReport(const QString& attemptId);
    // A session on one exam whose attempt is bound by its "exam_start".
    struct BoundSession {
        QString token;
        qint64 id = 0;
        QString attempt;
    };
    BoundSession openBoundSession(int examId);
    // Status of an exam API call naming the session in its body.
    int sessionCall(const QString& endpoint, const QString& sessionToken, QJsonObject body = {});
    int uploadStatus(const QString& attemptId);
    QJsonObject sessionRow(qint64 sessionId);
    int stored(const QString& what);
    // Each empty field makes postEvent leave out the matching header, so Signature{} sends an
    // unsigned request.
    struct Signature {
        QByteArray ts, nonce, signature;
    };
    static QByteArray nonce();
    static QByteArray hmac(const QByteArray& key, const QByteArray& message);
    static QByteArray eventBody(const QString& type, const QJsonObject& payload);
    Signature signEvent(const QByteArray& key, const QString& attemptId, const QByteArray& body, qint64 skewMs = 0);
    Signature signEventAt(const QByteArray& key, const QString& attemptId, const QByteArray& body,
                          const QByteArray& ts);
    TestServer::RawReply postEvent(const QString& path, const QByteArray& body, const Signature& s);
    TestServer::RawReply upload(const QString& path, const QByteArray& data, const QByteArray& fileName,
                                const QByteArray& type, const QJsonObject& meta, const QByteArray& key);

    TestServer m_server;
    // The proctoring key handed out at login, used as the HMAC key for both events and uploads.
    QByteArray m_key;
    QString m_token;
    qint64 m_accountId = 0;
    // The attempt bound in initTestCase; the slots that report or upload for the shared session
    // use it.
    QString m_attempt;
    QString m_session;
    qint64 m_sessionId = 0;
};

QByteArray TestServerProctoring::nonce()
{
    // The 62 letters and digits, followed by the terminating NUL that bounded(62) never reaches.
    static const char table[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray out;
    // Draws 16 characters, so two calls almost never repeat; replay tests rely on each signature
    // carrying a new nonce.
    for (int i = 0; i < 16; ++i)
        out += table[QRandomGenerator::global()->bounded(62)];
    return out;
}

QByteArray TestServerProctoring::hmac(const QByteArray& key, const QByteArray& message)
{
    // Lowercase hex of HMAC-SHA256, always 64 characters, which is the length the openssl
    // cross-check expects.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

QByteArray TestServerProctoring::eventBody(const QString& type, const QJsonObject& payload)
{
    // The exact bytes returned here are both sent and hashed into the signature, so any change
    // after signing breaks the digest. The correlation id matches the X-Correlation-Id header
    // postEvent sends.
    return QJsonDocument(QJsonObject{{QStringLiteral("event_type"), type},
                                     {QStringLiteral("payload"), payload},
                                     {QStringLiteral("correlation_id"), QStringLiteral("corr-proctoring")}})
        .toJson(QJsonDocument::Compact);
}

TestServerProctoring::Signature TestServerProctoring::signEvent(const QByteArray& key, const QString& attemptId,
                                                                const QByteArray& body, qint64 skewMs)
{
    // The timestamp is decimal milliseconds since the epoch plus skewMs; a skew of -360000 yields
    // a timestamp six minutes old.
    return signEventAt(key, attemptId, body, QByteArray::number(QDateTime::currentMSecsSinceEpoch() + skewMs));
}

TestServerProctoring::Signature TestServerProctoring::signEventAt(const QByteArray& key, const QString& attemptId,
                                                                  const QByteArray& body, const QByteArray& ts)
{
    Signature s;
    s.ts = ts;
    s.nonce = nonce();
    // With an empty attempt id the canonical string starts with '|'. Each call draws a new nonce,
    // so signing the same body twice gives two different, individually valid signatures.
    const QByteArray canonical = attemptId.toUtf8() + '|' + s.ts + '|' + s.nonce + '|' +
                                 QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    s.signature = hmac(key, canonical);
    return s;
}

TestServer::RawReply TestServerProctoring::postEvent(const QString& path, const QByteArray& body, const Signature& s)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"},
                                                 {"X-Correlation-Id", "corr-proctoring"}};
    // Headers are added only when present, which lets the tests send partial sets such as a
    // signature with no timestamp or nonce.
    if (!s.ts.isEmpty())
        headers.append({"X-Timestamp", s.ts});
    if (!s.nonce.isEmpty())
        headers.append({"X-Nonce", s.nonce});
    if (!s.signature.isEmpty())
        headers.append({"X-Signature", s.signature});
    return m_server.raw("POST", m_server.url(path), body, headers);
}

TestServer::RawReply TestServerProctoring::upload(const QString& path, const QByteArray& data,
                                                  const QByteArray& fileName, const QByteArray& type,
                                                  const QJsonObject& meta, const QByteArray& key)
{
    // Laid out as the client lays out its uploads.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart media;
    media.setHeader(QNetworkRequest::ContentDispositionHeader,
                    QByteArray("form-data; name=media; filename=\"" + fileName + "\""));
    // An empty type leaves the media part without a Content-Type header.
    if (!type.isEmpty())
        media.setHeader(QNetworkRequest::ContentTypeHeader, type);
    media.setBody(data);
    multipart->append(media);
    QHttpPart correlation;
    correlation.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=correlation_id"));
    correlation.setBody("corr-proctoring");
    multipart->append(correlation);
    QByteArray metaBytes;
    // Without meta the part is omitted entirely, and its digest slot in the canonical string stays
    // empty.
    if (!meta.isEmpty()) {
        metaBytes = QJsonDocument(meta).toJson(QJsonDocument::Compact);
        QHttpPart metaPart;
        metaPart.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=meta"));
        metaPart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        metaPart.setBody(metaBytes);
        multipart->append(metaPart);
    }
    const QByteArray ts = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const QByteArray n = nonce();
    // For 200 data bytes named "photo.jpg" with no meta, this gives "photo.jpg|200||ts|nonce".
    const QByteArray canonical =
        fileName + '|' + QByteArray::number(data.size()) + '|' +
        (meta.isEmpty() ? QByteArray() : QCryptographicHash::hash(metaBytes, QCryptographicHash::Sha256).toHex()) +
        '|' + ts + '|' + n;
    // The timestamp and nonce are new for every upload, so repeated uploads are never replays of
    // each other.
    return m_server.raw("POST", m_server.url(path), multipart,
                        {{"X-Correlation-Id", "corr-proctoring"},
                         {"X-Timestamp", ts},
                         {"X-Nonce", n},
                         {"X-Signature", hmac(key, canonical)}});
}

void TestServerProctoring::initTestCase()
{
    // User data is isolated before the server starts, so the test does not touch the real profile.
    testenv::isolateUserData();
    QVERIFY(m_server.start());
    const QJsonObject login = m_server.login();
    m_key = login.value(QStringLiteral("proctoring_key")).toString().toUtf8();
    QVERIFY(!m_key.isEmpty());
    m_token = login.value(QStringLiteral("token")).toString();
    m_accountId = login.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInteger();
    QVERIFY(m_accountId > 0);
    // The session must exist before bindAttempt, because the "exam_start" payload carries its
    // token.
    m_session = openSession(3, &m_sessionId);
    QVERIFY(!m_session.isEmpty());
    m_attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bindAttempt();
}

void TestServerProctoring::cleanupTestCase()
{
    m_server.stop();
}

QString TestServerProctoring::openSession(int examId, qint64* sessionId)
{
    int status = 0;
    const QJsonObject answer = m_server.call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                             QJsonObject{{QStringLiteral("qcmId"), examId}}, m_token, &status);
    *sessionId = answer.value(QStringLiteral("sessionId")).toInteger();
    // Returns an empty token on any non-200 status; callers test for emptiness rather than the
    // status.
    return status == 200 ? answer.value(QStringLiteral("sessionToken")).toString() : QString();
}

TestServer::RawReply TestServerProctoring::sendStart(const QString& attemptId, const QString& sessionToken)
{
    const QByteArray body =
        eventBody(QStringLiteral("exam_start"), QJsonObject{{QStringLiteral("attemptId"), attemptId},
                                                            {QStringLiteral("sessionToken"), sessionToken}});
    return postEvent(QStringLiteral("proctoring/events"), body, signEvent(m_key, attemptId, body));
}

TestServer::RawReply TestServerProctoring::sendReport(const QString& attemptId)
{
    const QByteArray body =
        eventBody(QStringLiteral("exam_finish"), QJsonObject{{QStringLiteral("attemptId"), attemptId}});
    return postEvent(QStringLiteral("proctoring/events"), body, signEvent(m_key, attemptId, body));
}

TestServerProctoring::BoundSession TestServerProctoring::openBoundSession(int examId)
{
    BoundSession s;
    s.token = openSession(examId, &s.id);
    s.attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // On either failure, opening or starting, the result is a default BoundSession with an empty
    // token, which the callers check.
    if (s.token.isEmpty() || sendStart(s.attempt, s.token).status != 200)
        return {};
    return s;
}

int TestServerProctoring::sessionCall(const QString& endpoint, const QString& sessionToken, QJsonObject body)
{
    // body is taken by value, so the caller's object never gains the token; only the HTTP status
    // is kept.
    body.insert(QStringLiteral("sessionToken"), sessionToken);
    int status = 0;
    m_server.call(QStringLiteral("POST"), endpoint, body, m_token, &status);
    return status;
}

int TestServerProctoring::uploadStatus(const QString& attemptId)
{
    // A small fixed payload with a meta naming the attempt, so the status reflects only the
    // attempt's session state.
    return upload(QStringLiteral("proctoring/upload"), QByteArray::fromHex("ffd8ffe0") + QByteArray(100, 'z'),
                  "late.jpg", "image/jpeg", QJsonObject{{QStringLiteral("attemptId"), attemptId}}, m_key)
        .status;
}

QJsonObject TestServerProctoring::sessionRow(qint64 sessionId)
{
    // Linear search of the listing; no match gives an empty object, whose fields read back as
    // empty strings.
    const QJsonArray sessions = m_server.testGet(QStringLiteral("sessions")).toArray();
    for (const QJsonValue& s : sessions) {
        if (s.toObject().value(QStringLiteral("id")).toInteger() == sessionId)
            return s.toObject();
    }
    return {};
}

int TestServerProctoring::stored(const QString& what)
{
    // Counts the rows of one listing; callers compare counts before and after a request.
    return int(m_server.testGet(what).toArray().size());
}

void TestServerProctoring::bindAttempt()
{
    const QByteArray body =
        eventBody(QStringLiteral("exam_start"),
                  QJsonObject{{QStringLiteral("examId"), QStringLiteral("3")},
                              {QStringLiteral("attemptId"), m_attempt},
                              {QStringLiteral("sessionToken"), m_session},
                              {QStringLiteral("integrity"), QJsonObject{{QStringLiteral("ok"), true}}}});
    // Only the timestamp and nonce of this signature are kept; the HMAC itself is replaced by
    // openssl's below.
    Signature s = signEvent(m_key, m_attempt, body);
    // The signature is made by openssl here, independently of Qt's HMAC.
    const QByteArray canonical = m_attempt.toUtf8() + '|' + s.ts + '|' + s.nonce + '|' +
                                 QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    bool ok = false;
    const QByteArray out = TestCerts::openssl(
        {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hmac"), QString::fromUtf8(m_key)}, &ok,
        canonical);
    QVERIFY(ok);
    // openssl prints a label, a space and the hex digest; trimmed drops the newline and the last
    // space-separated field is the digest.
    s.signature = out.trimmed().split(' ').last();
    QCOMPARE(s.signature.size(), 64);

    // Sent through the "index.php/" address form, which also exercises that routing during setup.
    const auto reply = postEvent(QStringLiteral("index.php/proctoring/events"), body, s);
    QVERIFY2(reply.status == 200, reply.body.constData());
}

void TestServerProctoring::startEventBindsAttempt()
{
    // Relies on the bind event from initTestCase being the first row in the listing.
    const QJsonObject stored = m_server.testGet(QStringLiteral("events")).toArray().first().toObject();
    QCOMPARE(stored.value(QStringLiteral("type")).toString(), QStringLiteral("exam_start"));
    QCOMPARE(stored.value(QStringLiteral("attempt_id")).toString(), m_attempt);
    // The event is attributed to the logged-in account's e-mail, not taken from the body.
    QCOMPARE(stored.value(QStringLiteral("account")).toString(), TestServer::demoEmail());
    QCOMPARE(stored.value(QStringLiteral("payload")).toObject().value(QStringLiteral("examId")).toString(),
             QStringLiteral("3"));
    // The session row records which attempt it is bound to.
    QCOMPARE(sessionRow(m_sessionId).value(QStringLiteral("attempt_id")).toString(), m_attempt);

    // The session token is a secret: the event keeps its digest, and the
    // token itself is nowhere in the database.
    const QJsonObject payload = stored.value(QStringLiteral("payload")).toObject();
    QVERIFY(!payload.contains(QStringLiteral("sessionToken")));
    QCOMPARE(payload.value(QStringLiteral("sessionTokenSha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(m_session.toUtf8(), QCryptographicHash::Sha256).toHex()));
    // Scans the raw bytes of the database file and its "-wal" companion for the token, skipping
    // any file that cannot be opened.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(m_server.dbPath() + suffix);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QVERIFY2(!file.readAll().contains(m_session.toUtf8()), qPrintable(file.fileName()));
    }
}

void TestServerProctoring::eventAddressForms_data()
{
    QTest::addColumn<QString>("path");
    // Three address forms that must all route to the same event endpoint.
    QTest::addRow("path style") << QStringLiteral("proctoring/events");
    QTest::addRow("after index.php") << QStringLiteral("index.php/proctoring/events");
    QTest::addRow("endpoint query") << QStringLiteral("index.php?endpoint=proctoring/events");
}

void TestServerProctoring::eventAddressForms()
{
    QFETCH(QString, path);
    const int before = m_server.testGet(QStringLiteral("events")).toArray().size();
    const QByteArray body =
        eventBody(QStringLiteral("focus_lost"), QJsonObject{{QStringLiteral("attemptId"), m_attempt},
                                                            {QStringLiteral("examId"), QStringLiteral("3")},
                                                            {QStringLiteral("count"), 1}});
    const auto reply = postEvent(path, body, signEvent(m_key, m_attempt, body));
    QVERIFY2(reply.status == 200, reply.body.constData());
    // Exactly one new row per accepted event.
    QCOMPARE(m_server.testGet(QStringLiteral("events")).toArray().size(), before + 1);
}

void TestServerProctoring::eventRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    // Every refusal except malformed JSON is expected as 401.
    QTest::addRow("wrong key") << QStringLiteral("wrongKey") << 401;
    QTest::addRow("altered body") << QStringLiteral("altered") << 401;
    QTest::addRow("signature cut short") << QStringLiteral("truncated") << 401;
    QTest::addRow("replayed nonce") << QStringLiteral("replay") << 401;
    QTest::addRow("stale timestamp") << QStringLiteral("stale") << 401;
    QTest::addRow("future timestamp") << QStringLiteral("future") << 401;
    // Far enough that "now - timestamp" overflows a 64-bit integer.
    QTest::addRow("timestamp now - 2^63") << QStringLiteral("farPast") << 401;
    // These rows send the extreme 64-bit values directly as the timestamp.
    QTest::addRow("timestamp -2^63") << QStringLiteral("lowest") << 401;
    QTest::addRow("timestamp 2^63 - 1") << QStringLiteral("highest") << 401;
    QTest::addRow("unknown attempt") << QStringLiteral("unknownAttempt") << 401;
    QTest::addRow("no attempt id") << QStringLiteral("noAttempt") << 401;
    QTest::addRow("no signature headers") << QStringLiteral("unsigned") << 401;
    QTest::addRow("start with unknown session") << QStringLiteral("badSession") << 401;
    // A body that is not JSON is a 400, distinct from an authentication refusal.
    QTest::addRow("not json") << QStringLiteral("garbage") << 400;
}

void TestServerProctoring::eventRefusals()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    const int before = m_server.testGet(QStringLiteral("events")).toArray().size();
    // Defaults to a valid, signed "key_combo_blocked" event for the bound attempt; each kind
    // changes one thing below.
    QString attempt = m_attempt;
    QString type = QStringLiteral("key_combo_blocked");
    QJsonObject payload{{QStringLiteral("attemptId"), attempt}, {QStringLiteral("method"), QStringLiteral("Alt+Tab")}};
    // A well-formed signature for an attempt that was never bound.
    if (kind == QLatin1String("unknownAttempt")) {
        attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
        payload.insert(QStringLiteral("attemptId"), attempt);
    } else if (kind == QLatin1String("noAttempt")) {
        // Clearing attempt makes the canonical string start with '|'.
        payload.remove(QStringLiteral("attemptId"));
        attempt.clear();
    } else if (kind == QLatin1String("badSession")) {
        // A start event naming a session token the server never issued.
        attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
        type = QStringLiteral("exam_start");
        payload = QJsonObject{{QStringLiteral("attemptId"), attempt},
                              {QStringLiteral("sessionToken"), QStringLiteral("local_0000")}};
    }
    QByteArray body = eventBody(type, payload);
    // The stale and future rows put the timestamp six minutes before or after now, 360000 ms
    // either way.
    const qint64 skew = kind == QLatin1String("stale")    ? -6 * 60 * 1000
                        : kind == QLatin1String("future") ? 6 * 60 * 1000
                                                          : 0;
    Signature s = signEvent(kind == QLatin1String("wrongKey") ? QByteArray("another-key") : m_key, attempt, body, skew);
    if (kind == QLatin1String("farPast")) {
        // "now - timestamp" is then exactly 2^63 when both clocks read the
        // same millisecond: sweep the next few to meet the server's.
        for (int i = 0; i < 40; ++i) {
            // ts equals now + d - 2^63 for d = 0..3, and it cannot overflow because now is
            // positive. When the server's clock reads now + d, its difference is exactly 2^63. Ten
            // tries per offset, each with a new nonce, must all be refused.
            const qint64 ts = QDateTime::currentMSecsSinceEpoch() + i % 4 + std::numeric_limits<qint64>::min();
            QCOMPARE(postEvent(QStringLiteral("proctoring/events"), body,
                               signEventAt(m_key, attempt, body, QByteArray::number(ts)))
                         .status,
                     401);
        }
        // The request checked below uses a skew of -2^63 from the current time.
        s = signEvent(m_key, attempt, body, std::numeric_limits<qint64>::min());
    }
    if (kind == QLatin1String("lowest"))
        s = signEventAt(m_key, attempt, body, QByteArray::number(std::numeric_limits<qint64>::min()));
    if (kind == QLatin1String("highest"))
        s = signEventAt(m_key, attempt, body, QByteArray::number(std::numeric_limits<qint64>::max()));
    // The body-only form that eventBeforeAnyAttempt accepts, but here with the "key_combo_blocked"
    // type and no account.
    if (kind == QLatin1String("noAttempt"))
        s = Signature{{}, {}, hmac(m_key, body)}; // what the client sends without an attempt
    if (kind == QLatin1String("truncated"))
        s.signature.truncate(32); // a genuine prefix: only the length differs
    // "Alt+Tab" and "Alt+F4!" are both 7 bytes, so the body keeps its length and only its content
    // differs from what was signed.
    if (kind == QLatin1String("altered"))
        body.replace("Alt+Tab", "Alt+F4!");
    // Drops every signature header.
    if (kind == QLatin1String("unsigned"))
        s = Signature{};
    // The body is replaced after signing, so the expected 400 shows parsing is reported apart from
    // signature failure.
    if (kind == QLatin1String("garbage"))
        body = "{not json";
    int expected = before;
    // The first sending of the replay case is accepted and stored, so the expected count rises by
    // one before the identical copy is refused.
    if (kind == QLatin1String("replay")) {
        QCOMPARE(postEvent(QStringLiteral("proctoring/events"), body, s).status, 200);
        ++expected;
    }
    const auto reply = postEvent(QStringLiteral("proctoring/events"), body, s);
    QCOMPARE(reply.status, status);
    // A missing "success" reads as true here, so the check passes only when the server states
    // false explicitly.
    QCOMPARE(reply.json().value(QStringLiteral("success")).toBool(true), false);
    QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
    // The refused request itself adds no row.
    QCOMPARE(m_server.testGet(QStringLiteral("events")).toArray().size(), expected);
}

void TestServerProctoring::uploadAccepted_data()
{
    QTest::addColumn<QString>("path");
    // The same three address forms as for events, now for uploads.
    QTest::addRow("path style") << QStringLiteral("proctoring/upload");
    QTest::addRow("after index.php") << QStringLiteral("index.php/proctoring/upload");
    QTest::addRow("endpoint query") << QStringLiteral("index.php?endpoint=proctoring/upload");
}

void TestServerProctoring::uploadAccepted()
{
    QFETCH(QString, path);
    QByteArray jpeg;
    {
        // Encodes a real 64x48 image so the server's content check sees genuine image data.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "JPEG"));
    }
    const QJsonObject meta{{QStringLiteral("attemptId"), m_attempt},
                           {QStringLiteral("kind"), QStringLiteral("webcam")}};
    const auto reply = upload(path, jpeg, "webcam_20260101_120000.jpg", "image/jpeg", meta, m_key);
    QVERIFY2(reply.status == 200, reply.body.constData());
    // The newest media row is taken to be this upload.
    const QJsonObject stored = m_server.testGet(QStringLiteral("media")).toArray().last().toObject();
    QCOMPARE(stored.value(QStringLiteral("original_name")).toString(), QStringLiteral("webcam_20260101_120000.jpg"));
    QCOMPARE(stored.value(QStringLiteral("size")).toInt(), jpeg.size());
    QCOMPARE(stored.value(QStringLiteral("correlation_id")).toString(), QStringLiteral("corr-proctoring"));
    // The meta object is stored exactly as sent.
    QCOMPARE(stored.value(QStringLiteral("meta")).toObject(), meta);
    // The bytes are stored under uploads/ with the name the server chose, and must match what was
    // sent.
    QFile file(m_server.mediaDir() + QStringLiteral("/uploads/") + stored.value(QStringLiteral("file")).toString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), jpeg);
}

void TestServerProctoring::uploadRefusals_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("withMeta");
    // An empty key means the upload is signed with m_key.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("status");
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(200, 'x');
    // The declared type matches but the content does not, which the rows expect as 400.
    QTest::addRow("not a jpeg") << QByteArray(200, 'x') << QByteArray("image/jpeg") << true << QByteArray() << 400;
    QTest::addRow("jpeg sent as png") << jpeg << QByteArray("image/png") << true << QByteArray() << 400;
    // A type outside the accepted ones is 415, not 400.
    QTest::addRow("other type") << jpeg << QByteArray("text/plain") << true << QByteArray() << 415;
    // With no meta part the upload names no attempt and its canonical string has an empty digest
    // slot.
    QTest::addRow("no meta") << jpeg << QByteArray("image/jpeg") << false << QByteArray() << 401;
    QTest::addRow("wrong key") << jpeg << QByteArray("image/jpeg") << true << QByteArray("forged") << 401;
    // 8388608 + 102400 + 3 = 8491011 bytes, just over eight mebibytes.
    QTest::addRow("too large") << QByteArray::fromHex("ffd8ff") + QByteArray(8 * 1024 * 1024 + 100 * 1024, 'x')
                               << QByteArray("image/jpeg") << true << QByteArray() << 413;
}

void TestServerProctoring::uploadRefusals()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, type);
    QFETCH(bool, withMeta);
    QFETCH(QByteArray, key);
    QFETCH(int, status);
    const int before = m_server.testGet(QStringLiteral("media")).toArray().size();
    const QJsonObject meta = withMeta ? QJsonObject{{QStringLiteral("attemptId"), m_attempt}} : QJsonObject();
    const auto reply =
        upload(QStringLiteral("proctoring/upload"), data, "photo.jpg", type, meta, key.isEmpty() ? m_key : key);
    QCOMPARE(reply.status, status);
    // Each refusal carries an error message and stores nothing.
    QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
    QCOMPARE(m_server.testGet(QStringLiteral("media")).toArray().size(), before);
}

void TestServerProctoring::hugeUploadIsCutOff()
{
    const int before = m_server.testGet(QStringLiteral("media")).toArray().size();
    // 12582912 + 3 = 12582915 bytes.
    const QByteArray data = QByteArray::fromHex("ffd8ff") + QByteArray(12 * 1024 * 1024, 'x');
    const auto reply = upload(QStringLiteral("proctoring/upload"), data, "huge.jpg", "image/jpeg",
                              QJsonObject{{QStringLiteral("attemptId"), m_attempt}}, m_key);
    // Refused with 413, or cut off before the client could read it.
    QVERIFY2(reply.status == 413 || reply.error != QNetworkReply::NoError,
             QByteArray::number(reply.status).constData());
    QCOMPARE(m_server.testGet(QStringLiteral("media")).toArray().size(), before);
    // The server must still answer a login after cutting off the upload.
    QCOMPARE(m_server.login().value(QStringLiteral("success")).toBool(), true);
}

void TestServerProctoring::hostileFileNameStaysInStore()
{
    const QByteArray jpeg = QByteArray::fromHex("ffd8ffe0") + QByteArray(100, 'y');
    // Two parent-directory steps that would land outside the media directory if used as a path.
    const QByteArray name = "../../escaped-veltra-test.jpg";
    const auto reply = upload(QStringLiteral("proctoring/upload"), jpeg, name, "image/jpeg",
                              QJsonObject{{QStringLiteral("attemptId"), m_attempt}}, m_key);
    QCOMPARE(reply.status, 200);
    const QJsonObject stored = m_server.testGet(QStringLiteral("media")).toArray().last().toObject();
    // The name as sent is kept only as recorded data.
    QCOMPARE(stored.value(QStringLiteral("original_name")).toString(), QString::fromUtf8(name));
    // Server-chosen names: 8 digits, a dash, 6 digits, a dash, 16 lowercase hex characters, then
    // ".jpg".
    static const QRegularExpression generated(QStringLiteral("^[0-9]{8}-[0-9]{6}-[0-9a-f]{16}\\.jpg$"));
    QVERIFY(generated.match(stored.value(QStringLiteral("file")).toString()).hasMatch());
    const QDir media(m_server.mediaDir());
    // Neither resolution of the hostile name, from the media root or from uploads/, may exist as a
    // file.
    QVERIFY(!QFile::exists(media.absoluteFilePath(QString::fromUtf8(name))));
    QVERIFY(!QFile::exists(media.absoluteFilePath(QStringLiteral("uploads/") + QString::fromUtf8(name))));
}

void TestServerProctoring::sessionBindsOneAttempt()
{
    // A second start on a bound session would move its reports to another attempt.
    const int events = stored(QStringLiteral("events"));
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A second start on the already bound m_session is a conflict, 409, and stores nothing.
    QCOMPARE(sendStart(other, m_session).status, 409);
    QCOMPARE(stored(QStringLiteral("events")), events);
    QCOMPARE(sessionRow(m_sessionId).value(QStringLiteral("attempt_id")).toString(), m_attempt);
    // The other attempt never got bound, so its report fails authentication rather than
    // conflicting.
    QCOMPARE(sendReport(other).status, 401); // never bound
    // The bound attempt goes on reporting.
    QCOMPARE(sendReport(m_attempt).status, 200);
}

void TestServerProctoring::abortedSessionTakesNothing()
{
    // Exam 1 gets its own session so aborting it does not disturb the shared one.
    const BoundSession session = openBoundSession(1);
    QVERIFY(!session.token.isEmpty());
    QCOMPARE(sessionCall(QStringLiteral("exam/abort"), session.token), 200);

    const int events = stored(QStringLiteral("events"));
    const int media = stored(QStringLiteral("media"));
    const int results = stored(QStringLiteral("results"));
    // After the abort, every call naming the session or its attempt is a 409: reports, uploads,
    // new starts, submits and heartbeats.
    QCOMPARE(sendReport(session.attempt).status, 409);
    QCOMPARE(uploadStatus(session.attempt), 409);
    QCOMPARE(sendStart(QUuid::createUuid().toString(QUuid::WithoutBraces), session.token).status, 409);
    const QJsonObject answers{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}}};
    QCOMPARE(sessionCall(QStringLiteral("qcm/1/submit"), session.token, answers), 409);
    QCOMPARE(sessionCall(QStringLiteral("exam/heartbeat"), session.token), 409);
    // A repeated abort still answers 200.
    QCOMPARE(sessionCall(QStringLiteral("exam/abort"), session.token), 200); // again: harmless

    QCOMPARE(stored(QStringLiteral("events")), events);
    QCOMPARE(stored(QStringLiteral("media")), media);
    QCOMPARE(stored(QStringLiteral("results")), results);
    const QJsonObject row = sessionRow(session.id);
    QCOMPARE(row.value(QStringLiteral("status")).toString(), QStringLiteral("aborted"));
    // The abort leaves the binding to the attempt in place.
    QCOMPARE(row.value(QStringLiteral("attempt_id")).toString(), session.attempt);
}

void TestServerProctoring::submittedSessionTakesReportsOnly()
{
    // Exam 2, used only here.
    const BoundSession session = openBoundSession(2);
    QVERIFY(!session.token.isEmpty());
    const QJsonObject answers{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("1"), 1}}}};
    QCOMPARE(sessionCall(QStringLiteral("qcm/2/submit"), session.token, answers), 200);
    QCOMPARE(sessionRow(session.id).value(QStringLiteral("status")).toString(), QStringLiteral("submitted"));

    // The end of the attempt and spooled media arrive after the answers.
    const int events = stored(QStringLiteral("events"));
    const int media = stored(QStringLiteral("media"));
    // After submission, reports and uploads are still accepted and each adds exactly one row.
    QCOMPARE(sendReport(session.attempt).status, 200);
    QCOMPARE(uploadStatus(session.attempt), 200);
    QCOMPARE(stored(QStringLiteral("events")), events + 1);
    QCOMPARE(stored(QStringLiteral("media")), media + 1);
    // A submitted session can no longer be aborted, and its status does not change.
    QCOMPARE(sessionCall(QStringLiteral("exam/abort"), session.token), 409);
    QCOMPARE(sessionRow(session.id).value(QStringLiteral("status")).toString(), QStringLiteral("submitted"));
}

void TestServerProctoring::endReportStoredOnce_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("submitted"); // the answers went in before the reports
    // Each report type is tried both with the session open and after the answers are in.
    QTest::addRow("exam_finish, session open") << "exam_finish" << false;
    QTest::addRow("summary, session open") << "exam_attempt_summary" << false;
    QTest::addRow("exam_finish, answers in") << "exam_finish" << true;
    QTest::addRow("summary, answers in") << "exam_attempt_summary" << true;
}

// A client sends an end-of-attempt report again (fresh nonce) until it hears
// back: a copy is answered as taken, and nothing more is stored.
void TestServerProctoring::endReportStoredOnce()
{
    QFETCH(QString, type);
    QFETCH(bool, submitted);
    // A passage of its own, so that no other test loses one.
    QVERIFY(m_server.addAssignments(TestServer::demoEmail(), 3, 1));
    const BoundSession session = openBoundSession(3);
    QVERIFY(!session.token.isEmpty());
    if (submitted) {
        const QJsonObject answers{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}}};
        QCOMPARE(sessionCall(QStringLiteral("qcm/3/submit"), session.token, answers), 200);
    }
    const int events = stored(QStringLiteral("events"));
    const QByteArray body = eventBody(type, QJsonObject{{QStringLiteral("attemptId"), session.attempt}});
    // The first report is stored and answered without a "duplicate" flag.
    const auto first = postEvent(QStringLiteral("proctoring/events"), body, signEvent(m_key, session.attempt, body));
    QCOMPARE(first.status, 200);
    const QJsonObject taken = QJsonDocument::fromJson(first.body).object();
    QVERIFY(!taken.contains(QStringLiteral("duplicate")));
    for (int i = 0; i < 2; ++i) {
        // Each copy is signed anew with a new nonce, so the nonce check does not catch it; the
        // server must recognise it as the same report.
        const auto again =
            postEvent(QStringLiteral("proctoring/events"), body, signEvent(m_key, session.attempt, body));
        QCOMPARE(again.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(again.body).object();
        QCOMPARE(answer.value(QStringLiteral("duplicate")).toBool(), true);
        // Each copy is answered with the id of the first stored report.
        QCOMPARE(answer.value(QStringLiteral("id")), taken.value(QStringLiteral("id")));
    }
    // Three sendings, one row.
    QCOMPARE(stored(QStringLiteral("events")), events + 1);
    // Other events of the attempt are stored each time, as before.
    const QByteArray focus = eventBody(QStringLiteral("focus_lost"), {{QStringLiteral("attemptId"), session.attempt}});
    // Checked only in the rows where the answers are not yet in.
    if (!submitted) {
        for (int i = 0; i < 2; ++i)
            QCOMPARE(
                postEvent(QStringLiteral("proctoring/events"), focus, signEvent(m_key, session.attempt, focus)).status,
                200);
        // The report plus both focus events: three new rows.
        QCOMPARE(stored(QStringLiteral("events")), events + 3);
    }
}

// A forbidden program found before any attempt exists: only the body is
// signed, with the account's key; the body's own time and digest stand in for
// the timestamp and nonce headers, so a replay or a stale copy is refused.
void TestServerProctoring::eventBeforeAnyAttempt_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("account"); // 0: the signed-in account
    QTest::addColumn<qint64>("skewMs");
    QTest::addColumn<bool>("wrongKey");
    QTest::addColumn<int>("status");
    QTest::addRow("accepted") << "forbidden_process_detected" << qint64(0) << qint64(0) << false << 200;
    QTest::addRow("another event type") << "focus_lost" << qint64(0) << qint64(0) << false << 401;
    // An account id other than the signed-in one must be refused.
    QTest::addRow("another account") << "forbidden_process_detected" << qint64(999999) << qint64(0) << false << 401;
    QTest::addRow("wrong key") << "forbidden_process_detected" << qint64(0) << qint64(0) << true << 401;
    // The body's clientTs is set one hour, 3600000 ms, in the past.
    QTest::addRow("stale") << "forbidden_process_detected" << qint64(0) << qint64(-3600000) << false << 401;
}

void TestServerProctoring::eventBeforeAnyAttempt()
{
    QFETCH(QString, type);
    QFETCH(qint64, account);
    QFETCH(qint64, skewMs);
    QFETCH(bool, wrongKey);
    QFETCH(int, status);
    const QByteArray body =
        eventBody(type, {{QStringLiteral("process"), QStringLiteral("Outil")},
                         {QStringLiteral("examId"), QStringLiteral("2")},
                         {QStringLiteral("accountId"), double(account ? account : m_accountId)},
                         {QStringLiteral("clientTs"), double(QDateTime::currentMSecsSinceEpoch() + skewMs)}});
    // Only X-Signature is sent, an HMAC over the body alone, with no attempt, timestamp or nonce
    // headers.
    Signature s;
    s.signature = hmac(wrongKey ? QByteArrayLiteral("not-the-key") : m_key, body);
    QCOMPARE(postEvent(QStringLiteral("proctoring/events"), body, s).status, status);
    // The identical body and signature sent again must be refused as a replay.
    if (status == 200) // the same request again is a replay
        QCOMPARE(postEvent(QStringLiteral("proctoring/events"), body, s).status, 401);
}

// Qt Test runs the slots in declaration order without a GUI application, so the attempt bound in
// initTestCase is in place for the slots that follow.
QTEST_GUILESS_MAIN(TestServerProctoring)
#include "tst_serverproctoring.moc"
