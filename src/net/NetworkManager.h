#pragma once

#include "net/OfflineQueue.h"
#include "net/RequestContext.h"
#include "net/RetryPolicy.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QString>

#include <functional>

class ConfigManager;
class QElapsedTimer;
class QNetworkAccessManager;
class QTimer;

// The one client of the exam REST API. Every operation fills a RequestContext
// and hands it to the send engine, which logs, measures, retries transient
// failures within a delay budget and finally calls the operation's callbacks.
class NetworkManager : public QObject {
    Q_OBJECT
public:
    // Tests drive replays of the offline queue themselves; a shipped build
    // has no way to turn the 15 s replay off.
    static void setReplayTimerEnabledForTesting(bool enabled);
    enum VersionVerdict { Supported = 0, Deprecated = 1, Obsolete = 2, Unknown = 3 };
    Q_ENUM(VersionVerdict)

    explicit NetworkManager(QObject* parent = nullptr);
    ~NetworkManager() override;

    void setConfigManager(ConfigManager* configManager);
    ConfigManager* configManager() const;
    QString baseUrl() const { return m_baseUrl; }

    // Bearer token of the signed-in user; empty when signed out.
    QString authToken() const { return m_token; }
    // The signed-in account's id as the sign-in answer gives it; 0 when unknown.
    qint64 accountId() const { return m_accountId; }
    // Correlation id shared by the requests of this instance, created on first use.
    QString sessionCorrelationId();
    const RetryPolicy& retryPolicy() const { return m_retryPolicy; }
    // Test seam: a shorter delay budget makes budget cases take a second, not a minute.
    void setRetryPolicyForTesting(const RetryPolicy& policy) { m_retryPolicy = policy; }

    // Every request is abandoned after this long without progress, so a hung
    // server cannot hold an operation forever. 0 disables the limit.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    int transferTimeout() const { return m_transferTimeoutMs; }
    // Answers larger than this are cut off and treated as failed.
    void setMaxResponseBytes(qint64 bytes) { m_maxResponseBytes = bytes; }
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }

    QNetworkRequest buildRequest(const QString& endpoint, const QString& method, const QString& correlationId,
                                 bool withAuth, bool jsonContentType) const;
    void sendRequest(RequestContext context);
    // Question media: a plain GET through the exam API's own access manager,
    // so that its TLS policy and key pins apply and a redirect is an answer,
    // never followed. Null, with the reason in refusal, when the address is
    // not one media may come from (TransportSecurity::mediaUrlRefusal).
    QNetworkReply* fetchMedia(const QUrl& url, int transferTimeoutMs, QString* refusal);
    // French text for a failed reply; noErrorText is used for a reply that
    // reports neither an HTTP error nor a transport error (defaults to fallback).
    static QString describeFailure(QNetworkReply* reply, const QString& fallback, const QString& noErrorText = {});

    // Sign-in and user.
    void authenticate(const QString& email, const QString& password);
    void refreshAuthToken();
    void fetchUserData();

    // Catalogue.
    void checkAppVersion();
    void fetchForbiddenProcesses();
    void fetchAssignedQcms();
    void fetchMarketplaceQcms();
    void fetchQcmQuestions(const QString& qcmId);
    // The exam's policy for the workstation checks ("qcm/" + id + "/integrity").
    void fetchIntegrityPolicy(const QString& qcmId);

    // Supervision (a supervisor's account): every failure, from a missing
    // token to a refusal, gives the empty answer (empty list or object, false),
    // except the list of active exams, whose failure is activeExamsFailed: an
    // empty list is an answer, a failed refresh is not.
    void fetchActiveExams();
    void fetchExamDetails(const QString& examId);
    void fetchSurveillancePhotos(const QString& examId);
    void sendMessageToStudent(const QString& examId, const QString& message);
    void forceFinishExam(const QString& examId);
    void uploadSurveillancePhoto(const QString& examId);
    void saveAdminConfig(const QJsonObject& config);
    void fetchAdminConfig();

    // Supervision seen from a running attempt (a candidate's account): the
    // supervisor's messages not yet acknowledged and the session's status,
    // answered by supervisionReady; then which messages were shown.
    void fetchSupervision(const QString& sessionToken);
    void acknowledgeSupervisorMessages(const QString& sessionToken, const QList<qint64>& ids);

