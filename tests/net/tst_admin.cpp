/*
 * Drives NetworkManager's supervision calls against one TestServer started for the whole run, with
 * faults cleared before each test function. Each test starts a candidate session through the
 * server's own API, signs a fresh TestClient in as supervisor or candidate, fires calls and
 * watches the answering signals through QSignalSpy. Data-driven rows vary the account, an injected
 * server fault, or hostile ids, text and configuration. Sessions pile up in the shared server, so
 * each test looks up its own session by id rather than assuming it is the only one.
 */
#include "NetTestSupport.h"

#include "core/JsonLogger.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// The supervision operations of the exam API client against the reference
// server: what a supervisor gets, and the empty answers of every failure.
class TestAdmin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void failuresGiveEmptyAnswers_data();
    void failuresGiveEmptyAnswers();
    void supervisorOperations();
    void lostAnswersApplyOnce_data();
    void lostAnswersApplyOnce();
    void refusedHeartbeatAsksWhy();
    void hostileInputIsRefused_data();
    void hostileInputIsRefused();

private:
    QString startCandidateSession();

    // Shared by every test function; its sessions and request log persist between them unless
    // reset.
    TestServer m_server;
};

namespace {

// The interval is the only part that varies; supervisorOperations saves 120 and expects exactly
// that object back.
QJsonObject validConfig(int interval)
{
    return QJsonObject{
        {QStringLiteral("security"), QJsonObject{{QStringLiteral("check_processes"), true},
                                                 {QStringLiteral("force_fullscreen"), false},
                                                 {QStringLiteral("use_hooks"), true}}},
        {QStringLiteral("surveillance"), QJsonObject{{QStringLiteral("enable_photos"), true},
                                                     {QStringLiteral("photo_interval"), interval},
                                                     {QStringLiteral("enable_recording"), false}}},
        {QStringLiteral("time"),
         QJsonObject{{QStringLiteral("enable_time_limit"), true}, {QStringLiteral("default_time_limit"), 45}}},
    };
}

} // namespace

void TestAdmin::initTestCase()
{
    testenv::isolateUserData();
    testenv::initQuietLogger();
    // On a failed start the server's own output is the failure message.
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
}

void TestAdmin::cleanupTestCase()
{
    m_server.stop();
}

void TestAdmin::init()
{
    // A fault left by an earlier row, such as one with count -1, would otherwise still be in force
    // here.
    QVERIFY(m_server.clearFaults());
}

// Signs in through the server's helper, starts exam 3 with that token and returns the session id
// in decimal, the string form the client's calls take; a missing id gives "0".
QString TestAdmin::startCandidateSession()
{
    const QString token = m_server.login().value(QStringLiteral("token")).toString();
    const QJsonObject session =
        m_server.call(QStringLiteral("POST"), QStringLiteral("exam/start"), {{QStringLiteral("qcmId"), 3}}, token);
    return QString::number(session.value(QStringLiteral("sessionId")).toInteger());
}

void TestAdmin::failuresGiveEmptyAnswers_data()
{
    // An empty account means the client never signs in and has no token.
    QTest::addColumn<QString>("account"); // empty: not signed in
    QTest::addColumn<QJsonObject>("fault");
    QTest::addRow("no token") << QString() << QJsonObject();
    // Applied to every endpoint ("*") once the client is signed in.
    QTest::addRow("server without these endpoints")
        << TestServer::supervisorEmail() << QJsonObject{{"status", 404}, {"count", -1}};
    QTest::addRow("candidate account") << TestServer::demoEmail() << QJsonObject();
    QTest::addRow("dropped connections") << TestServer::supervisorEmail() << QJsonObject{{"drop", true}, {"count", -1}};
}

