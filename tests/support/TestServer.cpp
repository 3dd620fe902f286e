/*
 * Owns a server child process and talks to it over HTTP with blocking calls. start() chooses the
 * database path. launch() then builds the command line, starts the process and reads its first
 * stdout line as the base URL, storing the port so restart() comes back on it. All HTTP helpers
 * funnel into send(), which runs one request in a local event loop under a 10 s limit. request()
 * adds JSON headers and parses the body, and call() addresses the API through the endpoint query
 * item.
 */
#include "TestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

const int kStartTimeoutMs = 15000;
const int kCallTimeoutMs = 10000;

} // namespace

TestServer::TestServer() = default;

TestServer::~TestServer()
{
    // stop() comes first so the server is gone before its temporary directory is removed.
    stop();
    if (!m_tempDir.isEmpty())
        QDir(m_tempDir).removeRecursively();
}

QString TestServer::demoEmail()
{
    return QStringLiteral("candidat@veltra.example");
}

QString TestServer::demoPassword()
{
    return QStringLiteral("Veltra-Demo-2026");
}

QString TestServer::secondEmail()
{
    return QStringLiteral("second.candidat@veltra.example");
}

QString TestServer::maskedToken(const QString& token)
{
    // Takes the hex digest cut to 16 characters, i.e. the first 8 bytes, so the result is
    // "sha256:" plus 16 lower-case hex digits.
    return QStringLiteral("sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString TestServer::supervisorEmail()
{
    return QStringLiteral("superviseur@veltra.example");
}

bool TestServer::start()
{
    return start(Options());
}

bool TestServer::start(const Options& options)
{
    // A running server is ended first, so start() can be called again on the same object.
    stop();
    m_options = options;
    if (m_options.dbPath.isEmpty()) {
        // The temporary directory is made once per object and kept by turning off auto-removal.
        // Later start() calls reuse it, and the destructor deletes it.
        if (m_tempDir.isEmpty()) {
            QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/veltra-server-XXXXXX"));
            dir.setAutoRemove(false);
            if (!dir.isValid())
                return false;
            m_tempDir = dir.path();
        }
        m_dbPath = m_tempDir + QStringLiteral("/server.sqlite");
    } else {
        m_dbPath = m_options.dbPath;
    }
    return launch();
}

bool TestServer::launch()
{
    const QString program = qEnvironmentVariable("VELTRA_SERVER_BIN");
    if (program.isEmpty()) {
        std::fprintf(stderr, "TestServer: VELTRA_SERVER_BIN is not set\n");
        return false;
    }
    // Port 0 leaves the choice to the server. With postgres, the media directory is still derived
    // from the sqlite path; see mediaDir().
    QStringList args{QStringLiteral("--test-mode"), QStringLiteral("--port"), QString::number(m_options.port)};
    if (m_options.postgres.isEmpty())
        args << QStringLiteral("--db") << m_dbPath;
    else
        args << QStringLiteral("--postgres") << m_options.postgres << QStringLiteral("--media-dir") << mediaDir();
    if (m_options.tls)
        args << QStringLiteral("--cert") << m_options.certPath << QStringLiteral("--key") << m_options.keyPath;
    args += m_options.extraArgs;

    m_output.clear();
    m_baseUrl.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(program, args);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        std::fprintf(stderr, "TestServer: cannot start %s\n", qPrintable(program));
        m_process.reset();
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    QByteArray stdoutBuffer;
    // Polls in 200 ms steps until a full first line reaches stdout, the process exits, or 15 s
    // pass. Meanwhile, stderr is gathered for the diagnostic.
    while (timer.elapsed() < kStartTimeoutMs) {
        m_process->waitForReadyRead(200);
        stdoutBuffer += m_process->readAllStandardOutput();
        m_output += m_process->readAllStandardError();
        const qsizetype newline = stdoutBuffer.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = stdoutBuffer.left(newline).trimmed();
            // The whole buffer, first line and anything after it, goes to the diagnostic output so
            // nothing read so far is lost.
            m_output += stdoutBuffer;
            m_baseUrl = QUrl(QString::fromUtf8(line));
            break;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    // A line that is not a URL with a port, or no line at all, leaves m_baseUrl invalid or
    // portless and aborts the launch.
    if (!m_baseUrl.isValid() || m_baseUrl.port() <= 0) {
        m_output += m_process->readAllStandardError();
        std::fprintf(stderr, "TestServer: the server did not come up:\n%s\n", m_output.constData());
        kill();
        return false;
    }
    // Remembering the real port lets restart() launch on it again instead of on 0.
    m_options.port = m_baseUrl.port();

    QProcess* process = m_process.get();
    // After start-up, output keeps being collected through signals. These only fire while an event
    // loop runs, for example inside send().
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [this, process]() { m_output += process->readAllStandardError(); });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [this, process]() { m_output += process->readAllStandardOutput(); });
    return true;
}

void TestServer::stop()
{
    if (!m_process)
        return;
    // terminate() comes first; if the process has not finished within 5 s it is killed, with that
    // wait bounded by 5 s too.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_output += m_process->readAllStandardError();
    m_process.reset();
}

void TestServer::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool TestServer::restart()
{
    // stop() leaves m_options alone, and the port saved by launch() makes the new server listen
    // where clients already point.
    const int port = m_options.port;
    stop();
    m_options.port = port;
    return launch();
}

bool TestServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QUrl TestServer::baseUrl() const
{
    return m_baseUrl;
}

QString TestServer::apiUrl() const
{
    return m_baseUrl.toString() + QStringLiteral("index.php");
}

int TestServer::port() const
{
    return m_baseUrl.port();
}

QString TestServer::dbPath() const
{
    return m_dbPath;
}

QString TestServer::mediaDir() const
{
    const QFileInfo info(m_dbPath);
    // Example: "/tmp/d/server.sqlite" gives "/tmp/d/server-media"; completeBaseName drops only the
    // last suffix.
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral("-media"));
}

