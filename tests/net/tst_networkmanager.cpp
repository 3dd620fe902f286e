// NetworkManager without a server: request building, configuration hook,
// preconditions and the administrative operations.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestNetworkManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void signalsInDeclaredOrder();
    void urlConstruction_data();
    void urlConstruction();
    void headers();
    void configManagerHook();
    void preconditionsWithoutToken();
    void administrativeOperationsAnswerLocally();
    void describeFailureWithoutReply();
    void sharedCorrelationId();
    void replayTimerOnlyTestsSwitchOff();

private:
    QTemporaryDir m_dir;
};

void TestNetworkManager::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY(m_dir.isValid());
}

void TestNetworkManager::signalsInDeclaredOrder()
{
    const QStringList expected{
        "appVersionChecked(NetworkManager::VersionVerdict,QString,QString)",
        "forbiddenProcessesReady()",
        "forbiddenProcessesFailed(QString)",
        "authSuccess(QString)",
        "authFailed(QString)",
        "loginSuccess(QString)",
        "loginError(QString)",
        "userDataReady(int)",
        "userInfoReady(QJsonObject)",
        "qcmDataReady(QJsonObject)",
        "assignedQcmsReady(QJsonArray)",
        "assignedQcmsFailed(QString)",
        "marketplaceReady(QJsonArray)",
        "qcmQuestionsReady(QJsonArray)",
        "qcmSubmitted(bool,QJsonObject)",
        "userTokensReady(int)",
        "marketplaceQcmsReady(QJsonArray)",
        "examSessionStarted(QString,QString)",
        "examSessionFailed(QString)",
        "activeExamsReady(QJsonArray)",
        "examDetailsReady(QJsonObject)",
        "messageToStudentSent(bool,QString)",
        "examFinished(bool,QString)",
        "surveillancePhotoUploaded(bool,QString)",
        "adminConfigSaved(bool)",
        // The supervision answers that carry the photos and the stored configuration.
        "surveillancePhotoReady(QString,QString,QImage,QDateTime)",
        "adminConfigReady(QJsonObject)",
        // The questions with the exam they were asked for.
        "qcmQuestionsReceived(QString,QJsonArray)",
        "supervisionReady(QString,QJsonObject)",
        "activeExamsFailed(int)",
        // The exam's policy for the workstation checks.
        "integrityPolicyReceived(QString,QJsonObject)",
        // The moments of the offline replay, which the held end-of-attempt reports share.
        "replayDue()",
    };
    QStringList found;
    const QMetaObject& meta = NetworkManager::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal)
            found.append(QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(found, expected);

    const QMetaMethod verdict = meta.method(meta.indexOfSignal(qPrintable(expected.first())));
    QCOMPARE(verdict.parameterNames(), QList<QByteArray>({QByteArrayLiteral("verdict"), QByteArrayLiteral("message"),
                                                          QByteArrayLiteral("downloadUrl")}));
}

void TestNetworkManager::urlConstruction_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("url");
    QTest::addRow("index.php") << "https://exam.veltra.example/index.php"
                               << "auth/me"
                               << "https://exam.veltra.example/index.php?endpoint=auth/me";
    QTest::addRow("index.php with a query") << "https://exam.veltra.example/index.php?lang=fr"
                                            << "qcm/assigned"
                                            << "https://exam.veltra.example/index.php?lang=fr&endpoint=qcm/assigned";
    QTest::addRow("path style without slash") << "https://exam.veltra.example/api"
                                              << "auth/login"
                                              << "https://exam.veltra.example/api/auth/login";
    QTest::addRow("path style with slash") << "https://exam.veltra.example/api/"
                                           << "app/version"
                                           << "https://exam.veltra.example/api/app/version";
    QTest::addRow("index.php inside the path") << "http://127.0.0.1:8080/index.php/v2"
                                               << "qcm/7/questions"
                                               << "http://127.0.0.1:8080/index.php/v2?endpoint=qcm/7/questions";
}

void TestNetworkManager::urlConstruction()
{
    QFETCH(QString, base);
    QFETCH(QString, endpoint);
    QFETCH(QString, url);
    ConfigManager config(nullptr, m_dir.filePath(QStringLiteral("missing.ini")));
    NetworkManager manager;
    manager.setConfigManager(&config);
    emit config.serverUrlChanged(base);
    QCOMPARE(manager.baseUrl(), base);
    const QNetworkRequest request = manager.buildRequest(endpoint, QStringLiteral("GET"), QString(), true, false);
    QCOMPARE(request.url().toString(), url);
}

