/*
 * Drives a local reference server over real HTTP and raw TCP sockets, checking sign-in, bearer
 * tokens, routing and address forms, method and size limits, injected faults, the request log,
 * sign-in throttling, database locking, exam sessions and scored, replayable submissions. Most
 * tests share m_server, started once in initTestCase, and one bearer token cached by token(). init
 * clears injected faults before every test so none carries over. Tests that need an unused
 * passage, extra start options, a flood of connections or TLS start a TestServer of their own as a
 * local. A few open the server's SQLite file directly through a named connection that they add and
 * remove themselves.
 */
#include "support/TestCerts.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"
#include "StoredPasswordForms.h"

#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

// The reference server over HTTP: sign-in, tokens, address forms, limits,
// fault modes, sessions and scored, idempotent submissions.
class TestServerApi : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs these slots in the order declared, and each name_data slot fills the table that
    // its namesake then runs once per row.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void login_data();
    void login();
    void tokenRequired_data();
    void tokenRequired();
    void refreshIssuesNewToken();
    void profileAndAvatar();
    void addressForms_data();
    void addressForms();
    void oversizedBodyIs413();
    void callerBeforeMethod_data();
    void callerBeforeMethod();
    void malformedBodiesAre400_data();
    void malformedBodiesAre400();
    void questionsHideKeysAndCarryImage();
    void mediaExamServesItsFiles();
    void assignedListsTwiceAssignedExamTwice();
    void statusFault();
    void dropFault();
    void droppedAnswerIsStored();
    void delayFault();
    void loginModes_data();
    void loginModes();
    void legacyAssignedMode();
    void requestLogRecordsHeaders();
    void requestLogMasksSecrets();
    void requestLogIsBounded();
    void testEndpointsRefuseWebPages_data();
    void testEndpointsRefuseWebPages();
    void slowSignInsDoNotHoldUpOthers();
    void signInStormIsToldWhenToComeBack();
    void lockedStoreIsAnswered503ThenRecovers();
    void newAccountsAreHashedWithArgon2id();
    void storedPasswordForms_data();
    void storedPasswordForms();
    void idleConnectionsAreClosed();
    void sessionLifecycle();
    void submissionScoring_data();
    void submissionScoring();
    void submissionIsIdempotent();
    void restartKeepsData();
    void forcedVersionGate();
    void tlsPresentsChain();

private:
    QString token();
    QJsonObject submit(const QString& examId, const QJsonObject& answers, const QString& correlationId,
                       int* status = nullptr, QByteArray* rawBody = nullptr);

    // Server shared by the whole run. It is started in initTestCase and stopped in
    // cleanupTestCase, so results and used passages left by one test are still there for the tests
    // after it.
    TestServer m_server;
    // Bearer token cached by token(). It stays empty until the first call and is never replaced
    // afterwards, not even after a refresh or a restart.
    QString m_token;
};

void TestServerApi::initTestCase()
{
    testenv::isolateUserData();
    // A failed start aborts the whole run, since every test below except the self-contained ones
    // talks to m_server.
    QVERIFY(m_server.start());
}

void TestServerApi::cleanupTestCase()
{
    m_server.stop();
}

void TestServerApi::init()
{
    // Any fault armed by the previous test would otherwise change the status codes seen by this
    // one. A failed clear fails the test before it makes its own checks.
    QVERIFY(m_server.clearFaults());
}

QString TestServerApi::token()
{
    // Logs in once and reuses the token for the rest of the run. If the login answer carries no
    // token, the member stays empty and the next call tries again.
    if (m_token.isEmpty())
        m_token = m_server.login().value(QStringLiteral("token")).toString();
    return m_token;
}

QJsonObject TestServerApi::submit(const QString& examId, const QJsonObject& answers, const QString& correlationId,
                                  int* status, QByteArray* rawBody)
{
    // Every field except the answers and the correlation id is fixed. Two calls that differ only
    // in their answers therefore show whether the server rescored or replayed a stored result.
    QJsonObject payload{{QStringLiteral("answers"), answers},
                        {QStringLiteral("timeSpent"), 95},
                        {QStringLiteral("focusLossCount"), 0},
                        {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 1},
                                                                {QStringLiteral("queueSize"), 0},
                                                                {QStringLiteral("latencyMs"), 12}}},
                        {QStringLiteral("payloadVersion"), 1}};
    // An empty id leaves the field out altogether instead of sending an empty string, which lets a
    // caller submit without idempotency.
    if (!correlationId.isEmpty())
        payload.insert(QStringLiteral("correlationId"), correlationId);
    const auto reply =
        m_server.raw("POST", m_server.url(QStringLiteral("qcm/") + examId + QStringLiteral("/submit")),
                     QJsonDocument(payload).toJson(),
                     {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token().toUtf8()}});
    // status and rawBody are optional outputs. The raw bytes let a caller compare a replayed
    // answer with the first one byte for byte.
    if (status)
        *status = reply.status;
    if (rawBody)
        *rawBody = reply.body;
    // The parsed body is returned for error statuses too, so callers can still inspect success and
    // error.
    return reply.json();
}

void TestServerApi::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray email = TestServer::demoEmail().toUtf8();
    const QByteArray password = TestServer::demoPassword().toUtf8();
    // Each row pairs a hand-built request body with the status the login endpoint must return.
    QTest::addRow("good") << QByteArray("{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}") << 200;
    // The address has a leading space and is in capitals, yet the row expects 200, so the lookup
    // must tolerate both.
    QTest::addRow("email in capitals") << QByteArray("{\"email\":\" " + email.toUpper() + "\",\"password\":\"" +
                                                     password + "\"}")
                                       << 200;
    QTest::addRow("wrong password") << QByteArray("{\"email\":\"" + email + "\",\"password\":\"nope\"}") << 401;
    // An unknown account gets the same 401 as a wrong password.
    QTest::addRow("unknown account") << QByteArray("{\"email\":\"x@veltra.example\",\"password\":\"" + password + "\"}")
                                     << 401;
    // Malformed input (a missing field, a number where a string belongs, a form-encoded body) is a
    // 400, not a 401.
    QTest::addRow("missing password") << QByteArray("{\"email\":\"" + email + "\"}") << 400;
    QTest::addRow("password not a string") << QByteArray("{\"email\":\"" + email + "\",\"password\":12}") << 400;
    QTest::addRow("not json") << QByteArray("email=a&password=b") << 400;
}

void TestServerApi::login()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto reply =
        m_server.raw("POST", m_server.url(QStringLiteral("auth/login")), body, {{"Content-Type", "application/json"}});
    QCOMPARE(reply.status, status);
    const QJsonObject answer = reply.json();
    // On success, 22 is the shortest common encoding of 128 bits: 16 bytes in unpadded base64 take
    // ceil(128 / 6) = 22 characters, and hex takes 32.
    if (status == 200) {
        QCOMPARE(answer.value(QStringLiteral("success")).toBool(), true);
        // At least 128 random bits, whatever the encoding.
        QVERIFY(answer.value(QStringLiteral("token")).toString().size() >= 22);
        QCOMPARE(answer.value(QStringLiteral("proctoring_key")).toString().size(), 64);
    } else {
        // toBool(true) makes a missing success field count as true, so an answer that omits it
        // fails this check instead of passing.
        QCOMPARE(answer.value(QStringLiteral("success")).toBool(true), false);
        QVERIFY(!answer.value(QStringLiteral("error")).toString().isEmpty());
        // A refused login must not leak a token alongside its error.
        QVERIFY(!answer.contains(QStringLiteral("token")));
    }
}

