#include "AdminApi.h"

#include "Crypto.h"
#include "Database.h"
#include "RequestBodies.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kSuccess = QStringLiteral("success");
const QString kConfigKey = QStringLiteral("admin_config");
constexpr int kMaxIssues = 20;

// A session with its candidate and exam, as the supervisor sees it.
const char kSessionSelect[] =
    "SELECT s.id, s.exam_id, s.status, s.started_at, s.last_heartbeat, s.remaining_seconds, s.attempt_id, "
    "u.name AS student_name, u.email AS student_email, e.title AS qcm_title, e.time_limit "
    "FROM exam_sessions s JOIN users u ON u.id = s.user_id JOIN exams e ON e.id = s.exam_id ";

const char* const kStore[] = {
    "CREATE TABLE IF NOT EXISTS account_roles ("
    " user_id INTEGER PRIMARY KEY REFERENCES users(id),"
    " role TEXT NOT NULL)", // "supervisor"; no row means "candidate"

    "CREATE TABLE IF NOT EXISTS supervision_actions ("
    " id INTEGER PRIMARY KEY,"
    " session_id INTEGER NOT NULL REFERENCES exam_sessions(id),"
    " supervisor_id INTEGER NOT NULL REFERENCES users(id),"
    " action TEXT NOT NULL," // "message" or "end"
    " message TEXT,"
    " created_at INTEGER NOT NULL,"
    " delivered_at INTEGER)", // when the candidate picked the message up
    // Every candidate's client asks for its messages on a timer.
    "CREATE INDEX IF NOT EXISTS supervision_actions_session ON supervision_actions(session_id)",
};

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Candidate-sent text shown to a supervisor: one line, printable characters only.
QString printable(const QString& text, int max)
{
    QString out;
    for (const QChar c : text) {
        if (c.isPrint())
            out += c;
        else if (c.isSpace())
            out += QLatin1Char(' ');
    }
    return out.simplified().left(max);
}

QString issueText(const QString& type, const QJsonObject& payload)
{
    if (type == QLatin1String("focus_spike_detected")) {
        const int losses = payload.value(QStringLiteral("lossesIn2Min")).toInt();
        return losses > 0 ? QStringLiteral("Pertes de focus répétées : %1 en 2 minutes").arg(losses)
                          : QStringLiteral("Pertes de focus répétées");
    }
    if (type == QLatin1String("forbidden_process_detected")) {
        const QString process = printable(payload.value(QStringLiteral("process")).toString(), 100);
        return process.isEmpty() ? QStringLiteral("Programme interdit détecté")
                                 : QStringLiteral("Programme interdit détecté : %1").arg(process);
    }
    if (type == QLatin1String("exam_terminated_infractions"))
        return QStringLiteral("Examen arrêté après trop d'infractions");
    return QStringLiteral("Sécurité compromise : examen interrompu");
}

} // namespace

AdminApi::AdminApi(ServerContext* context) : m_context(context) {}

bool AdminApi::prepareStore(Database* db, QString* error)
{
    for (const char* statement : kStore) {
        if (!db->exec(db->schema(QString::fromLatin1(statement)))) {
            *error = db->lastError();
            return false;
        }
    }
    return true;
}

bool AdminApi::ensureSupervisor(ServerContext* context, QString* error)
{
    Database* db = context->db;
    if (db->one(QStringLiteral("SELECT user_id FROM account_roles WHERE role = ?"), {kSupervisorRole}))
        return true;
    const QString email = QString::fromLatin1(kSupervisorEmail);
    if (!db->transaction()) {
        *error = db->lastError();
        return false;
    }
    qint64 id = -1;
    if (const auto existing = db->one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email})) {
        id = existing->value(QStringLiteral("id")).toLongLong();
    } else {
        const crypto::PasswordHash hash =
            crypto::hashPassword(context->options->demoPassword, context->options->pbkdf2Iterations);
        id = db->insert(QStringLiteral("INSERT INTO users(email, name, password_hash, password_salt, "
                                       "password_iterations, avatar_path, tokens, proctoring_key) "
                                       "VALUES(?,?,?,?,?,NULL,0,?)"),
                        {email, QStringLiteral("Nadia Roux"), hash.hashHex, hash.saltHex, hash.iterations,
                         QString::fromLatin1(crypto::randomBytes(32).toHex())});
    }
    if (id < 0 ||
        !db->exec(QStringLiteral("INSERT INTO account_roles(user_id, role) VALUES(?, ?) "
                                 "ON CONFLICT(user_id) DO UPDATE SET role = excluded.role"),
                  {id, kSupervisorRole}) ||
        !db->commit()) {
        *error = db->lastError();
        db->rollback();
        return false;
    }
    return true;
}

