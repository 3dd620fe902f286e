// Exam sessions and submission against the reference server: session start
// with its local fallback, heartbeat and abort rules, the submission payload
// and its result.
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include "NetTestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using nettest::TestClient;
using testenv::LogCapture;
using testenv::LogRecord;

// Registers SubmissionMeta with the meta-type system, so payload_data can use it as a QTest column
// and payload can QFETCH it.
Q_DECLARE_METATYPE(NetworkManager::SubmissionMeta)

namespace {

// An unparsable body, or one whose top level is not an object, yields an empty QJsonObject, so
// later lookups return undefined values instead of failing.
QJsonObject parse(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Fetches one of the server's test listings, such as results or sessions, as an array; an answer
// that is not an array becomes an empty array.
QJsonArray serverList(TestServer& server, const QString& what)
{
    return server.testGet(what).toArray();
}

// Stored submissions of one attempt (the seed holds one of its own).
QJsonArray resultsFor(TestServer& server, const QString& correlationId)
{
    QJsonArray out;
    const QJsonArray all = serverList(server, QStringLiteral("results"));
    for (const QJsonValue& v : all) {
        // The server keeps the client's correlationId under the snake_case key correlation_id.
        if (v.toObject().value(QStringLiteral("correlation_id")).toString() == correlationId)
            out.append(v);
    }
    return out;
}

} // namespace

// Drives a NetworkManager, wrapped by TestClient, against a running TestServer. init and cleanup
// give each test its own server, database and client, and LogCapture records the client's log
// events for the assertions.
class TestSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startWithoutSignInFails();
    void sessionStart_data();
    void sessionStart();
    void sessionRefused_data();
    void sessionRefused();
    void heartbeatSkipsLocalAndDemoTokens();
    void abortSkipsOnlyLocalTokens();

    void payload_data();
    void payload();
    void submissionRetriedAfter503ReportsRetry();
    void submissionWithoutSuccessIsAFailure();
    void submissionRefusedCarriesCallerMetrics();
    void hostileExamIdStaysOneSegment();

private:
    // Holds every per-test database file; initTestCase checks that it is valid before any init
    // builds paths in it.
    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestClient> m_client;
    // Incremented by each init, so the databases are server-1.sqlite, server-2.sqlite and so on,
    // and no test sees another test's used-up assignments.
    int m_run = 0;
};

void TestSession::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY(m_dir.isValid());
}

// Submissions use up assignments, so every test gets a fresh database.
void TestSession::init()
{
    m_server = std::make_unique<TestServer>();
    TestServer::Options options;
    options.dbPath = m_dir.filePath(QStringLiteral("server-%1.sqlite").arg(++m_run));
    // If the server does not start, the current test fails here.
    QVERIFY(m_server->start(options));
    // The client is created only after the server is up, because it needs the server's API URL.
    m_client = std::make_unique<TestClient>(m_server->apiUrl());
}

void TestSession::cleanup()
{
    // The client is released before the server it talks to, the reverse of their creation order in
    // init.
    m_client.reset();
    m_server.reset();
}