void TestServerApi::tokenRequired_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("endpoint");
    // Every endpoint here needs a bearer token, and each row is named after its endpoint.
    const QList<QPair<QByteArray, QString>> rows{
        {"POST", QStringLiteral("auth/refresh")},
        {"GET", QStringLiteral("auth/me")},
        {"GET", QStringLiteral("app/forbiddenProcesses")},
        {"GET", QStringLiteral("qcm/assigned")},
        {"GET", QStringLiteral("qcm/marketplace")},
        {"GET", QStringLiteral("qcm/1/questions")},
        {"POST", QStringLiteral("exam/start")},
        {"POST", QStringLiteral("exam/heartbeat")},
        {"POST", QStringLiteral("exam/abort")},
        {"POST", QStringLiteral("qcm/1/submit")},
    };
    for (const auto& r : rows)
        QTest::addRow("%s", qPrintable(r.second)) << r.first << r.second;
}

void TestServerApi::tokenRequired()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, endpoint);
    const QUrl url = m_server.url(endpoint);
    // Three probes per endpoint: no Authorization header, then a made-up bearer value, both 401.
    QCOMPARE(m_server.raw(method, url, "{}").status, 401);
    QCOMPARE(m_server.raw(method, url, "{}", {{"Authorization", "Bearer forged-token-value"}}).status, 401);
    // A real token must get past authentication. The handler may still answer 400, 404 or another
    // status for the bare "{}" body, so only 401 is ruled out.
    QVERIFY(m_server.raw(method, url, "{}", {{"Authorization", "Bearer " + token().toUtf8()}}).status != 401);
}

void TestServerApi::refreshIssuesNewToken()
{
    int status = 0;
    // call sends the cached token and reports the status through the pointer.
    const QJsonObject answer =
        m_server.call(QStringLiteral("POST"), QStringLiteral("auth/refresh"), {}, token(), &status);
    QCOMPARE(status, 200);
    const QString fresh = answer.value(QStringLiteral("token")).toString();
    QVERIFY(!fresh.isEmpty());
    // token() still returns the old cached value, because the refresh does not update m_token.
    QVERIFY(fresh != token());
    // The fresh token must authenticate on its own.
    m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, fresh, &status);
    QCOMPARE(status, 200);
    // The previous token stays usable until it expires.
    m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token(), &status);
    QCOMPARE(status, 200);
}

void TestServerApi::profileAndAvatar()
{
    // The profile sits under data.user. A missing level yields an empty object, so the checks
    // below fail instead of crashing.
    const QJsonObject user = m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token())
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("user"))
                                 .toObject();
    QCOMPARE(user.value(QStringLiteral("email")).toString(), TestServer::demoEmail());
    QVERIFY(!user.value(QStringLiteral("name")).toString().isEmpty());
    QVERIFY(user.value(QStringLiteral("tokens")).isDouble());
    // The avatar link must be absolute and point back at this server's loopback address and port,
    // so it can be fetched without rewriting.
    const QUrl avatar(user.value(QStringLiteral("avatar_url")).toString());
    QCOMPARE(avatar.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(avatar.port(), m_server.port());
    const auto reply = m_server.raw("GET", avatar);
    QCOMPARE(reply.status, 200);
    // The content type and the decoded bytes must both say PNG.
    QCOMPARE(reply.header("Content-Type"), QByteArray("image/png"));
    QVERIFY(!QImage::fromData(reply.body, "PNG").isNull());
}

void TestServerApi::addressForms_data()
{
    QTest::addColumn<QString>("path");
    // Five spellings of the same endpoint. Each must reach the profile handler and return the
    // user.
    QTest::addRow("path style") << QStringLiteral("auth/me");
    QTest::addRow("after index.php") << QStringLiteral("index.php/auth/me");
    QTest::addRow("endpoint query") << QStringLiteral("index.php?endpoint=auth/me");
    // The endpoint parameter has its slash percent-encoded as %2F, which must be decoded before
    // routing.
    QTest::addRow("encoded query") << QStringLiteral("index.php?endpoint=auth%2Fme");
    // The script may sit under a path prefix and still be recognised.
    QTest::addRow("script under a prefix") << QStringLiteral("exam/index.php?endpoint=auth/me");
}

void TestServerApi::addressForms()
{
    QFETCH(QString, path);
    const auto reply = m_server.raw("GET", m_server.url(path), {}, {{"Authorization", "Bearer " + token().toUtf8()}});
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.json().value(QStringLiteral("data")).toObject().contains(QStringLiteral("user")));
}

void TestServerApi::callerBeforeMethod_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("signedIn"); // as the demo candidate
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow");
    // An empty allow value means the test expects no Allow header, since header() is compared with
    // an empty array.
    QTest::addRow("sign-in read") << QByteArray("GET") << "auth/login" << false << 405 << QByteArray("POST");
    QTest::addRow("version written") << QByteArray("POST") << "app/version" << false << 405 << QByteArray("GET");
    // The caller is checked before the method. Without a token the wrong method yields 401; with a
    // token (next row) it yields 405 and names POST in Allow.
    QTest::addRow("heartbeat read, no account")
        << QByteArray("GET") << "exam/heartbeat" << false << 401 << QByteArray();
    QTest::addRow("heartbeat read") << QByteArray("GET") << "exam/heartbeat" << true << 405 << QByteArray("POST");
    // A signed-in candidate reaching a supervisor endpoint gets 403, not 405 or 404.
    QTest::addRow("configuration deleted by a candidate")
        << QByteArray("DELETE") << "admin/config" << true << 403 << QByteArray();
    // Without an account, even an unknown supervisor path is answered 401 rather than 404.
    QTest::addRow("unknown supervisor endpoint, no account")
        << QByteArray("GET") << "admin/nothing" << false << 401 << QByteArray();
    QTest::addRow("unknown endpoint") << QByteArray("GET") << "nothing/here" << true << 404 << QByteArray();
}

void TestServerApi::callerBeforeMethod()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, endpoint);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    QList<QPair<QByteArray, QByteArray>> headers;
    // A token is only sent for signedIn rows, and token() may log in here for the first time.
    if (signedIn)
        headers.append({"Authorization", "Bearer " + token().toUtf8()});
    const auto reply = m_server.raw(method, m_server.url(endpoint), {}, headers);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Allow"), allow);
}

void TestServerApi::oversizedBodyIs413()
{
    // 1100 * 1024 = 1,126,400 bytes of 'a' in the email, more than 1 MiB (1,048,576 bytes) before
    // the JSON around it is counted.
    const QByteArray big = "{\"email\":\"" + QByteArray(1100 * 1024, 'a') + "\",\"password\":\"x\"}";
    const auto reply =
        m_server.raw("POST", m_server.url(QStringLiteral("auth/login")), big, {{"Content-Type", "application/json"}});
    QCOMPARE(reply.status, 413);
    // Even the 413 answer carries a JSON body with success false.
    QCOMPARE(reply.json().value(QStringLiteral("success")).toBool(true), false);
    // The server is still there.
    QCOMPARE(m_server.login().value(QStringLiteral("success")).toBool(), true);
}

