#pragma once

#include "AdminApi.h"
#include "Auth.h"
#include "ExamApi.h"
#include "FaultInjector.h"
#include "HttpTypes.h"
#include "ProctoringService.h"
#include "ServerContext.h"
#include "StoreWorker.h"
#include "TestEndpoints.h"

#include <QAbstractHttpServer>
#include <QMutex>
#include <QPointer>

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

private:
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
    qint64 bodyLimitFor(const QString& endpoint) const;

    ServerContext* m_context;
    Auth m_auth;
    ExamApi m_exams;
    ProctoringService m_proctoring;
    AdminApi m_admin;
    FaultInjector m_faults;
    // The fault list is armed from the store thread and read from this one.
    QMutex m_faultsLock;
    TestEndpoints m_testEndpoints;
    // Last member, so it is destroyed first: its destructor waits for the
    // work still running, which uses the services above.
    StoreWorker m_store;
};
