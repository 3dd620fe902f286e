// Lifecycle of an attempt: preparation, session, start, countdown,
// heartbeat, answers, submission and finish.
#include "exam/ExamController.h"

#include "app/Integrity.h"
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "exam/ExamClock.h"
#include "exam/PhotoSource.h"
#include "exam/QuestionSet.h"
#include "lockdown/FocusWatcher.h"
#include "lockdown/FullscreenEnforcer.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QJsonDocument>
#include <QMetaEnum>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <climits>
#include <utility>

namespace ev = veltra::proctoring;

namespace {

const QString kComp = QStringLiteral("exam");

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QTimer* makeTimer(QObject* parent, int intervalMs, bool singleShot = false)
{
    auto* timer = new QTimer(parent);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}

} // namespace

ExamController::ExamController(QObject* parent) : ExamController(ExamSeams(), parent) {}

ExamController::ExamController(const ExamSeams& seams, QObject* parent)
    : QObject(parent)
    , m_clock(seams.clock ? seams.clock : &ExamClock::system())
    , m_intervals(seams.intervals)
    , m_makePhotoSource(seams.makePhotoSource)
    , m_proctoringOverride(seams.proctoringBaseUrl)
    , m_proctoring(new ProctoringClient(this))
    , m_photoIntervalMs(seams.intervals.photoMs)
{
    qRegisterMetaType<SecurityCheck>();
    qRegisterMetaType<QList<SecurityCheck>>();

    connect(m_proctoring, &ProctoringClient::eventIngested, this,
            [this](const QString& eventType, const QString& correlationId, bool) {
                onEventIngested(eventType, correlationId);
            });

    m_processTimer = makeTimer(this, m_intervals.processCheckMs);
    connect(m_processTimer, &QTimer::timeout, this, &ExamController::onProcessCheckTick);
    m_processTimer->start();

    m_countdownTimer = makeTimer(this, m_intervals.countdownTickMs);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_countdownTimer, &QTimer::timeout, this, &ExamController::updateTimer);
    m_photoTimer = makeTimer(this, m_photoIntervalMs);
    connect(m_photoTimer, &QTimer::timeout, this, &ExamController::onPhotoTimer);
    m_screenTimer = makeTimer(this, m_intervals.screenCaptureMs);
    connect(m_screenTimer, &QTimer::timeout, this, &ExamController::captureScreen);
    m_heartbeatTimer = makeTimer(this, m_intervals.heartbeatMs);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &ExamController::onHeartbeatTick);
    m_rechallengeTimer = makeTimer(this, m_intervals.rechallengeMs);
    connect(m_rechallengeTimer, &QTimer::timeout, this, &ExamController::onRechallengeTick);
    m_deescalationTimer = makeTimer(this, m_intervals.deescalationMs, true);
    // A coarse timer may round a five-minute delay by a second either way; the
    // escalation window is the policy, so it is kept exactly.
    m_deescalationTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deescalationTimer, &QTimer::timeout, this, &ExamController::onDeescalate);
    m_burstTimer = makeTimer(this, m_intervals.burstFrameMs);
    connect(m_burstTimer, &QTimer::timeout, this, &ExamController::onBurstTick);
    m_webcamRetryTimer = makeTimer(this, m_intervals.webcamRetryMs, true);
    connect(m_webcamRetryTimer, &QTimer::timeout, this, [this]() {
        if (m_phase == ExamPhase::Running && m_photoSource && !m_photoSource->isActive())
            activateCamera();
    });
    m_webcamCheckTimer = makeTimer(this, m_intervals.webcamStartTimeoutMs, true);
    connect(m_webcamCheckTimer, &QTimer::timeout, this, &ExamController::onCameraCheck);
}

ExamController::~ExamController()
{
    // The process is going away: answers that could still only be resubmitted
    // by hand go where the next run replays them.
    if (m_submission == Submission::Retryable)
        queueForReplay();
}

// ------------------------------------------------------------------ helpers

bool ExamController::moveTo(ExamPhase next)
{
    if (!examPhaseMoveAllowed(m_phase, next)) {
        JsonLogger::warn(
            kComp, QStringLiteral("phaseMoveRefused"),
            {{QStringLiteral("from"), examPhaseName(m_phase)}, {QStringLiteral("to"), examPhaseName(next)}},
            m_correlationId);
        return false;
    }
    m_phase = next;
    return true;
}

qint64 ExamController::wallNow() const
{
    return m_clock->wallMs();
}

qint64 ExamController::monotonicNow() const
{
    return m_clock->monotonicMs();
}

