/*
 * Exercises the supervision API of a server driven through TestServer, checking the roles, the
 * session list and details, messages, the forced end, the exam configuration and the requests they
 * refuse. A candidate token and a supervisor token are obtained once in initTestCase and shared by
 * every test through m_candidate and m_supervisor. Most tests open a fresh exam session with
 * startSession, so rows do not see each other's sessions, although stored results and sessions
 * accumulate on the one shared server. The helpers act as either side: activeExam reads the
 * supervisor's list, pickUpMessages and acknowledge play the candidate's client, and post sends as
 * the supervisor. Tests about granting the supervisor role start their own TestServer on an edited
 * database.
 */
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

// The supervision endpoints of the reference server: roles, the session list
// and its details, messages, the forced end and the exam configuration, and
// what they refuse.
class TestServerAdmin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rolesInProfile();
    void candidateIsRefused_data();
    void candidateIsRefused();
    void supervisorIsRefusedCandidateEndpoints_data();
    void supervisorIsRefusedCandidateEndpoints();
    void addressForms_data();
    void addressForms();
    void sessionFromStartToForcedEnd();
    void repeatedActionsApplyOnce_data();
    void repeatedActionsApplyOnce();
    void handInAfterForcedEndIsTakenOnce();
    void anotherCandidatesSessionIsRefused_data();
    void anotherCandidatesSessionIsRefused();
    void questionsAnsweredFollowsClientRule_data();
    void questionsAnsweredFollowsClientRule();
    void configurationRoundTrip();
    void demoSupervisorOnlyWithDemoData();
    void supervisorByExplicitOption_data();
    void supervisorByExplicitOption();
    void badInput_data();
    void badInput();

private:
    // Logs in with the shared demo password and returns the bearer token, or an empty string when
    // the answer has no "token" member; callers treat an empty token as a failed login.
    QString loginAs(const QString& email);
    // Opens a session of the demo candidate on exam 2; returns its id and token.
    QPair<QString, QString> startSession();
    // Returns the supervisor's list entry whose string id equals sessionId, or an empty object
    // when no entry matches.
    QJsonObject activeExam(const QString& sessionId);
    QJsonArray pickUpMessages(const QString& sessionToken);
    // Returns the server's count of newly acknowledged messages on HTTP 200 and the negated status
    // otherwise, so a refusal such as 403 comes back as -403 and cannot be mistaken for a count of
    // zero.
    int acknowledge(const QString& sessionToken, const QJsonArray& ids);
    QJsonObject post(const QString& path, const QJsonObject& body, int* status);

    // One server shared by every test function and data row, so sessions, results and
    // configuration changes persist between them; tests compare against values read before they
    // act rather than against absolute totals.
    TestServer m_server;
    QString m_candidate;
    QString m_supervisor;
};

namespace {

// Reads data.user.role from auth/me; because QJsonValue::toObject yields an empty object for a
// non-object, a missing member at any level ends in an empty string rather than an error.
QString roleOf(TestServer& server, const QString& token)
{
    return server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token)
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("user"))
        .toObject()
        .value(QStringLiteral("role"))
        .toString();
}

} // namespace

void TestServerAdmin::initTestCase()
{
    // Called before the server starts, so the server and the test use the isolated user data from
    // the outset.
    testenv::isolateUserData();
    // On a failed start the server's captured output becomes the failure message.
    QVERIFY2(m_server.start(), m_server.serverOutput().constData());
    m_candidate = loginAs(TestServer::demoEmail());
    m_supervisor = loginAs(TestServer::supervisorEmail());
    // Both logins need the running server, so these checks can only come after the start.
    QVERIFY(!m_candidate.isEmpty());
    QVERIFY(!m_supervisor.isEmpty());
}

void TestServerAdmin::cleanupTestCase()
{
    m_server.stop();
}

QString TestServerAdmin::loginAs(const QString& email)
{
    return m_server
        .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
              {{QStringLiteral("email"), email}, {QStringLiteral("password"), TestServer::demoPassword()}})
        .value(QStringLiteral("token"))
        .toString();
}

// Starts exam 2 as the demo candidate; the numeric sessionId is turned into text, so 17 becomes
// "17", because admin paths and activeExam handle ids as strings. A missing sessionId gives
// toInteger() == 0, that is "0".
QPair<QString, QString> TestServerAdmin::startSession()
{
    const QJsonObject session = m_server.call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                              {{QStringLiteral("qcmId"), 2}}, m_candidate);
    return {QString::number(session.value(QStringLiteral("sessionId")).toInteger()),
            session.value(QStringLiteral("sessionToken")).toString()};
}

QJsonObject TestServerAdmin::activeExam(const QString& sessionId)
{
    // The list's ids are compared as strings, so a match depends on the textual form that
    // startSession produces.
    const QJsonArray exams = m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams"), {}, m_supervisor)
                                 .value(QStringLiteral("exams"))
                                 .toArray();
    // The first matching entry wins; the list is not otherwise filtered, so ended sessions are
    // returned too, with their status.
    for (const QJsonValue& exam : exams) {
        if (exam.toObject().value(QStringLiteral("id")).toString() == sessionId)
            return exam.toObject();
    }
    return {};
}

