/*
 * Serves the supervisor side of proctoring, and the candidate side of supervisor messages, on the
 * Database held by ServerContext. prepareStore creates the role and action tables and adds newer
 * columns to older stores. createSupervisor adds accounts marked by a row in account_roles. The
 * list, details and photo handlers build JSON from one session query joined with its candidate and
 * exam. messageCandidate and forceEnd write supervision_actions rows through recordAction, which
 * keeps each answer so that repeatedAction can replay it for a repeated client_id. Candidates poll
 * pendingMessages and confirm with acknowledgeMessages, which fill delivered_at and read_at on
 * those same rows.
 */
#include "AdminApi.h"

#include "Crypto.h"
#include "Database.h"
#include "IntegrityPolicyStore.h"
#include "RequestBodies.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kSuccess = QStringLiteral("success");
// The key of the single settings row that readConfig and saveConfig share.
const QString kConfigKey = QStringLiteral("admin_config");
// Cap on the lines securityIssues returns for one attempt, counted after duplicates are removed.
constexpr int kMaxIssues = 20;

// A session with its candidate and exam, as the supervisor sees it.
const char kSessionSelect[] =
    "SELECT s.id, s.exam_id, s.status, s.started_at, s.last_heartbeat, s.remaining_seconds, s.attempt_id, "
    "u.name AS student_name, u.email AS student_email, e.title AS qcm_title, e.time_limit "
    "FROM exam_sessions s JOIN users u ON u.id = s.user_id JOIN exams e ON e.id = s.exam_id ";

// prepareStore runs these in order, since the index needs supervision_actions to exist. Each
// statement goes through db->schema before it runs.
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

// Added after the first release: created in older stores too.
const char* const kActionColumns[][2] = {
    {"client_id", "TEXT"},  // made by the supervisor's client: one click is applied once
    {"answer", "TEXT"},     // the first answer, given again to a repeat of the same id
    {"read_at", "INTEGER"}, // when the candidate's client showed the message
};

// A supervisor's client id: what a UUID or a similar token is made of.
bool validClientId(const QString& id)
{
    // 8 to 64 letters, digits, underscores or hyphens. A 36-character UUID with hyphens passes; a
    // braced one does not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    return re.match(id).hasMatch();
}

// Reads the optional client id of a supervisor's action; a body may be empty.
std::optional<HttpResponse> actionBody(const HttpRequest& request, QJsonObject* body, QString* clientId)
{
    // An empty or blank body is no refusal. body and clientId stay as the caller made them, so the
    // action runs without a replay check.
    if (request.body.trimmed().isEmpty())
        return std::nullopt;
    QString error;
    if (!request.jsonBody(body, &error))
        return HttpResponse::error(400, error);
    const QJsonValue id = body->value(QStringLiteral("client_id"));
    // An absent or null client_id is allowed. One that is present but not a valid string refuses
    // the whole request with 400.
    if (id.isUndefined() || id.isNull())
        return std::nullopt;
    if (!id.isString() || !validClientId(id.toString()))
        return HttpResponse::error(400, QStringLiteral("client_id is invalid"));
    *clientId = id.toString();
    return std::nullopt;
}

