#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace testenv {

// Redirects the per-user data directories into a test-only location and
// empties it, so no test touches real user data. Call first in initTestCase.
void isolateUserData();

// Directory of the project's sources (for fixtures), from the test environment.
QString sourceDir();

// Every record of the active log file, parsed; unreadable lines are kept as
// {"unparsable": line} so a test can notice them.
QList<QJsonObject> readLogRecords();

// Raw text of the active log file.
QByteArray readLogText();

} // namespace testenv
