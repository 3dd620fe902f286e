#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Renames a file the program cannot use to "<path>.bad-<UTC time>" (and a
// number when that exists) rather than letting the next save overwrite it:
// what it holds may still be recovered by hand. Returns the new path, or an
// empty string when the rename failed.
inline QString setFileAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString target = path + QStringLiteral(".bad-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".bad-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}
