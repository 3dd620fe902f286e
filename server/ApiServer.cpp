/*
 * Accepts HTTP requests on the loopback interface, over plain TCP or TLS, and answers them through
 * a route table. Each accepted socket is first guarded: dynamic properties count the bytes read
 * since the last answer and the answers still owed, and a child timer closes connections that sit
 * idle. handleRequest turns each request into an HttpRequest with a resolved endpoint, optionally
 * takes a test-mode fault for it, and answer posts the real handling to the store worker, whose
 * result comes back to deliver on the socket. route chooses the matching routes, checks body size
 * and access, then picks the handler by method. start must succeed before any request arrives,
 * since it starts the store and binds the listener.
 */
#include "ApiServer.h"

#include <QFile>
#include <QDir>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {

// Socket property that holds the bytes read since the last answer, checked against the hard limit
// in guardConnection.
const char kBytesSinceAnswer[] = "veltraBytesSinceAnswer";
// Socket property that holds how many requests on this connection still wait for their answer.
const char kAnswersPending[] = "veltraAnswersPending";
// Object name of the idle timer that guardConnection makes a direct child of each socket, so it
// can be found again by name.
const char kIdleTimer[] = "veltraIdleTimer";

// Returns null for a socket guardConnection never saw; answersPendingChanged checks for that
// before touching the timer.
QTimer* idleTimerOf(QTcpSocket* socket)
{
    return socket->findChild<QTimer*>(QLatin1String(kIdleTimer), Qt::FindDirectChildrenOnly);
}

// The idle clock runs only while no answer is owed on the connection.
void answersPendingChanged(QTcpSocket* socket, int delta)
{
    // The count never goes below zero: an answer sent without a matching +1, as missingHandler's
    // 404, leaves it at 0 instead of -1, which would otherwise keep the idle timer stopped after
    // the next request.
    const int pending = qMax(0, socket->property(kAnswersPending).toInt() + delta);
    socket->setProperty(kAnswersPending, pending);
    if (QTimer* idle = idleTimerOf(socket)) {
        if (pending == 0)
            idle->start();
        else
            idle->stop();
    }
}

// Hands every accepted socket to a callback before the HTTP layer sees it.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(std::function<void(QTcpSocket*)> guard, QObject* parent)
        : QTcpServer(parent), m_guard(std::move(guard))
    {
    }

protected:
    // Wrapping the descriptor here lets the guard attach limits and the idle timer before
    // addPendingConnection hands the socket to the HTTP layer; a descriptor that cannot be set is
    // dropped without an answer.
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        m_guard(socket);
        addPendingConnection(socket);
    }

private:
    std::function<void(QTcpSocket*)> m_guard;
};

// Gives the method strings the route table compares; any other method becomes "UNKNOWN", which
// only routes whose method is "*" accept.
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

// Resetting the byte count makes the hard limit apply per request-answer cycle; one answer fewer
// is owed, which restarts the idle timer once none remain.
void sendAnswer(QTcpSocket* socket, const HttpResponse& response, bool keepAlive)
{
    socket->setProperty(kBytesSinceAnswer, 0);
    answersPendingChanged(socket, -1);
    writeHttpResponse(socket, response, keepAlive);
}

} // namespace

