/*
 * Runs the proctoring client against a live reference service and checks two things: what the
 * service accepts shows up in its stored events and media, and what it refuses is reported through
 * the client's signals, the media spool, the report spool and the JSON log. Each test starts an
 * exam session, binds a fresh attempt with "exam_start" and then sends events or uploads. Some
 * tests inject server faults, a relay that alters requests, TLS certificates or corrupt spool
 * files. The init slot clears both spools and all faults before every test, so each test can count
 * spool entries and stored rows exactly.
 */
#include "proctoring/ProctoringClient.h"

#include "core/JsonLogger.h"
#include "proctoring/ProctoringEventTypes.h"
#include "proctoring/ReportSpool.h"
#include "support/TestEnv.h"
#include "support/TestCerts.h"
#include "support/TestServer.h"
#include "CaptureServer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// The proctoring client against the reference service: what the service
// accepts is stored, what it refuses is reported by the client's signals.
namespace {

using namespace veltra::proctoring;

// One correlation id shared by every request, so a test can match it in the signal arguments and
// in the service's stored rows.
const QString kCorr = QStringLiteral("5e0d8c0a-3c2c-4a8e-9a55-2f6f0d3f1a11");

// Attempt ids are random, so rows stored by earlier tests or data rows never match the attempt a
// test filters on.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Returns a JPEG of at least targetBytes when one fits below a 2000-pixel width; otherwise it
// returns the last, largest try, which is why callers that care check the size themselves.
QByteArray makeJpeg(int targetBytes)
{
    // Noise compresses badly, so the size follows the picture's area.
    QImage image(320, 240, QImage::Format_RGB32);
    // A fixed seed makes every run produce the same pictures, and so the same sizes for a given
    // target.
    quint32 seed = 12345;
    QByteArray jpeg;
    // Widths grow in steps of 40 from 160 to 1960, at a 4:3 ratio (160×120, 200×150, and so on),
    // and the loop stops at the first encoding that reaches the target.
    for (int side = 160; side < 2000; side += 40) {
        image = QImage(side, side * 3 / 4, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A linear congruential step: red and green come from the high bytes of the state,
                // and blue is a diagonal gradient.
                seed = seed * 1664525u + 1013904223u;
                line[x] = qRgb(seed >> 24, (seed >> 16) & 0xFF, (x + y) & 0xFF);
            }
        }
        // Each try encodes from an empty array, so the size test below measures only the current
        // picture.
        jpeg.clear();
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        if (jpeg.size() >= targetBytes)
            break;
    }
    return jpeg;
}

// Fetches one collection ("events" or "media") from the test server's dump and keeps the rows
// whose attempt_id matches, in the order the server returns them.
QJsonArray stored(TestServer& server, const QString& what, const QString& attemptId)
{
    QJsonArray out;
    const QJsonArray all = server.testGet(what).toArray();
    for (const QJsonValue& row : all) {
        if (row.toObject().value(QStringLiteral("attempt_id")).toString() == attemptId)
            out.append(row);
    }
    return out;
}

