// The offline hand-over and replay against the reference server: what is
// queued, in which order it is replayed, what stays queued, and that a
// submission survives both a killed client and a server that went away.
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "support/ClosedPort.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include "NetTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using nettest::TestClient;
using testenv::LogCapture;
using testenv::LogRecord;

namespace {

// The tests rely on this being where the client keeps its offline queue: a file written here is
// what a new TestClient loads, as the first test shows by counting one entry right after
// construction.
QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString queuePath()
{
    // The queue file name inside that directory; init() deletes it and readQueueFile() treats its
    // absence as an empty queue.
    return QDir(dataDir()).filePath(QStringLiteral("offline_queue.json"));
}

// A payload the way the client stores it after a failed submission.
OfflineEntry submission(const QString& examId, const QString& correlationId, const QJsonObject& answers,
                        qint64 queuedAtMs)
{
    // Mirrors a stored submission: timeSpent is 61 and examStartTs is 61000 ms before the queuing
    // time, kept as a string, so for 1700000000111 it reads "1699999939111".
    QJsonObject payload{{QStringLiteral("answers"), answers},
                        {QStringLiteral("timeSpent"), 61},
                        {QStringLiteral("examStartTs"), QString::number(queuedAtMs - 61000)},
                        {QStringLiteral("focusLossCount"), 2},
                        {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), 2},
                                                                {QStringLiteral("queueSize"), 0},
                                                                {QStringLiteral("latencyMs"), 0}}},
                        {QStringLiteral("payloadVersion"), 1},
                        {QStringLiteral("examId"), examId}};
    // An empty correlation id leaves the key out entirely, not stored as an empty string.
    if (!correlationId.isEmpty())
        payload.insert(QStringLiteral("correlationId"), correlationId);
    // The third field is the time of queuing, which secondOfThreeFailsAgain expects to survive a
    // failed replay unchanged.
    return {QStringLiteral("qcm_submission"), payload, queuedAtMs};
}

// Keys are string indexes, so {1, 0, 2} becomes {"0": 1, "1": 0, "2": 2}; QJsonObject keeps keys
// in text order, so with eleven values "10" sits before "2" in the stored object.
QJsonObject answers(const QList<int>& values)
{
    QJsonObject out;
    for (int i = 0; i < values.size(); ++i)
        out.insert(QString::number(i), values.at(i));
    return out;
}

// Overwrites the whole file with a compact JSON array; a failed open is recorded as a test failure
// and returns from this helper only, so the calling test goes on.
void writeQueue(const QList<OfflineEntry>& entries)
{
    QJsonArray array;
    for (const OfflineEntry& e : entries)
        array.append(e.toJson());
    QFile f(queuePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A missing or unreadable file and a file that is not an array both come back as an empty list, so
// "no file" and "empty queue" compare equal.
QList<OfflineEntry> readQueueFile()
{
    QFile f(queuePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<OfflineEntry> out;
    const QJsonArray array = QJsonDocument::fromJson(f.readAll()).array();
    for (const QJsonValue& v : array)
        out.append(OfflineEntry::fromJson(v.toObject()));
    return out;
}

// Filters the server's stored results by correlation id, so the size of the returned array is how
// many times one attempt was recorded.
QJsonArray resultsFor(TestServer& server, const QString& correlationId)
{
    QJsonArray out;
    const QJsonArray all = server.testGet(QStringLiteral("results")).toArray();
    for (const QJsonValue& v : all) {
        if (v.toObject().value(QStringLiteral("correlation_id")).toString() == correlationId)
            out.append(v);
    }
    return out;
}

// Fixed correlation ids, one per exam used in the multi-entry tests, so results can be matched to
// queued entries.
const QString kCorrA = QStringLiteral("0b7e2a10-0000-4000-8000-00000000000a");
const QString kCorrB = QStringLiteral("0b7e2a10-0000-4000-8000-00000000000b");
const QString kCorrC = QStringLiteral("0b7e2a10-0000-4000-8000-00000000000c");

} // namespace

class TestSessionOffline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noReplayWithoutToken();
    void hostNotFoundQueuesTheSubmission();
    void answersReplayInNumericKeyOrder();
    void secondOfThreeFailsAgain_data();
    void secondOfThreeFailsAgain();
    void unknownTypeIsDropped();
    void liveSubmissionsDuringReplayKeepTheirOwnFate();
    void killedClientIsReplayedOnNextStart();
    void serverStoppedDuringSubmissionGetsItOnce();

private:
    // Signs in (which starts the replay) and waits for the replay's end.
    LogRecord signInAndAwaitReplay(TestClient& client, LogCapture& log);

    // Holds one server database per test run.
    QTemporaryDir m_dir;
    // Rebuilt in init() and dropped in cleanup(), so no test sees another's server state.
    std::unique_ptr<TestServer> m_server;
    // Numbers the database files, server-1.sqlite, server-2.sqlite and so on, so each test starts
    // on a fresh database.
    int m_run = 0;
};

void TestSessionOffline::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
    QVERIFY(m_dir.isValid());
}

