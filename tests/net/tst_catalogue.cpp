// Version gate, forbidden-process list, assigned and marketplace exams and
// questions against the reference server, with malformed answers injected.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/SystemMonitor.h"
#include "net/NetworkManager.h"
#include "net/ResponseParser.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include "NetTestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using testenv::LogCapture;

namespace {

// Serialises an object as one-line JSON so it can be handed to the server as a fault body string.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Every key at any depth of a JSON value.
void collectKeys(const QJsonValue& value, QSet<QString>& keys)
{
    // Only objects and arrays recurse and scalars add nothing, so keys of objects inside arrays
    // are found too; [{"a":{"b":1}}] yields a and b.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            // The key itself is recorded before its value is searched, so a key is found even when
            // its value is a scalar.
            keys.insert(it.key());
            collectKeys(it.value(), keys);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue& element : array)
            collectKeys(element, keys);
    }
}

} // namespace

// Version check, forbidden-process list, assigned and marketplace exams and question fetches
// against one shared TestServer; faults are cleared before every test function and data row, and
// most tests start from a signed-in manager.
class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void versionVerdicts_data();
    void versionVerdicts();
    void forbiddenListIntoPolicyStore();
    void forbiddenListBadAnswers();
    void assignedNewFormat();
    void assignedLegacyFormat();
    void assignedIdAsNumberAndString();
    void assignedBadAnswers_data();
    void assignedBadAnswers();
    void marketplace();
    void questionsWithoutAnswerKeys();
    void questionsRejected_data();
    void questionsRejected();
    void questionIdIsOneSegment();

private:
    // Defaults to a signed-in manager; pass false for tests that need no token or must show what
    // happens without one.
    std::unique_ptr<NetworkManager> makeManager(bool signedIn = true);

    // Started in initTestCase and stopped in cleanupTestCase; endpoint faults set with setFault
    // last until the next clearFaults.
    TestServer m_server;
    nettest::ManagerFactory m_managers;
};

void TestCatalogue::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    JsonLogger::setDebugEnabled(true);
    // Registers VersionVerdict so QSignalSpy can store the appVersionChecked argument and
    // value<>() can read it back.
    qRegisterMetaType<NetworkManager::VersionVerdict>();
    QVERIFY(m_managers.isValid());
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
}

void TestCatalogue::init()
{
    // Clears faults left by the previous test or row; a failure here fails the coming test.
    QVERIFY(m_server.clearFaults());
}

void TestCatalogue::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<NetworkManager> TestCatalogue::makeManager(bool signedIn)
{
    auto manager = m_managers.make(m_server.apiUrl());
    if (signedIn) {
        // Both spies exist before authenticate, so neither emission can be missed.
        QSignalSpy success(manager.get(), &NetworkManager::loginSuccess);
        QSignalSpy forbidden(manager.get(), &NetworkManager::forbiddenProcessesReady);
        manager->authenticate(TestServer::demoEmail(), TestServer::demoPassword());
        // The sign-in fetches the forbidden list; wait for it so that tests start quiet.
        if (!success.wait(10000) || !(forbidden.size() == 1 || forbidden.wait(10000)))
            qWarning("sign-in did not complete");
    }
    return manager;
}

// verdict is stored as int so the column needs no metatype; empty message, url and warnEvent mean
// the signal carries empty strings and no extra record is expected.
void TestCatalogue::versionVerdicts_data()
{
    QTest::addColumn<QString>("body"); // empty: the server's own answer
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("warnEvent");

    QTest::addRow("server") << "" << int(NetworkManager::Supported) << ""
                            << ""
                            << "";
    // A capitalised status is not recognised: the verdict is Unknown, though the message still
    // reaches the signal.
    QTest::addRow("capitalised status") << R"({"status":"Supported","message":"ok"})" << int(NetworkManager::Unknown)
                                        << "ok"
                                        << ""
                                        << "";
    // An ftp download URL is rejected: the signal carries an empty URL and appVersionUrlRejected
    // logs the scheme "ftp".
    QTest::addRow("obsolete with ftp")
        << R"({"status":"obsolete","message":"Mettez à jour","downloadUrl":"ftp://dl.veltra.example/setup.exe"})"
        << int(NetworkManager::Obsolete) << "Mettez à jour"
        << ""
        << "appVersionUrlRejected";
    QTest::addRow("deprecated with https")
        << R"({"status":"deprecated","downloadUrl":"https://dl.veltra.example/setup.exe"})"
        << int(NetworkManager::Deprecated) << ""
        << "https://dl.veltra.example/setup.exe"
        << "";
    // An unparsable body yields Unknown and no appVersionChecked record; every other row logs
    // exactly one.
    QTest::addRow("not json") << "<html>502 Bad Gateway</html>" << int(NetworkManager::Unknown) << ""
                              << ""
                              << "appVersionUnparsable";
    // Members of the wrong types are ignored one by one: Unknown with empty message and URL.
    QTest::addRow("wrong types") << R"({"status":["supported"],"message":3,"downloadUrl":{}})"
                                 << int(NetworkManager::Unknown) << ""
                                 << ""
                                 << "";
}