// Lists the regular files in the client's media spool, where uploads end up when they are kept for
// a later send.
QStringList spoolFiles()
{
    return QDir(ProctoringClient::spoolDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

// Counts the stored events of one type for an attempt; a true comparison adds one, and a false one
// adds zero.
int storedOfType(TestServer& server, const QString& attemptId, const QString& type)
{
    int count = 0;
    for (const QJsonValue& row : stored(server, QStringLiteral("events"), attemptId))
        count += row.toObject().value(QStringLiteral("type")).toString() == type;
    return count;
}

// What the end of an attempt sends: the summary, then "exam_finish".
const QList<QString> kEndReports{kExamAttemptSummary, kExamFinish};

// The payload used by every end report; the attempt id inside it is what ties the report to its
// attempt.
QJsonObject endPayload(const QString& attemptId)
{
    return {{QStringLiteral("attemptId"), attemptId},
            {QStringLiteral("examId"), QStringLiteral("1")},
            {QStringLiteral("outcome"), QStringLiteral("submitted")}};
}

// Finds the copies set aside beside the report spool file, named after it with a ".bad-" suffix
// and something after it.
QStringList setAsideFiles()
{
    const QFileInfo spool(ReportSpool().path());
    return spool.dir().entryList({spool.fileName() + QStringLiteral(".bad-*")}, QDir::Files);
}

// Returns every log record whose "evt" field matches, across the whole log file, so callers
// compare counts before and after rather than absolute numbers.
QList<QJsonObject> recordsNamed(const QString& event)
{
    QList<QJsonObject> out;
    for (const QJsonObject& record : testenv::readLogRecords()) {
        if (record.value(QStringLiteral("evt")).toString() == event)
            out.append(record);
    }
    return out;
}

} // namespace

// Qt Test fixture: each private slot is a test, the "_data" slots supply rows for the slot of the
// same name, and one TestServer runs for the whole fixture.
class TestProctoringService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void goodEventIsStored_data();
    void goodEventIsStored();
    void goodUploadIsStored();
    void awkwardFileNamesVerify_data();
    void awkwardFileNamesVerify();
    void refusedEvents_data();
    void refusedEvents();
    void alteredRequestsAreRefused();
    void eventWithoutAttemptIsRefused();
    void refusedUploadIsSpooled();
    void failedUploadIsSpooled_data();
    void failedUploadIsSpooled();
    void uploadToClosedSessionIsNotSpooled();
    void tlsErrorsAreNotIgnored();
    void endReportsWaitForTheService_data();
    void endReportsWaitForTheService();
    void endReportsOutliveTheClient_data();
    void endReportsOutliveTheClient();
    void standInsWaitForTheirOwner();
    void corruptReportSpoolIsSetAside_data();
    void corruptReportSpoolIsSetAside();

private:
    // Builds a client pointed at the shared server, signed with the login's proctoring key and
    // bound to the given attempt (an empty one for most tests).
    std::unique_ptr<ProctoringClient> makeClient(const QString& attemptId);
    // Opens an exam session and binds a new attempt to it with "exam_start".
    QString startAttempt(ProctoringClient& client);

    // Started once in initTestCase and stopped in cleanupTestCase; its faults are cleared before
    // every test.
    TestServer m_server;
    // Bearer token from the login, used only for the service's own API calls, never by the
    // proctoring client.
    QString m_bearer;
    // Proctoring signing key from the login; several tests check that it appears neither in the
    // log nor in the report spool.
    QString m_key;
    // The logged-in user's numeric id as text; report spool entries are filtered by this account.
    QString m_account;
    // Id of the first exam assigned to the demo user, sent as qcmId when a session is opened.
    QJsonValue m_examId;
};

void TestProctoringService::initTestCase()
{
    // User data is isolated before the logger starts and before any spool is touched, so the tests
    // never read or write a real user's files.
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());

    // One login serves the whole fixture; the key and the bearer must both be present, or every
    // later signature or session call fails.
    const QJsonObject login = m_server.login();
    m_bearer = login.value(QStringLiteral("token")).toString();
    m_key = login.value(QStringLiteral("proctoring_key")).toString();
    m_account = QString::number(login.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInteger());
    QVERIFY(!m_bearer.isEmpty());
    QVERIFY(!m_key.isEmpty());

    // Takes the first assigned exam; initTestCase fails if the call returned no id.
    const QJsonObject assigned = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, m_bearer);
    m_examId = assigned.value(QStringLiteral("assignedQcms")).toArray().first().toObject().value(QStringLiteral("id"));
    QVERIFY(!m_examId.isUndefined());
}

void TestProctoringService::init()
{
    // Clears the media spool, the injected faults, the report spool file and any set-aside copies,
    // so counts such as "three held reports" hold only for the current test.
    ProctoringClient::purgeSpool();
    m_server.clearFaults();
    const QFileInfo reports(ReportSpool().path());
    QFile::remove(reports.filePath());
    for (const QString& name : setAsideFiles())
        QFile::remove(reports.dir().filePath(name));
}

void TestProctoringService::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<ProctoringClient> TestProctoringService::makeClient(const QString& attemptId)
{
    // A 10-second transfer timeout matches the 10 seconds most tests wait on a signal;
    // failedUploadIsSpooled lowers it so a hanging service times out.
    auto client = std::make_unique<ProctoringClient>();
    client->setBaseUrl(m_server.baseUrl().toString());
    client->setSigningKey(m_key);
    client->setAttemptId(attemptId);
    client->setAccount(m_account);
    client->setTransferTimeout(10000);
    return client;
}

QString TestProctoringService::startAttempt(ProctoringClient& client)
{
    // Returns an empty string on any failure, so callers only need to check that the result is
    // non-empty.
    int status = 0;
    const QJsonObject session = m_server.call(
        QStringLiteral("POST"), QStringLiteral("exam/start"),
        {{QStringLiteral("qcmId"), m_examId}, {QStringLiteral("clientTime"), QDateTime::currentMSecsSinceEpoch()}},
        m_bearer, &status);
    // The session token from exam/start is what lets the service bind the new attempt; without a
    // 200 answer and a token there is nothing to bind.
    const QString sessionToken = session.value(QStringLiteral("sessionToken")).toString();
    if (status != 200 || sessionToken.isEmpty())
        return {};

    const QString attemptId = newId();
    // The attempt id is set before "exam_start" is sent, so the bind request already carries it.
    client.setAttemptId(attemptId);
    QSignalSpy spy(&client, &ProctoringClient::eventIngested);
    client.sendEvent(kExamStart,
                     {{QStringLiteral("examId"), m_examId.toVariant().toString()},
                      {QStringLiteral("sessionToken"), sessionToken},
                      {QStringLiteral("integrity"), QJsonObject{{QStringLiteral("ok"), true}}}},
                     kCorr);
    // The third argument of eventIngested is the accepted flag (type, correlation id, ok); a
    // timeout or a refusal both count as failure.
    if (!spy.wait(10000) || !spy.at(0).at(2).toBool())
        return {};
    return attemptId;
}