void TestServerApi::malformedBodiesAre400_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // Each row posts a body to an endpoint with a valid token. Despite the slot's name, the
    // expected status also covers 403 and 404.
    QTest::addRow("start without qcmId") << QStringLiteral("exam/start") << QByteArray("{}") << 400;
    // Control bytes followed by unbalanced brackets are not JSON at all.
    QTest::addRow("start with garbage") << QStringLiteral("exam/start") << QByteArray("\x01\x02{[") << 400;
    QTest::addRow("start with object id") << QStringLiteral("exam/start") << QByteArray("{\"qcmId\":{}}") << 400;
    // The string id "999" names no exam and gets 404. The numeric id 5 in the next row names an
    // exam the candidate lacks and gets 403, so ids are accepted in both forms.
    QTest::addRow("start unknown exam") << QStringLiteral("exam/start") << QByteArray("{\"qcmId\":\"999\"}") << 404;
    QTest::addRow("start unassigned exam") << QStringLiteral("exam/start") << QByteArray("{\"qcmId\":5}") << 403;
    QTest::addRow("heartbeat unknown session")
        << QStringLiteral("exam/heartbeat") << QByteArray("{\"sessionToken\":\"nope\"}") << 404;
    // answers must be an object keyed by question index; an array is refused.
    QTest::addRow("submit answers array") << QStringLiteral("qcm/2/submit") << QByteArray("{\"answers\":[1,2]}") << 400;
    // The path segment carries a percent-encoded quote and spaces. The row expects it to be
    // treated as an unknown exam id.
    QTest::addRow("submit hostile id") << QStringLiteral("qcm/1%27%20OR%201=1/submit") << QByteArray("{\"answers\":{}}")
                                       << 404;
    QTest::addRow("unknown endpoint") << QStringLiteral("qcm/list/all") << QByteArray("{}") << 404;
}

void TestServerApi::malformedBodiesAre400()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto reply =
        m_server.raw("POST", m_server.url(endpoint), body,
                     {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token().toUtf8()}});
    QCOMPARE(reply.status, status);
    // Every refusal shares one shape: success false (a missing field counts as true and fails) and
    // a non-empty error text.
    QCOMPARE(reply.json().value(QStringLiteral("success")).toBool(true), false);
    QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
}

void TestServerApi::questionsHideKeysAndCarryImage()
{
    // The answer key and the explanations stay on the server: a client that
    // read them could submit a perfect score.
    const auto reply = m_server.raw("GET", m_server.url(QStringLiteral("qcm/1/questions")), {},
                                    {{"Authorization", "Bearer " + token().toUtf8()}});
    QCOMPARE(reply.status, 200);
    // The scan runs over the raw bytes, so none of these strings may appear in any field, at any
    // depth or inside any string value. The failure message names the string found.
    for (const QByteArray& secret : {QByteArray("is_correct"), QByteArray("correct_answer"), QByteArray("explanation"),
                                     QByteArray("DHCP distribue")})
        QVERIFY2(!reply.body.contains(secret), secret.constData());
    const QJsonObject answer = reply.json();
    QCOMPARE(answer.value(QStringLiteral("success")).toBool(), true);
    // The header fields the client needs to run the exam must be present: a positive time limit, a
    // title and a description key.
    QVERIFY(answer.value(QStringLiteral("time_limit")).toInt() > 0);
    QVERIFY(!answer.value(QStringLiteral("title")).toString().isEmpty());
    QVERIFY(answer.contains(QStringLiteral("description")));
    const QJsonArray questions = answer.value(QStringLiteral("questions")).toArray();
    QVERIFY(!questions.isEmpty());
    QString image;
    for (const QJsonValue& q : questions) {
        const QJsonArray answers = q.toObject().value(QStringLiteral("answers")).toArray();
        QVERIFY(!answers.isEmpty());
        for (const QJsonValue& a : answers)
            QCOMPARE(a.toObject().keys(), (QStringList{QStringLiteral("id"), QStringLiteral("text")}));
        if (q.toObject().contains(QStringLiteral("image")))
            image = q.toObject().value(QStringLiteral("image")).toString();
    }
    QVERIFY(!image.isEmpty());
    // The image link is absolute, so it is fetched as given, without a token.
    const auto picture = m_server.raw("GET", QUrl(image));
    QCOMPARE(picture.status, 200);
    QVERIFY(!QImage::fromData(picture.body).isNull());

    const QJsonArray second = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/2/questions"), {}, token())
                                  .value(QStringLiteral("questions"))
                                  .toArray();
    bool multiple = false;
    for (const QJsonValue& q : second)
        multiple |= q.toObject().value(QStringLiteral("type")).toString() == QLatin1String("multiple");
    QVERIFY(multiple);
}

// The demo exam with an image, a sound and a video: each question names its
// media type, and each file is served with its content type and is what it says.
void TestServerApi::mediaExamServesItsFiles()
{
    // Exam 6 has exactly four questions, three carrying media and one carrying none.
    const QJsonArray questions = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/6/questions"), {}, token())
                                     .value(QStringLiteral("questions"))
                                     .toArray();
    QCOMPARE(questions.size(), 4);
    QStringList types;
    for (const QJsonValue& q : questions) {
        const QJsonObject media = q.toObject().value(QStringLiteral("media")).toObject();
        // A question without a media object is recorded as none, so the final order check covers
        // it too.
        if (media.isEmpty()) {
            types << QStringLiteral("none");
            continue;
        }
        types << media.value(QStringLiteral("type")).toString();
        const auto file = m_server.raw("GET", QUrl(media.value(QStringLiteral("url")).toString()));
        QCOMPARE(file.status, 200);
        const QByteArray contentType = file.header("Content-Type");
        // types.last() is the type just appended for this question.
        if (types.last() == QLatin1String("image")) {
            QCOMPARE(contentType, QByteArray("image/png"));
            QVERIFY(!QImage::fromData(file.body).isNull());
        } else if (types.last() == QLatin1String("audio")) {
            QCOMPARE(contentType, QByteArray("audio/wav"));
            // RIFF layout: bytes 0 to 3 are "RIFF", 4 to 7 the size, and 8 to 11 the form type,
            // "WAVE" for sound and "AVI " for video.
            QVERIFY(file.body.startsWith("RIFF") && file.body.mid(8, 4) == "WAVE");
        } else {
            QCOMPARE(contentType, QByteArray("video/x-msvideo"));
            QVERIFY(file.body.startsWith("RIFF") && file.body.mid(8, 4) == "AVI ");
            // Every frame is a JPEG image of the declared size.
            const qsizetype first = file.body.indexOf("00dc");
            // The RIFF header occupies offset 0, so a real frame chunk can never be found there.
            QVERIFY(first > 0);
            const quint32 size = qFromLittleEndian<quint32>(file.body.constData() + first + 4);
            QCOMPARE(QImage::fromData(file.body.mid(first + 8, size), "JPEG").size(), QSize(320, 240));
        }
    }
    // The order is checked too: image, audio, video, then the question with no media.
    QCOMPARE(types, (QStringList{"image", "audio", "video", "none"}));
    // A path that climbs out of the static directory with ".." must not serve the file.
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("static/../media-ball.avi"))).status, 404);

    const QJsonArray assigned = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, token())
                                    .value(QStringLiteral("assignedQcms"))
                                    .toArray();
    // Exam 6 must also be offered to the demo candidate in the assigned list.
    QVERIFY(std::any_of(assigned.begin(), assigned.end(),
                        [](const QJsonValue& v) { return v.toObject().value(QStringLiteral("id")).toInt() == 6; }));
}

