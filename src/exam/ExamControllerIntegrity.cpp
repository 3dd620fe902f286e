// The workstation checks beyond the process list: virtual machine, remote
// session, extra screens and the clipboard, each decided by the exam's policy.
#include "exam/ExamController.h"

#include "core/JsonLogger.h"
#include "lockdown/WorkstationWatch.h"
#include "platform/Platform.h"
#include "proctoring/ProctoringClient.h"
#include "proctoring/ProctoringEventTypes.h"

#include <QJsonArray>

namespace ev = veltra::proctoring;
using veltra::platform::CheckResult;
using veltra::platform::Verdict;
using Check = IntegrityPolicy::Check;
using Mode = IntegrityPolicy::Mode;

namespace {

QJsonArray evidenceJson(const CheckResult& result)
{
    QJsonArray out;
    for (const std::string& line : result.evidence)
        out.append(QString::fromStdString(line));
    return out;
}

// The first few lines, for the candidate: enough to see what was found.
QString evidenceText(const CheckResult& result)
{
    QStringList lines;
    for (std::size_t i = 0; i < result.evidence.size() && i < 3; ++i)
        lines << QString::fromStdString(result.evidence[i]);
    return lines.join(QStringLiteral(", "));
}

} // namespace

CheckResult ExamController::integrityResult(IntegrityPolicy::Check check) const
{
    namespace platform = veltra::platform;
    switch (check) {
    case Check::VirtualMachine:
        return platform::current().virtualMachineCheck();
    case Check::RemoteSession:
        return platform::current().remoteSessionCheck();
    case Check::Screens:
        return platform::assessScreens(m_workstation && m_workstation->isWatching()
                                           ? m_workstation->screenFacts()
                                           : WorkstationWatch::currentScreens());
    case Check::Clipboard:
        // Before the attempt there is nothing to count: the start empties it.
        return platform::assessClipboard(m_workstation && m_workstation->isWatching()
                                             ? m_workstation->clipboardFacts()
                                             : platform::ClipboardFacts{true, 0});
    }
    return CheckResult();
}

SecurityCheck ExamController::integrityCheck(IntegrityPolicy::Check check)
{
    const Mode mode = m_attempt->integrity.mode(check);
    SecurityCheck row;
    row.status = 1;
    switch (check) {
    case Check::VirtualMachine:
        row.title = tr("Machine virtuelle");
        break;
    case Check::RemoteSession:
        row.title = tr("Session à distance");
        break;
    case Check::Screens:
        row.title = tr("Écrans");
        break;
    case Check::Clipboard:
        row.title = tr("Presse-papiers");
        break;
    }
    if (mode == Mode::Off) {
        row.description = tr("Vérification désactivée pour cet examen");
        return row;
    }
    const CheckResult result = integrityResult(check);
    // During the attempt screens and clipboard report each change as it comes.
    const bool watched = check == Check::Screens || check == Check::Clipboard;
    if (result.verdict != Verdict::Clean && !(watched && isRunning()))
        reportIntegrity(check, result);

    if (result.verdict == Verdict::Clean) {
        switch (check) {
        case Check::VirtualMachine:
            row.description = tr("Aucune machine virtuelle détectée");
            break;
        case Check::RemoteSession:
            row.description = tr("Aucune session à distance détectée");
            break;
        case Check::Screens:
            row.description = tr("Un seul écran détecté");
            break;
        case Check::Clipboard:
            row.description =
                isRunning() ? tr("Aucune copie pendant l'examen") : tr("Il sera vidé au début et à la fin de l'examen");
            break;
        }
        return row;
    }
    const QString evidence = evidenceText(result);
    if (result.verdict == Verdict::Suspicious) {
        row.description = tr("Indice relevé, signalé au surveillant sans bloquer l'examen (%1)").arg(evidence);
        return row;
    }
    switch (check) {
    case Check::VirtualMachine:
        row.description = tr("Machine virtuelle détectée (%1)").arg(evidence);
        row.detail = tr("Cet examen ne peut pas se dérouler dans une machine virtuelle : lancez l'application "
                        "directement sur votre ordinateur, puis Revérifier");
        break;
    case Check::RemoteSession:
        row.description = tr("Session à distance détectée (%1)").arg(evidence);
        row.detail = tr("Fermez la session à distance (bureau à distance, VNC, SSH) et lancez l'application depuis "
                        "votre poste, puis Revérifier");
        break;
    case Check::Screens:
        row.description = tr("Plusieurs écrans branchés (%1)").arg(evidence);
        row.detail = tr("Écran supplémentaire détecté : débranchez-le ou désactivez-le, puis Revérifier");
        break;
    case Check::Clipboard:
        row.description = tr("Presse-papiers utilisé pendant l'examen (%1)").arg(evidence);
        break;
    }
    if (mode == Mode::Block) {
        row.status = 2;
    } else {
        row.description += QLatin1Char(' ') + tr("— signalé au surveillant");
        row.detail.clear();
    }
    return row;
}

