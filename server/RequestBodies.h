#pragma once

#include "HttpTypes.h"
#include "Multipart.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// What the server reads out of request bodies, without a database or a clock:
// each reader fills its struct or returns the refusal to send. The handlers
// keep the order of their checks; lookups in the store stay with them.
namespace requestbody {

using Refusal = std::optional<HttpResponse>;

constexpr int kMaxEmailLength = 254;
constexpr int kMaxPasswordLength = 1024;
constexpr int kMaxTokenLength = 256;
constexpr int kMaxCorrelationIdLength = 128;
constexpr int kMaxMessageLength = 2000;
constexpr qint64 kMaxTimeSpentSeconds = 7LL * 86400;

// Exam ids travel as text in paths and as a number or text in bodies.
bool examId(const QJsonValue& value, qint64* id);

struct Login {
    QString email; // trimmed
    QString password;
};
Refusal login(const QJsonObject& body, Login* out);

struct Start {
    qint64 examId = 0;
    QString clientTime; // as sent, at most 32 characters
};
Refusal start(const QJsonObject& body, Start* out);

// The "sessionToken" naming an exam session (heartbeat, abort, message pick-up).
Refusal sessionToken(const QJsonObject& body, QString* token);

struct Heartbeat {
    QString sessionToken;
    bool namesExam = false;
    std::optional<qint64> examId; // empty when named but not an exam id
    QVariant remainingSeconds;    // null unless a number
};
Refusal heartbeat(const QJsonObject& body, Heartbeat* out);

struct Submission {
    QJsonObject answers;
    QString correlationId; // trimmed; empty when none
    QString sessionToken;  // empty unless a usable token
    qint64 timeSpent = 0;  // seconds, within 0..7 days
    QJsonObject metrics;   // as sent, stored with the submission
    int retries = 0;       // metrics.retriesCount, never negative
    QString integrityHash; // at most 128 characters
};
Refusal submission(const QJsonObject& body, Submission* out);
// Whether an answer given for a question is its key (an option index or a mask).
bool answerIsKey(const QJsonValue& given, int key);

struct ProctoringEvent {
    QString type;
    QJsonObject payload;
    QString attemptId;
    QString sessionToken; // for "exam_start"; checked by the handler
    QString correlationId;
    qint64 accountId = 0; // an event before any attempt: the account that signs it
};
Refusal proctoringEvent(const QJsonObject& body, ProctoringEvent* out);

// The parts of a media upload, read from a multipart body.
struct Upload {
    MultipartPart media;
    QString extension; // "jpg" or "png"
    QByteArray correlationId;
    QByteArray meta;   // the raw "meta" part, signed as sent
    QString attemptId; // from meta
};
Refusal upload(const QByteArray& contentType, const QByteArray& body, qint64 maxMediaBytes, Upload* out);

bool validAttemptId(const QString& id);

// A supervisor's message to a candidate: trimmed, printable, bounded.
Refusal supervisorMessage(const QJsonObject& body, QString* message);

// The exam configuration a supervisor may save.
QJsonObject defaultAdminConfig();
// Empty when valid; otherwise why the object is refused.
QString adminConfigProblem(const QJsonObject& config);

} // namespace requestbody