void TestServerApi::assignedListsTwiceAssignedExamTwice()
{
    const QJsonObject answer = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, token());
    int examOne = 0;
    const QJsonArray assigned = answer.value(QStringLiteral("assignedQcms")).toArray();
    // An exam assigned twice appears once per passage, so the number of entries with id 1 counts
    // its remaining passages.
    for (const QJsonValue& e : assigned)
        examOne += e.toObject().value(QStringLiteral("id")).toInt() == 1 ? 1 : 0;
    QVERIFY(examOne >= 1); // the idempotency test may have used one passage
    const QJsonArray completed = answer.value(QStringLiteral("completedQcms")).toArray();
    QVERIFY(!completed.isEmpty());
    // The first completed entry must be flagged completed and carry a best score.
    QCOMPARE(completed.first().toObject().value(QStringLiteral("is_completed")).toBool(), true);
    QVERIFY(completed.first().toObject().contains(QStringLiteral("best_score")));
}

void TestServerApi::statusFault()
{
    // count 2 makes the next two matching requests fail with 503 and Retry-After 3. After that the
    // endpoint answers normally.
    QVERIFY(m_server.setFault(
        QStringLiteral("qcm/assigned"),
        QJsonObject{{QStringLiteral("status"), 503}, {QStringLiteral("count"), 2}, {QStringLiteral("retryAfter"), 3}}));
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", "Bearer " + token().toUtf8()}};
    for (int i = 0; i < 2; ++i) {
        const auto reply = m_server.raw("GET", m_server.url(QStringLiteral("qcm/assigned")), {}, auth);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.header("Retry-After"), QByteArray("3"));
    }
    // The third request finds the fault used up and gets 200.
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("qcm/assigned")), {}, auth).status, 200);

    // A pattern covers every exam id; clearing removes it.
    QVERIFY(m_server.setFault(QStringLiteral("qcm/*/questions"),
                              QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("count"), -1}}));
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("qcm/2/questions")), {}, auth).status, 500);
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("qcm/3/questions")), {}, auth).status, 500);
    QVERIFY(m_server.clearFaults());
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("qcm/2/questions")), {}, auth).status, 200);

    // setFault reports false for a login mode armed on another endpoint.
    QVERIFY(!m_server.setFault(QStringLiteral("qcm/assigned"),
                               QJsonObject{{QStringLiteral("mode"), QStringLiteral("login_raw_token")}}));
}

void TestServerApi::dropFault()
{
    // A dropped request gets no HTTP answer at all. status 0 and a network error on the reply are
    // how raw reports that.
    QVERIFY(m_server.setFault(QStringLiteral("app/version"),
                              QJsonObject{{QStringLiteral("drop"), true}, {QStringLiteral("count"), 3}}));
    const auto dropped = m_server.raw("GET", m_server.url(QStringLiteral("app/version")));
    QCOMPARE(dropped.status, 0);
    QVERIFY(dropped.error != QNetworkReply::NoError);
    QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("app/version"))).status, 200);
}

// The work is done and only the answer is lost, as after a break of the
// connection once the server committed: the submission is stored once, and
// the client's replay gets the stored result.
void TestServerApi::droppedAnswerIsStored()
{
    // A passage of its own: the seeded one belongs to the session test.
    QVERIFY(m_server.addAssignments(TestServer::demoEmail(), 3, 1));
    // An unknown exam id is refused, and so is a passage count of zero.
    QVERIFY(!m_server.addAssignments(TestServer::demoEmail(), 999, 1));
    QVERIFY(!m_server.addAssignments(TestServer::demoEmail(), 3, 0));
    // A fresh UUID guarantees that no earlier result shares this correlation id.
    const QString correlation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject answers{{"0", 1}, {"1", 0}};
    // The number of stored results is taken before the fault is armed, to measure exactly one
    // insert.
    const int before = int(m_server.testGet(QStringLiteral("results")).toArray().size());
    // dropAnswer lets the server store the submission but withholds the HTTP answer.
    QVERIFY(m_server.setFault(QStringLiteral("qcm/3/submit"),
                              QJsonObject{{QStringLiteral("dropAnswer"), true}, {QStringLiteral("count"), 3}}));
    int status = -1;
    submit(QStringLiteral("3"), answers, correlation, &status);
    // The client saw no answer, yet the row exists and carries this test's correlation id.
    QCOMPARE(status, 0);
    QJsonArray results = m_server.testGet(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), before + 1);
    QCOMPARE(results.last().toObject().value(QStringLiteral("correlation_id")).toString(), correlation);

    // The replay with the same correlation id must be answered 200 without adding a second row.
    submit(QStringLiteral("3"), answers, correlation, &status);
    QCOMPARE(status, 200);
    QCOMPARE(m_server.testGet(QStringLiteral("results")).toArray().size(), before + 1);
}

void TestServerApi::delayFault()
{
    // A 300 ms delay changes only the timing; status and body stay the same as without the fault.
    QVERIFY(m_server.setFault(QStringLiteral("app/version"), QJsonObject{{QStringLiteral("delayMs"), 300}}));
    const auto reply = m_server.raw("GET", m_server.url(QStringLiteral("app/version")));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("status")).toString(), QStringLiteral("supported"));
}

void TestServerApi::loginModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("strictJson");
    QTest::addColumn<QString>("tokenPath"); // where a well-behaved client finds the token; empty: nowhere
    // A strictJson of false means the body is deliberately not valid JSON, and the token must be
    // dug out of the text.
    QTest::addRow("text around") << QStringLiteral("login_text_around") << false << QStringLiteral("token");
    QTest::addRow("raw token") << QStringLiteral("login_raw_token") << false << QString();
    QTest::addRow("raw access token") << QStringLiteral("login_raw_access_token") << false << QString();
    // A numeric token is valid JSON but not a string, so a client reading a string finds nothing.
    QTest::addRow("numeric token") << QStringLiteral("login_numeric_token") << true << QString();
    QTest::addRow("data nested") << QStringLiteral("login_data_nested") << true << QStringLiteral("data/token");
    QTest::addRow("data access token") << QStringLiteral("login_data_access_token") << true
                                       << QStringLiteral("data/access_token");
    // The login still works when the answer lacks the proctoring key.
    QTest::addRow("no proctoring key") << QStringLiteral("login_no_proctoring_key") << true << QStringLiteral("token");
}

