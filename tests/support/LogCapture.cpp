/*
 * Collects the records JsonLogger emits into a list that tests can query. The constructor connects
 * to the logger's logWritten signal, and the destructor cuts that link. Every query goes through
 * all(), which copies the list under the mutex, so the filters work on a snapshot while new
 * records may keep arriving.
 */
#include "support/LogCapture.h"

#include <QMutexLocker>

namespace testenv {

LogCapture::LogCapture(const QString& component) : m_component(component)
{
    // With no context object, the lambda runs in whichever thread emits, hence the lock around the
    // append. An empty component keeps records of every component.
    m_connection = QObject::connect(JsonLogger::instance(), &JsonLogger::logWritten,
                                    [this](JsonLogger::Level level, const QString& from, const QString& event,
                                           const QJsonObject& data, const QString& correlationId) {
                                        if (!m_component.isEmpty() && from != m_component)
                                            return;
                                        const QMutexLocker guard(&m_lock);
                                        m_records.append({level, from, event, data, correlationId});
                                    });
}

LogCapture::~LogCapture()
{
    // Required because the lambda holds this: a record logged after destruction would otherwise
    // touch freed members.
    QObject::disconnect(m_connection);
}

QList<LogRecord> LogCapture::all() const
{
    const QMutexLocker guard(&m_lock);
    return m_records;
}

QList<LogRecord> LogCapture::events(const QString& event) const
{
    QList<LogRecord> out;
    for (const LogRecord& record : all()) {
        if (record.event == event)
            out.append(record);
    }
    return out;
}

QList<LogRecord> LogCapture::events(const QString& event, const QString& endpoint) const
{
    QList<LogRecord> out;
    for (const LogRecord& record : events(event)) {
        // A record whose data lacks a string "endpoint" yields an empty string, so it matches only
        // an empty endpoint.
        if (record.data.value(QStringLiteral("endpoint")).toString() == endpoint)
            out.append(record);
    }
    return out;
}

QStringList LogCapture::eventNames() const
{
    QStringList out;
    for (const LogRecord& record : all())
        out << record.event;
    return out;
}

int LogCapture::count(const QString& event) const
{
    return int(events(event).size());
}

bool LogCapture::has(const QString& event) const
{
    return count(event) > 0;
}

LogRecord LogCapture::last(const QString& event) const
{
    const QList<LogRecord> found = events(event);
    return found.isEmpty() ? LogRecord() : found.constLast();
}

int LogCapture::sent(const QString& endpoint) const
{
    return int(events(QStringLiteral("requestSent"), endpoint).size());
}

void LogCapture::clear()
{
    const QMutexLocker guard(&m_lock);
    m_records.clear();
}

} // namespace testenv