void TestNetworkManager::headers()
{
    NetworkManager manager;
    const QNetworkRequest json = manager.buildRequest(QStringLiteral("auth/login"), QStringLiteral("POST"),
                                                      QStringLiteral("corr-1"), true, true);
    QCOMPARE(json.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    QCOMPARE(json.rawHeader("Accept"), QByteArray("application/json"));
    QCOMPARE(json.rawHeader("X-Correlation-Id"), QByteArray("corr-1"));
    QCOMPARE(json.rawHeader("X-Client-Version"), QByteArray("10.4.4"));
    QVERIFY(!json.hasRawHeader("Authorization")); // no token yet

    const QNetworkRequest plain =
        manager.buildRequest(QStringLiteral("app/version"), QStringLiteral("GET"), QString(), false, false);
    QVERIFY(plain.header(QNetworkRequest::ContentTypeHeader).isNull());
    QVERIFY(!plain.hasRawHeader("X-Correlation-Id"));
    QCOMPARE(plain.rawHeader("X-Client-Version"), QByteArray("10.4.4"));
}

void TestNetworkManager::configManagerHook()
{
    const QString path = m_dir.filePath(QStringLiteral("hook.ini"));
    QVERIFY(testenv::writeServerConfig(path, QStringLiteral("http://127.0.0.1:9/index.php"),
                                       "[logging]\nenableDebug=true\n"));
    ConfigManager config(nullptr, path);
    ConfigManager other(nullptr, m_dir.filePath(QStringLiteral("other.ini")));

    NetworkManager manager;
    QVERIFY(!manager.property("configManager").isValid());
    manager.setConfigManager(&config);
    QCOMPARE(manager.configManager(), &config);
    QCOMPARE(manager.baseUrl(), QStringLiteral("http://127.0.0.1:9/index.php"));
    QCOMPARE(manager.property("configManager").value<ConfigManager*>(), &config);

    testenv::LogCapture log;
    emit config.serverUrlChanged(QStringLiteral("http://user:hunter22@127.0.0.1:10/index.php"));
    QCOMPARE(manager.baseUrl(), QStringLiteral("http://user:hunter22@127.0.0.1:10/index.php"));
    const QList<testenv::LogRecord> updates = log.events(QStringLiteral("serverUrlUpdated"));
    QVERIFY(!updates.isEmpty());
    for (const testenv::LogRecord& record : updates) {
        QCOMPARE(record.component, QStringLiteral("net"));
        QVERIFY(record.correlationId.isEmpty());
        const QString url = record.data.value(QStringLiteral("url")).toString();
        QVERIFY2(!url.contains(QLatin1String("hunter22")), qPrintable(url));
    }

    emit config.loggingDebugChanged(false);
    QVERIFY(!JsonLogger::currentConfig().enableDebug);
    emit config.loggingDebugChanged(true);
    QVERIFY(JsonLogger::currentConfig().enableDebug);

    // Switching managers drops the old connections.
    manager.setConfigManager(&other);
    QCOMPARE(manager.baseUrl(), other.serverUrl());
    emit config.serverUrlChanged(QStringLiteral("http://127.0.0.1:11/index.php"));
    QCOMPARE(manager.baseUrl(), other.serverUrl());

    // Detaching keeps the address, clears the property.
    manager.setConfigManager(nullptr);
    QVERIFY(!manager.configManager());
    QVERIFY(!manager.property("configManager").value<ConfigManager*>());
}

void TestNetworkManager::preconditionsWithoutToken()
{
    NetworkManager manager;
    QSignalSpy forbiddenFailed(&manager, &NetworkManager::forbiddenProcessesFailed);
    QSignalSpy assignedReady(&manager, &NetworkManager::assignedQcmsReady);
    QSignalSpy assignedFailed(&manager, &NetworkManager::assignedQcmsFailed);
    QSignalSpy questions(&manager, &NetworkManager::qcmQuestionsReady);
    QSignalSpy userData(&manager, &NetworkManager::userDataReady);
    QSignalSpy userTokens(&manager, &NetworkManager::userTokensReady);
    QSignalSpy userInfo(&manager, &NetworkManager::userInfoReady);
    testenv::LogCapture log;

    manager.fetchForbiddenProcesses();
    manager.fetchAssignedQcms();
    manager.fetchQcmQuestions(QStringLiteral("7"));
    manager.fetchUserData();
    manager.refreshAuthToken();

    QCOMPARE(forbiddenFailed.size(), 1);
    QCOMPARE(forbiddenFailed.at(0).at(0).toString(), QStringLiteral("Non authentifié"));
    QCOMPARE(assignedReady.size(), 1);
    QVERIFY(assignedReady.at(0).at(0).toJsonArray().isEmpty());
    QCOMPARE(assignedFailed.size(), 1);
    QCOMPARE(assignedFailed.at(0).at(0).toString(), QStringLiteral("Non authentifié"));
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions.at(0).at(0).toJsonArray().isEmpty());
    QCOMPARE(userData.size(), 1);
    QCOMPARE(userData.at(0).at(0).toInt(), 0);
    QCOMPARE(userTokens.size(), 1);
    QCOMPARE(userInfo.size(), 0);

    QVERIFY(log.has(QStringLiteral("assignedQcmsAuthMissing")));
    QVERIFY(!log.has(QStringLiteral("requestSent")));
}

