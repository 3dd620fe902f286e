/*
 * Measures the proctoring client against a reference server that runs on loopback. main builds one
 * Fixture, publishes it through g_fixture and calls setUp. setUp starts the server, logs in,
 * starts an exam and has an exam_start event accepted before any benchmark runs. The network
 * benchmarks each build a client with makeClient and queue a batch of requests. They then block in
 * awaitOutcomes until every reply signal has arrived, and count the replies that reported failure.
 */
#include "proctoring/ProctoringClient.h"

#include "proctoring/ProctoringEventTypes.h"
#include "support/TestServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

// Signing cost alone, then events and uploads signed, sent to the reference
// service on loopback and acknowledged by it.
namespace {

// Shared by setup and every benchmark through g_fixture: the running server, the account's signing
// key, the attempt id that every client is bound to, and the encoded JPEG that uploads send.
struct Fixture {
    TestServer server;
    QString key;
    QString attemptId;
    QByteArray jpeg;
};
// main sets this before setUp runs. makeClient dereferences it, so no client can be made before
// that.
Fixture* g_fixture = nullptr;

// Encodes ever larger noise images until the JPEG reaches targetBytes. The width grows by 8 from
// 160, so the first image is 160x120. At width 2000 it stops even if the target is not met, and
// the last, smaller encoding is returned.
QByteArray makeJpeg(int targetBytes)
{
    // A fixed seed, carried across attempts, gives the same bytes on every run, so upload sizes
    // stay comparable between runs.
    quint32 seed = 4242;
    QByteArray jpeg;
    for (int side = 160; side < 2000 && jpeg.size() < targetBytes; side += 8) {
        QImage image(side, side * 3 / 4, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A linear congruential step. Red and green take its high bytes, so the pixels are
                // noise that JPEG shrinks little, and the size follows the image area.
                seed = seed * 1664525u + 1013904223u;
                line[x] = qRgb(seed >> 24, (seed >> 16) & 0xFF, (x + y) & 0xFF);
            }
        }
        // Only the latest encoding is kept; each attempt writes into an emptied buffer.
        jpeg.clear();
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
    }
    return jpeg;
}

// Each benchmark gets its own client, set up with the fixture's server URL, key and attempt id.
std::unique_ptr<ProctoringClient> makeClient()
{
    auto client = std::make_unique<ProctoringClient>();
    client->setBaseUrl(g_fixture->server.baseUrl().toString());
    client->setSigningKey(g_fixture->key);
    client->setAttemptId(g_fixture->attemptId);
    return client;
}

// Waits until `count` outcomes arrived; returns how many were successes.
template <typename Signal> int awaitOutcomes(ProctoringClient* client, Signal signal, int count, int successIndex)
{
    // The nested loop delivers the client's reply signals. The lambda packs whatever arguments the
    // signal carries into a list and reads the one at successIndex as the success flag: 2 for
    // eventIngested and 3 for mediaUploaded, as used below.
    QEventLoop loop;
    int seen = 0;
    int ok = 0;
    auto connection = QObject::connect(client, signal, &loop, [&](auto&&... args) {
        const QVariantList values{QVariant::fromValue(args)...};
        ok += values.at(successIndex).toBool() ? 1 : 0;
        if (++seen == count)
            loop.quit();
    });
    loop.exec();
    // Disconnecting before returning keeps later signals away from a lambda whose captured locals
    // no longer exist.
    QObject::disconnect(connection);
    return ok;
}

