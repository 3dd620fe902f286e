/*
 * Keeps two things for tests: a list of armed faults and a bounded log of what each endpoint
 * received. `arm` checks a JSON description and stores it as a `Fault`, replacing any fault armed
 * under the same pattern text. `take` picks the most specific pattern that matches an endpoint and
 * counts it down, and `describe` lists what is still armed. `record` stores, per endpoint name, a
 * request count and the last method, path, headers and body, with passwords and tokens masked.
 * `requests` reports that log and `resetRequests` empties it; the two halves share no state.
 */
#include "FaultInjector.h"

#include "Crypto.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// What the log keeps of one request stays small whatever the peer sends.
const int kMaxRecordedEndpoints = 64;
// At most this many distinct header names are kept per request; further new names are dropped,
// while repeats of a kept name are still joined.
const int kMaxRecordedHeaders = 32;
// Caps each recorded header name and value, the merged value of a repeated header, and the path
// and the query string separately.
const int kMaxHeaderValue = 1024;
// Bodies, masked or not, are cut to this many bytes before they are stored.
const int kMaxRecordedBody = 64 * 1024;

const QString kMasked = QStringLiteral("***");

// Enough of a digest to tell which token was sent, not enough to use it.
QString tokenFingerprint(const QByteArray& token)
{
    // Sixteen hex characters of the SHA-256 digest; the same token always gives the same
    // fingerprint, so logged requests can be compared without the token itself.
    return QStringLiteral("sha256:") + crypto::sha256Hex(token).left(16);
}

// Replaces passwords and tokens anywhere in a JSON value; true when any was found.
bool maskSecrets(QJsonValue* value)
{
    // Key names match case-insensitively, so "Password" or "ACCESS_TOKEN" are caught too.
    static const QStringList passwords{QStringLiteral("password")};
    static const QStringList tokens{QStringLiteral("token"),         QStringLiteral("access_token"),
                                    QStringLiteral("refresh_token"), QStringLiteral("sessionToken"),
                                    QStringLiteral("session_token"), QStringLiteral("proctoring_key")};
    bool masked = false;
    if (value->isObject()) {
        // `toObject` gives a copy, so it is edited here and written back into `*value` after the
        // loop.
        QJsonObject o = value->toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // A password is masked whatever its type; a token key is fingerprinted only when it
            // holds a string, otherwise its value is searched like any other.
            if (passwords.contains(it.key(), Qt::CaseInsensitive)) {
                *it = kMasked;
                masked = true;
            } else if (tokens.contains(it.key(), Qt::CaseInsensitive) && it->isString()) {
                *it = tokenFingerprint(it->toString().toUtf8());
                masked = true;
            } else {
                // Nested objects and arrays are searched at any depth; the copy is written back
                // only when something inside it changed.
                QJsonValue inner = *it;
                if (maskSecrets(&inner)) {
                    *it = inner;
                    masked = true;
                }
            }
        }
        *value = o;
    } else if (value->isArray()) {
        QJsonArray a = value->toArray();
        for (auto it = a.begin(); it != a.end(); ++it) {
            QJsonValue inner = *it;
            if (maskSecrets(&inner)) {
                *it = inner;
                masked = true;
            }
        }
        *value = a;
    }
    // Scalars at the top level are never changed and report false.
    return masked;
}

QString recordedHeader(const QByteArray& name, const QByteArray& value)
{
    // Keeps the scheme and fingerprints the rest: "Bearer abc" has its space at 6, so the scheme
    // is "Bearer " and "abc" is hashed. With no space, or a leading one, the whole value is
    // hashed.
    if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
        const qsizetype space = value.indexOf(' ');
        const QByteArray scheme = space > 0 ? value.left(space + 1) : QByteArray();
        return QString::fromLatin1(scheme) + tokenFingerprint(value.mid(scheme.size()).trimmed());
    }
    // Other headers are kept as sent, only cut to length.
    return QString::fromLatin1(value.left(kMaxHeaderValue));
}

QString recordedBody(const HttpRequest& request)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        // Sign-in text that is not JSON may still hold a password.
        if (request.endpoint == QLatin1String("auth/login") && !request.body.isEmpty())
            return kMasked;
        // Bodies that are not JSON, empty ones included, are stored as raw text for other
        // endpoints.
        return QString::fromUtf8(request.body.left(kMaxRecordedBody));
    }
    // A successful parse yields either an object or an array, so these two cases cover it.
    QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    // Untouched bodies are kept byte for byte, as the client wrote them.
    if (!maskSecrets(&value))
        return QString::fromUtf8(request.body.left(kMaxRecordedBody));
    // Masked bodies are rewritten in compact form, so their whitespace and key order (QJsonObject
    // sorts keys) differ from what the client sent.
    const QJsonDocument masked = value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(masked.toJson(QJsonDocument::Compact).left(kMaxRecordedBody));
}

} // namespace

