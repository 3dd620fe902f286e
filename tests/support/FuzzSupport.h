#pragma once

// Shared by the libFuzzer targets: a private scratch directory for anything a
// parser writes (the log included), and a loud stop when an invariant breaks.

#include "core/JsonLogger.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzsupport {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A crash libFuzzer records with the input that caused it. The summary goes
// where the sanitizers report, which stays open when the target's stderr is closed.
[[noreturn]] inline void fail(const char* what)
{
    const QByteArray summary = QByteArrayLiteral("fuzz invariant broken: ") + what;
    __sanitizer_report_error_summary(summary.constData());
    std::abort();
}

inline void check(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

// Created on first use and removed at exit; the user's own data is never touched.
// In memory where the system offers it: the queue's atomic saves sync to disk,
// which would make them the whole cost of an input.
inline QString scratchDir()
{
    static QTemporaryDir dir(
        (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/veltra-fuzz-XXXXXX"));
    return dir.path();
}

// A file's bytes, or none when it cannot be read: for comparing what a
// target left on disk with its input.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The log goes to a small rotating file in the scratch directory, not to the
// console: a million inputs would otherwise fill the terminal or the disk.
inline LoggerConfig quietLoggerConfig()
{
    LoggerConfig config;
    config.consoleEcho = false;
    config.maxBytes = 256 * 1024;
    config.maxFiles = 1;
    return config;
}

inline void quietLogger()
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratchDir()));
    JsonLogger::init(quietLoggerConfig());
}

} // namespace fuzzsupport