signals:
    void appVersionChecked(NetworkManager::VersionVerdict verdict, const QString& message, const QString& downloadUrl);
    void forbiddenProcessesReady();
    void forbiddenProcessesFailed(const QString& error);
    void authSuccess(const QString& token);
    void authFailed(const QString& error);
    void loginSuccess(const QString& token);
    void loginError(const QString& error);
    void userDataReady(int userId);
    void userInfoReady(const QJsonObject& userInfo);
    void qcmDataReady(const QJsonObject& data);
    void assignedQcmsReady(const QJsonArray& qcms);
    void assignedQcmsFailed(const QString& error);
    void marketplaceReady(const QJsonArray& qcms);
    void qcmQuestionsReady(const QJsonArray& questions);
    void qcmSubmitted(bool success, const QJsonObject& result);
    void userTokensReady(int tokens);
    void marketplaceQcmsReady(const QJsonArray& qcms);
    void examSessionStarted(const QString& sessionToken, const QString& qcmId);
    void examSessionFailed(const QString& error);
    void activeExamsReady(const QJsonArray& exams);
    void examDetailsReady(const QJsonObject& details);
    void messageToStudentSent(bool success, const QString& examId);
    void examFinished(bool success, const QString& examId);
    void surveillancePhotoUploaded(bool success, const QString& examId);
    void adminConfigSaved(bool success);
    // One per photo, oldest first, so that inserting each at the front keeps the newest first.
    // takenAt is when the server received it; invalid when it does not say.
    void surveillancePhotoReady(const QString& examId, const QString& photoId, const QImage& photo,
                                const QDateTime& takenAt);
    void adminConfigReady(const QJsonObject& config);
    // The questions with the exam they were asked for, emitted just before
    // qcmQuestionsReady (declared last so the others keep their indices): a
    // reply for an exam left meanwhile must not be taken for the next one's.
    void qcmQuestionsReceived(const QString& qcmId, const QJsonArray& questions);
    // The answer of fetchSupervision ({"messages", "status", "ended_by", ...}),
    // empty when it failed. Also sent unasked when the server refuses a
    // heartbeat as closed, so the attempt learns why at once.
    void supervisionReady(const QString& sessionToken, const QJsonObject& answer);
    // fetchActiveExams did not get the list: the HTTP status, 0 without one.
    void activeExamsFailed(int httpStatus);
    // The policy of one exam's workstation checks as the server gave it; an
    // empty object when none could be had (a server without the endpoint, a
    // failure), so the checks keep their default.
    void integrityPolicyReceived(const QString& qcmId, const QJsonObject& policy);
    // The offline queue is being replayed (after each sign-in, every 15 s):
    // other stores of what waits on disk replay at the same moments.
    void replayDue();

private:
    void handleReply(QNetworkReply* reply, const RequestContext& context);
    void scheduleRetry(QNetworkReply* reply, const RequestContext& context, int delayMs, qint64 latencyMs, int status);
    void giveUp(QNetworkReply* reply, const RequestContext& context, const QJsonObject& baseData, int status);
    RequestContext newContext(const QString& endpoint, const QString& method, bool withAuth, bool jsonContentType);

    void onAuthReply(QNetworkReply* reply);
    void onLoginFailure(QNetworkReply* reply);
    void armTokenRefresh();
    void provisionProctoringKey(const QJsonObject& response);
    void onRefreshReply(QNetworkReply* reply);
    void onRefreshFailure(QNetworkReply* reply);
    void onUserReply(QNetworkReply* reply);

    void onVersionReply(QNetworkReply* reply);
    void onVersionFailure(QNetworkReply* reply);
    void onForbiddenReply(QNetworkReply* reply);
    void onForbiddenFailure(QNetworkReply* reply);
    void onAssignedReply(QNetworkReply* reply);
    void onAssignedFailure(QNetworkReply* reply);
    void onMarketplaceReply(QNetworkReply* reply);
    void onQuestionsReply(QNetworkReply* reply, const QString& qcmId);
    void onIntegrityPolicyReply(QNetworkReply* reply, const QString& qcmId, bool ok);
    void adminRequest(const QString& operation, const QString& endpoint, const QByteArray* body,
                      const std::function<void(const QJsonValue&)>& answered, const std::function<void()>& failed);
    void adminRequest(const QString& operation, const QString& endpoint, const QByteArray* body,
                      const std::function<void(const QJsonValue&)>& answered,
                      const std::function<void(int httpStatus)>& failed);

    QNetworkAccessManager* m_networkAccess = nullptr;
    QString m_token;
    qint64 m_accountId = 0;
    bool m_forbiddenFetchInFlight = false;
    QString m_baseUrl;
    QPointer<ConfigManager> m_configManager;
    QHash<QNetworkReply*, QElapsedTimer*> m_latencyTimers;
    QString m_sessionCorrelationId;
    RetryPolicy m_retryPolicy;
    QTimer* m_refreshTimer = nullptr;
    bool m_refreshInFlight = false;
    QTimer* m_flushTimer = nullptr;
    int m_transferTimeoutMs = 30000;
    qint64 m_maxResponseBytes = 16 * 1024 * 1024;

    // --- exam sessions, submission, offline queue, transport security ---
    // Owned by the session side (NetworkManagerSession.cpp and friends). The
    // pipeline relies on these three entry points:
    //   initSessionSupport()  called once by the constructor, after the access
    //                         manager exists and before the flush timer starts;
    //   flushOfflineQueue()   called by the 15 s timer and after each sign-in;
    //   enqueueOffline(ctx)   called after the give-up records of a "/submit"
    //                         request that failed at the network level.
