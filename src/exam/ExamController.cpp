// Lifecycle of an attempt: preparation, session, start, countdown,
// heartbeat, answers, submission and finish.
#include "exam/ExamController.h"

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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <climits>
#include <memory>
#include <utility>

namespace ev = veltra::proctoring;

namespace {

// Component name on this file's log records, and the one log() falls back to when its caller
// passes an empty component.
const QString kComp = QStringLiteral("exam");

// A random UUID without braces. It makes each attempt's correlation and attempt ids and the token
// of a session started without a network.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// Delegates with default-constructed seams, so the machine's clocks are used and every other seam
// is left at its default.
ExamController::ExamController(QObject* parent) : ExamController(ExamSeams(), parent) {}

// A seam without a clock falls back to the system clock. The first ExamAttempt has serial 0 and no
// exam; prepareExam replaces it with a numbered one.
ExamController::ExamController(const ExamSeams& seams, QObject* parent)
    : QObject(parent)
    , m_clock(seams.clock ? seams.clock : &ExamClock::system())
    , m_intervals(seams.intervals)
    , m_proctoringOverride(seams.proctoringBaseUrl)
    , m_proctoring(new ProctoringClient(this))
    , m_attempt(std::make_unique<ExamAttempt>())
    , m_captures(new CaptureScheduler(m_clock, seams.intervals, seams.makePhotoSource, this))
    , m_processWatch(new ProcessWatch(seams.intervals.processCheckMs, seams.listProcesses, this))
{
    // Registered so SecurityCheck values and lists can travel through queued signal connections
    // and QVariant.
    qRegisterMetaType<SecurityCheck>();
    qRegisterMetaType<QList<SecurityCheck>>();

    // Only the event type and correlation id are passed on; the third argument of the signal is
    // dropped here.
    connect(m_proctoring, &ProctoringClient::eventIngested, this,
            [this](const QString& eventType, const QString& correlationId, bool) {
                onEventIngested(eventType, correlationId);
            });

    connect(m_processWatch, &ProcessWatch::due, this, &ExamController::onProcessCheckTick);

    // Precise, because updateTimer aims each tick a few milliseconds past a second boundary, and a
    // coarse timer could land before it.
    m_countdownTimer = makeExamTimer(this, m_intervals.countdownTickMs);
    m_countdownTimer->setTimerType(Qt::PreciseTimer);
    connect(m_countdownTimer, &QTimer::timeout, this, &ExamController::updateTimer);
    m_heartbeatTimer = makeExamTimer(this, m_intervals.heartbeatMs);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &ExamController::onHeartbeatTick);
    m_rechallengeTimer = makeExamTimer(this, m_intervals.rechallengeMs);
    connect(m_rechallengeTimer, &QTimer::timeout, this, &ExamController::onRechallengeTick);
    // Every JPEG the scheduler encodes, with its file name, metadata and correlation id, goes
    // straight to upload().
    connect(m_captures, &CaptureScheduler::captured, this, &ExamController::upload);
    connect(m_captures, &CaptureScheduler::photoTaken, this, &ExamController::photoTaken);
    // A camera that keeps failing reaches the view as a signal and the proctoring service as an
    // event carrying the failure count.
    connect(m_captures, &CaptureScheduler::cameraUnavailable, this, [this](int failures) {
        emit webcamInitializationFailed();
        sendEvent(ev::kWebcamUnavailable, {{QStringLiteral("attempts"), failures}});
    });
    m_supervisionTimer = makeExamTimer(this, m_intervals.supervisionPollMs);
    connect(m_supervisionTimer, &QTimer::timeout, this, &ExamController::onSupervisionTick);
}

ExamController::~ExamController()
{
    // The process is going away: answers that could still only be resubmitted
    // by hand go where the next run replays them.
    if (m_attempt->submission == Submission::Retryable)
        queueForReplay();
}

// ------------------------------------------------------------------ helpers

