#pragma once

#include "exam/ExamCountdown.h"
#include "exam/InfractionPolicy.h"
#include "exam/IntegrityPolicy.h"
#include "net/NetworkManager.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonArray>
#include <QObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ExamSubmission {
Q_NAMESPACE
// Where the candidate's answers are.
enum class State {
    NotSent,
    Awaiting,  // sent, the reply is on its way
    Delivered, // the server accepted them
    Queued,    // undeliverable; kept in the offline queue and replayed later
    Retryable, // failed without being queued: a new hand-in sends the same answers again
    Refused,   // refused for good by the server; kept in the queue, the candidate may leave
    Local,     // no network client: nothing to send
};
Q_ENUM_NS(State)
QString name(State state);
} // namespace ExamSubmission

// Everything that belongs to one exam, from its preparation to the end of its
// attempt: made when an exam is prepared and dropped when the next one is
// (or the preparation is left), so nothing of one attempt can leak into the
// next and nothing needs resetting by hand. Requests, timers and captures
// carry its serial; whatever answers for another serial is not this
// attempt's business.
struct ExamAttempt {
    using Submission = ExamSubmission::State;

    explicit ExamAttempt(quint64 serial = 0, const QString& examId = QString()) : serial(serial), examId(examId) {}

    const quint64 serial;

    // exam
    QString examId;
    QJsonArray questions;
    QList<int> answers;
    bool questionsLoaded = false;
    int currentIndex = 0;
    QString questionsHash;

    // attempt
    QString sessionToken;
    QString correlationId;
    QString attemptId;
    qint64 startTs = 0;     // wall clock, what the server is told
    qint64 startMonoMs = 0; // exam clock, what time spent is measured on
    ExamCountdown countdown;
    int lastTickShown = -1; // the last remaining value announced to the view
    QString outcome;
    QString outcomeReason;
    bool summarySent = false;
    Submission submission = Submission::NotSent;
    // Frozen when the answers are handed in: a retry, a queued copy and a
    // replay all carry these answers and this time spent, whatever happens later.
    std::optional<NetworkManager::HandIn> handIn;

    // counters and policy
    int focusLossCount = 0;
    int focusLossBase = 0;
    int fullscreenExits = 0;
    int screenshotAttempts = 0;
    int blockedShortcuts = 0;
    int forbiddenDetections = 0;
    QSet<QString> reportedProcesses;
    QSet<QString> reportedBeforeStart; // labels sent to the service by the preparation checks
    InfractionPolicy policy;
    IntegrityPolicy integrity;         // "report" everywhere until the server's answer
    QSet<QString> integrityReported;   // "check/verdict" already sent
    bool integrityPolicyKnown = false; // the server answered (or the attempt began without it)
    bool metricsDeferred = false;
    int deferredBlinks = 0;
    double deferredMicroMotion = 0;

    // Supervision: the messages already handed to the view, and who ended
    // the attempt when a supervisor did.
    QSet<qint64> shownMessages;
    QString endedBy;
    bool supervisionInFlight = false;

    // Whole seconds since the start on the exam clock, pauses included.
    int elapsedSeconds(qint64 monoNowMs) const
    {
        return startMonoMs > 0 && monoNowMs > startMonoMs ? int((monoNowMs - startMonoMs) / 1000) : 0;
    }
};
