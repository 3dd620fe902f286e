/*
 * Implements the store over Qt SQL, on either an SQLite file or a PostgreSQL database. open() and
 * openPostgres() record the kind and location, then reopen() connects, reads the schema version
 * and runs the missing entries of kMigrations, each in its own transaction. Every statement passes
 * through run(), which caches one prepared QSqlQuery per SQL text; on PostgreSQL, statements that
 * take no values and are not queries or data changes run directly instead. exec(), insert(), one()
 * and all() read the results and finish the query. noteFailure() sets the sticky flags for storage
 * failure, lost connection and conflict, and transaction(), commit() and rollback() share m_depth
 * so that nested calls become savepoints.
 */
#include "Database.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtDebug>

#include <iterator>
#include <memory>

namespace {

// Version 1, the first schema.
const char* const kSchemaV1[] = {
    "CREATE TABLE users ("
    " id INTEGER PRIMARY KEY,"
    " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " name TEXT NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " password_salt TEXT NOT NULL,"
    " password_iterations INTEGER NOT NULL,"
    " avatar_path TEXT,"
    " tokens INTEGER NOT NULL DEFAULT 0,"
    " proctoring_key TEXT NOT NULL)",

    "CREATE TABLE auth_tokens ("
    " token_hash TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL)",

    "CREATE TABLE exams ("
    " id INTEGER PRIMARY KEY,"
    " title TEXT NOT NULL,"
    " description TEXT NOT NULL,"
    " difficulty TEXT NOT NULL,"
    " time_limit INTEGER NOT NULL," // minutes
    " price INTEGER NOT NULL DEFAULT 0)",

    "CREATE TABLE questions ("
    " id INTEGER PRIMARY KEY,"
    " exam_id INTEGER NOT NULL REFERENCES exams(id),"
    " position INTEGER NOT NULL,"
    " question_text TEXT NOT NULL,"
    " type TEXT NOT NULL,"          // "single" or "multiple"
    " time_limit INTEGER NOT NULL," // seconds
    " image_path TEXT,"
    " answers TEXT NOT NULL," // JSON array with the answer keys
    " explanation TEXT)",

    "CREATE TABLE assignments ("
    " id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " exam_id INTEGER NOT NULL REFERENCES exams(id),"
    " assigned_at INTEGER NOT NULL,"
    " used_by_submission INTEGER)",

    "CREATE TABLE exam_sessions ("
    " id INTEGER PRIMARY KEY,"
    " token_hash TEXT NOT NULL UNIQUE,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " exam_id INTEGER NOT NULL REFERENCES exams(id),"
    " status TEXT NOT NULL," // active, aborted, submitted
    " started_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " last_heartbeat INTEGER,"
    " heartbeats INTEGER NOT NULL DEFAULT 0,"
    " remaining_seconds INTEGER,"
    " client_time TEXT,"
    " attempt_id TEXT)",

    "CREATE TABLE submissions ("
    " id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " exam_id INTEGER NOT NULL REFERENCES exams(id),"
    " correlation_id TEXT,"
    " session_id INTEGER,"
    " score INTEGER NOT NULL,"
    " percentage REAL NOT NULL,"
    " correct_answers INTEGER NOT NULL,"
    " total_questions INTEGER NOT NULL,"
    " time_spent INTEGER NOT NULL,"
    " answers TEXT NOT NULL,"
    " metrics TEXT NOT NULL,"
    " integrity_hash TEXT,"
    " integrity_ok INTEGER,"
    " result TEXT NOT NULL," // the JSON answer, replayed as it stands
    " created_at INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX submissions_correlation ON submissions(user_id, correlation_id)"
    " WHERE correlation_id IS NOT NULL",

    "CREATE TABLE forbidden_processes ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " label TEXT NOT NULL,"
    " category TEXT NOT NULL)",

    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",

    "CREATE TABLE proctoring_attempts ("
    " attempt_id TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " session_id INTEGER NOT NULL REFERENCES exam_sessions(id),"
    " exam_id INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL)",

    "CREATE TABLE proctoring_events ("
    " id INTEGER PRIMARY KEY,"
    " attempt_id TEXT NOT NULL,"
    " user_id INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " correlation_id TEXT,"
    " payload TEXT NOT NULL,"
    " client_ts INTEGER NOT NULL,"
    " received_at INTEGER NOT NULL)",

    "CREATE TABLE proctoring_media ("
    " id INTEGER PRIMARY KEY,"
    " attempt_id TEXT NOT NULL,"
    " user_id INTEGER NOT NULL,"
    " file TEXT NOT NULL," // generated name inside the uploads directory
    " original_name TEXT NOT NULL,"
    " content_type TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " correlation_id TEXT,"
    " meta TEXT,"
    " received_at INTEGER NOT NULL)",

    "CREATE TABLE nonces ("
    " nonce TEXT PRIMARY KEY,"
    " seen_at INTEGER NOT NULL)",
};

// Version 2: what the hot paths and the periodic purges look rows up by.
const char* const kSchemaV2[] = {
    "CREATE INDEX nonces_seen_at ON nonces(seen_at)",
    "CREATE INDEX auth_tokens_expires_at ON auth_tokens(expires_at)",
    "CREATE INDEX assignments_user_exam ON assignments(user_id, exam_id)",
    "CREATE INDEX exam_sessions_status ON exam_sessions(status)",
    "CREATE INDEX proctoring_events_attempt ON proctoring_events(attempt_id)",
    "CREATE INDEX proctoring_media_attempt ON proctoring_media(attempt_id)",
};

// Version 3: each end-of-attempt report once per attempt. Copies an older
// server stored are kept under a type of their own, so the index can hold.
const char* const kSchemaV3[] = {
    "UPDATE proctoring_events SET type = type || '_repeated'"
    " WHERE type IN ('exam_finish', 'exam_attempt_summary') AND attempt_id <> ''"
    " AND id NOT IN (SELECT MIN(id) FROM proctoring_events"
    " WHERE type IN ('exam_finish', 'exam_attempt_summary') AND attempt_id <> '' GROUP BY attempt_id, type)",
    "CREATE UNIQUE INDEX proctoring_events_final ON proctoring_events(attempt_id, type)"
    " WHERE type IN ('exam_finish', 'exam_attempt_summary') AND attempt_id <> ''",
};

// One migration step: a pointer to an array of SQL texts and its length, whose statements run in
// order inside one transaction.
struct Migration {
    const char* const* statements;
    size_t count;
};

// Entry i brings a store from version i to version i + 1.
const Migration kMigrations[] = {
    {kSchemaV1, std::size(kSchemaV1)},
    {kSchemaV2, std::size(kSchemaV2)},
    {kSchemaV3, std::size(kSchemaV3)},
};
// The current version is the number of steps, here 3. Appending a step to kMigrations raises it,
// and a store already at 3 then runs only the new entry.
const int kSchemaVersion = int(std::size(kMigrations));

// Any number will do, as long as nothing else takes the same advisory lock.
const qint64 kStartupLockKey = 0x76656c7472610001LL;

} // namespace