QJsonArray TestServerAdmin::pickUpMessages(const QString& sessionToken)
{
    return m_server
        .call(QStringLiteral("POST"), QStringLiteral("exam/messages"), {{QStringLiteral("sessionToken"), sessionToken}},
              m_candidate)
        .value(QStringLiteral("messages"))
        .toArray();
}

int TestServerAdmin::acknowledge(const QString& sessionToken, const QJsonArray& ids)
{
    int status = 0;
    const QJsonObject answer = m_server.call(
        QStringLiteral("POST"), QStringLiteral("exam/messages/ack"),
        {{QStringLiteral("sessionToken"), sessionToken}, {QStringLiteral("ids"), ids}}, m_candidate, &status);
    // Only a 200 answer is read for its count; any other status is handed back negated.
    return status == 200 ? answer.value(QStringLiteral("acknowledged")).toInt() : -status;
}

QJsonObject TestServerAdmin::post(const QString& path, const QJsonObject& body, int* status)
{
    return m_server.call(QStringLiteral("POST"), path, body, m_supervisor, status);
}

void TestServerAdmin::rolesInProfile()
{
    QCOMPARE(roleOf(m_server, m_supervisor), QStringLiteral("supervisor"));
    QCOMPARE(roleOf(m_server, m_candidate), QStringLiteral("candidate"));
}

// The "/1" in the paths is a placeholder that the test replaces with a fresh session's id. The
// unknown admin endpoint is expected to give 403 too, so the role check applies before any route
// is matched.
void TestServerAdmin::candidateIsRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("endpoint");
    QTest::addRow("list") << "GET"
                          << "admin/exams";
    QTest::addRow("details") << "GET"
                             << "admin/exams/1";
    QTest::addRow("photos") << "GET"
                            << "admin/exams/1/photos";
    QTest::addRow("message") << "POST"
                             << "admin/exams/1/message";
    QTest::addRow("finish") << "POST"
                            << "admin/exams/1/finish";
    QTest::addRow("read configuration") << "GET"
                                        << "admin/config";
    QTest::addRow("save configuration") << "POST"
                                        << "admin/config";
    QTest::addRow("unknown admin endpoint") << "GET"
                                            << "admin/unknown";
}

void TestServerAdmin::candidateIsRefused()
{
    QFETCH(QString, method);
    QFETCH(QString, endpoint);
    const QPair<QString, QString> session = startSession();
    // QString::replace changes every "/1", so "admin/exams/1/photos" becomes
    // "admin/exams/17/photos" for session 17; paths without "/1", such as "admin/config", stay as
    // they are.
    const QString path = QString(endpoint).replace(QStringLiteral("/1"), QLatin1Char('/') + session.first);
    // The same message body goes with every row, GET included, so the message row would be a
    // complete request if the role were allowed.
    const QJsonObject body{{QStringLiteral("message"), QStringLiteral("Bonjour")}};
    int status = 0;
    const QJsonObject answer = m_server.call(method, path, body, m_candidate, &status);
    QCOMPARE(status, 403);
    QCOMPARE(answer.value(QStringLiteral("success")), QJsonValue(false));
    // The same request without a token must give 401, which tells missing authentication apart
    // from the wrong role.
    m_server.call(method, path, body, QString(), &status);
    QCOMPARE(status, 401);
    // A refused request changes nothing.
    QVERIFY(!activeExam(session.first).isEmpty());
    QVERIFY(pickUpMessages(session.second).isEmpty());
}

// Each row is an endpoint meant for candidates; a supervisor token must be refused with 403 on all
// of them.
void TestServerAdmin::supervisorIsRefusedCandidateEndpoints_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("endpoint");
    QTest::addRow("start") << "POST"
                           << "exam/start";
    QTest::addRow("heartbeat") << "POST"
                               << "exam/heartbeat";
    QTest::addRow("abort") << "POST"
                           << "exam/abort";
    QTest::addRow("questions") << "GET"
                               << "qcm/1/questions";
    QTest::addRow("submit") << "POST"
                            << "qcm/1/submit";
    QTest::addRow("messages") << "POST"
                              << "exam/messages";
}

void TestServerAdmin::supervisorIsRefusedCandidateEndpoints()
{
    QFETCH(QString, method);
    QFETCH(QString, endpoint);
    int status = 0;
    // One body carrying qcmId and answers is sent to every row; only the status is checked, not
    // the answer.
    m_server.call(method, endpoint, {{QStringLiteral("qcmId"), 1}, {QStringLiteral("answers"), QJsonObject()}},
                  m_supervisor, &status);
    QCOMPARE(status, 403);
}

// Three address shapes that must reach the same list endpoint: a plain path, a path after the
// script name, and the endpoint passed as a query parameter.
void TestServerAdmin::addressForms_data()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("path") << "admin/exams";
    QTest::addRow("script path") << "index.php/admin/exams";
    QTest::addRow("query") << "index.php?endpoint=admin/exams";
}