void TestCatalogue::versionVerdicts()
{
    QFETCH(QString, body);
    QFETCH(int, verdict);
    QFETCH(QString, message);
    QFETCH(QString, url);
    QFETCH(QString, warnEvent);
    // The version check runs without a sign-in.
    auto manager = makeManager(false);
    if (!body.isEmpty())
        QVERIFY(m_server.setFault(QStringLiteral("app/version"), {{"count", 1}, {"body", body}}));
    LogCapture log;
    QSignalSpy checked(manager.get(), &NetworkManager::appVersionChecked);

    manager->checkAppVersion();
    QTRY_COMPARE(checked.size(), 1);
    // The verdict is read through value<>() and compared as an int with the data column.
    QCOMPARE(int(checked.at(0).at(0).value<NetworkManager::VersionVerdict>()), verdict);
    QCOMPARE(checked.at(0).at(1).toString(), message);
    QCOMPARE(checked.at(0).at(2).toString(), url);
    if (!warnEvent.isEmpty())
        QVERIFY(log.has(warnEvent));
    if (warnEvent == QLatin1String("appVersionUrlRejected"))
        QCOMPARE(log.events(warnEvent).at(0).data.value("scheme").toString(), QStringLiteral("ftp"));
    if (warnEvent != QLatin1String("appVersionUnparsable")) {
        const QList<testenv::LogRecord> info = log.events(QStringLiteral("appVersionChecked"));
        QCOMPARE(info.size(), 1);
        // hasUrl in the log record must match whether a URL reached the signal.
        QCOMPARE(info.at(0).data.value("hasUrl").toBool(), !url.isEmpty());
    }
    // Every row, including the injected ones, must send the x-client-platform header with
    // "windows".
    QCOMPARE(nettest::lastHeaders(m_server, QStringLiteral("app/version")).value("x-client-platform").toString(),
             QStringLiteral("windows"));
}

void TestCatalogue::forbiddenListIntoPolicyStore()
{
    auto manager = makeManager();
    // The sign-in in makeManager already fetched the list once, so the store is reset afterwards
    // and the request count baseline is taken here.
    SystemMonitor::resetPolicyForTesting();
    const int before = m_server.requestCount(QStringLiteral("app/forbiddenProcesses"));
    LogCapture log;
    QSignalSpy ready(manager.get(), &NetworkManager::forbiddenProcessesReady);

    manager->fetchForbiddenProcesses();
    manager->fetchForbiddenProcesses(); // still in flight: no second request
    QTRY_COMPARE(ready.size(), 1);
    // Exactly one request for the two calls.
    QCOMPARE(m_server.requestCount(QStringLiteral("app/forbiddenProcesses")), before + 1);

    QVERIFY(SystemMonitor::policyLoaded());
    QCOMPARE(SystemMonitor::policyVersion(), QStringLiteral("2026.1"));
    QCOMPARE(SystemMonitor::policyCount(), 6);
    // Of the two process names, only Discord.exe is in the loaded policy.
    QCOMPARE(SystemMonitor::detectedProcessNames({QStringLiteral("bash"), QStringLiteral("Discord.exe")}),
             QStringList{QStringLiteral("Discord.exe")});
    const QList<testenv::LogRecord> loaded = log.events(QStringLiteral("forbiddenProcessesLoaded"));
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.at(0).data.value("count").toInt(), 6);
    QCOMPARE(loaded.at(0).data.value("version").toString(), QStringLiteral("2026.1"));

    // Once answered, the next call sends again.
    manager->fetchForbiddenProcesses();
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(m_server.requestCount(QStringLiteral("app/forbiddenProcesses")), before + 2);
}

