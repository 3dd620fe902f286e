/*
 * Turns the server's command line into a ServerOptions value. parse declares every option on a
 * QCommandLineParser and takes the defaults shown in the help from a default-constructed
 * ServerOptions. It then checks and converts the values one by one into a local copy and stops at
 * the first problem with a one-line message. Only when every check passes is the copy written to
 * *out, so a failed parse leaves *out untouched. --help prints the help text to standard output
 * and also returns false, with *helpShown telling the caller this is not an error.
 */
#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

bool ServerOptions::parse(const QStringList& arguments, ServerOptions* out, QString* error, bool* helpShown)
{
    *helpShown = false;
    // Local working copy; its member defaults also feed the default values of several options
    // below.
    ServerOptions o;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference exam API and proctoring service, on 127.0.0.1 only."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM certificate (leaf first, then chain)."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key."), QStringLiteral("file"));
    // The default is a relative file name, made absolute against the current directory further
    // down.
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("SQLite database; a new file is seeded."),
                                QStringLiteral("file"), QStringLiteral("veltra-server.sqlite"));
    const QCommandLineOption postgres(
        QStringLiteral("postgres"),
        QStringLiteral("Use PostgreSQL instead of SQLite: libpq key=value pairs separated by spaces, such as "
                       "\"host=127.0.0.1 port=5432 dbname=veltra user=veltra\" (the password goes in the "
                       "password file). Needs --media-dir, shared by every server on the same database."),
        QStringLiteral("pairs"));
    const QCommandLineOption dbWait(QStringLiteral("db-wait"),
                                    QStringLiteral("How long a start waits for an unreachable database (seconds)."),
                                    QStringLiteral("seconds"), QString::number(o.dbWaitSeconds));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Address clients reach the server at, when that is a load balancer (for the addresses of "
                       "files in answers)."),
        QStringLiteral("url"));
    const QCommandLineOption media(QStringLiteral("media-dir"),
                                   QStringLiteral("Directory for stored media (default: beside the database)."),
                                   QStringLiteral("dir"));
    const QCommandLineOption demoPassword(QStringLiteral("demo-password"),
                                          QStringLiteral("Password of the demo candidate when seeding."),
                                          QStringLiteral("password"));
    const QCommandLineOption addSupervisor(
        QStringLiteral("add-supervisor"),
        QStringLiteral("Create a supervisor's account with this address (refused for an existing candidate)."),
        QStringLiteral("email"));
    const QCommandLineOption supervisorName(QStringLiteral("supervisor-name"),
                                            QStringLiteral("Name of the supervisor --add-supervisor creates."),
                                            QStringLiteral("name"));
    const QCommandLineOption supervisorPassword(
        QStringLiteral("supervisor-password-file"),
        QStringLiteral("File holding the new supervisor's password on its first line; - reads standard input."),
        QStringLiteral("file"));
    const QCommandLineOption testMode(QStringLiteral("test-mode"),
                                      QStringLiteral("Enable fault injection and the /__test/ endpoints."));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Log every request on stderr."));
    const QCommandLineOption tokenTtl(QStringLiteral("token-ttl"), QStringLiteral("Bearer token lifetime (seconds)."),
                                      QStringLiteral("seconds"), QString::number(o.tokenTtlSeconds));
    const QCommandLineOption maxBody(QStringLiteral("max-body-bytes"), QStringLiteral("Largest JSON request body."),
                                     QStringLiteral("bytes"), QString::number(o.maxBodyBytes));
    const QCommandLineOption maxMedia(QStringLiteral("max-media-bytes"), QStringLiteral("Largest uploaded medium."),
                                      QStringLiteral("bytes"), QString::number(o.maxMediaBytes));
    // Older start scripts still pass the PBKDF2 round count; the cost of
    // Argon2id is fixed in Crypto.h, so the value is taken and left unused.
    QCommandLineOption formerRounds(QStringLiteral("pbkdf2-iterations"), QString(), QStringLiteral("n"));
    // Hidden from --help but still accepted, so old start scripts do not fail to parse.
    formerRounds.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout"),
                                         QStringLiteral("Close a connection idle for this long (seconds)."),
                                         QStringLiteral("seconds"), QString::number(o.idleTimeoutSeconds));
    const QCommandLineOption versionStatus(QStringLiteral("version-status"),
                                           QStringLiteral("Force the version gate: supported, deprecated or obsolete."),
                                           QStringLiteral("status"));
    const QCommandLineOption versionMessage(QStringLiteral("version-message"),
                                            QStringLiteral("Message of the version gate."), QStringLiteral("text"));
    const QCommandLineOption versionUrl(QStringLiteral("version-url"),
                                        QStringLiteral("Download address of the version gate."), QStringLiteral("url"));
    const QCommandLineOption latest(QStringLiteral("latest-version"), QStringLiteral("Newest client version."),
                                    QStringLiteral("version"), o.latestVersion);
    const QCommandLineOption minimum(QStringLiteral("minimum-version"),
                                     QStringLiteral("Oldest client version still accepted."), QStringLiteral("version"),
                                     o.minimumVersion);
    // An option missing from this list would make the parser reject it as unknown.
    parser.addOptions({help,
                       port,
                       cert,
                       key,
                       db,
                       postgres,
                       dbWait,
                       publicUrl,
                       media,
                       demoPassword,
                       addSupervisor,
                       supervisorName,
                       supervisorPassword,
                       testMode,
                       verbose,
                       tokenTtl,
                       maxBody,
                       maxMedia,
                       formerRounds,
                       idleTimeout,
                       versionStatus,
                       versionMessage,
                       versionUrl,
                       latest,
                       minimum});
    // Unknown options and options lacking their value fail here, with the parser's own message.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return false;
    }
    // Help comes before every check below, so --help alongside otherwise bad arguments still
    // prints the help.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *helpShown = true;
        return false;
    }
    // Only a warning: the value is never read and parsing continues.
    if (parser.isSet(formerRounds))
        std::fputs("veltra-server: --pbkdf2-iterations is no longer used, new passwords are hashed with Argon2id\n",
                   stderr);
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().constFirst();
        return false;
    }

    bool ok = false;
    // toUInt rejects negative and non-numeric text; 0 lets the system choose a free port.
    const uint p = parser.value(port).toUInt(&ok);
    if (!ok || p > 65535) {
        *error = QStringLiteral("invalid port");
        return false;
    }
    o.port = quint16(p);

    o.certPath = parser.value(cert);
    o.keyPath = parser.value(key);
    // Both or neither: TLS is on only when a certificate is given, and it needs the key with it.
    if (o.certPath.isEmpty() != o.keyPath.isEmpty()) {
        *error = QStringLiteral("--cert and --key go together");
        return false;
    }

    // Made absolute even for the default name and even when --postgres is chosen, because the
    // default media folder is derived from it.
    o.dbPath = QFileInfo(parser.value(db)).absoluteFilePath();
    // simplified trims the ends and collapses runs of whitespace, so a value made only of spaces
    // becomes empty and fails the check below.
    o.postgres = parser.value(postgres).simplified();
    if (parser.isSet(publicUrl)) {
        // StrictMode refuses malformed text; only an http or https address with a host and no
        // query or fragment passes.
        const QUrl url(parser.value(publicUrl), QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
            *error = QStringLiteral("--public-url must be an http(s) address");
            return false;
        }
        o.publicUrl = url.toString();
        // A trailing slash is added so relative paths such as static/avatar.png can be appended
        // directly.
        if (!o.publicUrl.endsWith(QLatin1Char('/')))
            o.publicUrl += QLatin1Char('/');
    }
    // isSet(db) is true only for an explicit --db, so the default database name does not conflict
    // with --postgres.
    if (parser.isSet(postgres) && (o.postgres.isEmpty() || parser.isSet(db) || !parser.isSet(media))) {
        *error = QStringLiteral("--postgres needs connection pairs and --media-dir, and excludes --db");
        return false;
    }
    if (parser.isSet(media)) {
        o.mediaDir = QFileInfo(parser.value(media)).absoluteFilePath();
    } else {
        const QFileInfo dbInfo(o.dbPath);
        // The default media folder sits beside the database file: exam.sqlite gives exam-media in
        // the same folder, since completeBaseName drops only the last suffix.
        o.mediaDir = dbInfo.absoluteDir().filePath(dbInfo.completeBaseName() + QStringLiteral("-media"));
    }
    // Only an explicitly empty value is refused; without the option the built-in default password
    // stays.
    if (parser.isSet(demoPassword)) {
        o.demoPassword = parser.value(demoPassword);
        if (o.demoPassword.isEmpty()) {
            *error = QStringLiteral("the demo password cannot be empty");
            return false;
        }
    }
    // Trimmed, so an address of blanks counts as absent.
    o.addSupervisorEmail = parser.value(addSupervisor).trimmed();
    o.addSupervisorName = parser.value(supervisorName).trimmed();
    o.supervisorPasswordFile = parser.value(supervisorPassword);
    // Address and password file must come together; the supervisor's name is optional.
    if (o.addSupervisorEmail.isEmpty() != o.supervisorPasswordFile.isEmpty()) {
        *error = QStringLiteral("--add-supervisor and --supervisor-password-file go together");
        return false;
    }
    // Only checks for an '@'; nothing else about the address is validated.
    if (!o.addSupervisorEmail.isEmpty() && !o.addSupervisorEmail.contains(QLatin1Char('@'))) {
        *error = QStringLiteral("--add-supervisor needs an e-mail address");
        return false;
    }
    o.testMode = parser.isSet(testMode);
    o.verbose = parser.isSet(verbose);

    // Reads an option as a 64-bit integer and accepts it only when it is numeric and at least
    // minimum; the message names the option by its first name, such as --token-ttl.
    auto positive = [&](const QCommandLineOption& opt, qint64 minimum, qint64* target) {
        bool good = false;
        const qint64 v = parser.value(opt).toLongLong(&good);
        if (!good || v < minimum) {
            *error = QStringLiteral("invalid value for --") + opt.names().constFirst();
            return false;
        }
        *target = v;
        return true;
    };
    qint64 v = 0;
    if (!positive(tokenTtl, 1, &v))
        return false;
    // Capped at 30 days (2592000 seconds), so larger values are lowered without a message before
    // the int conversion.
    o.tokenTtlSeconds = int(qMin<qint64>(v, 30LL * 24 * 3600));
    // Both size limits need at least 1024 bytes and have no upper cap.
    if (!positive(maxBody, 1024, &o.maxBodyBytes) || !positive(maxMedia, 1024, &o.maxMediaBytes))
        return false;
    if (!positive(idleTimeout, 1, &v))
        return false;
    // Capped at one day, 86400 seconds.
    o.idleTimeoutSeconds = int(qMin<qint64>(v, 24LL * 3600));
    // Minimum 0, unlike the other numbers, so zero seconds is accepted; also capped at one day.
    if (!positive(dbWait, 0, &v))
        return false;
    o.dbWaitSeconds = int(qMin<qint64>(v, 24LL * 3600));

    o.versionStatus = parser.value(versionStatus);
    // Empty means no forced status; any other text must match one of the three names exactly, case
    // included.
    if (!o.versionStatus.isEmpty() && o.versionStatus != QLatin1String("supported") &&
        o.versionStatus != QLatin1String("deprecated") && o.versionStatus != QLatin1String("obsolete")) {
        *error = QStringLiteral("--version-status must be supported, deprecated or obsolete");
        return false;
    }
    o.versionMessage = parser.value(versionMessage);
    o.versionDownloadUrl = parser.value(versionUrl);
    // Both version strings are copied as given, with no format check.
    o.latestVersion = parser.value(latest);
    o.minimumVersion = parser.value(minimum);

    *out = o;
    return true;
}