// Qt keeps its connections in a process-wide registry by name, so each instance takes a name with
// a fresh UUID and never shares or replaces another instance's connection.
Database::Database() : m_connectionName(QStringLiteral("veltra-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Database::~Database()
{
    close();
}

void Database::close()
{
    // The cached prepared statements belong to this connection, so they are deleted before
    // removeDatabase(), which expects no query to be using the connection any more.
    qDeleteAll(m_statements);
    m_statements.clear();
    m_direct.reset();
    // Closing the connection ends any open transaction, so the nesting count starts again from
    // zero.
    m_depth = 0;
    m_startupLocked = false; // a session lock ends with its session
    {
        // The handle lives in its own block so that it is destroyed before removeDatabase(); a
        // copy still alive would keep the connection in use.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::open(const QString& path, QString* error)
{
    m_kind = Kind::Sqlite;
    m_location = path;
    return reopen(error);
}

bool Database::openPostgres(const QString& connection, QString* error)
{
    m_kind = Kind::Postgres;
    // simplified() folds runs of whitespace into single spaces, so the split into pairs in
    // connect() sees exactly one space between pairs.
    m_location = connection.simplified();
    return reopen(error);
}

bool Database::connect(QString* error)
{
    // Starting from close() drops statements prepared on an earlier connection, which may be dead.
    // The flags are reset so that only failures on the new connection count.
    close();
    m_connectionLost = false;
    m_storageFailed = false;
    if (m_kind == Kind::Sqlite) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_location);
        if (!db.open()) {
            *error = db.lastError().text();
            return false;
        }
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Every commit reaches the disk before its requests are answered; the
        // cost is shared by all the requests of a batch.
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // SQLite enforces the REFERENCES clauses only while this is on, and the setting holds per
        // connection, so it is set on every connect.
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        // A statement that meets another connection's lock waits up to 5000 ms before it fails
        // with BUSY.
        exec(QStringLiteral("PRAGMA busy_timeout=5000"));
        return true;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!db.isValid()) {
        *error = QStringLiteral("the PostgreSQL driver (QPSQL) is not installed");
        return false;
    }
    // The driver writes these pairs after its own; a password among them
    // would sit in the process list and in the logs.
    QStringList options;
    bool timeoutGiven = false;
    for (const QString& pair : m_location.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The key is the text before the first '=', trimmed and lowercased, so "Password=x" is
        // caught just like "password=x".
        const QString key = pair.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        // The pairs are joined with ';' below, so a ';' inside a pair would split it into extra
        // options. A pair without '=' or with an empty key is refused as well. For example,
        // "host=db port=5432" gives two accepted pairs, while a bare "host" is refused.
        if (!pair.contains(QLatin1Char('=')) || key.isEmpty() || pair.contains(QLatin1Char(';'))) {
            *error = QStringLiteral("PostgreSQL connection: \"%1\" is not a key=value pair").arg(pair);
            return false;
        }
        if (key == QLatin1String("password")) {
            *error = QStringLiteral("PostgreSQL connection: put the password in the password file (PGPASSFILE), "
                                    "not on the command line");
            return false;
        }
        // When the caller gives their own connect_timeout, it is kept and the default below is not
        // added.
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        options << pair;
    }
    // A database that does not answer must not hold the store thread long.
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=5");
    options << QStringLiteral("application_name=veltra-server");
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        *error = db.lastError().text().simplified();
        // A failed open is flagged as a lost connection, which tells the caller that reopen() is
        // the way back.
        m_connectionLost = true;
        return false;
    }
    // Commits wait for the disk, as on SQLite: an acknowledged write survives
    // a crash of the database server.
    if (!exec(QStringLiteral("SET synchronous_commit TO on")) ||
        !exec(QStringLiteral("SET client_min_messages TO warning")) ||
        !exec(QStringLiteral("SELECT pg_advisory_lock(?)"), {kStartupLockKey})) {
        *error = m_lastError;
        return false;
    }
    // The SETs above last for this session only, which is why they run on every connect.
    // pg_advisory_lock blocks until any other session holding the same key releases it or
    // disconnects, and reaching this line means the lock is held.
    m_startupLocked = true;
    return true;
}

bool Database::reopen(QString* error)
{
    if (!connect(error))
        return false;
    // The version is read after connect(), so on PostgreSQL it is read while the startup lock is
    // held, and two processes never migrate at the same time.
    const int current = schemaVersion();
    m_created = false;
    if (current == kSchemaVersion)
        return true;
    // -1 means the version could not be read. A version above kSchemaVersion comes from a newer
    // schema, and the steps cannot be undone, so both cases refuse to open.
    if (current < 0 || current > kSchemaVersion) {
        *error = current < 0 ? QStringLiteral("cannot read the schema version: %1").arg(m_lastError)
                             : QStringLiteral("unsupported database schema version %1").arg(current);
        return false;
    }
    if (!migrate(current, error))
        return false;
    // Only a store that started at version 0 had no tables, so only then does wasCreated() ask for
    // a seed. A store brought from version 1 to 3 keeps its data and reports false.
    m_created = current == 0;
    return true;
}

void Database::releaseStartupLock()
{
    // Only PostgreSQL takes the lock; on SQLite this only clears the flag.
    if (m_kind == Kind::Postgres && m_startupLocked)
        exec(QStringLiteral("SELECT pg_advisory_unlock(?)"), {kStartupLockKey});
    m_startupLocked = false;
}

int Database::schemaVersion()
{
    if (m_kind == Kind::Sqlite) {
        // user_version is 0 on a new SQLite file, so a fresh store reads as version 0.
        const auto version = one(QStringLiteral("PRAGMA user_version"));
        return version ? version->value(QStringLiteral("user_version")).toInt() : -1;
    }
    // On a fresh database the table is created empty. MAX over no rows is NULL, which toInt()
    // turns into 0, so this path also reports version 0.
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)")))
        return -1;
    const auto version = one(QStringLiteral("SELECT MAX(version) AS version FROM schema_version"));
    return version ? version->value(QStringLiteral("version")).toInt() : -1;
}