bool ExamController::moveTo(ExamPhase next)
{
    // Refusals are logged with both phase names and reported as false. beginExam stops on it; the
    // other callers here go on whatever the answer.
    if (!examPhaseMoveAllowed(m_phase, next)) {
        JsonLogger::warn(
            kComp, QStringLiteral("phaseMoveRefused"),
            {{QStringLiteral("from"), examPhaseName(m_phase)}, {QStringLiteral("to"), examPhaseName(next)}},
            m_attempt->correlationId);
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
    JsonLogger::security(event, data, m_attempt->correlationId);
}

void ExamController::sendEvent(const QString& event, const QJsonObject& data)
{
    // The correlation id is read now, so a send released later still carries the id of the attempt
    // that asked for it, even if m_attempt has been replaced by then.
    const QString correlation = m_attempt->correlationId;
    whenAttemptKnown([this, event, data, correlation]() { m_proctoring->sendEvent(event, data, correlation); });
}

void ExamController::sendHeldReport(const QString& event, const QJsonObject& data)
{
    const QString correlation = m_attempt->correlationId;
    // Written now: a kill while the start is still unanswered must not lose it.
    const QString key = m_proctoring->holdReport(event, data, correlation);
    whenAttemptKnown([this, key, event, data, correlation]() {
        if (key.isEmpty())
            m_proctoring->sendEvent(event, data, correlation);
        else
            m_proctoring->sendHeldReport(key);
    });
}

void ExamController::resendHeldReports()
{
    // Account, base URL and signing key are set first, so held reports are resent to the right
    // place under the right account.
    configureProctoring();
    m_proctoring->resendHeldReports();
}

void ExamController::whenAttemptKnown(std::function<void()> send)
{
    // Until the service has answered this attempt's exam start, sends wait in m_heldForStart in
    // the order they were asked for.
    if (m_startAnswered)
        send();
    else
        m_heldForStart.append(std::move(send));
}

void ExamController::onEventIngested(const QString& eventType, const QString& correlationId)
{
    // Only the ingestion of the current attempt's exam start opens the gate, and only once. Other
    // events and other correlation ids change nothing.
    if (m_startAnswered || eventType != ev::kExamStart || correlationId != m_attempt->correlationId)
        return;
    // Answered either way: a refused start will not become accepted by waiting.
    m_startAnswered = true;
    // The list is emptied before the sends run, so nothing a send does can change the list being
    // walked. Any later whenAttemptKnown sends at once, because the flag is already set.
    const QList<std::function<void()>> held = std::exchange(m_heldForStart, {});
    for (const auto& send : held)
        send();
}

void ExamController::log(int level, const QString& event, const QJsonObject& data, const QString& component) const
{
    // An empty component means this file's own.
    JsonLogger::log(level, component.isEmpty() ? kComp : component, event, data, m_attempt->correlationId);
}

bool ExamController::isSubmitting() const
{
    // NotSent and Retryable are the two states in which a hand-in can still happen. Awaiting,
    // Delivered, Queued, Refused and Local all count as already submitting.
    return m_attempt->submission != Submission::NotSent && m_attempt->submission != Submission::Retryable;
}

// ------------------------------------------------------------ wiring

void ExamController::setNetworkManager(NetworkManager* networkManager)
{
    // The same manager again is ignored, so its signals are never connected twice.
    if (m_network == networkManager)
        return;
    // Every connection from the old manager to this controller is cut before the new one is wired.
    if (m_network)
        disconnect(m_network, nullptr, this, nullptr);
    m_network = networkManager;
    // A null manager leaves the controller with no network: demo questions and demo sessions from
    // then on.
    if (!networkManager)
        return;
    connect(networkManager, &NetworkManager::qcmQuestionsReceived, this, &ExamController::onQuestionsReceived);
    connect(networkManager, &NetworkManager::qcmSubmitted, this, &ExamController::onQcmSubmitted);
    connect(networkManager, &NetworkManager::examSessionStarted, this, &ExamController::onExamSessionStarted);
    connect(networkManager, &NetworkManager::examSessionFailed, this, &ExamController::onExamSessionFailed);
    connect(networkManager, &NetworkManager::forbiddenProcessesReady, this, &ExamController::onForbiddenProcessesReady);
    connect(networkManager, &NetworkManager::supervisionReady, this, &ExamController::onSupervisionReady);
    connect(networkManager, &NetworkManager::integrityPolicyReceived, this, &ExamController::onIntegrityPolicyReceived);
    connect(networkManager, &NetworkManager::replayDue, this, &ExamController::resendHeldReports);
    if (ConfigManager* config = networkManager->configManager())
        m_proctoring->setConfigManager(config);
    // Built after the sign-in (as the main window does): what an earlier run
    // left on disk goes out now.
    if (!networkManager->authToken().isEmpty())
        resendHeldReports();
}

// The scheduler needs the window too, for its screenshots.
void ExamController::setMainWindow(QWidget* window)
{
    m_mainWindow = window;
    m_captures->setMainWindow(window);
}

// ------------------------------------------------------------ preparing

void ExamController::prepareExam(const QString& qcmId)
{
    JsonLogger::debug(kComp, QStringLiteral("prepareExam"),
                      {{QStringLiteral("qcmId"), qcmId},
                       {QStringLiteral("isEmpty"), qcmId.isEmpty()},
                       {QStringLiteral("length"), int(qcmId.size())}},
                      m_attempt->correlationId);
    // Preparing would replace m_attempt under the live attempt's timers, focus watcher and capture
    // guard.
    if (isRunning()) {
        // The attempt's timers, hook and guard are live: it must finish first.
        JsonLogger::warn(kComp, QStringLiteral("prepareRefusedAttemptRunning"),
                         {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("runningExamId"), m_attempt->examId}},
                         m_attempt->correlationId);
        return;
    }
    // Answers that could only be resubmitted by hand are queued before the attempt holding them is
    // dropped.
    if (m_attempt->submission == Submission::Retryable)
        queueForReplay();
    moveTo(ExamPhase::Prepared);

    // A new exam owns nothing of the previous one: not its questions, time
    // limit, answers or counters, nor its ids (the checks below must not be
    // reported under a finished attempt), nor presence metrics measured for it.
    m_attempt = std::make_unique<ExamAttempt>(++m_lastSerial, qcmId);
    m_captures->forget();
    // Until beginExam sets fresh ids, nothing is reported under the finished attempt's id.
    m_proctoring->setAttemptId(QString());

    // The forbidden-process list and the integrity policy are asked for before the local checks
    // run.
    if (m_network) {
        m_network->fetchForbiddenProcesses();
        m_network->fetchIntegrityPolicy(qcmId);
    }
    // The checks run synchronously and their results reach the view before the questions are even
    // requested.
    const QList<SecurityCheck> checks = runSecurityChecks();
    emit securityCheckCompleted(checks);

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
    // Only a preparation, or a start still waiting for the server, can be cancelled.
    if (m_phase != ExamPhase::Prepared && m_phase != ExamPhase::StartPending) {
        JsonLogger::debug(kComp, QStringLiteral("cancelIgnored"), {{QStringLiteral("phase"), examPhaseName(m_phase)}},
                          m_attempt->correlationId);
        return;
    }
    JsonLogger::info(kComp, QStringLiteral("preparationCancelled"),
                     {{QStringLiteral("qcmId"), m_attempt->examId}, {QStringLiteral("phase"), examPhaseName(m_phase)}});
    moveTo(ExamPhase::Idle);
    // A fresh serial-0 attempt with no exam. A session reply arriving after this finds the phase
    // Idle, so onExamSessionStarted closes it.
    m_attempt = std::make_unique<ExamAttempt>();
}

