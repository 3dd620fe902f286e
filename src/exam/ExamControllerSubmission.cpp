// The hand-in of an attempt: the frozen submission, its reply, the offline
// queue and the in-flight file, the journal of answers, and what happens
// when the window closes mid-attempt.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"
#include "proctoring/ProctoringClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace {

const QString kComp = QStringLiteral("exam");

} // namespace

// ------------------------------------------------------------ submission

QJsonObject ExamController::anomalies() const
{
    QJsonObject out;
    if (m_attempt->policy.spikeSeen())
        out.insert(QStringLiteral("focusSpike"), true);
    if (m_attempt->fullscreenExits > 0)
        out.insert(QStringLiteral("fullscreenExitCount"), m_attempt->fullscreenExits);
    if (m_attempt->forbiddenDetections > 0)
        out.insert(QStringLiteral("forbiddenProcessDetections"), m_attempt->forbiddenDetections);
    if (m_attempt->screenshotAttempts > 0)
        out.insert(QStringLiteral("screenshotAttemptCount"), m_attempt->screenshotAttempts);
    if (m_attempt->blockedShortcuts > 0)
        out.insert(QStringLiteral("blockedShortcutCount"), m_attempt->blockedShortcuts);
    return out;
}

NetworkManager::SubmissionMeta ExamController::submissionMeta() const
{
    NetworkManager::SubmissionMeta meta;
    meta.correlationId = m_attempt->correlationId;
    meta.sessionToken = m_attempt->sessionToken;
    meta.focusLossCount = m_attempt->focusLossCount;
    meta.anomalies = anomalies();
    return meta;
}

void ExamController::submitAnswers()
{
    if (isSubmitting()) {
        JsonLogger::debug(kComp, QStringLiteral("submitIgnored"),
                          {{QStringLiteral("state"), ExamSubmission::name(m_attempt->submission)}},
                          m_attempt->correlationId);
        return;
    }
    // Answers belong to an attempt: without one there is no correlation id to
    // recognise the reply by, and nothing the server would accept.
    if (m_attempt->correlationId.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("submitIgnoredNoAttempt"),
                         {{QStringLiteral("phase"), examPhaseName(m_phase)}});
        return;
    }
    if (!m_network) {
        m_attempt->submission = Submission::Local;
        return;
    }
    if (m_attempt->questionsHash.isEmpty())
        m_attempt->questionsHash = computeQuestionsHash();
    if (m_attempt->startTs == 0)
        m_attempt->startTs = wallNow();
    // Frozen at the first hand-in: "Réessayer l'envoi" sends the same answers
    // with the same time spent, however long after.
    if (!m_attempt->handIn)
        m_attempt->handIn = currentHandIn();
    m_attempt->submission = Submission::Awaiting;
    // On disk before anything is sent: a client killed from here on loses
    // nothing, its next start replays them. The network client lets go of
    // this copy once the server took them or they joined the queue.
    if (OfflineQueue* queue = m_network->offlineQueue())
        queue->holdInFlight(NetworkManager::offlineEntry(*m_attempt->handIn, wallNow()));
    // The submission closes the server session the start event binds the
    // attempt to: an attempt finished within moments of its start must not
    // let its answers overtake that event.
    QPointer<NetworkManager> network = m_network;
    whenAttemptKnown([network, handIn = *m_attempt->handIn]() {
        if (network)
            network->submitHandIn(handIn);
    });
}