void TestSessionOffline::init()
{
    // Removes what an earlier test left, so each test starts with exactly the queue it writes
    // itself.
    QFile::remove(queuePath());
    m_server = std::make_unique<TestServer>();
    TestServer::Options options;
    options.dbPath = m_dir.filePath(QStringLiteral("server-%1.sqlite").arg(++m_run));
    QVERIFY(m_server->start(options));
}

void TestSessionOffline::cleanup()
{
    m_server.reset();
}

LogRecord TestSessionOffline::signInAndAwaitReplay(TestClient& client, LogCapture& log)
{
    // Counting before sign-in makes the wait look for a new flush-end record rather than accept
    // one left by an earlier replay.
    const int before = log.count(QStringLiteral("offlineFlushEnd"));
    // A failed sign-in or a timeout returns a default LogRecord with empty data, which makes the
    // caller's comparison of the end record fail.
    if (!client.signIn(TestServer::demoEmail(), TestServer::demoPassword()))
        return {};
    if (!QTest::qWaitFor([&]() { return log.count(QStringLiteral("offlineFlushEnd")) > before; }, 30000))
        return {};
    return log.last(QStringLiteral("offlineFlushEnd"));
}

void TestSessionOffline::noReplayWithoutToken()
{
    writeQueue({submission(QStringLiteral("1"), kCorrA, answers({1, 1, 2, 2}), 1000)});
    LogCapture log;
    TestClient client(m_server->apiUrl());
    // The queue file is read when the client is built, before any sign-in.
    QCOMPARE(client->offlineQueue()->size(), 1);
    QCOMPARE(log.last(QStringLiteral("offlineLoad")).data.value(QStringLiteral("queueSize")).toInt(), 1);

    // Two flushes while signed out: neither starts a replay, sends a request or touches the file.
    client->flushOfflineQueue();
    client->flushOfflineQueue();
    QVERIFY(!client->isReplayingOfflineQueue());
    QCOMPARE(log.count(QStringLiteral("offlineFlushStart")), 0);
    QCOMPARE(log.sent(QStringLiteral("qcm/1/submit")), 0);
    QCOMPARE(readQueueFile().size(), 1);
}