QString AdminApi::roleOf(Database* db, qint64 userId)
{
    const auto row = db->one(QStringLiteral("SELECT role FROM account_roles WHERE user_id = ?"), {userId});
    return row ? row->value(QStringLiteral("role")).toString() : kCandidateRole;
}

bool AdminApi::parseSessionId(const QString& text, qint64* id)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return false;
    *id = text.toLongLong();
    return *id > 0;
}

std::optional<QVariantMap> AdminApi::sessionRow(qint64 sessionId)
{
    return m_context->db->one(QString::fromLatin1(kSessionSelect) + QStringLiteral("WHERE s.id = ?"), {sessionId});
}

QJsonArray AdminApi::securityIssues(const QString& attemptId)
{
    QJsonArray issues;
    if (attemptId.isEmpty())
        return issues;
    const auto rows = m_context->db->all(
        QStringLiteral("SELECT type, payload FROM proctoring_events WHERE attempt_id = ? AND type IN "
                       "('focus_spike_detected', 'forbidden_process_detected', 'security_compromised', "
                       "'exam_terminated_infractions') ORDER BY id"),
        {attemptId});
    // A program seen by every periodic check would otherwise fill the list.
    QSet<QString> seen;
    for (const QVariantMap& r : rows) {
        const QString text =
            issueText(r.value(QStringLiteral("type")).toString(),
                      QJsonDocument::fromJson(r.value(QStringLiteral("payload")).toString().toUtf8()).object());
        if (seen.contains(text))
            continue;
        seen.insert(text);
        issues.append(text);
        if (issues.size() >= kMaxIssues)
            break;
    }
    return issues;
}

QJsonObject AdminApi::activeExamJson(const QVariantMap& r)
{
    const qint64 now = ServerContext::nowMs();
    const qint64 started = r.value(QStringLiteral("started_at")).toLongLong();
    const int timeLimit = r.value(QStringLiteral("time_limit")).toInt();
    // The candidate's own count at the last heartbeat, run on since; before
    // any heartbeat, the exam's limit from the start.
    qint64 remaining = 0;
    const QVariant heartbeat = r.value(QStringLiteral("last_heartbeat"));
    const QVariant reported = r.value(QStringLiteral("remaining_seconds"));
    if (!heartbeat.isNull() && !reported.isNull())
        remaining = reported.toLongLong() - (now - heartbeat.toLongLong()) / 1000;
    else
        remaining = qint64(timeLimit) * 60 - (now - started) / 1000;
    const QString attemptId = r.value(QStringLiteral("attempt_id")).toString();
    return QJsonObject{
        {QStringLiteral("id"), QString::number(r.value(QStringLiteral("id")).toLongLong())},
        {QStringLiteral("qcm_id"), r.value(QStringLiteral("exam_id")).toLongLong()},
        {QStringLiteral("status"), r.value(QStringLiteral("status")).toString()},
        {QStringLiteral("student_name"), r.value(QStringLiteral("student_name")).toString()},
        {QStringLiteral("student_email"), r.value(QStringLiteral("student_email")).toString()},
        {QStringLiteral("qcm_title"), r.value(QStringLiteral("qcm_title")).toString()},
        {QStringLiteral("start_time"), isoUtc(started)},
        {QStringLiteral("time_limit"), timeLimit},
        {QStringLiteral("remaining_time"), qMax<qint64>(0, remaining)},
        {QStringLiteral("last_heartbeat"),
         heartbeat.isNull() ? QJsonValue() : QJsonValue(isoUtc(heartbeat.toLongLong()))},
        // Proctoring is on once the candidate's client has bound an attempt.
        {QStringLiteral("security_enabled"), !attemptId.isEmpty()},
        {QStringLiteral("security_issues"), securityIssues(attemptId)},
    };
}

HttpResponse AdminApi::activeSessions()
{
    QJsonArray exams;
    const auto rows = m_context->db->all(
        QString::fromLatin1(kSessionSelect) +
            QStringLiteral("WHERE s.status = 'active' AND s.expires_at > ? ORDER BY s.started_at, s.id"),
        {ServerContext::nowMs()});
    for (const QVariantMap& r : rows)
        exams.append(activeExamJson(r));
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("exams"), exams}});
}

