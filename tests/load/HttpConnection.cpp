/*
 * Drives one HTTP/1.1 connection to the loopback port, carrying one request at a time. send()
 * turns a request into raw bytes and queues it with its callback. startNext() sends the front of
 * the queue once nothing is in flight, either on the current socket or on a new one. onReadyRead()
 * collects bytes until the header block and the Content-Length body are both complete. fail()
 * handles time-outs, errors and closes. Both paths end in finish(), which pops the request, calls
 * its callback and starts the next one.
 */
#include "HttpConnection.h"

#include <QHostAddress>

namespace {

// Below the server's idle time-out, so that a request never races the
// server closing a quiet connection.
constexpr qint64 kReuseWithinMs = 20 * 1000;

} // namespace

// Case-insensitive linear search where the first match wins. An absent header gives an empty
// array, which callers turn into 0 with toLongLong().
QByteArray HttpConnection::Result::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

HttpConnection::HttpConnection(quint16 port, int timeoutMs, QObject* parent)
    : QObject(parent), m_port(port), m_timeoutMs(timeoutMs)
{
    // Single-shot and restarted by startNext() for each try, so it limits one request from its
    // start, connection set-up included.
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this]() { fail(QStringLiteral("timeout")); });
}

void HttpConnection::send(const QByteArray& method, const QByteArray& path,
                          const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body, Done done)
{
    QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
    for (const auto& h : headers)
        bytes += h.first + ": " + h.second + "\r\n";
    // Content-Length is always sent, even 0 for a body-less GET, so the server never waits for a
    // body.
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    bytes += body;
    // If a request is already in flight, startNext() returns at once and this one waits for
    // finish().
    m_queue.push_back(Pending{bytes, std::move(done)});
    startNext();
}

void HttpConnection::startNext()
{
    if (m_busy || m_queue.empty())
        return;
    m_busy = true;
    // Drops any stray bytes left from the previous answer, so the header search below starts on
    // this answer only.
    m_in.clear();
    m_clock.start();
    m_timeout.start(m_timeoutMs);
    // Reuse needs a connected socket that answered less than kReuseWithinMs ago. m_idle is invalid
    // before the first answer and after a retry, and either case forces a new connection.
    const bool usable = m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_idle.isValid() &&
                        m_idle.elapsed() < kReuseWithinMs;
    m_reused = usable;
    if (usable) {
        m_socket->write(m_queue.front().bytes);
        return;
    }
    // The old socket's signals are cut before abort(), so its closing cannot fail the new request.
    // deleteLater() is used because this can run inside one of that socket's own handlers.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    QTcpSocket* socket = m_socket;
    // Each handler captures its own socket and does nothing once m_socket points elsewhere, so a
    // late signal from a replaced socket cannot touch the current request.
    connect(socket, &QTcpSocket::connected, this, [this, socket]() {
        if (socket == m_socket && m_busy)
            socket->write(m_queue.front().bytes);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
        if (socket == m_socket)
            onReadyRead();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        if (socket == m_socket && m_busy)
            fail(QStringLiteral("connection closed"));
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (socket == m_socket && m_busy)
            fail(socket->errorString());
    });
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

void HttpConnection::onReadyRead()
{
    // Bytes are read even when idle so the socket does not keep them, and startNext() clears them
    // before the next request.
    m_in += m_socket->readAll();
    if (!m_busy)
        return;
    // The whole buffer is parsed again on every chunk. For example, if the header ends at offset
    // 100 with Content-Length 20, the answer is complete once m_in holds 124 bytes.
    const qsizetype headerEnd = m_in.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Result result;
    const QList<QByteArray> lines = m_in.left(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    // The status is the second word of the status line, e.g. 200 from "HTTP/1.1 200 OK". A line
    // without one gives 0.
    result.status = statusLine.value(1).toInt();
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        result.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (m_in.size() < headerEnd + 4 + length)
        return;
    result.body = m_in.mid(headerEnd + 4, length);
    // Let go of a connection the other side closes before answering the
    // caller: its "disconnected" would otherwise fail the request just answered.
    if (result.header("Connection").toLower() == "close") {
        m_socket->disconnect(this);
        m_socket->disconnectFromHost();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    finish(result);
}

void HttpConnection::fail(const QString& error)
{
    if (!m_busy)
        return;
    Pending& front = m_queue.front();
    // A keep-alive connection closed by the server before it read anything:
    // what every HTTP client does is to send again on a new connection.
    if (m_reused && m_in.isEmpty() && !front.retried && error != QLatin1String("timeout")) {
        // The request is retried once at most, and only if no byte arrived and the failure was not
        // a time-out. Clearing m_busy and invalidating m_idle makes startNext() resend the same
        // front entry on a fresh socket.
        front.retried = true;
        m_busy = false;
        m_idle.invalidate();
        startNext();
        return;
    }
    // Otherwise the socket is dropped, so the next request opens a new connection.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    Result result;
    result.error = error;
    finish(result);
}

void HttpConnection::finish(Result result)
{
    m_timeout.stop();
    // m_clock was restarted by startNext(), so after a retry this measures the second try only.
    result.elapsedMs = m_clock.elapsed();
    m_idle.start();
    // The entry is moved out and m_busy is cleared before the callback runs, so a send() from
    // inside the callback queues normally behind it.
    Pending done = std::move(m_queue.front());
    m_queue.pop_front();
    m_busy = false;
    done.done(result);
    startNext();
}