void TestCatalogue::forbiddenListBadAnswers()
{
    auto manager = makeManager();
    // The baseline comes from the sign-in's fetch; each failure below must leave this count
    // unchanged.
    QVERIFY(SystemMonitor::policyLoaded());
    const int count = SystemMonitor::policyCount();
    LogCapture log;
    QSignalSpy failed(manager.get(), &NetworkManager::forbiddenProcessesFailed);

    // "items" of the wrong type: unreadable, previous list kept.
    QVERIFY(m_server.setFault(QStringLiteral("app/forbiddenProcesses"),
                              {{"count", 1}, {"body", R"({"version":"x","items":{"name":"obs"}})"}}));
    manager->fetchForbiddenProcesses();
    QTRY_COMPARE(failed.size(), 1);
    // The fixed text "Réponse illisible" is emitted for an unreadable body, and
    // forbiddenProcessesUnparsable is logged.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Réponse illisible"));
    QVERIFY(log.has(QStringLiteral("forbiddenProcessesUnparsable")));
    QCOMPARE(SystemMonitor::policyCount(), count);

    // A failed request: the error text, and the record says the list was kept.
    QVERIFY(m_server.setFault(QStringLiteral("app/forbiddenProcesses"), {{"count", 1}, {"status", 404}}));
    manager->fetchForbiddenProcesses();
    QTRY_COMPARE(failed.size(), 2);
    QVERIFY(!failed.at(1).at(0).toString().isEmpty());
    const QList<testenv::LogRecord> fetchFailed = log.events(QStringLiteral("forbiddenProcessesFetchFailed"));
    QCOMPARE(fetchFailed.size(), 1);
    // keptPrevious in the fetch-failed record must be true, and the policy size is unchanged.
    QCOMPARE(fetchFailed.at(0).data.value("keptPrevious").toBool(), true);
    QCOMPARE(SystemMonitor::policyCount(), count);

    // Items with bad members are dropped one by one, the rest is kept.
    QVERIFY(m_server.setFault(
        QStringLiteral("app/forbiddenProcesses"),
        {{"count", 1},
         {"body",
          R"({"version":7,"items":[{"name":" Zoom.EXE "},{"name":3},"x",{"name":"obs","label":"  OBS  "}]})"}}));
    QSignalSpy ready(manager.get(), &NetworkManager::forbiddenProcessesReady);
    manager->fetchForbiddenProcesses();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(SystemMonitor::policyCount(), 2);
    QCOMPARE(SystemMonitor::policyVersion(), QString());
    QCOMPARE(SystemMonitor::policyItems().at(0).name, QStringLiteral("Zoom"));
    QCOMPARE(SystemMonitor::policyItems().at(1).label, QStringLiteral("OBS"));

    // Without a token nothing is sent.
    auto signedOut = makeManager(false);
    QSignalSpy notAuth(signedOut.get(), &NetworkManager::forbiddenProcessesFailed);
    // No QTRY: the "Non authentifié" failure must already have been emitted when the call returns.
    signedOut->fetchForbiddenProcesses();
    QCOMPARE(notAuth.size(), 1);
    QCOMPARE(notAuth.at(0).at(0).toString(), QStringLiteral("Non authentifié"));
}

