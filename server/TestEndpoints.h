#pragma once

#include "FaultInjector.h"
#include "HttpTypes.h"
#include "ServerContext.h"

// The /__test/ endpoints: fault control and read-only views of what the
// server stored and received. Reached only in test mode, from loopback.
class TestEndpoints {
public:
    TestEndpoints(ServerContext* context, FaultInjector* faults);

    HttpResponse handle(const HttpRequest& request);

private:
    HttpResponse faultsEndpoint(const HttpRequest& request);
    HttpResponse assignmentsEndpoint(const HttpRequest& request);
    HttpResponse forbiddenEndpoint(const HttpRequest& request);
    QJsonArray rows(const QString& sql, const QStringList& jsonColumns) const;

    ServerContext* m_context;
    FaultInjector* m_faults;
};
