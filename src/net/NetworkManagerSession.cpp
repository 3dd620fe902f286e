// Exam sessions, submission, offline replay and the TLS policy of NetworkManager.
#include "net/NetworkManager.h"

#include "core/JsonLogger.h"
#include "net/OfflineQueue.h"
#include "net/TransportSecurity.h"
#include "veltra/Deployment.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <climits>

namespace {

// Runs the exam side of NetworkManager: opening sessions, heartbeats and aborts, building and
// sending answer submissions, replaying submissions stored in OfflineQueue, and checking TLS on
// each connection. When the server cannot be reached at session start, the exam runs on a local_
// token that heartbeat and abort skip. sendSubmission numbers each request, and enqueueOffline
// stores one the pipeline gave up on. flushOfflineQueue replays a snapshot of the queue one entry
// at a time through the same path, with onQcmSubmitted and recordReplayAnswer moving it on and
// finishReplay writing back what failed. The replay members are reset before and after each run.
const QString kComp = QStringLiteral("net");
// Type tag for queue entries this client writes and can replay; replayNext treats entries of any
// other type as delivered.
const QString kSubmissionType = QStringLiteral("qcm_submission");

// Carried by every submission request so the offline hand-over can tell a
// replayed submission from a live one. Never leaves the process.
const auto kSubmissionIdAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 41);

// The client clock in milliseconds since the epoch, sent as a decimal string.
QString nowText()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

// A session token made on this machine. Heartbeat and abort check its local_ prefix and do not
// contact the server.
QString localSessionToken()
{
    return QStringLiteral("local_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Reads the whole body; anything other than a JSON object, including an array, becomes an empty
// object.
QJsonObject replyObject(QNetworkReply* reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Returns the first non-empty string found under the three keys, checked in this order; values
// that are not strings are skipped.
QString findSessionToken(const QJsonObject& object)
{
    for (const QString& key :
         {QStringLiteral("sessionToken"), QStringLiteral("session_token"), QStringLiteral("token")}) {
        const QString token = stringMember(object, key);
        if (!token.isEmpty())
            return token;
    }
    return QString();
}

QJsonArray errorTexts(const QList<QSslError>& errors)
{
    QJsonArray texts;
    for (const QSslError& error : errors)
        texts.append(error.errorString());
    return texts;
}

// Reads the correlation header from the reply's request, so TLS events join that request's log
// trail. It is empty when the header is absent.
QString replyCorrelationId(QNetworkReply* reply)
{
    return QString::fromUtf8(reply->request().rawHeader(QByteArrayLiteral("X-Correlation-Id")));
}

} // namespace

// Must run after m_networkAccess exists, because it connects to it. The queue is stored under the
// app's local data folder. The qcmSubmitted connection is what lets the answer to a replayed
// submission move the replay on.
void NetworkManager::initSessionSupport()
{
    m_offlineQueue = new OfflineQueue(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), this);
    connect(m_offlineQueue, &OfflineQueue::queueChanged, this, [this](int size) {
        JsonLogger::debug(kComp, QStringLiteral("offlineQueueSize"), {{QStringLiteral("size"), size}},
                          sessionCorrelationId());
    });
    connect(this, &NetworkManager::qcmSubmitted, this, &NetworkManager::onQcmSubmitted);
    connect(m_networkAccess, &QNetworkAccessManager::sslErrors, this, &NetworkManager::onSslErrors);
    connect(m_networkAccess, &QNetworkAccessManager::encrypted, this, &NetworkManager::onEncrypted);
}

// ---------------------------------------------------------------- sessions

void NetworkManager::startExamSession(const QString& qcmId)
{
    if (m_token.isEmpty()) {
        JsonLogger::warn(kComp, QStringLiteral("examSessionAuthMissing"), {{QStringLiteral("qcmId"), qcmId}},
                         sessionCorrelationId());
        emit examSessionFailed(tr("Non authentifié"));
        return;
    }
    // The answer goes to onSessionStartReply. A failure goes to onSessionStartFailure, which may
    // still start the exam on a local session.
    RequestContext context = newContext(QStringLiteral("exam/start"), QStringLiteral("POST"), true, true);
    context.body = jsonBody({{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("clientTime"), nowText()}});
    context.onSuccess = [this, qcmId](QNetworkReply* reply) { onSessionStartReply(reply, qcmId); };
    context.onFailure = [this, qcmId](QNetworkReply* reply) { onSessionStartFailure(reply, qcmId); };
    sendRequest(context);
}

void NetworkManager::onSessionStartReply(QNetworkReply* reply, const QString& qcmId)
{
    const QJsonObject response = replyObject(reply);
    // The token is looked for at the top level first, then under data. A successful answer with
    // neither still starts the exam, on a local token.
    QString token = findSessionToken(response);
    if (token.isEmpty() && response.value(QStringLiteral("data")).isObject())
        token = findSessionToken(response.value(QStringLiteral("data")).toObject());
    if (token.isEmpty()) {
        token = localSessionToken();
        JsonLogger::warn(
            kComp, QStringLiteral("examSessionLocalFallback"),
            {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("reason"), QStringLiteral("no_token_in_response")}},
            sessionCorrelationId());
    }
    JsonLogger::info(kComp, QStringLiteral("examSessionStarted"), {{QStringLiteral("qcmId"), qcmId}},
                     sessionCorrelationId());
    emit examSessionStarted(token, qcmId);
}

