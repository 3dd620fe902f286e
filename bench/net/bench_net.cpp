/*
 * Benchmarks the offline queue in two ways. The first is enqueue cost on a queue file seeded with
 * a given number of entries. The second is replay and live submission against the reference
 * server, through one NetworkManager signed in by setUpReplay before any benchmark runs. The
 * fixture gives the server's database one extra assignment for every submission the run can send,
 * then restarts the server. Replay completion is detected through JsonLogger's logWritten signal
 * and its offlineFlushEnd record. Live submissions wait for qcmSubmitted. sampleEntry provides
 * every queued submission.
 */
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "BenchProcess.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

// Enqueue cost with 10, 100 and 1000 submissions already queued (every
// enqueue rewrites the whole file atomically), then the replay of queued
// submissions against the reference server, scored and stored by it.
namespace {

// Together these size the assignments added in setUpReplay: 50 × (10 + 2) + 100 = 700 rows.
constexpr int kReplayBatch = 50;
constexpr int kReplayIterations = 10;
constexpr int kLiveSubmissions = 100;

// A submission of a 40-question exam, about the size the client produces.
OfflineEntry sampleEntry(int n)
{
    // Each answer is (i * 7 + n) % 4, so the entries differ with n. For n = 0, question 1 gets 7 %
    // 4 = 3. For n = 1, question 1 gets 8 % 4 = 0.
    QJsonObject answers;
    for (int i = 0; i < 40; ++i)
        answers.insert(QString::number(i), (i * 7 + n) % 4);
    const QJsonObject payload{
        {QStringLiteral("answers"), answers},
        {QStringLiteral("timeSpent"), 1234},
        {QStringLiteral("examStartTs"), QStringLiteral("1760000000000")},
        {QStringLiteral("integrityHash"), QString(64, QLatin1Char('a'))},
        {QStringLiteral("correlationId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("sessionToken"), QString(43, QLatin1Char('s'))},
        {QStringLiteral("focusLossCount"), 2},
        {QStringLiteral("metrics"),
         QJsonObject{{QStringLiteral("retriesCount"), 2},
                     {QStringLiteral("queueSize"), 0},
                     {QStringLiteral("latencyMs"), 35},
                     {QStringLiteral("anomalies"),
                      QJsonObject{{QStringLiteral("focusLossCount"), 2}, {QStringLiteral("escapeCount"), 1}}}}},
        {QStringLiteral("payloadVersion"), 1},
        {QStringLiteral("examId"), QStringLiteral("1")}};
    // Entry kind, payload, and the current time in milliseconds since the epoch.
    return {QStringLiteral("qcm_submission"), payload, QDateTime::currentMSecsSinceEpoch()};
}

// Seeds offline_queue.json with `queued` entries before the queue opens it. Each iteration then
// times one enqueue and, untimed, takes the entry back out. With Arg(100), every timed enqueue
// turns 100 entries into 101.
void BM_OfflineEnqueue(benchmark::State& state)
{
    const int queued = int(state.range(0));
    QTemporaryDir dir;
    {
        QJsonArray array;
        for (int i = 0; i < queued; ++i)
            array.append(sampleEntry(i).toJson());
        QFile f(dir.filePath(QStringLiteral("offline_queue.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    OfflineQueue queue(dir.path());
    const OfflineEntry entry = sampleEntry(queued);
    for (auto _ : state) {
        queue.enqueue(entry);
        state.PauseTiming();
        // The first list names the index of the entry just appended (size − 1). The second list
        // adds nothing.
        queue.replaceReplayed({queue.size() - 1}, {}); // back to the same size
        state.ResumeTiming();
    }
    // Size of the queue file after the last restoration, which is the file every enqueue rewrote.
    state.counters["fileBytes"] = double(QFile(queue.path()).size());
}
BENCHMARK(BM_OfflineEnqueue)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// configDir holds the config.ini that config reads, and manager is given config. Reverse
// destruction order frees manager before config and the directory.
struct ReplayFixture {
    TestServer server;
    QTemporaryDir configDir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<NetworkManager> manager;
};
ReplayFixture* g_replay = nullptr;

// The seed has a handful of assignments; the replay needs one per submission.
bool addAssignments(const QString& dbPath, int count)
{
    // The named connection "bench" keeps the default connection untouched. The inner block
    // destroys the QSqlDatabase handle before removeDatabase, which Qt requires for a connection
    // no longer in use. All rows go into one transaction. The loop stops at the first failed
    // insert, and true comes back only when every row is inserted and the commit succeeds. Every
    // row assigns exam 1 to user 1.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(dbPath);
        if (db.open() && db.transaction()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO assignments(user_id, exam_id, assigned_at) VALUES(1, 1, ?)"));
            ok = true;
            for (int i = 0; i < count && ok; ++i) {
                q.addBindValue(QDateTime::currentMSecsSinceEpoch());
                ok = q.exec();
            }
            ok = ok && db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return ok;
}

bool setUpReplay(ReplayFixture& f)
{
    // Any offline_queue.json left in the application's data location is deleted before the
    // NetworkManager is created.
    QFile::remove(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                      .filePath(QStringLiteral("offline_queue.json")));
    // Started once, then stopped, so its database file exists but is idle while rows are added
    // directly. The restart then serves the enlarged data.
    if (!f.server.start())
        return false;
    f.server.stop();
    if (!addAssignments(f.server.dbPath(), kReplayBatch * (kReplayIterations + 2) + kLiveSubmissions) ||
        !f.server.restart()) {
        std::fprintf(stderr, "cannot prepare the server's assignments\n");
        return false;
    }
    QFile ini(f.configDir.filePath(QStringLiteral("config.ini")));
    ini.open(QIODevice::WriteOnly);
    // Points the client's configuration at this server's API URL.
    ini.write("[Server]\nurl=" + f.server.apiUrl().toUtf8() + "\n");
    ini.close();
    f.config = std::make_unique<ConfigManager>(nullptr, ini.fileName());
    f.manager = std::make_unique<NetworkManager>();
    f.manager->setConfigManager(f.config.get());

    QEventLoop loop;
    bool signedIn = false;
    // Only loginSuccess sets the flag. loginError just ends the wait, so a failed sign-in makes
    // setUpReplay return false.
    QObject::connect(f.manager.get(), &NetworkManager::loginSuccess, &loop, [&]() {
        signedIn = true;
        loop.quit();
    });
    QObject::connect(f.manager.get(), &NetworkManager::loginError, &loop, &QEventLoop::quit);
    f.manager->authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    loop.exec();
    return signedIn;
}

// Each iteration, untimed, adds 50 fresh entries to the queue and listens for the logger's
// offlineFlushEnd record. The timed part is flushOfflineQueue plus the wait for that record.
// delivered adds up the record's "success" value over all iterations.
void BM_OfflineReplay(benchmark::State& state)
{
    NetworkManager* manager = g_replay->manager.get();
    OfflineQueue* queue = manager->offlineQueue();
    int delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<OfflineEntry> batch;
        for (int i = 0; i < kReplayBatch; ++i)
            batch.append(sampleEntry(i));
        queue->replaceReplayed({}, batch);
        QEventLoop loop;
        auto connection =
            QObject::connect(JsonLogger::instance(), &JsonLogger::logWritten, &loop,
                             [&](JsonLogger::Level, const QString&, const QString& event, const QJsonObject& data) {
                                 if (event == QLatin1String("offlineFlushEnd")) {
                                     delivered += data.value(QStringLiteral("success")).toInt();
                                     loop.quit();
                                 }
                             });
        state.ResumeTiming();
        manager->flushOfflineQueue();
        // No timeout: the loop ends only when an offlineFlushEnd record is written.
        loop.exec();
        QObject::disconnect(connection);
    }
    // Items are submissions, so 10 iterations × 50 = 500.
    state.SetItemsProcessed(int64_t(state.iterations()) * kReplayBatch);
    state.counters["delivered"] = delivered;
    // Entries still queued after the last replay.
    state.counters["left"] = queue->size();
}
// Real time, because most of the work happens in the server process and in network waits, which
// this process's CPU time would not show.
BENCHMARK(BM_OfflineReplay)->Iterations(kReplayIterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same submissions sent live, one after the other: what the replay adds
// on top of the server's own work.
void BM_LiveSubmission(benchmark::State& state)
{
    // Each submission sends 40 answers valued i % 4 with a new correlation ID. The iteration waits
    // for qcmSubmitted, and succeeded counts the true results.
    NetworkManager* manager = g_replay->manager.get();
    const OfflineEntry sample = sampleEntry(0);
    QList<int> answers;
    for (int i = 0; i < 40; ++i)
        answers.append(i % 4);
    int succeeded = 0;
    for (auto _ : state) {
        NetworkManager::SubmissionMeta meta;
        meta.correlationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QEventLoop loop;
        auto connection = QObject::connect(manager, &NetworkManager::qcmSubmitted, &loop, [&](bool success) {
            succeeded += success ? 1 : 0;
            loop.quit();
        });
        manager->submitQcmAnswers(QStringLiteral("1"), answers, QString(), 1760000000000, meta);
        loop.exec();
        QObject::disconnect(connection);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["succeeded"] = succeeded;
}
// 100 iterations, matching the kLiveSubmissions assignments added for them.
BENCHMARK(BM_LiveSubmission)->Iterations(kLiveSubmissions)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Called after QCoreApplication exists, as prepareBenchProcess needs.
    prepareBenchProcess(QStringLiteral("Veltra Exam Client Net Bench"));

    benchmark::Initialize(&argc, argv);
    ReplayFixture fixture;
    g_replay = &fixture;
    if (!setUpReplay(fixture)) {
        std::fprintf(stderr, "the reference server could not be prepared\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.manager.reset();
    return 0;
}
