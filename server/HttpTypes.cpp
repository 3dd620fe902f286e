/*
 * Helpers shared by the handlers: reading headers, a bearer token and a JSON body from a request;
 * building JSON, error and deferred answers; and writing a finished answer as HTTP/1.1 text.
 */
#include "HttpTypes.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>

// An absent header and one sent with an empty value both give an empty result.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QByteArray HttpRequest::bearerToken() const
{
    const QByteArray value = header("Authorization").trimmed();
    const QByteArray scheme = "bearer ";
    // The scheme matches case-insensitively, and a bare "Bearer" gives nothing. For example,
    // "bearer  abc " is trimmed, the first 7 bytes are dropped, and the rest is trimmed again to
    // "abc".
    if (value.size() <= scheme.size() || value.left(scheme.size()).toLower() != scheme)
        return {};
    return value.mid(scheme.size()).trimmed();
}

bool HttpRequest::jsonBody(QJsonObject* out, QString* error) const
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A valid JSON array or scalar is refused just like text that does not parse.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error =
                body.trimmed().isEmpty() ? QStringLiteral("empty body") : QStringLiteral("body is not a JSON object");
        return false;
    }
    *out = doc.object();
    return true;
}

HttpResponse HttpResponse::json(const QJsonObject& object, int status)
{
    return raw(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", status);
}

HttpResponse HttpResponse::json(const QJsonArray& array, int status)
{
    return raw(QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json", status);
}

HttpResponse HttpResponse::error(int status, const QString& message)
{
    return json(QJsonObject{{QStringLiteral("success"), false}, {QStringLiteral("error"), message}}, status);
}

HttpResponse HttpResponse::later(Work work)
{
    // Only `deferred` matters in a deferred answer; the status and body defaults are ignored.
    HttpResponse r;
    r.deferred = std::move(work);
    return r;
}

HttpResponse HttpResponse::laterIo(Work work)
{
    HttpResponse r = later(std::move(work));
    r.deferredIo = true;
    return r;
}

HttpResponse HttpResponse::raw(const QByteArray& body, const QByteArray& contentType, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    // Any code without a phrase listed here is sent with "Status".
    default:
        return "Status";
    }
}

void writeHttpResponse(QTcpSocket* socket, const HttpResponse& response, bool keepAlive)
{
    // Nothing is written to a socket that is missing or no longer connected.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const bool close = response.closeConnection || !keepAlive;
    QByteArray out;
    out.reserve(256 + response.body.size());
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + httpReasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    // Content-Length counts body bytes, and it is sent even when the body is empty.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    // Handler headers follow the fixed ones without being checked against them.
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    // Qt's disconnectFromHost closes only after pending written data has been sent, so the answer
    // still goes out.
    if (close)
        socket->disconnectFromHost();
}