// The routes are built last; their lambdas capture this and call the API members only when a
// request arrives.
ApiServer::ApiServer(ServerContext* context, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_context(context)
    , m_auth(context)
    , m_exams(context)
    , m_proctoring(context)
    , m_admin(context)
    , m_integrity(context)
    , m_testEndpoints(context, &m_faults)
    , m_routes(routeTable())
{
}

// Each route is method, path pattern, access, body limit and handler. In a pattern "*" matches one
// segment and passes it to the handler, and "**" matches one or more remaining segments. Table
// order matters: route keeps matches in this order and runs the first whose method fits.
std::vector<ApiServer::Route> ApiServer::routeTable()
{
    using A = Access;
    const BodyLimit json = BodyLimit::Json;
    // An exam id or a session id from the path, checked by the handler.
    const auto arg = [](const Call& c) { return c.args.value(0); };
    // A path id that does not parse gets the same 404 as an unknown session, so the two cases
    // cannot be told apart.
    const auto session = [](const Call& c, const std::function<HttpResponse(qint64)>& handler) {
        qint64 id = 0;
        if (!AdminApi::parseSessionId(c.args.value(0), &id))
            return HttpResponse::error(404, QStringLiteral("unknown exam session"));
        return handler(id);
    };
    return {
        {"POST", "auth/login", A::Anyone, json, [this](const Call& c) { return m_auth.login(c.request); }},
        {"POST", "auth/refresh", A::SignedIn, json, [this](const Call& c) { return m_auth.refresh(c.userId); }},
        {"GET", "auth/me", A::SignedIn, json, [this](const Call& c) { return m_auth.me(c.userId); }},
        {"GET", "app/version", A::Anyone, json, [this](const Call& c) { return m_exams.appVersion(c.request); }},
        {"GET", "app/forbiddenProcesses", A::SignedIn, json,
         [this](const Call&) { return m_exams.forbiddenProcesses(); }},
        {"GET", "static/*", A::Anyone, json, [this](const Call& c) { return staticFile(c.request); }},

        {"GET", "qcm/assigned", A::SignedIn, json, [this](const Call& c) { return m_exams.assigned(c.userId); }},
        {"GET", "qcm/marketplace", A::SignedIn, json, [this](const Call& c) { return m_exams.marketplace(c.userId); }},
        {"GET", "qcm/*/questions", A::Candidate, json,
         [this, arg](const Call& c) { return m_exams.questions(c.userId, arg(c)); }},
        {"GET", "qcm/*/integrity", A::SignedIn, json, [this, arg](const Call& c) { return m_integrity.read(arg(c)); }},
        {"POST", "qcm/*/submit", A::Candidate, json,
         [this, arg](const Call& c) { return m_exams.submit(c.userId, arg(c), c.request); }},
        {"POST", "exam/start", A::Candidate, json,
         [this](const Call& c) { return m_exams.startSession(c.userId, c.request); }},
        {"POST", "exam/heartbeat", A::Candidate, json,
         [this](const Call& c) { return m_exams.heartbeat(c.userId, c.request); }},
        {"POST", "exam/abort", A::Candidate, json,
         [this](const Call& c) { return m_exams.abortSession(c.userId, c.request); }},
        {"POST", "exam/messages", A::Candidate, json,
         [this](const Call& c) { return m_admin.pendingMessages(c.userId, c.request); }},
        {"POST", "exam/messages/ack", A::Candidate, json,
         [this](const Call& c) { return m_admin.acknowledgeMessages(c.userId, c.request); }},

        // Signed with the attempt's key instead of a bearer token.
        {"POST", "proctoring/events", A::Anyone, json, [this](const Call& c) { return m_proctoring.event(c.request); }},
        {"POST", "proctoring/upload", A::Anyone, BodyLimit::Media,
         [this](const Call& c) { return m_proctoring.upload(c.request); }},

        {"GET", "admin/exams", A::Supervisor, json, [this](const Call&) { return m_admin.activeSessions(); }},
        {"GET", "admin/exams/*", A::Supervisor, json,
         [this, session](const Call& c) {
             // This pattern matches only three segments, so "admin/exams/5/photos" falls to the
             // photos route below, never to this one.
             return session(c, [this](qint64 id) { return m_admin.sessionDetails(id); });
         }},
        {"GET", "admin/exams/*/photos", A::Supervisor, json,
         [this, session](const Call& c) {
             return session(c, [this](qint64 id) { return m_admin.sessionPhotos(id); });
         }},
        {"POST", "admin/exams/*/message", A::Supervisor, json,
         [this, session](const Call& c) {
             // Capturing c by reference holds because session calls the handler at once, before c
             // goes out of scope.
             return session(c, [&](qint64 id) { return m_admin.messageCandidate(c.userId, id, c.request); });
         }},
        {"POST", "admin/exams/*/finish", A::Supervisor, json,
         [this, session](const Call& c) {
             return session(c, [&](qint64 id) { return m_admin.forceEnd(c.userId, id, c.request); });
         }},
        {"GET", "admin/qcm/*/integrity", A::Supervisor, json,
         [this, arg](const Call& c) { return m_integrity.read(arg(c)); }},
        {"POST", "admin/qcm/*/integrity", A::Supervisor, json,
         [this, arg](const Call& c) { return m_integrity.save(arg(c), c.request); }},
        {"GET", "admin/config", A::Supervisor, json, [this](const Call&) { return m_admin.readConfig(); }},
        {"POST", "admin/config", A::Supervisor, json,
         [this](const Call& c) { return m_admin.saveConfig(c.userId, c.request); }},
        // A candidate learns nothing about the supervisor's endpoints, not even which exist.
        {"*", "admin/**", A::Supervisor, json,
         [](const Call&) { return HttpResponse::error(404, QStringLiteral("unknown endpoint")); }},
        {"*", "admin", A::Supervisor, json,
         [](const Call&) { return HttpResponse::error(404, QStringLiteral("unknown endpoint")); }},

        {"*", "__test/**", A::TestMode, json,
         [this](const Call& c) {
             // The same lock guards m_faults in handleRequest, which records requests and takes
             // faults from it while these endpoints change it.
             QMutexLocker lock(&m_faultsLock);
             return m_testEndpoints.handle(c.request);
         }},
    };
}

bool ApiServer::matches(const QString& pattern, const QStringList& segments, QStringList* args)
{
    const QStringList parts = pattern.split(QLatin1Char('/'));
    args->clear();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String("**"))
            return i < segments.size();
        if (i >= segments.size())
            return false;
        if (parts[i] == QLatin1String("*"))
            args->append(segments[i]);
        else if (parts[i] != segments[i])
            return false;
    }
    return parts.size() == segments.size();
}