void TestCatalogue::assignedNewFormat()
{
    auto manager = makeManager();
    QSignalSpy data(manager.get(), &NetworkManager::qcmDataReady);
    QSignalSpy ready(manager.get(), &NetworkManager::assignedQcmsReady);
    QStringList order;
    connect(manager.get(), &NetworkManager::qcmDataReady, this, [&order] { order << QStringLiteral("data"); });
    connect(manager.get(), &NetworkManager::assignedQcmsReady, this, [&order] { order << QStringLiteral("ready"); });

    manager->fetchAssignedQcms();
    QTRY_COMPARE(ready.size(), 1);
    // The raw object on qcmDataReady comes before the card list on assignedQcmsReady.
    QCOMPARE(order, QStringList({QStringLiteral("data"), QStringLiteral("ready")}));
    QVERIFY(data.at(0).at(0).toJsonObject().contains("assignedQcms"));

    // Exam 1 is assigned twice, 2, 3 and 6 (media) once; exam 4 is completed.
    const QJsonArray cards = ready.at(0).at(0).toJsonArray();
    // Exam 1's two assignments merge into one card with remaining_passages 2; the completed exam
    // comes last, with a score and without remaining_passages.
    QCOMPARE(cards.size(), 5);
    const QJsonObject first = cards.at(0).toObject();
    QCOMPARE(first.value("id"), QJsonValue(1));
    QCOMPARE(first.value("remaining_passages").toInt(), 2);
    QCOMPARE(first.value("status").toString(), QStringLiteral("available"));
    QVERIFY(first.value("time_limit").toInt() > 0);
    QVERIFY(first.value("questions_count").toInt() > 0);
    QCOMPARE(cards.at(1).toObject().value("remaining_passages").toInt(), 1);
    QCOMPARE(cards.at(2).toObject().value("remaining_passages").toInt(), 1);
    QCOMPARE(cards.at(3).toObject().value("id"), QJsonValue(6));
    const QJsonObject done = cards.at(4).toObject();
    QCOMPARE(done.value("id"), QJsonValue(4));
    QCOMPARE(done.value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(done.value("score").toInt(), 2);
    QVERIFY(!done.contains("remaining_passages"));
}

void TestCatalogue::assignedLegacyFormat()
{
    auto manager = makeManager();
    QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"), {{"count", 1}, {"mode", "assigned_legacy"}}));
    QSignalSpy ready(manager.get(), &NetworkManager::assignedQcmsReady);
    manager->fetchAssignedQcms();
    QTRY_COMPARE(ready.size(), 1);
    const QJsonArray cards = ready.at(0).at(0).toJsonArray();
    // Completed exam 4 first, then the purchased ones that are not completed.
    QCOMPARE(cards.size(), 5);
    QCOMPARE(cards.at(0).toObject().value("title").toString(), QStringLiteral("QCM 4"));
    QCOMPARE(cards.at(0).toObject().value("status").toString(), QStringLiteral("completed"));
    QCOMPARE(cards.at(0).toObject().value("score").toInt(), 2);
    // Each of the remaining four cards is available with score 0 and a title starting with "QCM ".
    for (int i = 1; i < 5; ++i) {
        QCOMPARE(cards.at(i).toObject().value("status").toString(), QStringLiteral("available"));
        QCOMPARE(cards.at(i).toObject().value("score").toInt(), 0);
        QVERIFY(cards.at(i).toObject().value("title").toString().startsWith(QStringLiteral("QCM ")));
    }
}

void TestCatalogue::assignedIdAsNumberAndString()
{
    auto manager = makeManager();
    // Assignments with id 7 and "7", one with no id, and a completed exam 7.
    const QJsonObject body{
        {"assignedQcms",
         QJsonArray{QJsonObject{{"id", 7}, {"title", "Réseaux"}, {"time_limit", 30}},
                    QJsonObject{{"id", "7"}, {"title", "Réseaux (bis)"}}, QJsonObject{{"title", "Sans identifiant"}}}},
        {"completedQcms", QJsonArray{QJsonObject{{"id", 7}, {"title", "Réseaux"}, {"best_score", 4}}}},
    };
    QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"), {{"count", 1}, {"body", compact(body)}}));
    QSignalSpy ready(manager.get(), &NetworkManager::assignedQcmsReady);
    manager->fetchAssignedQcms();
    QTRY_COMPARE(ready.size(), 1);
    const QJsonArray cards = ready.at(0).at(0).toJsonArray();
    // Three cards: 7 and "7" merged into one with 2 passages and the first occurrence's id and
    // title, the card without an id left separate, and the completed exam last.
    QCOMPARE(cards.size(), 3);
    QCOMPARE(cards.at(0).toObject().value("id"), QJsonValue(7)); // the first occurrence's value
    QCOMPARE(cards.at(0).toObject().value("title").toString(), QStringLiteral("Réseaux"));
    QCOMPARE(cards.at(0).toObject().value("remaining_passages").toInt(), 2);
    QVERIFY(cards.at(1).toObject().value("id").isNull()); // grouped under "0"
    QCOMPARE(cards.at(2).toObject().value("status").toString(), QStringLiteral("completed"));
}

void TestCatalogue::assignedBadAnswers_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("failure"); // empty: an empty card list instead
    // Unreadable answers fail: an empty list would read as "nothing to take".
    const QString unreadable = QStringLiteral("La liste des examens reçue du serveur est illisible.");
    QTest::addRow("not json") << QJsonObject{{"count", 1}, {"body", "Fatal error"}} << unreadable;
    QTest::addRow("array") << QJsonObject{{"count", 1}, {"body", "[1,2,3]"}} << unreadable;
    QTest::addRow("wrong member types") << QJsonObject{{"count", 1},
                                                       {"body", R"({"assignedQcms":5,"completedQcms":"x"})"}}
                                        << unreadable;
    // An answer without any list member is read as an empty list rather than a failure.
    QTest::addRow("no list at all") << QJsonObject{{"count", 1}, {"body", R"({"success":true})"}} << "";
    QTest::addRow("404") << QJsonObject{{"count", 1}, {"status", 404}} << "Erreur serveur (404)";
}