QString Database::schema(const QString& sqliteDefinition) const
{
    if (m_kind == Kind::Sqlite)
        return sqliteDefinition;
    // Row ids, times in milliseconds and counters need 64 bits there; e-mail
    // addresses compare without case as SQLite's NOCASE does.
    static const QRegularExpression rowId(QStringLiteral("\\bid INTEGER PRIMARY KEY\\b"));
    static const QRegularExpression integer(QStringLiteral("\\bINTEGER\\b"));
    static const QRegularExpression real(QStringLiteral("\\bREAL\\b"));
    // The lazy [^,]* keeps the match inside one column definition, so COLLATE NOCASE pairs only
    // with the TEXT of its own column.
    static const QRegularExpression nocase(QStringLiteral("\\bTEXT\\b([^,]*?)\\s*COLLATE NOCASE"));
    QString out = sqliteDefinition;
    // The row-id rule runs first, so its INTEGER has already become BIGSERIAL before the general
    // INTEGER rule sees the text.
    out.replace(rowId, QStringLiteral("id BIGSERIAL PRIMARY KEY"));
    out.replace(integer, QStringLiteral("BIGINT"));
    out.replace(real, QStringLiteral("DOUBLE PRECISION"));
    // For example, " email TEXT NOT NULL UNIQUE COLLATE NOCASE" becomes " email CITEXT NOT NULL
    // UNIQUE": the capture keeps the words between the type and the collation.
    out.replace(nocase, QStringLiteral("CITEXT\\1"));
    return out;
}