void TestProctoringService::goodEventIsStored_data()
{
    // Every address form a configured base can produce.
    QTest::addColumn<QString>("base");
    // root.chopped(1) drops the last character, which gives the form without a trailing slash,
    // provided baseUrl() ends in one.
    const QString root = m_server.baseUrl().toString();
    QTest::addRow("host root") << root;
    QTest::addRow("host root without slash") << root.chopped(1);
    QTest::addRow("base ending in index.php") << m_server.apiUrl();
}

void TestProctoringService::goodEventIsStored()
{
    QFETCH(QString, base);
    // The client starts without an attempt and is re-pointed at the row's base before
    // startAttempt, so the bind request also uses that address form.
    auto client = makeClient(QString());
    client->setBaseUrl(base);
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());

    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    client->sendEvent(kFocusLost, {{QStringLiteral("examId"), QStringLiteral("1")}, {QStringLiteral("count"), 1}},
                      kCorr);
    QVERIFY(spy.wait(10000));
    // A whole-row comparison: the type, the correlation id and an accepted flag of true.
    QCOMPARE(spy.at(0), QVariantList({QString(kFocusLost), kCorr, true}));

    const QJsonArray events = stored(m_server, QStringLiteral("events"), attemptId);
    // Two rows: the "exam_start" from startAttempt, then the focus event.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].toObject().value(QStringLiteral("type")).toString(), QString(kExamStart));
    const QJsonObject focus = events[1].toObject();
    QCOMPARE(focus.value(QStringLiteral("type")).toString(), QString(kFocusLost));
    // The client sends the numeric account, but the stored row carries the demo user's email, as
    // the service records it.
    QCOMPARE(focus.value(QStringLiteral("account")).toString(), TestServer::demoEmail());
    QCOMPARE(focus.value(QStringLiteral("correlation_id")).toString(), kCorr);
    const QJsonObject payload = focus.value(QStringLiteral("payload")).toObject();
    // The payload sent had no attemptId, so finding it here shows the client adds the bound
    // attempt to each event's payload.
    QCOMPARE(payload.value(QStringLiteral("attemptId")).toString(), attemptId);
    QCOMPARE(payload.value(QStringLiteral("count")).toInt(), 1);
}

void TestProctoringService::goodUploadIsStored()
{
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());

    // 100 KiB makes the upload large enough to show that the whole body arrives, not just a first
    // chunk.
    const QByteArray jpeg = makeJpeg(100 * 1024);
    QVERIFY(jpeg.size() >= 100 * 1024);
    const QJsonObject meta{{QStringLiteral("attemptId"), attemptId},
                           {QStringLiteral("kind"), QStringLiteral("webcam")}};
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    client->uploadMedia(jpeg, QStringLiteral("cam_20240101_120000_123.jpg"), QStringLiteral("image/jpeg"), kCorr, meta,
                        true);
    QVERIFY(spy.wait(10000));
    // mediaUploaded carries (file name, MIME type, correlation id, ok).
    QCOMPARE(spy.at(0),
             QVariantList({QStringLiteral("cam_20240101_120000_123.jpg"), QStringLiteral("image/jpeg"), kCorr, true}));
    // A delivered upload leaves nothing in the spool.
    QVERIFY(spoolFiles().isEmpty());

    const QJsonArray media = stored(m_server, QStringLiteral("media"), attemptId);
    QCOMPARE(media.size(), 1);
    const QJsonObject row = media[0].toObject();
    QCOMPARE(row.value(QStringLiteral("original_name")).toString(), QStringLiteral("cam_20240101_120000_123.jpg"));
    // Size and SHA-256 computed locally must equal what the service recorded, so no byte was lost
    // or changed in transit.
    QCOMPARE(row.value(QStringLiteral("size")).toInteger(), qint64(jpeg.size()));
    QCOMPARE(row.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(row.value(QStringLiteral("correlation_id")).toString(), kCorr);
    QCOMPARE(row.value(QStringLiteral("meta")).toObject(), meta);

    // The stored file is the picture, byte for byte.
    QFile file(
        QDir(m_server.mediaDir()).filePath(QStringLiteral("uploads/") + row.value(QStringLiteral("file")).toString()));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QCOMPARE(file.readAll(), jpeg);
}