void TestCatalogue::assignedBadAnswers()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, failure);
    auto manager = makeManager();
    QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"), fault));
    QSignalSpy data(manager.get(), &NetworkManager::qcmDataReady);
    QSignalSpy ready(manager.get(), &NetworkManager::assignedQcmsReady);
    QSignalSpy failed(manager.get(), &NetworkManager::assignedQcmsFailed);
    manager->fetchAssignedQcms();
    // An empty failure text means an empty card list is expected; otherwise failure is the message
    // on assignedQcmsFailed.
    if (failure.isEmpty()) {
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(ready.at(0).at(0).toJsonArray().isEmpty());
        // The raw object is still emitted for the empty-list case, and no failure.
        QCOMPARE(data.size(), 1);
        QCOMPARE(failed.size(), 0);
    } else {
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), failure);
        // On failure no card list is emitted, so an unreadable answer never looks like an empty
        // assignment list.
        QCOMPARE(ready.size(), 0);
    }
}

void TestCatalogue::marketplace()
{
    auto manager = makeManager();
    QSignalSpy ready(manager.get(), &NetworkManager::marketplaceReady);
    QSignalSpy qcms(manager.get(), &NetworkManager::marketplaceQcmsReady);
    manager->fetchMarketplaceQcms();
    QTRY_COMPARE(qcms.size(), 1);
    // Both signals fire for one fetch and carry the same non-empty array.
    QCOMPARE(ready.size(), 1);
    QVERIFY(!ready.at(0).at(0).toJsonArray().isEmpty());
    QCOMPARE(ready.at(0).at(0).toJsonArray(), qcms.at(0).at(0).toJsonArray());

    // An empty "items" array gives an empty array on both signals rather than a failure.
    QVERIFY(m_server.setFault(QStringLiteral("qcm/marketplace"), {{"count", 1}, {"body", R"({"items":[]})"}}));
    manager->fetchMarketplaceQcms();
    QTRY_COMPARE(qcms.size(), 2);
    QVERIFY(ready.at(1).at(0).toJsonArray().isEmpty());
    QVERIFY(qcms.at(1).at(0).toJsonArray().isEmpty());
}

