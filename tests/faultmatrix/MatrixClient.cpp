// The client side of the fault matrix: one process, as a candidate's machine
// runs it — sign in (which replays what an earlier run left in the queue),
// one attempt through the real controller, the answers handed in, then the
// replays the 15-second timer would make. It tells the driver where it is on
// stdout so that the driver can kill it at a chosen point.
#include "FaultMatrix.h"

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/ExamController.h"
#include "exam/ExamTestSupport.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "support/TestServer.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

#include <dlfcn.h>

namespace faultmatrix {
namespace {

void say(const QString& text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

bool signIn(NetworkManager& network)
{
    // A candidate whose server is away tries again.
    for (int attempt = 0; attempt < 30; ++attempt) {
        QSignalSpy ok(&network, &NetworkManager::loginSuccess);
        QSignalSpy failed(&network, &NetworkManager::loginError);
        network.authenticate(TestServer::demoEmail(), TestServer::demoPassword());
        waitFor([&] { return ok.size() + failed.size() > 0; }, 20000);
        if (ok.size() == 1)
            return true;
        QTest::qWait(300);
    }
    return false;
}

bool prepare(ExamController& controller, const ClientArgs& args)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QSignalSpy prepared(&controller, &ExamController::examPrepared);
        controller.prepareExam(args.examId);
        waitFor([&] { return prepared.size() > 0; }, 20000);
        // A failed fetch prepares an empty set: the candidate presses again.
        if (controller.questions().size() == args.questionCount)
            return true;
        controller.cancelPreparation();
        QTest::qWait(300);
    }
    return false;
}

QString submissionName(ExamController::Submission submission)
{
    return QString::fromLatin1(QMetaEnum::fromType<ExamController::Submission>().valueToKey(int(submission)));
}

// Waits while the answers are on their way; false when they never settle.
bool settle(ExamController& controller)
{
    // Three attempts within the 30 s delay budget, each bounded by the
    // transfer time-out, and the start event the submission may wait for.
    return waitFor([&] { return controller.submission() != ExamController::Submission::Awaiting; }, 180000);
}

// What the flush timer would do, without waiting for it: replay until the
// queue is empty or the tries are used up.
void drain(NetworkManager& network, int tries)
{
    for (int i = 0; i < tries; ++i) {
        waitFor([&] { return !network.isReplayingOfflineQueue(); }, 180000);
        if (network.offlineQueue()->size() == 0)
            return;
        network.flushOfflineQueue();
        waitFor([&] { return !network.isReplayingOfflineQueue(); }, 180000);
        if (network.offlineQueue()->size() > 0)
            QTest::qWait(400);
    }
}

// One attempt, from preparation to answers that are either delivered, queued
// or (after the candidate's retries) left for the controller to queue when it
// goes away, which it does before this returns.
int runAttempt(NetworkManager& network, const ClientArgs& args)
{
    ExamSeams seams = examtest::seams(nullptr);
    seams.clock = nullptr; // the machine's clocks: the server judges the time stamps
    seams.proctoringBaseUrl = args.proctoringUrl;
    seams.intervals.heartbeatMs = 200;
    ExamController controller(seams);
    controller.setNetworkManager(&network);
    if (!prepare(controller, args)) {
        say(line::kError + QStringLiteral(" prepare"));
        return kExitNotRun;
    }
    QSignalSpy started(&controller, &ExamController::examStarted);
    controller.requestStart();
    // A failed session start still starts the attempt, on a local session.
    if (!waitFor([&] { return started.size() > 0; }, 180000)) {
        say(line::kError + QStringLiteral(" start"));
        return kExitNotRun;
    }
    say(line::kStarted + QLatin1Char(' ') + controller.correlationId());
    for (int i = 0; i < args.answers.size(); ++i) {
        controller.setAnswer(i, args.answers.at(i));
        QCoreApplication::processEvents();
    }
    say(line::kAnswered + QLatin1Char(' ') + controller.correlationId());
    if (args.holdAfterAnswers) {
        // Mid-attempt until the driver kills the process.
        QTest::qWait(120000);
        say(line::kError + QStringLiteral(" never killed"));
        return kExitStuck;
    }

    // The finish button: submit, then finish.
    controller.submitAnswers();
    // The library that kills the client while it saves may count from here.
    using HandedIn = void (*)();
    if (auto handedIn = reinterpret_cast<HandedIn>(dlsym(RTLD_DEFAULT, "faultMatrixHandedIn")))
        handedIn();
    say(line::kHandedIn + QLatin1Char(' ') + controller.correlationId());
    controller.finishExam();
    if (!settle(controller)) {
        say(line::kError + QStringLiteral(" submission never settled"));
        return kExitStuck;
    }
    // "Veuillez réessayer": the candidate presses again a few times.
    for (int retry = 0; retry < 6 && controller.submission() == ExamController::Submission::Retryable; ++retry) {
        QTest::qWait(300 + 200 * retry);
        controller.submitAnswers();
        if (!settle(controller)) {
            say(line::kError + QStringLiteral(" submission never settled"));
            return kExitStuck;
        }
    }
    say(line::kSettled + QLatin1Char(' ') + submissionName(controller.submission()));
    return 0;
}

} // namespace

int runClient(const ClientArgs& args)
{
    LoggerConfig logging;
    logging.consoleEcho = false;
    logging.enableDebug = false;
    JsonLogger::init(logging);
    // The log says when a replay starts and when a queue file was set aside.
    QObject::connect(JsonLogger::instance(), &JsonLogger::logWritten,
                     [](JsonLogger::Level, const QString&, const QString& event, const QJsonObject& data) {
                         if (event == QLatin1String("offlineFlushStart"))
                             say(line::kReplay);
                         else if (event == QLatin1String("offlineLoadFailed"))
                             say(line::kSetAside + QLatin1Char(' ') + data.value(QStringLiteral("movedTo")).toString());
                     });

    ConfigManager config(nullptr, args.configPath);
    NetworkManager network;
    network.setConfigManager(&config);
    say(line::kReady + QLatin1Char(' ') + QString::number(network.offlineQueue()->size()) + QLatin1Char(' ') +
        network.offlineQueue()->path());

    if (!signIn(network)) {
        say(line::kError + QStringLiteral(" sign-in"));
        return kExitNotRun;
    }
    say(line::kSignedIn);

    if (!args.answers.isEmpty()) {
        const int code = runAttempt(network, args);
        if (code != 0)
            return code;
    }
    drain(network, args.drainTries);
    say(line::kQueueLeft + QLatin1Char(' ') + QString::number(network.offlineQueue()->size()));
    return 0;
}

} // namespace faultmatrix
