// Preparation checks and the watch for forbidden programs during an attempt.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QTimer>

namespace ev = veltra::proctoring;

QList<SecurityCheck> ExamController::runSecurityChecks()
{
    return securityChecksFor(m_processWatch->processes(), nullptr);
}

QList<SecurityCheck> ExamController::securityChecksFor(const QStringList& processes, QList<ProcessMatch>* matchesOut)
{
    SecurityCheck programs;
    programs.title = tr("Processus interdits");
    if (SystemMonitor::policyLoaded()) {
        const QList<ProcessMatch> matches = ProcessWatch::match(processes);
        for (const ProcessMatch& match : matches) {
            security(ev::kForbiddenProcessDetected,
                     {{QStringLiteral("process"), match.label}, {QStringLiteral("match"), match.process}});
            if (!m_attempt->attemptId.isEmpty())
                sendEvent(ev::kForbiddenProcessDetected, {{QStringLiteral("process"), match.label},
                                                          {QStringLiteral("attemptId"), m_attempt->attemptId}});
            else
                reportBeforeAttempt(match);
            programs.applications << match.label;
        }
        if (!matches.isEmpty()) {
            programs.status = 2;
            programs.description = tr("Applications interdites détectées (%1)").arg(matches.size());
            programs.detail = tr("Veuillez fermer les applications suivantes avant de continuer");
            escalateCapture(QStringLiteral("forbidden_process_detected"));
        } else {
            programs.status = 1;
            programs.description = tr("Aucune application interdite détectée");
        }
        if (matchesOut)
            *matchesOut = matches;
    } else {
        if (m_network)
            m_network->fetchForbiddenProcesses();
        programs.description = tr("Liste des logiciels interdits indisponible");
        if (isRunning()) {
            JsonLogger::warn(QStringLiteral("exam"), QStringLiteral("processPolicyMissingDuringExam"), {},
                             m_attempt->correlationId);
            programs.status = 1;
        } else {
            m_checksAwaitPolicy = true;
            programs.status = 2;
            programs.detail = tr("Vérifiez votre connexion Internet, puis cliquez sur « Revérifier ».");
        }
    }

    SecurityCheck protection;
    protection.title = tr("Protection du système");
    protection.description = tr("Préparation des protections anti-triche");
    protection.status = 1;
    return QList<SecurityCheck>{programs, protection} + integrityChecks();
}

void ExamController::onForbiddenProcessesReady()
{
    if (!m_checksAwaitPolicy || isRunning())
        return;
    m_checksAwaitPolicy = false;
    const QList<SecurityCheck> checks = runSecurityChecks();
    emit securityCheckCompleted(checks);
}

void ExamController::onProcessCheckTick()
{
    if (!isRunning())
        return;
    QList<ProcessMatch> matches;
    const QList<SecurityCheck> checks = securityChecksFor(m_processWatch->processes(), &matches);
    emit securityCheckCompleted(checks);

    const int fresh = ProcessWatch::markSeen(matches, m_attempt->reportedProcesses);
    if (fresh > 0) {
        m_attempt->forbiddenDetections += fresh;
        security(ev::kForbiddenProcessBatch,
                 {{QStringLiteral("new"), fresh}, {QStringLiteral("totalDetections"), m_attempt->forbiddenDetections}});
        escalateCapture(QStringLiteral("forbidden_process"));
    }

    // Only a forbidden program ends the attempt here; a workstation check the
    // exam blocks counts as an infraction when it is found (reportIntegrity).
    for (const SecurityCheck& check : checks.mid(0, 2)) {
        if (check.status != 2)
            continue;
        security(ev::kSecurityCompromised, {{QStringLiteral("examId"), m_attempt->examId}});
        sendEvent(ev::kSecurityCompromised,
                  {{QStringLiteral("examId"), m_attempt->examId}, {QStringLiteral("attemptId"), m_attempt->attemptId}});
        finishExam();
        break;
    }
}

void ExamController::reportBeforeAttempt(const ProcessMatch& match)
{
    // Before the attempt exists the service knows the candidate only by the
    // account that signs the event; each program is reported once per exam,
    // however often "Revérifier" runs.
    const qint64 account = m_network ? m_network->accountId() : 0;
    if (account < 1 || m_attempt->examId.isEmpty() || m_attempt->reportedBeforeStart.contains(match.label))
        return;
    m_attempt->reportedBeforeStart.insert(match.label);
    configureProctoring();
    sendEvent(ev::kForbiddenProcessDetected, {{QStringLiteral("process"), match.label},
                                              {QStringLiteral("examId"), m_attempt->examId},
                                              {QStringLiteral("accountId"), double(account)},
                                              {QStringLiteral("clientTs"), double(wallNow())}});
}
