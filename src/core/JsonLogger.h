#pragma once

#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

struct LoggerConfig {
    quint64 maxBytes = 1048576;
    int maxFiles = 5;
    bool flushImmediate = true;
    bool enableDebug = true;
    bool consoleEcho = true;
};

// Process-wide JSON-lines log. Every static operation may be called from any
// thread; one lock serialises the writes.
class JsonLogger : public QObject {
    Q_OBJECT
public:
    enum Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Security = 4 };
    Q_ENUM(Level)

    static void init(const LoggerConfig& config = LoggerConfig());
    static bool isInitialized();
    // The live instance (created on demand), for connecting to logWritten.
    static JsonLogger* instance();

    static void log(int level, const QString& component, const QString& event, const QJsonObject& data = {},
                    const QString& correlationId = {});
    static void debug(const QString& component, const QString& event, const QJsonObject& data = {},
                      const QString& correlationId = {});
    static void info(const QString& component, const QString& event, const QJsonObject& data = {},
                     const QString& correlationId = {});
    static void warn(const QString& component, const QString& event, const QJsonObject& data = {},
                     const QString& correlationId = {});
    static void error(const QString& component, const QString& event, const QJsonObject& data = {},
                      const QString& correlationId = {});
    static void security(const QString& event, const QJsonObject& data = {}, const QString& correlationId = {});

    static void setDebugEnabled(bool enabled);
    static void applyRuntimeConfig(const LoggerConfig& config);
    static QJsonValue redact(const QJsonValue& value);

    // Absolute path of the active log file (empty before init).
    static QString filePath();
    // Settings now in force (defaults when no logger exists).
    static LoggerConfig currentConfig();

    static QString levelName(int level);

signals:
    void logWritten(JsonLogger::Level level, const QString& component, const QString& event, const QJsonObject& data,
                    const QString& correlationId);

private:
    explicit JsonLogger(const LoggerConfig& config);
    void openFile();
    void rotateIfNeeded();
    void write(int level, const QString& component, const QString& event, const QJsonObject& data,
               const QString& correlationId);

    QFile m_file;
    QString m_path;
    quint64 m_maxBytes;
    int m_maxFiles;
    bool m_flushImmediate;
    std::atomic<bool> m_enableDebug;
    bool m_consoleEcho;
    QMutex m_lock;
};