// The modes `arm` accepts: those starting with "login_" apply to "auth/login" only, and the rest
// to "qcm/assigned" only.
const QStringList& FaultInjector::modes()
{
    static const QStringList list{
        QStringLiteral("login_text_around"),       QStringLiteral("login_raw_token"),
        QStringLiteral("login_raw_access_token"),  QStringLiteral("login_numeric_token"),
        QStringLiteral("login_data_nested"),       QStringLiteral("login_data_access_token"),
        QStringLiteral("login_no_proctoring_key"), QStringLiteral("assigned_legacy"),
    };
    return list;
}

bool FaultInjector::matches(const QString& pattern, const QString& endpoint)
{
    if (pattern == QLatin1String("*"))
        return true;
    const QStringList p = pattern.split(QLatin1Char('/'));
    const QStringList e = endpoint.split(QLatin1Char('/'));
    if (p.size() != e.size())
        return false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p.at(i) != QLatin1String("*") && p.at(i) != e.at(i))
            return false;
    }
    return true;
}

bool FaultInjector::arm(const QString& endpoint, const QJsonObject& request, QString* error)
{
    // Either "*" alone or non-empty segments joined by single slashes, with no leading or trailing
    // slash.
    static const QRegularExpression patternRe(QStringLiteral("^(\\*|[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]+)*)$"));
    if (!patternRe.match(endpoint).hasMatch()) {
        *error = QStringLiteral("invalid endpoint pattern");
        return false;
    }
    Fault f;
    f.endpoint = endpoint;
    // An absent or non-integer count means one use; -1 keeps the fault until `clear`.
    f.count = request.value(QStringLiteral("count")).toInt(1);
    if (f.count == 0 || f.count < -1) {
        *error = QStringLiteral("count must be positive or -1");
        return false;
    }
    // Zero keeps the real status; anything else must be a valid HTTP code.
    f.status = request.value(QStringLiteral("status")).toInt(0);
    if (f.status != 0 && (f.status < 100 || f.status > 599)) {
        *error = QStringLiteral("status must be an HTTP status");
        return false;
    }
    // A negative value means no Retry-After; `describe` omits it then.
    f.retryAfter = request.value(QStringLiteral("retryAfter")).toInt(-1);
    f.location = request.value(QStringLiteral("location")).toString().toUtf8();
    // A line break would start another header line in the written answer, so it is refused.
    if (f.location.contains('\r') || f.location.contains('\n')) {
        *error = QStringLiteral("location must be one line");
        return false;
    }
    if (request.contains(QStringLiteral("body"))) {
        f.hasBody = true;
        f.body = request.value(QStringLiteral("body")).toString().toUtf8();
        // A body alone implies a 200 answer unless a status was also given.
        if (!request.contains(QStringLiteral("status")))
            f.status = 200;
    }
    if (request.contains(QStringLiteral("contentType")))
        f.contentType = request.value(QStringLiteral("contentType")).toString().toUtf8();
    // Delays are clamped to 0 through 120000 ms rather than refused.
    f.delayMs = qBound(0, request.value(QStringLiteral("delayMs")).toInt(0), 120000);
    f.drop = request.value(QStringLiteral("drop")).toBool(false);
    f.dropAnswer = request.value(QStringLiteral("dropAnswer")).toBool(false);
    f.mode = request.value(QStringLiteral("mode")).toString();
    if (!f.mode.isEmpty()) {
        if (!modes().contains(f.mode)) {
            *error = QStringLiteral("unknown mode");
            return false;
        }
        const QString target =
            f.mode.startsWith(QLatin1String("login_")) ? QStringLiteral("auth/login") : QStringLiteral("qcm/assigned");
        if (endpoint != target) {
            *error = QStringLiteral("mode %1 applies to %2 only").arg(f.mode, target);
            return false;
        }
    }
    // Retry-After, location or content type alone change nothing without a status, so such a fault
    // is refused.
    if (!f.drop && !f.dropAnswer && f.status == 0 && f.mode.isEmpty() && f.delayMs == 0) {
        *error = QStringLiteral("the fault does nothing");
        return false;
    }
    // Arming the same pattern text again replaces the old fault, its remaining count included.
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        if (m_faults.at(i).endpoint == endpoint) {
            m_faults[i] = f;
            return true;
        }
    }
    m_faults.append(f);
    return true;
}