void ExamController::security(const QString& event, const QJsonObject& data) const
{
    JsonLogger::security(event, data, m_correlationId);
}

void ExamController::sendEvent(const QString& event, const QJsonObject& data)
{
    const QString correlation = m_correlationId;
    whenAttemptKnown([this, event, data, correlation]() { m_proctoring->sendEvent(event, data, correlation); });
}

void ExamController::whenAttemptKnown(std::function<void()> send)
{
    if (m_startAnswered)
        send();
    else
        m_heldForStart.append(std::move(send));
}

void ExamController::onEventIngested(const QString& eventType, const QString& correlationId)
{
    if (m_startAnswered || eventType != ev::kExamStart || correlationId != m_correlationId)
        return;
    // Answered either way: a refused start will not become accepted by waiting.
    m_startAnswered = true;
    const QList<std::function<void()>> held = std::exchange(m_heldForStart, {});
    for (const auto& send : held)
        send();
}

void ExamController::log(int level, const QString& event, const QJsonObject& data, const QString& component) const
{
    JsonLogger::log(level, component.isEmpty() ? kComp : component, event, data, m_correlationId);
}

bool ExamController::isSubmitting() const
{
    return m_submission != Submission::NotSent && m_submission != Submission::Retryable;
}

// ------------------------------------------------------------ wiring

void ExamController::setNetworkManager(NetworkManager* networkManager)
{
    if (m_network == networkManager)
        return;
    if (m_network)
        disconnect(m_network, nullptr, this, nullptr);
    m_network = networkManager;
    if (!networkManager)
        return;
    connect(networkManager, &NetworkManager::qcmQuestionsReady, this, &ExamController::onQcmQuestionsReady);
    connect(networkManager, &NetworkManager::qcmSubmitted, this, &ExamController::onQcmSubmitted);
    connect(networkManager, &NetworkManager::examSessionStarted, this, &ExamController::onExamSessionStarted);
    connect(networkManager, &NetworkManager::examSessionFailed, this, &ExamController::onExamSessionFailed);
    connect(networkManager, &NetworkManager::forbiddenProcessesReady, this, &ExamController::onForbiddenProcessesReady);
    if (ConfigManager* config = networkManager->configManager())
        m_proctoring->setConfigManager(config);
}

void ExamController::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
}

// ------------------------------------------------------------ preparing

void ExamController::prepareExam(const QString& qcmId)
{
    JsonLogger::debug(kComp, QStringLiteral("prepareExam"),
                      {{QStringLiteral("qcmId"), qcmId},
                       {QStringLiteral("isEmpty"), qcmId.isEmpty()},
                       {QStringLiteral("length"), int(qcmId.size())}},
                      m_correlationId);
    if (isRunning()) {
        // The attempt's timers, hook and guard are live: it must finish first.
        JsonLogger::warn(kComp, QStringLiteral("prepareRefusedAttemptRunning"),
                         {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("runningExamId"), m_examId}},
                         m_correlationId);
        return;
    }
    if (m_submission == Submission::Retryable)
        queueForReplay();
    moveTo(ExamPhase::Prepared);

    // A new exam owns nothing of the previous one: not its questions, time
    // limit or answers, nor its ids (the checks below must not be reported
    // under a finished attempt), nor presence metrics measured for it.
    m_examId = qcmId;
    m_currentIndex = 0;
    m_submission = Submission::NotSent;
    m_questions = QJsonArray();
    m_questionsLoaded = false;
    m_questionsHash.clear();
    m_timeLimit = 0;
    m_remaining = 0;
    m_sessionToken.clear();
    m_correlationId.clear();
    m_attemptId.clear();
    m_proctoring->setAttemptId(QString());
    m_metricsDeferred = false;

    if (m_network)
        m_network->fetchForbiddenProcesses();
    const QList<SecurityCheck> checks = runSecurityChecks();
    emit securityCheckCompleted(checks);
    m_answers.clear();

    if (m_network) {
        JsonLogger::info(kComp, QStringLiteral("fetchQuestions"), {{QStringLiteral("qcmId"), qcmId}});
        m_network->fetchQcmQuestions(qcmId);
    } else {
        JsonLogger::warn(kComp, QStringLiteral("netUnavailableUsingDemo"), {{QStringLiteral("qcmId"), qcmId}});
        loadDemoQuestions();
    }
}

