// Sign-in, token refresh, proctoring-key provisioning and "auth/me" against
// the reference server, and what of it reaches the log file.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/SystemMonitor.h"
#include "net/NetworkManager.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include "NetTestSupport.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using testenv::LogCapture;

// Sign-in, token refresh and user-info tests against one TestServer shared by every test function;
// init clears injected faults before each function and each data row, so a fault set by one row
// never reaches the next.
class TestAuth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void loginAnswers_data();
    void loginAnswers();
    void loginFailures_data();
    void loginFailures();
    void successStartsTheSession();
    void refreshReplacesToken();
    void refreshKeepsOldToken_data();
    void refreshKeepsOldToken();
    void userInfoShapes_data();
    void userInfoShapes();
    void userInfoFailureEmitsNothing();
    void secretsNeverLoggedInClear();

private:
    // Builds a manager for the server's API URL from the shared factory and connects authSuccess
    // so that every token a manager receives is added to m_seenTokens for the final log scan.
    std::unique_ptr<NetworkManager> makeManager();

    // Started once in initTestCase and stopped in cleanupTestCase; faults are injected per
    // endpoint with setFault and removed with clearFaults.
    TestServer m_server;
    nettest::ManagerFactory m_managers;
    // Key returned by the server's own login in initTestCase; loginAnswers compares the stored
    // config key against it and secretsNeverLoggedInClear requires it to be absent from the log
    // text.
    QString m_proctoringKey;
    // Tokens gathered from initTestCase, from each authSuccess of a manager made by makeManager
    // and from refreshes; the last test requires more than five of them and none written in clear
    // to the log.
    QStringList m_seenTokens;
};

void TestAuth::initTestCase()
{
    // User data is isolated and debug records are enabled before any test runs, because the tests
    // find records by event name and the last one scans the whole log file.
    testenv::isolateUserData();
    JsonLogger::init();
    JsonLogger::setDebugEnabled(true);
    QVERIFY(m_managers.isValid());
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
    // The server's own login supplies the expected proctoring key and the first token added to
    // m_seenTokens.
    const QJsonObject login = m_server.login();
    m_proctoringKey = login.value(QStringLiteral("proctoring_key")).toString();
    // loginAnswers expects either this key or an empty string in the config, so an empty key here
    // would make provisioned and unprovisioned rows indistinguishable.
    QVERIFY(!m_proctoringKey.isEmpty());
    m_seenTokens.append(login.value(QStringLiteral("token")).toString());
}

void TestAuth::init()
{
    // A QVERIFY failure in init makes the coming test fail rather than run against a leftover
    // fault.
    QVERIFY(m_server.clearFaults());
}

void TestAuth::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<NetworkManager> TestAuth::makeManager()
{
    auto manager = m_managers.make(m_server.apiUrl());
    connect(manager.get(), &NetworkManager::authSuccess, this,
            [this](const QString& token) { m_seenTokens.append(token); });
    return manager;
}

// mode picks a server-side variant of the auth/login answer, empty meaning the normal one; lenient
// says whether authSuccessLenient is logged, warnEvent names an extra record that must appear, and
// keyProvisioned whether the proctoring key reaches the config.
void TestAuth::loginAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("lenient");
    QTest::addColumn<QString>("warnEvent");
    QTest::addColumn<bool>("keyProvisioned");

    QTest::addRow("clean") << "" << false << "" << true;
    QTest::addRow("text around") << "login_text_around" << true << "authParseLenient" << true;
    // Rows where the token is pulled from raw text expect no proctoring key stored, while the
    // nested "data" variants still store it.
    QTest::addRow("raw token") << "login_raw_token" << true << "authTokenExtractedFromRaw" << false;
    QTest::addRow("raw access_token") << "login_raw_access_token" << true << "authTokenExtractedFromRaw" << false;
    QTest::addRow("data nested") << "login_data_nested" << false << "" << true;
    QTest::addRow("data access_token") << "login_data_access_token" << false << "" << true;
    QTest::addRow("no proctoring key") << "login_no_proctoring_key" << false << "proctoringKeyMissing" << false;
}

