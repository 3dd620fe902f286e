// Focus losses, infractions, reports from the lockdown layer, key presses,
// presence re-checks and presence metrics.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "exam/PhotoSource.h"
#include "platform/Platform.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QTimer>

namespace ev = veltra::proctoring;

namespace {

// Executable name of the program that holds the desktop's foreground now;
// empty when the system cannot tell.
QString foregroundProgram()
{
    veltra::platform::ProcessEntry entry;
    if (!veltra::platform::current().foregroundProcess(entry))
        return QString();
    return QString::fromStdString(entry.name);
}

} // namespace

void ExamController::onFocusLost(int count)
{
    // The watcher counts for its whole life; the attempt counts from its start.
    m_attempt->focusLossCount = count >= m_attempt->focusLossBase ? count - m_attempt->focusLossBase : count;
    const InfractionPolicy::FocusLoss loss = m_attempt->policy.focusLost(monotonicNow());
    if (loss.spikeDetected) {
        security(ev::kFocusSpikeDetected, {{QStringLiteral("examId"), m_attempt->examId},
                                           {QStringLiteral("lossesIn2Min"), loss.lossesInWindow}});
        sendEvent(ev::kFocusSpikeDetected, {{QStringLiteral("examId"), m_attempt->examId},
                                            {QStringLiteral("lossesIn2Min"), loss.lossesInWindow},
                                            {QStringLiteral("attemptId"), m_attempt->attemptId}});
    }
    emit focusLossCountUpdated(m_attempt->focusLossCount);

    // Who took the focus tells a notification from a cheat.
    const QString takenBy = foregroundProgram();
    security(ev::kFocusLost, {{QStringLiteral("examId"), m_attempt->examId},
                              {QStringLiteral("count"), m_attempt->focusLossCount},
                              {QStringLiteral("suppressed"), loss.suppressed},
                              {QStringLiteral("debounced"), loss.debounced},
                              {QStringLiteral("takenBy"), takenBy}});
    if (loss.debounced)
        return;
    sendEvent(ev::kFocusLost, {{QStringLiteral("examId"), m_attempt->examId},
                               {QStringLiteral("attemptId"), m_attempt->attemptId},
                               {QStringLiteral("count"), m_attempt->focusLossCount},
                               {QStringLiteral("takenBy"), takenBy}});
    escalateCapture(QStringLiteral("focus_lost"));
    registerInfraction(QStringLiteral("focus"), QString::number(m_attempt->focusLossCount));
}

void ExamController::registerInfraction(const QString& kind, const QString& detail)
{
    countInfraction(kind, detail, monotonicNow());
}

void ExamController::countInfraction(const QString& kind, const QString& detail, qint64 atMs)
{
    if (!isRunning() || m_attempt->policy.terminated())
        return;
    const InfractionPolicy::Infraction verdict = m_attempt->policy.registerInfraction(kind, atMs);
    switch (verdict.action) {
    case InfractionPolicy::Action::Ignored:
    case InfractionPolicy::Action::Counted:
        return;
    case InfractionPolicy::Action::Coalesced:
        JsonLogger::debug(QStringLiteral("security"), QStringLiteral("infraction_coalesced"),
                          {{QStringLiteral("kind"), kind},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("sinceMs"), double(verdict.sinceMs)},
                           {QStringLiteral("count"), verdict.count}});
        return;
    case InfractionPolicy::Action::Warning: {
        const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                               {QStringLiteral("attemptId"), m_attempt->attemptId},
                               {QStringLiteral("kind"), kind},
                               {QStringLiteral("detail"), detail},
                               {QStringLiteral("count"), verdict.count},
                               {QStringLiteral("remaining"), InfractionPolicy::kWarningRemaining}};
        security(ev::kInfractionWarning, data);
        sendEvent(ev::kInfractionWarning, data);
        emit infractionWarning(verdict.count, InfractionPolicy::kWarningRemaining);
        return;
    }
    case InfractionPolicy::Action::Terminate:
        terminateForInfractions(verdict.count, kind, detail);
        return;
    }
}

void ExamController::terminateForInfractions(int count, const QString& kind, const QString& detail)
{
    const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                           {QStringLiteral("attemptId"), m_attempt->attemptId},
                           {QStringLiteral("kind"), kind},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("count"), count},
                           {QStringLiteral("limit"), InfractionPolicy::kTerminateAt}};
    security(ev::kExamTerminatedInfractions, data);
    sendEvent(ev::kExamTerminatedInfractions, data);
    m_attempt->outcome = QStringLiteral("forced");
    m_attempt->outcomeReason = QStringLiteral("infractions_exceeded:") + kind;
    submitAnswers();
    finishExam();
    emit examTerminatedForInfractions(count, kind);
}

// Shortcut and screenshot reports come from inside the low-level keyboard
// hook. Windows drops a hook whose callback blocks, and a warning dialog or
// the end of the attempt would do exactly that: the work is posted to the
// event loop. The time is taken now, when the key was pressed.
void ExamController::reportBlockedShortcut(const QString& method)
{
    if (!isRunning())
        return;
    const qint64 at = monotonicNow();
    const QString attempt = m_attempt->attemptId;
    QMetaObject::invokeMethod(
        this,
        [this, method, at, attempt]() {
            if (attempt == m_attempt->attemptId)
                handleBlockedShortcut(method, at);
        },
        Qt::QueuedConnection);
}