void TestServerApi::loginModes()
{
    QFETCH(QString, mode);
    QFETCH(bool, strictJson);
    QFETCH(QString, tokenPath);
    // The mode is armed through the fault endpoint and shapes how auth/login wraps its answer.
    QVERIFY(m_server.setFault(QStringLiteral("auth/login"), QJsonObject{{QStringLiteral("mode"), mode}}));
    const QByteArray body = "{\"email\":\"" + TestServer::demoEmail().toUtf8() + "\",\"password\":\"" +
                            TestServer::demoPassword().toUtf8() + "\"}";
    const auto reply =
        m_server.raw("POST", m_server.url(QStringLiteral("auth/login")), body, {{"Content-Type", "application/json"}});
    QCOMPARE(reply.status, 200);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    // The body parses cleanly exactly for the strict rows, and fails to parse for the others.
    QCOMPARE(error.error == QJsonParseError::NoError, strictJson);
    if (mode == QLatin1String("login_numeric_token"))
        QVERIFY(doc.object().value(QStringLiteral("token")).isDouble());
    if (mode == QLatin1String("login_no_proctoring_key"))
        QVERIFY(!doc.object().contains(QStringLiteral("proctoring_key")));

    QString found;
    if (!tokenPath.isEmpty()) {
        // Non-strict rows slice from the first '{' through the last '}'. For "ok {"token":"t"}
        // done", '{' is at index 3 and the last '}' at 15, so 15 - 3 + 1 = 13 bytes are parsed.
        QJsonObject o =
            strictJson
                ? doc.object()
                : QJsonDocument::fromJson(reply.body.mid(reply.body.indexOf('{'),
                                                         reply.body.lastIndexOf('}') - reply.body.indexOf('{') + 1))
                      .object();
        // The path is walked one level at a time. For "data/access_token" the loop descends into
        // data, then access_token is read from it.
        const QStringList parts = tokenPath.split(QLatin1Char('/'));
        for (int i = 0; i + 1 < parts.size(); ++i)
            o = o.value(parts.at(i)).toObject();
        found = o.value(parts.last()).toString();
    } else if (!strictJson) {
        // Raw modes are matched as text: "token" or "access_token", a colon, exactly one space and
        // the quoted value, which is captured.
        const QRegularExpression raw(QStringLiteral("\"(?:access_)?token\": \"([^\"]+)\""));
        found = raw.match(QString::fromUtf8(reply.body)).captured(1);
    }
    // The numeric token read as a string is empty, which is the point of that row, so there is
    // nothing left to try.
    if (mode == QLatin1String("login_numeric_token")) {
        QVERIFY(found.isEmpty());
        return;
    }
    // Whatever its wrapping, the token is a real one.
    int status = 0;
    // The extracted token must authenticate, whatever wrapping it came in.
    m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, found, &status);
    QCOMPARE(status, 200);
}

void TestServerApi::legacyAssignedMode()
{
    // assigned_legacy answers with the older field names, purchasedQuizIds and completedQuizzes,
    // instead of assignedQcms.
    QVERIFY(m_server.setFault(QStringLiteral("qcm/assigned"),
                              QJsonObject{{QStringLiteral("mode"), QStringLiteral("assigned_legacy")}}));
    const QJsonObject legacy = m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, token());
    QVERIFY(!legacy.contains(QStringLiteral("assignedQcms")));
    QVERIFY(!legacy.value(QStringLiteral("purchasedQuizIds")).toArray().isEmpty());
    QVERIFY(!legacy.value(QStringLiteral("completedQuizzes")).toArray().isEmpty());
    // One answer only: the next one is the current format again.
    QVERIFY(m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, token())
                .contains(QStringLiteral("assignedQcms")));
}

void TestServerApi::requestLogRecordsHeaders()
{
    // The log is emptied first, so the counts below come only from this test.
    QVERIFY(m_server.resetRequestLog());
    // The same endpoint is reached through the query form and then the path form, and both are
    // counted under one key.
    m_server.raw("GET", m_server.url(QStringLiteral("index.php?endpoint=app/version")), {},
                 {{"X-Correlation-Id", "corr-123"}, {"X-Client-Version", "10.4.4"}});
    m_server.raw("GET", m_server.url(QStringLiteral("app/version")));
    const QJsonObject log = m_server.testGet(QStringLiteral("requests")).toObject();
    const QJsonObject version = log.value(QStringLiteral("app/version")).toObject();
    QCOMPARE(version.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(m_server.requestCount(QStringLiteral("app/version")), 2);
    // lastPath comes from the second, path-style request.
    QCOMPARE(version.value(QStringLiteral("lastPath")).toString(), QStringLiteral("/app/version"));
    // Reading the log through the test endpoint is not recorded in it.
    QVERIFY(!log.contains(QStringLiteral("__test/requests")));
}

void TestServerApi::requestLogMasksSecrets()
{
    // token() runs before the reset, so any login it needs stays out of the log. A fresh login
    // after the reset then records the demo credentials under auth/login.
    const QString bearer = token();
    QVERIFY(m_server.resetRequestLog());
    QCOMPARE(m_server.login().value(QStringLiteral("success")).toBool(), true);
    int status = 0;
    m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, bearer, &status);
    QCOMPARE(status, 200);
    const QString session = QStringLiteral("session-secret-0123456789");
    // The session id is made up, so the heartbeat gets 404, but its body is still logged and must
    // be masked.
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  QJsonObject{{QStringLiteral("sessionToken"), session}}, bearer, &status);
    QCOMPARE(status, 404);

    const QJsonObject log = m_server.testGet(QStringLiteral("requests")).toObject();
    const QByteArray text = QJsonDocument(log).toJson();
    // The whole log is serialised and searched, so none of the three secrets may appear anywhere
    // in it.
    for (const QString& secret : {TestServer::demoPassword(), bearer, session})
        QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
    // Masked, yet a test can still tell which token was sent.
    const QJsonObject login =
        QJsonDocument::fromJson(
            log.value(QStringLiteral("auth/login")).toObject().value(QStringLiteral("lastBody")).toString().toUtf8())
            .object();
    QCOMPARE(login.value(QStringLiteral("email")).toString(), TestServer::demoEmail());
    QCOMPARE(login.value(QStringLiteral("password")).toString(), QStringLiteral("***"));
    QJsonObject headers =
        log.value(QStringLiteral("auth/me")).toObject().value(QStringLiteral("lastHeaders")).toObject();
    QString authorization;
    // Header names may be stored in any case, so the lookup ignores case.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
            authorization = it->toString();
    }
    // The masked form comes from TestServer::maskedToken, so the test can match it without ever
    // storing the token itself.
    QCOMPARE(authorization, QStringLiteral("Bearer ") + TestServer::maskedToken(bearer));
    const QJsonObject heartbeat = QJsonDocument::fromJson(log.value(QStringLiteral("exam/heartbeat"))
                                                              .toObject()
                                                              .value(QStringLiteral("lastBody"))
                                                              .toString()
                                                              .toUtf8())
                                      .object();
    QCOMPARE(heartbeat.value(QStringLiteral("sessionToken")).toString(), TestServer::maskedToken(session));
}