// ------------------------------------------------------------ questions

void ExamController::onQuestionsReceived(const QString& qcmId, const QJsonArray& received)
{
    // Leave exam A, open exam B while A's list is on its way: A's answer must
    // not become B's questions.
    if (m_phase != ExamPhase::Prepared || qcmId != m_attempt->examId) {
        // A reply for another exam, or one arriving outside preparation, is logged and dropped.
        JsonLogger::debug(kComp, QStringLiteral("questionsReplyForeign"),
                          {{QStringLiteral("qcmId"), qcmId},
                           {QStringLiteral("preparedExamId"), m_attempt->examId},
                           {QStringLiteral("phase"), examPhaseName(m_phase)}},
                          m_attempt->correlationId);
        return;
    }
    onQcmQuestionsReady(received);
}

void ExamController::onQcmQuestionsReady(const QJsonArray& received)
{
    // Questions belong to the exam being prepared, once: a reply that arrives
    // during an attempt, or a second one, must not replace what is on screen.
    if (m_phase != ExamPhase::Prepared || m_attempt->questionsLoaded) {
        JsonLogger::warn(kComp, QStringLiteral("questionsReplyIgnored"),
                         {{QStringLiteral("phase"), examPhaseName(m_phase)},
                          {QStringLiteral("alreadyLoaded"), m_attempt->questionsLoaded}},
                         m_attempt->correlationId);
        return;
    }
    // From here on, only the stored form of the received questions is used.
    const QJsonArray questions = QuestionSet::storedQuestions(received);
    // A multiple-answer mask is an int: a question with more options than its
    // bits could never be answered as the candidate sees it.
    for (int i = 0; i < questions.size(); ++i) {
        const QJsonValue question = questions.at(i);
        if (QuestionSet::isMultiple(question) && QuestionSet::optionCount(question) > QuestionSet::kMaxMaskOptions) {
            JsonLogger::error(kComp, QStringLiteral("questionsRefusedTooManyOptions"),
                              {{QStringLiteral("qcmId"), m_attempt->examId},
                               {QStringLiteral("question"), i},
                               {QStringLiteral("options"), QuestionSet::optionCount(question)},
                               {QStringLiteral("maxOptions"), QuestionSet::kMaxMaskOptions}},
                              m_attempt->correlationId);
            // Marked loaded with no questions, so a later reply cannot load them and requestStart
            // refuses the start.
            m_attempt->questionsLoaded = true;
            // An empty list first, so the view shows nothing before the refusal arrives.
            emit examPrepared(QJsonArray());
            emit examStartFailed(tr("Cet examen ne peut pas être passé sur ce poste : une question propose plus de "
                                    "%1 réponses. Signalez-le à votre établissement.")
                                     .arg(QuestionSet::kMaxMaskOptions));
            return;
        }
    }
    m_attempt->questions = questions;
    // One slot per question, each at -1, the value answerAt also returns for an index out of
    // range.
    m_attempt->answers = QList<int>(questions.size(), -1);
    m_attempt->questionsLoaded = true;
    // Problems found in the questions are only logged; the exam still loads.
    const QList<QuestionSet::Record> problems = QuestionSet::inspect(m_attempt->questions);
    for (const QuestionSet::Record& problem : problems)
        log(problem.level, problem.event, problem.data);

    // Told whether a limit is already set, so the decision can weigh the reply's limit against it.
    const QuestionSet::TimeLimitDecision decision =
        QuestionSet::resolveTimeLimit(received, m_attempt->countdown.hasLimit());
    for (const QuestionSet::Record& rejected : decision.rejected)
        log(rejected.level, rejected.event, rejected.data);
    // A decision of 0 minutes leaves the current limit as it is.
    if (decision.minutes > 0) {
        setExamTimeLimit(decision.minutes);
        log(decision.applied.level, decision.applied.event, decision.applied.data);
    }
    emit examPrepared(m_attempt->questions);
}