// The usual "no network" case: the server's name does not resolve. The name
// has a label too long for DNS, so the lookup fails on this machine without
// any query leaving it.
void TestSessionOffline::hostNotFoundQueuesTheSubmission()
{
    const QString host = QString(70, QLatin1Char('a')) + QStringLiteral(".invalid");
    LogCapture log;
    TestClient client(QStringLiteral("https://%1/index.php").arg(host));
    QSignalSpy submitted(client.get(), &NetworkManager::qcmSubmitted);
    NetworkManager::SubmissionMeta meta;
    meta.correlationId = kCorrA;
    client->submitQcmAnswers(QStringLiteral("1"), {1, 0, 2}, QString(), QDateTime::currentMSecsSinceEpoch(), meta);
    // qcmSubmitted arrives only after the retries give up, hence the long timeout; its first
    // argument is false for the failure.
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    QVERIFY(log.last(QStringLiteral("retryGiveUp"))
                .data.value(QStringLiteral("networkError"))
                .toString()
                .contains(QStringLiteral("not found")));
    // The failed submission reaches the file with its correlation id and answers unchanged.
    const QList<OfflineEntry> queued = readQueueFile();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.at(0).payload.value(QStringLiteral("correlationId")).toString(), kCorrA);
    QCOMPARE(queued.at(0).payload.value(QStringLiteral("answers")).toObject(), answers({1, 0, 2}));
}

// Keys are indexes: "10" follows "9". A text sort would send the eleventh
// answer as the third.
void TestSessionOffline::answersReplayInNumericKeyOrder()
{
    // Eleven answers so the keys run from "0" to "10" and a text order would misplace the last
    // one.
    const QList<int> values{1, 1, 1, 2, 0, 3, 1, 0, 2, 3, 3};
    writeQueue({submission(QStringLiteral("1"), kCorrA, answers(values), 1700000000000)});
    LogCapture log;
    TestClient client(m_server->apiUrl());

    const LogRecord end = signInAndAwaitReplay(client, log);
    QCOMPARE(
        end.data,
        QJsonObject({{QStringLiteral("attempted"), 1}, {QStringLiteral("success"), 1}, {QStringLiteral("failed"), 0}}));
    const QJsonArray stored = resultsFor(*m_server, kCorrA);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("answers")).toObject(), answers(values));
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("score")).toInt(), 4);
    // Queued years ago after a 61 s attempt: the replay reports the 61 s
    // measured at submission, not the time elapsed since the exam began.
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("time_spent")).toInt(), 61);
    // The delivered entry is gone both from memory and from the file.
    QCOMPARE(client->offlineQueue()->size(), 0);
    QCOMPARE(readQueueFile().size(), 0);

    const LogRecord send = log.last(QStringLiteral("offlineReplaySend"));
    // The send record numbers the entry: index 0 of a total of 1, with one entry queued at the
    // time of sending.
    QCOMPARE(send.data, QJsonObject({{QStringLiteral("examId"), QStringLiteral("1")},
                                     {QStringLiteral("index"), 0},
                                     {QStringLiteral("total"), 1},
                                     {QStringLiteral("queueSize"), 1}}));
    // The replay's own records belong to this client's session; the queue's do not.
    QCOMPARE(send.correlationId, client->sessionCorrelationId());
    QCOMPARE(end.correlationId, client->sessionCorrelationId());
    QCOMPARE(log.last(QStringLiteral("offlineDrain")).correlationId, QString());
}

void TestSessionOffline::secondOfThreeFailsAgain_data()
{
    // fault is the server's fault setting for exam 2's endpoint; requeuedCopies is how many
    // offlineEnqueuedSubmission records the pipeline writes during the replay.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("requeuedCopies");
    // A 400 refusal is not re-queued by the pipeline, so no copy appears.
    QTest::addRow("refused by the server")
        << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("status"), 400}} << 0;
    // A dropped connection is re-queued by the pipeline once, which the replay must merge with the
    // entry it already holds.
    QTest::addRow("connection dropped") << QJsonObject{{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}}
                                        << 1;
}

