/*
 * Serves the exam client's HTTP endpoints against the shared database: the version check, the
 * forbidden-process list, exam listings, question delivery, the exam-session lifecycle and scored
 * submissions. questionsJson is the hub. It gives clients the questions without their answer flags
 * and, on request, a parallel list of answer keys, which submit uses to score and to rebuild the
 * integrity hash over exactly what was sent. Assignments act as passages: startSession and submit
 * need one whose used_by_submission is NULL, and submit fills it in. Sessions are found by the
 * SHA-256 of their token, never by the raw token, and a submission's correlationId lets a retried
 * request get the stored result back instead of scoring again.
 */
#include "ExamApi.h"

#include "Crypto.h"
#include "DemoMedia.h"
#include "RequestBodies.h"
#include "SessionState.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QVersionNumber>

#include <cmath>

namespace {

// JSON key put first in every wrapped response built here.
const QString kSuccess = QStringLiteral("success");

} // namespace

// Keeps only the context pointer: every handler reaches the database, options and public URLs
// through it.
ExamApi::ExamApi(ServerContext* context) : m_context(context) {}

HttpResponse ExamApi::appVersion(const HttpRequest& request) const
{
    const ServerOptions& o = *m_context->options;
    QString status = o.versionStatus;
    if (status.isEmpty()) {
        const QString sent = QString::fromLatin1(request.header("X-Client-Version")).trimmed();
        const QVersionNumber client = QVersionNumber::fromString(sent);
        if (sent.isEmpty() || client.isNull() || client >= QVersionNumber::fromString(o.latestVersion))
            status = QStringLiteral("supported");
        else if (client >= QVersionNumber::fromString(o.minimumVersion))
            status = QStringLiteral("deprecated");
        else
            status = QStringLiteral("obsolete");
    }
    QString message = o.versionMessage;
    QString url = o.versionDownloadUrl;
    // Default French message and download link are filled in only for deprecated or obsolete
    // clients; a supported client gets the configured values as they are, possibly empty.
    if (status != QLatin1String("supported")) {
        if (message.isEmpty()) {
            message = status == QLatin1String("deprecated")
                          ? QStringLiteral("Une nouvelle version de Veltra Exam Client est disponible.")
                          : QStringLiteral("Cette version de Veltra Exam Client n'est plus acceptée. "
                                           "Installez la dernière version pour continuer.");
        }
        if (url.isEmpty())
            url = QStringLiteral("https://veltra.example/telechargement");
    }
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("status"), status},
        {QStringLiteral("message"), message},
        {QStringLiteral("downloadUrl"), url},
        {QStringLiteral("latestVersion"), o.latestVersion},
        {QStringLiteral("minimumVersion"), o.minimumVersion},
    });
}

// Lists every forbidden process in id order with the list version from settings; when the settings
// row is absent the version is an empty string.
HttpResponse ExamApi::forbiddenProcesses() const
{
    QJsonArray items;
    const auto rows =
        m_context->db->all(QStringLiteral("SELECT name, label, category FROM forbidden_processes ORDER BY id"));
    for (const QVariantMap& r : rows) {
        items.append(QJsonObject{{QStringLiteral("name"), r.value(QStringLiteral("name")).toString()},
                                 {QStringLiteral("label"), r.value(QStringLiteral("label")).toString()},
                                 {QStringLiteral("category"), r.value(QStringLiteral("category")).toString()}});
    }
    const auto version =
        m_context->db->one(QStringLiteral("SELECT value FROM settings WHERE key = 'forbidden_version'"));
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("version"), version ? version->value(QStringLiteral("value")).toString() : QString()},
        {QStringLiteral("items"), items},
    });
}

// Runs one COUNT query per call and gives 0 when no row comes back.
int ExamApi::questionCount(qint64 examId) const
{
    const auto row =
        m_context->db->one(QStringLiteral("SELECT COUNT(*) AS n FROM questions WHERE exam_id = ?"), {examId});
    return row ? row->value(QStringLiteral("n")).toInt() : 0;
}