public:
    // What the exam controller knows about an attempt when it submits it.
    struct SubmissionMeta {
        QString correlationId;
        QString sessionToken;
        int focusLossCount = 0;
        int retriesCount = 0;
        int queueSize = 0;
        qint64 latencyMs = 0;
        QJsonObject anomalies;
    };

    void startExamSession(const QString& qcmId);
    void sendHeartbeat(const QString& sessionToken, const QString& qcmId, int remainingSeconds);
    void abortExamSession(const QString& sessionToken);
    void submitQcmAnswers(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                          qint64 examStartTs);
    void submitQcmAnswers(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                          qint64 examStartTs, const NetworkManager::SubmissionMeta& meta);
    // The submission body of one attempt (1 for the first), as sent.
    static QByteArray buildSubmissionPayload(const QList<int>& answers, const QString& integrityHash,
                                             qint64 examStartTs, const NetworkManager::SubmissionMeta& meta,
                                             int attempt, qint64 lastLatencyMs, qint64 nowMs);

    // Answers handed in, frozen: a retry, the copy kept on disk and a later
    // replay all carry exactly these answers and this time spent.
    struct HandIn {
        QString qcmId;
        QList<int> answers;
        QString integrityHash;
        qint64 examStartTs = 0;
        int timeSpent = 0;
        NetworkManager::SubmissionMeta meta;
    };
    void submitHandIn(const NetworkManager::HandIn& handIn);
    // The entry the offline queue and the in-flight file keep for a hand-in:
    // the one a transport failure queues, without the session token.
    static OfflineEntry offlineEntry(const NetworkManager::HandIn& handIn, qint64 nowMs);

    void flushOfflineQueue();
    OfflineQueue* offlineQueue() const { return m_offlineQueue; }
    bool isReplayingOfflineQueue() const { return m_flushing; }

private slots:
    void onQcmSubmitted(bool success, const QJsonObject& result);
    void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void onEncrypted(QNetworkReply* reply);

private:
    void initSessionSupport();
    void enqueueOffline(const RequestContext& context);
    static QJsonObject offlinePayload(QJsonObject body, const QString& qcmId);
    quint64 sendSubmission(const QString& qcmId, const QList<int>& answers, const QString& integrityHash,
                           qint64 examStartTs, int timeSpent, const NetworkManager::SubmissionMeta& meta);
    static int timeSpentSeconds(qint64 examStartTs, qint64 nowMs);
    static QByteArray submissionPayload(const QList<int>& answers, const QString& integrityHash, qint64 examStartTs,
                                        int timeSpent, const NetworkManager::SubmissionMeta& meta, int attempt,
                                        qint64 lastLatencyMs);
    void onSessionStartReply(QNetworkReply* reply, const QString& qcmId);
    void onSessionStartFailure(QNetworkReply* reply, const QString& qcmId);
    void onSubmissionReply(QNetworkReply* reply, const NetworkManager::SubmissionMeta& meta, quint64 submissionId,
                           bool pipelineSucceeded);
    void recordReplayAnswer(bool success);
    void replayNext();
    void resetReplayState();
    void finishReplay();

    OfflineQueue* m_offlineQueue = nullptr;
    bool m_flushing = false;
    QList<OfflineEntry> m_replayList;
    QList<OfflineEntry> m_failedList;
    int m_replayIndex = 0;
    int m_replaySuccessCount = 0;
    // Submissions are numbered so that the replay recognises the answer to its
    // own request among live submissions answered meanwhile.
    quint64 m_lastSubmissionId = 0;
    quint64 m_replaySubmissionId = 0;    // replayed submission awaiting its answer
    quint64 m_answeringSubmissionId = 0; // submission whose qcmSubmitted is being emitted
    QSet<quint64> m_replaySubmissionIds; // every submission sent by the running replay
    QList<int> m_requeuedCopies;         // queue positions of their re-queued copies
    // --- end of exam sessions, submission, offline queue, transport security ---

    static bool s_replayTimerEnabled;
};
