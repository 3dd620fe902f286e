/*
 * Receives signed proctoring reports and image uploads for exam attempts. Each request names an
 * attempt, or before one exists an account, and that leads to the user's proctoring key and so to
 * the HMAC the request must carry. event() and upload() first read the body with the requestbody
 * readers and find the owner through attempt() or the exam session. They then call verify() with a
 * builder that lays out the signed text; verify() records each nonce, and purgeNonces() later
 * trims those rows. The first exam_start also creates the proctoring_attempts row and binds it to
 * its session, and uploads write the file on an I/O worker before the media row is inserted.
 */
#include "ProctoringService.h"

#include "Crypto.h"
#include "RequestBodies.h"
#include "SessionState.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// An empty text becomes a null string-typed QVariant, so the bound value is null rather than an
// empty string; any other text passes as is.
QVariant nullIfEmpty(const QString& s)
{
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

} // namespace

ProctoringService::ProctoringService(ServerContext* context) : m_context(context) {}

// Joins the attempt to its exam session so callers get the session status as session_status; empty
// when no attempt row (or no session row) matches, which event() treats as a first report and
// upload() refuses.
std::optional<QVariantMap> ProctoringService::attempt(const QString& attemptId)
{
    return m_context->db->one(QStringLiteral("SELECT a.*, s.status AS session_status FROM proctoring_attempts a "
                                             "JOIN exam_sessions s ON s.id = a.session_id WHERE a.attempt_id = ?"),
                              {attemptId});
}

// An unknown user yields an empty key, which verify() and accountEvent() refuse with 401 before
// any HMAC is computed.
QByteArray ProctoringService::keyOf(qint64 userId)
{
    const auto row = m_context->db->one(QStringLiteral("SELECT proctoring_key FROM users WHERE id = ?"), {userId});
    return row ? row->value(QStringLiteral("proctoring_key")).toString().toUtf8() : QByteArray();
}

// upload() creates this directory with mkpath when it first writes into it.
QString ProctoringService::uploadsDir() const
{
    return QDir(m_context->options->mediaDir).filePath(QStringLiteral("uploads"));
}

// Checks run cheapest first, and the nonce is recorded last, so a request that fails the header,
// format, key, signature or time checks never uses up a nonce.
std::optional<HttpResponse> ProctoringService::verify(const HttpRequest& request, const QByteArray& key,
                                                      const CanonicalBuilder& canonical, qint64* clientTs)
{
    // Nonces are 8 to 64 ASCII letters or digits, so the Latin-1 conversion for the nonces table
    // loses nothing.
    static const QRegularExpression nonceRe(QStringLiteral("^[A-Za-z0-9]{8,64}$"));
    const QByteArray ts = request.header("X-Timestamp").trimmed();
    const QByteArray nonce = request.header("X-Nonce").trimmed();
    const QByteArray signature = request.header("X-Signature").trimmed().toLower();
    if (ts.isEmpty() || nonce.isEmpty() || signature.isEmpty())
        return HttpResponse::error(401, QStringLiteral("missing signature headers"));
    bool ok = false;
    // Milliseconds, like nowMs(); text such as "12.5" or a number beyond 64 bits leaves ok false
    // and is refused with 400.
    const qint64 tsMs = ts.toLongLong(&ok);
    if (!ok || !nonceRe.match(QString::fromLatin1(nonce)).hasMatch())
        return HttpResponse::error(400, QStringLiteral("malformed timestamp or nonce"));
    if (key.isEmpty())
        return HttpResponse::error(401, QStringLiteral("no signing key for this account"));

    // The caller's builder decides what is signed; ts and nonce enter as the trimmed header bytes,
    // so the client must sign exactly the text it sends.
    const QByteArray expected = crypto::hmacSha256Hex(key, canonical(ts, nonce));
    if (!crypto::constantTimeEquals(expected, signature))
        return HttpResponse::error(401, QStringLiteral("invalid signature"));

    // Bounds around now, not a difference with the client's value: any
    // 64-bit timestamp compares without overflow.
    const qint64 now = ServerContext::nowMs();
    // kMaxClockSkewMs is 300000: with now = 1,000,000,000 a timestamp from 999,700,000 to
    // 1,000,300,000 inclusive is accepted.
    if (tsMs < now - kMaxClockSkewMs || tsMs > now + kMaxClockSkewMs)
        return HttpResponse::error(401, QStringLiteral("timestamp outside the accepted window"));

    // One statement both checks and records the nonce.
    Database* db = m_context->db;
    // When the nonce conflicts with a stored one the insert changes no row, and lastChanges() then
    // reads 0.
    if (!db->exec(QStringLiteral("INSERT INTO nonces(nonce, seen_at) VALUES(?, ?) ON CONFLICT DO NOTHING"),
                  {QString::fromLatin1(nonce), now}))
        return HttpResponse::error(500, QStringLiteral("could not record the nonce"));
    if (db->lastChanges() == 0)
        return HttpResponse::error(401, QStringLiteral("nonce already used"));
    *clientTs = tsMs;
    return std::nullopt;
}