void BM_SignEvent(benchmark::State& state)
{
    const QJsonObject payload{{QStringLiteral("examId"), QStringLiteral("7")},
                              {QStringLiteral("attemptId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                              {QStringLiteral("count"), 3}};
    // Local work only, with no network: build the event body, take a timestamp and a nonce, and
    // sign the canonical string.
    for (auto _ : state) {
        const QByteArray body = ProctoringClient::eventBody(QStringLiteral("focus_lost"), payload, QStringLiteral("c"));
        const QByteArray ts = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        const QByteArray nonce = ProctoringClient::makeNonce();
        benchmark::DoNotOptimize(ProctoringClient::sign(
            QStringLiteral("0123456789abcdef0123456789abcdef"),
            ProctoringClient::eventCanonical(payload.value(QStringLiteral("attemptId")).toString(), ts, nonce, body)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignEvent);

// `batch` events in flight at once, then wait for all acknowledgements.
void BM_SendEvents(benchmark::State& state)
{
    auto client = makeClient();
    const int batch = int(state.range(0));
    const QJsonObject payload{{QStringLiteral("examId"), QStringLiteral("1")}, {QStringLiteral("count"), 1}};
    int failures = 0;
    // failures adds up, over all iterations, the replies in each batch whose success flag was
    // false.
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            client->sendEvent(QString(veltra::proctoring::kFocusLost), payload, QStringLiteral("bench"));
        failures += batch - awaitOutcomes(client.get(), &ProctoringClient::eventIngested, batch, 2);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["failures"] = failures;
}
// Wall time is measured because the work happens in the server and in the event loop, not only on
// this thread's CPU.
BENCHMARK(BM_SendEvents)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// `batch` uploads of the same 100 KB JPEG in flight at once.
void BM_Upload100KB(benchmark::State& state)
{
    auto client = makeClient();
    const int batch = int(state.range(0));
    const QJsonObject meta{{QStringLiteral("attemptId"), g_fixture->attemptId},
                           {QStringLiteral("kind"), QStringLiteral("webcam")}};
    int failures = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            client->uploadMedia(g_fixture->jpeg, QStringLiteral("cam_bench.jpg"), QStringLiteral("image/jpeg"),
                                QStringLiteral("bench"), meta, false);
        }
        failures += batch - awaitOutcomes(client.get(), &ProctoringClient::mediaUploaded, batch, 3);
    }
    // With batch 6 and a JPEG of about 100 KB, each iteration accounts for about 600 KB.
    state.SetBytesProcessed(state.iterations() * batch * g_fixture->jpeg.size());
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["failures"] = failures;
    state.counters["jpegBytes"] = double(g_fixture->jpeg.size());
}
BENCHMARK(BM_Upload100KB)->Arg(1)->Arg(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// Order matters here. The server must run before login, the bearer token is needed for exam/start,
// and its sessionToken goes into the exam_start event. A false return makes main exit with 1
// without running any benchmark.
bool setUp(Fixture& f)
{
    if (!f.server.start()) {
        std::fprintf(stderr, "reference server did not start:\n%s\n", f.server.serverOutput().constData());
        return false;
    }
    const QJsonObject login = f.server.login();
    const QString bearer = login.value(QStringLiteral("token")).toString();
    f.key = login.value(QStringLiteral("proctoring_key")).toString();
    // The id of the first exam assigned to the logged-in account.
    const QJsonValue examId = f.server.call(QStringLiteral("GET"), QStringLiteral("qcm/assigned"), {}, bearer)
                                  .value(QStringLiteral("assignedQcms"))
                                  .toArray()
                                  .first()
                                  .toObject()
                                  .value(QStringLiteral("id"));
    const QString session = f.server
                                .call(QStringLiteral("POST"), QStringLiteral("exam/start"),
                                      {{QStringLiteral("qcmId"), examId},
                                       {QStringLiteral("clientTime"), QDateTime::currentMSecsSinceEpoch()}},
                                      bearer)
                                .value(QStringLiteral("sessionToken"))
                                .toString();
    // A new attempt id for each run, so events from earlier runs do not mix in.
    f.attemptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.jpeg = makeJpeg(100 * 1024);

    auto client = makeClient();
    client->sendEvent(QString(veltra::proctoring::kExamStart), {{QStringLiteral("sessionToken"), session}},
                      QStringLiteral("bench"));
    // The benchmarks run only once the service has acknowledged exam_start with success for this
    // attempt.
    if (awaitOutcomes(client.get(), &ProctoringClient::eventIngested, 1, 2) != 1) {
        std::fprintf(stderr, "the service refused the exam_start event\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Gives the server binary variable a default before QCoreApplication exists, unless the
    // environment already sets it.
    if (qEnvironmentVariableIsEmpty("VELTRA_SERVER_BIN"))
        qputenv("VELTRA_SERVER_BIN", VELTRA_SERVER_BIN_DEFAULT);
    QCoreApplication app(argc, argv);
    // Test mode points the writable standard locations at test directories instead of the user's
    // own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltra Exam Client Bench"));

    // Removes the benchmark flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    // The fixture lives on main's stack for the whole run, which keeps g_fixture valid.
    Fixture fixture;
    g_fixture = &fixture;
    if (!setUp(fixture))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