bool Database::migrate(int from, QString* error)
{
    for (int version = from; version < kSchemaVersion; ++version) {
        // The index of the entry equals the version the store is at before the step.
        const Migration& step = kMigrations[version];
        // Each step runs in its own transaction and writes its new version inside it, so a failed
        // step leaves the store at the previous version and the next open resumes there. For
        // example, from version 1, steps V2 and V3 run and record 2, then 3.
        bool ok = transaction();
        // schema() turns the NOCASE column of version 1 into CITEXT, which needs this extension
        // before the tables are created.
        if (ok && version == 0 && m_kind == Kind::Postgres)
            ok = exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS citext"));
        for (size_t i = 0; ok && i < step.count; ++i)
            ok = exec(schema(QString::fromLatin1(step.statements[i])));
        if (m_kind == Kind::Sqlite)
            ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1));
        else
            ok = ok && exec(QStringLiteral("INSERT INTO schema_version(version) VALUES(?)"), {version + 1});
        ok = ok && commit();
        if (!ok) {
            *error = QStringLiteral("schema version %1: %2").arg(version + 1).arg(m_lastError);
            // *error is built before rollback(), because at a depth above 1 rollback() runs
            // statements that could replace m_lastError.
            rollback();
            return false;
        }
    }
    return true;
}