void ExamController::onQcmSubmitted(bool success, const QJsonObject& result)
{
    // Every submission of the process answers here, offline replays and late
    // answers of earlier attempts included: only this attempt's own, awaited
    // submission is ours to act on.
    const QString replyCorrelation = result.value(QStringLiteral("correlationId")).toString();
    if (m_attempt->submission != Submission::Awaiting || m_attempt->correlationId.isEmpty() ||
        replyCorrelation != m_attempt->correlationId) {
        JsonLogger::debug(kComp, QStringLiteral("submissionReplyIgnored"),
                          {{QStringLiteral("awaiting"), m_attempt->submission == Submission::Awaiting},
                           {QStringLiteral("ours"),
                            !m_attempt->correlationId.isEmpty() && replyCorrelation == m_attempt->correlationId},
                           {QStringLiteral("success"), success}},
                          m_attempt->correlationId);
        return;
    }
    if (!success) {
        JsonLogger::error(kComp, QStringLiteral("submitFailed"), {}, m_attempt->correlationId);
        // The request pipeline hands a transport failure to the offline queue
        // right after this signal; whether it did decides what the candidate
        // is told.
        const int status = result.value(QStringLiteral("httpStatus")).toInt();
        // The server read them and said no (a closed session, a conflict):
        // asking again cannot change its mind. Throttling, time-outs and an
        // expired sign-in can.
        const bool permanent = status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
        const quint64 serial = m_attempt->serial;
        QTimer::singleShot(0, this, [this, serial, permanent]() {
            if (serial == m_attempt->serial && m_attempt->submission == Submission::Awaiting)
                settleFailedSubmission(permanent);
        });
        return;
    }

    m_attempt->submission = Submission::Delivered;
    if (m_attempt->outcome.isEmpty()) {
        m_attempt->outcome = QStringLiteral("submitted");
        m_attempt->outcomeReason = QStringLiteral("user_submitted");
    }
    QStringList missing;
    for (const QString& key : {QStringLiteral("score"), QStringLiteral("percentage"), QStringLiteral("correctAnswers"),
                               QStringLiteral("totalQuestions")}) {
        if (!result.value(key).isDouble())
            missing << key;
    }
    if (!missing.isEmpty())
        JsonLogger::warn(kComp, QStringLiteral("submitResultIncomplete"),
                         {{QStringLiteral("missing"), QJsonArray::fromStringList(missing)}}, m_attempt->correlationId);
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
                     m_attempt->correlationId);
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

void ExamController::settleFailedSubmission(bool permanent)
{
    bool queued = false;
    if (OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr) {
        const QList<OfflineEntry> entries = queue->entries();
        for (const OfflineEntry& entry : entries) {
            if (entry.payload.value(QStringLiteral("correlationId")).toString() == m_attempt->correlationId) {
                queued = true;
                break;
            }
        }
    }
    if (queued) {
        // Safe on disk and replayed by the client: sending it live as well
        // would only race the replay.
        m_attempt->submission = Submission::Queued;
        JsonLogger::warn(kComp, QStringLiteral("submissionQueuedOffline"),
                         {{QStringLiteral("examId"), m_attempt->examId}}, m_attempt->correlationId);
        emit answersSubmitted(true, tr("Le serveur est injoignable pour le moment. Vos réponses sont enregistrées "
                                       "sur ce poste et seront envoyées automatiquement dès le retour de la "
                                       "connexion."));
        return;
    }
    if (permanent && !m_attempt->endedBy.isEmpty()) {
        // A session a supervisor ended takes one hand-in: the server holds
        // it already, or holds nothing more for this attempt. Replaying this
        // one would only be refused again.
        if (OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr)
            queue->releaseInFlight(m_attempt->correlationId);
        m_attempt->submission = Submission::Refused;
        JsonLogger::warn(kComp, QStringLiteral("handInRefusedAfterForcedEnd"),
                         {{QStringLiteral("examId"), m_attempt->examId},
                          {QStringLiteral("answers"), int(m_attempt->answers.size())}},
                         m_attempt->correlationId);
        emit answersSubmitted(false, tr("Le serveur n'a pas accepté vos réponses après la fin de l'examen."));
        return;
    }
    if (permanent) {
        // Sending them again would be refused again: they are kept on this
        // workstation for whoever can settle it, and the candidate can leave.
        queueForReplay();
        m_attempt->submission = Submission::Refused;
        emit answersSubmitted(false, tr("Le serveur a refusé vos réponses. Elles restent enregistrées sur ce poste ; "
                                        "signalez-le à votre surveillant. Vous pouvez revenir à la liste des "
                                        "examens."));
        return;
    }
    m_attempt->submission = Submission::Retryable;
    emit answersSubmitted(false, tr("Erreur lors de la soumission de l'examen. Veuillez réessayer."));
}