QString isoUtc(qint64 ms)
{
    // Milliseconds since the epoch, as an ISO 8601 string in UTC.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Candidate-sent text shown to a supervisor: one line, printable characters only.
QString printable(const QString& text, int max)
{
    QString out;
    // Printable characters are kept, non-printable whitespace such as a tab or newline becomes a
    // space, and other control characters are dropped. simplified then trims and collapses runs
    // before the cut to max. Example: "a\n\tb" gives "a b".
    for (const QChar c : text) {
        if (c.isPrint())
            out += c;
        else if (c.isSpace())
            out += QLatin1Char(' ');
    }
    return out.simplified().left(max);
}

// Turns one stored security event into the French line a supervisor sees. Any type not matched
// below, security_compromised among them, gets the last, generic text.
QString issueText(const QString& type, const QJsonObject& payload)
{
    if (type == QLatin1String("focus_spike_detected")) {
        const int losses = payload.value(QStringLiteral("lossesIn2Min")).toInt();
        // A missing or zero count gives the text without a number.
        return losses > 0 ? QStringLiteral("Pertes de focus répétées : %1 en 2 minutes").arg(losses)
                          : QStringLiteral("Pertes de focus répétées");
    }
    if (type == QLatin1String("forbidden_process_detected")) {
        const QString process = printable(payload.value(QStringLiteral("process")).toString(), 100);
        return process.isEmpty() ? QStringLiteral("Programme interdit détecté")
                                 : QStringLiteral("Programme interdit détecté : %1").arg(process);
    }
    if (type == QLatin1String("integrity_check_failed")) {
        static const QHash<QString, QString> kChecks{
            {QStringLiteral("virtualMachine"), QStringLiteral("machine virtuelle")},
            {QStringLiteral("remoteSession"), QStringLiteral("session à distance")},
            {QStringLiteral("screens"), QStringLiteral("écrans")},
            {QStringLiteral("clipboard"), QStringLiteral("presse-papiers")}};
        // An unknown or missing check name shows as "poste", and any verdict other than "detected"
        // shows as "indice".
        const QString check = kChecks.value(payload.value(QStringLiteral("check")).toString(), QStringLiteral("poste"));
        const QString verdict = payload.value(QStringLiteral("verdict")).toString() == QLatin1String("detected")
                                    ? QStringLiteral("détecté")
                                    : QStringLiteral("indice");
        // Only the first evidence entry is shown. Example: check "screens", verdict "detected" and
        // evidence ["2 monitors"] give "Poste (écrans) : détecté, 2 monitors".
        const QString evidence = printable(payload.value(QStringLiteral("evidence")).toArray().at(0).toString(), 100);
        return QStringLiteral("Poste (%1) : %2%3")
            .arg(check, verdict, evidence.isEmpty() ? QString() : QStringLiteral(", ") + evidence);
    }
    if (type == QLatin1String("exam_terminated_infractions"))
        return QStringLiteral("Examen arrêté après trop d'infractions");
    return QStringLiteral("Sécurité compromise : examen interrompu");
}

} // namespace

AdminApi::AdminApi(ServerContext* context) : m_context(context) {}

// Can run against a new or an older store: tables and indexes use IF NOT EXISTS, and columns are
// added only when missing. It stops at the first failing statement and leaves that statement's
// error in *error.
bool AdminApi::prepareStore(Database* db, QString* error)
{
    for (const char* statement : kStore) {
        if (!db->exec(db->schema(QString::fromLatin1(statement)))) {
            *error = db->lastError();
            return false;
        }
    }
    // Stores made before these columns get them; each dialect lists its columns its own way.
    const bool postgres = db->kind() == Database::Kind::Postgres;
    QSet<QString> columns;
    // Both queries give one row per column, with its name under "name".
    const QString listColumns = postgres ? QStringLiteral("SELECT column_name AS name FROM information_schema.columns "
                                                          "WHERE table_name = 'supervision_actions'")
                                         : QStringLiteral("PRAGMA table_info(supervision_actions)");
    for (const QVariantMap& c : db->all(listColumns))
        columns.insert(c.value(QStringLiteral("name")).toString());
    for (const auto& column : kActionColumns) {
        const QString name = QString::fromLatin1(column[0]);
        // The column type goes through db->schema like the table statements. Postgres also gets IF
        // NOT EXISTS on the ALTER.
        if (!columns.contains(name) && !db->exec(QStringLiteral("ALTER TABLE supervision_actions ADD COLUMN %1%2 %3")
                                                     .arg(postgres ? QStringLiteral("IF NOT EXISTS ") : QString(), name,
                                                          db->schema(QString::fromLatin1(column[1]))))) {
            *error = db->lastError();
            return false;
        }
    }
    // Created last because it needs client_id. A unique index treats NULLs as distinct in both
    // SQLite and PostgreSQL, so actions without a client id never collide. A repeated (supervisor,
    // client_id) pair makes the insert fail.
    if (!db->exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS supervision_actions_client "
                                 "ON supervision_actions(supervisor_id, client_id)"))) {
        *error = db->lastError();
        return false;
    }
    return true;
}