void TestServerAdmin::addressForms()
{
    QFETCH(QString, path);
    // raw sends the URL built from each row's form as written; it takes headers explicitly, so the
    // bearer token is added by hand.
    const TestServer::RawReply reply =
        m_server.raw("GET", m_server.url(path), {}, {{"Authorization", "Bearer " + m_supervisor.toUtf8()}});
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.json().value(QStringLiteral("exams")).isArray());
}

// Walks one session through its whole supervised life in order: the heartbeat changes the
// remaining time, the message is acknowledged before the end, and the refusals after the end
// depend on the finish coming first.
void TestServerAdmin::sessionFromStartToForcedEnd()
{
    const QPair<QString, QString> session = startSession();
    const QString id = session.first;

    // Before any heartbeat: the exam's limit, counted from the start.
    QJsonObject exam = activeExam(id);
    QCOMPARE(exam.value(QStringLiteral("student_name")).toString(), QStringLiteral("Camille Durand"));
    QCOMPARE(exam.value(QStringLiteral("student_email")).toString(), TestServer::demoEmail());
    QCOMPARE(exam.value(QStringLiteral("qcm_title")).toString(), QStringLiteral("Sécurité des systèmes"));
    QCOMPARE(exam.value(QStringLiteral("time_limit")).toInt(), 30);
    // The limit is 30 minutes, that is 1800 seconds; 5 seconds are allowed for the time between
    // the start and the list request, so at least 1795 must remain.
    QVERIFY(exam.value(QStringLiteral("remaining_time")).toInt() >= 30 * 60 - 5);
    const QDateTime start = QDateTime::fromString(exam.value(QStringLiteral("start_time")).toString(), Qt::ISODate);
    QVERIFY(start.isValid());
    // qAbs accepts a clock difference in either direction, up to 30 seconds from the current UTC
    // time.
    QVERIFY(qAbs(start.secsTo(QDateTime::currentDateTimeUtc())) < 30);
    // No attempt bound by a proctoring client yet.
    QCOMPARE(exam.value(QStringLiteral("security_enabled")), QJsonValue(false));
    QCOMPARE(exam.value(QStringLiteral("security_issues")).toArray(), QJsonArray());

    // After a heartbeat: the candidate's own count.
    int status = 0;
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  {{QStringLiteral("sessionToken"), session.second}, {QStringLiteral("remainingSeconds"), 1000}},
                  m_candidate, &status);
    QCOMPARE(status, 200);
    const int remaining = activeExam(id).value(QStringLiteral("remaining_time")).toInt();
    QVERIFY2(remaining >= 995 && remaining <= 1000, qPrintable(QString::number(remaining)));

    const QJsonObject details =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + id, {}, m_supervisor, &status);
    QCOMPARE(status, 200);
    QCOMPARE(details.value(QStringLiteral("id")).toString(), id);
    // Exam 2 has five questions, q0 to q4, and nothing has been submitted yet.
    QCOMPARE(details.value(QStringLiteral("questions_total")).toInt(), 5);
    QCOMPARE(details.value(QStringLiteral("questions_answered")).toInt(), 0);
    const QJsonObject photos = m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/%1/photos").arg(id), {},
                                             m_supervisor, &status);
    QCOMPARE(status, 200);
    QCOMPARE(photos.value(QStringLiteral("photos")).toArray(), QJsonArray());

    // A message is offered until the candidate's client says it showed it.
    const QString text = QStringLiteral("Il vous reste 15 minutes.\nPensez à relire vos réponses.");
    m_server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/message").arg(id),
                  {{QStringLiteral("message"), text}}, m_supervisor, &status);
    QCOMPARE(status, 200);
    const QJsonArray messages = pickUpMessages(session.second);
    QCOMPARE(messages.size(), 1);
    const QJsonObject message = messages.first().toObject();
    QCOMPARE(message.value(QStringLiteral("message")).toString(), text);
    // The sender is shown by the supervisor's display name, the same name that later appears as
    // ended_by.
    QCOMPARE(message.value(QStringLiteral("sender")).toString(), QStringLiteral("Nadia Roux"));
    QVERIFY(QDateTime::fromString(message.value(QStringLiteral("sent_at")).toString(), Qt::ISODate).isValid());
    // After one pick-up the supervisor sees the message as delivered but not yet read.
    QJsonObject shown = m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + id, {}, m_supervisor)
                            .value(QStringLiteral("messages"))
                            .toArray()
                            .first()
                            .toObject();
    QVERIFY(shown.value(QStringLiteral("delivered_at")).isString());
    QVERIFY(shown.value(QStringLiteral("read_at")).isNull());
    // An unacknowledged message is offered again at every pick-up.
    QCOMPARE(pickUpMessages(session.second).size(), 1);
    // The first acknowledgement counts one message; a repeat still answers 200 but counts zero, so
    // acknowledging twice is not an error.
    QCOMPARE(acknowledge(session.second, {message.value(QStringLiteral("id"))}), 1);
    QCOMPARE(acknowledge(session.second, {message.value(QStringLiteral("id"))}), 0);
    QVERIFY(pickUpMessages(session.second).isEmpty());
    shown = m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + id, {}, m_supervisor)
                .value(QStringLiteral("messages"))
                .toArray()
                .first()
                .toObject();
    // Only the acknowledgement sets read_at; the pick-up alone left it null.
    QVERIFY(shown.value(QStringLiteral("read_at")).isString());

    // The forced end: once, then the session refuses heartbeats and shows as ended.
    const QJsonObject ended = m_server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/finish").arg(id), {},
                                            m_supervisor, &status);
    QCOMPARE(status, 200);
    QCOMPARE(ended.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    m_server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/finish").arg(id), {}, m_supervisor, &status);
    // A second finish on an already ended session is a conflict (409) and not a silent success.
    QCOMPARE(status, 409);
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  {{QStringLiteral("sessionToken"), session.second}, {QStringLiteral("remainingSeconds"), 990}},
                  m_candidate, &status);
    QCOMPARE(status, 409);
    exam = activeExam(id);
    QCOMPARE(exam.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    QCOMPARE(exam.value(QStringLiteral("ended_by")).toString(), QStringLiteral("Nadia Roux"));
    // An ended session reports no remaining time, whatever the candidate last reported.
    QCOMPARE(exam.value(QStringLiteral("remaining_time")).toInt(), 0);
    // The candidate's client learns it from its pick-up.
    const QJsonObject pickUp = m_server.call(QStringLiteral("POST"), QStringLiteral("exam/messages"),
                                             {{QStringLiteral("sessionToken"), session.second}}, m_candidate, &status);
    QCOMPARE(status, 200);
    QCOMPARE(pickUp.value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    QCOMPARE(pickUp.value(QStringLiteral("ended_by")).toString(), QStringLiteral("Nadia Roux"));
    // testGet reads the server's stored sessions directly; their ids are numbers there, so each is
    // turned into text before the comparison. The loop does not stop at the first match, so every
    // entry with this id must show "ended".
    const QJsonArray sessions = m_server.testGet(QStringLiteral("sessions")).toArray();
    bool found = false;
    for (const QJsonValue& s : sessions) {
        if (QString::number(s.toObject().value(QStringLiteral("id")).toInteger()) == id) {
            QCOMPARE(s.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
            found = true;
        }
    }
    QVERIFY(found);
    // The details stay readable; a message to an ended session is refused.
    QCOMPARE(m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + id, {}, m_supervisor, &status)
                 .value(QStringLiteral("status"))
                 .toString(),
             QStringLiteral("ended"));
    m_server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/message").arg(id),
                  {{QStringLiteral("message"), text}}, m_supervisor, &status);
    // Once the session has ended, sending it a message is refused with 409.
    QCOMPARE(status, 409);
}