void ExamController::loadDemoQuestions()
{
    // Without a network the built-in questions are used, with the same unanswered slots and emit
    // as a server reply.
    m_attempt->questions = QuestionSet::demoQuestions();
    m_attempt->answers = QList<int>(m_attempt->questions.size(), -1);
    m_attempt->questionsLoaded = true;
    JsonLogger::debug(kComp, QStringLiteral("demoQuestionsPrepared"), {{QStringLiteral("count"), 3}},
                      m_attempt->correlationId);
    emit examPrepared(m_attempt->questions);
}

QString ExamController::computeQuestionsHash() const
{
    // Taken when the attempt begins, so it covers exactly the questions the candidate answers.
    return QuestionSet::hash(m_attempt->questions);
}

void ExamController::setExamTimeLimit(int minutes)
{
    // Negative values and values above the maximum are rejected with a log, and the limit stays as
    // it was.
    if (minutes < 0 || minutes > QuestionSet::kMaxTimeLimitMinutes) {
        JsonLogger::warn(
            kComp, QStringLiteral("timeLimitRejected"),
            {{QStringLiteral("minutes"), minutes}, {QStringLiteral("maxMinutes"), QuestionSet::kMaxTimeLimitMinutes}},
            m_attempt->correlationId);
        return;
    }
    // The deadline is fixed when the attempt starts, as the server's is.
    if (m_attempt->countdown.isStarted()) {
        JsonLogger::warn(
            kComp, QStringLiteral("timeLimitChangeIgnored"),
            {{QStringLiteral("minutes"), minutes}, {QStringLiteral("seconds"), m_attempt->countdown.limitSeconds()}},
            m_attempt->correlationId);
        return;
    }
    // The limit is kept in seconds, e.g. 45 minutes becomes 2700.
    m_attempt->countdown.setLimit(minutes * 60);
    const int seconds = m_attempt->countdown.limitSeconds();
    JsonLogger::debug(kComp, QStringLiteral("timeLimitSet"),
                      {{QStringLiteral("minutes"), minutes}, {QStringLiteral("seconds"), seconds}},
                      m_attempt->correlationId);
    // The view shows the full limit at once; a limit of 0 emits nothing.
    if (seconds > 0) {
        emit timerTick(seconds);
        emit timeLimitChanged(seconds);
    }
}

// ------------------------------------------------------------ navigation and answers

bool ExamController::nextQuestion()
{
    // Stops at the last question. With no questions, size() - 1 is -1, so index 0 also returns
    // false.
    if (m_attempt->currentIndex >= m_attempt->questions.size() - 1)
        return false;
    ++m_attempt->currentIndex;
    emit questionChanged(m_attempt->currentIndex);
    return true;
}

bool ExamController::previousQuestion()
{
    // Already at the first question: nothing moves and nothing is emitted.
    if (m_attempt->currentIndex <= 0)
        return false;
    --m_attempt->currentIndex;
    emit questionChanged(m_attempt->currentIndex);
    return true;
}

bool ExamController::goToQuestion(int index)
{
    // Out-of-range indexes are refused without changing the current question.
    if (index < 0 || index >= m_attempt->questions.size())
        return false;
    m_attempt->currentIndex = index;
    emit questionChanged(m_attempt->currentIndex);
    return true;
}

int ExamController::answerAt(int index) const
{
    // Any index outside the answers list reads as -1, the same as unanswered.
    return index >= 0 && index < m_attempt->answers.size() ? m_attempt->answers.at(index) : -1;
}