void TestSession::startWithoutSignInFails()
{
    // There is no signIn here, and the checks below run without QTRY, so the failure signal and
    // the log event must come out synchronously, before any request.
    LogCapture log;
    QSignalSpy failed(m_client->get(), &NetworkManager::examSessionFailed);
    QSignalSpy started(m_client->get(), &NetworkManager::examSessionStarted);
    (*m_client)->startExamSession(QStringLiteral("1"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Non authentifié"));
    QCOMPARE(started.size(), 0);
    QCOMPARE(log.last(QStringLiteral("examSessionAuthMissing")).data,
             QJsonObject({{QStringLiteral("qcmId"), QStringLiteral("1")}}));
    // Zero exam/start sends shows the missing sign-in is caught on the client side.
    QCOMPARE(log.sent(QStringLiteral("exam/start")), 0);
}

void TestSession::sessionStart_data()
{
    // Each fault overrides exam/start answers: status and body form the reply, drop cuts the
    // connection, and an empty object means no fault.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("expectedToken"); // "server": the server's own; "local": a local_ token
    // Names the warning logged when a local token is made; it is empty when the token comes from
    // the server.
    QTest::addColumn<QString>("fallbackEvent");

    // One faulted reply with status 200 and the given body, to test how the token is taken out of
    // a successful answer.
    auto answer = [](const QByteArray& body) {
        return QJsonObject{{QStringLiteral("count"), 1},
                           {QStringLiteral("status"), 200},
                           {QStringLiteral("body"), QString::fromUtf8(body)}};
    };
    QTest::addRow("server session") << QJsonObject() << QStringLiteral("server") << QString();
    // A session_token nested under data is accepted.
    QTest::addRow("nested session_token")
        << answer(R"({"data":{"session_token":"nested-abc"}})") << QStringLiteral("nested-abc") << QString();
    // A string token wins over a numeric sessionToken in the same body.
    QTest::addRow("top-level token") << answer(R"({"token":"plain-token","sessionToken":7})")
                                     << QStringLiteral("plain-token") << QString();
    // A number alone is not a token, so the client makes a local token and logs
    // examSessionLocalFallback.
    QTest::addRow("numeric token") << answer(R"({"sessionToken":42})") << QStringLiteral("local")
                                   << QStringLiteral("examSessionLocalFallback");
    // A body that is not JSON is handled like a body without a token, not like a network error.
    QTest::addRow("not json") << answer("<html>oops</html>") << QStringLiteral("local")
                              << QStringLiteral("examSessionLocalFallback");
    // Both network rows use count -1, unlike the single-answer rows; since a 503 is retried, one
    // faulted answer would let the retry get the server's token.
    QTest::addRow("connection dropped") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}}
                                        << QStringLiteral("local") << QStringLiteral("examSessionNetworkFallback");
    QTest::addRow("service unavailable") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("status"), 503}}
                                         << QStringLiteral("local") << QStringLiteral("examSessionNetworkFallback");
}

// A server that answers and declines does not get a local session behind its
// back: the candidate would sit an exam whose answers it will refuse.
void TestSession::sessionRefused_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("message");
    // An empty fault runs against exam 5, which has no passage, so the server's own refusal
    // message is checked.
    QTest::addRow("no passage left (the server's own answer)")
        << QJsonObject() << QStringLiteral("Aucun passage de cet examen n'est disponible pour votre compte.");
    // A 404 maps to a fixed message, whatever its body says.
    QTest::addRow("unknown exam") << QJsonObject{{"count", 1}, {"status", 404}}
                                  << QStringLiteral("Cet examen n'est plus proposé par le serveur.");
    // A JSON message in the refusal body reaches the signal unchanged.
    QTest::addRow("the server's message")
        << QJsonObject{{"count", 1}, {"status", 409}, {"body", R"({"message":"Session déjà ouverte."})"}}
        << QStringLiteral("Session déjà ouverte.");
}

void TestSession::sessionRefused()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // Exam 5 is on the marketplace only: the server has no passage for it.
    const QString exam = fault.isEmpty() ? QStringLiteral("5") : QStringLiteral("1");
    // Faulted rows use exam 1, which would otherwise succeed, so only the fault causes the
    // refusal.
    if (!fault.isEmpty())
        QVERIFY(m_server->setFault(QStringLiteral("exam/start"), fault));
    LogCapture log;
    QSignalSpy started(m_client->get(), &NetworkManager::examSessionStarted);
    QSignalSpy failed(m_client->get(), &NetworkManager::examSessionFailed);
    (*m_client)->startExamSession(exam);
    // The refusal arrives asynchronously, after the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    QCOMPARE(failed.at(0).at(0).toString(), message);
    QCOMPARE(started.size(), 0);
    QVERIFY(log.has(QStringLiteral("examSessionRefused")));
    // A refusal must not be handled as a network failure, which would start a local session.
    QVERIFY(!log.has(QStringLiteral("examSessionNetworkFallback")));
}

