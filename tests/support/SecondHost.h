#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// Another host on loopback (127.0.0.2) that only counts the connections made
// to it and closes them. A redirect that a client must not follow points
// here: while the count stays 0, no request left for it.
class SecondHost {
public:
    SecondHost()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this]() {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    SecondHost(const SecondHost&) = delete;
    SecondHost& operator=(const SecondHost&) = delete;

    bool listen() { return m_server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0); }
    // An address on this host: "<scheme>://127.0.0.2:<port>/<path>".
    QString url(const QString& scheme, const QString& path) const
    {
        return QStringLiteral("%1://127.0.0.2:%2/%3").arg(scheme).arg(m_server.serverPort()).arg(path);
    }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};