void ExamController::setAnswer(int index, int value)
{
    // Out-of-range indexes are dropped silently; only later refusals are logged.
    if (index < 0 || index >= m_attempt->answers.size())
        return;
    // After the hand-in the answers are what was submitted: a resubmission
    // must carry them unchanged (after a time-out above all).
    if (!isRunning() || m_attempt->handIn) {
        JsonLogger::warn(kComp, QStringLiteral("answerIgnoredNoAttempt"),
                         {{QStringLiteral("question"), index},
                          {QStringLiteral("phase"), examPhaseName(m_phase)},
                          {QStringLiteral("handedIn"), bool(m_attempt->handIn)}},
                         m_attempt->correlationId);
        return;
    }
    // -1 clears an answer; any lower value is refused and the stored answer stays as it was.
    if (value < -1) {
        JsonLogger::warn(kComp, QStringLiteral("answerRejected"),
                         {{QStringLiteral("question"), index}, {QStringLiteral("value"), value}},
                         m_attempt->correlationId);
        return;
    }
    const QJsonValue question = m_attempt->questions.at(index);
    // A multiple-choice answer is a bit mask with one bit per option, capped at the mask's maximum
    // option count.
    if (value > 0 && QuestionSet::isMultiple(question)) {
        const int options = qMin(QuestionSet::optionCount(question), QuestionSet::kMaxMaskOptions);
        // For example, 4 options allow 15 (binary 1111), so a value of 21 (10101) is trimmed to 5.
        // From 31 options on, INT_MAX avoids shifting into the sign bit.
        const int allowed = options >= 31 ? INT_MAX : (1 << options) - 1;
        if ((value & ~allowed) != 0) {
            JsonLogger::warn(kComp, QStringLiteral("answerMaskTrimmed"),
                             {{QStringLiteral("question"), index},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("kept"), value & allowed}},
                             m_attempt->correlationId);
            value &= allowed;
        }
    }
    m_attempt->answers[index] = value;
    // Written to the journal before the answer photo is asked for.
    journalAnswers();
    requestAnswerPhoto(index);
}

// ------------------------------------------------------------ starting

void ExamController::requestStart()
{
    // Only a prepared exam can start, so a second click while StartPending is ignored.
    if (m_phase != ExamPhase::Prepared) {
        // A second click, a start during an attempt or without a prepared exam.
        JsonLogger::warn(kComp, QStringLiteral("startIgnored"), {{QStringLiteral("phase"), examPhaseName(m_phase)}},
                         m_attempt->correlationId);
        return;
    }
    if (!m_attempt->questionsLoaded || m_attempt->questions.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("startRefusedNoQuestions"),
                         {{QStringLiteral("qcmId"), m_attempt->examId}});
        emit examStartFailed(tr("Les questions de l'examen ne sont pas encore chargées."));
        return;
    }
    // With a network the start waits for the server; onExamSessionStarted or onExamSessionFailed
    // carries it on.
    if (m_network) {
        moveTo(ExamPhase::StartPending);
        emit examStartPending();
        m_network->startExamSession(m_attempt->examId);
        return;
    }
    // No server session exists, so a local token is made and the attempt begins at once.
    m_attempt->sessionToken = QStringLiteral("demo_") + newId();
    beginExam();
}

void ExamController::onExamSessionStarted(const QString& sessionToken, const QString& qcmId)
{
    // Tokens prefixed local_ or demo_ have no server session to close.
    const bool serverSession = !sessionToken.isEmpty() && !sessionToken.startsWith(QLatin1String("local_")) &&
                               !sessionToken.startsWith(QLatin1String("demo_"));
    // The phase check comes first: any reply outside StartPending is dropped, and its server
    // session is aborted.
    if (m_phase != ExamPhase::StartPending) {
        // Cancelled meanwhile, or answered twice: this session will never be
        // used, so it must not stay open on the server.
        JsonLogger::warn(kComp, QStringLiteral("sessionReplyIgnored"),
                         {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("phase"), examPhaseName(m_phase)}},
                         m_attempt->correlationId);
        if (serverSession && m_network)
            m_network->abortExamSession(sessionToken);
        return;
    }
    // A session for another exam is aborted, and the phase stays StartPending for the right one.
    if (qcmId != m_attempt->examId) {
        JsonLogger::warn(kComp, QStringLiteral("sessionStartedWrongExam"),
                         {{QStringLiteral("expected"), m_attempt->examId}, {QStringLiteral("got"), qcmId}},
                         m_attempt->correlationId);
        if (serverSession && m_network)
            m_network->abortExamSession(sessionToken);
        return;
    }
    m_attempt->sessionToken = sessionToken;
    beginExam();
}

void ExamController::onExamSessionFailed(const QString& error)
{
    if (m_phase != ExamPhase::StartPending) {
        JsonLogger::debug(kComp, QStringLiteral("sessionFailureIgnored"),
                          {{QStringLiteral("phase"), examPhaseName(m_phase)}}, m_attempt->correlationId);
        return;
    }
    JsonLogger::error(kComp, QStringLiteral("sessionStartFailed"), {{QStringLiteral("error"), error}},
                      m_attempt->correlationId);
    // Back to Prepared, so requestStart accepts another try.
    moveTo(ExamPhase::Prepared);
    emit examStartFailed(error);
}

