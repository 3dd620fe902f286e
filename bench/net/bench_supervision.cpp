/*
 * Measures supervision seen from one candidate client on loopback. setUp signs in a NetworkManager
 * as the candidate and gets a supervisor token straight from the server. Both benchmarks use them
 * through g_fixture. startSession opens a new exam session for exam 1 whenever a benchmark needs
 * one. The CPU benchmark times fetchSupervision round trips in a single session. The latency
 * benchmark opens a session per trial, polls it on a timer at the production interval, and sends
 * the supervisor's message and finish requests at random moments. Waiting is done by runUntil and
 * sleepMs, which keep the Qt event loop running.
 */
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/ExamIntervals.h"
#include "BenchProcess.h"
#include "net/NetworkManager.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

// What supervision costs a candidate's client and how soon it reaches it, on
// loopback against the reference server with the production interval:
//  - the process CPU time of one look at the supervisor's messages (the
//    client asks once per ExamIntervals::supervisionPollMs while an attempt
//    runs), and what that is as a share of one core;
//  - from the supervisor's click (its request sent) to the candidate's client
//    holding the message, and the same for a forced end, each click at a
//    random moment of the client's polling cycle.
namespace {

// kCpuPolls is the number of polls in one session; kTrials is the number of sessions in the
// latency benchmark.
constexpr int kCpuPolls = 300;
constexpr int kTrials = 20;

struct Fixture {
    TestServer server;
    QTemporaryDir configDir;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<NetworkManager> candidate;
    QString supervisorToken;
};
Fixture* g_fixture = nullptr;

// CLOCK_PROCESS_CPUTIME_ID adds up the CPU time of all this process's threads, but not the
// server's. For example, 2 s and 500 000 ns give 2000.5 ms.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// processEvents blocks for at most 20 ms waiting for events, so both the condition and the timeout
// are checked at least that often. The return value is false when the timeout ran out first.
template <typename Condition> bool runUntil(Condition done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Waits while still processing events, so the poll timer and network replies keep running. A
// thread sleep would stop them.
void sleepMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The connection has no context object, so it is disconnected by hand. The result is empty if no
// session starts within 10 s.
QString startSession()
{
    NetworkManager* client = g_fixture->candidate.get();
    QString token;
    QMetaObject::Connection c =
        QObject::connect(client, &NetworkManager::examSessionStarted,
                         [&token](const QString& sessionToken, const QString&) { token = sessionToken; });
    client->startExamSession(QStringLiteral("1"));
    runUntil([&]() { return !token.isEmpty(); }, 10000);
    QObject::disconnect(c);
    return token;
}

// Takes the highest numeric id from the server's "sessions" test listing. The result stays empty
// if the listing is empty.
QString sessionIdOf(const QString& token)
{
    Q_UNUSED(token)
    // The newest session is the one just opened.
    QString id;
    qint64 newest = -1;
    for (const QJsonValue& s : g_fixture->server.testGet(QStringLiteral("sessions")).toArray()) {
        const qint64 n = s.toObject().value(QStringLiteral("id")).toInteger();
        if (n > newest) {
            newest = n;
            id = QString::number(n);
        }
    }
    return id;
}

// The vector is taken by copy and sorted. The index is q × size, truncated and capped at the last
// element. With 20 trials, p50 takes index 10 and p95 takes index 19, the same value as the
// maximum. An empty vector sets no counters.
void setPercentiles(benchmark::State& state, std::vector<double> values, const char* prefix)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values.at(std::min(values.size() - 1, size_t(q * double(values.size())))); };
    state.counters[std::string(prefix) + "_p50_ms"] = at(0.50);
    state.counters[std::string(prefix) + "_p95_ms"] = at(0.95);
    state.counters[std::string(prefix) + "_max_ms"] = values.back();
}

