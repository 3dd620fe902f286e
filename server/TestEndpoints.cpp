/*
 * Serves the test-only routes under "__test/". Every request must name a loopback Host and carry a
 * JSON content type before any route is looked at. Past those checks, three writing routes
 * (faults, assignments, forbidden) take a POST with a JSON object through postedJson. The
 * "requests" routes go to the fault injector. The remaining routes are GET-only reads that turn
 * query rows into JSON arrays through rows().
 */
#include "TestEndpoints.h"

#include <QJsonDocument>

#include <optional>

namespace {

// "127.0.0.1:8080", "[::1]:8080", "localhost": a name that only this machine answers to.
bool loopbackHost(const QByteArray& hostHeader)
{
    // Lowercased so that "LOCALHOST" passes, and trimmed so that spaces around the header value do
    // not matter.
    QByteArray host = hostHeader.trimmed().toLower();
    // A bracketed IPv6 literal keeps what lies between the brackets, so "[::1]:8080" becomes
    // "::1". A "[" with no closing "]" is refused.
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        if (end < 0)
            return false;
        host = host.mid(1, end - 1);
    } else if (host.count(':') == 1) {
        host.truncate(host.indexOf(':'));
    }
    // An empty or unparsable name gives a null address, which is not loopback, so a missing Host
    // header is refused.
    return host == "localhost" || QHostAddress(QString::fromLatin1(host)).isLoopback();
}

bool jsonContentType(const QByteArray& contentType)
{
    // Parameters after ";" are dropped and case is ignored, so "Application/JSON; charset=utf-8"
    // matches. An absent header splits into one empty part and does not match.
    return contentType.split(';').constFirst().trimmed().toLower() == "application/json";
}

} // namespace

TestEndpoints::TestEndpoints(ServerContext* context, FaultInjector* faults) : m_context(context), m_faults(faults) {}

// Each row becomes an object keyed by column name. The named columns hold JSON text, which is
// replaced by the parsed object or array. A null value, or text that parses to neither (bad JSON,
// a bare number), keeps the value the row already gave.
QJsonArray TestEndpoints::rows(const QString& sql, const QStringList& jsonColumns) const
{
    QJsonArray out;
    const auto list = m_context->db->all(sql);
    for (const QVariantMap& r : list) {
        QJsonObject o = QJsonObject::fromVariantMap(r);
        for (const QString& column : jsonColumns) {
            const QVariant v = r.value(column);
            if (v.isNull())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
            if (doc.isObject())
                o.insert(column, doc.object());
            else if (doc.isArray())
                o.insert(column, doc.array());
        }
        out.append(o);
    }
    return out;
}

namespace {

// What every writing test endpoint takes: a POST with a JSON object.
std::optional<HttpResponse> postedJson(const HttpRequest& request, QJsonObject* body)
{
    // The method is checked first, so a GET here gets 405 whatever its body.
    if (request.method != "POST")
        return HttpResponse::error(405, QStringLiteral("method not allowed"));
    QString error;
    if (!request.jsonBody(body, &error))
        return HttpResponse::error(400, error);
    return std::nullopt;
}

} // namespace

// GET and DELETE need no body; any other method falls to postedJson, so a PUT gets 405. A POST
// with "clear": true empties the faults and ignores "endpoint" and "fault". Otherwise the fault is
// armed and the full current list is returned, so the caller sees everything armed after its
// change.
HttpResponse TestEndpoints::faultsEndpoint(const HttpRequest& request)
{
    if (request.method == "GET")
        return HttpResponse::json(
            QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("faults"), m_faults->describe()}});
    if (request.method == "DELETE") {
        m_faults->clear();
        return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}});
    }
    QJsonObject body;
    if (auto refused = postedJson(request, &body))
        return *refused;
    if (body.value(QStringLiteral("clear")).toBool()) {
        m_faults->clear();
        return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}});
    }
    const QString endpoint = body.value(QStringLiteral("endpoint")).toString();
    QString error;
    if (!m_faults->arm(endpoint, body.value(QStringLiteral("fault")).toObject(), &error))
        return HttpResponse::error(400, error);
    return HttpResponse::json(
        QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("faults"), m_faults->describe()}});
}

// Long runs (the fault matrix) need more passages of an exam than the seed gives.
HttpResponse TestEndpoints::assignmentsEndpoint(const HttpRequest& request)
{
    QJsonObject body;
    if (auto refused = postedJson(request, &body))
        return *refused;
    // A missing or non-numeric count reads as 0 and is refused with the range message.
    const int count = body.value(QStringLiteral("count")).toInt(0);
    if (count < 1 || count > 100000)
        return HttpResponse::error(400, QStringLiteral("count must be 1 to 100000"));
    const auto user = m_context->db->one(QStringLiteral("SELECT id FROM users WHERE email = ?"),
                                         {body.value(QStringLiteral("email")).toString()});
    const qint64 examId = body.value(QStringLiteral("examId")).toInteger(0);
    // The account and the exam are both checked before anything is written. Either one missing
    // gives the same 404.
    if (!user || !m_context->db->one(QStringLiteral("SELECT id FROM exams WHERE id = ?"), {examId}))
        return HttpResponse::error(404, QStringLiteral("unknown account or exam"));
    Database* db = m_context->db;
    // All rows go in one transaction, so a failed insert or commit undoes every row and the caller
    // never gets a partial count. For count 3, three identical rows sharing one assigned_at are
    // stored and "added" is 3.
    if (!db->transaction())
        return HttpResponse::error(500, QStringLiteral("storage unavailable"));
    const qint64 now = ServerContext::nowMs();
    for (int i = 0; i < count; ++i) {
        if (db->insert(QStringLiteral("INSERT INTO assignments(user_id, exam_id, assigned_at) VALUES(?,?,?)"),
                       {user->value(QStringLiteral("id")), examId, now}) < 0) {
            db->rollback();
            return HttpResponse::error(500, QStringLiteral("could not store the assignments"));
        }
    }
    if (!db->commit()) {
        db->rollback();
        return HttpResponse::error(500, QStringLiteral("could not store the assignments"));
    }
    return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("added"), count}});
}