bool AdminApi::createSupervisor(ServerContext* context, const QString& email, const QString& name,
                                const QString& password, QString* error)
{
    Database* db = context->db;
    // If the address already belongs to a supervisor, this succeeds without change, so repeating
    // it is harmless. If it belongs to a candidate, it fails.
    if (const auto existing = db->one(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email})) {
        // A candidate's account never turns into a supervisor's on the side.
        if (isSupervisor(db, existing->value(QStringLiteral("id")).toLongLong()))
            return true;
        *error = QStringLiteral("an account with this address exists and is not a supervisor; it is left as it is");
        return false;
    }
    // The user row and its role row are written in one transaction. Any failure rolls both back,
    // so no account is left without its role.
    if (!db->transaction()) {
        *error = db->lastError();
        return false;
    }
    const crypto::StoredPassword hash = crypto::hashPassword(password);
    // The new account gets 0 tokens, no avatar and its own proctoring key: 32 random bytes written
    // as 64 hex characters.
    const qint64 id = db->insert(
        QStringLiteral("INSERT INTO users(email, name, password_hash, password_salt, "
                       "password_iterations, avatar_path, tokens, proctoring_key) "
                       "VALUES(?,?,?,?,?,NULL,0,?)"),
        {email, name, hash.hash, hash.salt, hash.iterations, QString::fromLatin1(crypto::randomBytes(32).toHex())});
    if (id < 0 ||
        !db->exec(QStringLiteral("INSERT INTO account_roles(user_id, role) VALUES(?, ?)"), {id, kSupervisorRole}) ||
        !db->commit()) {
        *error = db->lastError();
        db->rollback();
        return false;
    }
    return true;
}

bool AdminApi::createDemoSupervisor(ServerContext* context, QString* error)
{
    // The demo supervisor uses the fixed address kSupervisorEmail and the demo password from the
    // server options.
    return createSupervisor(context, QString::fromLatin1(kSupervisorEmail), QStringLiteral("Nadia Roux"),
                            context->options->demoPassword, error);
}

QString AdminApi::roleOf(Database* db, qint64 userId)
{
    const auto row = db->one(QStringLiteral("SELECT role FROM account_roles WHERE user_id = ?"), {userId});
    // An account with no account_roles row is a candidate.
    return row ? row->value(QStringLiteral("role")).toString() : kCandidateRole;
}

bool AdminApi::parseSessionId(const QString& text, qint64* id)
{
    // At most 12 digits keeps toLongLong in range. Leading zeros pass the pattern, but "0" or
    // "000" parse to 0 and are rejected.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (!digits.match(text).hasMatch())
        return false;
    *id = text.toLongLong();
    return *id > 0;
}

std::optional<QVariantMap> AdminApi::sessionRow(qint64 sessionId)
{
    // kSessionSelect ends with a space, so the WHERE clause can be appended directly.
    return m_context->db->one(QString::fromLatin1(kSessionSelect) + QStringLiteral("WHERE s.id = ?"), {sessionId});
}

QJsonArray AdminApi::securityIssues(const QString& attemptId)
{
    QJsonArray issues;
    // A session whose client never bound an attempt has no events, so the list is empty.
    if (attemptId.isEmpty())
        return issues;
    const auto rows = m_context->db->all(
        QStringLiteral("SELECT type, payload FROM proctoring_events WHERE attempt_id = ? AND type IN "
                       "('focus_spike_detected', 'forbidden_process_detected', 'security_compromised', "
                       "'exam_terminated_infractions', 'integrity_check_failed') ORDER BY id"),
        {attemptId});
    // A program seen by every periodic check would otherwise fill the list.
    QSet<QString> seen;
    // Duplicates are removed by the rendered text, oldest first. Three reports of the same program
    // give one line, while another process name gives a new one.
    for (const QVariantMap& r : rows) {
        const QString text =
            issueText(r.value(QStringLiteral("type")).toString(),
                      QJsonDocument::fromJson(r.value(QStringLiteral("payload")).toString().toUtf8()).object());
        if (seen.contains(text))
            continue;
        seen.insert(text);
        issues.append(text);
        // Stops after kMaxIssues distinct lines, so later events are never shown.
        if (issues.size() >= kMaxIssues)
            break;
    }
    return issues;
}