QList<SecurityCheck> ExamController::integrityChecks()
{
    QList<SecurityCheck> rows;
    for (Check check : IntegrityPolicy::kChecks)
        rows << integrityCheck(check);
    return rows;
}

void ExamController::reportIntegrity(IntegrityPolicy::Check check, const CheckResult& result)
{
    const Mode mode = m_attempt->integrity.mode(check);
    // Until the exam's answer is in, nothing goes out: the exam may want this check off.
    if (mode == Mode::Off || !m_attempt->integrityPolicyKnown)
        return;
    const QString key = IntegrityPolicy::key(check);
    const QString verdict = QString::fromLatin1(veltra::platform::verdictName(result.verdict));
    // A lasting finding (a virtual machine, a remote session) is reported
    // once per attempt, and once before it, however often the checks run.
    const QString seen = key + QLatin1Char('/') + verdict;
    const bool watched = check == Check::Screens || check == Check::Clipboard;
    if (!(watched && isRunning()) && m_attempt->integrityReported.contains(seen))
        return;
    m_attempt->integrityReported.insert(seen);

    QJsonObject data{{QStringLiteral("examId"), m_attempt->examId},
                     {QStringLiteral("check"), key},
                     {QStringLiteral("verdict"), verdict},
                     {QStringLiteral("policy"), IntegrityPolicy::modeName(mode)},
                     {QStringLiteral("evidence"), evidenceJson(result)}};
    security(ev::kIntegrityCheckFailed, data);
    if (isRunning()) {
        data.insert(QStringLiteral("attemptId"), m_attempt->attemptId);
        sendEvent(ev::kIntegrityCheckFailed, data);
        if (mode == Mode::Block && result.verdict == Verdict::Detected)
            registerInfraction(key, evidenceText(result));
        return;
    }
    // Before the attempt the service knows the candidate by the signing account only.
    const qint64 account = m_network ? m_network->accountId() : 0;
    if (account < 1 || m_attempt->examId.isEmpty())
        return;
    configureProctoring();
    data.insert(QStringLiteral("accountId"), double(account));
    data.insert(QStringLiteral("clientTs"), double(wallNow()));
    sendEvent(ev::kIntegrityCheckFailed, data);
}

void ExamController::onIntegrityPolicyReceived(const QString& qcmId, const QJsonObject& policy)
{
    if (qcmId != m_attempt->examId) {
        JsonLogger::debug(QStringLiteral("exam"), QStringLiteral("integrityPolicyForAnotherExam"),
                          {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("examId"), m_attempt->examId}});
        return;
    }
    if (isRunning())
        return; // the attempt keeps the policy it started under
    const IntegrityPolicy previous = m_attempt->integrity;
    m_attempt->integrity = IntegrityPolicy::fromJson(policy, qcmId);
    m_attempt->integrityPolicyKnown = true;
    log(JsonLogger::Info, QStringLiteral("integrityPolicyInForce"),
        {{QStringLiteral("examId"), qcmId}, {QStringLiteral("policy"), m_attempt->integrity.toJson()}});
    if (m_phase != ExamPhase::Prepared)
        return;
    // Run again to report what the policy asks for; the rows shown so far
    // change only when this exam wants something other than the default.
    const QList<SecurityCheck> checks = runSecurityChecks();
    if (!(m_attempt->integrity == previous))
        emit securityCheckCompleted(checks);
}

void ExamController::startWorkstationWatch()
{
    // An answer still on its way by now is not waited for: the default stands.
    m_attempt->integrityPolicyKnown = true;
    if (!m_workstation) {
        m_workstation = new WorkstationWatch(this);
        connect(m_workstation, &WorkstationWatch::screensChanged, this, [this] {
            if (isRunning() && m_attempt->integrity.mode(Check::Screens) != Mode::Off) {
                const CheckResult result = integrityResult(Check::Screens);
                if (result.verdict != Verdict::Clean)
                    reportIntegrity(Check::Screens, result);
            }
        });
        connect(m_workstation, &WorkstationWatch::clipboardChanged, this, [this] {
            if (isRunning() && m_attempt->integrity.mode(Check::Clipboard) != Mode::Off)
                reportIntegrity(Check::Clipboard, integrityResult(Check::Clipboard));
        });
    }
    m_workstation->start();
}

void ExamController::stopWorkstationWatch()
{
    if (!m_workstation)
        return;
    const veltra::platform::ClipboardFacts clipboard = m_workstation->clipboardFacts();
    const veltra::platform::ScreenFacts screens = m_workstation->screenFacts();
    m_workstation->stop();
    log(JsonLogger::Info, QStringLiteral("workstationWatchSummary"),
        {{QStringLiteral("examId"), m_attempt->examId},
         {QStringLiteral("clipboardChanges"), clipboard.changes},
         {QStringLiteral("screensAdded"), screens.added},
         {QStringLiteral("screensRemoved"), screens.removed}});
}