void ExamController::cancelPreparation()
{
    if (m_phase != ExamPhase::Prepared && m_phase != ExamPhase::StartPending) {
        JsonLogger::debug(kComp, QStringLiteral("cancelIgnored"), {{QStringLiteral("phase"), examPhaseName(m_phase)}},
                          m_correlationId);
        return;
    }
    JsonLogger::info(kComp, QStringLiteral("preparationCancelled"),
                     {{QStringLiteral("qcmId"), m_examId}, {QStringLiteral("phase"), examPhaseName(m_phase)}});
    moveTo(ExamPhase::Idle);
    m_examId.clear();
    m_questions = QJsonArray();
    m_answers.clear();
    m_questionsLoaded = false;
    m_metricsDeferred = false;
}

// ------------------------------------------------------------ questions

void ExamController::onQcmQuestionsReady(const QJsonArray& received)
{
    // Questions belong to the exam being prepared, once: a reply that arrives
    // during an attempt, or a second one, must not replace what is on screen.
    if (m_phase != ExamPhase::Prepared || m_questionsLoaded) {
        JsonLogger::warn(
            kComp, QStringLiteral("questionsReplyIgnored"),
            {{QStringLiteral("phase"), examPhaseName(m_phase)}, {QStringLiteral("alreadyLoaded"), m_questionsLoaded}},
            m_correlationId);
        return;
    }
    m_questions = QuestionSet::storedQuestions(received);
    m_answers = QList<int>(m_questions.size(), -1);
    m_questionsLoaded = true;
    const QList<QuestionSet::Record> problems = QuestionSet::inspect(m_questions);
    for (const QuestionSet::Record& problem : problems)
        log(problem.level, problem.event, problem.data);

    const QuestionSet::TimeLimitDecision decision = QuestionSet::resolveTimeLimit(received, m_timeLimit > 0);
    for (const QuestionSet::Record& rejected : decision.rejected)
        log(rejected.level, rejected.event, rejected.data);
    if (decision.minutes > 0) {
        setExamTimeLimit(decision.minutes);
        log(decision.applied.level, decision.applied.event, decision.applied.data);
    }
    emit examPrepared(m_questions);
}

void ExamController::loadDemoQuestions()
{
    m_questions = QuestionSet::demoQuestions();
    m_answers = QList<int>(m_questions.size(), -1);
    m_questionsLoaded = true;
    JsonLogger::debug(kComp, QStringLiteral("demoQuestionsPrepared"), {{QStringLiteral("count"), 3}}, m_correlationId);
    emit examPrepared(m_questions);
}

QString ExamController::computeQuestionsHash() const
{
    return QuestionSet::hash(m_questions);
}

void ExamController::setExamTimeLimit(int minutes)
{
    if (minutes < 0 || minutes > QuestionSet::kMaxTimeLimitMinutes) {
        JsonLogger::warn(
            kComp, QStringLiteral("timeLimitRejected"),
            {{QStringLiteral("minutes"), minutes}, {QStringLiteral("maxMinutes"), QuestionSet::kMaxTimeLimitMinutes}},
            m_correlationId);
        return;
    }
    m_timeLimit = m_remaining = minutes * 60;
    JsonLogger::debug(kComp, QStringLiteral("timeLimitSet"),
                      {{QStringLiteral("minutes"), minutes}, {QStringLiteral("seconds"), m_timeLimit}},
                      m_correlationId);
    if (m_timeLimit > 0) {
        emit timerTick(m_remaining);
        emit timeLimitChanged(m_timeLimit);
    }
}

// ------------------------------------------------------------ navigation and answers

bool ExamController::nextQuestion()
{
    if (m_currentIndex >= m_questions.size() - 1)
        return false;
    ++m_currentIndex;
    emit questionChanged(m_currentIndex);
    return true;
}

bool ExamController::previousQuestion()
{
    if (m_currentIndex <= 0)
        return false;
    --m_currentIndex;
    emit questionChanged(m_currentIndex);
    return true;
}

bool ExamController::goToQuestion(int index)
{
    if (index < 0 || index >= m_questions.size())
        return false;
    m_currentIndex = index;
    emit questionChanged(m_currentIndex);
    return true;
}

int ExamController::answerAt(int index) const
{
    return index >= 0 && index < m_answers.size() ? m_answers.at(index) : -1;
}