// An event sent before any attempt exists carries no timestamp or nonce
// headers: only its body is signed, with the account's key. Its payload's
// "clientTs" bounds it in time and its digest serves as its nonce, so a
// captured request cannot be replayed.
HttpResponse ProctoringService::accountEvent(const HttpRequest& request, const requestbody::ProctoringEvent& sent)
{
    // The account id comes from the payload; requestbody::proctoringEvent admits it only for the
    // two preparation event types and only as a number of at least 1.
    const QByteArray key = keyOf(sent.accountId);
    const QByteArray signature = request.header("X-Signature").trimmed().toLower();
    if (key.isEmpty() || signature.isEmpty())
        return HttpResponse::error(401, QStringLiteral("missing signature or unknown account"));
    // The HMAC covers the raw body bytes as received, not the parsed JSON, so any change in
    // spacing or key order breaks it.
    if (!crypto::constantTimeEquals(crypto::hmacSha256Hex(key, request.body), signature))
        return HttpResponse::error(401, QStringLiteral("invalid signature"));
    // A missing or non-integral clientTs reads as 0, which lies far outside the window and is
    // refused.
    const qint64 clientTs = sent.payload.value(QStringLiteral("clientTs")).toInteger(0);
    const qint64 now = ServerContext::nowMs();
    if (clientTs < now - kMaxClockSkewMs || clientTs > now + kMaxClockSkewMs)
        return HttpResponse::error(401, QStringLiteral("clientTs outside the accepted window"));
    Database* db = m_context->db;
    // The body's digest shares the nonces table with header nonces, so two byte-identical bodies
    // count as one event.
    if (!db->exec(QStringLiteral("INSERT INTO nonces(nonce, seen_at) VALUES(?, ?) ON CONFLICT DO NOTHING"),
                  {crypto::sha256Hex(request.body), now}))
        return HttpResponse::error(500, QStringLiteral("could not record the nonce"));
    if (db->lastChanges() == 0)
        return HttpResponse::error(401, QStringLiteral("event already received"));
    // attempt_id is stored as an empty string, marking an event that belongs to no attempt.
    const qint64 id = db->insert(
        QStringLiteral("INSERT INTO proctoring_events(attempt_id, user_id, type, correlation_id, payload, client_ts, "
                       "received_at) VALUES(?,?,?,?,?,?,?)"),
        {QStringLiteral(""), sent.accountId, sent.type, nullIfEmpty(sent.correlationId),
         QString::fromUtf8(QJsonDocument(sent.payload).toJson(QJsonDocument::Compact)), clientTs, now});
    if (id < 0)
        return HttpResponse::error(500, QStringLiteral("could not store the event"));
    return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("id"), id}});
}