// A test that starts a program under a forbidden name picks a name of its
// own, so that attempts run by other tests at the same time never see it.
HttpResponse TestEndpoints::forbiddenEndpoint(const HttpRequest& request)
{
    QJsonObject body;
    if (auto refused = postedJson(request, &body))
        return *refused;
    // The label falls back to the name when the body has no string label. An explicit empty label
    // is accepted, since only the name must be non-empty.
    const QString name = body.value(QStringLiteral("name")).toString();
    const QString label = body.value(QStringLiteral("label")).toString(name);
    if (name.isEmpty() || name.size() > 100 || label.size() > 100)
        return HttpResponse::error(400, QStringLiteral("name must be 1 to 100 characters"));
    if (m_context->db->insert(QStringLiteral("INSERT INTO forbidden_processes(name, label, category) VALUES(?,?,?)"),
                              {name, label, QStringLiteral("test")}) < 0)
        return HttpResponse::error(500, QStringLiteral("could not store the program"));
    return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}});
}

// Both checks come before routing. An unknown route from a non-loopback Host answers 403, and a
// request without the JSON content type answers 415, even for GET and DELETE.
HttpResponse TestEndpoints::handle(const HttpRequest& request)
{
    // A web page in the developer's browser reaches loopback too: through a
    // name of its own rebound to 127.0.0.1 (its Host header gives it away),
    // or with a form post, which cannot carry a JSON content type.
    if (!loopbackHost(request.header("Host")))
        return HttpResponse::error(403, QStringLiteral("test endpoints answer a loopback Host only"));
    if (!jsonContentType(request.header("Content-Type")))
        return HttpResponse::error(415, QStringLiteral("test endpoints take application/json only"));
    // Drops the first seven characters, the length of "__test/", without checking them, so the
    // endpoint must start with that prefix. For example, "__test/requests/reset" becomes
    // "requests/reset".
    const QString what = request.endpoint.mid(int(qstrlen("__test/")));
    if (what == QLatin1String("faults"))
        return faultsEndpoint(request);
    if (what == QLatin1String("assignments"))
        return assignmentsEndpoint(request);
    if (what == QLatin1String("forbidden"))
        return forbiddenEndpoint(request);
    // The reset is POST-only and is routed ahead of the GET-only check below, which would refuse
    // it.
    if (what == QLatin1String("requests/reset")) {
        if (request.method != "POST")
            return HttpResponse::error(405, QStringLiteral("method not allowed"));
        m_faults->resetRequests();
        return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true}});
    }
    // Every route below only reads. Because the method is checked before the name, a POST to an
    // unknown route answers 405 rather than 404.
    if (request.method != "GET")
        return HttpResponse::error(405, QStringLiteral("method not allowed"));
    if (what == QLatin1String("requests"))
        return HttpResponse::json(m_faults->requests());
    // Rows come in id order, so repeated calls list them the same way. The user's email stands in
    // for the user id as "account", and exam_id is renamed qcm_id.
    if (what == QLatin1String("results"))
        return HttpResponse::json(rows(
            QStringLiteral(
                "SELECT s.id, u.email AS account, s.exam_id AS qcm_id, s.correlation_id, s.session_id, s.score, "
                "s.percentage, s.correct_answers, s.total_questions, s.time_spent, s.answers, s.metrics, "
                "s.integrity_hash, s.integrity_ok, s.created_at FROM submissions s JOIN users u ON u.id = s.user_id "
                "ORDER BY s.id"),
            {QStringLiteral("answers"), QStringLiteral("metrics")}));
    if (what == QLatin1String("events"))
        return HttpResponse::json(
            rows(QStringLiteral(
                     "SELECT e.id, e.attempt_id, u.email AS account, e.type, e.correlation_id, e.payload, e.client_ts, "
                     "e.received_at FROM proctoring_events e JOIN users u ON u.id = e.user_id ORDER BY e.id"),
                 {QStringLiteral("payload")}));
    if (what == QLatin1String("media"))
        return HttpResponse::json(
            rows(QStringLiteral(
                     "SELECT m.id, m.attempt_id, u.email AS account, m.file, m.original_name, m.content_type, m.size, "
                     "m.sha256, m.correlation_id, m.meta, m.received_at FROM proctoring_media m "
                     "JOIN users u ON u.id = m.user_id ORDER BY m.id"),
                 {QStringLiteral("meta")}));
    // No JSON columns here, so every field is returned as stored.
    if (what == QLatin1String("sessions"))
        return HttpResponse::json(rows(
            QStringLiteral(
                "SELECT s.id, u.email AS account, s.exam_id AS qcm_id, s.status, s.started_at, s.last_heartbeat, "
                "s.heartbeats, s.remaining_seconds, s.attempt_id FROM exam_sessions s JOIN users u ON u.id = s.user_id "
                "ORDER BY s.id"),
            {}));
    return HttpResponse::error(404, QStringLiteral("unknown test endpoint"));
}