void TestProctoringService::awkwardFileNamesVerify_data()
{
    QTest::addColumn<QString>("name");
    // Quotes, backslashes, control characters and non-ASCII text are the cases that need escaping
    // or encoding in a multipart header.
    QTest::addRow("quote") << QStringLiteral("cam \"1\".jpg");
    QTest::addRow("backslash") << QStringLiteral("cam\\1.jpg");
    QTest::addRow("control characters") << QStringLiteral("cam\t1\r\n.jpg");
    QTest::addRow("non-ASCII") << QStringLiteral("caméra_1.jpg");
}

// Names the client has to encode in the part header are signed as they
// travel, so the service verifies them instead of refusing them for ever.
void TestProctoringService::awkwardFileNamesVerify()
{
    QFETCH(QString, name);
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());

    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    client->uploadMedia(makeJpeg(1000), name, QStringLiteral("image/jpeg"), kCorr,
                        {{QStringLiteral("attemptId"), attemptId}}, true);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(3).toBool(), true);
    QCOMPARE(stored(m_server, QStringLiteral("media"), attemptId).size(), 1);
    // An empty spool shows the upload succeeded on its first try.
    QVERIFY(spoolFiles().isEmpty());
}

void TestProctoringService::refusedEvents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("wrong key") << "wrongKey";
    QTest::addRow("replayed nonce") << "replayedNonce";
    QTest::addRow("stale timestamp") << "staleTimestamp";
    QTest::addRow("timestamp from the future") << "futureTimestamp";
}

void TestProctoringService::refusedEvents()
{
    QFETCH(QString, kind);
    auto client = makeClient(QString());
    // Each row starts from a good attempt and then breaks one input to the signature.
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());

    int expectedAccepted = 0;
    if (kind == QLatin1String("wrongKey")) {
        // Appending one character gives a key the service cannot match.
        client->setSigningKey(m_key + QLatin1Char('x'));
    } else if (kind == QLatin1String("replayedNonce")) {
        const QByteArray nonce = ProctoringClient::makeNonce();
        // Every request reuses one nonce: the first use is accepted and every later one is a
        // replay.
        client->setNonceSourceForTesting([nonce]() { return nonce; });
        expectedAccepted = 1; // the first use of the nonce is fine
    } else {
        // The clock is moved six minutes back or forward; the test expects the service to refuse a
        // timestamp that far off in either direction.
        const qint64 offset = (kind == QLatin1String("staleTimestamp") ? -6 : 6) * 60 * 1000;
        client->setClockForTesting([offset]() { return QDateTime::currentMSecsSinceEpoch() + offset; });
    }

    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    QSignalSpy media(client.get(), &ProctoringClient::mediaUploaded);
    // Sends expectedAccepted + 1 events, waiting for each answer before the next one, so in the
    // replay row the accepted use comes first and the replay second.
    for (int i = 0; i <= expectedAccepted; ++i) {
        client->sendEvent(kKeyPress, {{QStringLiteral("key"), QStringLiteral("F%1").arg(i)}}, kCorr);
        QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), i + 1, 10000);
    }
    // Whatever the row, the last event sent is refused.
    QCOMPARE(spy.last().at(2).toBool(), false);
    if (expectedAccepted)
        QCOMPARE(spy.first().at(2).toBool(), true);

    // Uploads under the same conditions are refused as well (the first nonce use is spent already).
    client->uploadMedia(makeJpeg(1000), QStringLiteral("cam_refused.jpg"), QStringLiteral("image/jpeg"), kCorr,
                        {{QStringLiteral("attemptId"), attemptId}}, false);
    QVERIFY(media.wait(10000));
    QCOMPARE(media.at(0).at(3).toBool(), false);

    // Only "exam_start", plus the one event with the first nonce use in the replay row.
    QCOMPARE(int(stored(m_server, QStringLiteral("events"), attemptId).size()), 1 + expectedAccepted);
    QCOMPARE(stored(m_server, QStringLiteral("media"), attemptId).size(), 0);

    const QList<QJsonObject> records = testenv::readLogRecords();
    QJsonObject rejected;
    // The loop keeps the last "eventRejected" record, because the log still holds records from
    // earlier rows and tests.
    for (const QJsonObject& record : records) {
        if (record.value(QStringLiteral("evt")).toString() == QLatin1String("eventRejected"))
            rejected = record;
    }
    QCOMPARE(rejected.value(QStringLiteral("data")).toObject().value(QStringLiteral("http")).toInt(), 401);
    // The signing key must never reach the log text, even when requests fail.
    QVERIFY(!testenv::readLogText().contains(m_key.toUtf8()));
}

