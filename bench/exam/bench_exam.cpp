/*
 * Measures what monitoring costs during a running attempt, using one ExamController started
 * against the reference test server. main fills the global Fixture through setUp: it starts the
 * server, signs in a test client, builds the controller from test seams with a manual clock and a
 * fixture camera, prepares and starts exam 1, and installs a full-size forbidden-program list.
 * Only after that do the benchmarks run, all sharing the controller through g_fixture. The capture
 * benchmarks time the hand-over. Then, with timing paused, awaitUpload spins an event loop until
 * the service confirms the upload.
 */
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "exam/SystemMonitor.h"
#include "net/NetTestSupport.h"
#include "proctoring/ProctoringClient.h"
#include "support/TestServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

// What surveillance costs the workstation during an attempt: one screenshot
// cycle (grab, JPEG at quality 85, metadata, hand-over to the upload), one
// webcam photo cycle (640 × 480 frame, JPEG at quality 80, metadata, upload)
// and one forbidden-program check (process snapshot, matching against the
// list). The uploads go to the reference service; waiting for its answer is
// not counted.
namespace {

// Holds everything an attempt needs for the whole run. camera is not owned; its address goes to
// examtest::seams in setUp. The controller is declared last, so it is destroyed before the client
// and server it uses.
struct Fixture {
    TestServer server;
    std::unique_ptr<nettest::TestClient> client;
    examtest::ManualClock clock;
    examtest::FixturePhotoSource* camera = nullptr;
    std::unique_ptr<ExamController> controller;
};
Fixture* g_fixture = nullptr;

// Lets the service answer the upload just handed over, outside the timing.
void awaitUpload()
{
    // A fresh loop for each upload. The loop quits on the next mediaUploaded from the controller's
    // ProctoringClient, or after 10 s, so an upload that never completes stalls one iteration
    // rather than the whole run.
    QEventLoop loop;
    auto connection = QObject::connect(g_fixture->controller->proctoringClient(), &ProctoringClient::mediaUploaded,
                                       &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // The connection is removed so later uploads no longer reach this loop.
    QObject::disconnect(connection);
}

void BM_ScreenshotCycle(benchmark::State& state)
{
    ExamController& controller = *g_fixture->controller;
    for (auto _ : state) {
        controller.captureScreen();
        // Only captureScreen is timed. The server's answer is awaited with the clock stopped.
        state.PauseTiming();
        awaitUpload();
        state.ResumeTiming();
    }
    // Screenshot cost grows with the screen's pixel count, so the primary screen's size is
    // reported beside the timing.
    const QSize size = QGuiApplication::primaryScreen()->size();
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
}
// A fixed 40 iterations, because each one includes a real upload to the service.
BENCHMARK(BM_ScreenshotCycle)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_PhotoCycle(benchmark::State& state)
{
    ExamController& controller = *g_fixture->controller;
    for (auto _ : state) {
        controller.captureSurveillancePhoto();
        // The fixture camera delivers its frame as a posted call, as a camera would.
        QCoreApplication::sendPostedEvents();
        // Without the preceding sendPostedEvents, the fixture camera's frame would be handled only
        // inside awaitUpload's event loop, outside the timed region.
        state.PauseTiming();
        awaitUpload();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PhotoCycle)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ProcessSnapshot(benchmark::State& state)
{
    // Keeps the count from the last snapshot, reported as a counter so the timing can be read
    // against the number of processes.
    int processes = 0;
    for (auto _ : state)
        processes = int(SystemMonitor::runningProcesses().size());
    state.counters["processes"] = processes;
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMicrosecond);

// Every third name comes from the common list, indexed by i % 8. The rest are random "processN
// helper.exe" names. For 300, the indexes 0, 3, …, 297 give 100 common names and 200 random ones.
QStringList syntheticProcesses(int count)
{
    static const char* const common[] = {"svchost.exe", "explorer.exe", "chrome.exe", "RuntimeBroker.exe",
                                         "conhost.exe", "OneDrive.exe", "msedge.exe", "Teams.exe"};
    QStringList names;
    for (int i = 0; i < count; ++i) {
        if (i % 3 == 0)
            names << QString::fromLatin1(common[i % 8]);
        else
            names << QStringLiteral("process%1 helper.exe").arg(QRandomGenerator::global()->bounded(100000));
    }
    return names;
}

// The process list is built once, before timing. The loop times only the matching, and
// DoNotOptimize keeps the result from being discarded.
void BM_PolicyMatch(benchmark::State& state)
{
    const QStringList processes = syntheticProcesses(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(SystemMonitor::findMatches(processes));
    // The size of the policy installed in setUp, that is ProcessPolicy::kMaxItems entries.
    state.counters["items"] = SystemMonitor::policyCount();
}
BENCHMARK(BM_PolicyMatch)->Arg(300)->Unit(benchmark::kMicrosecond);

// The periodic check as the controller runs it: a fresh snapshot and the two checks.
void BM_ForbiddenProgramCheck(benchmark::State& state)
{
    ExamController& controller = *g_fixture->controller;
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.runSecurityChecks());
}
BENCHMARK(BM_ForbiddenProgramCheck)->Unit(benchmark::kMicrosecond);

// Every step depends on the one before it: a server, a signed-in client, a controller using that
// client's network manager, a prepared then started attempt, and finally the policy. Any failure
// prints a reason to stderr, and main returns 1.
bool setUp(Fixture& f)
{
    if (!f.server.start()) {
        std::fprintf(stderr, "reference server did not start:\n%s\n", f.server.serverOutput().constData());
        return false;
    }
    f.client = std::make_unique<nettest::TestClient>(f.server.apiUrl());
    if (!f.client->signIn(TestServer::demoEmail(), TestServer::demoPassword())) {
        std::fprintf(stderr, "sign-in failed\n");
        return false;
    }
    ExamSeams seams = examtest::seams(&f.clock, examtest::FixturePhotoSource::Mode::Working, &f.camera);
    seams.proctoringBaseUrl = f.server.baseUrl().toString();
    f.controller = std::make_unique<ExamController>(seams);
    f.controller->setNetworkManager(f.client->get());
    // One loop serves both waits. Each exec returns at the next examPrepared or examStarted. There
    // is no timeout, so a signal that never comes blocks here.
    QEventLoop loop;
    QObject::connect(f.controller.get(), &ExamController::examPrepared, &loop, &QEventLoop::quit);
    QObject::connect(f.controller.get(), &ExamController::examStarted, &loop, &QEventLoop::quit);
    f.controller->prepareExam(QStringLiteral("1"));
    loop.exec();
    f.controller->requestStart();
    loop.exec();
    // The loop quits on either signal, so whether the attempt really runs is checked here.
    if (!f.controller->isRunning()) {
        std::fprintf(stderr, "the attempt did not start\n");
        return false;
    }
    // A list at the cap the client keeps (500 programs): the most a server can make it check.
    QJsonArray items;
    // Entries are named forbidden0.exe, forbidden1.exe and so on, up to kMaxItems − 1.
    for (int i = 0; i < ProcessPolicy::kMaxItems; ++i)
        items.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("forbidden%1.exe").arg(i)}});
    SystemMonitor::setPolicy(items, QStringLiteral("bench"));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Build-time defaults apply only when the variables are unset, so the environment can point to
    // another server binary or source tree.
    if (qEnvironmentVariableIsEmpty("VELTRA_SERVER_BIN"))
        qputenv("VELTRA_SERVER_BIN", VELTRA_SERVER_BIN_DEFAULT);
    if (qEnvironmentVariableIsEmpty("VELTRA_SOURCE_DIR"))
        qputenv("VELTRA_SOURCE_DIR", VELTRA_SOURCE_DIR_DEFAULT);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltra Exam Client Bench"));
    testenv::initQuietLogger();

    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    if (!setUp(fixture))
        return 1;
    // Printed to stderr so the screenshot figures can be read against the platform and resolution
    // they came from.
    std::fprintf(stderr, "platform %s, screen %dx%d\n", qPrintable(QGuiApplication::platformName()),
                 QGuiApplication::primaryScreen()->size().width(), QGuiApplication::primaryScreen()->size().height());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture.controller.reset();
    return 0;
}