void TestCatalogue::questionsWithoutAnswerKeys()
{
    auto manager = makeManager();
    LogCapture log;
    QSignalSpy ready(manager.get(), &NetworkManager::qcmQuestionsReady);
    manager->fetchQcmQuestions(QStringLiteral("1"));
    QTRY_COMPARE(ready.size(), 1);

    // What the server sent; no answer key may reach the signal.
    const QString lastBody = m_server.testGet(QStringLiteral("requests"))
                                 .toObject()
                                 .value("qcm/1/questions")
                                 .toObject()
                                 .value("lastPath")
                                 .toString();
    QVERIFY(lastBody.contains(QStringLiteral("qcm/1/questions")));
    // Element 0 is the metadata header and the rest are questions, so a real answer has more than
    // one element.
    const QJsonArray questions = ready.at(0).at(0).toJsonArray();
    QVERIFY(questions.size() > 1);
    QSet<QString> keys;
    collectKeys(questions, keys);
    // No key listed by ResponseParser::hiddenAnswerKeys may appear at any depth of what the signal
    // delivers.
    for (const QString& hidden : ResponseParser::hiddenAnswerKeys())
        QVERIFY2(!keys.contains(hidden), qPrintable(hidden));

    // The reference server keeps its key to itself; another server might not.
    // Keys in the answer never reach the signal either.
    QVERIFY(m_server.setFault(
        QStringLiteral("qcm/1/questions"),
        {{"count", 1},
         {"body", R"({"success":true,"questions":[{"id":1,"question_text":"Q","correct_answer":2,"explanation":"E",)"
                  R"("answers":[{"id":1,"text":"A","is_correct":false},{"id":2,"text":"B","is_correct":true}]}]})"}}));
    manager->fetchQcmQuestions(QStringLiteral("1"));
    QTRY_COMPARE(ready.size(), 2);
    keys.clear();
    collectKeys(ready.at(1).at(0).toJsonArray(), keys);
    QVERIFY(keys.contains(QStringLiteral("question_text")));
    for (const QString& hidden : ResponseParser::hiddenAnswerKeys())
        QVERIFY2(!keys.contains(hidden), qPrintable(hidden));

    // The header checks use the first, unfaulted fetch.
    const QJsonObject header = questions.at(0).toObject();
    QCOMPARE(header.value("metadata").toBool(), true);
    QVERIFY(header.value("time_limit").toInt() > 0);
    QVERIFY(header.contains("title"));
    for (int i = 1; i < questions.size(); ++i) {
        const QJsonObject question = questions.at(i).toObject();
        QVERIFY(question.contains("question_text"));
        QVERIFY(!question.value("answers").toArray().isEmpty());
    }
    const QList<testenv::LogRecord> meta = log.events(QStringLiteral("fetchQcmWithMetadata"));
    QCOMPARE(meta.size(), 1);
    QCOMPARE(meta.at(0).data.value("qcmId").toString(), QStringLiteral("1"));
    // Only one fetchQcmWithMetadata record is expected over both fetches; its questionsCount
    // excludes the header, hence size - 1.
    QCOMPARE(meta.at(0).data.value("questionsCount").toInt(), questions.size() - 1);
}

void TestCatalogue::questionsRejected_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addRow("success false") << QJsonObject{{"count", 1}, {"body", R"({"success":false,"questions":[]})"}};
    QTest::addRow("not json") << QJsonObject{{"count", 1}, {"body", "<b>Warning</b>"}};
    QTest::addRow("questions missing") << QJsonObject{{"count", 1}, {"body", R"({"success":true})"}};
    QTest::addRow("404") << QJsonObject{{"count", 1}, {"status", 404}};
}

void TestCatalogue::questionsRejected()
{
    QFETCH(QJsonObject, fault);
    auto manager = makeManager();
    // The wildcard fault matches the fetch for id 2.
    QVERIFY(m_server.setFault(QStringLiteral("qcm/*/questions"), fault));
    LogCapture log;
    QSignalSpy ready(manager.get(), &NetworkManager::qcmQuestionsReady);
    manager->fetchQcmQuestions(QStringLiteral("2"));
    // A 404 emits nothing and ends with one retryGiveUp record; the malformed bodies instead emit
    // an empty question list.
    if (fault.value("status").toInt() == 404) {
        // Failures emit nothing beyond the pipeline's records.
        QTRY_COMPARE(log.count(QStringLiteral("retryGiveUp")), 1);
        QCOMPARE(ready.size(), 0);
    } else {
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(ready.at(0).at(0).toJsonArray().isEmpty());
    }
}

void TestCatalogue::questionIdIsOneSegment()
{
    auto manager = makeManager();
    LogCapture log;
    QSignalSpy ready(manager.get(), &NetworkManager::qcmQuestionsReady);
    // An id from the server's data cannot reach another endpoint.
    manager->fetchQcmQuestions(QStringLiteral("1/../../auth/me&endpoint=auth/me"));
    QTRY_COMPARE(log.count(QStringLiteral("retryGiveUp")), 1);
    QCOMPARE(ready.size(), 0);
    // The server answers 404 for the whole id sent as one path segment, so no question list is
    // emitted and the request never reaches auth/me.
    QCOMPARE(log.events(QStringLiteral("retryGiveUp")).at(0).data.value("httpCode").toInt(), 404);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