// Builds the supervisor's view of one row of kSessionSelect. Both the session list and the details
// use it.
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
    // Example: remaining_seconds of 600 reported 30 s ago gives 570. With no heartbeat yet, a
    // 45-minute limit started 10 minutes ago gives 2700 - 600 = 2100. Negative results are clamped
    // to 0 below.
    if (!heartbeat.isNull() && !reported.isNull())
        remaining = reported.toLongLong() - (now - heartbeat.toLongLong()) / 1000;
    else
        remaining = qint64(timeLimit) * 60 - (now - started) / 1000;
    const QString attemptId = r.value(QStringLiteral("attempt_id")).toString();
    const QString status = r.value(QStringLiteral("status")).toString();
    // Only an active session counts down; an ended session or any other status shows 0.
    if (status != QLatin1String("active"))
        remaining = 0;
    QJsonObject exam{
        {QStringLiteral("id"), QString::number(r.value(QStringLiteral("id")).toLongLong())},
        {QStringLiteral("qcm_id"), r.value(QStringLiteral("exam_id")).toLongLong()},
        {QStringLiteral("status"), status},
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
    // Present only when a supervisor ended the session; ended_by is that supervisor's name.
    if (const auto end = endOf(r.value(QStringLiteral("id")).toLongLong())) {
        exam.insert(QStringLiteral("ended_by"), end->value(QStringLiteral("name")).toString());
        exam.insert(QStringLiteral("ended_at"), isoUtc(end->value(QStringLiteral("created_at")).toLongLong()));
    }
    return exam;
}

std::optional<QVariantMap> AdminApi::endOf(qint64 sessionId)
{
    // The first 'end' action recorded for the session, with its supervisor's name. forceEnd lets
    // at most one end succeed for a session.
    return m_context->db->one(QStringLiteral("SELECT a.created_at, u.name FROM supervision_actions a "
                                             "JOIN users u ON u.id = a.supervisor_id "
                                             "WHERE a.session_id = ? AND a.action = 'end' ORDER BY a.id LIMIT 1"),
                              {sessionId});
}

