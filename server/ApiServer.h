#pragma once

#include "AdminApi.h"
#include "Auth.h"
#include "ExamApi.h"
#include "IntegrityPolicyStore.h"
#include "FaultInjector.h"
#include "HttpTypes.h"
#include "ProctoringService.h"
#include "ServerContext.h"
#include "StoreWorker.h"
#include "TestEndpoints.h"

#include <QAbstractHttpServer>
#include <QMutex>
#include <QPointer>

#include <functional>
#include <vector>

class QTcpServer;

// The HTTP front: turns every address form into one endpoint name, applies
// the body limits and the armed faults, routes, and writes the answers
// itself so that an answer can also be delayed or withheld. Requests are read
// and answered on this object's thread; they are handled on the store's.
class ApiServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit ApiServer(ServerContext* context, QObject* parent = nullptr);

    // Listens on 127.0.0.1 (TLS when the options give a certificate).
    // Returns the port, or 0 with *error set.
    quint16 start(QString* error);

    // "auth/login" from "/auth/login", "/index.php/auth/login" or
    // "/index.php?endpoint=auth/login"; empty when the path is unusable.
    static QString endpointFor(const QString& path, const QUrlQuery& query);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

    // Who may call an endpoint.
    enum class Access {
        Anyone,     // no account: sign-in, version, static files, signed proctoring requests
        SignedIn,   // any account's bearer token
        Candidate,  // a candidate's bearer token; a supervisor's is refused
        Supervisor, // a supervisor's bearer token; a candidate's is refused
        TestMode,   // test mode from loopback; unknown otherwise
    };
    enum class BodyLimit { Json, Media };

    // What a handler gets: the request, the account (0 for Anyone and
    // TestMode) and the path segments that "*" matched.
    struct Call {
        const HttpRequest& request;
        qint64 userId;
        QStringList args;
    };
    struct Route {
        QByteArray method; // "*": any
        QString pattern;   // segments; "*" matches one, a final "**" the rest
        Access access;
        BodyLimit limit;
        std::function<HttpResponse(const Call&)> handler;
    };

private:
    static constexpr int kEventLoopTickMs = 100;
    static constexpr int kEventLoopLateMs = 300;
    void watchEventLoop();
    // Every endpoint of the server, in one place.
    std::vector<Route> routeTable();
    static bool matches(const QString& pattern, const QStringList& segments, QStringList* args);

    void guardConnection(QTcpSocket* socket);
    void answer(QPointer<QTcpSocket> socket, const HttpRequest& request,
                const std::optional<FaultInjector::Fault>& fault, bool keepAlive);
    void deliver(QPointer<QTcpSocket> socket, const HttpRequest& request, const HttpResponse& response, bool keepAlive);
    void dropAfterHandling(QPointer<QTcpSocket> socket, const HttpRequest& request);
    // On the store thread.
    HttpResponse handle(const HttpRequest& request, const QString& mode);
    HttpResponse route(const HttpRequest& request);
    void housekeeping();
    HttpResponse applyMode(const QString& mode, const HttpRequest& request, HttpResponse response);
    HttpResponse staticFile(const HttpRequest& request) const;
    qint64 bodyLimit(BodyLimit limit) const;

    ServerContext* m_context;
    Auth m_auth;
    ExamApi m_exams;
    ProctoringService m_proctoring;
    AdminApi m_admin;
    IntegrityPolicyStore m_integrity;
    FaultInjector m_faults;
    // The fault list is armed from the store thread and read from this one.
    QMutex m_faultsLock;
    TestEndpoints m_testEndpoints;
    std::vector<Route> m_routes;
    // Last member, so it is destroyed first: its destructor waits for the
    // work still running, which uses the services above.
    StoreWorker m_store;
};