// Returns the listening port, or 0 with error set. The store starts first and receives
// housekeeping as its periodic callback.
quint16 ApiServer::start(QString* error)
{
    const ServerOptions& o = *m_context->options;
    if (!m_store.start(
            m_context->db, StoreWorker::Limits(), [this]() { housekeeping(); }, error))
        return 0;
    QTcpServer* server = nullptr;
    // The PEM file may hold a chain: the first certificate is served as the local one and any
    // others are sent after it. The key is tried as RSA, then as EC. Client certificates are not
    // verified.
    if (o.tls()) {
        QList<QSslCertificate> chain = QSslCertificate::fromPath(o.certPath, QSsl::Pem);
        QFile keyFile(o.keyPath);
        if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the certificate or the key");
            return 0;
        }
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            *error = QStringLiteral("unsupported private key");
            return 0;
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(chain.takeFirst());
        if (!chain.isEmpty()) {
            QList<QSslCertificate> full{config.localCertificate()};
            full += chain;
            config.setLocalCertificateChain(full);
        }
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(config);
        // With TLS the guard runs when the encryption handshake starts, so the limits and idle
        // timer also cover a peer that stalls in the handshake.
        connect(ssl, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket* socket) { guardConnection(socket); });
        server = ssl;
    } else {
        server = new GuardedTcpServer([this](QTcpSocket* socket) { guardConnection(socket); }, this);
    }
    // Qt's default backlog of 50 overflows when a balancer moves a killed
    // instance's candidates here at once, or a sign-in storm starts: the
    // kernel drops the SYNs and each retry costs the client a second.
    server->setListenBacklogSize(4096);
    // The listener binds only to the loopback address; on failure the server object is deleted and
    // 0 returned.
    if (!server->listen(QHostAddress::LocalHost, o.port)) {
        *error = server->errorString();
        delete server;
        return 0;
    }
    // Test mode opens control endpoints; they must never face a network.
    if (o.testMode && !server->serverAddress().isLoopback()) {
        *error = QStringLiteral("test mode needs a loopback address");
        delete server;
        return 0;
    }
    // From here on the HTTP base class reads requests from this server's sockets and calls
    // handleRequest or missingHandler.
    bind(server);
    watchEventLoop();
    // When the configured port is 0 the system chooses one, and this returns the chosen port.
    return server->serverPort();
}

