#include "FaultInjector.h"

#include <QRegularExpression>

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
    static const QRegularExpression patternRe(QStringLiteral("^(\\*|[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]+)*)$"));
    if (!patternRe.match(endpoint).hasMatch()) {
        *error = QStringLiteral("invalid endpoint pattern");
        return false;
    }
    Fault f;
    f.endpoint = endpoint;
    f.count = request.value(QStringLiteral("count")).toInt(1);
    if (f.count == 0 || f.count < -1) {
        *error = QStringLiteral("count must be positive or -1");
        return false;
    }
    f.status = request.value(QStringLiteral("status")).toInt(0);
    if (f.status != 0 && (f.status < 100 || f.status > 599)) {
        *error = QStringLiteral("status must be an HTTP status");
        return false;
    }
    f.retryAfter = request.value(QStringLiteral("retryAfter")).toInt(-1);
    if (request.contains(QStringLiteral("body"))) {
        f.hasBody = true;
        f.body = request.value(QStringLiteral("body")).toString().toUtf8();
        if (!request.contains(QStringLiteral("status")))
            f.status = 200;
    }
    if (request.contains(QStringLiteral("contentType")))
        f.contentType = request.value(QStringLiteral("contentType")).toString().toUtf8();
    f.delayMs = qBound(0, request.value(QStringLiteral("delayMs")).toInt(0), 120000);
    f.drop = request.value(QStringLiteral("drop")).toBool(false);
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
    if (!f.drop && f.status == 0 && f.mode.isEmpty() && f.delayMs == 0) {
        *error = QStringLiteral("the fault does nothing");
        return false;
    }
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
        const int rank = p == endpoint ? 0 : p == QLatin1String("*") ? 2 : 1;
        if (rank < bestRank) {
            best = int(i);
            bestRank = rank;
        }
    }
    if (best < 0)
        return std::nullopt;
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
        const QString name = QString::fromLatin1(h.first);
        const QString value = QString::fromLatin1(h.second);
        headers.insert(name,
                       headers.contains(name) ? headers.value(name).toString() + QStringLiteral(", ") + value : value);
    }
    QString path = request.path;
    if (!request.query.isEmpty())
        path += QLatin1Char('?') + request.query.toString(QUrl::FullyEncoded);
    for (const QString& key : keys) {
        RequestStats& s = m_requests[key];
        ++s.count;
        s.lastHeaders = headers;
        s.lastMethod = QString::fromLatin1(request.method);
        s.lastPath = path;
        s.lastBody = QString::fromUtf8(request.body.left(64 * 1024));
        s.lastBodySize = request.body.size();
    }
}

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