void TestServerAdmin::repeatedActionsApplyOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addRow("message") << QStringLiteral("message");
    QTest::addRow("forced end") << QStringLiteral("finish");
}

void TestServerAdmin::repeatedActionsApplyOnce()
{
    QFETCH(QString, action);
    const QPair<QString, QString> session = startSession();
    const QString path = QStringLiteral("admin/exams/%1/%2").arg(session.first, action);
    // A fresh UUID per row, so the client_id has never been seen by the shared server before the
    // first send.
    const QString clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One body serves both actions, so the conflict checks further down reuse exactly the same
    // client_id.
    const QJsonObject body{{QStringLiteral("client_id"), clientId},
                           {QStringLiteral("message"), QStringLiteral("Merci de rester face à la caméra.")}};
    int status = 0;
    const QJsonObject first = post(path, body, &status);
    QCOMPARE(status, 200);
    QCOMPARE(first.value(QStringLiteral("client_id")).toString(), clientId);
    // A retry after a lost answer: the first answer again, nothing applied twice.
    for (int i = 0; i < 3; ++i) {
        // Each retry must return an answer equal to the first in every member, and with status
        // 200.
        QCOMPARE(post(path, body, &status), first);
        QCOMPARE(status, 200);
    }
    if (action == QLatin1String("message"))
        QCOMPARE(pickUpMessages(session.second).size(), 1);
    else
        QCOMPARE(activeExam(session.first).value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    // The same id on another session or another action is a conflict.
    const QPair<QString, QString> other = startSession();
    // The same client_id on another session is refused with 409 even though the action is the
    // same.
    post(QStringLiteral("admin/exams/%1/%2").arg(other.first, action), body, &status);
    QCOMPARE(status, 409);
    // The same client_id on the same session but with the other action is refused too.
    post(QStringLiteral("admin/exams/%1/%2")
             .arg(session.first,
                  action == QLatin1String("message") ? QStringLiteral("finish") : QStringLiteral("message")),
         body, &status);
    QCOMPARE(status, 409);
    // Neither conflicting request touched the other session: it is still active and has no
    // message.
    QCOMPARE(activeExam(other.first).value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    QVERIFY(pickUpMessages(other.second).isEmpty());
    // An id that cannot be one is refused before anything happens.
    post(QStringLiteral("admin/exams/%1/%2").arg(other.first, action),
         {{QStringLiteral("client_id"), QStringLiteral("x'; DROP")}, {QStringLiteral("message"), QStringLiteral("a")}},
         &status);
    // A client_id not in the expected form is refused with 400.
    QCOMPARE(status, 400);
}

void TestServerAdmin::handInAfterForcedEndIsTakenOnce()
{
    // Assignments for the demo candidate on exam 2 are added before the session starts, because
    // this test hands answers in.
    QVERIFY(m_server.addAssignments(TestServer::demoEmail(), 2, 1));
    const QPair<QString, QString> session = startSession();
    int status = 0;
    post(QStringLiteral("admin/exams/%1/finish").arg(session.first), {}, &status);
    QCOMPARE(status, 200);
    // Results accumulate on the shared server, so only the increase over this count is checked.
    const int before = int(m_server.testGet(QStringLiteral("results")).toArray().size());
    // The lambda captures status by reference, so every submission updates it for the check that
    // follows.
    auto submit = [&](const QString& correlationId, const QJsonObject& answers) {
        return m_server.call(QStringLiteral("POST"), QStringLiteral("qcm/2/submit"),
                             {{QStringLiteral("answers"), answers},
                              {QStringLiteral("sessionToken"), session.second},
                              {QStringLiteral("correlationId"), correlationId}},
                             m_candidate, &status);
    };
    const QString correlation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // After the forced end the hand-in is still accepted once, and its answer marks that the
    // supervisor ended the session.
    const QJsonObject result = submit(correlation, {{"0", 5}, {"1", 1}});
    QCOMPARE(status, 200);
    QCOMPARE(result.value(QStringLiteral("ended_by_supervisor")), QJsonValue(true));
    // The same correlationId again returns an answer equal to the first instead of storing a
    // second result.
    QCOMPARE(submit(correlation, {{"0", 5}, {"1", 1}}), result); // the client's retry
    QCOMPARE(status, 200);
    // A new correlationId with more answers is a second hand-in on the same session and is refused
    // with 409.
    submit(QUuid::createUuid().toString(QUuid::WithoutBraces), {{"0", 5}, {"1", 1}, {"2", 11}});
    QCOMPARE(status, 409);
    const QJsonArray results = m_server.testGet(QStringLiteral("results")).toArray();
    // Exactly one result was stored, and the last one carries the first correlation id.
    QCOMPARE(results.size(), before + 1);
    QCOMPARE(results.last().toObject().value(QStringLiteral("correlation_id")).toString(), correlation);
    // The session stays marked as ended by the supervisor, and takes nothing more.
    QCOMPARE(activeExam(session.first).value(QStringLiteral("status")).toString(), QStringLiteral("ended"));
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  {{QStringLiteral("sessionToken"), session.second}, {QStringLiteral("remainingSeconds"), 10}},
                  m_candidate, &status);
    QCOMPARE(status, 409);
}

// The third row repeats the pick-up after a forced end, so ending the session does not open it to
// another candidate.
void TestServerAdmin::anotherCandidatesSessionIsRefused_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("endedFirst");
    QTest::addRow("pick-up") << QStringLiteral("exam/messages") << false;
    QTest::addRow("acknowledgement") << QStringLiteral("exam/messages/ack") << false;
    QTest::addRow("pick-up of a forced end") << QStringLiteral("exam/messages") << true;
}