void FaultInjector::clear()
{
    m_faults.clear();
}

std::optional<FaultInjector::Fault> FaultInjector::take(const QString& endpoint)
{
    // The most specific pattern wins: exact name, then segment wildcards, then "*".
    int best = -1;
    int bestRank = 3;
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        const QString& p = m_faults.at(i).endpoint;
        if (!matches(p, endpoint))
            continue;
        // Rank 0 is the exact name, 1 a pattern with segment wildcards, 2 the lone "*". Since only
        // a strictly lower rank replaces the best, the earliest armed fault wins a tie.
        const int rank = p == endpoint ? 0 : p == QLatin1String("*") ? 2 : 1;
        if (rank < bestRank) {
            best = int(i);
            bestRank = rank;
        }
    }
    if (best < 0)
        return std::nullopt;
    // The caller receives the count as it was before this use. For example, count 2 is returned as
    // 2 and stored as 1, then returned as 1 and removed. A count of -1 is never decremented.
    Fault f = m_faults.at(best);
    if (f.count > 0 && --m_faults[best].count == 0)
        m_faults.removeAt(best);
    return f;
}

QJsonArray FaultInjector::describe() const
{
    QJsonArray out;
    for (const Fault& f : m_faults) {
        QJsonObject o{{QStringLiteral("endpoint"), f.endpoint}, {QStringLiteral("count"), f.count},
                      {QStringLiteral("status"), f.status},     {QStringLiteral("delayMs"), f.delayMs},
                      {QStringLiteral("drop"), f.drop},         {QStringLiteral("mode"), f.mode}};
        // The body, location and content type are not listed; dropAnswer and retryAfter appear
        // only when set.
        if (f.dropAnswer)
            o.insert(QStringLiteral("dropAnswer"), true);
        if (f.retryAfter >= 0)
            o.insert(QStringLiteral("retryAfter"), f.retryAfter);
        out.append(o);
    }
    return out;
}

void FaultInjector::record(const HttpRequest& request)
{
    QStringList keys{request.endpoint};
    static const QRegularExpression idPath(QStringLiteral("^qcm/[^/]+/(questions|submit)$"));
    const auto m = idPath.match(request.endpoint);
    if (m.hasMatch())
        keys.append(QStringLiteral("qcm/*/") + m.captured(1));
    QJsonObject headers;
    for (const auto& h : request.headers) {
        const QString name = QString::fromLatin1(h.first.left(kMaxHeaderValue));
        const QString value = recordedHeader(h.first, h.second);
        // Header names keep the case they were received in, so only an exact repeat of a name is
        // joined with ", ".
        if (headers.contains(name))
            headers.insert(
                name, QString(headers.value(name).toString() + QStringLiteral(", ") + value).left(kMaxHeaderValue));
        else if (headers.size() < kMaxRecordedHeaders)
            headers.insert(name, value);
    }
    QString path = request.path.left(kMaxHeaderValue);
    if (!request.query.isEmpty())
        path += QLatin1Char('?') + request.query.toString(QUrl::FullyEncoded).left(kMaxHeaderValue);
    const QString body = recordedBody(request);
    for (const QString& key : keys) {
        // Endpoint names are the peer's choice: past the limit the one
        // recorded longest ago makes room.
        if (!m_requests.contains(key) && m_requests.size() >= kMaxRecordedEndpoints) {
            auto oldest = m_requests.begin();
            for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
                if (it->sequence < oldest->sequence)
                    oldest = it;
            }
            m_requests.erase(oldest);
        }
        RequestStats& s = m_requests[key];
        ++s.count;
        // Each key gets its own sequence number, so the alias of a request counts as recorded
        // after its exact name.
        s.sequence = ++m_sequence;
        s.lastHeaders = headers;
        s.lastMethod = QString::fromLatin1(request.method);
        s.lastPath = path;
        s.lastBody = body;
        // The size of the whole body, not of the possibly shortened copy kept above.
        s.lastBodySize = request.body.size();
    }
}

// The sequence numbers used for eviction are not reported.
QJsonObject FaultInjector::requests() const
{
    QJsonObject out;
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        out.insert(it.key(), QJsonObject{{QStringLiteral("count"), it->count},
                                         {QStringLiteral("lastHeaders"), it->lastHeaders},
                                         {QStringLiteral("lastMethod"), it->lastMethod},
                                         {QStringLiteral("lastPath"), it->lastPath},
                                         {QStringLiteral("lastBody"), it->lastBody},
                                         {QStringLiteral("lastBodySize"), it->lastBodySize}});
    }
    return out;
}

void FaultInjector::resetRequests()
{
    m_requests.clear();
}
