#pragma once

#include <QHostAddress>
#include <QTcpSocket>

// A loopback port that refuses connections for as long as this object lives.
// The port is bound without listening, so connections are refused, and bound
// exclusively, so a server started meanwhile by a parallel test cannot take
// it (which a port found free and released again does not guarantee).
class ClosedPort {
public:
    ClosedPort() { m_socket.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    // 0 when no port could be bound.
    quint16 port() const { return m_socket.localPort(); }

private:
    QTcpSocket m_socket;
};