void TestServerApi::requestLogIsBounded()
{
    // Endpoint names and header values are the peer's choice; the log keeps
    // a bounded amount of them, the most recent first.
    QVERIFY(m_server.resetRequestLog());
    // 100 distinct unknown endpoints each get a log entry name of their own.
    const int sent = 100;
    for (int i = 0; i < sent; ++i)
        QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("unknown/%1").arg(i))).status, 404);
    // A 20,000-byte header value must be stored cut to at most 1024 characters.
    m_server.raw("GET", m_server.url(QStringLiteral("app/version")), {}, {{"X-Padding", QByteArray(20000, 'p')}});
    const QJsonObject log = m_server.testGet(QStringLiteral("requests")).toObject();
    // The log must hold fewer entries than the 100 names sent, keep the newest one and have
    // dropped the oldest.
    QVERIFY2(log.size() < sent, QByteArray::number(log.size()).constData());
    QVERIFY(log.contains(QStringLiteral("unknown/%1").arg(sent - 1)));
    QVERIFY(!log.contains(QStringLiteral("unknown/0")));
    const QJsonObject headers =
        log.value(QStringLiteral("app/version")).toObject().value(QStringLiteral("lastHeaders")).toObject();
    QVERIFY(!headers.isEmpty());
    for (auto it = headers.begin(); it != headers.end(); ++it)
        QVERIFY2(it->toString().size() <= 1024, qPrintable(it.key()));
}

void TestServerApi::testEndpointsRefuseWebPages_data()
{
    // What a page in the developer's browser can send to 127.0.0.1: simple
    // form posts, or anything under a host name it rebinds to loopback.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("host"); // "PORT" is replaced; empty: the real address
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("status");
    // Form posts and text/plain posts are refused with 415, since only JSON is accepted.
    QTest::addRow("text/plain post") << QByteArray("POST") << QByteArray() << QByteArray("text/plain") << 415;
    QTest::addRow("form post") << QByteArray("POST") << QByteArray() << QByteArray("application/x-www-form-urlencoded")
                               << 415;
    // A Host naming some other domain is refused with 403, even with the right port.
    QTest::addRow("rebound host name") << QByteArray("POST") << QByteArray("attacker.example:PORT")
                                       << QByteArray("application/json") << 403;
    QTest::addRow("rebound host, reading the log")
        << QByteArray("GET") << QByteArray("attacker.example") << QByteArray("application/json") << 403;
    // A name that only starts with the loopback address is still a foreign name.
    QTest::addRow("loopback-looking name")
        << QByteArray("POST") << QByteArray("127.0.0.1.attacker.example:PORT") << QByteArray("application/json") << 403;
    // localhost and the IPv6 loopback are accepted hosts.
    QTest::addRow("localhost") << QByteArray("POST") << QByteArray("localhost:PORT") << QByteArray("application/json")
                               << 200;
    QTest::addRow("ipv6 loopback") << QByteArray("POST") << QByteArray("[::1]:PORT") << QByteArray("application/json")
                                   << 200;
    // A charset parameter after application/json is still JSON.
    QTest::addRow("json with charset") << QByteArray("POST") << QByteArray()
                                       << QByteArray("application/json; charset=utf-8") << 200;
}

void TestServerApi::testEndpointsRefuseWebPages()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, contentType);
    QFETCH(int, status);
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", contentType}};
    // PORT is replaced by the live port, for example "localhost:PORT" becomes "localhost:8123" on
    // port 8123.
    if (!host.isEmpty())
        headers.append({"Host", QByteArray(host).replace("PORT", QByteArray::number(m_server.port()))});
    // The POST arms a 503 fault on app/version; its effect is checked below.
    const QByteArray arm = R"({"endpoint":"app/version","fault":{"status":503}})";
    const bool post = method == "POST";
    // POST rows try to arm the fault and GET rows try to read the request log.
    const auto reply =
        m_server.raw(method, m_server.url(post ? QStringLiteral("__test/faults") : QStringLiteral("__test/requests")),
                     post ? arm : QByteArray(), headers);
    QCOMPARE(reply.status, status);
    // A refused answer must not echo the fault or log contents, which both mention app/version.
    if (status != 200)
        QVERIFY(!reply.body.contains("app/version"));
    if (post) // armed only when accepted
        QCOMPARE(m_server.raw("GET", m_server.url(QStringLiteral("app/version"))).status, status == 200 ? 503 : 200);
}

void TestServerApi::slowSignInsDoNotHoldUpOthers()
{
    // Every sign-in costs a production-strength hash.
    TestServer server;
    QVERIFY(server.start());
    // Builds a raw HTTP/1.1 request with Connection: close, so the server closes each socket right
    // after answering.
    auto request = [&](const QByteArray& head, const QByteArray& body) -> QByteArray {
        return head + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    const QByteArray credentials = "{\"email\":\"" + TestServer::demoEmail().toUtf8() + "\",\"password\":\"" +
                                   TestServer::demoPassword().toUtf8() + "\"}";

    // Each answer closes its connection; the order of the closings is the
    // order of the answers.
    int loginsAnswered = 0;
    // -1 means the cheap request has not been answered yet.
    int loginsAnsweredBeforeCheap = -1;
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (int i = 0; i < 16; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        // Each disconnect counts one answered login.
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [&loginsAnswered]() { ++loginsAnswered; });
        raw->connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(raw->waitForConnected(5000));
        raw->write(request("POST /auth/login", credentials));
        // Waiting until each request is written puts all 16 logins in the queue before the cheap
        // request is sent.
        QVERIFY(raw->waitForBytesWritten(5000));
        logins.push_back(std::move(socket));
    }
    QTcpSocket cheap;
    // Takes a snapshot of how many logins had been answered when the cheap request's connection
    // closed.
    QObject::connect(&cheap, &QTcpSocket::disconnected, &cheap, [&]() { loginsAnsweredBeforeCheap = loginsAnswered; });
    cheap.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
    QVERIFY(cheap.waitForConnected(5000));
    cheap.write(request("GET /app/version", {}));

    // Up to 60 s for the cheap request and all 16 logins to be answered.
    QTRY_VERIFY_WITH_TIMEOUT(loginsAnsweredBeforeCheap >= 0 && loginsAnswered == 16, 60000);
    // If fewer than 16 logins had closed when the cheap request closed, it did not wait behind the
    // hashing.
    QVERIFY2(loginsAnsweredBeforeCheap < 16, "the cheap request waited for every sign-in to be hashed");
    QVERIFY(cheap.readAll().startsWith("HTTP/1.1 200"));
    // Every queued login must still succeed.
    for (const auto& login : logins)
        QVERIFY(login->readAll().startsWith("HTTP/1.1 200"));
}

void TestServerApi::signInStormIsToldWhenToComeBack()
{
    // A server of its own, so the throttling state does not spill into other tests.
    TestServer server;
    QVERIFY(server.start());
    const QByteArray credentials = "{\"email\":\"" + TestServer::demoEmail().toUtf8() + "\",\"password\":\"" +
                                   TestServer::demoPassword().toUtf8() + "\"}";
    const QByteArray request = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " +
                               QByteArray::number(credentials.size()) + "\r\nConnection: close\r\n\r\n" + credentials;

    // Far more sign-ins at once than the hashing queue holds (a few dozen per core).
    const int storm = 64 * qMax(1, QThread::idealThreadCount()) + 32;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    int closed = 0;
    for (int i = 0; i < storm; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(), [&closed]() { ++closed; });
        socket->connectToHost(QHostAddress::LocalHost, quint16(server.port()));
        QVERIFY(socket->waitForConnected(5000));
        socket->write(request);
        sockets.push_back(std::move(socket));
    }
    // Up to 120 s for every connection to be answered and closed.
    QTRY_VERIFY_WITH_TIMEOUT(closed == storm, 120000);

    int signedIn = 0;
    int toldToWait = 0;
    // Each answer must be either 200 or 429 with a Retry-After of at least 1 second. Anything else
    // fails, showing the start of that answer.
    for (const auto& socket : sockets) {
        const QByteArray answer = socket->readAll();
        if (answer.startsWith("HTTP/1.1 200")) {
            ++signedIn;
            continue;
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 429"), answer.left(200).constData());
        // Compiled once per process. The \r\n on both sides anchors a whole header line, and
        // header names are matched ignoring case.
        static const QRegularExpression retryAfter(QStringLiteral("\r\nRetry-After: ([0-9]+)\r\n"),
                                                   QRegularExpression::CaseInsensitiveOption);
        const auto m = retryAfter.match(QString::fromLatin1(answer));
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 1, answer.left(300).constData());
        ++toldToWait;
    }
    // Both outcomes must occur: the storm is throttled without being refused outright.
    QVERIFY(signedIn > 0);
    QVERIFY(toldToWait > 0);
    // Coming back later works.
    QTRY_COMPARE_WITH_TIMEOUT(server.raw("POST", server.url(QStringLiteral("auth/login")), credentials).status, 200,
                              60000);
}

