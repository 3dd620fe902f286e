// A client killed with SIGKILL after the candidate handed the answers in —
// while the submission waits for the server's answer, or while it waits for
// the proctoring service to acknowledge the attempt's start — loses nothing:
// the next start replays the answers and the server keeps them once. The
// client is the fault matrix's (fault_matrix --client): a real controller and
// network client in a process of its own.
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

class TestKilledClient : public QObject {
    Q_OBJECT

    TestServer m_server;
    int m_questions = 0;

    // Starts a client on `data` and returns it once it printed `until`.
    std::unique_ptr<QProcess> client(const QTemporaryDir& data, const QList<int>& answers, const QByteArray& until,
                                     QByteArray* output, bool holdAfterAnswers = false)
    {
        const QString config = data.filePath(QStringLiteral("config.ini"));
        if (!testenv::writeServerConfig(config, m_server.apiUrl()))
            return nullptr;
        QStringList args{QStringLiteral("--client"),
                         QStringLiteral("--api"),
                         m_server.apiUrl(),
                         QStringLiteral("--proctoring"),
                         m_server.baseUrl().toString(),
                         QStringLiteral("--config"),
                         config,
                         QStringLiteral("--exam"),
                         QStringLiteral("1"),
                         QStringLiteral("--questions"),
                         QString::number(m_questions)};
        if (!answers.isEmpty()) {
            QStringList values;
            for (int a : answers)
                values << QString::number(a);
            args << QStringLiteral("--answers") << values.join(QLatin1Char(','));
        }
        if (holdAfterAnswers)
            args << QStringLiteral("--hold") << QStringLiteral("answers");
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(FAULT_MATRIX_BIN), args);
        if (!process->waitForStarted(10000))
            return nullptr;
        while (!output->contains(until) && process->waitForReadyRead(30000))
            *output += process->readAllStandardOutput();
        *output += process->readAllStandardOutput();
        return process;
    }

    QList<QJsonObject> stored(const QString& correlationId)
    {
        QList<QJsonObject> rows;
        const QJsonArray all = m_server.testGet(QStringLiteral("results")).toArray();
        for (const QJsonValue& row : all) {
            if (row.toObject().value(QStringLiteral("correlation_id")).toString() == correlationId)
                rows << row.toObject();
        }
        return rows;
    }

    // A fresh start on `data` replays what the killed client left: the server
    // then holds these answers once, and nothing is left in flight.
    void expectReplayedOnce(const QTemporaryDir& data, const QString& correlationId, const QList<int>& answers)
    {
        QByteArray replay;
        auto second = client(data, {}, "QUEUE_LEFT", &replay);
        QVERIFY(second);
        QVERIFY(second->waitForFinished(60000));
        QVERIFY2(replay.contains("QUEUE_LEFT 0"), replay.constData());
        const QList<QJsonObject> rows = stored(correlationId);
        QCOMPARE(rows.size(), 1);
        QJsonObject expected;
        for (int i = 0; i < answers.size(); ++i)
            expected.insert(QString::number(i), answers.at(i));
        QCOMPARE(rows.first().value(QStringLiteral("answers")).toObject(), expected);
        const QDir clientDir(data.filePath(QStringLiteral("VeltraFaultMatrix/client")));
        QVERIFY(!clientDir.exists(QStringLiteral("offline_inflight.json")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_server.addAssignments(TestServer::demoEmail(), 1, 10));
        const QString token = m_server.login().value(QStringLiteral("token")).toString();
        m_questions = int(m_server.call(QStringLiteral("GET"), QStringLiteral("qcm/1/questions"), {}, token)
                              .value(QStringLiteral("questions"))
                              .toArray()
                              .size());
        QVERIFY(m_questions > 0);
    }
    void cleanup() { m_server.clearFaults(); }

    void killedAfterHandIn_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addRow("waiting for the server's answer") << QStringLiteral("qcm/*/submit");
        QTest::addRow("waiting for the start event's answer") << QStringLiteral("proctoring/events");
    }

    void killedAfterHandIn()
    {
        QFETCH(QString, endpoint);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(m_server.setFault(endpoint, {{QStringLiteral("count"), -1}, {QStringLiteral("delayMs"), 60000}}));
        QList<int> answers;
        for (int i = 0; i < m_questions; ++i)
            answers << (i % 3) - 1;

        QByteArray output;
        auto first = client(data, answers, "HANDED_IN", &output);
        QVERIFY(first);
        QVERIFY2(output.contains("HANDED_IN"), output.constData());
        const QString correlationId =
            QString::fromUtf8(output.mid(output.indexOf("HANDED_IN ") + 10).split('\n').constFirst());
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QVERIFY(stored(correlationId).isEmpty());
        m_server.clearFaults();

        // The next start replays them.
        expectReplayedOnce(data, correlationId, answers);
    }

    // Killed mid-attempt, before any hand-in, as a crash or a power loss
    // would: each answer was on disk as it was chosen, and the next start
    // hands them in as the attempt's submission.
    void killedMidAttempt()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QList<int> answers;
        for (int i = 0; i < m_questions; ++i)
            answers << (i % 2 == 0 ? 1 : -1);

        QByteArray output;
        auto first = client(data, answers, "ANSWERED", &output, true);
        QVERIFY(first);
        QVERIFY2(output.contains("ANSWERED"), output.constData());
        const QString correlationId =
            QString::fromUtf8(output.mid(output.indexOf("ANSWERED ") + 9).split('\n').constFirst());
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        QVERIFY(stored(correlationId).isEmpty());
        const QDir clientDir(data.filePath(QStringLiteral("VeltraFaultMatrix/client")));
        QVERIFY(clientDir.exists(QStringLiteral("offline_inflight.json")));

        expectReplayedOnce(data, correlationId, answers);
    }
};

QTEST_GUILESS_MAIN(TestKilledClient)
#include "tst_killedclient.moc"