namespace {

// SQLite's primary result codes that say the store cannot take work now:
// BUSY, LOCKED, NOMEM, READONLY, IOERR, CORRUPT, FULL, CANTOPEN.
bool isSqliteStorageFailure(const QSqlError& error)
{
    bool ok = false;
    // The native code is SQLite's extended result code, whose low 8 bits are the primary code, so
    // an extended BUSY such as 261 counts as 5. An empty or non-numeric code makes toInt() fail,
    // and the result is false.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok &&
           (code == 5 || code == 6 || code == 7 || code == 8 || code == 10 || code == 11 || code == 13 || code == 14);
}

// PostgreSQL's SQLSTATE classes that say the same: connection (08),
// resources (53), a lock not available (55), operator intervention such as a
// shut-down (57), system (58), internal (XX). Serialisation failures and
// deadlocks (40) are another matter: the request may simply run again.
bool isPostgresStorageFailure(const QString& state)
{
    static const QStringList classes = {QStringLiteral("08"), QStringLiteral("53"), QStringLiteral("55"),
                                        QStringLiteral("57"), QStringLiteral("58"), QStringLiteral("XX")};
    // Only the two-character class of the five-character SQLSTATE is compared; for example,
    // "53100" falls in class 53.
    return classes.contains(state.left(2));
}

QVariantMap rowOf(const QSqlQuery& query)
{
    // The keys are column names. When columns share a name, only the last value survives in the
    // map, so queries use AS to give distinct names.
    QVariantMap row;
    const QSqlRecord rec = query.record();
    for (int i = 0; i < rec.count(); ++i)
        row.insert(rec.fieldName(i), query.value(i));
    return row;
}

} // namespace

// Returns the executed query, positioned before its first row, or nullptr after noteFailure().
// Callers read the rows and then finish() the query.
QSqlQuery* Database::run(const QString& sql, const QVariantList& binds)
{
    // PostgreSQL prepares only queries and data changes; the rest (schema,
    // settings, savepoints) runs as it stands, and never with values.
    static const QRegularExpression preparable(QStringLiteral("^\\s*(SELECT|INSERT|UPDATE|DELETE|WITH|VALUES)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Statements of this kind carry no values and can change from call to call (SAVEPOINT levelN),
    // so they are not cached. m_direct replaces the previous direct query, so the pointer returned
    // here is valid only until the next direct statement.
    if (m_kind == Kind::Postgres && binds.isEmpty() && !preparable.match(sql).hasMatch()) {
        m_direct = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        if (!m_direct->exec(sql)) {
            noteFailure(m_direct->lastError());
            qWarning("sql exec failed: %s", qPrintable(m_lastError));
            return nullptr;
        }
        return m_direct.get();
    }
    // The cache is keyed by the exact SQL text. The same text reuses one prepared statement with
    // new values; texts that differ only in spacing are prepared separately.
    QSqlQuery* query = m_statements.value(sql);
    if (!query) {
        auto fresh = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        // Forward-only results are enough for the next() loops of the callers, and Qt then need
        // not keep rows already read.
        fresh->setForwardOnly(true);
        if (!fresh->prepare(sql)) {
            noteFailure(fresh->lastError());
            qWarning("sql prepare failed: %s", qPrintable(m_lastError));
            return nullptr;
        }
        // Only a statement that prepared successfully enters the cache, so a failed prepare is
        // tried again on the next call.
        query = fresh.release();
        m_statements.insert(sql, query);
    }
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& value = binds.at(i);
        // Flags live in integer columns; PostgreSQL takes no boolean there.
        if (m_kind == Kind::Postgres && value.typeId() == QMetaType::Bool)
            query->bindValue(i, int(value.toBool()));
        else
            query->bindValue(i, value);
    }
    if (!query->exec()) {
        noteFailure(query->lastError());
        qWarning("sql exec failed: %s", qPrintable(m_lastError));
        // finish() releases the failed execution so that the cached statement can run again.
        query->finish();
        return nullptr;
    }
    return query;
}

bool Database::exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery* query = run(sql, binds);
    if (!query)
        return false;
    // The count is read before finish() and stays available through lastChanges() until the next
    // exec() or insert().
    m_lastChanges = query->numRowsAffected();
    query->finish();
    return true;
}