// The exam must not depend on the server being reachable: the attempt runs on
// a local session that heartbeats and aborts never mention.
void NetworkManager::onSessionStartFailure(QNetworkReply* reply, const QString& qcmId)
{
    // For example, a 403 with no message shows the no-passage text, a 404 shows the withdrawn
    // text, and a 410 shows the generic text with its code. A 408, a 429, any 5xx, or a status of
    // 0 (no HTTP answer) goes on to the local session below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 && status < 500 && status != 408 && status != 429) {
        // The server answered and declined (no passage left, unknown exam):
        // a local session would let the candidate sit an exam whose answers
        // the server will refuse. Only an unreachable server falls back.
        const QJsonObject body = QJsonDocument::fromJson(reply->read(16 * 1024)).object();
        QString message = body.value(QStringLiteral("message")).toString().simplified().left(300);
        if (message.isEmpty()) {
            message = status == 403   ? tr("Aucun passage de cet examen n'est disponible pour votre compte.")
                      : status == 404 ? tr("Cet examen n'est plus proposé par le serveur.")
                                      : tr("Le serveur a refusé d'ouvrir cet examen (erreur %1).").arg(status);
        }
        JsonLogger::warn(kComp, QStringLiteral("examSessionRefused"),
                         {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("httpCode"), status}},
                         sessionCorrelationId());
        emit examSessionFailed(message);
        return;
    }
    // The describeFailure text is only logged; the candidate sees the exam start.
    const QString error = describeFailure(reply, tr("Impossible de démarrer la session d'examen"));
    const QString token = localSessionToken();
    JsonLogger::warn(kComp, QStringLiteral("examSessionNetworkFallback"),
                     {{QStringLiteral("qcmId"), qcmId}, {QStringLiteral("error"), error}}, sessionCorrelationId());
    emit examSessionStarted(token, qcmId);
}