void TestProctoringService::alteredRequestsAreRefused()
{
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());

    // A relay between client and service that changes signed content in transit.
    CaptureServer relay;
    QVERIFY(relay.start());
    bool alter = false;
    // chopped(1) removes the trailing slash from the upstream base; while alter is false the relay
    // passes requests through unchanged.
    relay.setUpstream(m_server.baseUrl().toString().chopped(1), [&alter](CaptureServer::Request& request) {
        if (!alter)
            return;
        // The replacements match only compact JSON; the first, untouched round shows they leave
        // those requests alone.
        if (request.target.endsWith("proctoring/events"))
            request.body.replace("\"count\":1", "\"count\":0");
        else
            request.body.replace("\"kind\":\"webcam\"", "\"kind\":\"screen\"");
    });
    client->setBaseUrl(relay.baseUrl());

    QSignalSpy events(client.get(), &ProctoringClient::eventIngested);
    QSignalSpy media(client.get(), &ProctoringClient::mediaUploaded);
    const QJsonObject payload{{QStringLiteral("count"), 1}};
    const QJsonObject meta{{QStringLiteral("attemptId"), attemptId},
                           {QStringLiteral("kind"), QStringLiteral("webcam")}};

    // Untouched, the relay is transparent: the service accepts both.
    client->sendEvent(kFocusLost, payload, kCorr);
    client->uploadMedia(makeJpeg(1000), QStringLiteral("cam_relay.jpg"), QStringLiteral("image/jpeg"), kCorr, meta,
                        false);
    // Waits for both answers together, because the event and the upload may finish in either
    // order.
    QTRY_COMPARE_WITH_TIMEOUT(int(events.size() + media.size()), 2, 10000);
    QCOMPARE(events.at(0).at(2).toBool(), true);
    QCOMPARE(media.at(0).at(3).toBool(), true);

    alter = true;
    client->sendEvent(kFocusLost, payload, kCorr);
    client->uploadMedia(makeJpeg(1000), QStringLiteral("cam_relay2.jpg"), QStringLiteral("image/jpeg"), kCorr, meta,
                        false);
    QTRY_COMPARE_WITH_TIMEOUT(int(events.size() + media.size()), 4, 10000);
    QCOMPARE(events.at(1).at(2).toBool(), false);
    QCOMPARE(media.at(1).at(3).toBool(), false);
    // Four requests reached the relay: one event and one upload in each round.
    QCOMPARE(int(relay.requests().size()), 4);

    // The local array hides the helper's name, hence the qualified ::stored calls.
    const QJsonArray stored = ::stored(m_server, QStringLiteral("events"), attemptId);
    QCOMPARE(stored.size(), 2); // exam_start and the untouched event only
    QCOMPARE(::stored(m_server, QStringLiteral("media"), attemptId).size(), 1);
}

void TestProctoringService::eventWithoutAttemptIsRefused()
{
    // Nothing names an attempt: the service cannot attribute the event.
    auto client = makeClient(QString());
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    client->sendEvent(kWebcamError, {{QStringLiteral("detail"), QStringLiteral("x")}}, kCorr);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(2).toBool(), false);

    // Nor can it bind an attempt without a real exam session.
    client->setAttemptId(newId());
    // A forged session token cannot bind the new attempt, so nothing is stored under its id.
    client->sendEvent(kExamStart, {{QStringLiteral("sessionToken"), QStringLiteral("forged")}}, kCorr);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(1).at(2).toBool(), false);
    QCOMPARE(stored(m_server, QStringLiteral("events"), client->attemptId()).size(), 0);
}

void TestProctoringService::refusedUploadIsSpooled()
{
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());
    // The attempt is bound with the real key; only the upload is then signed with the wrong one.
    client->setSigningKey(QStringLiteral("not-the-key"));

    const QByteArray jpeg = makeJpeg(2000);
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    client->uploadMedia(jpeg, QStringLiteral("cam_wrongkey.jpg"), QStringLiteral("image/jpeg"), kCorr,
                        {{QStringLiteral("attemptId"), attemptId}}, true);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(3).toBool(), false);
    // The refused upload is kept under its original name, byte for byte.
    QCOMPARE(spoolFiles(), QStringList{QStringLiteral("cam_wrongkey.jpg")});
    QFile spooled(QDir(ProctoringClient::spoolDirectory()).filePath(QStringLiteral("cam_wrongkey.jpg")));
    QVERIFY(spooled.open(QIODevice::ReadOnly));
    QCOMPARE(spooled.readAll(), jpeg);
}

void TestProctoringService::failedUploadIsSpooled_data()
{
    QTest::addColumn<QJsonObject>("fault");
    // Each fault names how many requests it affects ("count") and what happens to them: an HTTP
    // status, a dropped connection, or a delay in milliseconds.
    QTest::addRow("service unavailable") << QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("status"), 503}};
    QTest::addRow("connection dropped") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}};
    // The 3000 ms delay is longer than the 1000 ms transfer timeout the test sets, so the client
    // gives up first.
    QTest::addRow("service hangs") << QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("delayMs"), 3000}};
    // A redirect is not a delivery: the photo would be lost if it counted as one.
    QTest::addRow("redirected") << QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("status"), 302}};
}

