// The reference server on PostgreSQL: a cluster of the test's own in a
// temporary directory (scripts/pg-cluster.sh), started, stopped and started
// again under the server's feet.
#include "../support/TestServer.h"
#include "Database.h"
#include "StoredPasswordForms.h"
#include "StoreWorker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

// Qt Test fixture whose slots run in declaration order against one PostgreSQL cluster shared by
// all of them; the cluster is started in initTestCase and stopped in cleanupTestCase, and the
// tests that stop it mid-run start it again before they return.
class ServerPostgresTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storesAndReadsBack();
    void answers503WhileTheDatabaseIsAwayThenRecovers();
    void waitsForTheDatabaseAtStart();
    void storedPasswordForms_data();
    void storedPasswordForms();
    void deadlockLoserRunsAgainAndIsStoredOnce();
    void endReportStoredOnceAcrossServers();

private:
    // Runs scripts/pg-cluster.sh with the action and m_clusterDir; returns false, after logging
    // the script's stderr, when the script times out or exits non-zero.
    bool cluster(const QString& action);
    // Space-separated key=value connection string printed by the script on "start"; passed as it
    // is to the server and Database, and rewritten with ';' separators for QPSQL connect options.
    QString m_pairs;
    // Empty until initTestCase sets it, which is how cleanupTestCase knows whether there is a
    // cluster to stop.
    QString m_clusterDir;
    // Owns the temporary parent directory, which QTemporaryDir removes when it is destroyed,
    // together with the cluster inside it.
    std::unique_ptr<QTemporaryDir> m_parent;
};

bool ServerPostgresTest::cluster(const QString& action)
{
    QProcess script;
    script.start(qEnvironmentVariable("VELTRA_SOURCE_DIR") + QStringLiteral("/scripts/pg-cluster.sh"),
                 {action, m_clusterDir});
    // The wait is 90 s; a timeout and a non-zero exit both count as failure.
    if (!script.waitForFinished(90000) || script.exitCode() != 0) {
        qWarning("pg-cluster.sh %s: %s", qPrintable(action), script.readAllStandardError().constData());
        return false;
    }
    // Only "start" prints the pairs, so each restart refreshes m_pairs and "stop" leaves it
    // untouched.
    if (action == QLatin1String("start"))
        m_pairs = QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    return true;
}

void ServerPostgresTest::initTestCase()
{
    // QTemporaryDir replaces the XXXXXX with random characters, so concurrent runs get separate
    // directories.
    m_parent = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/veltra-pg-XXXXXX"));
    QVERIFY(m_parent->isValid());
    // As root the cluster belongs to the "postgres" user, who must get through.
    QFile::setPermissions(m_parent->path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // Only the path is set here; the script receives it on every call.
    m_clusterDir = m_parent->filePath(QStringLiteral("cluster"));
    QVERIFY(cluster(QStringLiteral("start")));
    // Guards against a start that exits 0 but prints no usable connection string.
    QVERIFY(m_pairs.contains(QLatin1String("dbname=")));
}

void ServerPostgresTest::cleanupTestCase()
{
    // The result is ignored, and no stop is attempted when initTestCase failed before the
    // directory was set.
    if (!m_clusterDir.isEmpty())
        cluster(QStringLiteral("stop"));
}

// The schema, the seed, e-mail addresses without case, new row ids and a
// submission sent twice, on the shared store.
void ServerPostgresTest::storesAndReadsBack()
{
    TestServer server;
    TestServer::Options options;
    options.postgres = m_pairs;
    QVERIFY(server.start(options));

    int status = 0;
    // The e-mail is sent upper-cased, so a 200 here shows the account lookup ignores case.
    const QJsonObject login = server.call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                          {{QStringLiteral("email"), TestServer::demoEmail().toUpper()},
                                           {QStringLiteral("password"), TestServer::demoPassword()}},
                                          {}, &status);
    QCOMPARE(status, 200);
    const QString token = login.value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());

    const QJsonObject started = server.call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                            {{QStringLiteral("qcmId"), 1}}, token, &status);
    QCOMPARE(status, 200);
    const QString session = started.value(QStringLiteral("sessionToken")).toString();
    QVERIFY(!session.isEmpty());

    // Both submissions below carry the same correlationId; the second must return the first body
    // unchanged.
    const QJsonObject submission{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}},
                                 {QStringLiteral("correlationId"), QStringLiteral("3f1d6a0e-pg-twice")},
                                 {QStringLiteral("sessionToken"), session},
                                 {QStringLiteral("timeSpent"), 42}};
    const QJsonObject first =
        server.call(QStringLiteral("POST"), QStringLiteral("qcm/1/submit"), submission, token, &status);
    QCOMPARE(status, 200);
    const QJsonObject again =
        server.call(QStringLiteral("POST"), QStringLiteral("qcm/1/submit"), submission, token, &status);
    QCOMPARE(status, 200);
    QCOMPARE(again, first);

    int stored = 0;
    // The bool comparison adds 0 or 1, so stored counts the rows carrying this correlationId.
    for (const QJsonValue& row : server.testGet(QStringLiteral("results")).toArray())
        stored +=
            row.toObject().value(QStringLiteral("correlation_id")).toString() == QLatin1String("3f1d6a0e-pg-twice");
    QCOMPARE(stored, 1);
}