HttpResponse AdminApi::activeSessions()
{
    QJsonArray exams;
    // Exams a supervisor ended stay on the list for a while, shown as ended.
    const qint64 now = ServerContext::nowMs();
    // Active sessions that have not expired, plus sessions whose 'end' action is newer than
    // kEndedShownMs. A session that ended with no 'end' action leaves the list. Earliest start
    // comes first, and the id breaks ties.
    const auto rows = m_context->db->all(
        QString::fromLatin1(kSessionSelect) +
            QStringLiteral("WHERE (s.status = 'active' AND s.expires_at > ?) OR (s.status = 'ended' AND s.id IN "
                           "(SELECT session_id FROM supervision_actions WHERE action = 'end' AND created_at > ?)) "
                           "ORDER BY s.started_at, s.id"),
        {now, now - kEndedShownMs});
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
    QList<bool> multiple;
    // multiple[i] is true when the question at position i takes a mask. i is the 0-based key used
    // in submitted answers.
    for (const QVariantMap& q :
         db->all(QStringLiteral("SELECT type FROM questions WHERE exam_id = ? ORDER BY position"),
                 {row->value(QStringLiteral("exam_id"))}))
        multiple.append(q.value(QStringLiteral("type")).toString() == QLatin1String("multiple"));
    const int total = int(multiple.size());

    // Answers reach the server with the submission; until then the answer
    // photos, tagged with their question, give a lower bound.
    int answered = 0;
    // Only the first submission of the session is counted.
    const auto submission = db->one(
        QStringLiteral("SELECT answers FROM submissions WHERE session_id = ? ORDER BY id LIMIT 1"), {sessionId});
    if (submission) {
        const QJsonObject answers =
            QJsonDocument::fromJson(submission->value(QStringLiteral("answers")).toString().toUtf8()).object();
        // The client's rule: -1 is no answer, and so is a multiple-answer
        // question whose options were all cleared again (mask 0).
        for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
            bool ok = false;
            const int index = it.key().toInt(&ok);
            // Keys that are not integers in 0..total-1, and values that are not numbers, are
            // ignored. Example, with question 1 taking a mask: {"0": 2, "1": 0, "5": 1} counts
            // only "0", so answered is 1.
            if (!ok || index < 0 || index >= total || !it.value().isDouble())
                continue;
            const double v = it.value().toDouble();
            answered += (multiple.at(index) ? v > 0 : v >= 0) ? 1 : 0;
        }
    } else {
        QSet<int> questions;
        // Here questions are numbered from 1 to total in the photo meta, unlike the 0-based
        // submission keys. A question counts once, however many answer photos it has.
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
    // qMin keeps the count from going above the number of questions.
    details.insert(QStringLiteral("questions_answered"), qMin(answered, total));
    details.insert(QStringLiteral("questions_total"), total);
    QJsonArray messages;
    // The inner query takes the kMaxListedMessages newest messages, and the outer one puts them
    // back in oldest-first order.
    const auto sent = db->all(QStringLiteral("SELECT * FROM (SELECT id, message, created_at, delivered_at, read_at "
                                             "FROM supervision_actions WHERE session_id = ? AND action = 'message' "
                                             "ORDER BY id DESC LIMIT ?) ORDER BY id"),
                              {sessionId, kMaxListedMessages});
    // A null timestamp (not yet delivered or read) becomes JSON null.
    const auto when = [](const QVariant& ms) {
        return ms.isNull() ? QJsonValue() : QJsonValue(isoUtc(ms.toLongLong()));
    };
    for (const QVariantMap& m : sent) {
        messages.append(QJsonObject{{QStringLiteral("id"), m.value(QStringLiteral("id")).toLongLong()},
                                    {QStringLiteral("message"), m.value(QStringLiteral("message")).toString()},
                                    {QStringLiteral("sent_at"), when(m.value(QStringLiteral("created_at")))},
                                    {QStringLiteral("delivered_at"), when(m.value(QStringLiteral("delivered_at")))},
                                    {QStringLiteral("read_at"), when(m.value(QStringLiteral("read_at")))}});
    }
    details.insert(QStringLiteral("messages"), messages);
    // The integrity policy stored for the session's exam.
    details.insert(QStringLiteral("integrity_policy"),
                   IntegrityPolicyStore(m_context).stored(row->value(QStringLiteral("exam_id")).toLongLong()));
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
    // A byte budget shared by the whole answer, spent newest photo first. A file larger than what
    // is left is skipped, but a smaller, older one may still fit. At most kMaxPhotos photos are
    // returned.
    qint64 budget = kPhotoBudgetBytes;
    for (const QVariantMap& m : media) {
        // An empty attempt id ends the loop at once and gives an empty list.
        if (attemptId.isEmpty() || photos.size() >= kMaxPhotos)
            break;
        const QString kind = QJsonDocument::fromJson(m.value(QStringLiteral("meta")).toString().toUtf8())
                                 .object()
                                 .value(QStringLiteral("kind"))
                                 .toString();
        // A photo counts as a webcam photo when its meta kind is "webcam", or, if meta has no
        // kind, when its original name starts with "cam_".
        const bool webcam =
            kind == QLatin1String("webcam") ||
            (kind.isEmpty() && m.value(QStringLiteral("original_name")).toString().startsWith(QLatin1String("cam_")));
        const QString file = m.value(QStringLiteral("file")).toString();
        // Only a bare file name with no directory part is opened, and only inside the uploads
        // directory.
        if (!webcam || file.isEmpty() || QFileInfo(file).fileName() != file)
            continue;
        QFile f(uploads.filePath(file));
        // Files that cannot be opened are skipped as well.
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

// Returns nothing when there is no client id or it has not been used yet, so the caller goes on.
// Returns 409 when the same supervisor used the id for another session or action. Otherwise
// returns the first call's stored answer, unchanged, with X-Idempotent-Replay set.
std::optional<HttpResponse> AdminApi::repeatedAction(qint64 supervisorId, const QString& clientId, qint64 sessionId,
                                                     const QString& action)
{
    if (clientId.isEmpty())
        return std::nullopt;
    const auto prior = m_context->db->one(QStringLiteral("SELECT session_id, action, answer FROM supervision_actions "
                                                         "WHERE supervisor_id = ? AND client_id = ?"),
                                          {supervisorId, clientId});
    if (!prior)
        return std::nullopt;
    if (prior->value(QStringLiteral("session_id")).toLongLong() != sessionId ||
        prior->value(QStringLiteral("action")).toString() != action)
        return HttpResponse::error(409, QStringLiteral("client_id already used for another action"));
    HttpResponse r = HttpResponse::raw(prior->value(QStringLiteral("answer")).toString().toUtf8(), "application/json");
    r.addHeader("X-Idempotent-Replay", "true");
    return r;
}

// Inserts the action, then stores the exact JSON it returns in the answer column, so
// repeatedAction can replay it byte for byte. Callers run it inside their transaction and commit
// only on status 200.
HttpResponse AdminApi::recordAction(qint64 supervisorId, qint64 sessionId, const QString& action,
                                    const QString& message, const QString& clientId, QJsonObject answer)
{
    Database* db = m_context->db;
    const qint64 id = db->insert(
        QStringLiteral("INSERT INTO supervision_actions(session_id, supervisor_id, action, message, created_at, "
                       "client_id) VALUES(?, ?, ?, ?, ?, ?)"),
        {sessionId, supervisorId, action, message.isNull() ? QVariant(QMetaType(QMetaType::QString)) : message,
         ServerContext::nowMs(), clientId.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : clientId});
    if (id < 0)
        return HttpResponse::error(500, QStringLiteral("could not store the action"));
    // A message answer carries its row id, the same id the candidate later acknowledges.
    if (action == QLatin1String("message"))
        answer.insert(QStringLiteral("id"), id);
    if (!clientId.isEmpty())
        answer.insert(QStringLiteral("client_id"), clientId);
    const QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    if (!db->exec(QStringLiteral("UPDATE supervision_actions SET answer = ? WHERE id = ?"),
                  {QString::fromUtf8(text), id}))
        return HttpResponse::error(500, QStringLiteral("could not store the action"));
    return HttpResponse::raw(text, "application/json");
}

HttpResponse AdminApi::messageCandidate(qint64 supervisorId, qint64 sessionId, const HttpRequest& request)
{
    const auto row = sessionRow(sessionId);
    if (!row)
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    QJsonObject body;
    QString clientId;
    if (auto refusal = actionBody(request, &body, &clientId))
        return *refusal;
    // The replay check comes before the message and status checks. So a repeated click after the
    // session has ended still gets the first answer, not a 409.
    if (auto repeat = repeatedAction(supervisorId, clientId, sessionId, QStringLiteral("message")))
        return *repeat;
    QString message;
    if (auto refusal = requestbody::supervisorMessage(body, &message))
        return *refusal;
    // New messages go only to an active session.
    if (row->value(QStringLiteral("status")).toString() != QLatin1String("active"))
        return HttpResponse::error(409, QStringLiteral("session is not active"));
    Database* db = m_context->db;
    if (!db->transaction())
        return HttpResponse::error(500, QStringLiteral("storage unavailable"));
    HttpResponse answer = recordAction(supervisorId, sessionId, QStringLiteral("message"), message, clientId,
                                       QJsonObject{{kSuccess, true}});
    // If the insert, the answer update or the commit fails, everything is rolled back, so no
    // action is left without its answer.
    if (answer.status != 200 || !db->commit()) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not store the message"));
    }
    return answer;
}

HttpResponse AdminApi::forceEnd(qint64 supervisorId, qint64 sessionId, const HttpRequest& request)
{
    if (!sessionRow(sessionId))
        return HttpResponse::error(404, QStringLiteral("unknown exam session"));
    QJsonObject body;
    QString clientId;
    if (auto refusal = actionBody(request, &body, &clientId))
        return *refusal;
    // As in messageCandidate, a repeated end returns the first success even though the session is
    // no longer active.
    if (auto repeat = repeatedAction(supervisorId, clientId, sessionId, QStringLiteral("end")))
        return *repeat;
    Database* db = m_context->db;
    if (!db->transaction())
        return HttpResponse::error(500, QStringLiteral("storage unavailable"));
    // Only a running session can be ended, and only once.
    if (!db->exec(QStringLiteral("UPDATE exam_sessions SET status = 'ended' WHERE id = ? AND status = 'active'"),
                  {sessionId})) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not end the session"));
    }
    // No changed row means the session was already ended or was never active. Rolling back records
    // no action.
    if (db->lastChanges() == 0) {
        db->rollback();
        return HttpResponse::error(409, QStringLiteral("session is not active"));
    }
    // The status change and the 'end' action are committed together or not at all.
    HttpResponse answer = recordAction(supervisorId, sessionId, QStringLiteral("end"), QString(), clientId,
                                       QJsonObject{{kSuccess, true},
                                                   {QStringLiteral("id"), QString::number(sessionId)},
                                                   {QStringLiteral("status"), QStringLiteral("ended")}});
    if (answer.status != 200 || !db->commit()) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not end the session"));
    }
    return answer;
}

