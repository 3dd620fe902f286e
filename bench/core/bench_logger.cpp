// Records per second of the JSON logger for a typical record (five members,
// one nested secret), beside spdlog's basic file sink writing the same line.
#include "core/JsonLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace {

// Builds the payload both benchmarks log: four scalar members plus an "auth" object holding a
// token. The spdlog benchmark runs this same object through JsonLogger::redact, so both sides
// write masked bytes of the same shape.
QJsonObject typicalData()
{
    return QJsonObject{{QStringLiteral("qcmId"), QStringLiteral("42")},
                       {QStringLiteral("attempt"), 3},
                       {QStringLiteral("status"), 503},
                       {QStringLiteral("endpoint"), QStringLiteral("qcm/42/submit")},
                       {QStringLiteral("auth"), QJsonObject{{QStringLiteral("token"), QStringLiteral("abcdef0123456789")}}}};
}

// Reconfigures the process-wide logger for each benchmark argument. Both init and
// applyRuntimeConfig get the same config, so flushImmediate takes the value of state.range(0).
void configureLogger(bool flushImmediate)
{
    LoggerConfig config;
    config.consoleEcho = false;
    config.enableDebug = true;
    config.flushImmediate = flushImmediate;
    config.maxBytes = 512ull * 1024 * 1024; // no rotation inside a run
    JsonLogger::init(config);
    JsonLogger::applyRuntimeConfig(config);
}

// Times only the logging call. The record's parts are built once before the loop, and
// SetItemsProcessed turns the iteration count into the records-per-second figure reported by
// Google Benchmark.
void BM_JsonLogger(benchmark::State& state)
{
    // Arg 1 gives flushImmediate true, so each record is flushed. Arg 0 leaves flushing to the
    // logger.
    configureLogger(state.range(0) != 0);
    const QJsonObject data = typicalData();
    const QString comp = QStringLiteral("net");
    const QString evt = QStringLiteral("requestRetry");
    const QString corr = QStringLiteral("2f1c7a52-9c1e-4f0b-8d55-2b1c0d6c7e11");
    for (auto _ : state)
        JsonLogger::info(comp, evt, data, corr);
    state.SetItemsProcessed(state.iterations());
}
// Each registered argument runs as its own benchmark, first with flushing after every record (1),
// then without it (0).
BENCHMARK(BM_JsonLogger)->Arg(1)->Arg(0)->ArgName("flushImmediate");

void BM_SpdlogBasicFileSink(benchmark::State& state)
{
    // Static, so one temporary directory serves both argument runs and lives until the program
    // ends. Both runs append to the same spdlog.log inside it.
    static QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("spdlog.log")).toStdString();
    // The argument is part of the name because spdlog's registry rejects a second logger under a
    // name already registered. drop at the end removes this one.
    auto logger = spdlog::basic_logger_mt("bench" + std::to_string(state.range(0)), path);
    // "%v" writes the message alone, with no spdlog prefix, so each line holds the same bytes as a
    // JSON logger record.
    logger->set_pattern("%v");
    // flush_on(info) flushes after every info message, which matches flushImmediate = 1. With
    // level off, no message level ever triggers a flush.
    if (state.range(0) != 0)
        logger->flush_on(spdlog::level::info);
    else
        logger->flush_on(spdlog::level::off);
    // The same bytes the JSON logger writes for the typical record (already masked).
    QJsonObject masked = JsonLogger::redact(typicalData()).toObject();
    QJsonObject record{{QStringLiteral("comp"), QStringLiteral("net")},
                       {QStringLiteral("corr"), QStringLiteral("2f1c7a52-9c1e-4f0b-8d55-2b1c0d6c7e11")},
                       {QStringLiteral("data"), masked},
                       {QStringLiteral("evt"), QStringLiteral("requestRetry")},
                       {QStringLiteral("lvl"), QStringLiteral("INFO")},
                       {QStringLiteral("ts"), QStringLiteral("2026-12-13T09:15:02.123Z")}};
    // Serialised once, so the loop measures spdlog writing a finished line, while BM_JsonLogger
    // also pays for building, masking and serialising the record.
    const std::string line = QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
    for (auto _ : state)
        logger->info(line);
    state.SetItemsProcessed(state.iterations());
    // Unregisters the logger so the registry no longer holds it once the local shared pointer goes
    // away.
    spdlog::drop(logger->name());
}
BENCHMARK(BM_SpdlogBasicFileSink)->Arg(1)->Arg(0)->ArgName("flushImmediate");

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Test mode sends the standard locations, which depend on the organisation and application
    // names set next, to a test area. The same AppLocalDataLocation is removed recursively after
    // the run.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltra Exam Client Bench"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    return 0;
}