QByteArray TestServer::serverOutput() const
{
    return m_output;
}

QByteArray TestServer::RawReply::header(const QByteArray& name) const
{
    // Header names compare case-insensitively; the first match wins, and an absent header gives an
    // empty array.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QJsonObject TestServer::RawReply::json() const
{
    // A body that is not a JSON object yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

QUrl TestServer::url(const QString& path) const
{
    // Relative resolution: "auth/me" appends to the base path, while a path starting with "/"
    // would replace it.
    return m_baseUrl.resolved(QUrl(path));
}

TestServer::RawReply TestServer::raw(const QByteArray& method, const QUrl& url, const QByteArray& body,
                                     const QList<QPair<QByteArray, QByteArray>>& headers)
{
    return send(method, url, body, nullptr, headers);
}

TestServer::RawReply TestServer::raw(const QByteArray& method, const QUrl& url, QHttpMultiPart* multipart,
                                     const QList<QPair<QByteArray, QByteArray>>& headers)
{
    return send(method, url, {}, multipart, headers);
}

TestServer::RawReply TestServer::send(const QByteArray& method, const QUrl& url, const QByteArray& body,
                                      QHttpMultiPart* multipart, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    RawReply result;
    QNetworkAccessManager manager;
    QNetworkRequest req(url);
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply* reply = nullptr;
    if (multipart) {
        reply = manager.sendCustomRequest(req, method, multipart);
        // Parenting the multipart to the reply means deleting the reply below also deletes it.
        multipart->setParent(reply);
    } else if (method == "GET") {
        reply = manager.get(req);
    } else {
        reply = manager.sendCustomRequest(req, method, body);
    }
    // The tests make their own certificates; trust is not what they check here.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply]() { reply->ignoreSslErrors(); });

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timeout.start(kCallTimeoutMs);
    // A reply that is already finished would not emit finished again, so the loop could only end
    // on the time-out.
    if (!reply->isFinished())
        loop.exec();
    // Still unfinished means the timer ended the loop, so the request is aborted and reported as
    // TimeoutError with status 0.
    if (!reply->isFinished()) {
        std::fprintf(stderr, "TestServer: %s timed out\n", qPrintable(url.toString()));
        reply->abort();
        result.error = QNetworkReply::TimeoutError;
        delete reply;
        return result;
    }
    // Status is 0 when no HTTP answer came; an HTTP error status still comes with the transport
    // error set.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    result.peerChain = reply->sslConfiguration().peerCertificateChain();
    // The reply is deleted before the local manager goes out of scope.
    delete reply;
    return result;
}

QJsonValue TestServer::request(const QByteArray& method, const QUrl& url, const QByteArray& body,
                               const QByteArray& bearer, int* status)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // Without a bearer, no Authorization header is sent at all.
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer});
    const RawReply reply = send(method, url, body, nullptr, headers);
    if (status)
        *status = reply.status;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    // A body that is neither an object nor an array, an empty one included, gives a null
    // QJsonValue.
    return {};
}