void NetworkManager::sendHeartbeat(const QString& sessionToken, const QString& qcmId, int remainingSeconds)
{
    // Nothing is sent without a sign-in or a session token, or for local_ and demo_ sessions.
    if (m_token.isEmpty() || sessionToken.isEmpty() || sessionToken.startsWith(QLatin1String("local_")) ||
        sessionToken.startsWith(QLatin1String("demo_")))
        return;
    RequestContext context = newContext(QStringLiteral("exam/heartbeat"), QStringLiteral("POST"), true, true);
    context.body = jsonBody({{QStringLiteral("sessionToken"), sessionToken},
                             {QStringLiteral("qcmId"), qcmId},
                             {QStringLiteral("remainingSeconds"), remainingSeconds},
                             {QStringLiteral("clientTime"), nowText()}});
    // A session the server closed (a supervisor ended it): ask why now,
    // rather than at the next look at the supervisor's messages.
    context.onFailure = [this, sessionToken](QNetworkReply* reply) {
        // Any other failure is dropped; the next heartbeat serves as the retry.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 409)
            fetchSupervision(sessionToken);
    };
    sendRequest(context);
}

void NetworkManager::abortExamSession(const QString& sessionToken)
{
    // Local sessions are skipped. No callbacks are attached, so the outcome is not observed.
    if (m_token.isEmpty() || sessionToken.isEmpty() || sessionToken.startsWith(QLatin1String("local_")))
        return;
    RequestContext context = newContext(QStringLiteral("exam/abort"), QStringLiteral("POST"), true, true);
    context.body =
        jsonBody({{QStringLiteral("sessionToken"), sessionToken}, {QStringLiteral("clientTime"), nowText()}});
    sendRequest(context);
}

// -------------------------------------------------------------- submission

int NetworkManager::timeSpentSeconds(qint64 examStartTs, qint64 nowMs)
{
    // Returns the whole seconds from examStartTs to nowMs, capped at INT_MAX. A start of 0 or
    // less, or one after nowMs, gives 0. For example, a start of 1000 and a now of 62999 give 61.
    if (examStartTs <= 0 || examStartTs > nowMs)
        return 0;
    return int(std::min<qint64>((nowMs - examStartTs) / 1000, INT_MAX));
}

QByteArray NetworkManager::buildSubmissionPayload(const QList<int>& answers, const QString& integrityHash,
                                                  qint64 examStartTs, const SubmissionMeta& meta, int attempt,
                                                  qint64 lastLatencyMs, qint64 nowMs)
{
    // Works out the time spent from nowMs, then builds the same body as submissionPayload.
    return submissionPayload(answers, integrityHash, examStartTs, timeSpentSeconds(examStartTs, nowMs), meta, attempt,
                             lastLatencyMs);
}

QByteArray NetworkManager::submissionPayload(const QList<int>& answers, const QString& integrityHash,
                                             qint64 examStartTs, int timeSpent, const SubmissionMeta& meta, int attempt,
                                             qint64 lastLatencyMs)
{
    // Answers become an object keyed by their position as decimal text: [2,0,3] gives
    // {"0":2,"1":0,"2":3}. replayNext uses these keys to restore the order.
    QJsonObject answerObject;
    for (int i = 0; i < answers.size(); ++i)
        answerObject.insert(QString::number(i), answers.at(i));

    // attempt counts from 1, so retriesCount is 0 on the first send. From the second attempt on,
    // the previous attempt's latency is added when it is positive: meta.latencyMs 100 with
    // lastLatencyMs 250 gives 100 on attempt 1 and 350 on attempt 2.
    QJsonObject metrics{
        {QStringLiteral("retriesCount"), attempt - 1},
        {QStringLiteral("queueSize"), meta.queueSize},
        {QStringLiteral("latencyMs"), meta.latencyMs + (attempt >= 2 && lastLatencyMs > 0 ? lastLatencyMs : 0)}};
    if (!meta.anomalies.isEmpty())
        metrics.insert(QStringLiteral("anomalies"), meta.anomalies);

    QJsonObject payload{{QStringLiteral("answers"), answerObject},
                        {QStringLiteral("timeSpent"), timeSpent},
                        {QStringLiteral("focusLossCount"), meta.focusLossCount},
                        {QStringLiteral("metrics"), metrics},
                        {QStringLiteral("payloadVersion"), 1}};
    // Optional fields are left out rather than sent empty. examStartTs is sent as a string, while
    // timeSpent is always present.
    if (!integrityHash.isEmpty())
        payload.insert(QStringLiteral("integrityHash"), integrityHash);
    if (examStartTs > 0)
        payload.insert(QStringLiteral("examStartTs"), QString::number(examStartTs));
    if (!meta.correlationId.isEmpty())
        payload.insert(QStringLiteral("correlationId"), meta.correlationId);
    if (!meta.sessionToken.isEmpty())
        payload.insert(QStringLiteral("sessionToken"), meta.sessionToken);
    return jsonBody(payload);
}

