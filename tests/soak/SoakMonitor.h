#pragma once

#include "SoakStats.h"
#include "support/TestCerts.h"
#include "support/TestServer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>

class QTimer;

namespace soak {

struct MonitorOptions {
    int seconds = 600;
    int accelerate = 1; // 50 in the fast mode
    QString workDir;
    bool checkGoals = true;
    double maxCpuPercent = 3.0;
    double maxGrowthMb = 5.0;
    double maxLateGrowthMb = 1.0;
};

// The soak's measuring side: starts the reference server and the client
// process, samples the client from /proc every second without adding anything
// to it, and reports CPU, RSS, what the server received and whether any
// secret reached a file. Exits 0 when the attempt went through, every goal
// was met and no secret was found.
class Monitor : public QObject {
    Q_OBJECT
public:
    explicit Monitor(const MonitorOptions& options, QObject* parent = nullptr);
    ~Monitor() override;

    // Runs the whole soak inside the caller's event loop; the process exit
    // code comes through QCoreApplication::exit.
    void start();

private:
    bool prepare(QString* error);
    bool armTimeLimit(QString* error);
    void launchClient();
    void onClientOutput();
    void handleLine(const QByteArray& line);
    void takeSample();
    void onClientFinished(int code, QProcess::ExitStatus status);
    void conclude();
    QJsonObject serverActivity();
    bool reportSecrets();
    void writeSamples() const;
    QString path(const QString& relative) const;

    MonitorOptions m_options;
    TestCerts m_certs;
    TestServer m_server;
    QProcess* m_client = nullptr;
    qint64 m_clientPid = 0;
    QTimer* m_sampler = nullptr;
    QTimer* m_overall = nullptr;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    QList<Sample> m_samples;
    QString m_phase;
    bool m_presenceSinceSample = false;
    bool m_attemptSinceSample = false;
    QStringList m_errors;
    QJsonObject m_summary;
    QList<QPair<QString, QByteArray>> m_secrets;
    int m_timeLimitMinutes = 0;
    QString m_pattern;
};

int runMonitor(int argc, char** argv);

} // namespace soak