void TestServerAdmin::anotherCandidatesSessionIsRefused()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, endedFirst);
    const QPair<QString, QString> session = startSession();
    int status = 0;
    // The message is sent first, so its id can be named in the acknowledgement row; the pick-up
    // rows send the ids member as well.
    const QJsonObject sent = post(QStringLiteral("admin/exams/%1/message").arg(session.first),
                                  {{QStringLiteral("message"), QStringLiteral("Bonjour")}}, &status);
    QCOMPARE(status, 200);
    if (endedFirst) {
        post(QStringLiteral("admin/exams/%1/finish").arg(session.first), {}, &status);
        QCOMPARE(status, 200);
    }
    // A second candidate logs in and uses the first candidate's session token.
    const QString other = loginAs(TestServer::secondEmail());
    QVERIFY(!other.isEmpty());
    m_server.call(QStringLiteral("POST"), endpoint,
                  {{QStringLiteral("sessionToken"), session.second},
                   {QStringLiteral("ids"), QJsonArray{sent.value(QStringLiteral("id"))}}},
                  other, &status);
    QCOMPARE(status, 403);
    // Neither delivered nor read for it.
    const QJsonObject message =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + session.first, {}, m_supervisor)
            .value(QStringLiteral("messages"))
            .toArray()
            .first()
            .toObject();
    // The refused pick-up did not mark the message delivered, and the refused acknowledgement did
    // not mark it read.
    QVERIFY(message.value(QStringLiteral("delivered_at")).isNull());
    QVERIFY(message.value(QStringLiteral("read_at")).isNull());
}

