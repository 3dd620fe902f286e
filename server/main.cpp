/*
 * Starts the server in a fixed order. It parses options, creates the data directories, installs
 * stop handlers and opens the store. It then fills a newly created database, prepares supervision
 * and media, and releases the startup lock. Only after that does it listen and print the base URL.
 * A failure before the event loop ends the process with 1 after a line on stderr; bad options end
 * it with 2 and shown help with 0.
 */
#include "AdminApi.h"
#include "ApiServer.h"
#include "Database.h"
#include "DemoMedia.h"
#include "Seed.h"
#include "ServerContext.h"
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Only a flag is safe to touch in a signal handler; the event loop polls it.
// A signal that comes before the loop runs is then kept, not dropped.
volatile std::sig_atomic_t g_stopRequested = 0;

// Compared with the QString length after line endings are stripped.
constexpr int kMinSupervisorPassword = 12;

void requestStop(int)
{
    g_stopRequested = 1;
}

// A password from a file or from standard input ("-"): its first line.
bool readSecret(const QString& source, QString* secret, QString* error)
{
    QFile file;
    const bool stdinSource = source == QLatin1String("-");
    // "-" wraps the process's standard input; any other value is a path. The comma expression sets
    // the file name before opening it.
    const bool opened = stdinSource ? file.open(stdin, QIODevice::ReadOnly)
                                    : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("cannot read the password file");
        return false;
    }
    // Only the first line is read, at most 4095 bytes. "\n" and "\r" are removed so that CRLF
    // files work. An empty input gives an empty line, which fails the length check.
    const QString line = QString::fromUtf8(file.readLine(4096)).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (line.size() < kMinSupervisorPassword) {
        *error = QStringLiteral("the password must have at least %1 characters").arg(kMinSupervisorPassword);
        return false;
    }
    *secret = line;
    return true;
}

// A database server that is not up yet (all started together, or restarting)
// is waited for, a bounded time, with a record for each try. A file that
// cannot be opened will not open by waiting.
bool openStore(Database* db, const ServerOptions& options, QString* error)
{
    // A file database is opened once, with no retries.
    if (options.postgres.isEmpty())
        return db->open(options.dbPath, error);
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 1;; ++attempt) {
        if (db->openPostgres(options.postgres, error))
            return true;
        // The time left of the dbWaitSeconds budget. Waiting ends when it runs out, when a stop
        // signal has arrived, or when the failure is not reported as a lost connection.
        const qint64 left = qint64(options.dbWaitSeconds) * 1000 - waited.elapsed();
        if (left <= 0 || g_stopRequested || !db->connectionLost())
            return false;
        // Pauses grow by one second per try, up to five, and are capped by the time left. With an
        // 8 s budget the pauses come to about 1, 2, 3 and then 2 s, and the fifth try is the last.
        const int pauseMs = int(qMin<qint64>(left, qMin(attempt, 5) * 1000));
        std::fprintf(stderr, "veltra-server: database not reachable (try %d): %s; next try in %d ms\n", attempt,
                     qPrintable(*error), pauseMs);
        // The stop flag is looked at only between tries, so a signal during a pause takes effect
        // after it, up to five seconds later.
        QThread::msleep(ulong(pauseMs));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltra-server"));

    ServerOptions options;
    QString error;
    bool helpShown = false;
    if (!ServerOptions::parse(QCoreApplication::arguments(), &options, &error, &helpShown)) {
        if (helpShown)
            return 0;
        std::fprintf(stderr, "veltra-server: %s\n", qPrintable(error));
        return 2;
    }

    const bool postgres = !options.postgres.isEmpty();
    // A file database needs its parent directory; the media directory is needed either way.
    if ((!postgres && !QDir().mkpath(QFileInfo(options.dbPath).absolutePath())) || !QDir().mkpath(options.mediaDir)) {
        std::fprintf(stderr, "veltra-server: cannot create the data directories\n");
        return 1;
    }
    // Installed before the store opens, so a signal during the wait for the database ends that
    // wait.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    Database db;
    if (!openStore(&db, options, &error)) {
        std::fprintf(stderr, "veltra-server: database %s: %s\n",
                     qPrintable(postgres ? options.postgres : options.dbPath), qPrintable(error));
        return 1;
    }
    ServerContext context;
    context.options = &options;
    context.db = &db;
    // Seed data goes only into a database that wasCreated() reports as new; an existing one is
    // left as it is.
    if (db.wasCreated() && !seed::populate(&context, &error)) {
        std::fprintf(stderr, "veltra-server: seeding failed: %s\n", qPrintable(error));
        return 1;
    }
    if (!AdminApi::prepareStore(&db, &error)) {
        std::fprintf(stderr, "veltra-server: supervision store: %s\n", qPrintable(error));
        return 1;
    }
    // The documented demo password only ever goes with the demo data.
    if (db.wasCreated() && !AdminApi::createDemoSupervisor(&context, &error)) {
        std::fprintf(stderr, "veltra-server: demo supervisor: %s\n", qPrintable(error));
        return 1;
    }
    // The account's display name falls back to its email. The password comes from the file or
    // standard input named in the options.
    if (!options.addSupervisorEmail.isEmpty()) {
        QString password;
        if (!readSecret(options.supervisorPasswordFile, &password, &error) ||
            !AdminApi::createSupervisor(&context, options.addSupervisorEmail,
                                        options.addSupervisorName.isEmpty() ? options.addSupervisorEmail
                                                                            : options.addSupervisorName,
                                        password, &error)) {
            std::fprintf(stderr, "veltra-server: --add-supervisor: %s\n", qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "veltra-server: supervisor account %s ready\n", qPrintable(options.addSupervisorEmail));
    }
    if (!demomedia::ensureExam(&context, &error)) {
        std::fprintf(stderr, "veltra-server: media exam: %s\n", qPrintable(error));
        return 1;
    }
    if (!seed::ensureStaticFiles(options.mediaDir, &error) || !demomedia::ensureFiles(options.mediaDir, &error)) {
        std::fprintf(stderr, "veltra-server: %s\n", qPrintable(error));
        return 1;
    }

    // Other servers on the same database may start now.
    db.releaseStartupLock();

    ApiServer server(&context);
    const quint16 port = server.start(&error);
    // A port of 0 means the server could not listen.
    if (port == 0) {
        std::fprintf(stderr, "veltra-server: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    context.baseUrl = QStringLiteral("%1://127.0.0.1:%2/")
                          .arg(options.tls() ? QStringLiteral("https") : QStringLiteral("http"))
                          .arg(port);
    context.publicBaseUrl = options.publicUrl;

    QTimer stopPoll;
    // Checked every 20 ms once the loop runs. quit() makes exec() return.
    QObject::connect(&stopPoll, &QTimer::timeout, &app, []() {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    stopPoll.start(20);

    // The one line on stdout: whoever started the server waits for it.
    std::fprintf(stdout, "%s\n", qPrintable(context.baseUrl));
    // When stdout is a pipe it is buffered, so without this flush the waiting process might not
    // see the line yet.
    std::fflush(stdout);
    // Written to stderr so that stdout keeps its single line.
    if (options.testMode)
        std::fprintf(stderr, "veltra-server: test mode (fault injection and /__test/ endpoints enabled)\n");
    return app.exec();
}
