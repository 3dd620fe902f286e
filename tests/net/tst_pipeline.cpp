// The send engine against the reference server: retries, Retry-After, the
// delay budget, final statuses, transport failures, time-outs and headers.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "NetTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using testenv::LogCapture;
using testenv::LogRecord;

class TestPipeline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void serviceUnavailableTwiceThenSuccess();
    void threeFailuresGiveUp();
    void rateLimit_data();
    void rateLimit();
    void consecutiveRetryAfterWaitsShareTheBudget();
    void finalStatusesGiveUpAtOnce_data();
    void finalStatusesGiveUpAtOnce();
    void droppedConnectionIsRetried();
    void droppedConnectionEveryTime();
    void unreachablePort();
    void hungServerTimesOut();
    void oversizedAnswerIsCutOff();
    void headersAndCorrelationId();
    void pathStyleAddress();

private:
    TestServer m_server;
    nettest::ManagerFactory m_managers;
};

void TestPipeline::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    JsonLogger::setDebugEnabled(true);
    qRegisterMetaType<NetworkManager::VersionVerdict>();
    QVERIFY(m_managers.isValid());
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
}

void TestPipeline::init()
{
    QVERIFY(m_server.clearFaults());
}

void TestPipeline::cleanupTestCase()
{
    m_server.stop();
}

void TestPipeline::serviceUnavailableTwiceThenSuccess()
{
    auto manager = m_managers.make(m_server.apiUrl());
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 2}, {"status", 503}}));
    const int before = m_server.requestCount(QStringLiteral("app/version"));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Supported);

    const QList<LogRecord> sent = log.events(QStringLiteral("requestSent"), QStringLiteral("app/version"));
    QCOMPARE(sent.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(sent.at(i).data.value("attempt").toInt(), i + 1);

    const QList<LogRecord> retries = log.events(QStringLiteral("retryScheduled"));
    QCOMPARE(retries.size(), 2);
    QCOMPARE(retries.at(0).level, JsonLogger::Warn);
    QCOMPARE(retries.at(0).data.value("attempt").toInt(), 2);
    QCOMPARE(retries.at(0).data.value("delayMs").toInt(), 0);
    QCOMPARE(retries.at(0).data.value("httpCode").toInt(), 503);
    QCOMPARE(retries.at(0).data.value("cumulativeDelayMs").toInt(), 0);
    QCOMPARE(retries.at(1).data.value("attempt").toInt(), 3);
    const int delay = retries.at(1).data.value("delayMs").toInt();
    QVERIFY2(delay >= 500 && delay <= 749, qPrintable(QString::number(delay)));
    QCOMPARE(retries.at(1).data.value("cumulativeDelayMs").toInt(), delay);
    QVERIFY(retries.at(1).data.contains("networkError"));

    const QList<LogRecord> received = log.events(QStringLiteral("responseReceived"), QStringLiteral("app/version"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).level, JsonLogger::Info);
    QCOMPARE(received.at(0).data.value("status").toString(), QStringLiteral("ok"));
    QCOMPARE(received.at(0).data.value("attempt").toInt(), 3);
    QCOMPARE(received.at(0).data.value("httpCode").toInt(), 200);
    QVERIFY(!log.has(QStringLiteral("retryGiveUp")));
    QCOMPARE(m_server.requestCount(QStringLiteral("app/version")), before + 3);
}

void TestPipeline::threeFailuresGiveUp()
{
    auto manager = m_managers.make(m_server.apiUrl());
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 3}, {"status", 503}}));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);

    QCOMPARE(log.count(QStringLiteral("retryScheduled")), 2);
    const QList<LogRecord> received = log.events(QStringLiteral("responseReceived"), QStringLiteral("app/version"));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).level, JsonLogger::Error);
    QCOMPARE(received.at(0).data.value("status").toString(), QStringLiteral("error"));
    QCOMPARE(received.at(0).data.value("retries").toInt(), 2);
    QCOMPARE(received.at(0).data.value("httpCode").toInt(), 503);
    QVERIFY(received.at(0).data.contains("networkError"));

    const QList<LogRecord> giveUp = log.events(QStringLiteral("retryGiveUp"));
    QCOMPARE(giveUp.size(), 1);
    QCOMPARE(giveUp.at(0).level, JsonLogger::Error);
    QCOMPARE(giveUp.at(0).data.value("attempts").toInt(), 3);
    QCOMPARE(giveUp.at(0).data.value("httpCode").toInt(), 503);
    QCOMPARE(giveUp.at(0).data.value("endpoint").toString(), QStringLiteral("app/version"));
    QVERIFY(log.has(QStringLiteral("appVersionCheckFailed")));
}

void TestPipeline::rateLimit_data()
{
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<int>("delayMs");
    QTest::addRow("Retry-After 1") << 1 << true << 1000;
    QTest::addRow("Retry-After 0") << 0 << true << 0;
    QTest::addRow("Retry-After 40 exceeds the budget") << 40 << false << -1;
    QTest::addRow("no Retry-After") << -1 << true << 0;
}