void ExamController::beginExam()
{
    // A refused move leaves everything untouched.
    if (!moveTo(ExamPhase::Running))
        return;
    ProctoringClient::purgeSpool();
    // Without a main window no guard is applied, so finishExam has nothing to remove.
    m_guardApplied = m_mainWindow ? applyCaptureGuard(m_mainWindow) : false;

    // Fresh ids for every attempt, set before anything is sent or held under them.
    m_attempt->correlationId = newId();
    m_attempt->attemptId = newId();
    m_proctoring->setAttemptId(m_attempt->attemptId);

    if (!m_focusWatcher) {
        m_focusWatcher = new FocusWatcher(this);
        connect(m_focusWatcher, &FocusWatcher::focusLost, this, &ExamController::onFocusLost);
    }
    // The watcher counts for its whole life; this attempt counts from here.
    m_attempt->focusLossBase = m_focusWatcher->focusLossCount();
    m_focusWatcher->install();
    startWorkstationWatch();

    // Configured before the base URL is resolved below, so that answer reflects this attempt's
    // settings.
    configureProctoring();

    const QJsonObject integrity = integritySummary();
    // Whatever an earlier attempt still held goes out under its own ids first.
    const QList<std::function<void()>> earlier = std::exchange(m_heldForStart, {});
    for (const auto& send : earlier)
        send();
    // Without a reachable service no answer will come: nothing is held then.
    m_startAnswered = m_proctoring->resolveBaseUrl(m_attempt->correlationId).isEmpty();
    // Sent directly rather than held: its ingestion is what releases the held sends.
    m_proctoring->sendEvent(ev::kExamStart,
                            {{QStringLiteral("examId"), m_attempt->examId},
                             {QStringLiteral("attemptId"), m_attempt->attemptId},
                             {QStringLiteral("sessionToken"), m_attempt->sessionToken},
                             {QStringLiteral("integrity"), integrity}},
                            m_attempt->correlationId);
    security(ev::kExamStart, {{QStringLiteral("examId"), m_attempt->examId},
                              {QStringLiteral("attemptId"), m_attempt->attemptId},
                              {QStringLiteral("corr"), m_attempt->correlationId},
                              {QStringLiteral("sessionToken"), m_attempt->sessionToken}});

    sendDeferredMetrics();
    // Needs the phase Running and the attempt id, both of which are set by now.
    holdStandInReports();

    log(JsonLogger::Info, QStringLiteral("processPolicyInForce"),
        {{QStringLiteral("version"), SystemMonitor::policyVersion()},
         {QStringLiteral("count"), SystemMonitor::policyCount()}});

    const QJsonObject guard{{QStringLiteral("examId"), m_attempt->examId},
                            {QStringLiteral("attemptId"), m_attempt->attemptId},
                            {QStringLiteral("active"), m_guardApplied},
                            {QStringLiteral("supported"), captureGuardSupported()},
                            {QStringLiteral("detail"), captureGuardDetail()}};
    security(ev::kScreenCaptureGuardStatus, guard);
    sendEvent(ev::kScreenCaptureGuardStatus, guard);

    log(JsonLogger::Info, ev::kFullscreenEnable, {});
    emit fullscreenModeRequested(true);

    // Taken before the countdown starts, so the deadline and elapsedSeconds share the same origin.
    m_attempt->startMonoMs = monotonicNow();
    if (m_attempt->countdown.hasLimit()) {
        m_attempt->countdown.start(m_attempt->startMonoMs);
        startCountdown();
    }

    // Only after the ids exist, since the scheduler stamps captures with them.
    m_captures->begin(m_attempt->attemptId, m_attempt->correlationId);

    m_attempt->questionsHash = computeQuestionsHash();
    log(JsonLogger::Debug, QStringLiteral("questionsHash"),
        {{QStringLiteral("integrityHash"), m_attempt->questionsHash},
         {QStringLiteral("count"), int(m_attempt->questions.size())}});
    // Wall time for the server and the reports; durations are still measured on the monotonic
    // clock.
    m_attempt->startTs = wallNow();

    m_heartbeatTimer->start();
    m_supervisionTimer->start();
    // The interval is passed again explicitly on each start.
    m_rechallengeTimer->start(m_intervals.rechallengeMs);
    journalAnswers();

    emit examStarted();
    // Moves the view to the current question, 0 for a new attempt.
    emit questionChanged(m_attempt->currentIndex);
}

namespace {

// One source for the whole process, shared by every controller; setIntegritySource replaces it.
std::function<QJsonObject()>& integritySource()
{
    static std::function<QJsonObject()> source;
    return source;
}

} // namespace

void ExamController::setIntegritySource(std::function<QJsonObject()> source)
{
    integritySource() = std::move(source);
}

// Runs both at start and before a resend, so the service always sees the current account and
// configuration.
void ExamController::configureProctoring()
{
    // Reports are held under the account that signs them.
    const qint64 account = m_network ? m_network->accountId() : 0;
    // With no network, or an account id of 0 or below, the account is left empty.
    m_proctoring->setAccount(account > 0 ? QString::number(account) : QString());
    if (ConfigManager* config = m_network ? m_network->configManager() : nullptr) {
        m_proctoring->setConfigManager(config);
        if (!config->proctoringBaseUrl().isEmpty())
            m_proctoring->setBaseUrl(config->proctoringBaseUrl());
        if (!config->proctoringKey().isEmpty())
            m_proctoring->setSigningKey(config->proctoringKey());
    }
    // Applied last, so a base URL from the seams wins over the configured one.
    if (!m_proctoringOverride.isEmpty())
        m_proctoring->setBaseUrl(m_proctoringOverride);
}

