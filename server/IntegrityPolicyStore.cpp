/*
 * Keeps a per-exam workstation-check policy as compact JSON in a settings row keyed by exam id.
 * `read` and `save` first confirm the exam exists. `stored` always returns every check, with
 * "report" filling in any gaps. `save` merges the body onto the stored policy and then upserts the
 * whole policy.
 */
#include "IntegrityPolicyStore.h"

#include "Database.h"
#include "RequestBodies.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

// The four checks a policy holds; any key outside this list is refused by `save`.
const QStringList kChecks{QStringLiteral("virtualMachine"), QStringLiteral("remoteSession"), QStringLiteral("screens"),
                          QStringLiteral("clipboard")};
const QStringList kModes{QStringLiteral("off"), QStringLiteral("report"), QStringLiteral("block")};

QString settingKey(qint64 examId)
{
    // Exam 7, for example, is stored under "integrity_policy/7".
    return QStringLiteral("integrity_policy/") + QString::number(examId);
}

} // namespace

bool IntegrityPolicyStore::examExists(const QString& examIdText, qint64* examId) const
{
    // The query runs only when the text parses as an exam id.
    return requestbody::examId(examIdText, examId) &&
           m_context->db->one(QStringLiteral("SELECT id FROM exams WHERE id = ?"), {*examId}).has_value();
}

QJsonObject IntegrityPolicyStore::stored(qint64 examId) const
{
    const auto row =
        m_context->db->one(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {settingKey(examId)});
    // A missing row or an unparsable stored value gives an empty object, so every check falls back
    // to "report".
    const QJsonObject saved =
        row ? QJsonDocument::fromJson(row->value(QStringLiteral("value")).toString().toUtf8()).object() : QJsonObject();
    QJsonObject policy;
    for (const QString& check : kChecks) {
        const QString mode = saved.value(check).toString();
        // A stored mode not in kModes is also reported as "report".
        policy.insert(check, kModes.contains(mode) ? mode : QStringLiteral("report"));
    }
    return policy;
}

HttpResponse IntegrityPolicyStore::read(const QString& examIdText) const
{
    qint64 examId = 0;
    if (!examExists(examIdText, &examId))
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    return HttpResponse::json(QJsonObject{{QStringLiteral("success"), true},
                                          {QStringLiteral("examId"), examId},
                                          {QStringLiteral("policy"), stored(examId)}});
}

HttpResponse IntegrityPolicyStore::save(const QString& examIdText, const HttpRequest& request)
{
    qint64 examId = 0;
    if (!examExists(examIdText, &examId))
        return HttpResponse::error(404, QStringLiteral("unknown exam"));
    QJsonObject body;
    QString error;
    if (!request.jsonBody(&body, &error))
        return HttpResponse::error(400, error);
    // Each key is validated before anything is written, so the first bad key or mode returns 400
    // with nothing saved. A non-string mode becomes an empty string and fails too.
    QJsonObject policy = stored(examId);
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!kChecks.contains(it.key()))
            return HttpResponse::error(400, QStringLiteral("unknown check"));
        if (!kModes.contains(it.value().toString()))
            return HttpResponse::error(400, QStringLiteral("mode must be off, report or block"));
        policy.insert(it.key(), it.value().toString());
    }
    // A single upsert creates the row the first time and replaces the whole JSON after that.
    if (!m_context->db->exec(
            QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
            {settingKey(examId), QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact))}))
        return HttpResponse::error(500, QStringLiteral("could not store the policy"));
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("success"), true}, {QStringLiteral("examId"), examId}, {QStringLiteral("policy"), policy}});
}
