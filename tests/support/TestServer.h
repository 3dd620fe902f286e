#pragma once

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

// Runs the reference server (VELTRA_SERVER_BIN) as a child process in test
// mode on 127.0.0.1 and offers blocking helpers for its test-only endpoints.
//
// Fault control (POST /__test/faults, only with --test-mode on loopback):
//   setFault(endpoint, fault) arms a fault for the next requests of one
//   endpoint. `endpoint` is the logical name as the client writes it, e.g.
//   "auth/login", "qcm/assigned", "exam/start", "exam/heartbeat",
//   "proctoring/events", "proctoring/upload"; "qcm/*/questions" and
//   "qcm/*/submit" match every exam id (a concrete id such as "qcm/2/submit"
//   also works); "*" matches every endpoint. The fault object:
//     {
//       "count": 1,            // how many answers it applies to; -1 = until cleared
//       "status": 503,         // answer with this HTTP status and a JSON error body
//       "retryAfter": 2,       // optional Retry-After header (seconds) with "status"
//       "location": "https://…", // optional Location header with "status" (redirects)
//       "body": "...",         // raw body to answer instead (status defaults to 200)
//       "contentType": "...",  // Content-Type of "body" (default application/json)
//       "delayMs": 1500,       // wait before answering (combines with the others)
//       "drop": true,          // close the connection without any answer
//       "dropAnswer": true,    // handle the request (store what it stores),
//                              // then close the connection without the answer
//       "mode": "..."          // special answer of auth/login or qcm/assigned:
//     }
//   "mode" values:
//     "login_text_around"       auth/login: the JSON answer with text before and after
//     "login_raw_token"         auth/login: not JSON; the token only as raw text
//                               after "\"token\": "
//     "login_raw_access_token"  the same with the key "\"access_token\""
//     "login_numeric_token"     auth/login: "token" is a JSON number
//     "login_data_nested"       auth/login: "token" and "proctoring_key" under "data"
//     "login_data_access_token" auth/login: "data"."access_token" holds the token,
//                               a top-level "access_token" holds an invalid decoy
//     "login_no_proctoring_key" auth/login: the answer without "proctoring_key"
//     "assigned_legacy"         qcm/assigned: the older "completedQuizzes" /
//                               "purchasedQuizIds" format
//   With only "delayMs" the real answer follows the delay. A fault is counted
//   down when its request arrives; clearFaults() removes all of them.
//   Note on "drop": QNetworkAccessManager silently resends a request whose
//   kept-alive connection closed before any byte of the answer (up to twice),
//   so a drop that must reach the client as an error needs "count": 3 or -1.
//
// Read endpoints (GET /__test/<what>, JSON; what = "results", "events",
// "media", "sessions", "requests"):
//   results  -> array of stored submissions {id, account, qcm_id, correlation_id,
//               score, percentage, correct_answers, total_questions, time_spent,
//               answers, metrics, created_at}
//   events   -> array of accepted proctoring events {id, attempt_id, account,
//               type, payload, received_at}
//   media    -> array of stored uploads {id, attempt_id, account, file (generated
//               name inside mediaDir() + "/uploads"), original_name, content_type,
//               size, sha256, correlation_id, meta, received_at}
//   sessions -> array of exam sessions {id, account, qcm_id, status ("active",
//               "aborted", "submitted"), started_at, last_heartbeat, heartbeats,
//               remaining_seconds, attempt_id}
//   requests -> object keyed by endpoint name: {"count": n, "lastHeaders":
//               {name: value}, "lastMethod": "...", "lastPath": "...",
//               "lastBody": "..." (first 64 KiB), "lastBodySize": n}; the
//               exam-id endpoints are also counted under "qcm/*/questions" and
//               "qcm/*/submit". resetRequestLog() empties it. Secrets are
//               masked: "password" members read "***"; bearer tokens (after
//               the scheme in "Authorization") and "token", "sessionToken"...
//               members read maskedToken(value). It keeps the 64 endpoints
//               recorded last, header values cut at 1 KiB.
// The test endpoints answer only a loopback Host header and a JSON
// Content-Type, which every helper here sends.
// Timestamps are milliseconds since the epoch; "account" is the e-mail.
class TestServer {
public:
    struct Options {
        int port = 0; // 0: a free port chosen by the system
        bool tls = false;
        QString certPath, keyPath; // PEM files, required when tls is set
        QString dbPath;            // empty: fresh temporary database
        QString postgres;          // the server's --postgres pairs instead of dbPath
        QStringList extraArgs;     // passed to the server as they are