QJsonObject ExamController::integritySummary() const
{
    // Without a source the exam start carries an empty integrity object.
    return integritySource() ? integritySource()() : QJsonObject();
}

// ------------------------------------------------------------ countdown and heartbeat

void ExamController::updateTimer()
{
    // The timer stops itself when there is no running attempt, no started countdown, or the
    // countdown is paused.
    if (!isRunning() || !m_attempt->countdown.isStarted() || m_attempt->countdown.isPaused()) {
        m_countdownTimer->stop();
        return;
    }
    const qint64 now = monotonicNow();
    const int remaining = m_attempt->countdown.remainingSeconds(now);
    // Emitted only when the value changes, because several ticks can fall within one second.
    if (remaining != m_attempt->lastTickShown) {
        m_attempt->lastTickShown = remaining;
        emit timerTick(remaining);
    }
    if (!m_attempt->countdown.expired(now)) {
        // Ticks land just after each second changes, so that the display and
        // the expiry follow the deadline rather than the count of ticks.
        m_countdownTimer->start(qMin(m_intervals.countdownTickMs, m_attempt->countdown.msUntilNextSecond(now) + 5));
        return;
    }
    // The answers go out before anyone is told: a dialog the view opens on
    // timeExpired must not hold the submission or let the attempt run on.
    m_countdownTimer->stop();
    log(JsonLogger::Info, QStringLiteral("timeExpiredSubmitting"), {{QStringLiteral("examId"), m_attempt->examId}});
    // Submitting first means finishExam normally finds the attempt submitting, records it as
    // submitted and skips its own auto-submit.
    submitAnswers();
    finishExam();
    emit timeExpired();
}

int ExamController::remainingSeconds() const
{
    return m_attempt->countdown.remainingSeconds(monotonicNow());
}

void ExamController::startCountdown()
{
    // Without a limit no countdown timer runs.
    if (!m_attempt->countdown.hasLimit())
        return;
    // Set to the value already on screen, so the first tick emits only once the remaining time
    // actually changes.
    m_attempt->lastTickShown = m_attempt->countdown.remainingSeconds(monotonicNow());
    m_countdownTimer->start(
        qMin(m_intervals.countdownTickMs, m_attempt->countdown.msUntilNextSecond(monotonicNow()) + 5));
}

void ExamController::onHeartbeatTick()
{
    // Only a running attempt with a session token and a network sends heartbeats.
    if (!isRunning() || m_attempt->sessionToken.isEmpty() || !m_network)
        return;
    // 0 is sent as the remaining time when no countdown is running.
    m_network->sendHeartbeat(m_attempt->sessionToken, m_attempt->examId,
                             m_attempt->countdown.isStarted() && !m_attempt->countdown.isPaused() ? remainingSeconds()
                                                                                                  : 0);
    // Keeps the time spent of the copy on disk within one heartbeat of the truth.
    journalAnswers();
    holdStandInReports();
}

// ------------------------------------------------------------ finishing

QJsonObject ExamController::summaryReport(const QString& outcome, const QString& reason, qint64 endTs) const
{
    // A startTs below 1 means the attempt never started, so its duration is 0.
    const qint64 durationMs = m_attempt->startTs < 1 ? 0 : endTs - m_attempt->startTs;
    return {{QStringLiteral("examId"), m_attempt->examId},
            {QStringLiteral("attemptId"), m_attempt->attemptId},
            {QStringLiteral("correlationId"), m_attempt->correlationId},
            {QStringLiteral("startTs"), double(m_attempt->startTs)},
            {QStringLiteral("endTs"), double(endTs)},
            {QStringLiteral("durationMs"), double(durationMs)},
            {QStringLiteral("focusLossCount"), m_attempt->focusLossCount},
            {QStringLiteral("fullscreenExitCount"), m_attempt->fullscreenExits},
            {QStringLiteral("forbiddenProcessDetections"), m_attempt->forbiddenDetections},
            {QStringLiteral("screenshotAttemptCount"), m_attempt->screenshotAttempts},
            {QStringLiteral("blockedShortcutCount"), m_attempt->blockedShortcuts},
            {QStringLiteral("escalationCount"), m_captures->escalationCount()},
            {QStringLiteral("burstCount"), m_captures->burstCount()},
            {QStringLiteral("suppressedFocusLoss"), m_attempt->policy.suppressed()},
            {QStringLiteral("outcome"), outcome},
            {QStringLiteral("outcomeReason"), reason}};
}

// The finish event carries ids, the focus-loss count and the outcome only; the full counters go in
// the summary.
QJsonObject ExamController::finishReport(const QString& outcome, const QString& reason) const
{
    return {{QStringLiteral("examId"), m_attempt->examId},
            {QStringLiteral("attemptId"), m_attempt->attemptId},
            {QStringLiteral("focusLossCount"), m_attempt->focusLossCount},
            {QStringLiteral("outcome"), outcome},
            {QStringLiteral("outcomeReason"), reason}};
}