HttpResponse AdminApi::sessionDetails(qint64 sessionId)
{
    const auto row = sessionRow(sessionId);
    if (!row)
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    Database* db = m_context->db;
    const auto count = db->one(QStringLiteral("SELECT COUNT(*) AS n FROM questions WHERE exam_id = ?"),
                               {row->value(QStringLiteral("exam_id"))});
    const int total = count ? count->value(QStringLiteral("n")).toInt() : 0;

    // Answers reach the server with the submission; until then the answer
    // photos, tagged with their question, give a lower bound.
    int answered = 0;
    const auto submission = db->one(
        QStringLiteral("SELECT answers FROM submissions WHERE session_id = ? ORDER BY id LIMIT 1"), {sessionId});
    if (submission) {
        const QJsonObject answers =
            QJsonDocument::fromJson(submission->value(QStringLiteral("answers")).toString().toUtf8()).object();
        for (const QJsonValue v : answers)
            answered += v.isDouble() && v.toDouble() >= 0 ? 1 : 0;
    } else {
        QSet<int> questions;
        const auto media = db->all(QStringLiteral("SELECT meta FROM proctoring_media WHERE attempt_id = ?"),
                                   {row->value(QStringLiteral("attempt_id")).toString()});
        for (const QVariantMap& m : media) {
            const QJsonObject meta =
                QJsonDocument::fromJson(m.value(QStringLiteral("meta")).toString().toUtf8()).object();
            const int question = meta.value(QStringLiteral("question")).toInt();
            if (meta.value(QStringLiteral("trigger")).toString() == QLatin1String("answer") && question >= 1 &&
                question <= total)
                questions.insert(question);
        }
        answered = int(questions.size());
    }

    QJsonObject details = activeExamJson(*row);
    details.insert(kSuccess, true);
    details.insert(QStringLiteral("questions_answered"), qMin(answered, total));
    details.insert(QStringLiteral("questions_total"), total);
    return HttpResponse::json(details);
}

HttpResponse AdminApi::sessionPhotos(qint64 sessionId)
{
    const auto row = sessionRow(sessionId);
    if (!row)
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    QJsonArray photos;
    const QString attemptId = row->value(QStringLiteral("attempt_id")).toString();
    const auto media = m_context->db->all(
        QStringLiteral("SELECT id, file, original_name, content_type, meta, received_at FROM proctoring_media "
                       "WHERE attempt_id = ? ORDER BY id DESC"),
        {attemptId});
    const QDir uploads(QDir(m_context->options->mediaDir).filePath(QStringLiteral("uploads")));
    qint64 budget = kPhotoBudgetBytes;
    for (const QVariantMap& m : media) {
        if (attemptId.isEmpty() || photos.size() >= kMaxPhotos)
            break;
        const QString kind = QJsonDocument::fromJson(m.value(QStringLiteral("meta")).toString().toUtf8())
                                 .object()
                                 .value(QStringLiteral("kind"))
                                 .toString();
        const bool webcam =
            kind == QLatin1String("webcam") ||
            (kind.isEmpty() && m.value(QStringLiteral("original_name")).toString().startsWith(QLatin1String("cam_")));
        const QString file = m.value(QStringLiteral("file")).toString();
        if (!webcam || file.isEmpty() || QFileInfo(file).fileName() != file)
            continue;
        QFile f(uploads.filePath(file));
        if (!f.open(QIODevice::ReadOnly) || f.size() > budget)
            continue;
        const QByteArray bytes = f.readAll();
        budget -= bytes.size();
        photos.append(QJsonObject{
            {QStringLiteral("id"), QString::number(m.value(QStringLiteral("id")).toLongLong())},
            {QStringLiteral("taken_at"), isoUtc(m.value(QStringLiteral("received_at")).toLongLong())},
            {QStringLiteral("content_type"), m.value(QStringLiteral("content_type")).toString()},
            {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
        });
    }
    return HttpResponse::json(QJsonObject{
        {kSuccess, true}, {QStringLiteral("id"), QString::number(sessionId)}, {QStringLiteral("photos"), photos}});
}

HttpResponse AdminApi::messageCandidate(qint64 supervisorId, qint64 sessionId, const HttpRequest& request)
{
    const auto row = sessionRow(sessionId);
    if (!row)
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    QString message;
    if (auto refusal = requestbody::supervisorMessage(body, &message))
        return *refusal;
    if (row->value(QStringLiteral("status")).toString() != QLatin1String("active"))
        return HttpResponse::error(409, QStringLiteral("session is not active"));
    const qint64 id = m_context->db->insert(
        QStringLiteral("INSERT INTO supervision_actions(session_id, supervisor_id, action, message, created_at) "
                       "VALUES(?, ?, 'message', ?, ?)"),
        {sessionId, supervisorId, message, ServerContext::nowMs()});
    if (id < 0)
        return HttpResponse::error(500, QStringLiteral("could not store the message"));
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("id"), id}});
}