// Common fields of an exam row for assigned and marketplace. r must carry the exams columns, and
// each call costs one extra count query.
QJsonObject ExamApi::examSummary(const QVariantMap& r) const
{
    const qint64 id = r.value(QStringLiteral("id")).toLongLong();
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), r.value(QStringLiteral("title")).toString()},
        {QStringLiteral("description"), r.value(QStringLiteral("description")).toString()},
        {QStringLiteral("difficulty"), r.value(QStringLiteral("difficulty")).toString()},
        {QStringLiteral("time_limit"), r.value(QStringLiteral("time_limit")).toInt()},
        {QStringLiteral("questions_count"), questionCount(id)},
    };
}

// Returns open assignments and completed exams as two lists; the same exam can appear in both when
// it has been passed and assigned again.
HttpResponse ExamApi::assigned(qint64 userId) const
{
    // One element per open assignment: an exam assigned twice is listed twice.
    QJsonArray assignedList;
    const auto open = m_context->db->all(
        QStringLiteral("SELECT e.*, a.id AS assignment_id FROM assignments a JOIN exams e ON e.id = a.exam_id "
                       "WHERE a.user_id = ? AND a.used_by_submission IS NULL ORDER BY a.id"),
        {userId});
    for (const QVariantMap& r : open) {
        QJsonObject o = examSummary(r);
        o.insert(QStringLiteral("assignment_id"), r.value(QStringLiteral("assignment_id")).toLongLong());
        o.insert(QStringLiteral("is_completed"), false);
        // Best score across all of this user's submissions for the exam, not only this
        // assignment's. MAX gives NULL with no submissions, hence the 0 fallbacks.
        const auto best =
            m_context->db->one(QStringLiteral("SELECT MAX(score) AS s, MAX(percentage) AS p FROM submissions "
                                              "WHERE user_id = ? AND exam_id = ?"),
                               {userId, r.value(QStringLiteral("id"))});
        o.insert(QStringLiteral("best_score"), best && !best->value(QStringLiteral("s")).isNull()
                                                   ? QJsonValue(best->value(QStringLiteral("s")).toInt())
                                                   : QJsonValue(0));
        o.insert(QStringLiteral("best_percentage"), best && !best->value(QStringLiteral("p")).isNull()
                                                        ? QJsonValue(best->value(QStringLiteral("p")).toDouble())
                                                        : QJsonValue(0));
        assignedList.append(o);
    }

    // One entry per exam with at least one submission. Each MAX is taken on its own column, so
    // best_score, completed_at and time_spent may come from different attempts.
    QJsonArray completed;
    const auto done = m_context->db->all(
        QStringLiteral("SELECT e.*, MAX(s.score) AS best_score, MAX(s.percentage) AS best_percentage, "
                       "MAX(s.created_at) AS completed_at, MAX(s.time_spent) AS time_spent, COUNT(s.id) AS attempts "
                       "FROM submissions s JOIN exams e ON e.id = s.exam_id WHERE s.user_id = ? "
                       "GROUP BY e.id ORDER BY e.id"),
        {userId});
    for (const QVariantMap& r : done) {
        QJsonObject o = examSummary(r);
        o.insert(QStringLiteral("is_completed"), true);
        o.insert(QStringLiteral("best_score"), r.value(QStringLiteral("best_score")).toInt());
        o.insert(QStringLiteral("best_percentage"), r.value(QStringLiteral("best_percentage")).toDouble());
        // ISO 8601 in UTC, as the client's history reads it.
        o.insert(QStringLiteral("completed_at"),
                 QDateTime::fromMSecsSinceEpoch(r.value(QStringLiteral("completed_at")).toLongLong(), Qt::UTC)
                     .toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("time_spent"), r.value(QStringLiteral("time_spent")).toInt());
        o.insert(QStringLiteral("attempts"), r.value(QStringLiteral("attempts")).toInt());
        completed.append(o);
    }
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("assignedQcms"), assignedList},
        {QStringLiteral("completedQcms"), completed},
    });
}