void TestAdmin::failuresGiveEmptyAnswers()
{
    QFETCH(QString, account);
    QFETCH(QJsonObject, fault);
    // Started before any fault, so the session exists for the calls and the final check.
    const QString examId = startCandidateSession();
    nettest::TestClient client(m_server.apiUrl());
    if (!account.isEmpty())
        QVERIFY(client.signIn(account, TestServer::demoPassword()));
    // Set after signing in, so only the supervision calls meet it.
    if (!fault.isEmpty())
        QVERIFY(m_server.setFault(QStringLiteral("*"), fault));

    NetworkManager* manager = client.get();
    QSignalSpy exams(manager, &NetworkManager::activeExamsFailed);
    QSignalSpy listed(manager, &NetworkManager::activeExamsReady);
    QSignalSpy details(manager, &NetworkManager::examDetailsReady);
    QSignalSpy photos(manager, &NetworkManager::surveillancePhotoReady);
    QSignalSpy message(manager, &NetworkManager::messageToStudentSent);
    QSignalSpy finished(manager, &NetworkManager::examFinished);
    QSignalSpy saved(manager, &NetworkManager::adminConfigSaved);
    QSignalSpy config(manager, &NetworkManager::adminConfigReady);
    manager->fetchActiveExams();
    manager->fetchExamDetails(examId);
    manager->fetchSurveillancePhotos(examId);
    manager->sendMessageToStudent(examId, QStringLiteral("Bonjour"));
    manager->forceFinishExam(examId);
    manager->saveAdminConfig(validConfig(60));
    manager->fetchAdminConfig();
    // Only the spies expected to fire once; listed and photos are checked below to stay silent.
    const QList<QSignalSpy*> answers{&exams, &details, &message, &finished, &saved, &config};
    // Without a token each call answers before returning, so the counts are already 1 with no
    // event loop run.
    if (account.isEmpty()) {
        // Without a token the answers come at once.
        for (QSignalSpy* spy : answers)
            QCOMPARE(spy->size(), 1);
    }
    // A long wait, since under dropped connections an answer comes only once the request fails.
    for (QSignalSpy* spy : answers)
        QTRY_COMPARE_WITH_TIMEOUT(spy->size(), 1, 30000);

    // A list that did not come is no empty list.
    QCOMPARE(listed.size(), 0);
    // The failure shapes: an empty object for details and configuration, false with the id for
    // message and forced end, false for the save.
    QCOMPARE(details.first().first().toJsonObject(), QJsonObject());
    QCOMPARE(message.first(), (QVariantList{false, examId}));
    QCOMPARE(finished.first(), (QVariantList{false, examId}));
    QCOMPARE(saved.first().first().toBool(), false);
    QCOMPARE(config.first().first().toJsonObject(), QJsonObject());
    QCOMPARE(photos.size(), 0);

    // The session was not ended by any of it.
    QVERIFY(m_server.clearFaults());
    bool running = false;
    // Ids are compared in the same decimal form startCandidateSession returns.
    for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
        if (QString::number(s.toObject().value(QStringLiteral("id")).toInteger()) == examId)
            running = s.toObject().value(QStringLiteral("status")).toString() == QLatin1String("active");
    }
    QVERIFY(running);
}

// Runs each supervision call on one session, with the forced end last since it ends the session
// the earlier calls need.
void TestAdmin::supervisorOperations()
{
    const QString examId = startCandidateSession();
    nettest::TestClient client(m_server.apiUrl());
    QVERIFY(client.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    NetworkManager* manager = client.get();

    QSignalSpy exams(manager, &NetworkManager::activeExamsReady);
    manager->fetchActiveExams();
    QVERIFY(exams.wait(10000));
    QJsonObject listed;
    // The client's list gives ids as strings, unlike the server's own session list.
    for (const QJsonValue& e : exams.first().first().toJsonArray()) {
        if (e.toObject().value(QStringLiteral("id")).toString() == examId)
            listed = e.toObject();
    }
    QCOMPARE(listed.value(QStringLiteral("qcm_title")).toString(), QStringLiteral("Programmation C++"));

    QSignalSpy details(manager, &NetworkManager::examDetailsReady);
    manager->fetchExamDetails(examId);
    QVERIFY(details.wait(10000));
    const QJsonObject d = details.first().first().toJsonObject();
    QCOMPARE(d.value(QStringLiteral("id")).toString(), examId);
    QCOMPARE(d.value(QStringLiteral("questions_total")).toInt(), 4);
    // The signal carries the details without the answer's success member.
    QVERIFY(!d.contains(QStringLiteral("success")));

    QSignalSpy message(manager, &NetworkManager::messageToStudentSent);
    // Leading and trailing spaces do not make the message refused.
    manager->sendMessageToStudent(examId, QStringLiteral("  Merci de regarder la caméra.  "));
    QVERIFY(message.wait(10000));
    QCOMPARE(message.first(), (QVariantList{true, examId}));

    QSignalSpy saved(manager, &NetworkManager::adminConfigSaved);
    manager->saveAdminConfig(validConfig(120));
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.first().first().toBool(), true);
    QSignalSpy config(manager, &NetworkManager::adminConfigReady);
    manager->fetchAdminConfig();
    QVERIFY(config.wait(10000));
    QCOMPARE(config.first().first().toJsonObject(), validConfig(120));

    QSignalSpy finished(manager, &NetworkManager::examFinished);
    manager->forceFinishExam(examId);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first(), (QVariantList{true, examId}));
    // Ending it again is refused: already ended.
    manager->forceFinishExam(examId);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
    QCOMPARE(finished.last(), (QVariantList{false, examId}));
}

