#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>

// One keep-alive HTTP/1.1 connection to 127.0.0.1, requests one after the
// other, as a client's connection carries them. Written by hand because a
// network access manager per candidate would cost a thread each.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    struct Result {
        int status = 0; // 0: no answer (error says why)
        QString error;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 elapsedMs = 0; // from the first byte sent to the last received

        QByteArray header(const QByteArray& name) const;
    };
    using Done = std::function<void(const Result&)>;

    HttpConnection(quint16 port, int timeoutMs, QObject* parent = nullptr);

    void send(const QByteArray& method, const QByteArray& path, const QList<QPair<QByteArray, QByteArray>>& headers,
              const QByteArray& body, Done done);

private:
    struct Pending {
        QByteArray bytes;
        Done done;
        bool retried = false;
    };

    void startNext();
    void onReadyRead();
    void finish(Result result);
    void fail(const QString& error);

    quint16 m_port;
    int m_timeoutMs;
    QTcpSocket* m_socket = nullptr;
    QTimer m_timeout;
    QElapsedTimer m_clock;
    QElapsedTimer m_idle; // since the connection last answered
    std::deque<Pending> m_queue;
    bool m_busy = false;
    bool m_reused = false; // the request went out on a connection that had answered before
    QByteArray m_in;
};