// Keeps twice the skew window: with now = 1,000,000,000, rows seen before 999,400,000 go. A
// request recorded then carried a timestamp at most 5 minutes past that moment, so after 10
// minutes it already fails the window check.
void ProctoringService::purgeNonces(qint64 now)
{
    m_context->db->exec(QStringLiteral("DELETE FROM nonces WHERE seen_at < ?"), {now - 2 * kMaxClockSkewMs});
}

// The signer is the user of an existing attempt, or, for a first exam_start, the user of the exam
// session its token names; any other event for an unknown attempt is refused.
HttpResponse ProctoringService::event(const HttpRequest& request)
{
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    requestbody::ProctoringEvent sent;
    if (auto refusal = requestbody::proctoringEvent(body, &sent))
        return *refusal;
    const QString& type = sent.type;
    const QJsonObject& payload = sent.payload;
    const QString& attemptId = sent.attemptId;

    // With no attemptId the reader has already limited the event to a preparation report carrying
    // an accountId, which is checked with the body-only signature.
    if (attemptId.isEmpty())
        return accountEvent(request, sent);

    qint64 userId = 0;
    QVariant sessionId;
    QVariant examId;
    const auto known = attempt(attemptId);
    if (known) {
        userId = known->value(QStringLiteral("user_id")).toLongLong();
    } else if (type == QLatin1String("exam_start")) {
        // The start event binds the attempt to the account of its exam session.
        const QString& sessionToken = sent.sessionToken;
        // The reader kept up to kMaxTokenLength + 1 characters, so an over-long token shows here
        // as one character too many and is refused.
        if (sessionToken.isEmpty() || sessionToken.size() > requestbody::kMaxTokenLength)
            return HttpResponse::error(401, QStringLiteral("exam_start carries no exam session"));
        // Sessions are found by the SHA-256 of their token, never by the token itself.
        const auto session = m_context->db->one(
            QStringLiteral("SELECT id, user_id, exam_id, status, expires_at, attempt_id FROM exam_sessions "
                           "WHERE token_hash = ?"),
            {crypto::sha256Hex(sessionToken.toUtf8())});
        // An expired session gets the same answer as an unknown one; expires_at is compared
        // against nowMs(), so it is in milliseconds.
        if (!session || session->value(QStringLiteral("expires_at")).toLongLong() < ServerContext::nowMs())
            return HttpResponse::error(401, QStringLiteral("unknown or closed exam session"));
        if (!session::allows(session->value(QStringLiteral("status")).toString(), session::Action::BindAttempt))
            return HttpResponse::error(409, QStringLiteral("exam session is no longer open"));
        // One attempt per session: a second start must not move its reports elsewhere.
        if (!session->value(QStringLiteral("attempt_id")).isNull())
            return HttpResponse::error(409, QStringLiteral("exam session already has an attempt"));
        // These three values wait for the proctoring_attempts insert, which happens only after the
        // signature and nonce hold.
        userId = session->value(QStringLiteral("user_id")).toLongLong();
        sessionId = session->value(QStringLiteral("id"));
        examId = session->value(QStringLiteral("exam_id"));
    } else {
        // A report for an attempt never started is refused before any signature work.
        return HttpResponse::error(401, QStringLiteral("unknown attempt"));
    }

    // Events sign attemptId|ts|nonce|bodyHash: attempt "a1", timestamp "1000" and nonce "abcdefgh"
    // give "a1|1000|abcdefgh|" followed by the body's hex digest.
    const QByteArray bodyHash = crypto::sha256Hex(request.body).toLatin1();
    const QByteArray attemptBytes = attemptId.toUtf8();
    qint64 clientTs = 0;
    if (auto refusal = verify(
            request, keyOf(userId),
            [&](const QByteArray& ts, const QByteArray& nonce) -> QByteArray {
                return attemptBytes + '|' + ts + '|' + nonce + '|' + bodyHash;
            },
            &clientTs))
        return *refusal;
    // The end of an attempt is stored once: the client sends these reports
    // again until it hears back, so a copy is taken as delivered.
    const bool final = type == QLatin1String("exam_finish") || type == QLatin1String("exam_attempt_summary");
    // This runs before the session status check, so a final report resent after the session closed
    // still gets the duplicate answer instead of a 409.
    if (known && final) {
        if (const auto first =
                m_context->db->one(QStringLiteral("SELECT id FROM proctoring_events WHERE attempt_id = ? AND type = ?"),
                                   {attemptId, type}))
            return duplicateReport(first->value(QStringLiteral("id")).toLongLong());
    }
    if (known) {
        const QString status = known->value(QStringLiteral("session_status")).toString();
        // End-of-attempt reports ask for FinalReport and all others for Report, so session::allows
        // can admit them under different statuses.
        const bool allowed = session::allows(status, final ? session::Action::FinalReport : session::Action::Report);
        if (!allowed)
            return HttpResponse::error(409, QStringLiteral("exam session is closed to reports"));
    }

    // Session tokens are kept as digests only, in events as in the sessions table.
    QJsonObject stored = payload;
    // take() removes the raw token whatever its type; only a string is put back as its digest, so
    // a non-string token is simply dropped.
    const QJsonValue sessionToken = stored.take(QStringLiteral("sessionToken"));
    if (sessionToken.isString())
        stored.insert(QStringLiteral("sessionTokenSha256"), crypto::sha256Hex(sessionToken.toString().toUtf8()));

    const qint64 now = ServerContext::nowMs();
    Database* db = m_context->db;
    // A first exam_start creates the attempt only now, after signature and nonce passed, so an
    // unsigned start binds nothing.
    if (!known) {
        // Any failure of this insert answers 409, the answer for an attempt id already bound by
        // another request.
        if (!db->exec(QStringLiteral("INSERT INTO proctoring_attempts(attempt_id, user_id, session_id, exam_id, "
                                     "created_at) VALUES(?,?,?,?,?)"),
                      {attemptId, userId, sessionId, examId, now}))
            return HttpResponse::error(409, QStringLiteral("attempt already bound"));
        // Marks the session as taken, which the attempt_id check above uses to refuse a second
        // exam_start.
        db->exec(QStringLiteral("UPDATE exam_sessions SET attempt_id = ? WHERE id = ?"), {attemptId, sessionId});
    }
    // The unique index on the end-of-attempt reports settles a race with
    // another server: the copy that loses stores nothing.
    const qint64 id = db->insert(
        QStringLiteral("INSERT INTO proctoring_events(attempt_id, user_id, type, correlation_id, payload, client_ts, "
                       "received_at) VALUES(?,?,?,?,?,?,?) ON CONFLICT DO NOTHING"),
        {attemptId, userId, type, nullIfEmpty(sent.correlationId),
         QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)), clientTs, now});
    // A final report that inserted nothing with no storage failure lost the race, and the answer
    // points at the stored copy; a database error instead goes on to the id check and its 500.
    if (final && db->lastChanges() == 0 && !db->storageFailed()) {
        if (const auto first =
                db->one(QStringLiteral("SELECT id FROM proctoring_events WHERE attempt_id = ? AND type = ?"),
                        {attemptId, type}))
            return duplicateReport(first->value(QStringLiteral("id")).toLongLong());
    }
    if (id < 0)
        return HttpResponse::error(500, QStringLiteral("could not store the event"));
    return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("id"), id}});
}