void TestServerAdmin::questionsAnsweredFollowsClientRule_data()
{
    // Exam 2: q0, q2 and q4 take several options (a mask), q1 and q3 one (an index).
    QTest::addColumn<QJsonObject>("answers");
    QTest::addColumn<int>("answered");
    // Index 0 is a real choice on a single-answer question, so it counts as answered.
    QTest::addRow("first option of a single-answer question") << QJsonObject{{"1", 0}} << 1;
    // A mask of 0 on a multiple-answer question means no option is selected, so it does not count.
    QTest::addRow("multiple-answer question cleared again") << QJsonObject{{"0", 0}, {"2", 0}} << 0;
    // q0 with mask 5, q3 with index 0 and q4 with mask 3 count; q1 with -1 and q2 with mask 0 do
    // not, which gives 3.
    QTest::addRow("mixed") << QJsonObject{{"0", 5}, {"1", -1}, {"2", 0}, {"3", 0}, {"4", 3}} << 3;
    // A text value, a key past the last question, a negative key and a non-numeric key all count
    // as nothing.
    QTest::addRow("junk keys and values") << QJsonObject{{"1", "1"}, {"9", 1}, {"-1", 2}, {"x", 1}} << 0;
}

void TestServerAdmin::questionsAnsweredFollowsClientRule()
{
    QFETCH(QJsonObject, answers);
    QFETCH(int, answered);
    QVERIFY(m_server.addAssignments(TestServer::demoEmail(), 2, 1));
    const QPair<QString, QString> session = startSession();
    int status = 0;
    // The submission carries no correlationId; the details then report the answered count for what
    // was stored.
    m_server.call(QStringLiteral("POST"), QStringLiteral("qcm/2/submit"),
                  {{QStringLiteral("answers"), answers}, {QStringLiteral("sessionToken"), session.second}}, m_candidate,
                  &status);
    QCOMPARE(status, 200);
    const QJsonObject details =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/exams/") + session.first, {}, m_supervisor, &status);
    QCOMPARE(status, 200);
    QCOMPARE(details.value(QStringLiteral("questions_answered")).toInt(), answered);
}

void TestServerAdmin::configurationRoundTrip()
{
    int status = 0;
    const QJsonObject before =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/config"), {}, m_supervisor, &status);
    QCOMPARE(status, 200);
    const QJsonObject defaults = before.value(QStringLiteral("config")).toObject();
    // Before any save the time group holds a default limit of 60.
    QCOMPARE(defaults.value(QStringLiteral("time")).toObject().value(QStringLiteral("default_time_limit")).toInt(), 60);

    // The whole configuration is posted with only two surveillance members changed, because a body
    // missing any member is refused (see the "missing member" row in badInput).
    QJsonObject config = defaults;
    QJsonObject surveillance = config.value(QStringLiteral("surveillance")).toObject();
    surveillance.insert(QStringLiteral("photo_interval"), 300);
    surveillance.insert(QStringLiteral("enable_recording"), true);
    config.insert(QStringLiteral("surveillance"), surveillance);
    m_server.call(QStringLiteral("POST"), QStringLiteral("admin/config"), config, m_supervisor, &status);
    QCOMPARE(status, 200);
    const QJsonObject after = m_server.call(QStringLiteral("GET"), QStringLiteral("admin/config"), {}, m_supervisor);
    // The reading after the save must report it as saved and return the posted object unchanged.
    QCOMPARE(after.value(QStringLiteral("saved")), QJsonValue(true));
    QCOMPARE(after.value(QStringLiteral("config")).toObject(), config);
}