void ExamController::setAnswer(int index, int value)
{
    if (index < 0 || index >= m_answers.size())
        return;
    // After the finish the answers are what was submitted; a resubmission
    // must not carry answers changed after the end (a time-out above all).
    if (!isRunning()) {
        JsonLogger::warn(kComp, QStringLiteral("answerIgnoredNoAttempt"),
                         {{QStringLiteral("question"), index}, {QStringLiteral("phase"), examPhaseName(m_phase)}},
                         m_correlationId);
        return;
    }
    if (value < -1) {
        JsonLogger::warn(kComp, QStringLiteral("answerRejected"),
                         {{QStringLiteral("question"), index}, {QStringLiteral("value"), value}}, m_correlationId);
        return;
    }
    const QJsonValue question = m_questions.at(index);
    if (value > 0 && QuestionSet::isMultiple(question)) {
        const int options = qMin(QuestionSet::optionCount(question), QuestionSet::kMaxMaskOptions);
        const int allowed = options >= 31 ? INT_MAX : (1 << options) - 1;
        if ((value & ~allowed) != 0) {
            JsonLogger::warn(kComp, QStringLiteral("answerMaskTrimmed"),
                             {{QStringLiteral("question"), index},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("kept"), value & allowed}},
                             m_correlationId);
            value &= allowed;
        }
    }
    m_answers[index] = value;
    requestAnswerPhoto(index);
}

// ------------------------------------------------------------ starting

void ExamController::requestStart()
{
    if (m_phase != ExamPhase::Prepared) {
        // A second click, a start during an attempt or without a prepared exam.
        JsonLogger::warn(kComp, QStringLiteral("startIgnored"), {{QStringLiteral("phase"), examPhaseName(m_phase)}},
                         m_correlationId);
        return;
    }
    if (!m_questionsLoaded || m_questions.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("startRefusedNoQuestions"), {{QStringLiteral("qcmId"), m_examId}});
        emit examStartFailed(tr("Les questions de l'examen ne sont pas encore chargées."));
        return;
    }
    if (m_network) {
        moveTo(ExamPhase::StartPending);
        emit examStartPending();
        m_network->startExamSession(m_examId);
        return;
    }
    m_sessionToken = QStringLiteral("demo_") + newId();
    beginExam();
}

void ExamController::onExamSessionStarted(const QString& sessionToken, const QString& qcmId)
{
    const bool serverSession = !sessionToken.isEmpty() && !sessionToken.startsWith(QLatin1String("local_")) &&
                               !sessionToken.startsWith(QLatin1String("demo_"));
    if (m_phase != ExamPhase::StartPending) {
        // Cancelled meanwhile, or answered twice: this session will never be
        // used, so it must not stay open on the server.
        JsonLogger::warn(kComp, QStringLiteral("sessionReplyIgnored"),
                         {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("phase"), examPhaseName(m_phase)}},
                         m_correlationId);
        if (serverSession && m_network)
            m_network->abortExamSession(sessionToken);
        return;
    }
    if (qcmId != m_examId) {
        JsonLogger::warn(kComp, QStringLiteral("sessionStartedWrongExam"),
                         {{QStringLiteral("expected"), m_examId}, {QStringLiteral("got"), qcmId}}, m_correlationId);
        if (serverSession && m_network)
            m_network->abortExamSession(sessionToken);
        return;
    }
    m_sessionToken = sessionToken;
    beginExam();
}

void ExamController::onExamSessionFailed(const QString& error)
{
    if (m_phase != ExamPhase::StartPending) {
        JsonLogger::debug(kComp, QStringLiteral("sessionFailureIgnored"),
                          {{QStringLiteral("phase"), examPhaseName(m_phase)}}, m_correlationId);
        return;
    }
    JsonLogger::error(kComp, QStringLiteral("sessionStartFailed"), {{QStringLiteral("error"), error}}, m_correlationId);
    moveTo(ExamPhase::Prepared);
    emit examStartFailed(error);
}

void ExamController::resetAttemptState()
{
    // One controller serves every exam of the process: nothing of an earlier
    // attempt may decide anything about this one.
    m_outcome.clear();
    m_outcomeReason.clear();
    m_summarySent = false;
    m_submission = Submission::NotSent;
    m_startTs = 0;
    m_focusLossCount = 0;
    m_fullscreenExits = 0;
    m_screenshotAttempts = 0;
    m_blockedShortcuts = 0;
    m_forbiddenDetections = 0;
    m_policy.reset();
    m_reportedProcesses.clear();
    m_escalated = false;
    m_escalationReason.clear();
    m_burstSequenceId.clear();
    m_burstRemaining = m_burstTotal = m_burstIndex = 0;
    m_escalationCount = 0;
    m_burstCount = 0;
    m_captureSequence = 0;
    m_photoRequested = false;
    m_lastAnswerPhoto = 0;
    m_pendingAnswerPhotos.clear();
    m_webcamFailures = 0;
    m_photoTimer->setInterval(m_intervals.baselinePhotoMs);
}