void TestProctoringService::failedUploadIsSpooled()
{
    QFETCH(QJsonObject, fault);
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());
    // Lowered so the "service hangs" row fails within the 10-second wait.
    client->setTransferTimeout(1000);
    QVERIFY(m_server.setFault(QStringLiteral("proctoring/upload"), fault));

    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    client->uploadMedia(makeJpeg(2000), QStringLiteral("cam_failed.jpg"), QStringLiteral("image/jpeg"), kCorr,
                        {{QStringLiteral("attemptId"), attemptId}}, true);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(3).toBool(), false);
    QCOMPARE(spoolFiles(), QStringList{QStringLiteral("cam_failed.jpg")});
}

// A session closed to reports (a supervisor ended it) refuses with 409 for
// good: the photo is not kept to be sent again.
void TestProctoringService::uploadToClosedSessionIsNotSpooled()
{
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());
    // A 409 is the answer for a session closed to reports; unlike the failures above, it leaves
    // the spool empty.
    QVERIFY(m_server.setFault(QStringLiteral("proctoring/upload"),
                              QJsonObject{{QStringLiteral("count"), 1}, {QStringLiteral("status"), 409}}));
    QSignalSpy spy(client.get(), &ProctoringClient::mediaUploaded);
    client->uploadMedia(makeJpeg(2000), QStringLiteral("cam_closed.jpg"), QStringLiteral("image/jpeg"), kCorr,
                        {{QStringLiteral("attemptId"), attemptId}}, true);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(3).toBool(), false);
    QVERIFY(spoolFiles().isEmpty());
}

void TestProctoringService::tlsErrorsAreNotIgnored()
{
    // The certificates are generated into a temporary directory that is removed when the test
    // ends.
    QTemporaryDir dir;
    TestCerts certs;
    QVERIFY(certs.generate(dir.path()));

    // A certificate nobody vouches for: refused, whatever the request.
    TestServer selfSigned;
    QVERIFY2(selfSigned.start(TestServer::Options::https(certs.selfSignedCert, certs.selfSignedKey)),
             selfSigned.serverOutput().constData());
    // A random attempt that was never bound, since this test is only about whether the request
    // gets through.
    auto client = makeClient(newId());
    client->setBaseUrl(selfSigned.baseUrl().toString());
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    client->sendEvent(kFocusLost, {{QStringLiteral("count"), 1}}, kCorr);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(2).toBool(), false);
    // Zero requests reached the events handler, so the refusal came from the TLS handshake, not
    // from the service.
    QCOMPARE(selfSigned.requestCount(QStringLiteral("proctoring/events")), 0);

    // The same service behind a chain the system trusts is reached normally.
    TestServer trusted;
    QVERIFY2(trusted.start(TestServer::Options::https(certs.chainCert, certs.leafKey)),
             trusted.serverOutput().constData());
    // Adds the test root to the process-wide default TLS configuration, which is what lets the
    // chain verify.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration previous = config;
    config.addCaCertificates(certs.rootCert);
    QSslConfiguration::setDefaultConfiguration(config);
    client->setBaseUrl(trusted.baseUrl().toString());
    client->sendEvent(kFocusLost, {{QStringLiteral("count"), 1}}, kCorr);
    const bool answered = spy.wait(10000);
    // The default is restored before QVERIFY, because a failing QVERIFY returns at once and would
    // leave the test root trusted for later tests.
    QSslConfiguration::setDefaultConfiguration(previous);
    QVERIFY(answered);
    // Reached and answered by the service itself: it refuses an attempt it never saw bound.
    QCOMPARE(spy.at(1).at(2).toBool(), false);
    // One request reached the handler, so this refusal came from the service itself.
    QCOMPARE(trusted.requestCount(QStringLiteral("proctoring/events")), 1);
}

void TestProctoringService::endReportsWaitForTheService_data()
{
    QTest::addColumn<QJsonObject>("fault");
    // Every row affects all requests (count -1) until clearFaults, so each report fails however
    // the client handles the failure.
    QTest::addRow("service unavailable") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("status"), 503}};
    QTest::addRow("connection dropped") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}};
    QTest::addRow("rate limited") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("status"), 429}};
    // Stored, but the client never hears it: the copy sent again is taken as delivered.
    QTest::addRow("answer lost") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("dropAnswer"), true}};
}