namespace {

// Runs statements on a stopped server's database.
bool editStore(const QString& dbPath, const QStringList& statements)
{
    // Any failure, at the open or at one statement, makes the whole edit report false.
    bool ok = true;
    {
        // The named connection lives inside this block so that the QSqlDatabase handle and its
        // queries are gone before removeDatabase runs, as Qt requires when removing a connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(dbPath);
        ok = db.open();
        for (const QString& statement : statements)
            ok = ok && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
    return ok;
}

// Logs in with the given password and returns the account's role, or "no login" when no token
// comes back, so data rows can expect a failed login like any other role.
QString roleIn(TestServer& server, const QString& email, const QString& password)
{
    const QString token = server
                              .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                    {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
                              .value(QStringLiteral("token"))
                              .toString();
    return token.isEmpty() ? QStringLiteral("no login") : roleOf(server, token);
}

// A store that was never seeded with the demo accounts: the demo supervisor
// gone, and an ordinary account under its address.
bool makeRealStore(TestServer& server)
{
    // The first start creates and fills the database at dbPath.
    if (!server.start())
        return false;
    // The server is stopped before the edit, so no running server has the database open while it
    // is changed.
    server.stop();
    return editStore(server.dbPath(), {QStringLiteral("DELETE FROM account_roles")});
}

} // namespace

void TestServerAdmin::demoSupervisorOnlyWithDemoData()
{
    TestServer server;
    // The same TestServer object is restarted on the edited database through Options.dbPath.
    QVERIFY(makeRealStore(server));
    TestServer::Options options;
    options.dbPath = server.dbPath();
    QVERIFY2(server.start(options), server.serverOutput().constData());
    // Nothing seeded again and nobody promoted at a later start.
    QCOMPARE(roleIn(server, TestServer::supervisorEmail(), TestServer::demoPassword()), QStringLiteral("candidate"));
    QCOMPARE(roleIn(server, TestServer::demoEmail(), TestServer::demoPassword()), QStringLiteral("candidate"));
}

void TestServerAdmin::supervisorByExplicitOption_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fromStdin");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("role"); // of email after the start
    // The same long password serves every row except "short password", which must be refused.
    const QString strong = QStringLiteral("Chef-de-salle-2026!");
    QTest::addRow("new account, password file")
        << QStringLiteral("chef@veltra.example") << strong << false << true << QStringLiteral("supervisor");
    QTest::addRow("new account, standard input")
        << QStringLiteral("chef@veltra.example") << strong << true << true << QStringLiteral("supervisor");
    // The existing candidate account makes the start fail, so that row also expects its login with
    // the demo password to keep the candidate role.
    QTest::addRow("existing candidate is not promoted")
        << TestServer::secondEmail() << strong << false << false << QStringLiteral("candidate");
    // With a too-short password no account is created, so logging in afterwards fails.
    QTest::addRow("short password") << QStringLiteral("chef@veltra.example") << QStringLiteral("court") << false
                                    << false << QStringLiteral("no login");
}

void TestServerAdmin::supervisorByExplicitOption()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, fromStdin);
    QFETCH(bool, starts);
    QFETCH(QString, role);
    TestServer server;
    QVERIFY(makeRealStore(server));
    // The temporary directory and the password file are removed when dir goes out of scope at the
    // end of the test.
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The password is written as one line ending in a newline, the same form as the one sent on
    // standard input.
    file.write(password.toUtf8() + "\n");
    file.close();

    // "-" in place of the file path makes the server read the password from its standard input.
    const QStringList args{QStringLiteral("--add-supervisor"),
                           email,
                           QStringLiteral("--supervisor-password-file"),
                           fromStdin ? QStringLiteral("-") : passwordFile,
                           QStringLiteral("--db"),
                           server.dbPath(),
                           QStringLiteral("--port"),
                           QStringLiteral("0")};
    // Creating the account is a start-up step: the server then serves as usual.
    QProcess process;
    // The environment variable gives the path of the server binary; if it is unset, nothing starts
    // and the waitForStarted check fails.
    process.start(qEnvironmentVariable("VELTRA_SERVER_BIN"), args);
    QVERIFY(process.waitForStarted(10000));
    if (fromStdin) {
        process.write(password.toUtf8() + "\n");
        // Closing the write channel ends the server's standard input after the password line.
        process.closeWriteChannel();
    }
    // Waits up to 15 seconds for a first line on standard output, taken as the sign that the
    // server serves, or for the process to exit, which is what a refused start does.
    const bool announced =
        QTest::qWaitFor([&]() { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 15000);
    QVERIFY(announced);
    // Whether a line arrived must match whether the row expects the start to succeed.
    QCOMPARE(process.canReadLine(), starts);
    if (process.state() != QProcess::NotRunning) {
        // A running server is terminated so the test's own TestServer can reopen the same
        // database.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }
    if (!starts)
        QVERIFY(process.readAllStandardError().contains("--add-supervisor"));

    TestServer::Options options;
    options.dbPath = server.dbPath();
    QVERIFY(server.start(options));
    // A refused start leaves any existing account with its own password.
    QCOMPARE(roleIn(server, email, starts ? password : TestServer::demoPassword()), role);
    // The password never shows on the command line, so it can only come from the file or the input.
    QVERIFY(!args.contains(password));
}

void TestServerAdmin::badInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // "%1" stands for a running session's id
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    auto message = [](const QJsonValue& value) {
        return QJsonDocument(QJsonObject{{QStringLiteral("message"), value}}).toJson(QJsonDocument::Compact);
    };
    // path.arg replaces only the lowest-numbered marker, %1, so "%2F", an encoded slash, survives:
    // session 17 gives "admin/exams/17%2F2".
    QTest::addRow("id with a slash") << QByteArray("GET") << "admin/exams/%1%2F2" << QByteArray() << 404;
    QTest::addRow("id with a slash, query form")
        << QByteArray("GET") << "index.php?endpoint=admin/exams/%1%2F2/photos" << QByteArray() << 404;
    // "%22" is an encoded quote; arg again fills only %1, so session 17 gives
    // "admin/exams/%2217%22/finish".
    QTest::addRow("id in quotes") << QByteArray("POST") << "admin/exams/%22%1%22/finish" << QByteArray("{}") << 404;
    // An id far too long to be a session id must still give a plain 404.
    QTest::addRow("id of 10000 digits") << QByteArray("POST")
                                        << QStringLiteral("admin/exams/") + QString(10000, '7') +
                                               QStringLiteral("/finish")
                                        << QByteArray("{}") << 404;
    QTest::addRow("id of 10000 letters") << QByteArray("GET") << QStringLiteral("admin/exams/") + QString(10000, 'x')
                                         << QByteArray() << 404;
    // Control characters, here an escape sequence, make the message invalid.
    QTest::addRow("message with control characters")
        << QByteArray("POST") << "admin/exams/%1/message" << message(QStringLiteral("Bonjour\x01\x1b[2J")) << 400;
    // A body of 1 MiB is refused as too large (413), while 5000 characters fit in the body but
    // exceed the message length and give 400.
    QTest::addRow("message of 1 MB") << QByteArray("POST") << "admin/exams/%1/message"
                                     << message(QString(1024 * 1024, QLatin1Char('a'))) << 413;
    QTest::addRow("message too long") << QByteArray("POST") << "admin/exams/%1/message"
                                      << message(QString(5000, QLatin1Char('a'))) << 400;
    QTest::addRow("message not text") << QByteArray("POST") << "admin/exams/%1/message" << message(42) << 400;
    QTest::addRow("message only spaces") << QByteArray("POST") << "admin/exams/%1/message"
                                         << message(QStringLiteral("  \n ")) << 400;
    // A form-encoded body sent with a JSON content type must be refused as not JSON.
    QTest::addRow("message body not JSON")
        << QByteArray("POST") << "admin/exams/%1/message" << QByteArray("message=hello") << 400;

    // Builds a complete valid configuration and changes one thing: an empty key replaces or
    // removes the whole group, an undefined value removes the member. For example config("time",
    // "enable_time_limit", Undefined) leaves the time group without that member.
    auto config = [](const QString& group, const QString& key, const QJsonValue& value) {
        QJsonObject c{
            {QStringLiteral("security"), QJsonObject{{QStringLiteral("check_processes"), true},
                                                     {QStringLiteral("force_fullscreen"), true},
                                                     {QStringLiteral("use_hooks"), true}}},
            {QStringLiteral("surveillance"), QJsonObject{{QStringLiteral("enable_photos"), true},
                                                         {QStringLiteral("photo_interval"), 60},
                                                         {QStringLiteral("enable_recording"), false}}},
            {QStringLiteral("time"),
             QJsonObject{{QStringLiteral("enable_time_limit"), true}, {QStringLiteral("default_time_limit"), 60}}},
        };
        if (key.isEmpty()) {
            if (value.isUndefined())
                c.remove(group);
            else
                c.insert(group, value);
        } else {
            QJsonObject g = c.value(group).toObject();
            if (value.isUndefined())
                g.remove(key);
            else
                g.insert(key, value);
            c.insert(group, g);
        }
        return QJsonDocument(c).toJson(QJsonDocument::Compact);
    };
    const QString save = QStringLiteral("admin/config");
    QTest::addRow("config: text for a bool")
        << QByteArray("POST") << save << config("security", "use_hooks", QStringLiteral("true")) << 400;
    QTest::addRow("config: fraction for an int")
        << QByteArray("POST") << save << config("surveillance", "photo_interval", 1.5) << 400;
    // A default time limit of 0 lies outside the accepted range.
    QTest::addRow("config: int out of range")
        << QByteArray("POST") << save << config("time", "default_time_limit", 0) << 400;
    QTest::addRow("config: missing member")
        << QByteArray("POST") << save << config("time", "enable_time_limit", QJsonValue(QJsonValue::Undefined)) << 400;
    QTest::addRow("config: unknown member") << QByteArray("POST") << save << config("security", "extra", true) << 400;
    QTest::addRow("config: group not an object")
        << QByteArray("POST") << save << config("time", QString(), QJsonArray{1, 2}) << 400;
    QTest::addRow("config: unknown group")
        << QByteArray("POST") << save << config("audio", QString(), QJsonObject()) << 400;
    // The body must be an object; a JSON array is refused.
    QTest::addRow("config: array body") << QByteArray("POST") << save << QByteArray("[1,2,3]") << 400;
}