void ExamController::beginExam()
{
    if (!moveTo(ExamPhase::Running))
        return;
    resetAttemptState();

    ProctoringClient::purgeSpool();
    m_guardApplied = m_mainWindow ? applyCaptureGuard(m_mainWindow) : false;

    m_correlationId = newId();
    m_attemptId = newId();
    m_proctoring->setAttemptId(m_attemptId);

    if (!m_focusWatcher) {
        m_focusWatcher = new FocusWatcher(this);
        connect(m_focusWatcher, &FocusWatcher::focusLost, this, &ExamController::onFocusLost);
    }
    // The watcher counts for its whole life; this attempt counts from here.
    m_focusLossBase = m_focusWatcher->focusLossCount();
    m_focusWatcher->install();

    if (ConfigManager* config = m_network ? m_network->configManager() : nullptr) {
        m_proctoring->setConfigManager(config);
        if (!config->proctoringBaseUrl().isEmpty())
            m_proctoring->setBaseUrl(config->proctoringBaseUrl());
        if (!config->proctoringKey().isEmpty())
            m_proctoring->setSigningKey(config->proctoringKey());
    }
    if (!m_proctoringOverride.isEmpty())
        m_proctoring->setBaseUrl(m_proctoringOverride);

    const QJsonObject integrity = integritySummary();
    // Whatever an earlier attempt still held goes out under its own ids first.
    const QList<std::function<void()>> earlier = std::exchange(m_heldForStart, {});
    for (const auto& send : earlier)
        send();
    // Without a reachable service no answer will come: nothing is held then.
    m_startAnswered = m_proctoring->resolveBaseUrl(m_correlationId).isEmpty();
    m_proctoring->sendEvent(ev::kExamStart,
                            {{QStringLiteral("examId"), m_examId},
                             {QStringLiteral("attemptId"), m_attemptId},
                             {QStringLiteral("sessionToken"), m_sessionToken},
                             {QStringLiteral("integrity"), integrity}},
                            m_correlationId);
    security(ev::kExamStart, {{QStringLiteral("examId"), m_examId},
                              {QStringLiteral("attemptId"), m_attemptId},
                              {QStringLiteral("corr"), m_correlationId},
                              {QStringLiteral("sessionToken"), m_sessionToken}});

    sendDeferredMetrics();

    log(JsonLogger::Info, QStringLiteral("processPolicyInForce"),
        {{QStringLiteral("version"), SystemMonitor::policyVersion()},
         {QStringLiteral("count"), SystemMonitor::policyCount()}});

    const QJsonObject guard{{QStringLiteral("examId"), m_examId},
                            {QStringLiteral("attemptId"), m_attemptId},
                            {QStringLiteral("active"), m_guardApplied},
                            {QStringLiteral("supported"), captureGuardSupported()},
                            {QStringLiteral("detail"), captureGuardDetail()}};
    security(ev::kScreenCaptureGuardStatus, guard);
    sendEvent(ev::kScreenCaptureGuardStatus, guard);

    log(JsonLogger::Info, ev::kFullscreenEnable, {});
    emit fullscreenModeRequested(true);

    if (m_timeLimit > 0) {
        m_remaining = m_timeLimit;
        m_countdownTimer->start();
    }

    if (m_photoSurveillance) {
        m_photoTimer->setInterval(m_photoIntervalMs);
        m_photoTimer->start();
    }
    m_screenTimer->start();
    const bool cameraExisted = m_photoSource != nullptr;
    initWebcam();
    // A camera made for an earlier attempt was switched off at its finish.
    if (cameraExisted)
        activateCamera();
    if (!m_photoTimer->isActive()) {
        // Without photo surveillance photos are still taken, at the baseline
        // rhythm, and never shown to the candidate.
        m_photoTimer->setInterval(m_intervals.baselinePhotoMs);
        m_photoTimer->start();
    }

    m_questionsHash = computeQuestionsHash();
    log(JsonLogger::Debug, QStringLiteral("questionsHash"),
        {{QStringLiteral("integrityHash"), m_questionsHash}, {QStringLiteral("count"), int(m_questions.size())}});
    m_startTs = wallNow();

    m_heartbeatTimer->start();
    m_rechallengeTimer->start(m_intervals.rechallengeMs);

    emit examStarted();
    emit questionChanged(m_currentIndex);
}

QJsonObject ExamController::integritySummary() const
{
    return veltra::integrity::attemptSummary();
}

// ------------------------------------------------------------ countdown and heartbeat

void ExamController::updateTimer()
{
    if (!isRunning()) {
        m_countdownTimer->stop();
        return;
    }
    if (m_remaining > 0) {
        --m_remaining;
        emit timerTick(m_remaining);
        return;
    }
    // The answers go out before anyone is told: a dialog the view opens on
    // timeExpired must not hold the submission or let the attempt run on.
    m_countdownTimer->stop();
    log(JsonLogger::Info, QStringLiteral("timeExpiredSubmitting"), {{QStringLiteral("examId"), m_examId}});
    submitAnswers();
    finishExam();
    emit timeExpired();
}