void TestServerApi::lockedStoreIsAnswered503ThenRecovers()
{
    // Taken before the lock, so any first login that token() needs does not run while the store is
    // locked.
    const QList<QPair<QByteArray, QByteArray>> bearer{{"Authorization", "Bearer " + token().toUtf8()}};
    // Another process holds the store's write lock for longer than the
    // server waits for it, as a stuck backup or a failing disk would.
    {
        // A named connection keeps this handle apart from the default connection and from the
        // other tests' connections.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        db.setDatabaseName(m_server.dbPath());
        QVERIFY(db.open());
        QSqlQuery lock(db);
        // BEGIN IMMEDIATE takes SQLite's write lock at once without writing anything, and holds it
        // until the ROLLBACK.
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
        const auto refused = m_server.raw("POST", m_server.url(QStringLiteral("auth/refresh")), "{}", bearer);
        QCOMPARE(refused.status, 503);
        // The refusal tells the client when to retry, at least 1 second on.
        QVERIFY(refused.header("Retry-After").toInt() >= 1);
        // ROLLBACK releases the lock, and close ends the connection before the block ends.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        db.close();
    }
    // The block has already destroyed db and lock. Removing a connection still in use makes Qt
    // warn and leaves it open.
    QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    // With the lock gone, the same request succeeds.
    QCOMPARE(m_server.raw("POST", m_server.url(QStringLiteral("auth/refresh")), "{}", bearer).status, 200);
}

void TestServerApi::newAccountsAreHashedWithArgon2id()
{
    // A separate connection to the server's file reads the demo account's stored password row.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seeded"));
    db.setDatabaseName(m_server.dbPath());
    QVERIFY(db.open());
    storedpassword::isCurrentForm(storedpassword::storedRow(db, TestServer::demoEmail()));
    db.close();
    // The handle is dropped before removeDatabase, for the same reason as in the lock test.
    db = {};
    QSqlDatabase::removeDatabase(QStringLiteral("seeded"));
}

void TestServerApi::storedPasswordForms_data()
{
    // The rows come from the shared password-form helpers.
    storedpassword::addRows();
}

void TestServerApi::storedPasswordForms()
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("forms"));
        db.setDatabaseName(m_server.dbPath());
        // A busy timeout of 10,000 ms makes this connection wait up to 10 s for the server's locks
        // instead of failing at once with SQLITE_BUSY.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        QVERIFY(db.open());
        // The helper gets both the running server and this connection. The block ends before
        // removeDatabase so the handle is gone by then.
        storedpassword::signIn(m_server, db);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("forms"));
}

void TestServerApi::idleConnectionsAreClosed()
{
    TestServer server;
    TestServer::Options options;
    // An idle time of 1 second, as extra arguments to the server.
    options.extraArgs = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    QVERIFY(server.start(options));
    // An answer the server still owes is not cut off by the idle time.
    QVERIFY(server.setFault(QStringLiteral("app/version"), QJsonObject{{QStringLiteral("delayMs"), 2500}}));
    QCOMPARE(server.raw("GET", server.url(QStringLiteral("app/version"))).status, 200);

    // A connection that sends nothing must be closed by the server.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
    QVERIFY(silent.waitForConnected(5000));
    QTcpSocket keptAlive;
    keptAlive.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
    QVERIFY(keptAlive.waitForConnected(5000));
    // A keep-alive request is answered, and the connection is closed afterwards once it has been
    // idle.
    keptAlive.write("GET /app/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    QByteArray answer;
    // Reads are appended until the JSON status field shows up, so an answer split across packets
    // is still found.
    QTRY_VERIFY_WITH_TIMEOUT((answer += keptAlive.readAll()).contains("\"status\""), 10000);
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(keptAlive.state(), QAbstractSocket::UnconnectedState, 10000);
}

void TestServerApi::sessionLifecycle()
{
    int status = 0;
    // Exam 3 is started with its id given as a string. The session token must be at least 22
    // characters, as login tokens are.
    const QJsonObject started = m_server.call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                              QJsonObject{{QStringLiteral("qcmId"), QStringLiteral("3")},
                                                          {QStringLiteral("clientTime"), QStringLiteral("1")}},
                                              token(), &status);
    QCOMPARE(status, 200);
    const QString session = started.value(QStringLiteral("sessionToken")).toString();
    QVERIFY(session.size() >= 22);

    // A heartbeat must be stored with its count, remaining time and a timestamp.
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  QJsonObject{{QStringLiteral("sessionToken"), session},
                              {QStringLiteral("qcmId"), QStringLiteral("3")},
                              {QStringLiteral("remainingSeconds"), 1400}},
                  token(), &status);
    QCOMPARE(status, 200);
    // The newest session row is the one just started.
    QJsonObject stored = m_server.testGet(QStringLiteral("sessions")).toArray().last().toObject();
    QCOMPARE(stored.value(QStringLiteral("heartbeats")).toInt(), 1);
    QCOMPARE(stored.value(QStringLiteral("remaining_seconds")).toInt(), 1400);
    QVERIFY(stored.value(QStringLiteral("last_heartbeat")).toDouble() > 0);

    // Another account cannot touch the session.
    const QString other = m_server
                              .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                    QJsonObject{{QStringLiteral("email"), TestServer::secondEmail()},
                                                {QStringLiteral("password"), TestServer::demoPassword()}})
                              .value(QStringLiteral("token"))
                              .toString();
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/abort"),
                  QJsonObject{{QStringLiteral("sessionToken"), session}}, other, &status);
    // Another account's abort gets 404 rather than 403, as if the session did not exist.
    QCOMPARE(status, 404);

    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/abort"),
                  QJsonObject{{QStringLiteral("sessionToken"), session}}, token(), &status);
    // The owner can abort, and the stored status becomes aborted.
    QCOMPARE(status, 200);
    stored = m_server.testGet(QStringLiteral("sessions")).toArray().last().toObject();
    QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("aborted"));
    m_server.call(QStringLiteral("POST"), QStringLiteral("exam/heartbeat"),
                  QJsonObject{{QStringLiteral("sessionToken"), session}}, token(), &status);
    // A heartbeat on an aborted session is a conflict.
    QCOMPARE(status, 409);
}

