#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class QSqlQuery;

// The server's SQLite store. Every statement goes through the helpers below
// with bound parameters; no value is ever pasted into SQL text. Statements
// are prepared once per connection and reused. A connection belongs to the
// thread that opened it: the server opens it on its store thread.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when needed) the file and brings the schema up to date.
    // wasCreated tells whether the file had no schema yet, so it needs a seed.
    bool open(const QString& path, QString* error);
    // Closes the connection, so that another thread may open it again.
    void close();
    bool wasCreated() const { return m_created; }
    QString path() const { return m_path; }

    bool exec(const QString& sql, const QVariantList& binds = {});
    // Returns the new row id, or -1 on failure.
    qint64 insert(const QString& sql, const QVariantList& binds = {});
    std::optional<QVariantMap> one(const QString& sql, const QVariantList& binds = {});
    QList<QVariantMap> all(const QString& sql, const QVariantList& binds = {});
    // Rows touched by the last exec(), for compare-and-set updates.
    int lastChanges() const { return m_lastChanges; }

    // Nest: inside an open transaction they work on a savepoint, so that a
    // handler's own transaction becomes part of the batch it runs in.
    bool transaction();
    bool commit();
    void rollback();
    bool inTransaction() const { return m_depth > 0; }

    QString lastError() const { return m_lastError; }
    // Whether a statement failed because of the store itself (locked, full,
    // unreadable) rather than the request, since the last clearStorageFailure().
    bool storageFailed() const { return m_storageFailed; }
    void clearStorageFailure() { m_storageFailed = false; }

private:
    bool migrate(int from, QString* error);
    // The prepared statement for this text, or nullptr (m_lastError set).
    QSqlQuery* run(const QString& sql, const QVariantList& binds);

    QString m_connectionName;
    QString m_path;
    QHash<QString, QSqlQuery*> m_statements;
    int m_depth = 0;
    bool m_storageFailed = false;
    bool m_created = false;
    int m_lastChanges = 0;
    QString m_lastError;
};
