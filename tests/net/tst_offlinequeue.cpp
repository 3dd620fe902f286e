#include "core/JsonLogger.h"
#include "net/OfflineQueue.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using testenv::LogCapture;
using testenv::LogRecord;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

OfflineEntry entry(const QString& examId, qint64 at)
{
    return {QStringLiteral("qcm_submission"),
            QJsonObject{{QStringLiteral("examId"), examId},
                        {QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), 1}}}},
            at};
}

OfflineEntry submission(const QString& correlationId, int answer)
{
    return {QStringLiteral("qcm_submission"),
            QJsonObject{{QStringLiteral("examId"), QStringLiteral("1")},
                        {QStringLiteral("answers"), QJsonObject{{QStringLiteral("0"), answer}}},
                        {QStringLiteral("correlationId"), correlationId}},
            answer};
}

} // namespace

class TestOfflineQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void timestampAcceptsNumberAndString_data();
    void timestampAcceptsNumberAndString();
    void nonObjectElementsAreSkipped();
    void unusableFileIsSetAside_data();
    void unusableFileIsSetAside();
    void enqueueKeepsOrderAcrossRestarts();
    void drainAllEmptiesFile();
    void replaceReplayedKeepsOtherEntries();
    void removedDirectoryIsRecreated();
    void killedWhileEnqueueingLeavesValidFile();
    void inFlightAnswersJoinTheQueueOnNextStart_data();
    void inFlightAnswersJoinTheQueueOnNextStart();
    void unusableInFlightFileIsSetAside();
    void recoveredButUnsavedSurvivesASecondCrash();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
};

void TestOfflineQueue::initTestCase()
{
    testenv::isolateUserData();
    JsonLogger::init();
}

void TestOfflineQueue::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_log = std::make_unique<LogCapture>();
    QVERIFY(m_dir->isValid());
}

void TestOfflineQueue::timestampAcceptsNumberAndString_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addRow("json number") << QByteArray("1700000000123");
    QTest::addRow("decimal string") << QByteArray("\"1700000000123\"");
}

void TestOfflineQueue::timestampAcceptsNumberAndString()
{
    QFETCH(QByteArray, stored);
    const QString path = m_dir->filePath(QStringLiteral("offline_queue.json"));
    writeFile(path, "[{\"type\":\"qcm_submission\",\"payload\":{\"examId\":\"3\"},\"queuedAtMs\":" + stored + "}]");

    OfflineQueue queue(m_dir->path());
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.entries().at(0).queuedAtMs, Q_INT64_C(1700000000123));
    QCOMPARE(queue.entries().at(0).payload.value(QStringLiteral("examId")).toString(), QStringLiteral("3"));
    QCOMPARE(m_log->last(QStringLiteral("offlineLoad")).data.value(QStringLiteral("queueSize")).toInt(), 1);

    QVERIFY(queue.save());
    const QJsonArray written = QJsonDocument::fromJson(readFile(path)).array();
    QCOMPARE(written.at(0).toObject().value(QStringLiteral("queuedAtMs")), QJsonValue(QStringLiteral("1700000000123")));
}

void TestOfflineQueue::nonObjectElementsAreSkipped()
{
    writeFile(m_dir->filePath(QStringLiteral("offline_queue.json")),
              "[1, \"text\", null, {\"type\":\"qcm_submission\",\"payload\":{},\"queuedAtMs\":\"5\"}, []]");
    OfflineQueue queue(m_dir->path());
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.entries().at(0).queuedAtMs, Q_INT64_C(5));
}

void TestOfflineQueue::unusableFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("truncated array") << QByteArray("[{\"type\":\"qcm_submission\",\"payl");
    QTest::addRow("object") << QByteArray("{\"type\":\"qcm_submission\"}");
    QTest::addRow("binary") << QByteArray("\x00\xff\x10garbage", 10);
    QTest::addRow("empty") << QByteArray();
}