void NetworkManager::submitQcmAnswers(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                                      qint64 examStartTs)
{
    submitQcmAnswers(qcmId, answers, integrityHash, examStartTs, SubmissionMeta());
}

void NetworkManager::submitQcmAnswers(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                                      qint64 examStartTs, const SubmissionMeta& meta)
{
    // Measured once, when the answers are handed in: retries and a later
    // replay resend this figure rather than the time elapsed by then.
    const int timeSpent = timeSpentSeconds(examStartTs, QDateTime::currentMSecsSinceEpoch());
    sendSubmission(qcmId, answers, integrityHash, examStartTs, timeSpent, meta);
}

void NetworkManager::submitHandIn(const HandIn& handIn)
{
    // A hand-in carries a time spent measured earlier, and it is sent as it is.
    sendSubmission(handIn.qcmId, handIn.answers, handIn.integrityHash, handIn.examStartTs, handIn.timeSpent,
                   handIn.meta);
}

// Builds the queue entry for a hand-in: a first-attempt body with no previous latency, without the
// session token, tagged with the exam id and stamped with nowMs.
OfflineEntry NetworkManager::offlineEntry(const HandIn& handIn, qint64 nowMs)
{
    const QByteArray body = submissionPayload(handIn.answers, handIn.integrityHash, handIn.examStartTs,
                                              handIn.timeSpent, handIn.meta, 1, 0);
    return {kSubmissionType, offlinePayload(QJsonDocument::fromJson(body).object(), handIn.qcmId), nowMs};
}

quint64 NetworkManager::sendSubmission(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                                       qint64 examStartTs, int timeSpent, const SubmissionMeta& meta)
{
    // Pre-incremented, so each call takes a new id from the counter and returns it to the caller.
    const quint64 id = ++m_lastSubmissionId;
    // The exam id comes from server data; encoded, it stays one path segment
    // whatever it contains.
    const QString endpoint =
        QStringLiteral("qcm/") + QString::fromLatin1(QUrl::toPercentEncoding(qcmId)) + QStringLiteral("/submit");
    RequestContext context = newContext(endpoint, QStringLiteral("POST"), true, true);
    if (!meta.correlationId.isEmpty())
        context.correlationId = meta.correlationId;
    // The id travels on the request so that enqueueOffline can tell whether the copy it stores
    // belongs to the running replay.
    context.request.setAttribute(kSubmissionIdAttribute, id);
    context.logFields = {{QStringLiteral("examId"), qcmId}, {QStringLiteral("focusLossCount"), meta.focusLossCount}};
    // Takes the attempt number and the previous latency, so each body it builds carries that
    // attempt's metrics. Everything else, timeSpent included, is fixed when the lambda captures
    // it.
    context.bodyBuilder = [answers, integrityHash, examStartTs, timeSpent, meta](int attempt, qint64 lastLatencyMs) {
        return submissionPayload(answers, integrityHash, examStartTs, timeSpent, meta, attempt, lastLatencyMs);
    };
    context.onSuccess = [this, meta, id](QNetworkReply* reply) { onSubmissionReply(reply, meta, id, true); };
    context.onFailure = [this, meta, id](QNetworkReply* reply) { onSubmissionReply(reply, meta, id, false); };
    sendRequest(context);
    return id;
}