void TestSession::sessionStart()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, expectedToken);
    QFETCH(QString, fallbackEvent);
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // The fault is set after sign-in and applies to exam/start only.
    if (!fault.isEmpty())
        QVERIFY(m_server->setFault(QStringLiteral("exam/start"), fault));

    LogCapture log;
    QSignalSpy started(m_client->get(), &NetworkManager::examSessionStarted);
    QSignalSpy failed(m_client->get(), &NetworkManager::examSessionFailed);
    (*m_client)->startExamSession(QStringLiteral("1"));
    // The long timeout leaves room for the retry delays in the faulted rows.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
    QCOMPARE(failed.size(), 0);
    const QString token = started.at(0).at(0).toString();
    // The second signal argument echoes the exam id.
    QCOMPARE(started.at(0).at(1).toString(), QStringLiteral("1"));
    // The network fallback starts the session without the server's word.
    QCOMPARE(log.count(QStringLiteral("examSessionStarted")),
             fallbackEvent == QLatin1String("examSessionNetworkFallback") ? 0 : 1);

    // The server records the last exam/start body it received even when a fault replaced its
    // answer, so the client's request is checked in every row.
    const QJsonObject sent = parse(m_server->testGet(QStringLiteral("requests"))
                                       .toObject()
                                       .value(QStringLiteral("exam/start"))
                                       .toObject()
                                       .value(QStringLiteral("lastBody"))
                                       .toString()
                                       .toUtf8());
    QCOMPARE(sent.value(QStringLiteral("qcmId")).toString(), QStringLiteral("1"));
    // clientTime is sent as a string of digits; a value that is not numeric would parse to 0 and
    // fail this check.
    QVERIFY(sent.value(QStringLiteral("clientTime")).toString().toLongLong() > 0);

    if (expectedToken == QLatin1String("server")) {
        QVERIFY(!token.startsWith(QLatin1String("local_")));
        // Exactly one session exists on the server: the one the client's token came from.
        QCOMPARE(serverList(*m_server, QStringLiteral("sessions")).size(), 1);
    } else if (expectedToken == QLatin1String("local")) {
        QVERIFY(token.startsWith(QLatin1String("local_")));
        // The local_ prefix is 6 characters, followed by 36 more.
        QCOMPARE(token.size(), 6 + 36);
        const LogRecord warn = log.last(fallbackEvent);
        QCOMPARE(warn.level, JsonLogger::Warn);
        QCOMPARE(warn.data.value(QStringLiteral("qcmId")).toString(), QStringLiteral("1"));
        // The two fallbacks log different details: a reason code when the answer held no token,
        // and the error text when the request failed.
        if (fallbackEvent == QLatin1String("examSessionLocalFallback"))
            QCOMPARE(warn.data.value(QStringLiteral("reason")).toString(), QStringLiteral("no_token_in_response"));
        else
            QVERIFY(warn.data.value(QStringLiteral("error")).toString().startsWith(QLatin1String("Erreur ")));
    } else {
        // Rows with a literal token check that it was taken unchanged from the faulted body.
        QCOMPARE(token, expectedToken);
    }
}

// A session the server never opened is never mentioned to it.
void TestSession::heartbeatSkipsLocalAndDemoTokens()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // Every exam/start is dropped, so the first start can only produce a local token.
    QVERIFY(m_server->setFault(QStringLiteral("exam/start"),
                               {{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}}));
    QSignalSpy started(m_client->get(), &NetworkManager::examSessionStarted);
    (*m_client)->startExamSession(QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
    const QString localToken = started.at(0).at(0).toString();
    QVERIFY(localToken.startsWith(QLatin1String("local_")));
    // With the faults cleared, the second start gets a token from the server.
    QVERIFY(m_server->clearFaults());
    (*m_client)->startExamSession(QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 20000);
    const QString serverToken = started.at(1).at(0).toString();
    QVERIFY(!serverToken.startsWith(QLatin1String("local_")));

    // Capture starts after both starts, so only heartbeat sends are counted.
    LogCapture log;
    (*m_client)->sendHeartbeat(localToken, QStringLiteral("1"), 600);
    (*m_client)->sendHeartbeat(QStringLiteral("demo_123"), QStringLiteral("1"), 600);
    (*m_client)->sendHeartbeat(QString(), QStringLiteral("1"), 600);
    // This is checked at once, without waiting: local_, demo_ and empty tokens are skipped before
    // any request is made.
    QCOMPARE(log.sent(QStringLiteral("exam/heartbeat")), 0);

    (*m_client)->sendHeartbeat(serverToken, QStringLiteral("1"), 542);
    // Only the server token is sent; 542 is the remaining-seconds value the server should store.
    QCOMPARE(log.sent(QStringLiteral("exam/heartbeat")), 1);
    // The server updates the session asynchronously, so its listing is polled.
    QTRY_COMPARE_WITH_TIMEOUT(
        serverList(*m_server, QStringLiteral("sessions")).at(0).toObject().value(QStringLiteral("heartbeats")).toInt(),
        1, 10000);
    // The first listed session is the one opened by the second start.
    const QJsonObject session = serverList(*m_server, QStringLiteral("sessions")).at(0).toObject();
    QCOMPARE(session.value(QStringLiteral("remaining_seconds")).toInt(), 542);
    QVERIFY(session.value(QStringLiteral("last_heartbeat")).toDouble() > 0);
    // The server saw one heartbeat in total, so the skipped ones never reached it.
    QCOMPARE(m_server->requestCount(QStringLiteral("exam/heartbeat")), 1);
}