void ExamController::onHeartbeatTick()
{
    if (!isRunning() || m_sessionToken.isEmpty() || !m_network)
        return;
    m_network->sendHeartbeat(m_sessionToken, m_examId, m_countdownTimer->isActive() ? m_remaining : 0);
}

// ------------------------------------------------------------ submission

QJsonObject ExamController::anomalies() const
{
    QJsonObject out;
    if (m_policy.spikeSeen())
        out.insert(QStringLiteral("focusSpike"), true);
    if (m_fullscreenExits > 0)
        out.insert(QStringLiteral("fullscreenExitCount"), m_fullscreenExits);
    if (m_forbiddenDetections > 0)
        out.insert(QStringLiteral("forbiddenProcessDetections"), m_forbiddenDetections);
    if (m_screenshotAttempts > 0)
        out.insert(QStringLiteral("screenshotAttemptCount"), m_screenshotAttempts);
    if (m_blockedShortcuts > 0)
        out.insert(QStringLiteral("blockedShortcutCount"), m_blockedShortcuts);
    return out;
}

NetworkManager::SubmissionMeta ExamController::submissionMeta() const
{
    NetworkManager::SubmissionMeta meta;
    meta.correlationId = m_correlationId;
    meta.sessionToken = m_sessionToken;
    meta.focusLossCount = m_focusLossCount;
    meta.anomalies = anomalies();
    return meta;
}

void ExamController::submitAnswers()
{
    if (isSubmitting()) {
        JsonLogger::debug(kComp, QStringLiteral("submitIgnored"),
                          {{QStringLiteral("state"),
                            QString::fromLatin1(QMetaEnum::fromType<Submission>().valueToKey(int(m_submission)))}},
                          m_correlationId);
        return;
    }
    // Answers belong to an attempt: without one there is no correlation id to
    // recognise the reply by, and nothing the server would accept.
    if (m_correlationId.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("submitIgnoredNoAttempt"),
                         {{QStringLiteral("phase"), examPhaseName(m_phase)}});
        return;
    }
    if (!m_network) {
        m_submission = Submission::Local;
        return;
    }
    if (m_questionsHash.isEmpty())
        m_questionsHash = computeQuestionsHash();
    if (m_startTs == 0)
        m_startTs = wallNow();
    m_submission = Submission::Awaiting;
    // On disk before anything is sent: a client killed from here on loses
    // nothing, its next start replays them. The network client lets go of
    // this copy once the server took them or they joined the queue.
    if (OfflineQueue* queue = m_network->offlineQueue())
        queue->holdInFlight(replayEntry());
    // The submission closes the server session the start event binds the
    // attempt to: an attempt finished within moments of its start must not
    // let its answers overtake that event.
    QPointer<NetworkManager> network = m_network;
    whenAttemptKnown([network, examId = m_examId, answers = m_answers, hash = m_questionsHash, startTs = m_startTs,
                      meta = submissionMeta()]() {
        if (network)
            network->submitQcmAnswers(examId, answers, hash, startTs, meta);
    });
}