void TestPipeline::rateLimit()
{
    QFETCH(int, retryAfter);
    QFETCH(bool, retried);
    QFETCH(int, delayMs);
    auto manager = m_managers.make(m_server.apiUrl());
    QJsonObject fault{{"count", 1}, {"status", 429}};
    if (retryAfter >= 0)
        fault.insert("retryAfter", retryAfter);
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), fault));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);

    const QList<LogRecord> retries = log.events(QStringLiteral("retryScheduled"));
    if (retried) {
        QCOMPARE(retries.size(), 1);
        QCOMPARE(retries.at(0).data.value("delayMs").toInt(), delayMs);
        QCOMPARE(retries.at(0).data.value("httpCode").toInt(), 429);
        QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Supported);
    } else {
        QVERIFY(retries.isEmpty());
        const QList<LogRecord> giveUp = log.events(QStringLiteral("retryGiveUp"));
        QCOMPARE(giveUp.size(), 1);
        QCOMPARE(giveUp.at(0).data.value("attempts").toInt(), 1);
        QCOMPARE(giveUp.at(0).data.value("httpCode").toInt(), 429);
        QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    }
}

// Each Retry-After wait is added to the ones before it: two waits of one
// second overrun a budget of 1.5 s, although each alone fits.
void TestPipeline::consecutiveRetryAfterWaitsShareTheBudget()
{
    auto manager = m_managers.make(m_server.apiUrl());
    RetryPolicy policy = manager->retryPolicy();
    policy.maxCumulativeDelayMs = 1500;
    manager->setRetryPolicyForTesting(policy);
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 3}, {"status", 429}, {"retryAfter", 1}}));
    const int before = m_server.requestCount(QStringLiteral("app/version"));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    const QList<LogRecord> retries = log.events(QStringLiteral("retryScheduled"));
    QCOMPARE(retries.size(), 1);
    QCOMPARE(retries.at(0).data.value("cumulativeDelayMs").toInt(), 1000);
    QCOMPARE(log.last(QStringLiteral("retryGiveUp")).data.value("attempts").toInt(), 2);
    QCOMPARE(m_server.requestCount(QStringLiteral("app/version")), before + 2);
}

void TestPipeline::finalStatusesGiveUpAtOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addRow("404") << 404;
    QTest::addRow("501") << 501;
    QTest::addRow("505") << 505;
    QTest::addRow("400") << 400;
    QTest::addRow("302") << 302;
}

void TestPipeline::finalStatusesGiveUpAtOnce()
{
    QFETCH(int, status);
    auto manager = m_managers.make(m_server.apiUrl());
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 1}, {"status", status}}));
    const int before = m_server.requestCount(QStringLiteral("app/version"));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE(verdict.size(), 1);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    QVERIFY(!log.has(QStringLiteral("retryScheduled")));
    const QList<LogRecord> received = log.events(QStringLiteral("responseReceived"), QStringLiteral("app/version"));
    QCOMPARE(received.size(), 1);
    QVERIFY(!received.at(0).data.contains("retries"));
    QCOMPARE(log.events(QStringLiteral("retryGiveUp")).at(0).data.value("httpCode").toInt(), status);
    QCOMPARE(m_server.requestCount(QStringLiteral("app/version")), before + 1);
}

void TestPipeline::droppedConnectionIsRetried()
{
    auto manager = m_managers.make(m_server.apiUrl());
    // Qt itself resends a request once or twice when the connection closes
    // before any answer; the pipeline sees the failure when those are used up.
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", -1}, {"drop", true}}));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_VERIFY(log.has(QStringLiteral("retryScheduled")));
    QVERIFY(m_server.clearFaults()); // the retry, at least 500 ms later, gets through
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Supported);

    const QList<LogRecord> retries = log.events(QStringLiteral("retryScheduled"));
    QCOMPARE(retries.size(), 1);
    QCOMPARE(retries.at(0).data.value("attempt").toInt(), 2);
    const int delay = retries.at(0).data.value("delayMs").toInt();
    QVERIFY2(delay >= 500 && delay <= 749, qPrintable(QString::number(delay)));
    QVERIFY(!retries.at(0).data.contains("httpCode"));
}

void TestPipeline::droppedConnectionEveryTime()
{
    auto manager = m_managers.make(m_server.apiUrl());
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", -1}, {"drop", true}}));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 15000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    const QList<LogRecord> retries = log.events(QStringLiteral("retryScheduled"));
    QCOMPARE(retries.size(), 2);
    const int second = retries.at(1).data.value("delayMs").toInt();
    QVERIFY2(second >= 1000 && second <= 1249, qPrintable(QString::number(second)));
    const QList<LogRecord> giveUp = log.events(QStringLiteral("retryGiveUp"));
    QCOMPARE(giveUp.size(), 1);
    QCOMPARE(giveUp.at(0).data.value("attempts").toInt(), 3);
    QCOMPARE(giveUp.at(0).data.value("httpCode").toInt(), 0);
}