// Older response shape: exam ids as strings, completedAt as raw milliseconds, no exam details.
HttpResponse ExamApi::assignedLegacy(qint64 userId) const
{
    QJsonArray completed;
    QJsonArray purchased;
    const auto done =
        m_context->db->all(QStringLiteral("SELECT exam_id, MAX(score) AS score, MAX(percentage) AS percentage, "
                                          "MAX(created_at) AS completed_at, MAX(time_spent) AS time_spent "
                                          "FROM submissions WHERE user_id = ? GROUP BY exam_id ORDER BY exam_id"),
                           {userId});
    for (const QVariantMap& r : done) {
        completed.append(QJsonObject{
            {QStringLiteral("quizId"), r.value(QStringLiteral("exam_id")).toString()},
            {QStringLiteral("score"), r.value(QStringLiteral("score")).toInt()},
            {QStringLiteral("percentage"), r.value(QStringLiteral("percentage")).toDouble()},
            {QStringLiteral("completedAt"), r.value(QStringLiteral("completed_at")).toLongLong()},
            {QStringLiteral("timeSpent"), r.value(QStringLiteral("time_spent")).toInt()},
        });
    }
    // Every assigned exam, used or not, listed once because of DISTINCT.
    const auto ids = m_context->db->all(
        QStringLiteral("SELECT DISTINCT exam_id FROM assignments WHERE user_id = ? ORDER BY exam_id"), {userId});
    for (const QVariantMap& r : ids)
        purchased.append(r.value(QStringLiteral("exam_id")).toString());
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("completedQuizzes"), completed},
        {QStringLiteral("purchasedQuizIds"), purchased},
    });
}

// Offers only exams this user has no assignment for, in any state, and returns a bare array
// without the success wrapper.
HttpResponse ExamApi::marketplace(qint64 userId) const
{
    QJsonArray list;
    const auto rows = m_context->db->all(
        QStringLiteral("SELECT * FROM exams WHERE id NOT IN (SELECT exam_id FROM assignments WHERE user_id = ?) "
                       "ORDER BY id"),
        {userId});
    for (const QVariantMap& r : rows) {
        QJsonObject o = examSummary(r);
        o.insert(QStringLiteral("price"), r.value(QStringLiteral("price")).toInt());
        list.append(o);
    }
    return HttpResponse::json(list);
}

// keys, when given, receives one entry per question in the same order as the returned array. A
// single-answer key is the index of the first option flagged correct, or -1 if none is flagged. A
// multiple-answer key is a bit mask: options 0 and 2 correct give 1|4 = 5, and no correct option
// gives 0.
QJsonArray ExamApi::questionsJson(qint64 examId, QList<int>* keys) const
{
    QJsonArray out;
    const auto rows =
        m_context->db->all(QStringLiteral("SELECT * FROM questions WHERE exam_id = ? ORDER BY position"), {examId});
    for (const QVariantMap& r : rows) {
        const QJsonArray stored =
            QJsonDocument::fromJson(r.value(QStringLiteral("answers")).toString().toUtf8()).array();
        const bool multiple = r.value(QStringLiteral("type")).toString() == QLatin1String("multiple");
        // The start values mark "no correct option" for each type.
        int key = multiple ? 0 : -1;
        // Options are copied member by member: whatever else the store keeps
        // about an option (its key first of all) stays on the server.
        QJsonArray options;
        for (int i = 0; i < stored.size(); ++i) {
            const QJsonObject option = stored.at(i).toObject();
            if (option.value(QStringLiteral("is_correct")).toBool()) {
                if (multiple)
                    key |= 1 << i;
                else if (key < 0)
                    key = i;
            }
            options.append(QJsonObject{{QStringLiteral("id"), option.value(QStringLiteral("id"))},
                                       {QStringLiteral("text"), option.value(QStringLiteral("text"))}});
        }
        // Appended for every question, so keys.at(i) lines up with the i-th question.
        if (keys)
            keys->append(key);
        QJsonObject q{
            {QStringLiteral("id"), r.value(QStringLiteral("id")).toLongLong()},
            {QStringLiteral("question_text"), r.value(QStringLiteral("question_text")).toString()},
            {QStringLiteral("type"), multiple ? QStringLiteral("multiple") : QStringLiteral("single")},
            {QStringLiteral("time_limit"), r.value(QStringLiteral("time_limit")).toInt()},
            {QStringLiteral("answers"), options},
        };
        // image_path holds any media path. The older "image" field is set only for pictures, while
        // "media" carries the URL and type for images, sounds and videos alike.
        const QString mediaPath = r.value(QStringLiteral("image_path")).toString();
        if (!mediaPath.isEmpty()) {
            const QString url = m_context->publicUrl(mediaPath);
            const QString type = demomedia::mediaType(mediaPath);
            if (type == QLatin1String("image"))
                q.insert(QStringLiteral("image"), url);
            q.insert(QStringLiteral("media"),
                     QJsonObject{{QStringLiteral("url"), url}, {QStringLiteral("type"), type}});
        }
        out.append(q);
    }
    return out;
}