void NetworkManager::onSubmissionReply(QNetworkReply* reply, const SubmissionMeta& meta, quint64 submissionId,
                                       bool pipelineSucceeded)
{
    // Read from a dynamic property on the reply; 0 when it is not set.
    const qint64 latency = reply->property("latencyMs").toLongLong();
    const QByteArray body = reply->readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    QJsonObject result = doc.isObject() ? doc.object() : QJsonObject();
    // Success needs both a successful transport and a body whose success field is exactly true. A
    // 200 with success false or missing counts as a failure.
    const bool success = pipelineSucceeded && result.value(QStringLiteral("success")) == QJsonValue(true);

    // On success the server's retry count is reported; on failure, the count the caller passed in
    // meta.
    const int retries =
        pipelineSucceeded
            ? result.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("retriesCount")).toInt()
            : meta.retriesCount;
    QJsonObject clientMetrics{{QStringLiteral("latencyMs"), latency},
                              {QStringLiteral("retriesCount"), retries},
                              {QStringLiteral("queueSize"), meta.queueSize}};
    if (!meta.anomalies.isEmpty())
        clientMetrics.insert(QStringLiteral("anomalies"), meta.anomalies);
    result.insert(QStringLiteral("clientMetrics"), clientMetrics);
    if (!meta.correlationId.isEmpty())
        result.insert(QStringLiteral("correlationId"), meta.correlationId);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0)
        result.insert(QStringLiteral("httpStatus"), status);

    // Taken by the server: the copy kept in case the process died is done with.
    if (success && m_offlineQueue && !meta.correlationId.isEmpty())
        m_offlineQueue->releaseInFlight(meta.correlationId);

    // m_answeringSubmissionId names the submission being answered only while qcmSubmitted is
    // emitted. This lets onQcmSubmitted, connected directly on this object, match it against the
    // replay. The previous value is restored in case the emit leads to another answer.
    const quint64 previous = m_answeringSubmissionId;
    m_answeringSubmissionId = submissionId;
    emit qcmSubmitted(success, result);
    m_answeringSubmissionId = previous;
    // A submission the server accepted changes the assigned exams, so the list is reloaded.
    if (success)
        fetchAssignedQcms();
}

// ------------------------------------------------------------ offline queue

QJsonObject NetworkManager::offlinePayload(QJsonObject body, const QString& qcmId)
{
    // A replay never sends the exam session token again, so it is not kept on
    // disk either.
    body.remove(QStringLiteral("sessionToken"));
    // A null id adds no examId, but an empty non-null id does.
    if (!qcmId.isNull())
        body.insert(QStringLiteral("examId"), qcmId);
    return body;
}

// Stores a submission request as an OfflineQueue entry, keeping only bodies that are JSON objects.
void NetworkManager::enqueueOffline(const RequestContext& context)
{
    if (!m_offlineQueue)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(context.body);
    if (!doc.isObject()) {
        JsonLogger::warn(kComp, QStringLiteral("offlineEnqueueSkipped"),
                         {{QStringLiteral("endpoint"), context.endpoint},
                          {QStringLiteral("reason"), QStringLiteral("body_not_object")}},
                         context.correlationId);
        return;
    }
    QString qcmId;
    // Takes the segment after the first qcm and decodes it, so qcm/a%2Fb/submit gives a/b. An
    // endpoint without qcm leaves the id null, so no examId is stored.
    const QStringList parts = context.endpoint.split(QLatin1Char('/'));
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (parts.at(i) == QLatin1String("qcm")) {
            qcmId = QUrl::fromPercentEncoding(parts.at(i + 1).toUtf8());
            break;
        }
    }
    const QJsonObject payload = offlinePayload(doc.object(), qcmId);
    m_offlineQueue->enqueue({kSubmissionType, payload, QDateTime::currentMSecsSinceEpoch()});
    // Releases the in-flight copy kept under the payload's correlation id, now that the queued
    // entry holds the same submission.
    m_offlineQueue->releaseInFlight(payload.value(QStringLiteral("correlationId")).toString());

    const quint64 id = context.request.attribute(kSubmissionIdAttribute).toULongLong();
    // A failed replay send is queued again as the last entry. Its index is kept so finishReplay
    // removes it, because recordReplayAnswer has already put the original in m_failedList.
    if (m_flushing && m_replaySubmissionIds.contains(id))
        m_requeuedCopies.append(m_offlineQueue->size() - 1);

    JsonLogger::warn(
        kComp, QStringLiteral("offlineEnqueuedSubmission"),
        {{QStringLiteral("endpoint"), context.endpoint}, {QStringLiteral("queueSize"), m_offlineQueue->size()}},
        context.correlationId);
}