// The service fails at the end of the attempt: the two reports stay on disk,
// without a secret, and the next resend stores each once.
void TestProctoringService::endReportsWaitForTheService()
{
    QFETCH(QJsonObject, fault);
    auto client = makeClient(QString());
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());
    QVERIFY(m_server.setFault(QStringLiteral("proctoring/events"), fault));

    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    // holdReport writes the report to the spool and returns its key; sendHeldReport then sends
    // that entry.
    for (const QString& type : kEndReports)
        client->sendHeldReport(client->holdReport(type, endPayload(attemptId), kCorr));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 2, 15000);
    QCOMPARE(spy.at(0).at(2).toBool(), false);
    QCOMPARE(spy.at(1).at(2).toBool(), false);

    // Both reports stay held after their failures.
    QCOMPARE(client->reportSpool()->reports().size(), 2);
    QFile file(client->reportSpool()->path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    // The spool file holds the attempt id but neither the signing key nor the bearer token.
    QVERIFY(onDisk.contains(attemptId.toUtf8()));
    QVERIFY(!onDisk.contains(m_key.toUtf8()));
    QVERIFY(!onDisk.contains(m_bearer.toUtf8()));

    QVERIFY(m_server.clearFaults());
    // resendHeldReports returns how many reports it sent: both held ones here.
    QCOMPARE(client->resendHeldReports(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 4, 15000);
    QCOMPARE(spy.at(2).at(2).toBool(), true);
    QCOMPARE(spy.at(3).at(2).toBool(), true);
    // Exactly one row of each type, even in the "answer lost" row where the first copy had already
    // been stored.
    QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
    QCOMPARE(storedOfType(m_server, attemptId, kExamAttemptSummary), 1);
    QVERIFY(client->reportSpool()->reports().isEmpty());
    // Nothing is left to send.
    QCOMPARE(client->resendHeldReports(), 0);
}

void TestProctoringService::endReportsOutliveTheClient_data()
{
    QTest::addColumn<bool>("serviceTookThem");
    QTest::addRow("cut before the service took them") << false;
    QTest::addRow("cut after the service took them") << true;
}

// The client goes away (a kill, a closed window) with its reports on the
// wire; a fresh client signed in as the same account sends them, once, and
// leaves another account's reports alone.
void TestProctoringService::endReportsOutliveTheClient()
{
    QFETCH(bool, serviceTookThem);
    auto first = makeClient(QString());
    const QString attemptId = startAttempt(*first);
    QVERIFY(!attemptId.isEmpty());

    // A report for another account, written straight into the shared spool file; the fresh client
    // must leave it alone.
    HeldReport foreign;
    foreign.account = QStringLiteral("999999");
    foreign.attemptId = newId();
    foreign.eventType = kExamFinish;
    foreign.correlationId = kCorr;
    foreign.payload = endPayload(foreign.attemptId);
    // A tiny non-zero held time, far in the past.
    foreign.heldAtMs = 1;
    QVERIFY(ReportSpool().hold(foreign));

    if (serviceTookThem) {
        // Stored, and the client killed before it could take them off the disk.
        QSignalSpy taken(first.get(), &ProctoringClient::eventIngested);
        for (const QString& type : kEndReports)
            first->sendHeldReport(first->holdReport(type, endPayload(attemptId), kCorr));
        QTRY_COMPARE_WITH_TIMEOUT(int(taken.size()), 2, 10000);
        QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
        QCOMPARE(storedOfType(m_server, attemptId, kExamAttemptSummary), 1);
        // Holding the same reports again puts them back on disk, as if the client had died before
        // it could remove them.
        for (const QString& type : kEndReports)
            QVERIFY(!first->holdReport(type, endPayload(attemptId), kCorr).isEmpty());
    } else {
        // Held back by the service: still on the wire when the client goes.
        QVERIFY(m_server.setFault(QStringLiteral("proctoring/events"),
                                  {{QStringLiteral("count"), 2}, {QStringLiteral("delayMs"), 3000}}));
        const int before = m_server.requestCount(QStringLiteral("proctoring/events"));
        for (const QString& type : kEndReports)
            first->sendHeldReport(first->holdReport(type, endPayload(attemptId), kCorr));
        // Waiting until the server has counted both requests ensures they left the client before
        // it is destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("proctoring/events")), before + 2, 10000);
        QCOMPARE(first->pendingRequests(), 2);
    }
    first.reset();
    // Three entries: this attempt's two reports and the foreign one.
    QCOMPARE(ReportSpool().reports().size(), 3);

    auto fresh = makeClient(QString());
    QSignalSpy spy(fresh.get(), &ProctoringClient::eventIngested);
    // Only the two entries of this account are sent.
    QCOMPARE(fresh->resendHeldReports(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 2, 15000);
    QCOMPARE(spy.at(0).at(2).toBool(), true);
    QCOMPARE(spy.at(1).at(2).toBool(), true);
    QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
    QCOMPARE(storedOfType(m_server, attemptId, kExamAttemptSummary), 1);
    const QList<HeldReport> left = ReportSpool().reports();
    QCOMPARE(left.size(), 1);
    // The foreign entry is unchanged, compared field by field through its JSON form.
    QCOMPARE(left.first().toJson(), foreign.toJson());

    // The same report once more (a resend that crossed the answer): taken, stored once.
    fresh->sendHeldReport(fresh->holdReport(kExamFinish, endPayload(attemptId), kCorr));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 3, 15000);
    QCOMPARE(spy.at(2).at(2).toBool(), true);
    QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
    QCOMPARE(ReportSpool().reports().size(), 1);
}

// A stand-in held while an attempt runs waits as long as its owner runs, and
// goes out from the next client once the owner is gone (killed, crashed).
void TestProctoringService::standInsWaitForTheirOwner()
{
    auto first = makeClient(QString());
    const QString attemptId = startAttempt(*first);
    QVERIFY(!attemptId.isEmpty());
    for (const QString& type : kEndReports)
        QVERIFY(first->holdStandIn(type, endPayload(attemptId), kCorr));
    QCOMPARE(first->resendHeldReports(), 0);

    // Another client's, in a process that still runs.
    QProcess owner;
    // A sleeping process stands in for another running client; only its process id matters.
    owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(owner.waitForStarted(5000));
    // If the test fails early, the guard kills the sleeper so no stray process outlives the test.
    auto stopOwner = qScopeGuard([&owner]() {
        owner.kill();
        owner.waitForFinished(5000);
    });
    HeldReport running;
    running.account = m_account;
    running.attemptId = newId();
    running.eventType = kExamFinish;
    running.correlationId = kCorr;
    running.payload = endPayload(running.attemptId);
    running.heldAtMs = 1;
    running.owner = QStringLiteral("another client");
    // The entry is tied to the sleeper's process id, so it counts as owned while that process
    // lives.
    running.ownerPid = owner.processId();
    QVERIFY(ReportSpool().hold(running));

    first.reset();
    auto fresh = makeClient(QString());
    QSignalSpy spy(fresh.get(), &ProctoringClient::eventIngested);
    QCOMPARE(fresh->resendHeldReports(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 2, 15000);
    QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
    QCOMPARE(storedOfType(m_server, attemptId, kExamAttemptSummary), 1);
    // The entry of the still-running owner stays held.
    QCOMPARE(ReportSpool().reports().size(), 1);

    // Its owner gone, it goes out too (the service, which never saw that
    // attempt, refuses it for good, which also takes it off the disk).
    stopOwner.dismiss();
    owner.kill();
    owner.waitForFinished(5000);
    // The refusal is final, so the entry is removed rather than kept for another try.
    QCOMPARE(fresh->resendHeldReports(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.size()), 3, 15000);
    QVERIFY(ReportSpool().reports().isEmpty());
}

void TestProctoringService::corruptReportSpoolIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("record");
    // Truncated JSON, an empty file and an object instead of an array are set aside whole; an
    // array with some bad entries only has those entries skipped.
    QTest::addRow("not JSON") << QByteArray("[{\"eventType\":\"exam_fin") << "reportSpoolSetAside";
    QTest::addRow("empty") << QByteArray() << "reportSpoolSetAside";
    QTest::addRow("an object") << QByteArray("{\"reports\":[]}") << "reportSpoolSetAside";
    QTest::addRow("unusable entries")
        << QByteArray("[1,{\"eventType\":\"focus_lost\",\"attemptId\":\"a\",\"account\":\"1\"},{}]")
        << "reportSpoolEntriesSkipped";
}

// A spool that cannot be read is recorded and set aside; it never stops new
// reports from being held and delivered.
void TestProctoringService::corruptReportSpoolIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, record);
    QFile file(ReportSpool().path());
    // Writes the row's content over the spool file that init removed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // The log keeps records from earlier rows, so only growth by one counts.
    const int recordsBefore = int(recordsNamed(record).size());

    auto client = makeClient(QString());
    // Nothing usable is held, whatever the damage.
    QCOMPARE(client->resendHeldReports(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(int(recordsNamed(record).size()), recordsBefore + 1, 5000);
    if (record == QLatin1String("reportSpoolSetAside")) {
        // init removed earlier copies, so exactly one copy exists and it holds the original bytes.
        const QStringList aside = setAsideFiles();
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(file).dir().filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }

    // After the bad spool, holding and sending a new report works normally and leaves the spool
    // empty.
    const QString attemptId = startAttempt(*client);
    QVERIFY(!attemptId.isEmpty());
    QSignalSpy spy(client.get(), &ProctoringClient::eventIngested);
    const QString key = client->holdReport(kExamFinish, endPayload(attemptId), kCorr);
    QVERIFY(!key.isEmpty());
    client->sendHeldReport(key);
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(2).toBool(), true);
    QCOMPARE(storedOfType(m_server, attemptId, kExamFinish), 1);
    QVERIFY(ReportSpool().reports().isEmpty());
}

// Runs the test slots under a core application without a GUI; QImage drawing and encoding work
// without one.
QTEST_GUILESS_MAIN(TestProctoringService)
#include "tst_proctoringservice.moc"