void ExamController::queueForReplay()
{
    OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr;
    if (!queue || m_attempt->correlationId.isEmpty())
        return;
    if (!m_attempt->handIn)
        m_attempt->handIn = currentHandIn();
    queue->enqueue(NetworkManager::offlineEntry(*m_attempt->handIn, wallNow()));
    queue->releaseInFlight(m_attempt->correlationId);
    m_attempt->submission = Submission::Queued;
    JsonLogger::warn(kComp, QStringLiteral("submissionQueuedOnLeave"),
                     {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("queueSize"), queue->size()}},
                     m_attempt->correlationId);
}

NetworkManager::HandIn ExamController::currentHandIn() const
{
    NetworkManager::HandIn handIn;
    handIn.qcmId = m_attempt->examId;
    handIn.answers = m_attempt->answers;
    handIn.integrityHash = m_attempt->questionsHash.isEmpty() ? computeQuestionsHash() : m_attempt->questionsHash;
    handIn.examStartTs = m_attempt->startTs;
    handIn.timeSpent = m_attempt->elapsedSeconds(monotonicNow());
    handIn.meta = submissionMeta();
    return handIn;
}

void ExamController::journalAnswers()
{
    // Each answer reaches the disk as it is chosen: after a kill or a power
    // loss the next start hands these in as the attempt's submission. The
    // hand-in replaces this copy under the same correlation id.
    OfflineQueue* queue = m_network ? m_network->offlineQueue() : nullptr;
    if (!queue || !isRunning() || m_attempt->handIn || m_attempt->correlationId.isEmpty())
        return;
    queue->holdInFlight(NetworkManager::offlineEntry(currentHandIn(), wallNow()));
}

// ------------------------------------------------------------ closing the window

void ExamController::abandonAttempt()
{
    switch (m_phase) {
    case ExamPhase::Prepared:
    case ExamPhase::StartPending:
        JsonLogger::info(
            kComp, QStringLiteral("closeDuringPreparation"),
            {{QStringLiteral("qcmId"), m_attempt->examId}, {QStringLiteral("phase"), examPhaseName(m_phase)}});
        cancelPreparation();
        return;
    case ExamPhase::Running:
    case ExamPhase::Recheck:
        // What "End task" sends: the answers given so far are the attempt's
        // final submission, and the service learns how it ended.
        JsonLogger::warn(
            kComp, QStringLiteral("attemptAbandonedOnClose"),
            {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("phase"), examPhaseName(m_phase)}},
            m_attempt->correlationId);
        if (m_attempt->outcome.isEmpty()) {
            m_attempt->outcome = QStringLiteral("aborted");
            m_attempt->outcomeReason = QStringLiteral("window_closed");
        }
        submitAnswers();
        finishExam();
        return;
    case ExamPhase::Finished:
        if (m_attempt->submission == Submission::Awaiting)
            JsonLogger::info(kComp, QStringLiteral("closeDuringSubmission"),
                             {{QStringLiteral("examId"), m_attempt->examId}}, m_attempt->correlationId);
        else if (m_attempt->submission == Submission::Retryable)
            queueForReplay();
        return;
    case ExamPhase::Idle:
        return;
    }
}

void ExamController::settle(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    const auto busy = [this]() {
        return m_attempt->submission == Submission::Awaiting || m_proctoring->pendingRequests() > 0 ||
               !m_heldForStart.isEmpty();
    };
    while (busy() && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    JsonLogger::info(kComp, QStringLiteral("settledBeforeExit"),
                     {{QStringLiteral("waitedMs"), double(waited.elapsed())},
                      {QStringLiteral("submission"), ExamSubmission::name(m_attempt->submission)},
                      {QStringLiteral("pendingReports"), m_proctoring->pendingRequests()}},
                     m_attempt->correlationId);
}