void NetworkManager::resetReplayState()
{
    // Clears every replay member; called when a run starts and again when it ends.
    m_replayList.clear();
    m_failedList.clear();
    m_replayIndex = 0;
    m_replaySuccessCount = 0;
    m_replaySubmissionId = 0;
    m_replaySubmissionIds.clear();
    m_requeuedCopies.clear();
}

void NetworkManager::flushOfflineQueue()
{
    // replayDue fires on every call with a session, even when nothing here is queued or a replay
    // is already running.
    if (!m_token.isEmpty())
        emit replayDue();
    // Only one replay runs at a time; a call made during a run returns. The list is a snapshot, so
    // entries queued later wait for the next flush.
    if (!m_offlineQueue || m_offlineQueue->size() == 0 || m_token.isEmpty() || m_flushing)
        return;
    m_flushing = true;
    resetReplayState();
    m_replayList = m_offlineQueue->entries();
    JsonLogger::info(kComp, QStringLiteral("offlineFlushStart"), {{QStringLiteral("count"), int(m_replayList.size())}},
                     sessionCorrelationId());
    replayNext();
}

void NetworkManager::onQcmSubmitted(bool success, const QJsonObject& result)
{
    Q_UNUSED(result);
    // Only the answer to the replayed submission in flight moves the replay
    // on; a live submission answered meanwhile is left to its own caller.
    if (!m_flushing || m_replaySubmissionId == 0 || m_answeringSubmissionId != m_replaySubmissionId)
        return;
    // Cleared before recording, so a second answer carrying the same id is not counted twice.
    m_replaySubmissionId = 0;
    recordReplayAnswer(success);
}

void NetworkManager::recordReplayAnswer(bool success)
{
    // replayNext has already advanced the index, so the entry just answered is one position back.
    const int index = m_replayIndex - 1;
    if (success) {
        ++m_replaySuccessCount;
        JsonLogger::info(kComp, QStringLiteral("offlineReplayResult"),
                         {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("index"), index}},
                         sessionCorrelationId());
    } else {
        // A failed entry is kept as it was in the snapshot, and finishReplay writes it back.
        m_failedList.append(m_replayList.at(index));
        JsonLogger::warn(kComp, QStringLiteral("offlineReplayResult"),
                         {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("index"), index}},
                         sessionCorrelationId());
    }
    // The pipeline re-queues a replayed submission that failed at the network
    // level only after this answer; moving on from the event loop lets that
    // copy land first, so the end of the replay can remove it.
    QTimer::singleShot(0, this, &NetworkManager::replayNext);
}