void ApiServer::watchEventLoop()
{
    // A tick that comes late means every connection waited as long: the
    // line tells such a stall apart from a slow store.
    auto* tick = new QTimer(this);
    // Shared so the lambda owns the clock for as long as the timer lives.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    connect(tick, &QTimer::timeout, this, [since]() {
        // The elapsed time minus the tick interval is the delay; for instance a 1000 ms tick whose
        // restart() reports 1250 is 250 ms late, logged only from kEventLoopLateMs up.
        const qint64 late = since->restart() - kEventLoopTickMs;
        if (late >= kEventLoopLateMs)
            qWarning("http: the event loop answered %lld ms late", late);
    });
    tick->start(kEventLoopTickMs);
}

void ApiServer::guardConnection(QTcpSocket* socket)
{
    // The HTTP layer buffers whole requests; past this many bytes without an
    // answer the peer is cut off before it can exhaust memory.
    const qint64 hardLimit = qMax(m_context->options->maxBodyBytes, m_context->options->maxMediaBytes) + 1024 * 1024;
    socket->setProperty(kBytesSinceAnswer, 0);
    socket->setProperty(kAnswersPending, 0);
    // Connections that neither send nor wait for an answer are closed, so
    // that idle or stalled peers cannot pile up.
    auto* idle = new QTimer(socket);
    idle->setObjectName(QLatin1String(kIdleTimer));
    idle->setSingleShot(true);
    idle->setInterval(m_context->options->idleTimeoutSeconds * 1000);
    connect(idle, &QTimer::timeout, socket, [socket]() { socket->disconnectFromHost(); });
    idle->start();
    // New data restarts the idle clock only while no answer is owed; while one is, the clock stays
    // stopped so slow handling does not close the connection.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, hardLimit]() {
        if (socket->property(kAnswersPending).toInt() == 0)
            idleTimerOf(socket)->start();
        const qint64 seen = socket->property(kBytesSinceAnswer).toLongLong() + socket->bytesAvailable();
        socket->setProperty(kBytesSinceAnswer, seen);
        if (seen <= hardLimit)
            return;
        // Removes every readyRead connection of the socket, the HTTP layer's too, so nothing more
        // of this request is parsed; the 413 closes the connection and skips sendAnswer, so the
        // counters stay as they are.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        writeHttpResponse(socket, HttpResponse::error(413, QStringLiteral("request too large")), false);
        if (m_context->options->verbose)
            qInfo("refused a request of more than %lld bytes", hardLimit);
    });
}

// Examples: "/exam/index.php/qcm/3/questions" gives "qcm/3/questions",
// "/index.php?endpoint=auth/login" and "/?endpoint=auth/login" give "auth/login", and
// "/auth/login" gives "auth/login". Anything outside letters, digits, "_", "." and "-" separated
// by single slashes, or with a ".." segment, yields an empty string, which route answers with 404.
QString ApiServer::endpointFor(const QString& path, const QUrlQuery& query)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$"));
    // The script name may sit under a prefix ("/exam/index.php/..."), as a
    // deployment behind a web server would have it.
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the first "index.php" segment counts; what follows it is the endpoint, or the
    // "endpoint" query item when nothing follows.
    const qsizetype script = segments.indexOf(QStringLiteral("index.php"));
    QString endpoint;
    if (script >= 0 && script + 1 == segments.size())
        endpoint = query.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded);
    else if (script >= 0)
        endpoint = segments.mid(script + 1).join(QLatin1Char('/'));
    else if (segments.isEmpty())
        endpoint = query.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded);
    else
        endpoint = segments.join(QLatin1Char('/'));
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    while (endpoint.startsWith(QLatin1Char('/')))
        endpoint.remove(0, 1);
    if (!safe.match(endpoint).hasMatch() || endpoint.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return {};
    return endpoint;
}