bool TestServer::setFault(const QString& endpoint, const QJsonObject& fault)
{
    int status = 0;
    QUrl url = m_baseUrl.resolved(QUrl(QStringLiteral("__test/faults")));
    const QJsonValue answer =
        request("POST", url,
                QJsonDocument(QJsonObject{{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("fault"), fault}})
                    .toJson(QJsonDocument::Compact),
                {}, &status);
    // Status 0 here means no answer came at all, for example after a time-out.
    if (status != 200)
        std::fprintf(stderr, "TestServer: setFault(%s) refused: %s\n", qPrintable(endpoint),
                     QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact).constData());
    return status == 200;
}

bool TestServer::clearFaults()
{
    int status = 0;
    request("POST", m_baseUrl.resolved(QUrl(QStringLiteral("__test/faults"))), R"({"clear":true})", {}, &status);
    return status == 200;
}

bool TestServer::addAssignments(const QString& email, int examId, int count)
{
    int status = 0;
    const QJsonObject body{
        {QStringLiteral("email"), email}, {QStringLiteral("examId"), examId}, {QStringLiteral("count"), count}};
    request("POST", m_baseUrl.resolved(QUrl(QStringLiteral("__test/assignments"))),
            QJsonDocument(body).toJson(QJsonDocument::Compact), {}, &status);
    return status == 200;
}

bool TestServer::addForbiddenProgram(const QString& name, const QString& label)
{
    int status = 0;
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("label"), label}};
    request("POST", m_baseUrl.resolved(QUrl(QStringLiteral("__test/forbidden"))),
            QJsonDocument(body).toJson(QJsonDocument::Compact), {}, &status);
    return status == 200;
}

int TestServer::setIntegrityPolicy(int examId, const QJsonObject& policy)
{
    // Logs in as the seeded supervisor first. If that fails, the token is empty and the policy
    // call goes out without Authorization.
    const QString token =
        call(QStringLiteral("POST"), QStringLiteral("auth/login"),
             QJsonObject{{QStringLiteral("email"), supervisorEmail()}, {QStringLiteral("password"), demoPassword()}})
            .value(QStringLiteral("token"))
            .toString();
    int status = 0;
    call(QStringLiteral("POST"), QStringLiteral("admin/qcm/%1/integrity").arg(examId), policy, token, &status);
    return status;
}

bool TestServer::resetRequestLog()
{
    int status = 0;
    request("POST", m_baseUrl.resolved(QUrl(QStringLiteral("__test/requests/reset"))), "{}", {}, &status);
    return status == 200;
}

QJsonValue TestServer::testGet(const QString& what)
{
    return request("GET", m_baseUrl.resolved(QUrl(QStringLiteral("__test/") + what)), {}, {}, nullptr);
}

int TestServer::requestCount(const QString& endpoint)
{
    // An endpoint absent from the view, or a failed read, gives 0 through the toInt default.
    return testGet(QStringLiteral("requests"))
        .toObject()
        .value(endpoint)
        .toObject()
        .value(QStringLiteral("count"))
        .toInt();
}

QJsonObject TestServer::login()
{
    return call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                QJsonObject{{QStringLiteral("email"), demoEmail()}, {QStringLiteral("password"), demoPassword()}});
}

QJsonObject TestServer::call(const QString& method, const QString& endpoint, const QJsonObject& body,
                             const QString& bearer, int* status)
{
    QUrl url(apiUrl());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("endpoint"), endpoint);
    url.setQuery(query);
    // GET carries no body; other methods send the compact JSON of body, which is "{}" when it is
    // empty.
    const QByteArray payload =
        method == QLatin1String("GET") ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request(method.toLatin1(), url, payload, bearer.toUtf8(), status).toObject();
}
