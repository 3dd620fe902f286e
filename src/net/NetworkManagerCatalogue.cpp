// Version gate, forbidden-process list, assigned and marketplace exams and
// questions.
#include "net/NetworkManager.h"

#include "core/JsonLogger.h"
#include "core/ProcessPolicy.h"
#include "net/ResponseParser.h"

#include <QJsonDocument>
#include <QUrl>

namespace {

// Fetches the catalogue data NetworkManager exposes after sign-in, plus the version check, which
// needs no sign-in. Each fetch builds a RequestContext with newContext, attaches callbacks and
// sends it. The matching handler parses the body and answers through signals, so failures become
// empty results or ...Failed signals. The forbidden-process answer is stored in ProcessPolicy,
// shared state read elsewhere, and m_forbiddenFetchInFlight allows only one such fetch at a time.
// Exam ids taken from server data are percent-encoded before they go into a path.
const QString kComp = QStringLiteral("net");
// Sent with the version and forbidden-process requests so the server answers for this platform.
const QByteArray kPlatformHeader = QByteArrayLiteral("X-Client-Platform");
const QByteArray kPlatformValue = QByteArrayLiteral("windows");

} // namespace

void NetworkManager::checkAppVersion()
{
    // The request is sent without authorisation because the version check can run before sign-in.
    // Both outcomes end in appVersionChecked, so a caller waiting on it always gets an answer.
    RequestContext context =
        newContext(QStringLiteral("app/version"), QStringLiteral("GET"), /*withAuth=*/false, /*json=*/false);
    context.request.setRawHeader(kPlatformHeader, kPlatformValue);
    context.onSuccess = [this](QNetworkReply* reply) { onVersionReply(reply); };
    context.onFailure = [this](QNetworkReply* reply) { onVersionFailure(reply); };
    sendRequest(context);
}

void NetworkManager::onVersionReply(QNetworkReply* reply)
{
    const ResponseParser::VersionAnswer answer = ResponseParser::parseVersion(reply->readAll());
    const QString correlationId = sessionCorrelationId();
    if (!answer.parsed) {
        JsonLogger::warn(kComp, QStringLiteral("appVersionUnparsable"), {}, correlationId);
        // An unparsable answer and a transport failure both report Unknown with empty texts,
        // leaving the caller to decide what to do.
        emit appVersionChecked(Unknown, QString(), QString());
        return;
    }
    // ResponseParser rejected the download URL's scheme. The answer still counts as parsed and its
    // verdict is still emitted; only the scheme is logged.
    if (answer.urlRejected)
        JsonLogger::warn(kComp, QStringLiteral("appVersionUrlRejected"),
                         {{QStringLiteral("scheme"), answer.rejectedScheme}}, correlationId);
    JsonLogger::info(
        kComp, QStringLiteral("appVersionChecked"),
        {{QStringLiteral("status"), answer.status}, {QStringLiteral("hasUrl"), !answer.downloadUrl.isEmpty()}},
        correlationId);
    emit appVersionChecked(answer.verdict, answer.message, answer.downloadUrl);
}

void NetworkManager::onVersionFailure(QNetworkReply* reply)
{
    // The error text goes through maskSecrets before it is logged.
    const QString error = reply ? ResponseParser::maskSecrets(reply->errorString()) : QStringLiteral("unknown");
    JsonLogger::warn(kComp, QStringLiteral("appVersionCheckFailed"), {{QStringLiteral("error"), error}},
                     sessionCorrelationId());
    emit appVersionChecked(Unknown, QString(), QString());
}

void NetworkManager::fetchForbiddenProcesses()
{
    if (m_token.isEmpty()) {
        emit forbiddenProcessesFailed(tr("Non authentifié"));
        return;
    }
    // A call made while a fetch is pending returns without emitting any signal; the pending answer
    // serves both calls.
    if (m_forbiddenFetchInFlight)
        return;
    m_forbiddenFetchInFlight = true;
    RequestContext context = newContext(QStringLiteral("app/forbiddenProcesses"), QStringLiteral("GET"),
                                        /*withAuth=*/true, /*json=*/false);
    context.request.setRawHeader(kPlatformHeader, kPlatformValue);
    context.onSuccess = [this](QNetworkReply* reply) { onForbiddenReply(reply); };
    context.onFailure = [this](QNetworkReply* reply) { onForbiddenFailure(reply); };
    sendRequest(context);
}