void TestSession::abortSkipsOnlyLocalTokens()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    LogCapture log;
    (*m_client)->abortExamSession(QStringLiteral("local_abc"));
    (*m_client)->abortExamSession(QString());
    // Unlike heartbeats, abort skips only local_ and empty tokens.
    QCOMPARE(log.sent(QStringLiteral("exam/abort")), 0);

    (*m_client)->abortExamSession(QStringLiteral("demo_abc"));
    // A demo_ token is sent to the server, even though the server never opened that session.
    QCOMPARE(log.sent(QStringLiteral("exam/abort")), 1);
    // Re-reads the request record on each call, so QTRY polls fresh data.
    auto abortRequest = [this]() {
        return m_server->testGet(QStringLiteral("requests")).toObject().value(QStringLiteral("exam/abort")).toObject();
    };
    QTRY_COMPARE_WITH_TIMEOUT(abortRequest().value(QStringLiteral("count")).toInt(), 1, 10000);
    const QJsonObject request = abortRequest();
    // The server records the token in masked form, so the expected value goes through the same
    // masking.
    QCOMPARE(parse(request.value(QStringLiteral("lastBody")).toString().toUtf8()).value(QStringLiteral("sessionToken")),
             QJsonValue(TestServer::maskedToken(QStringLiteral("demo_abc"))));

    QSignalSpy started(m_client->get(), &NetworkManager::examSessionStarted);
    (*m_client)->startExamSession(QStringLiteral("2"));
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 20000);
    (*m_client)->abortExamSession(started.at(0).at(0).toString());
    // An abort with a real server token ends the session, which the listing shows as status
    // aborted.
    QTRY_COMPARE_WITH_TIMEOUT(
        serverList(*m_server, QStringLiteral("sessions")).at(0).toObject().value(QStringLiteral("status")).toString(),
        QStringLiteral("aborted"), 10000);
}