void ServerPostgresTest::answers503WhileTheDatabaseIsAwayThenRecovers()
{
    TestServer server;
    TestServer::Options options;
    options.postgres = m_pairs;
    QVERIFY(server.start(options));
    const QString token = server.login().value(QStringLiteral("token")).toString();
    QVERIFY(!token.isEmpty());

    // The server keeps running while its database goes away underneath it.
    QVERIFY(cluster(QStringLiteral("stop")));
    int status = 0;
    const TestServer::RawReply away =
        server.raw("GET", server.url(QStringLiteral("auth/me")), {}, {{"Authorization", "Bearer " + token.toLatin1()}});
    QCOMPARE(away.status, 503);
    QVERIFY(away.header("Retry-After").toInt() >= 1);
    // The outage must produce 503 replies, not a crashed process.
    QVERIFY(server.isRunning());

    QVERIFY(cluster(QStringLiteral("start")));
    // Back within a few tries, with what was stored before the outage.
    QElapsedTimer waited;
    waited.start();
    // do-while makes at least one call; the loop polls every 300 ms for up to 15 s, and status
    // keeps the last reply's code.
    do {
        QThread::msleep(300);
        server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token, &status);
    } while (status != 200 && waited.elapsed() < 15000);
    QCOMPARE(status, 200);
    // A write that needs the seeded qcm 1 shows the data from before the outage is still there.
    server.call(QStringLiteral("POST"), QStringLiteral("exam/start"), {{QStringLiteral("qcmId"), 1}}, token, &status);
    QCOMPARE(status, 200);
}

