#pragma once

#include "core/JsonLogger.h"

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace testenv {

struct LogRecord {
    JsonLogger::Level level = JsonLogger::Info;
    QString component;
    QString event;
    QJsonObject data;
    QString correlationId;
};

// Every record the logger hands out while it lives, already masked; with a
// component, only that component's records. Create it after JsonLogger::init():
// touching the logger first would start one with the default settings.
class LogCapture {
public:
    explicit LogCapture(const QString& component = QString());
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<LogRecord> all() const;
    QList<LogRecord> events(const QString& event) const;
    // Records of one event about one endpoint (the request pipeline's own records).
    QList<LogRecord> events(const QString& event, const QString& endpoint) const;
    QStringList eventNames() const;
    int count(const QString& event) const;
    bool has(const QString& event) const;
    // The latest record of an event, a default one when there is none.
    LogRecord last(const QString& event) const;
    // "requestSent" records of one endpoint: what really left the client.
    int sent(const QString& endpoint) const;
    void clear();

private:
    const QString m_component;
    QMetaObject::Connection m_connection;
    // Records may come from any thread: the logger emits where it writes.
    mutable QMutex m_lock;
    QList<LogRecord> m_records;
};

} // namespace testenv