void TestSession::payload_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<qint64>("startOffsetMs"); // examStartTs = now - offset; 0 means examStartTs 0
    QTest::addColumn<NetworkManager::SubmissionMeta>("meta");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("lastLatencyMs");
    QTest::addColumn<QJsonObject>("expected"); // members compared one by one; null means absent

    // plain leaves every optional member unset, while full sets them all.
    NetworkManager::SubmissionMeta plain;
    NetworkManager::SubmissionMeta full;
    full.correlationId = QStringLiteral("c0ffee00-0000-4000-8000-000000000001");
    full.sessionToken = QStringLiteral("sess-1");
    full.focusLossCount = 3;
    // The payload ignores this 9: the rows expect attempt - 1 instead, for example 1 for attempt
    // 2.
    full.retriesCount = 9;
    full.queueSize = 2;
    full.latencyMs = 40;
    full.anomalies = {{QStringLiteral("escapeCount"), 1}};

    // A null value in expected marks a key that must be absent from the payload.
    const QJsonValue absent(QJsonValue::Null);
    // Answer i becomes key "i", so {2, 0, 1} gives {"0":2, "1":0, "2":1}. With no start, no hash
    // and plain meta, the optional members are absent and the metrics are zeros.
    QTest::addRow("answers become an indexed object")
        << QList<int>{2, 0, 1} << qint64(0) << plain << 1 << qint64(0)
        << QJsonObject{{QStringLiteral("answers"),
                        QJsonObject{{QStringLiteral("0"), 2}, {QStringLiteral("1"), 0}, {QStringLiteral("2"), 1}}},
                       {QStringLiteral("timeSpent"), 0},
                       {QStringLiteral("examStartTs"), absent},
                       {QStringLiteral("integrityHash"), absent},
                       {QStringLiteral("correlationId"), absent},
                       {QStringLiteral("sessionToken"), absent},
                       {QStringLiteral("focusLossCount"), 0},
                       {QStringLiteral("payloadVersion"), 1},
                       {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 0},
                                                               {QStringLiteral("queueSize"), 0},
                                                               {QStringLiteral("latencyMs"), 0}}}};
    QTest::addRow("no answers") << QList<int>{} << qint64(0) << plain << 1 << qint64(0)
                                << QJsonObject{{QStringLiteral("answers"), QJsonObject()}};
    // An offset of 90999 ms is 90.999 s, which is truncated to 90.
    QTest::addRow("time spent rounds down")
        << QList<int>{1} << qint64(90999) << plain << 1 << qint64(0) << QJsonObject{{QStringLiteral("timeSpent"), 90}};
    // A negative offset puts the start 60 s after now, and the elapsed time is clamped to 0
    // instead of going negative.
    QTest::addRow("start in the future") << QList<int>{1} << qint64(-60000) << plain << 1 << qint64(0)
                                         << QJsonObject{{QStringLiteral("timeSpent"), 0}};
    // Answer values, even -1, are copied as given.
    QTest::addRow("meta fills the optional members")
        << QList<int>{-1, 5} << qint64(1000) << full << 1 << qint64(0)
        << QJsonObject{{QStringLiteral("correlationId"), full.correlationId},
                       {QStringLiteral("sessionToken"), QStringLiteral("sess-1")},
                       {QStringLiteral("focusLossCount"), 3},
                       {QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), -1}, {QStringLiteral("1"), 5}}},
                       {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 0},
                                                               {QStringLiteral("queueSize"), 2},
                                                               {QStringLiteral("latencyMs"), 40},
                                                               {QStringLiteral("anomalies"), full.anomalies}}}};
    // Attempt 2 adds the previous attempt's 120 ms to the caller's 40, giving latencyMs 160.
    QTest::addRow("second attempt adds the last latency")
        << QList<int>{1} << qint64(0) << full << 2 << qint64(120)
        << QJsonObject{{QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 1},
                                                               {QStringLiteral("queueSize"), 2},
                                                               {QStringLiteral("latencyMs"), 160},
                                                               {QStringLiteral("anomalies"), full.anomalies}}}};
    // A last latency of -1 means it was not measured, so latencyMs stays at the caller's 40.
    QTest::addRow("unmeasured latency adds nothing")
        << QList<int>{1} << qint64(0) << full << 3 << qint64(-1)
        << QJsonObject{{QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 2},
                                                               {QStringLiteral("queueSize"), 2},
                                                               {QStringLiteral("latencyMs"), 40},
                                                               {QStringLiteral("anomalies"), full.anomalies}}}};
}

