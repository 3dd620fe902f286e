#pragma once

#include "HttpTypes.h"
#include "ServerContext.h"

#include <QString>

// Each exam's policy for the client's workstation checks (virtual machine,
// remote session, screens, clipboard): "off", "report" or "block" per check,
// "report" for whatever the supervisor has not set. Kept in the settings
// table, one row per exam, so older databases need no migration.
class IntegrityPolicyStore {
public:
    explicit IntegrityPolicyStore(ServerContext* context) : m_context(context) {}

    // {"success", "examId", "policy": {check: mode}}; 404 for an unknown exam.
    HttpResponse read(const QString& examIdText) const;
    // The body names some checks with their modes; the others keep theirs.
    // Unknown checks or modes are refused whole (400), nothing stored.
    HttpResponse save(const QString& examIdText, const HttpRequest& request);
    // The policy in force for an exam, every check named.
    QJsonObject stored(qint64 examId) const;

private:
    bool examExists(const QString& examIdText, qint64* examId) const;

    ServerContext* m_context;
};