void ServerPostgresTest::waitsForTheDatabaseAtStart()
{
    // The server is launched with no database reachable at all.
    QVERIFY(cluster(QStringLiteral("stop")));
    QTemporaryDir media;
    QProcess server;
    server.start(qEnvironmentVariable("VELTRA_SERVER_BIN"),
                 {QStringLiteral("--postgres"), m_pairs, QStringLiteral("--media-dir"), media.path(),
                  QStringLiteral("--db-wait"), QStringLiteral("60")});
    QVERIFY(server.waitForStarted(5000));
    // It keeps trying and says so, rather than giving up.
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    // Stderr is accumulated, so a message split across reads still matches; the loop gives up
    // after 10 s.
    while (!said.contains("database not reachable") && waited.elapsed() < 10000) {
        server.waitForReadyRead(200);
        said += server.readAllStandardError();
    }
    QVERIFY2(said.contains("database not reachable"), said.constData());
    QCOMPARE(server.state(), QProcess::Running);
    // Nothing on stdout yet means the server has not printed its address while the database is
    // down.
    QVERIFY(server.readAllStandardOutput().isEmpty());

    QVERIFY(cluster(QStringLiteral("start")));
    QByteArray address;
    waited.restart();
    // Reads until one full line arrives, 20 s pass, or the process exits.
    while (!address.contains('\n') && waited.elapsed() < 20000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        address += server.readAllStandardOutput();
    }
    // On failure, everything the server wrote to stderr is shown.
    QVERIFY2(address.startsWith("http://127.0.0.1:"), QByteArray(said + server.readAllStandardError()).constData());
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

void ServerPostgresTest::storedPasswordForms_data()
{
    // Rows come from the shared storedpassword helpers, the same ones used against the other
    // store.
    storedpassword::addRows();
}

// The same forms on the shared store, and the seeded account in today's form.
void ServerPostgresTest::storedPasswordForms()
{
    TestServer server;
    TestServer::Options options;
    options.postgres = m_pairs;
    QVERIFY(server.start(options));
    {
        // A separately named connection, so it does not touch the default connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("forms"));
        // Turns e.g. "dbname=x port=5433" into "dbname=x;port=5433", the separator QPSQL connect
        // options use.
        db.setConnectOptions(m_pairs.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(';')));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        storedpassword::isCurrentForm(storedpassword::storedRow(db, TestServer::demoEmail()));
        // signIn runs only when the stored-form check did not already fail the test.
        if (!QTest::currentTestFailed())
            storedpassword::signIn(server, db);
    }
    // Called after the block closes, once the QSqlDatabase handle is gone, because Qt warns when a
    // connection still in use is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("forms"));
}