// The failed entry is kept exactly once, with its original time of queuing,
// even when the pipeline queued a copy of it during the replay.
void TestSessionOffline::secondOfThreeFailsAgain()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, requeuedCopies);
    // Kept whole so the final queue can be compared to it field by field, including its time of
    // queuing.
    const OfflineEntry failing = submission(QStringLiteral("2"), kCorrB, answers({5, 1, 11, 1, 3}), 1700000000222);
    writeQueue({submission(QStringLiteral("1"), kCorrA, answers({1, 1, 2, 2}), 1700000000111), failing,
                submission(QStringLiteral("3"), kCorrC, answers({11, 1, 5, 2}), 1700000000333)});
    // Only the middle entry's endpoint is faulted, so the first and third must still be delivered.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/2/submit"), fault));
    LogCapture log;
    TestClient client(m_server->apiUrl());

    const LogRecord end = signInAndAwaitReplay(client, log);
    QCOMPARE(
        end.data,
        QJsonObject({{QStringLiteral("attempted"), 3}, {QStringLiteral("success"), 2}, {QStringLiteral("failed"), 1}}));
    QCOMPARE(log.last(QStringLiteral("offlinePartialRemain")).data.value(QStringLiteral("remaining")).toInt(), 1);
    QCOMPARE(log.count(QStringLiteral("offlineEnqueuedSubmission")), requeuedCopies);
    // Exactly one copy, in memory and on disk alike, whether or not the pipeline queued another.
    QCOMPARE(client->offlineQueue()->entries(), QList<OfflineEntry>{failing});
    QCOMPARE(readQueueFile(), QList<OfflineEntry>{failing});
    QCOMPARE(resultsFor(*m_server, kCorrA).size(), 1);
    QCOMPARE(resultsFor(*m_server, kCorrC).size(), 1);
    QCOMPARE(resultsFor(*m_server, kCorrB).size(), 0);

    // Only index 1 must report an error; the entries before and after it succeed.
    QList<int> errorIndexes;
    for (const LogRecord& r : log.events(QStringLiteral("offlineReplayResult"))) {
        if (r.data.value(QStringLiteral("status")).toString() == QLatin1String("error"))
            errorIndexes.append(r.data.value(QStringLiteral("index")).toInt());
    }
    QCOMPARE(errorIndexes, QList<int>{1});
}

void TestSessionOffline::unknownTypeIsDropped()
{
    // An entry of a type the replay does not know, queued before a normal submission.
    writeQueue({{QStringLiteral("media_upload"), QJsonObject{{QStringLiteral("file"), QStringLiteral("a.jpg")}}, 5},
                submission(QStringLiteral("3"), kCorrC, answers({11, 2, 5, 2}), 6)});
    LogCapture log;
    TestClient client(m_server->apiUrl());
    const LogRecord end = signInAndAwaitReplay(client, log);
    // The unknown entry counts as attempted and successful although nothing is sent for it, and it
    // leaves the queue.
    QCOMPARE(
        end.data,
        QJsonObject({{QStringLiteral("attempted"), 2}, {QStringLiteral("success"), 2}, {QStringLiteral("failed"), 0}}));
    // One send only: the submission for exam 3.
    QCOMPARE(log.count(QStringLiteral("offlineReplaySend")), 1);
    QCOMPARE(client->offlineQueue()->size(), 0);
    QCOMPARE(resultsFor(*m_server, kCorrC).size(), 1);
}