void NetworkManager::onForbiddenReply(QNetworkReply* reply)
{
    m_forbiddenFetchInFlight = false;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject root = doc.object();
    // The body must be an object containing an items array. Otherwise ProcessPolicy is left
    // untouched and a failure is emitted.
    if (!doc.isObject() || !root.value(QStringLiteral("items")).isArray()) {
        JsonLogger::warn(kComp, QStringLiteral("forbiddenProcessesUnparsable"), {}, sessionCorrelationId());
        emit forbiddenProcessesFailed(tr("Réponse illisible"));
        return;
    }
    // ProcessPolicy::set replaces the shared list and returns how many items it kept, which is
    // logged as count.
    const int kept = ProcessPolicy::set(root.value(QStringLiteral("items")).toArray(),
                                        root.value(QStringLiteral("version")).toString());
    JsonLogger::info(kComp, QStringLiteral("forbiddenProcessesLoaded"),
                     {{QStringLiteral("version"), ProcessPolicy::version()}, {QStringLiteral("count"), kept}},
                     sessionCorrelationId());
    emit forbiddenProcessesReady();
}

void NetworkManager::onForbiddenFailure(QNetworkReply* reply)
{
    // The flag is cleared before the signal so a listener can retry at once. keptPrevious records
    // whether an earlier list is still loaded.
    m_forbiddenFetchInFlight = false;
    const QString error = reply ? reply->errorString() : QStringLiteral("unknown");
    JsonLogger::warn(kComp, QStringLiteral("forbiddenProcessesFetchFailed"),
                     {{QStringLiteral("error"), ResponseParser::maskSecrets(error)},
                      {QStringLiteral("keptPrevious"), ProcessPolicy::loaded()}},
                     sessionCorrelationId());
    emit forbiddenProcessesFailed(error);
}

void NetworkManager::fetchAssignedQcms()
{
    if (m_token.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("assignedQcmsAuthMissing"), {}, sessionCorrelationId());
        // Both signals fire: an empty list for views that draw exam cards, and a failure for views
        // that show errors.
        emit assignedQcmsReady(QJsonArray());
        emit assignedQcmsFailed(tr("Non authentifié"));
        return;
    }
    RequestContext context =
        newContext(QStringLiteral("qcm/assigned"), QStringLiteral("GET"), /*withAuth=*/true, /*json=*/true);
    context.onSuccess = [this](QNetworkReply* reply) { onAssignedReply(reply); };
    context.onFailure = [this](QNetworkReply* reply) { onAssignedFailure(reply); };
    sendRequest(context);
}

void NetworkManager::onAssignedReply(QNetworkReply* reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject root = doc.object();
    // A missing assignedQcms key passes the check below and goes on to normaliseAssignedQcms. A
    // key that is present with any non-array value fails it.
    const QJsonValue assigned = root.value(QStringLiteral("assignedQcms"));
    // An answer that cannot be read is a failure, not an empty list: "no exams"
    // would tell the candidate there is nothing to take.
    if (!doc.isObject() || (!assigned.isUndefined() && !assigned.isArray())) {
        JsonLogger::warn(
            kComp, QStringLiteral("assignedQcmsUnparsable"),
            {{QStringLiteral("shape"), doc.isObject() ? QStringLiteral("object") : QStringLiteral("other")}},
            sessionCorrelationId());
        emit assignedQcmsFailed(tr("La liste des examens reçue du serveur est illisible."));
        return;
    }
    const QJsonArray cards = ResponseParser::normaliseAssignedQcms(root);
    // The raw root goes to qcmDataReady and the normalised cards go to assignedQcmsReady, in that
    // order.
    emit qcmDataReady(root);
    emit assignedQcmsReady(cards);
}

void NetworkManager::onAssignedFailure(QNetworkReply* reply)
{
    emit assignedQcmsFailed(describeFailure(reply, tr("Erreur lors du chargement des examens")));
}

// No local token check is made, and only a success callback is attached, so a failed request emits
// neither marketplace signal.
void NetworkManager::fetchMarketplaceQcms()
{
    RequestContext context =
        newContext(QStringLiteral("qcm/marketplace"), QStringLiteral("GET"), /*withAuth=*/true, /*json=*/true);
    context.onSuccess = [this](QNetworkReply* reply) { onMarketplaceReply(reply); };
    sendRequest(context);
}