void TestSession::payload()
{
    QFETCH(QList<int>, answers);
    QFETCH(qint64, startOffsetMs);
    QFETCH(NetworkManager::SubmissionMeta, meta);
    QFETCH(int, attempt);
    QFETCH(qint64, lastLatencyMs);
    QFETCH(QJsonObject, expected);

    // A fixed now makes timeSpent and examStartTs deterministic.
    const qint64 now = 1760000000000;
    // An offset of 0 passes 0, meaning no start time; an offset of 90999 gives start = now -
    // 90999.
    const qint64 start = startOffsetMs == 0 ? 0 : now - startOffsetMs;
    // Built first with an empty hash, under which integrityHash is expected to be absent.
    const QByteArray bytes =
        NetworkManager::buildSubmissionPayload(answers, QString(), start, meta, attempt, lastLatencyMs, now);
    QVERIFY(bytes.contains("\n    \"")); // Qt's indented form
    const QJsonObject payload = parse(bytes);
    // Only the keys listed in a row are checked, so a short row tests one aspect.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (it.value().isNull())
            QVERIFY2(!payload.contains(it.key()), qPrintable(it.key()));
        else
            QCOMPARE(payload.value(it.key()), it.value());
    }
    // When present, examStartTs is the start in ms written as a string, not a number.
    if (start > 0)
        QCOMPARE(payload.value(QStringLiteral("examStartTs")), QJsonValue(QString::number(start)));
    QCOMPARE(payload.value(QStringLiteral("payloadVersion")).toInt(), 1);

    // The same input with a hash, which is copied into integrityHash.
    const QByteArray hashed = NetworkManager::buildSubmissionPayload(answers, QStringLiteral("abc123"), start, meta,
                                                                     attempt, lastLatencyMs, now);
    QCOMPARE(parse(hashed).value(QStringLiteral("integrityHash")).toString(), QStringLiteral("abc123"));
}

// The first answer is a 503: the second attempt carries retriesCount 1, the
// server scores it and the client refreshes the exam cards.
void TestSession::submissionRetriedAfter503ReportsRetry()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // One 503 on any exam's submit path; the retry then gets the real answer.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/*/submit"),
                               {{QStringLiteral("count"), 1}, {QStringLiteral("status"), 503}}));
    LogCapture log;
    QSignalSpy submitted(m_client->get(), &NetworkManager::qcmSubmitted);
    QSignalSpy cards(m_client->get(), &NetworkManager::assignedQcmsReady);

    NetworkManager::SubmissionMeta meta;
    meta.correlationId = QStringLiteral("7d1c5a52-2f8e-4c1e-9b1a-5e4f0a9d0001");
    meta.queueSize = 0;
    meta.anomalies = {{QStringLiteral("shortcutCount"), 2}};
    (*m_client)->submitQcmAnswers(QStringLiteral("1"), {1, 1, 1, 0}, QStringLiteral("hash"),
                                  QDateTime::currentMSecsSinceEpoch() - 125000, meta);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), true);
    const QJsonObject result = submitted.at(0).at(1).toJsonObject();
    // The seed scores the answers {1,1,1,0} for exam 1 as 3 of 4.
    QCOMPARE(result.value(QStringLiteral("score")).toInt(), 3);
    QCOMPARE(result.value(QStringLiteral("totalQuestions")).toInt(), 4);
    QCOMPARE(result.value(QStringLiteral("correlationId")).toString(), meta.correlationId);
    const QJsonObject clientMetrics = result.value(QStringLiteral("clientMetrics")).toObject();
    // The client metrics echo the retried payload: retriesCount 1, with the caller's queueSize and
    // anomalies.
    QCOMPARE(clientMetrics.value(QStringLiteral("retriesCount")).toInt(), 1);
    QCOMPARE(clientMetrics.value(QStringLiteral("queueSize")).toInt(), 0);
    QCOMPARE(clientMetrics.value(QStringLiteral("anomalies")).toObject(), meta.anomalies);
    QVERIFY(clientMetrics.value(QStringLiteral("latencyMs")).toDouble() >= 0);

    // Filtering by correlation id leaves out the seed's own result, and a single row means the 503
    // attempt stored nothing.
    const QJsonArray results = resultsFor(*m_server, meta.correlationId);
    QCOMPARE(results.size(), 1);
    const QJsonObject stored = results.at(0).toObject();
    QCOMPARE(stored.value(QStringLiteral("correlation_id")).toString(), meta.correlationId);
    QCOMPARE(stored.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("retriesCount")).toInt(), 1);
    QVERIFY(stored.value(QStringLiteral("time_spent")).toInt() >= 125);

    // Every attempt carries the attempt's correlation id.
    for (const LogRecord& r : log.events(QStringLiteral("requestSent"), QStringLiteral("qcm/1/submit")))
        QCOMPARE(r.correlationId, meta.correlationId);
    // Two sends: the faulted one and the retry.
    QCOMPARE(log.sent(QStringLiteral("qcm/1/submit")), 2);
    // A successful submission triggers a refresh of the assigned exams.
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 10000);
}

