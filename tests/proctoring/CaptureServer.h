#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

// A minimal HTTP/1.1 listener on 127.0.0.1 that records each request as it
// arrived on the wire and answers with a fixed status. It lets the tests look
// at the exact bytes the client produces (headers, multipart body) without
// depending on how a particular service parses them. With an upstream it
// becomes a tampering relay: each request is handed to a hook, then
// forwarded to the upstream service, and the service's answer is relayed.
class CaptureServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray rawHeaders;
        QByteArray body;
    };

    bool start()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { onReadyRead(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket]() {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    void setStatus(int status) { m_status = status; }
    // Sent as the Location header of the answers (with a 3xx status).
    void setLocation(const QByteArray& location) { m_location = location; }
    const QList<Request>& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

    // upstream: "http://127.0.0.1:PORT"; the request target is appended as it came.
    void setUpstream(const QString& upstream, std::function<void(Request&)> tamper)
    {
        m_upstream = upstream;
        m_tamper = std::move(tamper);
    }

private:
    void onReadyRead(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            request.rawHeaders = buffer.left(headerEnd);
            const QList<QByteArray> lines = request.rawHeaders.split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length").toLongLong();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);

            if (!m_upstream.isEmpty()) {
                relay(socket, request);
                continue;
            }
            const QByteArray answer =
                m_status < 300 ? QByteArray("{\"ok\":true}") : QByteArray("{\"error\":\"refused\"}");
            const QByteArray location = m_location.isEmpty() ? QByteArray() : "Location: " + m_location + "\r\n";
            socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " X\r\nContent-Type: application/json\r\n" +
                          location + "Content-Length: " + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        }
    }

    void relay(QTcpSocket* socket, Request request)
    {
        if (m_tamper)
            m_tamper(request);
        QNetworkRequest forward(QUrl(m_upstream + QString::fromLatin1(request.target)));
        static const QList<QByteArray> hopByHop{"host", "content-length", "connection", "accept-encoding"};
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            if (!hopByHop.contains(it.key()))
                forward.setRawHeader(it.key(), it.value());
        }
        QNetworkReply* reply = m_nam.sendCustomRequest(forward, request.method, request.body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, target = QPointer<QTcpSocket>(socket)]() {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray answer = reply->readAll();
            reply->deleteLater();
            if (!target)
                return;
            target->write("HTTP/1.1 " + QByteArray::number(status ? status : 502) +
                          " X\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        });
    }

    QNetworkAccessManager m_nam;
    QString m_upstream;
    std::function<void(Request&)> m_tamper;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_status = 200;
    QByteArray m_location;
    // Last, so its sockets go (and report their disconnection) while the rest still exists.
    QTcpServer m_server;
};