void NetworkManager::onMarketplaceReply(QNetworkReply* reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    // A body that is not an array is logged but still answered: doc.array() is then empty, so
    // listeners receive an empty list.
    if (!doc.isArray())
        JsonLogger::warn(kComp, QStringLiteral("marketplaceUnparsable"), {}, sessionCorrelationId());
    const QJsonArray qcms = doc.array();
    emit marketplaceReady(qcms);
    emit marketplaceQcmsReady(qcms);
}

void NetworkManager::fetchQcmQuestions(const QString& qcmId)
{
    // With no session, empty question lists are emitted on both signals; the first also carries
    // the exam id.
    if (m_token.isEmpty()) {
        emit qcmQuestionsReceived(qcmId, QJsonArray());
        emit qcmQuestionsReady(QJsonArray());
        return;
    }
    // The id comes from the server's data: encoded as one path segment, it
    // cannot reach another endpoint or add query items.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(qcmId));
    // For example, the id "a/b?x=1" is encoded as "a%2Fb%3Fx%3D1", so the path becomes
    // qcm/a%2Fb%3Fx%3D1/questions.
    RequestContext context = newContext(QStringLiteral("qcm/") + segment + QStringLiteral("/questions"),
                                        QStringLiteral("GET"), /*withAuth=*/true, /*json=*/true);
    context.onSuccess = [this, qcmId](QNetworkReply* reply) { onQuestionsReply(reply, qcmId); };
    sendRequest(context);
}

void NetworkManager::fetchIntegrityPolicy(const QString& qcmId)
{
    // Without a session or an id, the empty policy is reported at once; for listeners, an empty
    // object means no policy.
    if (m_token.isEmpty() || qcmId.isEmpty()) {
        emit integrityPolicyReceived(qcmId, QJsonObject());
        return;
    }
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(qcmId));
    RequestContext context = newContext(QStringLiteral("qcm/") + segment + QStringLiteral("/integrity"),
                                        QStringLiteral("GET"), /*withAuth=*/true, /*json=*/false);
    // Both outcomes share one handler, and ok tells it whether the body may be read.
    context.onSuccess = [this, qcmId](QNetworkReply* reply) { onIntegrityPolicyReply(reply, qcmId, true); };
    context.onFailure = [this, qcmId](QNetworkReply* reply) { onIntegrityPolicyReply(reply, qcmId, false); };
    sendRequest(context);
}

void NetworkManager::onIntegrityPolicyReply(QNetworkReply* reply, const QString& qcmId, bool ok)
{
    // On failure the body is not read, so root is empty and the policy counts as unavailable; the
    // log then carries the masked transport error.
    const QJsonObject root = ok && reply ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
    const QJsonValue policy = root.value(QStringLiteral("policy"));
    // The policy must be a JSON object under the policy key; any other value, including null,
    // gives an empty policy.
    if (!policy.isObject()) {
        JsonLogger::warn(kComp, QStringLiteral("integrityPolicyUnavailable"),
                         {{QStringLiteral("qcmId"), qcmId},
                          {QStringLiteral("error"), ok || !reply ? QStringLiteral("unreadable answer")
                                                                 : ResponseParser::maskSecrets(reply->errorString())}},
                         sessionCorrelationId());
        emit integrityPolicyReceived(qcmId, QJsonObject());
        return;
    }
    emit integrityPolicyReceived(qcmId, policy.toObject());
}

void NetworkManager::onQuestionsReply(QNetworkReply* reply, const QString& qcmId)
{
    const ResponseParser::QuestionsAnswer answer = ResponseParser::parseQuestions(reply->readAll());
    // A rejected answer is reported as an empty question list, tied to the exam id on the first
    // signal.
    if (!answer.accepted) {
        JsonLogger::warn(kComp, QStringLiteral("qcmQuestionsRejected"), {{QStringLiteral("qcmId"), qcmId}},
                         sessionCorrelationId());
        emit qcmQuestionsReceived(qcmId, QJsonArray());
        emit qcmQuestionsReady(QJsonArray());
        return;
    }
    // The metadata is only logged; only the question array is emitted.
    if (answer.hasMetadata)
        JsonLogger::debug(kComp, QStringLiteral("fetchQcmWithMetadata"),
                          {{QStringLiteral("qcmId"), qcmId},
                           {QStringLiteral("timeLimit"), answer.timeLimit},
                           {QStringLiteral("questionsCount"), answer.questionsCount}},
                          sessionCorrelationId());
    emit qcmQuestionsReceived(qcmId, answer.questions);
    emit qcmQuestionsReady(answer.questions);
}