// Any assignment of the exam, used or not, is enough to read its questions; only starting a
// session or submitting needs an open one.
HttpResponse ExamApi::questions(qint64 userId, const QString& examIdText) const
{
    qint64 examId = 0;
    // Unparseable id text and an id with no exam row get the same 404.
    if (!requestbody::examId(examIdText, &examId))
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    const auto exam = m_context->db->one(QStringLiteral("SELECT * FROM exams WHERE id = ?"), {examId});
    if (!exam)
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    if (!m_context->db->one(QStringLiteral("SELECT id FROM assignments WHERE user_id = ? AND exam_id = ?"),
                            {userId, examId}))
        return HttpResponse::error(403, QStringLiteral("exam not assigned to this account"));
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("qcm_id"), examId},
        {QStringLiteral("title"), exam->value(QStringLiteral("title")).toString()},
        {QStringLiteral("description"), exam->value(QStringLiteral("description")).toString()},
        {QStringLiteral("time_limit"), exam->value(QStringLiteral("time_limit")).toInt()},
        {QStringLiteral("questions"), questionsJson(examId)},
    });
}

// Opens a session only for an exam that exists and has an open assignment. It does not consume the
// assignment.
HttpResponse ExamApi::startSession(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    requestbody::Start start;
    if (auto refusal = requestbody::start(body, &start))
        return *refusal;
    const qint64 examId = start.examId;
    if (!m_context->db->one(QStringLiteral("SELECT id FROM exams WHERE id = ?"), {examId}))
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    if (!m_context->db->one(QStringLiteral("SELECT id FROM assignments WHERE user_id = ? AND exam_id = ? "
                                           "AND used_by_submission IS NULL"),
                            {userId, examId}))
        return HttpResponse::error(403, QStringLiteral("no open assignment for this exam"));

    // Only the SHA-256 hex of the token is stored; the raw token goes back to the client once, in
    // this response.
    const QString token = crypto::randomToken(32);
    const qint64 now = ServerContext::nowMs();
    // TTL is in seconds and the timestamps are in milliseconds: a TTL of 3600 puts expires_at at
    // now + 3,600,000.
    const qint64 expires = now + qint64(m_context->options->sessionTtlSeconds) * 1000;
    const qint64 id = m_context->db->insert(
        QStringLiteral("INSERT INTO exam_sessions(token_hash, user_id, exam_id, status, started_at, expires_at, "
                       "client_time) VALUES(?,?,?,?,?,?,?)"),
        {crypto::sha256Hex(token.toLatin1()), userId, examId, session::statusText(session::Status::Active), now,
         expires, start.clientTime});
    if (id < 0)
        return HttpResponse::error(500, QStringLiteral("could not open the session"));
    return HttpResponse::json(QJsonObject{
        {kSuccess, true},
        {QStringLiteral("sessionToken"), token},
        {QStringLiteral("sessionId"), id},
        {QStringLiteral("qcmId"), examId},
        {QStringLiteral("startedAt"), now},
        {QStringLiteral("expiresAt"), expires},
    });
}