void TestServerAdmin::badInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    // Each row gets its own session, and the configuration is read first, so the checks below can
    // show the refusal changed nothing.
    const QPair<QString, QString> session = startSession();
    const QJsonObject configBefore =
        m_server.call(QStringLiteral("GET"), QStringLiteral("admin/config"), {}, m_supervisor);
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + m_supervisor.toUtf8()}};
    // Content-Type is sent only with a body, so the GET rows go without one.
    if (!body.isEmpty())
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    // Only paths containing the placeholder are filled; the long-id rows and the configuration
    // rows are sent as written.
    const QString target = path.contains(QStringLiteral("%1")) ? path.arg(session.first) : path;
    const TestServer::RawReply reply = m_server.raw(method, m_server.url(target), body, headers);

    QCOMPARE(reply.status, status);
    // Every refusal is still answered as JSON, with success set to false.
    QVERIFY(reply.header("Content-Type").startsWith("application/json"));
    QCOMPARE(reply.json().value(QStringLiteral("success")), QJsonValue(false));
    // Nothing stored, nothing ended.
    QVERIFY(pickUpMessages(session.second).isEmpty());
    // The configuration must read back exactly as it did before the refused request.
    QCOMPARE(m_server.call(QStringLiteral("GET"), QStringLiteral("admin/config"), {}, m_supervisor), configBefore);
    QVERIFY(!activeExam(session.first).isEmpty());
}

// The test runs without a GUI application object; the core event loop it sets up is what QProcess
// and QTest::qWaitFor rely on.
QTEST_GUILESS_MAIN(TestServerAdmin)
#include "tst_serveradmin.moc"