void TestAuth::loginAnswers()
{
    QFETCH(QString, mode);
    QFETCH(bool, lenient);
    QFETCH(QString, warnEvent);
    QFETCH(bool, keyProvisioned);
    // Only auth/login is altered, so the fetchUserData call below meets the server's normal
    // auth/me.
    if (!mode.isEmpty())
        QVERIFY(m_server.setFault(QStringLiteral("auth/login"), {{"count", 1}, {"mode", mode}}));

    auto manager = makeManager();
    // Records the emission order; authSuccess is also connected in makeManager, which does not
    // change this list.
    QStringList order;
    connect(manager.get(), &NetworkManager::authSuccess, this, [&order] { order << QStringLiteral("authSuccess"); });
    connect(manager.get(), &NetworkManager::loginSuccess, this, [&order] { order << QStringLiteral("loginSuccess"); });
    connect(manager.get(), &NetworkManager::authFailed, this, [&order] { order << QStringLiteral("authFailed"); });
    QSignalSpy success(manager.get(), &NetworkManager::loginSuccess);
    // Created after the manager and before authenticate, so the event checks below concern this
    // sign-in's records.
    LogCapture log;

    manager->authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    // Sign-in waits up to 10 s, twice the default QTRY timeout of 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(success.size(), 1, 10000);
    // authSuccess must precede loginSuccess and authFailed must not appear at all.
    QCOMPARE(order, QStringList({QStringLiteral("authSuccess"), QStringLiteral("loginSuccess")}));
    const QString token = success.at(0).at(0).toString();
    QVERIFY(!token.isEmpty());
    // A lenient parse that picks up the literal "not-the-token" instead of the real token fails
    // here.
    QVERIFY(token != QLatin1String("not-the-token"));
    QCOMPARE(manager->authToken(), token);

    // The token is the server's: an authorised request succeeds with it.
    QSignalSpy user(manager.get(), &NetworkManager::userInfoReady);
    // An authorised request proves the token was accepted by the server rather than merely
    // non-empty.
    manager->fetchUserData();
    QTRY_COMPARE(user.size(), 1);
    QCOMPARE(user.at(0).at(0).toJsonObject().value("email").toString(), TestServer::demoEmail());

    QCOMPARE(log.has(QStringLiteral("authSuccessLenient")), lenient);
    if (!warnEvent.isEmpty())
        QVERIFY2(log.has(warnEvent), qPrintable(warnEvent));
    QCOMPARE(log.has(QStringLiteral("proctoringKeyProvisioned")), keyProvisioned);
    // Rows without provisioning expect an empty string in the factory's config, so a key stored by
    // any path fails the comparison.
    QCOMPARE(m_managers.config()->proctoringKey(), keyProvisioned ? m_proctoringKey : QString());
    QVERIFY(log.has(QStringLiteral("tokenRefreshArmed")));
    // 2700000 ms is 45 × 60 × 1000; the first tokenRefreshArmed record must carry exactly that
    // intervalMs.
    QCOMPARE(log.events(QStringLiteral("tokenRefreshArmed")).at(0).data.value("intervalMs").toInt(), 2700000);
}

// Each row expects the same message on both authFailed and loginError; every malformed 200 answer
// collapses to one generic message.
void TestAuth::loginFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    QTest::addRow("numeric token") << QJsonObject{{"count", 1}, {"mode", "login_numeric_token"}}
                                   << TestServer::demoPassword() << "Réponse serveur invalide";
    QTest::addRow("not json") << QJsonObject{{"count", 1}, {"body", "<html>Maintenance</html>"}}
                              << TestServer::demoPassword() << "Réponse serveur invalide";
    QTest::addRow("json without token") << QJsonObject{{"count", 1}, {"body", "{\"success\":true,\"data\":[]}"}}
                                        << TestServer::demoPassword() << "Réponse serveur invalide";
    QTest::addRow("empty 200") << QJsonObject{{"count", 1}, {"body", ""}} << TestServer::demoPassword()
                               << "Réponse serveur invalide";
    // No fault here: the server's real refusal of a wrong password produces the standard
    // incorrect-credentials message.
    QTest::addRow("wrong password") << QJsonObject() << "mauvais-mot-de-passe"
                                    << "Adresse e-mail ou mot de passe incorrect.";
    // A refusal body with a message has that message passed through unchanged as the error text.
    QTest::addRow("refusal with the server's message")
        << QJsonObject{{"count", 1},
                       {"status", 403},
                       {"body", "{\"success\":false,\"message\":\"Compte suspendu, contactez votre centre.\"}"}}
        << TestServer::demoPassword() << "Compte suspendu, contactez votre centre.";
    QTest::addRow("server error") << QJsonObject{{"count", 3}, {"status", 500}} << TestServer::demoPassword()
                                  << "Erreur serveur (500)";
}

