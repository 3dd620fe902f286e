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

    // Creates the tables of this service when missing, in new and older databases.
    static bool prepareStore(Database* db, QString* error);
    // Seeds the supervisor account when the database has none.
    static bool ensureSupervisor(ServerContext* context, QString* error);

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
    HttpResponse forceEnd(qint64 supervisorId, qint64 sessionId);
    HttpResponse readConfig();
    HttpResponse saveConfig(qint64 supervisorId, const HttpRequest& request);
    HttpResponse pendingMessages(qint64 userId, const HttpRequest& request);

private:
    // One session row joined with its candidate and exam, or nothing.
    std::optional<QVariantMap> sessionRow(qint64 sessionId);
    QJsonObject activeExamJson(const QVariantMap& row);
    QJsonArray securityIssues(const QString& attemptId);

    ServerContext* m_context;
};