void NetworkManager::replayNext()
{
    if (!m_flushing)
        return;
    // Past the last entry the run ends; the final answer reaches here through the deferred call in
    // recordReplayAnswer.
    if (m_replayIndex >= m_replayList.size()) {
        finishReplay();
        return;
    }
    const OfflineEntry entry = m_replayList.at(m_replayIndex++);
    // Entries of other types go through the same deferred path as an answer, so the run keeps its
    // one-at-a-time order.
    if (entry.type != kSubmissionType) {
        // Nothing this client can send: counted as delivered, dropped at the end.
        QTimer::singleShot(0, this, [this]() {
            if (m_flushing)
                recordReplayAnswer(true);
        });
        return;
    }

    const QJsonObject& payload = entry.payload;
    const QString qcmId = payload.value(QStringLiteral("examId")).toString();
    const QJsonObject answerObject = payload.value(QStringLiteral("answers")).toObject();
    QList<QPair<qint64, int>> keyed;
    for (auto it = answerObject.constBegin(); it != answerObject.constEnd(); ++it) {
        bool ok = false;
        // Object keys iterate as text, so "10" comes before "2". Sorting the parsed numbers
        // restores 0, 1, 2 … 10. A key that is not a number sorts as 0, and stable_sort keeps such
        // ties in iteration order.
        const qint64 key = it.key().toLongLong(&ok);
        keyed.append({ok ? key : 0, it.value().toInt()});
    }
    // Keys are decimal indexes; sorted as numbers so that "10" follows "9".
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<int> answers;
    answers.reserve(keyed.size());
    for (const auto& pair : std::as_const(keyed))
        answers.append(pair.second);

    const QString integrityHash = payload.value(QStringLiteral("integrityHash")).toString();
    bool ok = false;
    // examStartTs is stored as a decimal string. An unreadable value means no start time, which
    // also makes the elapsed-time fallback 0.
    qint64 examStartTs = payload.value(QStringLiteral("examStartTs")).toString().toLongLong(&ok);
    if (!ok)
        examStartTs = 0;

    SubmissionMeta meta;
    meta.correlationId = payload.value(QStringLiteral("correlationId")).toString();
    meta.focusLossCount = payload.value(QStringLiteral("focusLossCount")).toInt();
    // queueSize reports the whole queue at send time, including this entry.
    meta.queueSize = m_offlineQueue->size();
    const QJsonObject anomalies =
        payload.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("anomalies")).toObject();
    if (!anomalies.isEmpty())
        meta.anomalies = anomalies;

    JsonLogger::info(kComp, QStringLiteral("offlineReplaySend"),
                     {{QStringLiteral("examId"), qcmId},
                      {QStringLiteral("index"), m_replayIndex - 1},
                      {QStringLiteral("total"), int(m_replayList.size())},
                      {QStringLiteral("queueSize"), m_offlineQueue->size()}},
                     sessionCorrelationId());
    // The queued figure is the one measured at submission; entries without
    // it (never written by this client) fall back to the elapsed time.
    const QJsonValue storedTimeSpent = payload.value(QStringLiteral("timeSpent"));
    // For example, a stored 125.7 sends 125, -3 sends 0, and 1e12 sends INT_MAX.
    const int timeSpent = storedTimeSpent.isDouble()
                              ? int(qBound(0.0, storedTimeSpent.toDouble(), double(INT_MAX)))
                              : timeSpentSeconds(examStartTs, QDateTime::currentMSecsSinceEpoch());
    // onQcmSubmitted waits for the returned id. The set keeps every id of this run so that
    // enqueueOffline can spot re-queued copies.
    m_replaySubmissionId = sendSubmission(qcmId, answers, integrityHash, examStartTs, timeSpent, meta);
    m_replaySubmissionIds.insert(m_replaySubmissionId);
}