qint64 ApiServer::bodyLimit(BodyLimit limit) const
{
    // Media routes allow maxMediaBytes plus 64 KiB; every other route allows maxBodyBytes.
    if (limit == BodyLimit::Media)
        return m_context->options->maxMediaBytes + 64 * 1024;
    return m_context->options->maxBodyBytes;
}

// Always returns true, telling the HTTP layer the request is taken; the answer follows later
// through answer, now or after an injected delay.
bool ApiServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    HttpRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path(QUrl::FullyDecoded);
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    r.remote = request.remoteAddress();
    r.endpoint = endpointFor(r.path, r.query);
    // Keep-alive is assumed unless the Connection header contains "close", in any case.
    const bool keepAlive = !r.header("Connection").toLower().contains("close");
    // Counted before any answer can go out, so the idle timer stops while this request is handled.
    answersPendingChanged(socket, +1);

    const bool testRequest = r.endpoint.startsWith(QLatin1String("__test/"));
    std::optional<FaultInjector::Fault> fault;
    // In test mode every non-test request is recorded, and at most one fault queued for its
    // endpoint is taken; "__test/" requests are never recorded or faulted.
    if (m_context->options->testMode && !testRequest) {
        QMutexLocker lock(&m_faultsLock);
        m_faults.record(r);
        fault = m_faults.take(r.endpoint);
    }

    if (fault && fault->delayMs > 0) {
        // The socket is held by QPointer because it may be destroyed during the delay; answer then
        // does nothing.
        QTimer::singleShot(fault->delayMs, this, [this, s = QPointer<QTcpSocket>(socket), r, fault, keepAlive]() {
            answer(s, r, fault, keepAlive);
        });
        return true;
    }
    answer(socket, r, fault, keepAlive);
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    // This request was never counted as owed; the clamp in answersPendingChanged keeps the count
    // at zero.
    sendAnswer(socket, HttpResponse::error(404, QStringLiteral("not found")), false);
}

// Order of cases: a gone socket gets nothing, a drop fault aborts the connection, a status fault
// answers without running any handler, and everything else is handled on the store worker.
void ApiServer::answer(QPointer<QTcpSocket> socket, const HttpRequest& request,
                       const std::optional<FaultInjector::Fault>& fault, bool keepAlive)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (fault && fault->drop) {
        socket->abort();
        if (m_context->options->verbose)
            qInfo("%s %s -> dropped", request.method.constData(), qPrintable(request.endpoint));
        return;
    }
    if (fault && fault->status > 0) {
        HttpResponse response = fault->hasBody ? HttpResponse::raw(fault->body, fault->contentType, fault->status)
                                               : HttpResponse::error(fault->status, QStringLiteral("injected fault"));
        if (fault->retryAfter >= 0)
            response.addHeader("Retry-After", QByteArray::number(fault->retryAfter));
        if (!fault->location.isEmpty())
            response.addHeader("Location", fault->location);
        deliver(socket, request, response, keepAlive);
        return;
    }
    // The body has been read by now; the answer keeps only the small rest.
    HttpRequest head = request;
    head.body.clear();
    m_store.post(
        [this, request, mode = fault ? fault->mode : QString()]() { return handle(request, mode); }, this,
        [this, socket, head, keepAlive, dropAnswer = fault && fault->dropAnswer](const HttpResponse& response) {
            if (dropAnswer)
                dropAfterHandling(socket, head);
            else
                deliver(socket, head, response, keepAlive);
        });
}

// A plain response gets the mode at once. A deferred one is wrapped at both stages, so the mode
// rewrites the final answer produced by finish(), not the placeholder.
HttpResponse ApiServer::handle(const HttpRequest& request, const QString& mode)
{
    HttpResponse response = route(request);
    if (mode.isEmpty())
        return response;
    if (!response.deferred)
        return applyMode(mode, request, response);
    response.deferred = [this, work = response.deferred, request, mode]() -> HttpResponse::Finish {
        HttpResponse::Finish finish = work();
        return [this, finish, request, mode]() { return applyMode(mode, request, finish()); };
    };
    return response;
}