// While a replayed submission is slow to answer, two live submissions end:
// one refused, one lost on the network. Neither answer is taken for the
// replayed entry's, and the one queued meanwhile is still queued afterwards.
void TestSessionOffline::liveSubmissionsDuringReplayKeepTheirOwnFate()
{
    writeQueue({submission(QStringLiteral("1"), kCorrA, answers({1, 1, 2, 2}), 1700000000111)});
    // The first call to exam 1 is held 6 s, keeping the replay in flight while the live
    // submissions end.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/1/submit"),
                               {{QStringLiteral("count"), 1}, {QStringLiteral("delayMs"), 6000}}));
    // Every call for exam 3 loses its connection, so the live submission for it fails on the
    // network.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/3/submit"),
                               {{QStringLiteral("count"), -1}, {QStringLiteral("drop"), true}}));
    LogCapture log;
    TestClient client(m_server->apiUrl());
    QSignalSpy submitted(client.get(), &NetworkManager::qcmSubmitted);
    QVERIFY(client.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // The live submissions start only once the replayed request is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("offlineReplaySend")), 1, 10000);

    NetworkManager::SubmissionMeta meta;
    meta.correlationId = QStringLiteral("live-refused");
    client->submitQcmAnswers(QStringLiteral("4"), {0}, QString(), 0, meta); // exam 4 is already done: refused
    meta.correlationId = QStringLiteral("live-lost");
    client->submitQcmAnswers(QStringLiteral("3"), {1, 1, 0, 0}, QString(), 0, meta);
    // Two entries while the replay is still running: the replayed one, still queued until its
    // answer, and the lost live one; the refused one is not queued.
    QTRY_COMPARE_WITH_TIMEOUT(client->offlineQueue()->size(), 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 2, 15000);
    // If the replay has already ended, the overlap this test needs did not happen, and the result
    // proves nothing.
    QVERIFY2(client->isReplayingOfflineQueue(), "the replayed submission answered too early for this test");

    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("offlineFlushEnd")), 1, 20000);
    QCOMPARE(
        log.last(QStringLiteral("offlineFlushEnd")).data,
        QJsonObject({{QStringLiteral("attempted"), 1}, {QStringLiteral("success"), 1}, {QStringLiteral("failed"), 0}}));
    // One replay result: neither live answer was counted as the replayed entry's.
    QCOMPARE(log.count(QStringLiteral("offlineReplayResult")), 1);
    QCOMPARE(resultsFor(*m_server, kCorrA).size(), 1);

    // After the replay only the lost live submission remains, in memory and on disk.
    const QList<OfflineEntry> left = client->offlineQueue()->entries();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.at(0).payload.value(QStringLiteral("examId")).toString(), QStringLiteral("3"));
    QCOMPARE(left.at(0).payload.value(QStringLiteral("correlationId")).toString(), QStringLiteral("live-lost"));
    QCOMPARE(readQueueFile(), left);
}

// A client killed right after its failed submission reached the queue file:
// the next start loads it and delivers it after sign-in.
void TestSessionOffline::killedClientIsReplayedOnNextStart()
{
    // A port on which nothing listens, so the helper's submission fails at once.
    const ClosedPort closed;
    const int deadPort = closed.port();
    QVERIFY(deadPort > 0);
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("config.ini"));
    // The helper's config points at the closed port.
    QVERIFY(testenv::writeServerConfig(config, QStringLiteral("http://127.0.0.1:%1/index.php").arg(deadPort)));

    QProcess child;
    // The helper runs in submit mode under this test's organization and application names, so it
    // uses the same data directory as the clients below.
    child.setProgram(QStringLiteral(VELTRA_OFFLINE_HELPER));
    child.setArguments({QStringLiteral("submit"), QCoreApplication::organizationName(),
                        QCoreApplication::applicationName(), config, QStringLiteral("1"), kCorrA});
    child.start();
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    // Reads output until the helper announces the saved entry, or until 20 s pass without output.
    while (!out.contains("queued 1") && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    // On failure the helper's standard error explains why, such as a file that did not hold the
    // entry.
    QVERIFY2(out.contains("queued 1"), child.readAllStandardError().constData());
    // The helper never exits on its own; kill() sends SIGKILL on Unix, after the entry is
    // confirmed on disk.
    child.kill();
    QVERIFY(child.waitForFinished(10000));

    LogCapture log;
    TestClient client(m_server->apiUrl());
    QCOMPARE(client->offlineQueue()->size(), 1);
    const OfflineEntry queued = client->offlineQueue()->entries().at(0);
    QCOMPARE(queued.type, QStringLiteral("qcm_submission"));
    QCOMPARE(queued.payload.value(QStringLiteral("examId")).toString(), QStringLiteral("1"));
    QCOMPARE(queued.payload.value(QStringLiteral("correlationId")).toString(), kCorrA);
    // The stored metrics carry the retry count reached before the submission was queued.
    QCOMPARE(queued.payload.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("retriesCount")).toInt(),
             2);

    const LogRecord end = signInAndAwaitReplay(client, log);
    QCOMPARE(end.data.value(QStringLiteral("success")).toInt(), 1);
    const QJsonArray stored = resultsFor(*m_server, kCorrA);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("score")).toInt(), 4);
    // The helper began the exam 90 s before submitting, so the delivered time spent is at least
    // 90.
    QVERIFY(stored.at(0).toObject().value(QStringLiteral("time_spent")).toInt() >= 90);
    QCOMPARE(client->offlineQueue()->size(), 0);
}

