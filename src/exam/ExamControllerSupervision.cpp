// Supervision seen from a running attempt: the supervisor's messages and a
// forced end, learnt by asking the server on a short timer of its own.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QDateTime>
#include <QTimer>

namespace ev = veltra::proctoring;

namespace {

// Component name under which endBySupervisor() writes its warning record.
const QString kComp = QStringLiteral("exam");

// Empty tokens and tokens beginning with "local_" or "demo_" count as having no server session, so
// supervision is never polled for them: "demo_x" gives false.
bool serverSession(const QString& token)
{
    return !token.isEmpty() && !token.startsWith(QLatin1String("local_")) && !token.startsWith(QLatin1String("demo_"));
}

} // namespace

void ExamController::onSupervisionTick()
{
    // One question at a time: a slow server is not asked again meanwhile.
    if (!isRunning() || !m_network || !serverSession(m_attempt->sessionToken) || m_attempt->supervisionInFlight)
        return;
    // The flag is set before the request goes out and is cleared only in onSupervisionReady() for
    // the same token.
    m_attempt->supervisionInFlight = true;
    m_network->fetchSupervision(m_attempt->sessionToken);
}

void ExamController::onSupervisionReady(const QString& sessionToken, const QJsonObject& answer)
{
    // An answer for any other session token is dropped without touching the in-flight flag of the
    // current attempt.
    if (sessionToken.isEmpty() || sessionToken != m_attempt->sessionToken)
        return;
    // Cleared before the running check, so an answer that arrives after the attempt stopped still
    // releases the flag.
    m_attempt->supervisionInFlight = false;
    if (!isRunning() || answer.isEmpty())
        return;

    // Collects every valid id in the answer, repeats included, so messages already shown are
    // acknowledged again too.
    QList<qint64> shown;
    const QJsonArray messages = answer.value(QStringLiteral("messages")).toArray();
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        // A missing or non-numeric id reads as 0, and it is skipped together with negative ids.
        const qint64 id = message.value(QStringLiteral("id")).toInteger(0);
        if (id < 1)
            continue;
        shown.append(id);
        // Offered again until acknowledged: shown once all the same.
        if (m_attempt->shownMessages.contains(id))
            continue;
        m_attempt->shownMessages.insert(id);
        const QString sender = message.value(QStringLiteral("sender")).toString();
        const QString text = message.value(QStringLiteral("message")).toString();
        // A sent_at that is not ISO text gives an invalid QDateTime, which is still emitted.
        const QDateTime sentAt =
            QDateTime::fromString(message.value(QStringLiteral("sent_at")).toString(), Qt::ISODate);
        // The record names the message, not its text: the server keeps that.
        const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                               {QStringLiteral("attemptId"), m_attempt->attemptId},
                               {QStringLiteral("messageId"), id},
                               {QStringLiteral("sender"), sender.left(200)},
                               {QStringLiteral("sentAt"), message.value(QStringLiteral("sent_at")).toString().left(40)},
                               {QStringLiteral("length"), int(text.size())}};
        // The same data goes to security() and sendEvent(): sender capped at 200 characters,
        // sentAt at 40, and length counting the text's UTF-16 units.
        security(ev::kSupervisorMessageShown, data);
        sendEvent(ev::kSupervisorMessageShown, data);
        emit supervisorMessageReceived(id, sender, text, sentAt);
    }
    // Acknowledges only when at least one valid id came in, using the original session token.
    if (!shown.isEmpty())
        m_network->acknowledgeSupervisorMessages(sessionToken, shown);

    // Checked after the loop, so any messages in the same answer are emitted before the attempt
    // ends.
    if (answer.value(QStringLiteral("status")).toString() == QLatin1String("ended"))
        endBySupervisor(answer.value(QStringLiteral("ended_by")).toString());
}

void ExamController::endBySupervisor(const QString& supervisor)
{
    // Returns at once when the attempt is not running.
    if (!isRunning())
        return;
    // Whitespace is collapsed and the name capped at 200 characters; a blank name falls back to
    // the translated default.
    const QString name = supervisor.simplified().left(200);
    m_attempt->endedBy = name.isEmpty() ? tr("le surveillant") : name;
    const QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                           {QStringLiteral("attemptId"), m_attempt->attemptId},
                           {QStringLiteral("supervisor"), m_attempt->endedBy}};
    JsonLogger::warn(kComp, QStringLiteral("attemptEndedBySupervisor"), data, m_attempt->correlationId);
    m_attempt->outcome = QStringLiteral("forced");
    // With a blank name the reason reads "ended_by_supervisor:le surveillant".
    m_attempt->outcomeReason = QStringLiteral("ended_by_supervisor:") + m_attempt->endedBy;
    // Answers are submitted before finishExam() is called, and the signal is emitted only after
    // both.
    submitAnswers();
    finishExam();
    emit examEndedBySupervisor(m_attempt->endedBy);
}
