#include "support/TestEnv.h"

#include "core/JsonLogger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace testenv {

void isolateUserData()
{
    QStandardPaths::setTestModeEnabled(true);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!dir.isEmpty() && dir.contains(QStringLiteral(".qttest")))
        QDir(dir).removeRecursively();
    QDir().mkpath(dir);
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