// Whatever the old file holds is kept for a human to look at; the next save
// must not overwrite it.
void TestOfflineQueue::unusableFileIsSetAside()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir->filePath(QStringLiteral("offline_queue.json"));
    writeFile(path, content);

    OfflineQueue queue(m_dir->path());
    QCOMPARE(queue.size(), 0);
    const QStringList aside = QDir(m_dir->path()).entryList({QStringLiteral("offline_queue.json.bad-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(m_dir->filePath(aside.at(0))), content);
    const LogRecord warn = m_log->last(QStringLiteral("offlineLoadFailed"));
    QCOMPARE(warn.level, JsonLogger::Warn);
    QCOMPARE(warn.component, QStringLiteral("net"));
    QCOMPARE(warn.data.value(QStringLiteral("movedTo")).toString(), m_dir->filePath(aside.at(0)));

    queue.enqueue(entry(QStringLiteral("1"), 10));
    QCOMPARE(readFile(m_dir->filePath(aside.at(0))), content);
    QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 1);
}

void TestOfflineQueue::enqueueKeepsOrderAcrossRestarts()
{
    {
        OfflineQueue queue(m_dir->path());
        QSignalSpy changed(&queue, &OfflineQueue::queueChanged);
        for (int i = 0; i < 3; ++i)
            queue.enqueue(entry(QString::number(i), 100 + i));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.constLast().at(0).toInt(), 3);
        QCOMPARE(m_log->last(QStringLiteral("offlineEnqueue")).data,
                 QJsonObject(
                     {{QStringLiteral("type"), QStringLiteral("qcm_submission")}, {QStringLiteral("queueSize"), 3}}));
    }
    OfflineQueue reloaded(m_dir->path());
    const QList<OfflineEntry> entries = reloaded.entries();
    QCOMPARE(entries.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(entries.at(i), entry(QString::number(i), 100 + i));
}

void TestOfflineQueue::drainAllEmptiesFile()
{
    OfflineQueue queue(m_dir->path());
    queue.enqueue(entry(QStringLiteral("1"), 1));
    queue.enqueue(entry(QStringLiteral("2"), 2));
    QSignalSpy changed(&queue, &OfflineQueue::queueChanged);

    const QList<OfflineEntry> drained = queue.drainAll();
    QCOMPARE(drained.size(), 2);
    QCOMPARE(drained.at(1).payload.value(QStringLiteral("examId")).toString(), QStringLiteral("2"));
    QCOMPARE(queue.size(), 0);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 0);
    QCOMPARE(QJsonDocument::fromJson(readFile(queue.path())).array().size(), 0);
    QCOMPARE(m_log->last(QStringLiteral("offlineDrain")).data,
             QJsonObject({{QStringLiteral("drained"), 2}, {QStringLiteral("remaining"), 0}}));
}

void TestOfflineQueue::replaceReplayedKeepsOtherEntries()
{
    OfflineQueue queue(m_dir->path());
    for (int i = 0; i < 4; ++i)
        queue.enqueue(entry(QString::number(i), i));
    // 0..2 were replayed (1 failed again), 3 arrived meanwhile.
    QCOMPARE(queue.replaceReplayed({0, 1, 2}, {entry(QStringLiteral("1"), 1)}), 2);
    QCOMPARE(queue.entries(), QList<OfflineEntry>({entry(QStringLiteral("1"), 1), entry(QStringLiteral("3"), 3)}));
    OfflineQueue reloaded(m_dir->path());
    QCOMPARE(reloaded.entries(), queue.entries());
}

// The data directory vanished while the client ran: the next submission is
// still written, and nothing already queued is lost.
void TestOfflineQueue::removedDirectoryIsRecreated()
{
    const QString dir = m_dir->filePath(QStringLiteral("data"));
    OfflineQueue queue(dir);
    queue.enqueue(entry(QStringLiteral("1"), 1));
    QVERIFY(QDir(dir).removeRecursively());

    queue.enqueue(entry(QStringLiteral("2"), 2));
    QCOMPARE(m_log->count(QStringLiteral("offlineSaveFailed")), 0);
    OfflineQueue reloaded(dir);
    QCOMPARE(reloaded.entries(), queue.entries());
    QCOMPARE(reloaded.size(), 2);
}

// The save is atomic: a SIGKILL at any moment of a burst of enqueues leaves a
// file that parses and holds at least what was announced before the kill; the
// next process starts from it.
void TestOfflineQueue::killedWhileEnqueueingLeavesValidFile()
{
    int expectedAtLeast = 0;
    for (int round = 0; round < 3; ++round) {
        QProcess child;
        child.setProgram(QStringLiteral(VELTRA_OFFLINE_HELPER));
        child.setArguments({QStringLiteral("flood"), m_dir->path()});
        child.start();
        QVERIFY(child.waitForStarted(10000));
        QByteArray out;
        while (out.count("queued ") < 30 && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.count("queued ") >= 30, child.readAllStandardError().constData());
        const QList<QByteArray> lines = out.trimmed().split('\n');
        const int announced = lines.constLast().mid(int(qstrlen("queued "))).toInt();
        child.kill();
        QVERIFY(child.waitForFinished(10000));

        const QByteArray bytes = readFile(m_dir->filePath(QStringLiteral("offline_queue.json")));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        QVERIFY2(doc.isArray(), qPrintable(error.errorString()));
        QVERIFY(doc.array().size() >= announced);
        QVERIFY(announced > expectedAtLeast);
        expectedAtLeast = int(doc.array().size());

        OfflineQueue reloaded(m_dir->path());
        QCOMPARE(reloaded.size(), expectedAtLeast);
        QCOMPARE(reloaded.entries().constLast().type, QStringLiteral("qcm_submission"));
    }
}

