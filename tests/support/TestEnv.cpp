/*
 * Helpers that prepare the test process: isolated user-data directories, a fixed local time zone,
 * a logger without console echo, a generated config file, and reading back the active JSON log
 * file.
 */
#include "support/TestEnv.h"

#include "core/JsonLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

#include <ctime>

namespace testenv {

void isolateUserData()
{
    QStandardPaths::setTestModeEnabled(true);
    // Without an application object (QTEST_APPLESS_MAIN) the application name
    // is empty and the per-test directory is the root shared by every test:
    // emptying it would wipe the files of tests running in parallel.
    if (QCoreApplication::applicationName().isEmpty())
        qFatal("isolateUserData() needs an application name: use QTEST_MAIN or QTEST_GUILESS_MAIN");
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The directory is emptied only when the data root lies in Qt's test-mode location and the
    // per-test directory sits strictly below it; mkpath then recreates it.
    if (root.contains(QStringLiteral(".qttest")) && dir.startsWith(root + QLatin1Char('/')))
        QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

void useCentralEuropeanTime()
{
#ifdef Q_OS_WIN
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // tzset (_tzset on Windows) makes the C runtime read TZ again; otherwise local-time
    // conversions would keep the zone read at start-up.
    _tzset();
#else
    qputenv("TZ", "Europe/Paris");
    tzset();
#endif
}

void initQuietLogger()
{
    LoggerConfig config;
    config.consoleEcho = false;
    JsonLogger::init(config);
}

bool writeServerConfig(const QString& path, const QString& serverUrl, const QByteArray& moreSections)
{
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "[Server]\nurl=" + serverUrl.toUtf8() + "\n" + moreSections;
    return ini.write(text) == text.size();
}

QString sourceDir()
{
    return qEnvironmentVariable("VELTRA_SOURCE_DIR");
}

QByteArray readLogText()
{
    QFile f(JsonLogger::filePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QList<QJsonObject> readLogRecords()
{
    QList<QJsonObject> out;
    const QList<QByteArray> lines = readLogText().split('\n');
    for (const QByteArray& line : lines) {
        // Skips blank lines, including the empty piece after the final newline.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out.append(doc.object());
        else
            out.append(QJsonObject{{QStringLiteral("unparsable"), QString::fromUtf8(line)}});
    }
    return out;
}

} // namespace testenv
