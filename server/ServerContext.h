#pragma once

#include "Database.h"
#include "ServerOptions.h"

#include <QDateTime>
#include <QString>

// What every service of the server shares: settings, store and own address.
struct ServerContext {
    const ServerOptions* options = nullptr;
    Database* db = nullptr;
    QString baseUrl;       // "http://127.0.0.1:PORT/", known once listening
    QString publicBaseUrl; // what clients reach, such as a load balancer; empty: baseUrl

    static qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
    // Absolute address of a file the server itself serves ("static/x.png").
    QString publicUrl(const QString& relativePath) const
    {
        return (publicBaseUrl.isEmpty() ? baseUrl : publicBaseUrl) + relativePath;
    }
};