// A duplicate answers as a success with the first report's id plus duplicate: true, so a resending
// client hears back just as for the first copy.
HttpResponse ProctoringService::duplicateReport(qint64 firstId)
{
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("success"), true}, {QStringLiteral("id"), firstId}, {QStringLiteral("duplicate"), true}});
}

// Reads the multipart body and finds the attempt's owner, then checks the signature and the
// session status. The disk write goes to an I/O worker and the row insert follows in a second
// step.
HttpResponse ProctoringService::upload(const HttpRequest& request)
{
    requestbody::Upload received;
    if (auto refusal = requestbody::upload(request.header("Content-Type"), request.body,
                                           m_context->options->maxMediaBytes, &received))
        return *refusal;
    const MultipartPart* media = &received.media;
    const QString& extension = received.extension;
    const QString& attemptId = received.attemptId;
    const auto owner = attempt(attemptId);
    if (!owner)
        return HttpResponse::error(401, QStringLiteral("unknown attempt"));
    const qint64 userId = owner->value(QStringLiteral("user_id")).toLongLong();

    // Uploads sign fileName|size|sha256(meta)|ts|nonce: "cam.jpg" of 2048 bytes gives
    // "cam.jpg|2048|" followed by the meta digest, "|", the timestamp, "|" and the nonce.
    const QByteArray head = media->fileName.toUtf8() + '|' + QByteArray::number(media->body.size()) + '|' +
                            crypto::sha256Hex(received.meta).toLatin1() + '|';
    qint64 clientTs = 0;
    if (auto refusal = verify(
            request, keyOf(userId),
            [&](const QByteArray& ts, const QByteArray& nonce) -> QByteArray { return head + ts + '|' + nonce; },
            &clientTs))
        return *refusal;
    if (!session::allows(owner->value(QStringLiteral("session_status")).toString(), session::Action::Report))
        return HttpResponse::error(409, QStringLiteral("exam session is closed to reports"));

    // Stored under a generated name only: the client's name goes to the
    // database, never into a path.
    const QString fileName = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                             QLatin1Char('-') + QString::fromLatin1(crypto::randomBytes(8).toHex()) + QLatin1Char('.') +
                             extension;
    // The generated name is the UTC time to the second, 16 hex characters from 8 random bytes and
    // the checked extension, shaped like yyyyMMdd-HHmmss-<16 hex>.png.
    const QString path = QDir(uploadsDir()).filePath(fileName);
    // Writing and syncing the file waits on the disk: it runs on an I/O
    // worker, and the row follows on the store thread once the file is safe.
    return HttpResponse::laterIo([this, path, fileName, received, attemptId, userId]() -> HttpResponse::Finish {
        // The lambda holds its own copy of received, so the media bytes outlive the handler's
        // return.
        const MultipartPart& media = received.media;
        // QSaveFile writes to a temporary file and renames it into place on commit(), so a failed
        // or short write leaves nothing under the final name.
        QSaveFile file(path);
        // Each failure, from mkpath to commit, returns a finisher that only answers 500.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
            file.write(media.body) != media.body.size() || !file.commit())
            return []() { return HttpResponse::error(500, QStringLiteral("could not store the media")); };
        // The digest is taken on the I/O worker and carried into the finisher, which stores it and
        // returns it.
        const QString sha = crypto::sha256Hex(media.body);
        // The correlation id is cut to 128 characters and stored as null when empty; meta is
        // stored as the raw text whose digest was signed.
        return [this, path, fileName, received, attemptId, userId, sha]() {
            const MultipartPart& media = received.media;
            const qint64 id = m_context->db->insert(
                QStringLiteral("INSERT INTO proctoring_media(attempt_id, user_id, file, original_name, content_type, "
                               "size, sha256, correlation_id, meta, received_at) VALUES(?,?,?,?,?,?,?,?,?,?)"),
                {attemptId, userId, fileName, media.fileName, QString::fromLatin1(media.contentType), media.body.size(),
                 sha, nullIfEmpty(QString::fromUtf8(received.correlationId).left(128)),
                 QString::fromUtf8(received.meta), ServerContext::nowMs()});
            if (id < 0) {
                // A row that cannot be written takes its file with it, so no stored media file is
                // left without a row.
                QFile::remove(path);
                return HttpResponse::error(500, QStringLiteral("could not store the media"));
            }
            return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true},
                                                  {QStringLiteral("id"), id},
                                                  {QStringLiteral("file"), fileName},
                                                  {QStringLiteral("size"), media.body.size()},
                                                  {QStringLiteral("sha256"), sha}});
        };
    });
}