// Two transactions take the same two rows in opposite order on the real
// cluster. The store thread's request closes the cycle, so PostgreSQL makes
// it the loser (its side looks for deadlocks after 100 ms, the other side's
// after 30 s); the store undoes that request alone and runs it again once
// the other transaction is through.
void ServerPostgresTest::deadlockLoserRunsAgainAndIsStoredOnce()
{
    const QString options = m_pairs.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(';'));
    // Returns the handle even when open() failed; callers check isOpen or fail later.
    const auto connection = [&](const QString& name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(options);
        db.open();
        return db;
    };
    QSqlDatabase watch = connection(QStringLiteral("watch"));
    QVERIFY2(watch.isOpen(), qPrintable(watch.lastError().text()));
    QSqlQuery setup(watch);
    QVERIFY(setup.exec(QStringLiteral("CREATE TABLE probe(id INTEGER PRIMARY KEY, v INTEGER NOT NULL)")));
    QVERIFY(setup.exec(QStringLiteral("CREATE TABLE probe_log(note TEXT NOT NULL)")));
    // Both rows start at 0; the final values show how many times each side's updates took effect.
    QVERIFY(setup.exec(QStringLiteral("INSERT INTO probe VALUES (1, 0), (2, 0)")));

    // The other side runs on a thread of its own: its second update blocks.
    std::promise<qint64> otherHoldsRow1;
    std::promise<void> storeHoldsRow2;
    // Set from the other thread and read here, hence atomic.
    std::atomic<bool> otherCommitted{false};
    // The connection is created, used and removed inside this thread, as a QSqlDatabase connection
    // may only be used by the thread that made it.
    std::thread other([&]() {
        {
            QSqlDatabase db = connection(QStringLiteral("other"));
            QSqlQuery q(db);
            // The 30 s deadlock_timeout applies to this session only, so the store's side, which
            // checks after 100 ms, is the one PostgreSQL picks to abort; the pid lets the watch
            // connection see this backend's wait state.
            const bool ready = q.exec(QStringLiteral("SET deadlock_timeout = '30s'")) &&
                               q.exec(QStringLiteral("BEGIN")) &&
                               q.exec(QStringLiteral("UPDATE probe SET v = v + 1 WHERE id = 1")) &&
                               q.exec(QStringLiteral("SELECT pg_backend_pid()")) && q.next();
            // -1 on any failure makes the main thread's QVERIFY fail rather than wait for a lock
            // that was never taken.
            otherHoldsRow1.set_value(ready ? q.value(0).toLongLong() : -1);
            if (ready) {
                // The row-2 update must not be issued before the store holds row 2; otherwise no
                // cycle forms.
                storeHoldsRow2.get_future().wait();
                // Blocks behind the store until the store's first run is rolled back, then
                // commits.
                otherCommitted = q.exec(QStringLiteral("UPDATE probe SET v = v + 1 WHERE id = 2")) &&
                                 q.exec(QStringLiteral("COMMIT"));
            }
        }
        // Runs after the inner block so the handle is destroyed first.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    });
    // Joins the thread on every exit from this test, including QVERIFY returns.
    const auto joinOther = qScopeGuard([&]() { other.join(); });
    // Blocks until the other transaction holds row 1, or reports failure.
    const qint64 otherPid = otherHoldsRow1.get_future().get();
    QVERIFY(otherPid > 0);

    Database db;
    QString error;
    QVERIFY2(db.openPostgres(m_pairs, &error), qPrintable(error));
    StoreWorker store;
    // The store thread that runs the posted job and retries it after a deadlock.
    QVERIFY2(store.start(&db, StoreWorker::Limits(), {}, &error), qPrintable(error));

    // Counts invocations of the job: 1 for the lost run, 2 for the rerun.
    std::atomic<int> runs{0};
    std::promise<void> otherWaits;
    // Shared, so the job can wait on it from the store thread while this thread keeps the promise.
    std::shared_future<void> otherWaitsDone = otherWaits.get_future().share();
    QObject receiver;
    int status = 0;
    // The job runs on the store thread; status stays 0 until the reply callback runs.
    store.post(
        [&]() {
            const int run = ++runs;
            // The store takes row 2 first, the opposite order to the other side.
            db.exec(QStringLiteral("UPDATE probe SET v = v + 10 WHERE id = 2"));
            // A row the lost run must not leave behind.
            db.exec(QStringLiteral("INSERT INTO probe_log(note) VALUES ('store')"));
            // Only the first run hands over and waits; the rerun goes straight on and blocks on
            // row 2 until the other side commits.
            if (run == 1) {
                storeHoldsRow2.set_value();
                otherWaitsDone.wait();
            }
            // Asking for row 1 closes the cycle; with the store's shorter deadlock check this
            // statement fails on the first run.
            db.exec(QStringLiteral("UPDATE probe SET v = v + 10 WHERE id = 1"));
            return HttpResponse::json(QJsonObject{{QStringLiteral("run"), run}});
        },
        &receiver, [&](const HttpResponse& response) { status = response.status; });

    // Row 2 is asked for by the other side only once the store holds it;
    // the store then asks for row 1 once the other side is seen waiting.
    QSqlQuery waiting(watch);
    // The other backend shows wait_event_type "Lock" once its row-2 update blocks behind the
    // store, which gives 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(
        waiting.exec(QStringLiteral("SELECT wait_event_type FROM pg_stat_activity WHERE pid = %1").arg(otherPid)) &&
            waiting.next() && waiting.value(0).toString() == QLatin1String("Lock"),
        20000);
    // Releases the first run to request row 1.
    otherWaits.set_value();

    // Up to 30 s for the abort, the rollback and the rerun.
    QTRY_VERIFY_WITH_TIMEOUT(status != 0, 30000);
    QCOMPARE(status, 200);
    // Exactly one lost run and one successful rerun.
    QCOMPARE(runs.load(), 2);
    store.stop();
    QTRY_VERIFY_WITH_TIMEOUT(otherCommitted.load(), 10000);

    QSqlQuery check(watch);
    QVERIFY(check.exec(QStringLiteral("SELECT id, v FROM probe ORDER BY id")));
    QList<int> values;
    while (check.next())
        values << check.value(1).toInt();
    // Row 1 is 0 + 1 + 10 = 11 and row 2 is 0 + 10 + 1 = 11; a surviving +10 from the lost run
    // would make row 2 21.
    QCOMPARE(values, QList<int>({11, 11})); // each side's updates once
    QVERIFY(check.exec(QStringLiteral("SELECT count(*) FROM probe_log")) && check.next());
    QCOMPARE(check.value(0).toInt(), 1); // the lost run's insert was undone
}

