// Child process for the crash tests: it writes to the offline queue and waits
// to be killed with SIGKILL, so a test can check what a crash leaves on disk.
//
//   tst_session_helper flood DIR
//       enqueues entries into DIR/offline_queue.json without pause, printing
//       "queued N" after each one.
//   tst_session_helper submit ORG APP CONFIG QCM_ID CORRELATION_ID
//       uses the per-user data directory of the test named ORG/APP, submits
//       answers through a NetworkManager configured by CONFIG (an unreachable
//       server), prints "queued N" once the failed submission is on disk and
//       then waits forever; exits with 1 when the file does not hold it.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"
#include "net/OfflineQueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <cstdio>

namespace {

void announce(int size)
{
    std::printf("queued %d\n", size);
    std::fflush(stdout);
}

int entriesOnDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isArray() ? int(doc.array().size()) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == QLatin1String("flood") && args.size() == 3) {
        OfflineQueue queue(args.at(2));
        QJsonObject answers;
        for (int i = 0; i < 20; ++i)
            answers.insert(QString::number(i), i % 4);
        for (int i = 0; i < 100000; ++i) {
            const QJsonObject payload{{QStringLiteral("examId"), QString::number(i)},
                                      {QStringLiteral("answers"), answers},
                                      {QStringLiteral("correlationId"), QStringLiteral("flood-%1").arg(i)}};
            queue.enqueue({QStringLiteral("qcm_submission"), payload, QDateTime::currentMSecsSinceEpoch()});
            announce(queue.size());
        }
        return 0;
    }

    if (mode == QLatin1String("submit") && args.size() == 7) {
        QCoreApplication::setOrganizationName(args.at(2));
        QCoreApplication::setApplicationName(args.at(3));
        QStandardPaths::setTestModeEnabled(true);
        ConfigManager config(nullptr, args.at(4));
        NetworkManager manager;
        manager.setConfigManager(&config);
        // Announced once the hand-over is complete, and only when the file
        // really holds it: a test that kills us next must not be told the
        // submission is safe when the save failed.
        QObject::connect(JsonLogger::instance(), &JsonLogger::logWritten,
                         [&manager](JsonLogger::Level, const QString&, const QString& event) {
                             if (event != QLatin1String("offlineEnqueuedSubmission"))
                                 return;
                             const int onDisk = entriesOnDisk(manager.offlineQueue()->path());
                             if (onDisk != manager.offlineQueue()->size()) {
                                 std::fprintf(stderr, "queue file %s holds %d entries, expected %d\n",
                                              qPrintable(manager.offlineQueue()->path()), onDisk,
                                              manager.offlineQueue()->size());
                                 std::fflush(stderr);
                                 QCoreApplication::exit(1);
                                 return;
                             }
                             announce(onDisk);
                         });
        NetworkManager::SubmissionMeta meta;
        meta.correlationId = args.at(6);
        meta.focusLossCount = 1;
        manager.submitQcmAnswers(args.at(5), {1, 1, 1, 2}, QString(), QDateTime::currentMSecsSinceEpoch() - 90000,
                                 meta);
        return app.exec();
    }

    std::fprintf(stderr, "usage: tst_session_helper flood DIR | submit ORG APP CONFIG QCM_ID CORRELATION_ID\n");
    return 2;
}
