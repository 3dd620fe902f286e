#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testenv {

// Redirects the per-user data directories into a test-only location and
// empties it, so no test touches real user data. Call first in initTestCase.
void isolateUserData();

// Starts the logger without echoing its records to the console.
void initQuietLogger();

// Writes a config.ini at `path` whose exam API address is `serverUrl`, with
// `moreSections` after it. False when the file cannot be written.
bool writeServerConfig(const QString& path, const QString& serverUrl, const QByteArray& moreSections = QByteArray());

// Puts the process in a time zone away from UTC with summer time (central
// Europe), so a test sees whether server times (UTC) reach the local clock.
void useCentralEuropeanTime();

// Directory of the project's sources (for fixtures), from the test environment.
QString sourceDir();

// Every record of the active log file, parsed; unreadable lines are kept as
// {"unparsable": line} so a test can notice them.
QList<QJsonObject> readLogRecords();

// Raw text of the active log file.
QByteArray readLogText();

} // namespace testenv
