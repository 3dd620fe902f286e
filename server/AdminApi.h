#pragma once

#include "HttpTypes.h"
#include "RequestBodies.h"
#include "ServerContext.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

class Database;

// Supervision of running exams: the supervisor's endpoints under "admin/"
// (sessions in progress, their details and latest webcam photos, messages to
// the candidate, forced end, exam configuration) and the candidate's pick-up
// of those messages ("exam/messages"). A session id names one attempt's exam
// session; the session's status column gains "ended" for a forced end.
class AdminApi {
public:
    explicit AdminApi(ServerContext* context);

    inline static const QString kSupervisorRole = QStringLiteral("supervisor");
    inline static const QString kCandidateRole = QStringLiteral("candidate");
    inline static constexpr char kSupervisorEmail[] = "superviseur@veltra.example";
    static constexpr int kMaxMessageLength = requestbody::kMaxMessageLength;
    static constexpr int kMaxPhotos = 10;
    // Photo bytes one answer may carry; older photos are left out beyond it.
    static constexpr qint64 kPhotoBudgetBytes = 8 * 1024 * 1024;
    // Messages one pick-up or acknowledgement carries at most.
    static constexpr int kMaxPendingMessages = 20;
    // Messages the details list, the newest.
    static constexpr int kMaxListedMessages = 20;
    // How long an exam a supervisor ended stays on the list.
    static constexpr qint64 kEndedShownMs = 30 * 60 * 1000;

    // Creates the tables of this service when missing, in new and older databases.
    static bool prepareStore(Database* db, QString* error);
    // A new supervisor's account. An existing supervisor is left as it is;
    // an existing candidate is refused, never promoted.
    static bool createSupervisor(ServerContext* context, const QString& email, const QString& name,
                                 const QString& password, QString* error);
    // The demo supervisor, with the demo password: only beside the demo data.
    static bool createDemoSupervisor(ServerContext* context, QString* error);

    static QString roleOf(Database* db, qint64 userId);
    static bool isSupervisor(Database* db, qint64 userId) { return roleOf(db, userId) == kSupervisorRole; }

    // A session id as it appears in a path; false for anything else.
    static bool parseSessionId(const QString& text, qint64* id);

    // The configuration a supervisor would see before saving any.
    static QJsonObject defaultConfig();
    // Empty when valid; otherwise why the object is refused.
    static QString validateConfig(const QJsonObject& config);

    // The endpoints; the route table has checked the account and its role.
    HttpResponse activeSessions();
    HttpResponse sessionDetails(qint64 sessionId);
    HttpResponse sessionPhotos(qint64 sessionId);
    HttpResponse messageCandidate(qint64 supervisorId, qint64 sessionId, const HttpRequest& request);
    HttpResponse forceEnd(qint64 supervisorId, qint64 sessionId, const HttpRequest& request);
    HttpResponse readConfig();
    HttpResponse saveConfig(qint64 supervisorId, const HttpRequest& request);
    HttpResponse pendingMessages(qint64 userId, const HttpRequest& request);
    HttpResponse acknowledgeMessages(qint64 userId, const HttpRequest& request);

private:
    // One session row joined with its candidate and exam, or nothing.
    std::optional<QVariantMap> sessionRow(qint64 sessionId);
    QJsonObject activeExamJson(const QVariantMap& row);
    QJsonArray securityIssues(const QString& attemptId);
    // When and by whom a supervisor ended the session, or nothing.
    std::optional<QVariantMap> endOf(qint64 sessionId);
    // The first answer to a repeated client id, or a refusal when the id named another action.
    std::optional<HttpResponse> repeatedAction(qint64 supervisorId, const QString& clientId, qint64 sessionId,
                                               const QString& action);
    // Stores the action with its answer (inside the caller's transaction).
    HttpResponse recordAction(qint64 supervisorId, qint64 sessionId, const QString& action, const QString& message,
                              const QString& clientId, QJsonObject answer);
    // The candidate's own session named by "sessionToken" in the JSON body, which it reads into body.
    std::optional<QVariantMap> candidateSession(qint64 userId, const HttpRequest& request, QJsonObject* body,
                                                HttpResponse* failure);

    ServerContext* m_context;
};