// Run by the store worker as its periodic callback; both purges use the same current time.
void ApiServer::housekeeping()
{
    const qint64 now = ServerContext::nowMs();
    m_proctoring.purgeNonces(now);
    m_auth.purgeExpiredTokens(now);
}

// The work is done and stored; only the answer is lost on the way, as when a
// connection breaks after the server committed.
void ApiServer::dropAfterHandling(QPointer<QTcpSocket> socket, const HttpRequest& request)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->abort();
    if (m_context->options->verbose)
        qInfo("%s %s -> handled, answer dropped", request.method.constData(), qPrintable(request.endpoint));
}

void ApiServer::deliver(QPointer<QTcpSocket> socket, const HttpRequest& request, const HttpResponse& response,
                        bool keepAlive)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_context->options->verbose)
        qInfo("%s %s -> %d", request.method.constData(), qPrintable(request.endpoint), response.status);
    sendAnswer(socket, response, keepAlive);
}

HttpResponse ApiServer::staticFile(const HttpRequest& request) const
{
    // The name allows lowercase letters, digits and "-", at most 64 characters, with a png, wav or
    // avi extension, so no path separator can reach the file path.
    static const QRegularExpression name(QStringLiteral("^static/([a-z0-9-]{1,64}\\.(png|wav|avi))$"));
    const auto m = name.match(request.endpoint);
    if (!m.hasMatch())
        return HttpResponse::error(404, QStringLiteral("not found"));
    QFile file(QDir(m_context->options->mediaDir).filePath(QStringLiteral("static/") + m.captured(1)));
    if (!file.open(QIODevice::ReadOnly))
        return HttpResponse::error(404, QStringLiteral("not found"));
    const QString extension = m.captured(2);
    const QByteArray type = extension == QLatin1String("wav")   ? QByteArray("audio/wav")
                            : extension == QLatin1String("avi") ? QByteArray("video/x-msvideo")
                                                                : QByteArray("image/png");
    // The whole file is read into memory for the answer; the content type follows the extension
    // captured by the pattern.
    return HttpResponse::raw(file.readAll(), type);
}

HttpResponse ApiServer::route(const HttpRequest& request)
{
    const QString& e = request.endpoint;
    if (e.isEmpty())
        return HttpResponse::error(404, QStringLiteral("unknown endpoint"));
    // The routes of this path; a catch-all only when nothing more precise is there.
    const QStringList segments = e.split(QLatin1Char('/'));
    std::vector<std::pair<const Route*, QStringList>> found;
    bool precise = false;
    for (const Route& route : m_routes) {
        QStringList args;
        if (!matches(route.pattern, segments, &args))
            continue;
        const bool catchAll = route.pattern.endsWith(QLatin1String("**"));
        if (catchAll && precise)
            continue;
        if (!catchAll && !precise) {
            found.clear();
            precise = true;
        }
        found.emplace_back(&route, args);
    }
    // The body limit comes from the first match, or the JSON limit when nothing matches; it is
    // checked before the 404 and before authentication.
    const qint64 limit = bodyLimit(found.empty() ? BodyLimit::Json : found.front().first->limit);
    if (request.body.size() > limit)
        return HttpResponse::error(413, QStringLiteral("request body too large"));
    if (found.empty())
        return HttpResponse::error(404, QStringLiteral("unknown endpoint"));

    // Who calls before what is called: refusals tell nothing about methods.
    const Access access = found.front().first->access;
    qint64 userId = 0;
    if (access == Access::TestMode) {
        // Test endpoints answer only in test mode and only to loopback peers; otherwise they look
        // like unknown endpoints.
        if (!m_context->options->testMode || !request.remote.isLoopback())
            return HttpResponse::error(404, QStringLiteral("unknown endpoint"));
    } else if (access != Access::Anyone) {
        const auto user = m_auth.userForRequest(request);
        if (!user) {
            HttpResponse r = HttpResponse::error(401, QStringLiteral("authentication required"));
            r.addHeader("WWW-Authenticate", "Bearer");
            return r;
        }
        userId = *user;
        const bool supervisor = AdminApi::isSupervisor(m_context->db, userId);
        // Supervisors may not use candidate routes and everyone else may not use supervisor
        // routes, so a candidate asking for "admin/xyz" gets the same 403 as for a real supervisor
        // endpoint.
        if (access == Access::Candidate && supervisor)
            return HttpResponse::error(403, QStringLiteral("not available to supervisor accounts"));
        if (access == Access::Supervisor && !supervisor)
            return HttpResponse::error(403, QStringLiteral("supervisor account required"));
    }

    // When no matching route has the request's method, the 405 lists the methods of the matches in
    // table order, such as "Allow: GET" for a POST to "qcm/3/integrity".
    QByteArrayList allowed;
    for (const auto& [route, args] : found) {
        if (route->method == "*" || route->method == request.method)
            return route->handler(Call{request, userId, args});
        allowed.append(route->method);
    }
    HttpResponse r = HttpResponse::error(405, QStringLiteral("method not allowed"));
    r.addHeader("Allow", allowed.join(", "));
    return r;
}