HttpResponse AdminApi::forceEnd(qint64 supervisorId, qint64 sessionId)
{
    if (!sessionRow(sessionId))
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    Database* db = m_context->db;
    if (!db->transaction())
        return HttpResponse::error(500, QStringLiteral("storage unavailable"));
    // Only a running session can be ended, and only once.
    if (!db->exec(QStringLiteral("UPDATE exam_sessions SET status = 'ended' WHERE id = ? AND status = 'active'"),
                  {sessionId})) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not end the session"));
    }
    if (db->lastChanges() == 0) {
        db->rollback();
        return HttpResponse::error(409, QStringLiteral("session is not active"));
    }
    if (db->insert(QStringLiteral("INSERT INTO supervision_actions(session_id, supervisor_id, action, created_at) "
                                  "VALUES(?, ?, 'end', ?)"),
                   {sessionId, supervisorId, ServerContext::nowMs()}) < 0 ||
        !db->commit()) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not end the session"));
    }
    return HttpResponse::json(QJsonObject{{kSuccess, true},
                                          {QStringLiteral("id"), QString::number(sessionId)},
                                          {QStringLiteral("status"), QStringLiteral("ended")}});
}

QJsonObject AdminApi::defaultConfig()
{
    return requestbody::defaultAdminConfig();
}

QString AdminApi::validateConfig(const QJsonObject& config)
{
    return requestbody::adminConfigProblem(config);
}

HttpResponse AdminApi::readConfig()
{
    const auto row = m_context->db->one(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {kConfigKey});
    const QJsonObject stored =
        row ? QJsonDocument::fromJson(row->value(QStringLiteral("value")).toString().toUtf8()).object() : QJsonObject();
    const bool saved = !stored.isEmpty();
    return HttpResponse::json(QJsonObject{{kSuccess, true},
                                          {QStringLiteral("saved"), saved},
                                          {QStringLiteral("config"), saved ? stored : defaultConfig()}});
}

HttpResponse AdminApi::saveConfig(qint64 supervisorId, const HttpRequest& request)
{
    Q_UNUSED(supervisorId)
    QJsonObject config;
    QString error;
    if (!request.jsonBody(&config, &error))
        return HttpResponse::error(400, error);
    error = validateConfig(config);
    if (!error.isEmpty())
        return HttpResponse::error(400, error);
    if (!m_context->db->exec(QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                             {kConfigKey, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))}))
        return HttpResponse::error(500, QStringLiteral("could not store the configuration"));
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("config"), config}});
}

HttpResponse AdminApi::pendingMessages(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    QString token;
    if (auto refusal = requestbody::sessionToken(body, &token))
        return *refusal;
    Database* db = m_context->db;
    const auto session = db->one(QStringLiteral("SELECT id FROM exam_sessions WHERE token_hash = ? AND user_id = ?"),
                                 {crypto::sha256Hex(token.toUtf8()), userId});
    if (!session)
        return HttpResponse::error(404, QStringLiteral("unknown session"));
    const QVariant sessionId = session->value(QStringLiteral("id"));
    const auto rows = db->all(QStringLiteral("SELECT id, message, created_at FROM supervision_actions "
                                             "WHERE session_id = ? AND action = 'message' AND delivered_at IS NULL "
                                             "ORDER BY id"),
                              {sessionId});
    QJsonArray messages;
    for (const QVariantMap& r : rows) {
        messages.append(
            QJsonObject{{QStringLiteral("id"), r.value(QStringLiteral("id")).toLongLong()},
                        {QStringLiteral("message"), r.value(QStringLiteral("message")).toString()},
                        {QStringLiteral("sent_at"), isoUtc(r.value(QStringLiteral("created_at")).toLongLong())}});
        db->exec(QStringLiteral("UPDATE supervision_actions SET delivered_at = ? WHERE id = ?"),
                 {ServerContext::nowMs(), r.value(QStringLiteral("id"))});
    }
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("messages"), messages}});
}