void TestNetworkManager::administrativeOperationsAnswerLocally()
{
    NetworkManager manager;
    QSignalSpy active(&manager, &NetworkManager::activeExamsFailed);
    QSignalSpy listed(&manager, &NetworkManager::activeExamsReady);
    QSignalSpy details(&manager, &NetworkManager::examDetailsReady);
    QSignalSpy message(&manager, &NetworkManager::messageToStudentSent);
    QSignalSpy finished(&manager, &NetworkManager::examFinished);
    QSignalSpy photo(&manager, &NetworkManager::surveillancePhotoUploaded);
    QSignalSpy saved(&manager, &NetworkManager::adminConfigSaved);

    manager.fetchActiveExams();
    manager.fetchExamDetails(QStringLiteral("12"));
    manager.sendMessageToStudent(QStringLiteral("12"), QStringLiteral("Bonjour"));
    manager.forceFinishExam(QStringLiteral("13"));
    manager.uploadSurveillancePhoto(QStringLiteral("14"));
    manager.saveAdminConfig(QJsonObject{{"a", 1}});

    // Not signed in: no list, which is not an empty list.
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.at(0).at(0).toInt(), 0);
    QCOMPARE(listed.size(), 0);
    QCOMPARE(details.size(), 1);
    QVERIFY(details.at(0).at(0).toJsonObject().isEmpty());
    QCOMPARE(message.at(0), (QList<QVariant>{false, QStringLiteral("12")}));
    QCOMPARE(finished.at(0), (QList<QVariant>{false, QStringLiteral("13")}));
    QCOMPARE(photo.at(0), (QList<QVariant>{false, QStringLiteral("14")}));
    QCOMPARE(saved.at(0), (QList<QVariant>{false}));
}

void TestNetworkManager::describeFailureWithoutReply()
{
    QCOMPARE(
        NetworkManager::describeFailure(nullptr, QStringLiteral("Erreur réseau"), QStringLiteral("Erreur inconnue")),
        QStringLiteral("Erreur réseau"));
}

void TestNetworkManager::sharedCorrelationId()
{
    NetworkManager manager;
    const QString id = manager.sessionCorrelationId();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(id)
                .hasMatch());
    QCOMPARE(manager.sessionCorrelationId(), id);
    NetworkManager other;
    QVERIFY(other.sessionCorrelationId() != id);
}

void TestNetworkManager::replayTimerOnlyTestsSwitchOff()
{
    const auto flushTimers = [](const NetworkManager& manager) {
        int active = 0;
        const QList<QTimer*> timers = manager.findChildren<QTimer*>();
        for (const QTimer* timer : timers) {
            if (timer->isActive() && timer->interval() == 15000 && !timer->isSingleShot())
                ++active;
        }
        return active;
    };
    QVERIFY(qEnvironmentVariableIsSet("VELTRA_TEST_NO_TIMERS"));
    {
        NetworkManager manager;
        QCOMPARE(flushTimers(manager), 0);
    }
    NetworkManager::setReplayTimerEnabledForTesting(true);
    {
        NetworkManager manager;
        QCOMPARE(flushTimers(manager), 1);
    }
    NetworkManager::setReplayTimerEnabledForTesting(false);
}

QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