QJsonObject AdminApi::defaultConfig()
{
    return requestbody::defaultAdminConfig();
}

QString AdminApi::validateConfig(const QJsonObject& config)
{
    // An empty string means the config is accepted; otherwise it is the problem to report.
    return requestbody::adminConfigProblem(config);
}

HttpResponse AdminApi::readConfig()
{
    const auto row = m_context->db->one(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {kConfigKey});
    const QJsonObject stored =
        row ? QJsonDocument::fromJson(row->value(QStringLiteral("value")).toString().toUtf8()).object() : QJsonObject();
    // A missing row, unparsable JSON or an empty object all count as not saved, and the defaults
    // are returned with saved set to false.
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
    // The upsert keeps one row per key. The config is stored only after validateConfig found no
    // problem, in compact form.
    if (!m_context->db->exec(QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                             {kConfigKey, QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))}))
        return HttpResponse::error(500, QStringLiteral("could not store the configuration"));
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("config"), config}});
}

// Shared by the two candidate endpoints. It parses the body into *body, finds the session by the
// SHA-256 hex of its token and checks that it belongs to userId. On any refusal it returns
// nothing, and *failure holds the 400, 404 or 403 answer.
std::optional<QVariantMap> AdminApi::candidateSession(qint64 userId, const HttpRequest& request, QJsonObject* body,
                                                      HttpResponse* failure)
{
    QString error;
    if (!request.jsonBody(body, &error)) {
        *failure = HttpResponse::error(400, error);
        return std::nullopt;
    }
    QString token;
    if (auto refusal = requestbody::sessionToken(*body, &token)) {
        *failure = *refusal;
        return std::nullopt;
    }
    // Sessions are looked up by token_hash, so the token is hashed first.
    const auto session =
        m_context->db->one(QStringLiteral("SELECT id, user_id, status FROM exam_sessions WHERE token_hash = ?"),
                           {crypto::sha256Hex(token.toUtf8())});
    if (!session) {
        *failure = HttpResponse::error(404, QStringLiteral("unknown session"));
        return std::nullopt;
    }
    if (session->value(QStringLiteral("user_id")).toLongLong() != userId) {
        *failure = HttpResponse::error(403, QStringLiteral("session of another account"));
        return std::nullopt;
    }
    return session;
}

