#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

// One request as the handlers see it: copied out of the HTTP layer so that a
// delayed answer does not depend on the server's per-connection objects.
struct HttpRequest {
    QByteArray method; // upper case
    QString path;      // decoded path, leading "/"
    QUrlQuery query;
    QString endpoint;                             // logical name, e.g. "auth/login"
    QList<QPair<QByteArray, QByteArray>> headers; // as received
    QByteArray body;
    QHostAddress remote;

    QByteArray header(const QByteArray& name) const; // case-insensitive, first match
    QByteArray bearerToken() const;
    // Body as a JSON object; false (and *error) when it is not one.
    bool jsonBody(QJsonObject* out, QString* error) const;
};

struct HttpResponse {
    // Work too slow for the store's thread (password hashing): it runs on a
    // worker, must not touch the database, and returns what builds the
    // answer back on the store's thread.
    using Finish = std::function<HttpResponse()>;
    using Work = std::function<Finish()>;

    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool closeConnection = false;
    Work deferred;           // set: the answer comes from this work, the rest is unused
    bool deferredIo = false; // the work waits on the disk rather than the CPU

    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }

    static HttpResponse later(Work work);
    static HttpResponse laterIo(Work work);

    static HttpResponse json(const QJsonObject& object, int status = 200);
    static HttpResponse json(const QJsonArray& array, int status = 200);
    // {"success": false, "error": message}
    static HttpResponse error(int status, const QString& message);
    static HttpResponse raw(const QByteArray& body, const QByteArray& contentType, int status = 200);
};

// Writes a complete HTTP/1.1 answer on the socket.
void writeHttpResponse(QTcpSocket* socket, const HttpResponse& response, bool keepAlive);

QByteArray httpReasonPhrase(int status);