void TestOfflineQueue::inFlightAnswersJoinTheQueueOnNextStart_data()
{
    // What the process did before it went away, and what the next start queues.
    QTest::addColumn<QList<OfflineEntry>>("held");
    QTest::addColumn<QStringList>("released");
    QTest::addColumn<QList<OfflineEntry>>("queued");
    QTest::addColumn<QList<OfflineEntry>>("expected");
    const OfflineEntry a = submission(QStringLiteral("a"), 1);
    const OfflineEntry a2 = submission(QStringLiteral("a"), 2);
    const OfflineEntry b = submission(QStringLiteral("b"), 3);
    QTest::addRow("held, then the process died")
        << QList<OfflineEntry>{a, b} << QStringList() << QList<OfflineEntry>() << QList<OfflineEntry>{a, b};
    QTest::addRow("held again after a retry")
        << QList<OfflineEntry>{a, a2} << QStringList() << QList<OfflineEntry>() << QList<OfflineEntry>{a2};
    QTest::addRow("queued before the process died")
        << QList<OfflineEntry>{a, b} << QStringList() << QList<OfflineEntry>{a2} << QList<OfflineEntry>{a2, b};
    QTest::addRow("released") << QList<OfflineEntry>{a, b} << QStringList{QStringLiteral("a")} << QList<OfflineEntry>()
                              << QList<OfflineEntry>{b};
}

// Answers handed in but not yet taken by the server are on disk from the
// hand-in on: a process killed meanwhile leaves them to the next start, which
// queues them once for the replay.
void TestOfflineQueue::inFlightAnswersJoinTheQueueOnNextStart()
{
    QFETCH(QList<OfflineEntry>, held);
    QFETCH(QStringList, released);
    QFETCH(QList<OfflineEntry>, queued);
    QFETCH(QList<OfflineEntry>, expected);
    {
        OfflineQueue queue(m_dir->path());
        for (const OfflineEntry& e : held)
            queue.holdInFlight(e);
        for (const QString& id : released)
            queue.releaseInFlight(id);
        for (const OfflineEntry& e : queued)
            queue.enqueue(e);
        QCOMPARE(queue.size(), int(queued.size()));
        QCOMPARE(QFileInfo::exists(queue.inFlightPath()), true);
    }

    OfflineQueue next(m_dir->path());
    QCOMPARE(next.entries(), expected);
    QVERIFY(!QFileInfo::exists(next.inFlightPath()));
    QCOMPARE(m_log->last(QStringLiteral("offlineInFlightRecovered")).data.value(QStringLiteral("recovered")).toInt(),
             int(expected.size() - queued.size()));
    OfflineQueue third(m_dir->path());
    QCOMPARE(third.entries(), expected);
}

void TestOfflineQueue::unusableInFlightFileIsSetAside()
{
    const QByteArray content("[{\"type\":\"qcm_submission\",\"pay");
    writeFile(m_dir->filePath(QStringLiteral("offline_inflight.json")), content);
    OfflineQueue queue(m_dir->path());
    QCOMPARE(queue.size(), 0);
    const QStringList aside =
        QDir(m_dir->path()).entryList({QStringLiteral("offline_inflight.json.bad-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(m_dir->filePath(aside.at(0))), content);
    QCOMPARE(m_log->last(QStringLiteral("offlineLoadFailed")).data.value(QStringLiteral("file")).toString(),
             QStringLiteral("offline_inflight.json"));

    // Holding answers afterwards writes a new file and leaves the old one alone.
    queue.holdInFlight(submission(QStringLiteral("a"), 1));
    QCOMPARE(readFile(m_dir->filePath(aside.at(0))), content);
}

// A start that recovers answers from the in-flight file but cannot write the
// queue (a full disk) keeps them in the
// in-flight file, through other hand-ins coming and going, so that a second
// crash still leaves them to the start after.
void TestOfflineQueue::recoveredButUnsavedSurvivesASecondCrash()
{
    const OfflineEntry a = submission(QStringLiteral("a"), 1);
    const OfflineEntry b = submission(QStringLiteral("b"), 2);
    {
        OfflineQueue first(m_dir->path());
        first.holdInFlight(a);
    }
    const QString queuePath = m_dir->filePath(QStringLiteral("offline_queue.json"));
    OfflineQueue::failWritesForTesting(queuePath);
    auto healed = qScopeGuard([] { OfflineQueue::failWritesForTesting({}); });
    {
        OfflineQueue second(m_dir->path());
        QCOMPARE(second.entries(), QList<OfflineEntry>{a});
        QVERIFY(m_log->has(QStringLiteral("offlineSaveFailed")));
        second.holdInFlight(b);
        second.releaseInFlight(QStringLiteral("b"));
        // Dies here, its queue never written.
    }
    OfflineQueue::failWritesForTesting({});
    OfflineQueue third(m_dir->path());
    QCOMPARE(third.entries(), QList<OfflineEntry>{a});
    QVERIFY(!QFileInfo::exists(third.inFlightPath()));
    OfflineQueue fourth(m_dir->path());
    QCOMPARE(fourth.entries(), QList<OfflineEntry>{a});
}

QTEST_GUILESS_MAIN(TestOfflineQueue)
#include "tst_offlinequeue.moc"