void ExamController::onQcmSubmitted(bool success, const QJsonObject& result)
{
    // Every submission of the process answers here, offline replays and late
    // answers of earlier attempts included: only this attempt's own, awaited
    // submission is ours to act on.
    const QString replyCorrelation = result.value(QStringLiteral("correlationId")).toString();
    if (m_submission != Submission::Awaiting || m_correlationId.isEmpty() || replyCorrelation != m_correlationId) {
        JsonLogger::debug(kComp, QStringLiteral("submissionReplyIgnored"),
                          {{QStringLiteral("awaiting"), m_submission == Submission::Awaiting},
                           {QStringLiteral("ours"), !m_correlationId.isEmpty() && replyCorrelation == m_correlationId},
                           {QStringLiteral("success"), success}},
                          m_correlationId);
        return;
    }
    if (!success) {
        JsonLogger::error(kComp, QStringLiteral("submitFailed"), {}, m_correlationId);
        // The request pipeline hands a transport failure to the offline queue
        // right after this signal; whether it did decides what the candidate
        // is told.
        const QString correlation = m_correlationId;
        QTimer::singleShot(0, this, [this, correlation]() {
            if (correlation == m_correlationId && m_submission == Submission::Awaiting)
                settleFailedSubmission();
        });
        return;
    }

    m_submission = Submission::Delivered;
    if (m_outcome.isEmpty()) {
        m_outcome = QStringLiteral("submitted");
        m_outcomeReason = QStringLiteral("user_submitted");
    }
    QStringList missing;
    for (const QString& key : {QStringLiteral("score"), QStringLiteral("percentage"), QStringLiteral("correctAnswers"),
                               QStringLiteral("totalQuestions")}) {
        if (!result.value(key).isDouble())
            missing << key;
    }
    if (!missing.isEmpty())
        JsonLogger::warn(kComp, QStringLiteral("submitResultIncomplete"),
                         {{QStringLiteral("missing"), QJsonArray::fromStringList(missing)}}, m_correlationId);
    const int score = result.value(QStringLiteral("score")).toInt();
    const double percentage = result.value(QStringLiteral("percentage")).toDouble();
    const int correct = result.value(QStringLiteral("correctAnswers")).toInt();
    const int total = result.value(QStringLiteral("totalQuestions")).toInt();
    const int timeSpent = result.value(QStringLiteral("timeSpent")).toInt();
    JsonLogger::info(kComp, QStringLiteral("submitSuccess"),
                     {{QStringLiteral("score"), score},
                      {QStringLiteral("percentage"), percentage},
                      {QStringLiteral("correctAnswers"), correct},
                      {QStringLiteral("totalQuestions"), total}},
                     m_correlationId);
    const QString message = tr("Examen terminé\n\nScore: %1/%2\nPourcentage: %3%\nRéponses correctes: %4/%5\n\n"
                               "Les résultats détaillés seront disponibles sous peu.")
                                .arg(score)
                                .arg(total)
                                .arg(QString::number(percentage, 'f', 1))
                                .arg(correct)
                                .arg(total);
    emit examResultsReceived({{QStringLiteral("score"), score},
                              {QStringLiteral("totalQuestions"), total},
                              {QStringLiteral("percentage"), percentage},
                              {QStringLiteral("correctAnswers"), correct},
                              {QStringLiteral("timeSpent"), timeSpent}});
    emit answersSubmitted(true, message);
    emit examFinished();
}

void ExamController::settleFailedSubmission()
{
    bool queued = false;
    if (OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr) {
        const QList<OfflineEntry> entries = queue->entries();
        for (const OfflineEntry& entry : entries) {
            if (entry.payload.value(QStringLiteral("correlationId")).toString() == m_correlationId) {
                queued = true;
                break;
            }
        }
    }
    if (queued) {
        // Safe on disk and replayed by the client: sending it live as well
        // would only race the replay.
        m_submission = Submission::Queued;
        JsonLogger::warn(kComp, QStringLiteral("submissionQueuedOffline"), {{QStringLiteral("examId"), m_examId}},
                         m_correlationId);
        emit answersSubmitted(true, tr("Le serveur est injoignable pour le moment. Vos réponses sont enregistrées "
                                       "sur ce poste et seront envoyées automatiquement dès le retour de la "
                                       "connexion."));
        return;
    }
    m_submission = Submission::Retryable;
    emit answersSubmitted(false, tr("Erreur lors de la soumission de l'examen. Veuillez réessayer."));
}

// The same entry the request pipeline queues for a transport failure.
OfflineEntry ExamController::replayEntry() const
{
    QJsonObject payload =
        QJsonDocument::fromJson(NetworkManager::buildSubmissionPayload(m_answers, m_questionsHash, m_startTs,
                                                                       submissionMeta(), 1, 0, wallNow()))
            .object();
    payload.remove(QStringLiteral("sessionToken"));
    payload.insert(QStringLiteral("examId"), m_examId);
    return {QStringLiteral("qcm_submission"), payload, wallNow()};
}

void ExamController::queueForReplay()
{
    OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr;
    if (!queue || m_correlationId.isEmpty())
        return;
    queue->enqueue(replayEntry());
    queue->releaseInFlight(m_correlationId);
    m_submission = Submission::Queued;
    JsonLogger::warn(kComp, QStringLiteral("submissionQueuedOnLeave"),
                     {{QStringLiteral("examId"), m_examId}, {QStringLiteral("queueSize"), queue->size()}},
                     m_correlationId);
}

// ------------------------------------------------------------ finishing