// Two servers on one store: a client that sends "exam_finish" again (fresh
// nonce) after a lost answer may reach the other one, which takes the copy
// and stores nothing.
void ServerPostgresTest::endReportStoredOnceAcrossServers()
{
    // One options object, so both servers use the same cluster.
    TestServer::Options options;
    options.postgres = m_pairs;
    TestServer first;
    TestServer second;
    QVERIFY(first.start(options));
    QVERIFY(second.start(options));

    int status = 0;
    const QJsonObject login = first.call(
        QStringLiteral("POST"), QStringLiteral("auth/login"),
        {{QStringLiteral("email"), TestServer::demoEmail()}, {QStringLiteral("password"), TestServer::demoPassword()}},
        {}, &status);
    QCOMPARE(status, 200);
    const QString token = login.value(QStringLiteral("token")).toString();
    // Key for the HMAC on proctoring events, taken from the login reply.
    const QByteArray key = login.value(QStringLiteral("proctoring_key")).toString().toUtf8();
    QVERIFY(!key.isEmpty());
    const QJsonObject started = first.call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                           {{QStringLiteral("qcmId"), 3}}, token, &status);
    QCOMPARE(status, 200);

    // A fresh attemptId keeps events left in the shared store by other runs out of the count.
    const QString attempt = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto send = [&](TestServer& server, const QString& type, QJsonObject payload) {
        payload.insert(QStringLiteral("attemptId"), attempt);
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("event_type"), type},
                                                          {QStringLiteral("payload"), payload},
                                                          {QStringLiteral("correlation_id"), QStringLiteral("pg-end")}})
                                    .toJson(QJsonDocument::Compact);
        // Milliseconds since the epoch.
        const QByteArray ts = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        // A new nonce on every send, so the resent exam_finish is not rejected as a replayed
        // request; Id128 gives 32 hex digits without braces or dashes.
        const QByteArray nonce = QUuid::createUuid().toByteArray(QUuid::Id128);
        // Signed string: attemptId|timestamp|nonce|hex SHA-256 of the exact body bytes sent.
        const QByteArray canonical = attempt.toUtf8() + '|' + ts + '|' + nonce + '|' +
                                     QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
        // Hex HMAC-SHA256 of that string under the proctoring key.
        const QByteArray signature =
            QMessageAuthenticationCode::hash(canonical, key, QCryptographicHash::Sha256).toHex();
        return server.raw("POST", server.url(QStringLiteral("proctoring/events")), body,
                          {{"Content-Type", "application/json"},
                           {"X-Timestamp", ts},
                           {"X-Nonce", nonce},
                           {"X-Signature", signature}});
    };
    // exam_start carries the session token, tying the attempt to the started exam.
    QCOMPARE(send(first, QStringLiteral("exam_start"),
                  {{QStringLiteral("sessionToken"), started.value(QStringLiteral("sessionToken"))}})
                 .status,
             200);
    const TestServer::RawReply taken = send(first, QStringLiteral("exam_finish"), {});
    QCOMPARE(taken.status, 200);
    // The same event sent to the second server, as a client whose first answer was lost might do.
    const TestServer::RawReply copy = send(second, QStringLiteral("exam_finish"), {});
    QCOMPARE(copy.status, 200);
    const QJsonObject answer = QJsonDocument::fromJson(copy.body).object();
    QCOMPARE(answer.value(QStringLiteral("duplicate")).toBool(), true);
    // The copy names the id stored by the first server.
    QCOMPARE(answer.value(QStringLiteral("id")),
             QJsonDocument::fromJson(taken.body).object().value(QStringLiteral("id")));

    int finishes = 0;
    // Read through the second server: exactly one exam_finish row exists for this attempt.
    for (const QJsonValue& row : second.testGet(QStringLiteral("events")).toArray())
        finishes += row[QStringLiteral("attempt_id")].toString() == attempt &&
                    row[QStringLiteral("type")].toString() == QLatin1String("exam_finish");
    QCOMPARE(finishes, 1);
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ServerPostgresTest)
#include "tst_serverpostgres.moc"