// One session for all polls. answered counts replies, and each poll waits until the count passes
// its target, so exactly one reply falls inside its CPU measurement. core_share_pct is perPoll /
// interval × 100. At 2 ms per poll and a 5000 ms interval, that is 0.04 %.
void BM_SupervisionPollCpu(benchmark::State& state)
{
    NetworkManager* client = g_fixture->candidate.get();
    const QString token = startSession();
    int answered = 0;
    QObject::connect(client, &NetworkManager::supervisionReady, client, [&answered]() { ++answered; });
    double cpuMs = 0;
    int polls = 0;
    for (auto _ : state) {
        const double before = processCpuMs();
        const int target = answered + 1;
        client->fetchSupervision(token);
        runUntil([&]() { return answered >= target; }, 10000);
        cpuMs += processCpuMs() - before;
        ++polls;
    }
    // Removes the counting lambda, the connection whose context is client.
    QObject::disconnect(client, &NetworkManager::supervisionReady, client, nullptr);
    // max(1, polls) keeps the division defined when no iteration ran.
    const double perPoll = cpuMs / std::max(1, polls);
    const int interval = ExamIntervals().supervisionPollMs;
    state.counters["cpu_ms_per_poll"] = perPoll;
    state.counters["interval_ms"] = interval;
    state.counters["core_share_pct"] = perPoll / interval * 100.0;
}
BENCHMARK(BM_SupervisionPollCpu)->Iterations(kCpuPolls)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's side as the exam controller runs it: one look per interval,
// never two at once, each shown message acknowledged.
void BM_SupervisionLatency(benchmark::State& state)
{
    // Each trial opens its own session and drives it as the controller would. A QTimer fires every
    // interval, and a tick is skipped while a fetch is still in flight. Message and end latencies
    // are measured from the moment just before each supervisor request to the first reply that
    // carries it.
    NetworkManager* client = g_fixture->candidate.get();
    TestServer& server = g_fixture->server;
    const int interval = ExamIntervals().supervisionPollMs;
    std::vector<double> messageMs;
    std::vector<double> endMs;
    for (auto _ : state) {
        const QString token = startSession();
        const QString sessionId = sessionIdOf(token);
        bool inFlight = false;
        qint64 seenMessage = 0;
        bool seenEnd = false;
        QElapsedTimer clock;
        clock.start();
        qint64 messageAt = -1;
        qint64 endAt = -1;
        QMetaObject::Connection c = QObject::connect(
            client, &NetworkManager::supervisionReady, [&](const QString& t, const QJsonObject& answer) {
                // Replies for sessions from earlier trials are ignored.
                if (t != token)
                    return;
                inFlight = false;
                QList<qint64> ids;
                for (const QJsonValue& m : answer.value(QStringLiteral("messages")).toArray())
                    ids << m.toObject().value(QStringLiteral("id")).toInteger();
                if (!ids.isEmpty()) {
                    seenMessage = ids.last();
                    // Only the first reply carrying a message sets messageAt. Every reply that has
                    // messages has all of them acknowledged.
                    if (messageAt < 0)
                        messageAt = clock.elapsed();
                    client->acknowledgeSupervisorMessages(token, ids);
                }
                if (answer.value(QStringLiteral("status")).toString() == QLatin1String("ended") && !seenEnd) {
                    seenEnd = true;
                    endAt = clock.elapsed();
                }
            });
        QTimer poll;
        poll.setInterval(interval);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            if (inFlight)
                return;
            inFlight = true;
            client->fetchSupervision(token);
        });
        poll.start();

        // A delay drawn from [0, interval) puts the click at a random phase of the polling cycle.
        sleepMs(int(QRandomGenerator::global()->bounded(interval)));
        const qint64 clickedMessage = clock.elapsed();
        server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/message").arg(sessionId),
                    {{QStringLiteral("message"), QStringLiteral("Il vous reste 10 minutes.")},
                     {QStringLiteral("client_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}},
                    g_fixture->supervisorToken);
        // Gives up after three intervals.
        runUntil([&]() { return seenMessage > 0; }, 3 * interval);
        messageMs.push_back(double(messageAt - clickedMessage));

        sleepMs(int(QRandomGenerator::global()->bounded(interval)));
        const qint64 clickedEnd = clock.elapsed();
        server.call(QStringLiteral("POST"), QStringLiteral("admin/exams/%1/finish").arg(sessionId),
                    {{QStringLiteral("client_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}},
                    g_fixture->supervisorToken);
        runUntil([&]() { return seenEnd; }, 3 * interval);
        endMs.push_back(double(endAt - clickedEnd));
        poll.stop();
        QObject::disconnect(c);
        // Manual time covers the whole trial, including both random delays and both waits.
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
    }
    setPercentiles(state, messageMs, "message");
    setPercentiles(state, endMs, "forced_end");
    state.counters["interval_ms"] = interval;
}
BENCHMARK(BM_SupervisionLatency)->Iterations(kTrials)->Unit(benchmark::kMillisecond)->UseManualTime();

// The candidate signs in through NetworkManager. The supervisor token comes from a direct
// auth/login call with the supervisor's email and the demo password. Setup succeeds only if both
// work.
bool setUp(Fixture& f)
{
    if (!f.server.start())
        return false;
    QFile ini(f.configDir.filePath(QStringLiteral("config.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Server]\nurl=" + f.server.apiUrl().toUtf8() + "\n");
    ini.close();
    f.config = std::make_unique<ConfigManager>(nullptr, ini.fileName());
    f.candidate = std::make_unique<NetworkManager>();
    f.candidate->setConfigManager(f.config.get());
    bool signedIn = false;
    QObject::connect(f.candidate.get(), &NetworkManager::loginSuccess, [&]() { signedIn = true; });
    f.candidate->authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    runUntil([&]() { return signedIn; }, 10000);
    f.supervisorToken = f.server
                            .call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                  {{QStringLiteral("email"), TestServer::supervisorEmail()},
                                   {QStringLiteral("password"), TestServer::demoPassword()}})
                            .value(QStringLiteral("token"))
                            .toString();
    return signedIn && !f.supervisorToken.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    prepareBenchProcess(QStringLiteral("Veltra Exam Client Supervision Bench"));

    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    if (!setUp(fixture)) {
        std::fprintf(stderr, "the reference server could not be prepared\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.candidate.reset();
    return 0;
}