void TestAuth::loginFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, password);
    QFETCH(QString, message);
    // An empty fault object means the real server answers, which the wrong-password row relies on.
    if (!fault.isEmpty())
        QVERIFY(m_server.setFault(QStringLiteral("auth/login"), fault));

    auto manager = makeManager();
    QStringList order;
    connect(manager.get(), &NetworkManager::authFailed, this, [&order] { order << QStringLiteral("authFailed"); });
    connect(manager.get(), &NetworkManager::loginError, this, [&order] { order << QStringLiteral("loginError"); });
    QSignalSpy failed(manager.get(), &NetworkManager::authFailed);
    QSignalSpy error(manager.get(), &NetworkManager::loginError);
    QSignalSpy success(manager.get(), &NetworkManager::loginSuccess);

    manager->authenticate(TestServer::demoEmail(), password);
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, 10000);
    // authFailed comes before loginError, and no success signal may fire for any row.
    QCOMPARE(order, QStringList({QStringLiteral("authFailed"), QStringLiteral("loginError")}));
    QCOMPARE(failed.at(0).at(0).toString(), message);
    QCOMPARE(error.at(0).at(0).toString(), message);
    QCOMPARE(success.size(), 0);
    // A failed sign-in leaves no token behind.
    QVERIFY(manager->authToken().isEmpty());
}

void TestAuth::successStartsTheSession()
{
    // The policy store is static, so it is reset first; otherwise policyLoaded and policyCount
    // below could come from an earlier test.
    SystemMonitor::resetPolicyForTesting();
    auto manager = makeManager();
    QSignalSpy forbidden(manager.get(), &NetworkManager::forbiddenProcessesReady);
    QVERIFY(nettest::signIn(*manager));
    // The token is refreshed every 45 minutes from now on.
    bool armed = false;
    // Any one active child timer with the 45-minute interval and VeryCoarseTimer type satisfies
    // the check; the timer is found by its properties, not by name.
    const QList<QTimer*> timers = manager->findChildren<QTimer*>();
    for (const QTimer* timer : timers)
        armed =
            armed || (timer->isActive() && timer->interval() == 2700000 && timer->timerType() == Qt::VeryCoarseTimer);
    QVERIFY(armed);
    // The forbidden-process list is fetched right after the sign-in.
    QTRY_COMPARE(forbidden.size(), 1);
    // The forbidden-process list fetched after sign-in must have been loaded into SystemMonitor's
    // policy store with at least one entry.
    QVERIFY(SystemMonitor::policyLoaded());
    QVERIFY(SystemMonitor::policyCount() > 0);
}

void TestAuth::refreshReplacesToken()
{
    auto manager = makeManager();
    QVERIFY(nettest::signIn(*manager));
    const QString first = manager->authToken();
    LogCapture log;

    manager->refreshAuthToken();
    manager->refreshAuthToken(); // one refresh at a time
    QTRY_VERIFY(log.has(QStringLiteral("tokenRefreshed")));
    // Exactly one requestSent record for auth/refresh shows the second call sent nothing while the
    // first was still in flight.
    QCOMPARE(log.events(QStringLiteral("requestSent"), QStringLiteral("auth/refresh")).size(), 1);
    const QString second = manager->authToken();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    // Added by hand so the final log scan also covers the refreshed token.
    m_seenTokens.append(second);
    // The server records the last body per endpoint; the refresh must post an empty JSON object,
    // not credentials.
    QCOMPARE(m_server.testGet(QStringLiteral("requests"))
                 .toObject()
                 .value("auth/refresh")
                 .toObject()
                 .value("lastBody")
                 .toString(),
             QStringLiteral("{}"));

    // The new token works.
    QSignalSpy user(manager.get(), &NetworkManager::userInfoReady);
    manager->fetchUserData();
    QTRY_COMPARE(user.size(), 1);
    // The server reports the authorization header with the token masked by
    // TestServer::maskedToken, so the expected value is built the same way.
    QCOMPARE(nettest::lastHeaders(m_server, QStringLiteral("auth/me")).value("authorization").toString(),
             QStringLiteral("Bearer ") + TestServer::maskedToken(second));
}