HttpResponse AdminApi::pendingMessages(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    HttpResponse failure;
    const auto session = candidateSession(userId, request, &body, &failure);
    if (!session)
        return failure;
    Database* db = m_context->db;
    // A message stays pending until read_at is set, which only acknowledgeMessages does. The query
    // takes at most kMaxPendingMessages of them, oldest first.
    const qint64 sessionId = session->value(QStringLiteral("id")).toLongLong();
    // Until the client says it showed a message, it is offered again: a lost
    // answer loses nothing. A burst comes in slices.
    const auto rows = db->all(QStringLiteral("SELECT a.id, a.message, a.created_at, a.delivered_at, u.name "
                                             "FROM supervision_actions a JOIN users u ON u.id = a.supervisor_id "
                                             "WHERE a.session_id = ? AND a.action = 'message' AND a.read_at IS NULL "
                                             "ORDER BY a.id LIMIT ?"),
                              {sessionId, kMaxPendingMessages});
    const qint64 now = ServerContext::nowMs();
    QJsonArray messages;
    for (const QVariantMap& r : rows) {
        messages.append(
            QJsonObject{{QStringLiteral("id"), r.value(QStringLiteral("id")).toLongLong()},
                        {QStringLiteral("message"), r.value(QStringLiteral("message")).toString()},
                        {QStringLiteral("sender"), r.value(QStringLiteral("name")).toString()},
                        {QStringLiteral("sent_at"), isoUtc(r.value(QStringLiteral("created_at")).toLongLong())}});
        // delivered_at is set only on the first offering. A failed update is not checked, and the
        // message is still returned.
        if (r.value(QStringLiteral("delivered_at")).isNull())
            db->exec(QStringLiteral("UPDATE supervision_actions SET delivered_at = ? WHERE id = ?"),
                     {now, r.value(QStringLiteral("id"))});
    }
    QJsonObject answer{{kSuccess, true},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("status"), session->value(QStringLiteral("status")).toString()}};
    // The status and end details let the candidate's client learn that a supervisor ended the
    // exam.
    if (const auto end = endOf(sessionId)) {
        answer.insert(QStringLiteral("ended_by"), end->value(QStringLiteral("name")).toString());
        answer.insert(QStringLiteral("ended_at"), isoUtc(end->value(QStringLiteral("created_at")).toLongLong()));
    }
    return HttpResponse::json(answer);
}