qint64 Database::insert(const QString& sql, const QVariantList& binds)
{
    // PostgreSQL keeps no last row id: the statement hands it back.
    const bool returning = m_kind == Kind::Postgres;
    // The appended RETURNING changes the text, so the PostgreSQL form is cached under its own key.
    // The text must end where a RETURNING clause can follow, with no semicolon.
    QSqlQuery* query = run(returning ? sql + QStringLiteral(" RETURNING id") : sql, binds);
    if (!query)
        return -1;
    m_lastChanges = query->numRowsAffected();
    qint64 id = -1;
    // If no row comes back the result is -1, the same value as a failure.
    if (returning)
        id = query->next() ? query->value(0).toLongLong() : -1;
    else
        id = query->lastInsertId().toLongLong();
    query->finish();
    return id;
}

void Database::noteFailure(const QSqlError& error)
{
    // The counter never resets, so callers compare it before and after a piece of work.
    ++m_failures;
    m_lastError = error.text().simplified();
    if (m_kind == Kind::Sqlite) {
        m_storageFailed = m_storageFailed || isSqliteStorageFailure(error);
        return;
    }
    // Whatever the server itself refuses carries a SQLSTATE; a failure
    // without one comes from a connection that is gone.
    const QString state = error.nativeErrorCode();
    // For example, "57P01" (an administrator shutdown) marks the connection as lost, while "23505"
    // sets none of the flags below.
    const bool lost = error.type() == QSqlError::ConnectionError || state.isEmpty() ||
                      state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    // The flags are ORed in, so a later success does not hide them. They stay set until cleared,
    // or until connect() resets them.
    m_connectionLost = m_connectionLost || lost;
    m_conflicted = m_conflicted || state.startsWith(QLatin1String("40"));
    m_storageFailed = m_storageFailed || lost || isPostgresStorageFailure(state);
}

// A failed statement and a query with no rows both give nullopt; failures() or lastError() tell
// the two apart. Only the first row is read.
std::optional<QVariantMap> Database::one(const QString& sql, const QVariantList& binds)
{
    QSqlQuery* query = run(sql, binds);
    if (!query)
        return std::nullopt;
    std::optional<QVariantMap> row;
    if (query->next())
        row = rowOf(*query);
    // A statement left open would hold its read snapshot.
    query->finish();
    return row;
}

// A failure gives an empty list, the same as an empty result.
QList<QVariantMap> Database::all(const QString& sql, const QVariantList& binds)
{
    QList<QVariantMap> rows;
    QSqlQuery* query = run(sql, binds);
    if (!query)
        return rows;
    while (query->next())
        rows.append(rowOf(*query));
    query->finish();
    return rows;
}

bool Database::transaction()
{
    // At depth n above 0 there is a real transaction plus savepoints level1 to level(n-1). For
    // example, the first call begins a transaction and sets depth 1; the second runs SAVEPOINT
    // level1 and sets depth 2.
    if (m_depth > 0) {
        if (!exec(QStringLiteral("SAVEPOINT level%1").arg(m_depth)))
            return false;
        ++m_depth;
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction()) {
        noteFailure(db.lastError());
        return false;
    }
    m_depth = 1;
    return true;
}

bool Database::commit()
{
    // The innermost savepoint is named level(depth-1). At depth 2, RELEASE level1 folds its work
    // into the outer transaction and the depth returns to 1; nothing becomes durable until the
    // commit at depth 1.
    if (m_depth > 1) {
        if (!exec(QStringLiteral("RELEASE level%1").arg(m_depth - 1)))
            return false;
        --m_depth;
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.commit()) {
        noteFailure(db.lastError());
        return false;
    }
    m_depth = 0;
    return true;
}

void Database::rollback()
{
    // ROLLBACK TO undoes the savepoint's work but leaves the savepoint open, so it is released as
    // well. The outer transaction keeps the work done before the savepoint.
    if (m_depth > 1) {
        const QString name = QStringLiteral("level%1").arg(m_depth - 1);
        exec(QStringLiteral("ROLLBACK TO ") + name);
        exec(QStringLiteral("RELEASE ") + name);
        --m_depth;
        return;
    }
    // The result of the outermost rollback is not checked; the depth goes to 0 either way.
    QSqlDatabase::database(m_connectionName, false).rollback();
    m_depth = 0;
}
