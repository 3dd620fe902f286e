#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The server's SQLite store. Every statement goes through the helpers below
// with bound parameters; no value is ever pasted into SQL text.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when needed) the file and brings the schema up to date.
    // wasCreated tells whether the file had no schema yet, so it needs a seed.
    bool open(const QString& path, QString* error);
    bool wasCreated() const { return m_created; }

    bool exec(const QString& sql, const QVariantList& binds = {});
    // Returns the new row id, or -1 on failure.
    qint64 insert(const QString& sql, const QVariantList& binds = {});
    std::optional<QVariantMap> one(const QString& sql, const QVariantList& binds = {});
    QList<QVariantMap> all(const QString& sql, const QVariantList& binds = {});
    // Rows touched by the last exec(), for compare-and-set updates.
    int lastChanges() const { return m_lastChanges; }

    bool transaction();
    bool commit();
    void rollback();

    QString lastError() const { return m_lastError; }

private:
    bool createSchema();

    QString m_connectionName;
    bool m_created = false;
    int m_lastChanges = 0;
    QString m_lastError;
};