HttpResponse ApiServer::applyMode(const QString& mode, const HttpRequest& request, HttpResponse response)
{
    if (mode == QLatin1String("assigned_legacy")) {
        if (response.status != 200)
            return response;
        // A successful answer is replaced by the legacy listing for the user the request's token
        // names; without a user it is kept.
        const auto user = m_auth.userForRequest(request);
        return user ? m_exams.assignedLegacy(*user) : response;
    }
    // The login modes rewrite a successful answer around its real token.
    if (response.status != 200)
        return response;
    // A body that is not a JSON object leaves login empty and token and key as empty strings.
    QJsonObject login = QJsonDocument::fromJson(response.body).object();
    const QString token = login.value(QStringLiteral("token")).toString();
    const QString key = login.value(QStringLiteral("proctoring_key")).toString();
    if (mode == QLatin1String("login_text_around")) {
        response.body = "<br /><b>Notice</b>: session started in auth.php on line 42<br />\n" + response.body +
                        "\n<!-- served in 3 ms -->\n";
        response.contentType = "text/html; charset=UTF-8";
    } else if (mode == QLatin1String("login_raw_token") || mode == QLatin1String("login_raw_access_token")) {
        const QByteArray name = mode == QLatin1String("login_raw_token") ? "\"token\"" : "\"access_token\"";
        response.body = "Warning: output started early\n" + name + ": \"" + token.toUtf8() +
                        "\", \"proctoring_key\": \"" + key.toUtf8() + "\" (truncated";
        response.contentType = "text/plain; charset=UTF-8";
    } else if (mode == QLatin1String("login_numeric_token")) {
        // The token string is replaced by a number, so the body no longer carries the real token.
        login.insert(QStringLiteral("token"), 123456789);
        response.body = QJsonDocument(login).toJson(QJsonDocument::Compact);
    } else if (mode == QLatin1String("login_data_nested")) {
        login.remove(QStringLiteral("token"));
        login.remove(QStringLiteral("proctoring_key"));
        login.insert(QStringLiteral("data"),
                     QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("proctoring_key"), key}});
        response.body = QJsonDocument(login).toJson(QJsonDocument::Compact);
    } else if (mode == QLatin1String("login_data_access_token")) {
        // The top-level decoy is not a valid token: a client must take "data".
        login.remove(QStringLiteral("token"));
        login.remove(QStringLiteral("proctoring_key"));
        // The top-level "access_token" is a fixed string, while the real token and key move under
        // "data".
        login.insert(QStringLiteral("access_token"), QStringLiteral("not-the-token"));
        login.insert(QStringLiteral("data"),
                     QJsonObject{{QStringLiteral("access_token"), token}, {QStringLiteral("proctoring_key"), key}});
        response.body = QJsonDocument(login).toJson(QJsonDocument::Compact);
    } else if (mode == QLatin1String("login_no_proctoring_key")) {
        // Only the proctoring key is dropped; the token stays at the top level.
        login.remove(QStringLiteral("proctoring_key"));
        response.body = QJsonDocument(login).toJson(QJsonDocument::Compact);
    }
    return response;
}