void ExamController::finishExam()
{
    if (!isRunning() && m_phase != ExamPhase::Finished) {
        JsonLogger::debug(kComp, QStringLiteral("finishIgnoredNoAttempt"),
                          {{QStringLiteral("phase"), examPhaseName(m_phase)}}, m_correlationId);
        return;
    }
    if (isRunning())
        moveTo(ExamPhase::Finished);
    if (m_focusWatcher)
        m_focusWatcher->remove();

    if (m_outcome.isEmpty()) {
        if (isSubmitting()) {
            m_outcome = QStringLiteral("submitted");
            m_outcomeReason = QStringLiteral("auto_submitted_finish");
        } else if (m_policy.spikeSeen() || m_forbiddenDetections > 0) {
            m_outcome = QStringLiteral("forced");
            m_outcomeReason = QStringLiteral("security_compromised");
        } else {
            m_outcome = QStringLiteral("aborted");
            m_outcomeReason = QStringLiteral("finish_without_submission");
        }
    }

    const qint64 endTs = wallNow();
    const qint64 duration = m_startTs < 1 ? 0 : endTs - m_startTs;
    if (!m_summarySent) {
        sendEvent(ev::kExamAttemptSummary, {{QStringLiteral("examId"), m_examId},
                                            {QStringLiteral("attemptId"), m_attemptId},
                                            {QStringLiteral("correlationId"), m_correlationId},
                                            {QStringLiteral("startTs"), double(m_startTs)},
                                            {QStringLiteral("endTs"), double(endTs)},
                                            {QStringLiteral("durationMs"), double(duration)},
                                            {QStringLiteral("focusLossCount"), m_focusLossCount},
                                            {QStringLiteral("fullscreenExitCount"), m_fullscreenExits},
                                            {QStringLiteral("forbiddenProcessDetections"), m_forbiddenDetections},
                                            {QStringLiteral("screenshotAttemptCount"), m_screenshotAttempts},
                                            {QStringLiteral("blockedShortcutCount"), m_blockedShortcuts},
                                            {QStringLiteral("escalationCount"), m_escalationCount},
                                            {QStringLiteral("burstCount"), m_burstCount},
                                            {QStringLiteral("suppressedFocusLoss"), m_policy.suppressed()},
                                            {QStringLiteral("outcome"), m_outcome},
                                            {QStringLiteral("outcomeReason"), m_outcomeReason}});
        m_summarySent = true;
    }
    sendEvent(ev::kExamFinish, {{QStringLiteral("examId"), m_examId},
                                {QStringLiteral("attemptId"), m_attemptId},
                                {QStringLiteral("focusLossCount"), m_focusLossCount},
                                {QStringLiteral("outcome"), m_outcome},
                                {QStringLiteral("outcomeReason"), m_outcomeReason}});
    security(ev::kExamFinish, {{QStringLiteral("examId"), m_examId},
                               {QStringLiteral("attemptId"), m_attemptId},
                               {QStringLiteral("focusLossCount"), m_focusLossCount},
                               {QStringLiteral("fullscreenExitCount"), m_fullscreenExits},
                               {QStringLiteral("forbiddenProcessDetections"), m_forbiddenDetections},
                               {QStringLiteral("outcome"), m_outcome},
                               {QStringLiteral("outcomeReason"), m_outcomeReason},
                               {QStringLiteral("suppressedFocusLoss"), m_policy.suppressed()}});

    if (m_network && !m_answers.isEmpty() && !isSubmitting()) {
        log(JsonLogger::Info, QStringLiteral("autoSubmitOnFinish"),
            {{QStringLiteral("integrityHash"), m_questionsHash}});
        submitAnswers();
        if (m_outcome == QLatin1String("aborted")) {
            m_outcome = QStringLiteral("forced");
            m_outcomeReason = QStringLiteral("auto_submit_post_finish");
        }
    }

    emit fullscreenModeRequested(false);
    stopAttemptTimers();
    ProctoringClient::purgeSpool();
    if (m_guardApplied && m_mainWindow) {
        removeCaptureGuard(m_mainWindow);
        m_guardApplied = false;
    }
    log(JsonLogger::Info, QStringLiteral("examFinished"),
        {{QStringLiteral("examId"), m_examId}, {QStringLiteral("focusLossCount"), m_focusLossCount}});
}

void ExamController::stopAttemptTimers()
{
    m_countdownTimer->stop();
    m_photoTimer->stop();
    m_screenTimer->stop();
    m_webcamRetryTimer->stop();
    m_webcamCheckTimer->stop();
    if (m_photoSource)
        m_photoSource->deactivate();
    m_burstTimer->stop();
    m_deescalationTimer->stop();
    m_heartbeatTimer->stop();
    m_rechallengeTimer->stop();
    // The next attempt starts at the baseline, not escalated for an old reason.
    m_escalated = false;
    m_escalationReason.clear();
    m_burstRemaining = 0;
    m_burstSequenceId.clear();
}