void TestPipeline::unreachablePort()
{
    const ClosedPort closed;
    QVERIFY(closed.port() > 0);
    auto manager = m_managers.make(QStringLiteral("http://127.0.0.1:%1/index.php").arg(closed.port()));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);
    QSignalSpy loginError(manager.get(), &NetworkManager::loginError);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 15000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    QCOMPARE(log.count(QStringLiteral("retryScheduled")), 2);
    QCOMPARE(log.events(QStringLiteral("retryGiveUp")).at(0).data.value("attempts").toInt(), 3);
    const QList<LogRecord> failed = log.events(QStringLiteral("appVersionCheckFailed"));
    QCOMPARE(failed.size(), 1);
    QVERIFY(!failed.at(0).data.value("error").toString().isEmpty());

    manager->authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    QTRY_COMPARE_WITH_TIMEOUT(loginError.size(), 1, 15000);
    QVERIFY2(loginError.at(0).at(0).toString().startsWith(QStringLiteral("Erreur réseau : ")),
             qPrintable(loginError.at(0).at(0).toString()));
}

void TestPipeline::hungServerTimesOut()
{
    auto manager = m_managers.make(m_server.apiUrl());
    manager->setTransferTimeout(300);
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", -1}, {"delayMs", 5000}}));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 15000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    // A time-out is transient: retried, then given up after the last attempt.
    QCOMPARE(log.count(QStringLiteral("retryScheduled")), 2);
    QCOMPARE(log.events(QStringLiteral("retryGiveUp")).at(0).data.value("attempts").toInt(), 3);
}

void TestPipeline::oversizedAnswerIsCutOff()
{
    auto manager = m_managers.make(m_server.apiUrl());
    manager->setMaxResponseBytes(4096);
    const QString huge = QStringLiteral("{\"status\":\"supported\",\"pad\":\"") +
                         QString(200 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 1}, {"body", huge}}));
    LogCapture log;
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE_WITH_TIMEOUT(verdict.size(), 1, 10000);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Unknown);
    QCOMPARE(log.count(QStringLiteral("responseTooLarge")), 1);
    QVERIFY(!log.has(QStringLiteral("retryScheduled")));
    QVERIFY(log.has(QStringLiteral("appVersionCheckFailed")));
}

void TestPipeline::headersAndCorrelationId()
{
    auto manager = m_managers.make(m_server.apiUrl());
    QVERIFY(nettest::signIn(*manager));
    const QString token = manager->authToken();
    QVERIFY(!token.isEmpty());

    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);
    manager->checkAppVersion();
    QTRY_COMPARE(verdict.size(), 1);

    const QJsonObject login = nettest::lastHeaders(m_server, QStringLiteral("auth/login"));
    const QJsonObject version = nettest::lastHeaders(m_server, QStringLiteral("app/version"));
    QCOMPARE(login.value("content-type").toString(), QStringLiteral("application/json"));
    QVERIFY(!login.contains("authorization"));
    QCOMPARE(login.value("x-client-version").toString(), QStringLiteral("10.4.4"));
    QCOMPARE(login.value("accept").toString(), QStringLiteral("application/json"));

    // Built without authentication, yet carries the token once signed in.
    QCOMPARE(version.value("authorization").toString(), QStringLiteral("Bearer ") + TestServer::maskedToken(token));
    QCOMPARE(version.value("x-client-platform").toString(), QStringLiteral("windows"));
    QVERIFY(!version.contains("content-type"));

    const QString correlation = login.value("x-correlation-id").toString();
    QCOMPARE(correlation, manager->sessionCorrelationId());
    QCOMPARE(version.value("x-correlation-id").toString(), correlation);
    // The sign-in also fetched the forbidden list, with the same id.
    QTRY_VERIFY(!nettest::lastHeaders(m_server, QStringLiteral("app/forbiddenProcesses")).isEmpty());
    QCOMPARE(
        nettest::lastHeaders(m_server, QStringLiteral("app/forbiddenProcesses")).value("x-correlation-id").toString(),
        correlation);
}

void TestPipeline::pathStyleAddress()
{
    auto manager = m_managers.make(m_server.apiUrl());
    emit m_managers.config()->serverUrlChanged(m_server.baseUrl().toString());
    QSignalSpy verdict(manager.get(), &NetworkManager::appVersionChecked);
    manager->checkAppVersion();
    QTRY_COMPARE(verdict.size(), 1);
    QCOMPARE(verdict.at(0).at(0).value<NetworkManager::VersionVerdict>(), NetworkManager::Supported);
    const QString path = m_server.testGet(QStringLiteral("requests"))
                             .toObject()
                             .value(QStringLiteral("app/version"))
                             .toObject()
                             .value(QStringLiteral("lastPath"))
                             .toString();
    QCOMPARE(path, QStringLiteral("/app/version"));
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