// The server goes away while it holds the submission; it comes back with the
// same database. After sign-in the queued copy is delivered, and the server
// holds one result for the attempt.
void TestSessionOffline::serverStoppedDuringSubmissionGetsItOnce()
{
    LogCapture log;
    TestClient client(m_server->apiUrl());
    QVERIFY(client.signIn(TestServer::demoEmail(), TestServer::demoPassword()));
    // The first submission of exam 1 is held for 60 s, so the server still holds it when stopped.
    QVERIFY(m_server->setFault(QStringLiteral("qcm/1/submit"),
                               {{QStringLiteral("count"), 1}, {QStringLiteral("delayMs"), 60000}}));
    QSignalSpy submitted(client.get(), &NetworkManager::qcmSubmitted);
    NetworkManager::SubmissionMeta meta;
    meta.correlationId = kCorrB;
    // A session token is given here and must not end up in the queued payload.
    meta.sessionToken = QStringLiteral("sess-x");
    client->submitQcmAnswers(QStringLiteral("1"), {1, 1, 2, 2}, QString(), QDateTime::currentMSecsSinceEpoch() - 300000,
                             meta);
    // The stop happens only after the server has received the request.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("qcm/1/submit")), 1, 10000);
    m_server->stop();

    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 20000);
    QCOMPARE(submitted.at(0).at(0).toBool(), false);
    QCOMPARE(client->offlineQueue()->size(), 1);
    const QJsonObject queued = client->offlineQueue()->entries().at(0).payload;
    QCOMPARE(queued.value(QStringLiteral("examId")).toString(), QStringLiteral("1"));
    QCOMPARE(queued.value(QStringLiteral("correlationId")).toString(), kCorrB);
    QVERIFY(!queued.contains(QStringLiteral("sessionToken")));
    // The record names the endpoint and the queue size after the entry was added.
    QCOMPARE(
        log.last(QStringLiteral("offlineEnqueuedSubmission")).data,
        QJsonObject({{QStringLiteral("endpoint"), QStringLiteral("qcm/1/submit")}, {QStringLiteral("queueSize"), 1}}));

    // Same database as before the stop, so the delivered copy lands beside anything kept from the
    // first request.
    QVERIFY(m_server->restart());
    const LogRecord end = signInAndAwaitReplay(client, log);
    QCOMPARE(end.data.value(QStringLiteral("success")).toInt(), 1);
    QCOMPARE(resultsFor(*m_server, kCorrB).size(), 1);
    QCOMPARE(client->offlineQueue()->size(), 0);

    // Delivered again (say the answer was lost once more): still one result.
    client->submitQcmAnswers(QStringLiteral("1"), {1, 1, 2, 2}, QString(), 0, meta);
    // A third signal: the failed first attempt, the replay and this resubmission each emit one.
    QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 3, 20000);
    QCOMPARE(submitted.constLast().at(0).toBool(), true);
    // The server stores no second result for the same correlation id.
    QCOMPARE(resultsFor(*m_server, kCorrB).size(), 1);
}

// No GUI needed: the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestSessionOffline)
#include "tst_session_offline.moc"