// event names the record a row must log; empty means only the shared checks apply, as for a body
// that is not a JSON object.
void TestAuth::refreshKeepsOldToken_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("event");
    QTest::addRow("401") << QJsonObject{{"count", 1}, {"status", 401}} << "tokenRefreshFailed";
    QTest::addRow("empty token") << QJsonObject{{"count", 1}, {"body", "{\"token\":\"\"}"}} << "tokenRefreshEmpty";
    QTest::addRow("numeric token") << QJsonObject{{"count", 1}, {"body", "{\"token\":42}"}} << "tokenRefreshEmpty";
    QTest::addRow("not an object") << QJsonObject{{"count", 1}, {"body", "[\"token\"]"}} << "";
    QTest::addRow("connection dropped") << QJsonObject{{"count", -1}, {"drop", true}} << "tokenRefreshFailed";
}

void TestAuth::refreshKeepsOldToken()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, event);
    auto manager = makeManager();
    QVERIFY(nettest::signIn(*manager));
    const QString token = manager->authToken();
    // The fault is injected after sign-in, so only the refresh request meets it.
    QVERIFY(m_server.setFault(QStringLiteral("auth/refresh"), fault));
    LogCapture log;

    manager->refreshAuthToken();
    // Request failures end in retryGiveUp and bad bodies in a responseReceived record for
    // auth/refresh; either ends the wait, up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.has(QStringLiteral("retryGiveUp")) ||
            !log.events(QStringLiteral("responseReceived"), QStringLiteral("auth/refresh")).isEmpty(),
        10000);
    if (!event.isEmpty())
        QVERIFY(log.has(event));
    // httpCode must match the fault's status; for the dropped connection both sides read 0, since
    // the fault has no status member and toInt on a missing value gives 0.
    if (event == QLatin1String("tokenRefreshFailed"))
        QCOMPARE(log.events(event).at(0).data.value("httpCode").toInt(), fault.value("status").toInt());
    QVERIFY(!log.has(QStringLiteral("tokenRefreshed")));
    // Every failure variant keeps the previous token intact.
    QCOMPARE(manager->authToken(), token);

    // Not stuck "in flight": the next refresh goes out and succeeds.
    QVERIFY(m_server.clearFaults());
    manager->refreshAuthToken();
    QTRY_VERIFY(log.has(QStringLiteral("tokenRefreshed")));
    // Recorded so the final log scan also covers this refreshed token.
    m_seenTokens.append(manager->authToken());
}

// tokens is the count expected on both userDataReady and userTokensReady, user the object expected
// on userInfoReady; a string "5" gives 0 while the user object is still passed unchanged, and
// non-object bodies give 0 and an empty object.
void TestAuth::userInfoShapes_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("tokens");
    QTest::addColumn<QJsonObject>("user");
    QTest::addRow("tokens 5") << "{\"data\":{\"user\":{\"tokens\":5}}}" << 5 << QJsonObject{{"tokens", 5}};
    QTest::addRow("tokens not a number") << "{\"data\":{\"user\":{\"tokens\":\"5\",\"name\":\"A\"}}}" << 0
                                         << QJsonObject{{"tokens", "5"}, {"name", "A"}};
    QTest::addRow("tokens absent") << "{\"data\":{\"user\":{}}}" << 0 << QJsonObject();
    QTest::addRow("not json") << "<html>" << 0 << QJsonObject();
    QTest::addRow("array") << "[1,2]" << 0 << QJsonObject();
}