void ExamController::reportScreenshotAttempt(const QString& method)
{
    if (!isRunning())
        return;
    const QString attempt = m_attempt->attemptId;
    QMetaObject::invokeMethod(
        this,
        [this, method, attempt]() {
            if (attempt == m_attempt->attemptId)
                handleScreenshotAttempt(method);
        },
        Qt::QueuedConnection);
}

void ExamController::handleBlockedShortcut(const QString& method, qint64 atMs)
{
    if (!isRunning())
        return;
    ++m_attempt->blockedShortcuts;
    const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                           {QStringLiteral("attemptId"), m_attempt->attemptId},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("count"), m_attempt->blockedShortcuts}};
    security(ev::kKeyComboBlocked, data);
    sendEvent(ev::kKeyComboBlocked, data);
    countInfraction(QStringLiteral("shortcut"), method, atMs);
}

void ExamController::handleScreenshotAttempt(const QString& method)
{
    if (!isRunning())
        return;
    ++m_attempt->screenshotAttempts;
    const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                           {QStringLiteral("attemptId"), m_attempt->attemptId},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("count"), m_attempt->screenshotAttempts}};
    security(ev::kScreenshotDetected, data);
    sendEvent(ev::kScreenshotDetected, data);
    escalateCapture(QStringLiteral("screenshot_detected"));
}

void ExamController::reportFullscreenExit()
{
    if (!isRunning())
        return;
    ++m_attempt->fullscreenExits;
    security(ev::kFullscreenUnexpectedExit,
             {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("count"), m_attempt->fullscreenExits}});
    sendEvent(ev::kFullscreenUnexpectedExit, {{QStringLiteral("examId"), m_attempt->examId},
                                              {QStringLiteral("count"), m_attempt->fullscreenExits},
                                              {QStringLiteral("attemptId"), m_attempt->attemptId}});
}

void ExamController::onKeyPressed(int key, const QString& text)
{
    if (!isRunning())
        return;
    sendEvent(ev::kKeyPress, {{QStringLiteral("examId"), m_attempt->examId},
                              {QStringLiteral("attemptId"), m_attempt->attemptId},
                              {QStringLiteral("key"), key},
                              {QStringLiteral("text"), text.left(4)}});
}

// ------------------------------------------------------------ presence re-check

void ExamController::onRechallengeTick()
{
    if (m_phase != ExamPhase::Running)
        return;
    m_rechallengeTimer->stop();
    moveTo(ExamPhase::Recheck);
    m_attempt->countdown.pause(monotonicNow());
    m_countdownTimer->stop();
    // The presence check opens the webcam itself; on a workstation with one
    // camera our own capture must let go of it meanwhile.
    m_captures->pause();
    security(QStringLiteral("rechallenge_triggered"), {{QStringLiteral("examId"), m_attempt->examId},
                                                       {QStringLiteral("attemptId"), m_attempt->attemptId},
                                                       {QStringLiteral("remainingTime"), remainingSeconds()}});
    emit rechallengeRequired();
}

void ExamController::markRechallengePassed()
{
    if (m_phase != ExamPhase::Recheck)
        return;
    moveTo(ExamPhase::Running);
    // Without a time limit no countdown ran: starting one would expire the attempt at once.
    m_attempt->countdown.resume(monotonicNow());
    if (m_attempt->countdown.isStarted() && !m_countdownTimer->isActive())
        startCountdown();
    m_rechallengeTimer->start(m_intervals.rechallengeMs);
    m_captures->resume();
    security(QStringLiteral("rechallenge_passed"),
             {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("attemptId"), m_attempt->attemptId}});
    emit rechallengePassed();
}

void ExamController::markRechallengeFailed()
{
    if (m_phase != ExamPhase::Recheck)
        return;
    security(QStringLiteral("rechallenge_failed"),
             {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("attemptId"), m_attempt->attemptId}});
    m_attempt->outcome = QStringLiteral("aborted");
    m_attempt->outcomeReason = QStringLiteral("rechallenge_failed");
    emit rechallengeFailed();
    finishExam();
}

void ExamController::reportHumanValidationMetrics(int blinks, double microMotion)
{
    if (isRunning() && !m_attempt->attemptId.isEmpty() && !m_attempt->correlationId.isEmpty()) {
        m_attempt->metricsDeferred = false;
        const QJsonObject data{{QStringLiteral("attemptId"), m_attempt->attemptId},
                               {QStringLiteral("examId"), m_attempt->examId},
                               {QStringLiteral("blink_count"), blinks},
                               {QStringLiteral("micro_motion_score"), QString::number(microMotion, 'f', 5)}};
        sendEvent(ev::kHumanValidationMetrics, data);
        JsonLogger::info(QStringLiteral("human_validation"), QStringLiteral("metricsSent"), data,
                         m_attempt->correlationId);
        return;
    }
    m_attempt->deferredBlinks = blinks;
    m_attempt->deferredMicroMotion = microMotion;
    m_attempt->metricsDeferred = true;
    JsonLogger::debug(QStringLiteral("human_validation"), QStringLiteral("metricsDeferredUntilStart"),
                      {{QStringLiteral("blink"), blinks}, {QStringLiteral("microMotion"), microMotion}},
                      m_attempt->correlationId);
}

void ExamController::sendDeferredMetrics()
{
    if (m_attempt->metricsDeferred)
        reportHumanValidationMetrics(m_attempt->deferredBlinks, m_attempt->deferredMicroMotion);
}