void TestAdmin::lostAnswersApplyOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addRow("message") << QStringLiteral("message");
    QTest::addRow("forced end") << QStringLiteral("finish");
}

// The server applies the action once but drops its answer; the client resends, yet the signal
// reports success once and the effect is applied once: one message, or a status of ended.
void TestAdmin::lostAnswersApplyOnce()
{
    QFETCH(QString, action);
    const QString examId = startCandidateSession();
    nettest::TestClient client(m_server.apiUrl());
    QVERIFY(client.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    NetworkManager* manager = client.get();
    // The server does it, then the answer is lost: the client sends the same again.
    QVERIFY(m_server.setFault(QStringLiteral("admin/exams/%1/%2").arg(examId, action),
                              QJsonObject{{QStringLiteral("dropAnswer"), true}, {QStringLiteral("count"), 1}}));
    // Cleared so the count below covers only this test's requests.
    QVERIFY(m_server.resetRequestLog());
    QSignalSpy message(manager, &NetworkManager::messageToStudentSent);
    QSignalSpy finished(manager, &NetworkManager::examFinished);
    if (action == QLatin1String("message"))
        manager->sendMessageToStudent(examId, QStringLiteral("Merci de regarder la caméra."));
    else
        manager->forceFinishExam(examId);
    // A reference to whichever spy the row's action answers.
    QSignalSpy& answered = action == QLatin1String("message") ? message : finished;
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    QCOMPARE(answered.first(), (QVariantList{true, examId}));
    // At least two requests show the resend took place.
    QVERIFY(m_server.requestCount(QStringLiteral("admin/exams/%1/%2").arg(examId, action)) >= 2);

    // Read straight from the server with the client's token, so the check does not rest on the
    // client's parsing.
    const QJsonObject details =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + examId, {}, client->authToken());
    if (action == QLatin1String("message"))
        QCOMPARE(details.value(QStringLiteral("messages")).toArray().size(), 1);
    else
        QCOMPARE(details.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
}

void TestAdmin::refusedHeartbeatAsksWhy()
{
    nettest::TestClient candidate(m_server.apiUrl());
    QVERIFY(candidate.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    QSignalSpy started(candidate.get(), &NetworkManager::examSessionStarted);
    candidate->startExamSession(QStringLiteral("3"));
    QVERIFY(started.wait(10000));
    // The first signal argument is the session token the heartbeat needs.
    const QString token = started.first().first().toString();
    QString sessionId;
    int newest = -1;
    // The session just started is taken as the one with the highest id in the server's list.
    for (const QJsonValue& s : m_server.testGet(QStringLiteral("sessions")).toArray()) {
        if (s.toObject().value(QStringLiteral("id")).toInt() > newest) {
            newest = s.toObject().value(QStringLiteral("id")).toInt();
            sessionId = QString::number(newest);
        }
    }
    nettest::TestClient supervisor(m_server.apiUrl());
    QVERIFY(supervisor.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    QSignalSpy finished(supervisor.get(), &NetworkManager::examFinished);
    // Ended by the supervisor, so the candidate's next heartbeat meets a closed session.
    supervisor->forceFinishExam(sessionId);
    QVERIFY(finished.wait(10000));

    // The heartbeat is refused as closed: the client asks why at once, not at its next look.
    QSignalSpy supervision(candidate.get(), &NetworkManager::supervisionReady);
    candidate->sendHeartbeat(token, QStringLiteral("3"), 600);
    QVERIFY(supervision.wait(10000));
    // The supervision answer is tied to the same token and carries who ended it.
    QCOMPARE(supervision.first().at(0).toString(), token);
    const QJsonObject answer = supervision.first().at(1).toJsonObject();
    QCOMPARE(answer.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    QCOMPARE(answer.value(QStringLiteral("ended_by")).toString(), QStringLiteral("Nadia Roux"));
}

void TestAdmin::hostileInputIsRefused_data()
{
    // Text and configuration are refused by content, so rows pair each hostile id with a hostile
    // message and configuration.
    QTest::addColumn<QString>("idSuffix"); // appended to a running session's id
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("config");
    QJsonObject wrongTypes = validConfig(60);
    // A string where a boolean is expected.
    wrongTypes.insert(QStringLiteral("time"), QJsonObject{{QStringLiteral("enable_time_limit"), QStringLiteral("oui")},
                                                          {QStringLiteral("default_time_limit"), 60}});
    // Climbs two segments toward auth/me, with 3000 characters of text.
    QTest::addRow("path climbing id") << "/../../auth/me" << QString(3000, QLatin1Char('m')) << wrongTypes;
    // Quotes in the id, 1 MiB of text and an empty configuration.
    QTest::addRow("quoted id") << "\"'" << QString(1024 * 1024, QLatin1Char('x')) << QJsonObject();
    // Control and escape characters in the text, and a security member that is not an object.
    QTest::addRow("id of 10000 characters")
        << QString(10000, QLatin1Char('9')) << QStringLiteral("Bonjour\x07\x1b[31m") << QJsonObject{{"security", 1}};
}

void TestAdmin::hostileInputIsRefused()
{
    QFETCH(QString, idSuffix);
    QFETCH(QString, text);
    QFETCH(QJsonObject, config);
    const QString running = startCandidateSession();
    nettest::TestClient client(m_server.apiUrl());
    QVERIFY(client.signIn(TestServer::supervisorEmail(), TestServer::demoPassword()));
    NetworkManager* manager = client.get();
    QVERIFY(m_server.resetRequestLog());

    // Built on a real running session, so only the suffix can make the calls fail.
    const QString hostileId = running + idSuffix;
    QSignalSpy details(manager, &NetworkManager::examDetailsReady);
    QSignalSpy finished(manager, &NetworkManager::examFinished);
    QSignalSpy message(manager, &NetworkManager::messageToStudentSent);
    QSignalSpy saved(manager, &NetworkManager::adminConfigSaved);
    manager->fetchExamDetails(hostileId);
    manager->forceFinishExam(hostileId);
    // The text is refused even for the real session.
    manager->sendMessageToStudent(running, text);
    manager->saveAdminConfig(config);
    for (QSignalSpy* spy : {&details, &finished, &message, &saved})
        QTRY_COMPARE_WITH_TIMEOUT(spy->size(), 1, 20000);
    QCOMPARE(details.first().first().toJsonObject(), QJsonObject());
    QCOMPARE(finished.first(), (QVariantList{false, hostileId}));
    QCOMPARE(message.first(), (QVariantList{false, running}));
    QCOMPARE(saved.first().first().toBool(), false);

    // The id stayed inside its path segment, and the server still serves.
    QCOMPARE(m_server.requestCount(QStringLiteral("auth/me")), 0);
    // The running session is still listed, so the forced end aimed at the hostile id did not end
    // it.
    QSignalSpy exams(manager, &NetworkManager::activeExamsReady);
    manager->fetchActiveExams();
    QVERIFY(exams.wait(10000));
    bool listed = false;
    for (const QJsonValue& e : exams.first().first().toJsonArray())
        listed = listed || e.toObject().value(QStringLiteral("id")).toString() == running;
    QVERIFY(listed);
}

// Runs under a QCoreApplication; no window is needed.
QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
