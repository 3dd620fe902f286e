#pragma once

#include <QString>
#include <QStringList>

// Command-line settings of the reference server.
struct ServerOptions {
    quint16 port = 0; // 0: a free port chosen by the system
    QString certPath; // PEM certificate (may hold the chain after the leaf)
    QString keyPath;  // PEM private key
    QString dbPath;
    // libpq "key=value" pairs: the store is then PostgreSQL, shared by every
    // server process given the same pairs and the same media directory.
    QString postgres;
    int dbWaitSeconds = 60; // how long a start waits for an unreachable database
    QString mediaDir;
    QString publicUrl; // the address clients use when it is not this process's own ("http://host:port/")
    QString demoPassword = QStringLiteral("Veltra-Demo-2026");
    // A supervisor's account to create at start, its password read from a
    // file or, for "-", from standard input: never from the command line.
    QString addSupervisorEmail;
    QString addSupervisorName;
    QString supervisorPasswordFile;
    bool testMode = false;
    bool verbose = false;
    int tokenTtlSeconds = 3600;
    int sessionTtlSeconds = 6 * 3600;
    qint64 maxBodyBytes = 1024 * 1024;
    qint64 maxMediaBytes = 8 * 1024 * 1024;
    int idleTimeoutSeconds = 30; // a connection with nothing to do is closed after this
    // Version gate: a forced status, or empty for the policy from the versions.
    QString versionStatus;
    QString versionMessage;
    QString versionDownloadUrl;
    QString latestVersion = QStringLiteral("10.4.4");
    QString minimumVersion = QStringLiteral("10.0.0");

    bool tls() const { return !certPath.isEmpty(); }

    // Parses the arguments (argv without the program name is fine, the first
    // element is skipped as QCommandLineParser does). Returns false with a
    // message for bad input; *helpShown when --help was asked.
    static bool parse(const QStringList& arguments, ServerOptions* out, QString* error, bool* helpShown);
};