namespace {

// The session named by a body's "sessionToken", when it belongs to the account.
std::optional<QVariantMap> sessionOf(Database* db, qint64 userId, const QString& token, HttpResponse* failure)
{
    // The presented token is hashed and looked up. A row of another account gets the same 404 as
    // an unknown token.
    const auto row = db->one(QStringLiteral("SELECT * FROM exam_sessions WHERE token_hash = ?"),
                             {crypto::sha256Hex(token.toUtf8())});
    if (!row || row->value(QStringLiteral("user_id")).toLongLong() != userId) {
        *failure = HttpResponse::error(404, QStringLiteral("unknown session"));
        return std::nullopt;
    }
    return row;
}

} // namespace

// Checks run in order: body shape, session ownership, the optional qcmId match, a status that
// allows heartbeats, then expiry. Each accepted beat records its time, increments the counter and
// stores the client's remaining seconds.
HttpResponse ExamApi::heartbeat(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    requestbody::Heartbeat beat;
    if (auto refusal = requestbody::heartbeat(body, &beat))
        return *refusal;
    HttpResponse failure;
    const auto session = sessionOf(m_context->db, userId, beat.sessionToken, &failure);
    if (!session)
        return failure;
    if (beat.namesExam && beat.examId != session->value(QStringLiteral("exam_id")).toLongLong())
        return HttpResponse::error(400, QStringLiteral("qcmId does not match the session"));
    const qint64 now = ServerContext::nowMs();
    // now is read before the status check so the expiry test and the stored heartbeat time use the
    // same instant.
    if (!session::allows(session->value(QStringLiteral("status")).toString(), session::Action::Heartbeat))
        return HttpResponse::error(409, QStringLiteral("session is not active"));
    // expires_at is not moved by heartbeats; a beat at exactly expires_at is still accepted.
    if (session->value(QStringLiteral("expires_at")).toLongLong() < now)
        return HttpResponse::error(409, QStringLiteral("session expired"));
    m_context->db->exec(QStringLiteral("UPDATE exam_sessions SET last_heartbeat = ?, heartbeats = heartbeats + 1, "
                                       "remaining_seconds = ? WHERE id = ?"),
                        {now, beat.remainingSeconds, session->value(QStringLiteral("id"))});
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("serverTime"), now}});
}

// Marks the session Aborted when its status allows it; expiry is not checked here.
HttpResponse ExamApi::abortSession(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    QString token;
    if (auto refusal = requestbody::sessionToken(body, &token))
        return *refusal;
    HttpResponse failure;
    const auto session = sessionOf(m_context->db, userId, token, &failure);
    if (!session)
        return failure;
    if (!session::allows(session->value(QStringLiteral("status")).toString(), session::Action::Abort))
        return HttpResponse::error(409, QStringLiteral("session already ended"));
    m_context->db->exec(QStringLiteral("UPDATE exam_sessions SET status = ? WHERE id = ?"),
                        {session::statusText(session::Status::Aborted), session->value(QStringLiteral("id"))});
    return HttpResponse::json(QJsonObject{{kSuccess, true}});
}