void NetworkManager::finishReplay()
{
    // Remove what this replay owns: the entries it sent, found in queue order,
    // and the copies the pipeline re-queued for them. Submissions queued for
    // other reasons while it ran stay.
    const QList<OfflineEntry> current = m_offlineQueue->entries();
    QSet<int> remove(m_requeuedCopies.cbegin(), m_requeuedCopies.cend());
    int cursor = 0;
    for (const OfflineEntry& sent : std::as_const(m_replayList)) {
        for (int i = cursor; i < current.size(); ++i) {
            if (current.at(i) == sent && !remove.contains(i)) {
                remove.insert(i);
                cursor = i + 1;
                break;
            }
        }
    }
    // Hands the positions to remove and the failed entries to write back to the queue in one call.
    m_offlineQueue->replaceReplayed(remove.values(), m_failedList);
    if (!m_failedList.isEmpty())
        JsonLogger::warn(kComp, QStringLiteral("offlinePartialRemain"),
                         {{QStringLiteral("remaining"), int(m_failedList.size())}}, sessionCorrelationId());
    JsonLogger::info(kComp, QStringLiteral("offlineFlushEnd"),
                     {{QStringLiteral("attempted"), int(m_replayList.size())},
                      {QStringLiteral("success"), m_replaySuccessCount},
                      {QStringLiteral("failed"), int(m_failedList.size())}},
                     sessionCorrelationId());

    // Only from this point can a new flush start.
    m_flushing = false;
    resetReplayState();
}

// ------------------------------------------------------- transport security

void NetworkManager::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // Qt drops the connection unless ignoreSslErrors is called here. Outside the development
    // branch, the errors are only logged as a security event.
    const QString host = reply->url().host(QUrl::FullyDecoded).toLower();
    const QJsonObject data{{QStringLiteral("host"), host}, {QStringLiteral("errors"), errorTexts(errors)}};
#if VELTRA_DEV_TLS_TOLERANCE
    // Development builds only: a build that restricts its server hosts has
    // this compiled out, so a local proxy cannot pose as the exam API.
    if (TransportSecurity::isDevelopmentHost(host)) {
        JsonLogger::warn(kComp, QStringLiteral("sslErrorsDev"), data, replyCorrelationId(reply));
        reply->ignoreSslErrors();
        return;
    }
#endif
    JsonLogger::security(QStringLiteral("ssl_errors_production"), data, replyCorrelationId(reply));
}

void NetworkManager::onEncrypted(QNetworkReply* reply)
{
    // Runs after a successful handshake. Hosts outside the pinned set pass without a check.
    const QString host = reply->url().host().toLower();
    if (!TransportSecurity::isPinnedHost(host))
        return;
    const QString correlationId = replyCorrelationId(reply);
    // With no pins configured, a pinned host is let through with a warning.
    if (!TransportSecurity::pinsConfigured()) {
        JsonLogger::warn(
            kComp, QStringLiteral("certPinNotConfigured"),
            {{QStringLiteral("host"), host}, {QStringLiteral("action"), QStringLiteral("pass_with_warning")}},
            correlationId);
        return;
    }
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    // A pinned host that presents no certificate at all has its request aborted.
    if (chain.isEmpty()) {
        JsonLogger::security(QStringLiteral("cert_pin_no_cert"), {{QStringLiteral("host"), host}}, correlationId);
        reply->abort();
        return;
    }

    const QStringList accepted = TransportSecurity::acceptedPins();
    QJsonArray got;
    int unparsed = 0;
    // Accepts when any certificate in the chain, leaf or intermediate, matches an accepted pin,
    // and the first match ends the check. Certificates whose pin cannot be computed are counted
    // and skipped.
    for (const QSslCertificate& certificate : chain) {
        const QString pin = TransportSecurity::pinForCertificate(certificate);
        if (pin.isEmpty()) {
            ++unparsed;
            continue;
        }
        got.append(pin);
        if (accepted.contains(pin)) {
            JsonLogger::debug(kComp, QStringLiteral("certPinOk"), {{QStringLiteral("host"), host}}, correlationId);
            return;
        }
    }
    JsonLogger::security(QStringLiteral("cert_pin_mismatch"),
                         {{QStringLiteral("host"), host},
                          {QStringLiteral("chainLength"), int(chain.size())},
                          {QStringLiteral("unparsed"), unparsed},
                          {QStringLiteral("got"), got}},
                         correlationId);
    // With no match the reply is aborted, and the pins that were seen are logged with the chain
    // length.
    reply->abort();
}
