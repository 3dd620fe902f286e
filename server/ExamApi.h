#pragma once

#include "HttpTypes.h"
#include "ServerContext.h"

#include <QJsonArray>
#include <QJsonObject>

// The exam endpoints: version gate, catalogue, sessions and submissions.
class ExamApi {
public:
    explicit ExamApi(ServerContext* context);

    HttpResponse appVersion(const HttpRequest& request) const;
    HttpResponse forbiddenProcesses() const;
    HttpResponse assigned(qint64 userId) const;
    // The older answer shape ("completedQuizzes", "purchasedQuizIds").
    HttpResponse assignedLegacy(qint64 userId) const;
    HttpResponse marketplace(qint64 userId) const;
    HttpResponse questions(qint64 userId, const QString& examId) const;
    HttpResponse startSession(qint64 userId, const HttpRequest& request);
    HttpResponse heartbeat(qint64 userId, const HttpRequest& request);
    HttpResponse abortSession(qint64 userId, const HttpRequest& request);
    HttpResponse submit(qint64 userId, const QString& examId, const HttpRequest& request);

    // The questions of an exam as a candidate sees them, in order: no answer
    // key and no explanation. Scoring asks for `keys`, one per question.
    QJsonArray questionsJson(qint64 examId, QList<int>* keys = nullptr) const;

private:
    QJsonObject examSummary(const QVariantMap& examRow) const;
    int questionCount(qint64 examId) const;

    ServerContext* m_context;
};
