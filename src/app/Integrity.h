#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Start-up anti-tamper checks. None of them ever stops the program: they leave
// traces (log records, debug-output warnings) for whoever reviews an attempt.
namespace veltra::integrity {

// Hex SHA-256 of a file; empty when it cannot be read.
QString fileSha256(const QString& path);

// Hashes the running executable and logs the digest; when an "<exe>.sha256"
// file ships beside it, a different digest is logged as a warning.
void checkExecutable();

// Libraries beside the executable that carry the name of a system DLL are the
// classic side-loading trick: list them (file names, any case).
QStringList unexpectedShippedLibraries(const QStringList& fileNamesInAppDir);

// Modules mapped into the process from outside the system library folders and
// the application directory, plus any preload request.
QStringList suspiciousModules(const QStringList& modulePaths, const QString& appDir, const QString& preloadEnv);

// Paths of the libraries loaded into this process, from the platform layer.
QStringList loadedModulePaths();

// Runs the two library checks and writes one qWarning line per finding.
// Returns the findings, for tests.
QStringList runLibraryChecks(const QString& appDir);

// The same checks, summarised for the record of an exam attempt: the
// executable's digest (computed once per process; the start-up check fills
// it), whether it matches a shipped ".sha256" file, and the library findings
// as they stand now.
QJsonObject attemptSummary();

} // namespace veltra::integrity