void ExamController::holdStandInReports()
{
    // Should this client die before the attempt's end (killed, crashed, a
    // power cut), the next start sends these: the attempt still gets its end.
    if (!isRunning() || m_attempt->attemptId.isEmpty())
        return;
    const QString outcome = QStringLiteral("aborted");
    const QString reason = QStringLiteral("client_lost");
    // Both reports carry outcome aborted with reason client_lost and the current wall time as
    // their end.
    m_proctoring->holdStandIn(ev::kExamAttemptSummary, summaryReport(outcome, reason, wallNow()),
                              m_attempt->correlationId);
    m_proctoring->holdStandIn(ev::kExamFinish, finishReport(outcome, reason), m_attempt->correlationId);
}

void ExamController::finishExam()
{
    // A second call while Finished still sends the finish report again; any other phase is
    // ignored.
    if (!isRunning() && m_phase != ExamPhase::Finished) {
        JsonLogger::debug(kComp, QStringLiteral("finishIgnoredNoAttempt"),
                          {{QStringLiteral("phase"), examPhaseName(m_phase)}}, m_attempt->correlationId);
        return;
    }
    if (isRunning())
        moveTo(ExamPhase::Finished);
    // The watcher stays for the next attempt; only its hook comes off.
    if (m_focusWatcher)
        m_focusWatcher->remove();
    stopWorkstationWatch();

    // The outcome is decided once: submitted, forced on a spike or a forbidden process, otherwise
    // aborted.
    if (m_attempt->outcome.isEmpty()) {
        if (isSubmitting()) {
            m_attempt->outcome = QStringLiteral("submitted");
            m_attempt->outcomeReason = QStringLiteral("auto_submitted_finish");
        } else if (m_attempt->policy.spikeSeen() || m_attempt->forbiddenDetections > 0) {
            m_attempt->outcome = QStringLiteral("forced");
            m_attempt->outcomeReason = QStringLiteral("security_compromised");
        } else {
            m_attempt->outcome = QStringLiteral("aborted");
            m_attempt->outcomeReason = QStringLiteral("finish_without_submission");
        }
    }

    // One summary per attempt, whereas a finish report goes out on every call.
    if (!m_attempt->summarySent) {
        sendHeldReport(ev::kExamAttemptSummary, summaryReport(m_attempt->outcome, m_attempt->outcomeReason, wallNow()));
        m_attempt->summarySent = true;
    }
    sendHeldReport(ev::kExamFinish, finishReport(m_attempt->outcome, m_attempt->outcomeReason));
    security(ev::kExamFinish, {{QStringLiteral("examId"), m_attempt->examId},
                               {QStringLiteral("attemptId"), m_attempt->attemptId},
                               {QStringLiteral("focusLossCount"), m_attempt->focusLossCount},
                               {QStringLiteral("fullscreenExitCount"), m_attempt->fullscreenExits},
                               {QStringLiteral("forbiddenProcessDetections"), m_attempt->forbiddenDetections},
                               {QStringLiteral("outcome"), m_attempt->outcome},
                               {QStringLiteral("outcomeReason"), m_attempt->outcomeReason},
                               {QStringLiteral("suppressedFocusLoss"), m_attempt->policy.suppressed()}});

    // Only when there are answers, a network and no hand-in yet, e.g. an attempt ended without the
    // candidate submitting.
    if (m_network && !m_attempt->answers.isEmpty() && !isSubmitting()) {
        log(JsonLogger::Info, QStringLiteral("autoSubmitOnFinish"),
            {{QStringLiteral("integrityHash"), m_attempt->questionsHash}});
        submitAnswers();
        // Only the stored outcome changes here; the reports sent above keep the outcome they were
        // built with.
        if (m_attempt->outcome == QLatin1String("aborted")) {
            m_attempt->outcome = QStringLiteral("forced");
            m_attempt->outcomeReason = QStringLiteral("auto_submit_post_finish");
        }
    }

    emit fullscreenModeRequested(false);
    stopAttemptTimers();
    ProctoringClient::purgeSpool();
    // Removed only if this attempt applied it, and the flag is cleared so a second finish does not
    // remove it again.
    if (m_guardApplied && m_mainWindow) {
        removeCaptureGuard(m_mainWindow);
        m_guardApplied = false;
    }
    log(JsonLogger::Info, QStringLiteral("examFinished"),
        {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("focusLossCount"), m_attempt->focusLossCount}});
}

// The countdown, captures, heartbeat, supervision and rechallenge all stop together;
// m_captures->end() also switches the camera off.
void ExamController::stopAttemptTimers()
{
    m_countdownTimer->stop();
    m_captures->end();
    m_heartbeatTimer->stop();
    m_supervisionTimer->stop();
    m_rechallengeTimer->stop();
}