HttpResponse AdminApi::acknowledgeMessages(qint64 userId, const HttpRequest& request)
{
    QJsonObject body;
    HttpResponse failure;
    const auto session = candidateSession(userId, request, &body, &failure);
    if (!session)
        return failure;
    const QJsonValue ids = body.value(QStringLiteral("ids"));
    // At most kMaxPendingMessages ids, as many as one pendingMessages call can return.
    if (!ids.isArray() || ids.toArray().size() > kMaxPendingMessages)
        return HttpResponse::error(400,
                                   QStringLiteral("ids must be an array of at most %1 ids").arg(kMaxPendingMessages));
    Database* db = m_context->db;
    const qint64 now = ServerContext::nowMs();
    int acknowledged = 0;
    // Every id is checked before any update, so one bad id leaves all messages unread. Ids below 1
    // are refused.
    for (const QJsonValue id : ids.toArray()) {
        if (!id.isDouble() || id.toDouble() < 1)
            return HttpResponse::error(400, QStringLiteral("ids must be positive integers"));
    }
    for (const QJsonValue id : ids.toArray()) {
        // The WHERE clause limits each update to this session's unread messages. An id from
        // another session, an 'end' action or an already read message changes nothing and is not
        // counted. Example: ids [4, 4, 9], with 9 in another session, give acknowledged 1. An
        // existing delivered_at keeps its value.
        if (db->exec(
                QStringLiteral("UPDATE supervision_actions SET read_at = ?, delivered_at = COALESCE(delivered_at, ?) "
                               "WHERE id = ? AND session_id = ? AND action = 'message' AND read_at IS NULL"),
                {now, now, id.toInteger(), session->value(QStringLiteral("id"))}))
            acknowledged += db->lastChanges();
    }
    return HttpResponse::json(QJsonObject{{kSuccess, true}, {QStringLiteral("acknowledged"), acknowledged}});
}