// The exam is checked before the body is read, so an unknown exam gives 404 even when the body is
// malformed. Steps: parse, replay check, assignment, optional session, scoring, then one
// transaction.
HttpResponse ExamApi::submit(qint64 userId, const QString& examIdText, const HttpRequest& request)
{
    qint64 examId = 0;
    if (!requestbody::examId(examIdText, &examId) ||
        !m_context->db->one(QStringLiteral("SELECT id FROM exams WHERE id = ?"), {examId}))
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    requestbody::Submission sent;
    if (auto refusal = requestbody::submission(body, &sent))
        return *refusal;
    const QJsonObject& answers = sent.answers;
    const QString& correlationId = sent.correlationId;

    // A replay of an accepted submission gets the first answer back unchanged.
    auto replay = [&]() -> std::optional<HttpResponse> {
        // With no correlationId there is no idempotency and each request is scored anew. Reusing
        // an id for a different exam gives 409. A replay sends the stored result text byte for
        // byte with an X-Idempotent-Replay header.
        if (correlationId.isEmpty())
            return std::nullopt;
        const auto prior = m_context->db->one(
            QStringLiteral("SELECT exam_id, result FROM submissions WHERE user_id = ? AND correlation_id = ?"),
            {userId, correlationId});
        if (!prior)
            return std::nullopt;
        if (prior->value(QStringLiteral("exam_id")).toLongLong() != examId)
            return HttpResponse::error(409, QStringLiteral("correlationId already used for another exam"));
        HttpResponse r =
            HttpResponse::raw(prior->value(QStringLiteral("result")).toString().toUtf8(), "application/json", 200);
        r.addHeader("X-Idempotent-Replay", "true");
        return r;
    };
    if (auto r = replay())
        return *r;

    // Takes the oldest open assignment. When none is open, an exam assigned before but used up
    // gives 409, and one never assigned gives 403.
    const auto assignment = m_context->db->one(
        QStringLiteral("SELECT id FROM assignments WHERE user_id = ? AND exam_id = ? AND used_by_submission IS NULL "
                       "ORDER BY id LIMIT 1"),
        {userId, examId});
    if (!assignment) {
        if (m_context->db->one(QStringLiteral("SELECT id FROM assignments WHERE user_id = ? AND exam_id = ?"),
                               {userId, examId}))
            return HttpResponse::error(409, QStringLiteral("no remaining passage for this exam"));
        return HttpResponse::error(403, QStringLiteral("exam not assigned to this account"));
    }

    // A submission may name no session (the client had to make one up), but
    // one it names must still take answers.
    QVariant sessionId;
    bool endedBySupervisor = false;
    const QString& sessionToken = sent.sessionToken;
    // The lookup is limited to this user and exam. A token matching no such row leaves sessionId
    // null, and the submission goes on without a session.
    if (!sessionToken.isEmpty()) {
        const auto session = m_context->db->one(
            QStringLiteral("SELECT id, status FROM exam_sessions WHERE token_hash = ? AND user_id = ? AND exam_id = ?"),
            {crypto::sha256Hex(sessionToken.toUtf8()), userId, examId});
        if (session && !session::allows(session->value(QStringLiteral("status")).toString(), session::Action::Submit))
            return HttpResponse::error(409, QStringLiteral("exam session no longer takes answers"));
        if (session) {
            sessionId = session->value(QStringLiteral("id"));
            // Only the Ended status marks a supervisor's end; it changes both the one-hand-in rule
            // and the status update after the insert.
            endedBySupervisor =
                session->value(QStringLiteral("status")).toString() == session::statusText(session::Status::Ended);
        }
        // A session a supervisor ended takes one hand-in: the answers as they
        // stood, never a later, different set.
        if (endedBySupervisor &&
            m_context->db->one(QStringLiteral("SELECT id FROM submissions WHERE session_id = ?"), {sessionId}))
            return HttpResponse::error(409, QStringLiteral("exam session no longer takes answers"));
    }

    // Scoring: option index for single-answer questions, bit mask of the
    // chosen options for multiple-answer ones; anything else counts as wrong.
    QList<int> keys;
    // Questions are rebuilt from the store in the same order as the questions endpoint, so answers
    // are read by index text: "0" for the first question, "1" for the second.
    const QJsonArray questions = questionsJson(examId, &keys);
    int correct = 0;
    QByteArray integrity;
    for (int i = 0; i < questions.size(); ++i) {
        const QJsonObject q = questions.at(i).toObject();
        const QJsonValue given = answers.value(QString::number(i));
        const int key = keys.at(i);
        if (requestbody::answerIsKey(given, key))
            ++correct;
        // The integrity text is "id|text|" per question followed by "id:text," per option.
        // Question 7 "2+2?" with options 1 "3" and 2 "4" adds "7|2+2?|1:3,2:4,".
        integrity += QByteArray::number(q.value(QStringLiteral("id")).toInteger()) + '|' +
                     q.value(QStringLiteral("question_text")).toString().toUtf8() + '|';
        const QJsonArray options = q.value(QStringLiteral("answers")).toArray();
        for (const QJsonValue& a : options) {
            const QJsonObject ao = a.toObject();
            integrity += QByteArray::number(ao.value(QStringLiteral("id")).toInteger()) + ':' +
                         ao.value(QStringLiteral("text")).toString().toUtf8() + ',';
        }
    }
    const int total = int(questions.size());
    // Percentage is rounded to two decimals: 2 of 3 gives round(6666.67) = 6667, then 66.67. An
    // exam with no questions scores 0 rather than dividing by zero.
    const double percentage = total > 0 ? std::round(correct * 10000.0 / total) / 100.0 : 0.0;
    const qint64 timeSpent = sent.timeSpent;
    const QJsonObject& metrics = sent.metrics;
    const int retries = sent.retries;
    const QString& sentHash = sent.integrityHash;
    // SHA-256 hex of the integrity text, compared only for the stored integrity_ok flag; a
    // mismatch does not refuse the submission.
    const QString expectedHash =
        QString::fromLatin1(QCryptographicHash::hash(integrity, QCryptographicHash::Sha256).toHex());

    // This object is stored as the result text and returned as is, so a replay gets the same
    // bytes. correlationId becomes JSON null when empty.
    QJsonObject result{
        {kSuccess, true},
        {QStringLiteral("score"), correct},
        {QStringLiteral("percentage"), percentage},
        {QStringLiteral("correctAnswers"), correct},
        {QStringLiteral("totalQuestions"), total},
        {QStringLiteral("timeSpent"), timeSpent},
        {QStringLiteral("metrics"), QJsonObject{{QStringLiteral("retriesCount"), retries}}},
        {QStringLiteral("qcmId"), examId},
        {QStringLiteral("correlationId"), correlationId.isEmpty() ? QJsonValue() : QJsonValue(correlationId)},
    };
    if (endedBySupervisor)
        result.insert(QStringLiteral("ended_by_supervisor"), true);
    const QByteArray resultText = QJsonDocument(result).toJson(QJsonDocument::Compact);

    Database* db = m_context->db;
    // One transaction covers the insert, the assignment's consumption and the session's status, so
    // they are stored together or not at all.
    if (!db->transaction())
        return HttpResponse::error(500, QStringLiteral("storage unavailable"));
    // Empty correlationId and integrityHash are stored as SQL NULL. integrity_ok is NULL when no
    // hash was sent, else 1 or 0.
    const qint64 id = db->insert(
        QStringLiteral("INSERT INTO submissions(user_id, exam_id, correlation_id, session_id, score, percentage, "
                       "correct_answers, total_questions, time_spent, answers, metrics, integrity_hash, integrity_ok, "
                       "result, created_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {userId, examId, correlationId.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(correlationId),
         sessionId, correct, percentage, correct, total, timeSpent,
         QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact)),
         QString::fromUtf8(QJsonDocument(metrics).toJson(QJsonDocument::Compact)),
         sentHash.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(sentHash),
         sentHash.isEmpty() ? QVariant(QMetaType(QMetaType::Int)) : QVariant(int(sentHash == expectedHash)),
         QString::fromUtf8(resultText), ServerContext::nowMs()});
    // The rollback comes first so the replay lookup runs outside the aborted transaction.
    if (id < 0) {
        db->rollback();
        // Lost a race with an identical submission: answer as its replay.
        if (auto r = replay())
            return *r;
        return HttpResponse::error(500, QStringLiteral("could not store the submission"));
    }
    // Links the assignment to the new submission, which closes that passage. A supervisor-ended
    // session keeps its Ended status; any other named session becomes Submitted. Any failing step,
    // commit included, rolls everything back.
    if (!db->exec(QStringLiteral("UPDATE assignments SET used_by_submission = ? WHERE id = ?"),
                  {id, assignment->value(QStringLiteral("id"))}) ||
        (!sessionId.isNull() && !endedBySupervisor &&
         !db->exec(QStringLiteral("UPDATE exam_sessions SET status = ? WHERE id = ?"),
                   {session::statusText(session::Status::Submitted), sessionId})) ||
        !db->commit()) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not store the submission"));
    }
    // Returns the exact stored text, the same bytes a later replay would give.
    return HttpResponse::raw(resultText, "application/json", 200);
}