void TestAuth::userInfoShapes()
{
    QFETCH(QString, body);
    QFETCH(int, tokens);
    QFETCH(QJsonObject, user);
    auto manager = makeManager();
    QVERIFY(nettest::signIn(*manager));
    // Set after sign-in so that the sign-in itself is not affected.
    QVERIFY(m_server.setFault(QStringLiteral("auth/me"), {{"count", 1}, {"body", body}}));
    QSignalSpy data(manager.get(), &NetworkManager::userDataReady);
    QSignalSpy tokenSpy(manager.get(), &NetworkManager::userTokensReady);
    QSignalSpy info(manager.get(), &NetworkManager::userInfoReady);

    manager->fetchUserData();
    QTRY_COMPARE(info.size(), 1);
    // userDataReady must already have fired once when userInfoReady arrives.
    QCOMPARE(data.size(), 1);
    QCOMPARE(data.at(0).at(0).toInt(), tokens);
    QCOMPARE(tokenSpy.at(0).at(0).toInt(), tokens);
    QCOMPARE(info.at(0).at(0).toJsonObject(), user);
}

void TestAuth::userInfoFailureEmitsNothing()
{
    auto manager = makeManager();
    QVERIFY(nettest::signIn(*manager));
    QSignalSpy data(manager.get(), &NetworkManager::userDataReady);
    QSignalSpy info(manager.get(), &NetworkManager::userInfoReady);
    LogCapture log;

    // Another object shape, then an HTTP failure: neither emits anything.
    QVERIFY(m_server.setFault(QStringLiteral("auth/me"), {{"count", 1}, {"body", "{\"data\":{\"user\":[]}}"}}));
    manager->fetchUserData();
    // No signal is emitted for this shape, so the wait is on the responseReceived record for
    // auth/me instead.
    QTRY_COMPARE(log.events(QStringLiteral("responseReceived"), QStringLiteral("auth/me")).size(), 1);
    QVERIFY(m_server.setFault(QStringLiteral("auth/me"), {{"count", 1}, {"status", 404}}));
    manager->fetchUserData();
    // The 404 ends in exactly one retryGiveUp record, again with no signal emitted.
    QTRY_COMPARE(log.events(QStringLiteral("retryGiveUp")).size(), 1);
    QCOMPARE(data.size(), 0);
    QCOMPARE(info.size(), 0);

    // The real answer has the user with name and avatar.
    manager->fetchUserData();
    QTRY_COMPARE(info.size(), 1);
    const QJsonObject user = info.at(0).at(0).toJsonObject();
    QVERIFY(user.contains("name"));
    QVERIFY(user.contains("tokens"));
    // The token count on userDataReady must match the "tokens" member of the real user object.
    QCOMPARE(data.at(0).at(0).toInt(), user.value("tokens").toInt());
}

// Runs after the other tests because QtTest calls slots in declaration order; the more-than-five
// token check depends on the earlier tests having run.
void TestAuth::secretsNeverLoggedInClear()
{
    // Every sign-in variant above wrote its records to the log file.
    const QByteArray text = testenv::readLogText();
    QVERIFY(text.contains("authRawResponse"));
    QVERIFY(text.contains("authFinalToken"));
    // Neither the correct nor the wrong password used by loginFailures may appear in the log text.
    QVERIFY(!text.contains(TestServer::demoPassword().toUtf8()));
    QVERIFY(!text.contains("mauvais-mot-de-passe"));
    QVERIFY(!text.contains(m_proctoringKey.toUtf8()));
    QVERIFY(m_seenTokens.size() > 5);
    // Each recorded token, initial, signed-in and refreshed, is searched for in the raw log bytes.
    for (const QString& token : std::as_const(m_seenTokens)) {
        QVERIFY(!token.isEmpty());
        QVERIFY2(!text.contains(token.toUtf8()), qPrintable(QStringLiteral("token in clear in the log")));
    }
    // A record carrying an "unparsable" member marks a log line that could not be read as JSON;
    // every line must parse.
    const QList<QJsonObject> records = testenv::readLogRecords();
    for (const QJsonObject& record : records)
        QVERIFY2(!record.contains(QStringLiteral("unparsable")), "a log line is not JSON");
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
