// The reference server on PostgreSQL: a cluster of the test's own in a
// temporary directory (scripts/pg-cluster.sh), started, stopped and started
// again under the server's feet.
#include "../support/TestServer.h"
#include "StoredPasswordForms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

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

private:
    bool cluster(const QString& action);
    QString m_pairs;
    QString m_clusterDir;
    std::unique_ptr<QTemporaryDir> m_parent;
};

bool ServerPostgresTest::cluster(const QString& action)
{
    QProcess script;
    script.start(qEnvironmentVariable("VELTRA_SOURCE_DIR") + QStringLiteral("/scripts/pg-cluster.sh"),
                 {action, m_clusterDir});
    if (!script.waitForFinished(90000) || script.exitCode() != 0) {
        qWarning("pg-cluster.sh %s: %s", qPrintable(action), script.readAllStandardError().constData());
        return false;
    }
    if (action == QLatin1String("start"))
        m_pairs = QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    return true;
}

void ServerPostgresTest::initTestCase()
{
    m_parent = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/veltra-pg-XXXXXX"));
    QVERIFY(m_parent->isValid());
    // As root the cluster belongs to the "postgres" user, who must get through.
    QFile::setPermissions(m_parent->path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    m_clusterDir = m_parent->filePath(QStringLiteral("cluster"));
    QVERIFY(cluster(QStringLiteral("start")));
    QVERIFY(m_pairs.contains(QLatin1String("dbname=")));
}

void ServerPostgresTest::cleanupTestCase()
{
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

    QVERIFY(cluster(QStringLiteral("stop")));
    int status = 0;
    const TestServer::RawReply away =
        server.raw("GET", server.url(QStringLiteral("auth/me")), {}, {{"Authorization", "Bearer " + token.toLatin1()}});
    QCOMPARE(away.status, 503);
    QVERIFY(away.header("Retry-After").toInt() >= 1);
    QVERIFY(server.isRunning());

    QVERIFY(cluster(QStringLiteral("start")));
    // Back within a few tries, with what was stored before the outage.
    QElapsedTimer waited;
    waited.start();
    do {
        QThread::msleep(300);
        server.call(QStringLiteral("GET"), QStringLiteral("auth/me"), {}, token, &status);
    } while (status != 200 && waited.elapsed() < 15000);
    QCOMPARE(status, 200);
    server.call(QStringLiteral("POST"), QStringLiteral("exam/start"), {{QStringLiteral("qcmId"), 1}}, token, &status);
    QCOMPARE(status, 200);
}

void ServerPostgresTest::waitsForTheDatabaseAtStart()
{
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
    while (!said.contains("database not reachable") && waited.elapsed() < 10000) {
        server.waitForReadyRead(200);
        said += server.readAllStandardError();
    }
    QVERIFY2(said.contains("database not reachable"), said.constData());
    QCOMPARE(server.state(), QProcess::Running);
    QVERIFY(server.readAllStandardOutput().isEmpty());

    QVERIFY(cluster(QStringLiteral("start")));
    QByteArray address;
    waited.restart();
    while (!address.contains('\n') && waited.elapsed() < 20000 && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        address += server.readAllStandardOutput();
    }
    QVERIFY2(address.startsWith("http://127.0.0.1:"), QByteArray(said + server.readAllStandardError()).constData());
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

void ServerPostgresTest::storedPasswordForms_data()
{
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("forms"));
        db.setConnectOptions(m_pairs.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(';')));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        storedpassword::isCurrentForm(storedpassword::storedRow(db, TestServer::demoEmail()));
        if (!QTest::currentTestFailed())
            storedpassword::signIn(server, db);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("forms"));
}

QTEST_GUILESS_MAIN(ServerPostgresTest)
#include "tst_serverpostgres.moc"