void TestServerApi::submissionScoring_data()
{
    // Exam 2: q0 multiple (options 0 and 2), q1 single (1), q2 multiple (0, 1, 3),
    // q3 single (1), q4 multiple (0, 1).
    QTest::addColumn<QJsonObject>("answers");
    QTest::addColumn<int>("correct");
    // Multiple-choice answers are bit masks: q0 options 0 and 2 give 1 + 4 = 5, q2 options 0, 1, 3
    // give 1 + 2 + 8 = 11, q4 options 0 and 1 give 3. The single-choice q1 and q3 are answered
    // with the option number 1.
    QTest::addRow("all right") << QJsonObject{{"0", 5}, {"1", 1}, {"2", 11}, {"3", 1}, {"4", 3}} << 5;
    // q0 sends 1, only option 0 without option 2, and q3 picks option 0. Both are wrong, leaving 3
    // of 5.
    QTest::addRow("partial mask is wrong") << QJsonObject{{"0", 1}, {"1", 1}, {"2", 11}, {"3", 0}, {"4", 3}} << 3;
    // A negative answer, a string, a fraction and an out-of-range question key score nothing, and
    // q3 and q4 are left unanswered, so 0 of 5.
    QTest::addRow("unanswered and junk") << QJsonObject{{"0", -1}, {"1", "1"}, {"2", 11.5}, {"9", 1}} << 0;
}

void TestServerApi::submissionScoring()
{
    QFETCH(QJsonObject, answers);
    QFETCH(int, correct);
    // A fresh server per row: exam 2 has one passage.
    TestServer server;
    QVERIFY(server.start());
    const QString bearer = server.login().value(QStringLiteral("token")).toString();
    int status = 0;
    const QJsonObject result =
        server.call(QStringLiteral("POST"), QStringLiteral("qcm/2/submit"),
                    QJsonObject{{QStringLiteral("answers"), answers},
                                {QStringLiteral("timeSpent"), 321},
                                {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 2}}}},
                    bearer, &status);
    QCOMPARE(status, 200);
    QCOMPARE(result.value(QStringLiteral("success")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("correctAnswers")).toInt(), correct);
    // score equals the number of correct answers, and each of the 5 questions is worth 20 percent,
    // for example 3 correct give 60.0.
    QCOMPARE(result.value(QStringLiteral("score")).toInt(), correct);
    QCOMPARE(result.value(QStringLiteral("totalQuestions")).toInt(), 5);
    QCOMPARE(result.value(QStringLiteral("percentage")).toDouble(), correct * 20.0);
    // timeSpent and metrics are echoed back as sent.
    QCOMPARE(result.value(QStringLiteral("timeSpent")).toInt(), 321);
    QCOMPARE(result.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("retriesCount")).toInt(), 2);
    // The only passage is used up.
    server.call(QStringLiteral("POST"), QStringLiteral("qcm/2/submit"),
                QJsonObject{{QStringLiteral("answers"), answers}}, bearer, &status);
    // The second submission on the same exam is a conflict.
    QCOMPARE(status, 409);
    // ... so no exam session opens on it either.
    server.call(QStringLiteral("POST"), QStringLiteral("exam/start"), QJsonObject{{QStringLiteral("qcmId"), 2}}, bearer,
                &status);
    // Starting an exam with no passage left is forbidden.
    QCOMPARE(status, 403);
}

void TestServerApi::submissionIsIdempotent()
{
    const QString correlation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // These four answers are all correct on exam 1, hence 4 below.
    const QJsonObject answers{{"0", 1}, {"1", 1}, {"2", 1}, {"3", 2}};
    const int before = m_server.testGet(QStringLiteral("results")).toArray().size();
    int status = 0;
    QByteArray first;
    submit(QStringLiteral("1"), answers, correlation, &status, &first);
    QCOMPARE(status, 200);
    QCOMPARE(QJsonDocument::fromJson(first).object().value(QStringLiteral("correctAnswers")).toInt(), 4);

    QByteArray replay;
    // The replay sends different answers under the same correlation id and must get back the first
    // answer byte for byte, not a new score.
    submit(QStringLiteral("1"), QJsonObject{{"0", 0}}, correlation, &status, &replay);
    QCOMPARE(status, 200);
    QCOMPARE(replay, first);

    const QJsonArray results = m_server.testGet(QStringLiteral("results")).toArray();
    // Only one result row was added, and it carries this correlation id.
    QCOMPARE(results.size(), before + 1);
    QCOMPARE(results.last().toObject().value(QStringLiteral("correlation_id")).toString(), correlation);
    // Same id for another exam is a conflict, not a silent replay.
    submit(QStringLiteral("3"), answers, correlation, &status);
    QCOMPARE(status, 409);
}

void TestServerApi::restartKeepsData()
{
    // The result count and the port are noted before the restart.
    const int results = m_server.testGet(QStringLiteral("results")).toArray().size();
    const int port = m_server.port();
    // After the restart the server must listen on the same port and keep its results. The token
    // cached before the restart must still authenticate.
    QVERIFY(m_server.restart());
    QCOMPARE(m_server.port(), port);
    QCOMPARE(m_server.testGet(QStringLiteral("results")).toArray().size(), results);
    int status = 0;
    m_server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token(), &status);
    QCOMPARE(status, 200);
}

void TestServerApi::forcedVersionGate()
{
    TestServer server;
    TestServer::Options options;
    // The version verdict, message and download link are given as start arguments, and app/version
    // must echo all three.
    options.extraArgs = QStringList{QStringLiteral("--version-status"),  QStringLiteral("obsolete"),
                                    QStringLiteral("--version-message"), QStringLiteral("Mise à jour requise"),
                                    QStringLiteral("--version-url"),     QStringLiteral("https://veltra.example/dl")};
    QVERIFY(server.start(options));
    const QJsonObject verdict = server.call(QStringLiteral("GET"), QStringLiteral("app/version"));
    QCOMPARE(verdict.value(QStringLiteral("status")).toString(), QStringLiteral("obsolete"));
    QCOMPARE(verdict.value(QStringLiteral("message")).toString(), QStringLiteral("Mise à jour requise"));
    QCOMPARE(verdict.value(QStringLiteral("downloadUrl")).toString(), QStringLiteral("https://veltra.example/dl"));
}

void TestServerApi::tlsPresentsChain()
{
    // The temporary directory holding the generated certificates is removed when the test returns.
    QTemporaryDir dir;
    TestCerts certs;
    QVERIFY(certs.generate(dir.path()));
    TestServer server;
    // The server presents the chain certificate with the leaf key.
    QVERIFY(server.start(TestServer::Options::https(certs.chainCert, certs.leafKey)));
    QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(server.login().value(QStringLiteral("success")).toBool(), true);
    const auto reply = server.raw("GET", server.url(QStringLiteral("app/version")));
    QCOMPARE(reply.status, 200);
    // The peer chain has two certificates, the leaf and then the intermediate, which must match
    // the generated intermediate. fromPath returns a list, and value(0) takes its first entry.
    QCOMPARE(reply.peerChain.size(), 2);
    QCOMPARE(reply.peerChain.at(1), QSslCertificate::fromPath(certs.intermediateCert).value(0));
    // A pin of the leaf's public key must be computable.
    QVERIFY(!TestCerts::spkiPin(certs.leafCert).isEmpty());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_serverapi.moc"
