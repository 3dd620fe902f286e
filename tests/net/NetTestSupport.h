#pragma once

// Helpers shared by the exam API client tests: log capture, a configuration
// pointing at the reference server, and the server's request statistics.

#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "support/TestServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace nettest {

struct LogRecord {
    int level = 0;
    QString component;
    QString event;
    QJsonObject data;
    QString correlationId;
};

// Every record written while it lives, as the logger hands it out (already masked).
class LogCapture : public QObject {
public:
    LogCapture()
    {
        connect(JsonLogger::instance(), &JsonLogger::logWritten, this,
                [this](JsonLogger::Level level, const QString& component, const QString& event, const QJsonObject& data,
                       const QString& correlationId) {
                    m_records.append(LogRecord{int(level), component, event, data, correlationId});
                });
    }

    QList<LogRecord> events(const QString& event) const
    {
        QList<LogRecord> out;
        for (const LogRecord& record : m_records) {
            if (record.event == event)
                out.append(record);
        }
        return out;
    }

    // Records of one event about one endpoint (the pipeline's own records).
    QList<LogRecord> events(const QString& event, const QString& endpoint) const
    {
        QList<LogRecord> out;
        for (const LogRecord& record : events(event)) {
            if (record.data.value(QStringLiteral("endpoint")).toString() == endpoint)
                out.append(record);
        }
        return out;
    }

    int count(const QString& event) const { return static_cast<int>(events(event).size()); }
    bool has(const QString& event) const { return count(event) > 0; }
    const QList<LogRecord>& all() const { return m_records; }
    void clear() { m_records.clear(); }

private:
    QList<LogRecord> m_records;
};

// A config.ini in `dir` whose exam API address is `url`.
inline std::unique_ptr<ConfigManager> configFor(const QTemporaryDir& dir, const QString& url, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile ini(path);
    if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ini.write("[Server]\nurl=" + url.toUtf8() + "\n[logging]\nenableDebug=true\n");
        ini.close();
    }
    return std::make_unique<ConfigManager>(nullptr, path);
}

// How many requests the server saw for one endpoint name.
inline int requestCount(TestServer& server, const QString& endpoint)
{
    return server.testGet(QStringLiteral("requests"))
        .toObject()
        .value(endpoint)
        .toObject()
        .value(QStringLiteral("count"))
        .toInt();
}

// The headers of the last request of one endpoint, names in lower case.
inline QJsonObject lastHeaders(TestServer& server, const QString& endpoint)
{
    const QJsonObject raw = server.testGet(QStringLiteral("requests"))
                                .toObject()
                                .value(endpoint)
                                .toObject()
                                .value(QStringLiteral("lastHeaders"))
                                .toObject();
    QJsonObject lower;
    for (auto it = raw.constBegin(); it != raw.constEnd(); ++it)
        lower.insert(it.key().toLower(), it.value());
    return lower;
}

} // namespace nettest