void TestSession::submissionWithoutSuccessIsAFailure()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // Status 200 with a score but no success flag.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/*/submit"),
                               {{QStringLiteral("count"), 1},
                                {QStringLiteral("status"), 200},
                                {QStringLiteral("body"), QStringLiteral(R"({"score":4,"message":"refusé"})")}}));
    LogCapture log;
    QSignalSpy submitted(m_client->get(), &NetworkManager::qcmSubmitted);
    (*m_client)->submitQcmAnswers(QStringLiteral("1"), {1, 1, 2, 2}, QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    // Without a success flag the submission counts as failed, even though a score came back.
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    const QJsonObject result = submitted.at(0).at(1).toJsonObject();
    QCOMPARE(result.value(QStringLiteral("message")).toString(), QStringLiteral("refusé"));
    QCOMPARE(result.value(QStringLiteral("clientMetrics")).toObject().value(QStringLiteral("retriesCount")).toInt(), 0);
    // No correlation id was given, so none is echoed.
    QVERIFY(!result.contains(QStringLiteral("correlationId")));
    // A failed submission does not refresh the exam cards.
    QCOMPARE(log.sent(QStringLiteral("qcm/assigned")), 0);
    // A server answer, even a failing one, is not queued for a later resend.
    QCOMPARE((*m_client)->offlineQueue()->size(), 0);
}

// An HTTP refusal is final: the caller's own figures come back and nothing is
// queued, since the server did answer.
void TestSession::submissionRefusedCarriesCallerMetrics()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    QSignalSpy submitted(m_client->get(), &NetworkManager::qcmSubmitted);
    NetworkManager::SubmissionMeta meta;
    meta.correlationId = QStringLiteral("7d1c5a52-2f8e-4c1e-9b1a-5e4f0a9d0002");
    meta.retriesCount = 4;
    meta.queueSize = 3;
    (*m_client)->submitQcmAnswers(QStringLiteral("4"), {0}, QString(), 0, meta); // exam 4 is already done
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    const QJsonObject result = submitted.at(0).at(1).toJsonObject();
    QCOMPARE(result.value(QStringLiteral("success")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("correlationId")).toString(), meta.correlationId);
    const QJsonObject clientMetrics = result.value(QStringLiteral("clientMetrics")).toObject();
    // The refusal echoes the caller's own retriesCount 4 and queueSize 3, not values derived from
    // the attempt.
    QCOMPARE(clientMetrics.value(QStringLiteral("retriesCount")).toInt(), 4);
    QCOMPARE(clientMetrics.value(QStringLiteral("queueSize")).toInt(), 3);
    // No anomalies were given, so the key is absent.
    QVERIFY(!clientMetrics.contains(QStringLiteral("anomalies")));
    QCOMPARE((*m_client)->offlineQueue()->size(), 0);
}

void TestSession::hostileExamIdStaysOneSegment()
{
    QVERIFY(m_client->signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // Counted first, so the final check holds whatever the seed stored.
    const int storedBefore = int(serverList(*m_server, QStringLiteral("results")).size());
    LogCapture log;
    QSignalSpy submitted(m_client->get(), &NetworkManager::qcmSubmitted);
    (*m_client)->submitQcmAnswers(QStringLiteral("1/../../auth/login?x=1#"), {1}, QString(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    const QString endpoint = log.last(QStringLiteral("requestSent")).data.value(QStringLiteral("endpoint")).toString();
    // Each reserved character is percent-encoded (/ as %2F, ? as %3F, = as %3D, # as %23), so the
    // id stays one path segment between qcm/ and /submit.
    QCOMPARE(endpoint, QStringLiteral("qcm/1%2F..%2F..%2Fauth%2Flogin%3Fx%3D1%23/submit"));
    const QJsonObject requests = m_server->testGet(QStringLiteral("requests")).toObject();
    // auth/login was reached only by the sign-in above, not by the path in the id.
    QCOMPARE(requests.value(QStringLiteral("auth/login")).toObject().value(QStringLiteral("count")).toInt(), 1);
    // Nothing was stored for the bogus exam.
    QCOMPARE(serverList(*m_server, QStringLiteral("results")).size(), storedBefore);
}

// Builds a main() on a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
