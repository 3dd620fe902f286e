#pragma once

#include "core/JsonLogger.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

// What both network benchmarks set up once their application object exists:
// the reference server they start, data directories of their own and the
// client's records as shipped (info and above, to the log file only).
inline void prepareBenchProcess(const QString& applicationName)
{
    if (qEnvironmentVariableIsEmpty("VELTRA_SERVER_BIN"))
        qputenv("VELTRA_SERVER_BIN", VELTRA_SERVER_BIN_DEFAULT);
    qputenv("VELTRA_TEST_NO_TIMERS", "1");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    QCoreApplication::setApplicationName(applicationName);
    LoggerConfig logging;
    logging.consoleEcho = false;
    logging.enableDebug = false;
    JsonLogger::init(logging);
}
