#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSqlError;
class QSqlQuery;

// The server's store: an SQLite file (one server process), or a PostgreSQL
// database that several server processes share. Every statement goes through
// the helpers below with bound parameters; no value is ever pasted into SQL
// text. Statements are prepared once per connection and reused. A connection
// belongs to the thread that opened it: the server opens it on its store thread.
class Database {
public:
    enum class Kind { Sqlite, Postgres };

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when needed) the file and brings the schema up to date.
    // wasCreated tells whether the file had no schema yet, so it needs a seed.
    bool open(const QString& path, QString* error);
    // The same on PostgreSQL, from libpq "key=value" pairs (host, port,
    // dbname, user, ...; the password comes from libpq's password file or
    // environment, never from here). Other server processes starting on the
    // same database wait until releaseStartupLock(), so that only one of them
    // migrates and seeds it.
    bool openPostgres(const QString& connection, QString* error);
    // Opens the same store again on the calling thread (after close(), or
    // when the connection was lost).
    bool reopen(QString* error);
    void releaseStartupLock();
    // Closes the connection, so that another thread may open it again.
    void close();
    bool wasCreated() const { return m_created; }
    Kind kind() const { return m_kind; }
    // Where the store is, for messages: the file, or the connection pairs.
    QString location() const { return m_location; }

    // A table definition written for SQLite, in this store's own dialect.
    QString schema(const QString& sqliteDefinition) const;

    bool exec(const QString& sql, const QVariantList& binds = {});
    // Returns the new row's "id", or -1 on failure. Only for tables with an
    // "id" column; others take exec().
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
    // The connection itself is gone (PostgreSQL stopped or unreachable):
    // nothing works until reopen() succeeds.
    bool connectionLost() const { return m_connectionLost; }
    // Statements that failed so far, for telling whether a piece of work
    // met a failure.
    quint64 failures() const { return m_failures; }
    // A statement lost a race with another server's transaction (deadlock,
    // serialisation failure) since the last clearConflict(): the work may run again.
    bool conflicted() const { return m_conflicted; }
    void clearConflict() { m_conflicted = false; }

private:
    bool connect(QString* error);
    int schemaVersion();
    bool migrate(int from, QString* error);
    // The prepared statement for this text, or nullptr (m_lastError set).
    QSqlQuery* run(const QString& sql, const QVariantList& binds);
    void noteFailure(const QSqlError& error);

    QString m_connectionName;
    Kind m_kind = Kind::Sqlite;
    QString m_location;
    QHash<QString, QSqlQuery*> m_statements;
    std::unique_ptr<QSqlQuery> m_direct; // the last statement run unprepared
    int m_depth = 0;
    quint64 m_failures = 0;
    bool m_storageFailed = false;
    bool m_connectionLost = false;
    bool m_conflicted = false;
    bool m_startupLocked = false;
    bool m_created = false;
    int m_lastChanges = 0;
    QString m_lastError;
};