        // Served over TLS with a PEM certificate (or chain) and its key.
        static Options https(const QString& certPath, const QString& keyPath)
        {
            Options options;
            options.tls = true;
            options.certPath = certPath;
            options.keyPath = keyPath;
            return options;
        }
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Launches the server with --test-mode and waits (15 s at most) for the
    // line announcing its base URL.
    // Returns false and prints the server's output when it does not come up.
    bool start(const Options& options);
    bool start();   // default options
    void stop();    // terminate, then wait
    void kill();    // SIGKILL, for crash-like tests
    bool restart(); // same database and same port
    bool isRunning() const;

    QUrl baseUrl() const;   // "http(s)://127.0.0.1:PORT/"
    QString apiUrl() const; // baseUrl + "index.php"
    int port() const;
    QString dbPath() const;
    QString mediaDir() const;
    QByteArray serverOutput() const; // stderr + stdout so far, for diagnostics

    // Blocking helpers over the test-only endpoints, bounded by a 10 s time-out
    // each. With TLS they accept the server's certificate.
    bool setFault(const QString& endpoint, const QJsonObject& fault);
    bool clearFaults();
    // Adds `count` passages of an exam to an account (POST /__test/assignments).
    bool addAssignments(const QString& email, int examId, int count);
    // Adds a program to the forbidden list, for a test that starts one under
    // a name of its own.
    bool addForbiddenProgram(const QString& name, const QString& label);
    // Sets checks of an exam's workstation-check policy as its supervisor would
    // ({"screens": "block", ...}); the HTTP status of the answer, 0 when none came.
    int setIntegrityPolicy(int examId, const QJsonObject& policy);
    bool resetRequestLog();
    QJsonValue testGet(const QString& what);
    // Count of requests one endpoint received (from the "requests" view).
    int requestCount(const QString& endpoint);

    // Logs in as the demo candidate; returns the server's answer object
    // ("token", "proctoring_key", "user", ...), empty on failure.
    QJsonObject login();

    // Any blocking JSON call, for tests that talk to the API directly.
    // `endpoint` is the logical name ("exam/start"); the request goes to
    // apiUrl() + "?endpoint=" + endpoint. Fills status when given.
    QJsonObject call(const QString& method, const QString& endpoint, const QJsonObject& body = {},
                     const QString& bearer = {}, int* status = nullptr);

    // One request exactly as given, for tests of address forms, headers and
    // bodies; bounded by the same time-out. error is the transport error
    // (NoError when an answer came, even with an HTTP error status). The
    // multipart overload takes ownership of the multipart object.
    struct RawReply {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QList<QNetworkReply::RawHeaderPair> headers;
        QList<QSslCertificate> peerChain;
        QByteArray header(const QByteArray& name) const;
        QJsonObject json() const;
    };
    RawReply raw(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                 const QList<QPair<QByteArray, QByteArray>>& headers = {});
    RawReply raw(const QByteArray& method, const QUrl& url, QHttpMultiPart* multipart,
                 const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // A URL on this server: baseUrl() resolved against `path` ("auth/me",
    // "index.php?endpoint=auth/me").
    QUrl url(const QString& path) const;

    static QString demoEmail();    // "candidat@veltra.example"
    static QString demoPassword(); // "Veltra-Demo-2026"
    // A second seeded candidate (same password), for cross-account checks.
    static QString secondEmail();
    // How the request log shows a token: "sha256:" and 16 hex digits of its digest.
    static QString maskedToken(const QString& token);
    // The seeded supervisor (same password), for the supervision endpoints.
    static QString supervisorEmail();

private:
    bool launch();
    RawReply send(const QByteArray& method, const QUrl& url, const QByteArray& body, QHttpMultiPart* multipart,
                  const QList<QPair<QByteArray, QByteArray>>& headers);
    QJsonValue request(const QByteArray& method, const QUrl& url, const QByteArray& body, const QByteArray& bearer,
                       int* status);

    std::unique_ptr<QProcess> m_process;
    Options m_options;
    QString m_tempDir;
    QString m_dbPath;
    QUrl m_baseUrl;
    QByteArray m_output;
};
