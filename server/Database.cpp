#include "Database.h"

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

struct Migration {
    const char* const* statements;
    size_t count;
};

// Entry i brings a store from version i to version i + 1.
const Migration kMigrations[] = {
    {kSchemaV1, std::size(kSchemaV1)},
    {kSchemaV2, std::size(kSchemaV2)},
};
const int kSchemaVersion = int(std::size(kMigrations));

} // namespace

Database::Database() : m_connectionName(QStringLiteral("veltra-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Database::~Database()
{
    close();
}

void Database::close()
{
    qDeleteAll(m_statements);
    m_statements.clear();
    m_depth = 0;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::open(const QString& path, QString* error)
{
    close();
    m_path = path;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // Every commit reaches the disk before its requests are answered; the
    // cost is shared by all the requests of a batch.
    exec(QStringLiteral("PRAGMA synchronous=FULL"));
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    exec(QStringLiteral("PRAGMA busy_timeout=5000"));

    const auto version = one(QStringLiteral("PRAGMA user_version"));
    const int current = version ? version->value(QStringLiteral("user_version")).toInt() : -1;
    if (current == kSchemaVersion)
        return true;
    if (current < 0 || current > kSchemaVersion) {
        *error = QStringLiteral("unsupported database schema version %1").arg(current);
        return false;
    }
    if (!migrate(current, error))
        return false;
    m_created = current == 0;
    return true;
}

bool Database::migrate(int from, QString* error)
{
    for (int version = from; version < kSchemaVersion; ++version) {
        const Migration& step = kMigrations[version];
        bool ok = transaction();
        for (size_t i = 0; ok && i < step.count; ++i)
            ok = exec(QString::fromLatin1(step.statements[i]));
        ok = ok && exec(QStringLiteral("PRAGMA user_version=%1").arg(version + 1)) && commit();
        if (!ok) {
            *error = QStringLiteral("schema version %1: %2").arg(version + 1).arg(m_lastError);
            rollback();
            return false;
        }
    }
    return true;
}

namespace {

// SQLite's primary result codes that say the store cannot take work now:
// BUSY, LOCKED, NOMEM, READONLY, IOERR, CORRUPT, FULL, CANTOPEN.
bool isStorageFailure(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok &&
           (code == 5 || code == 6 || code == 7 || code == 8 || code == 10 || code == 11 || code == 13 || code == 14);
}

QVariantMap rowOf(const QSqlQuery& query)
{
    QVariantMap row;
    const QSqlRecord rec = query.record();
    for (int i = 0; i < rec.count(); ++i)
        row.insert(rec.fieldName(i), query.value(i));
    return row;
}

} // namespace

QSqlQuery* Database::run(const QString& sql, const QVariantList& binds)
{
    QSqlQuery* query = m_statements.value(sql);
    if (!query) {
        auto fresh = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        fresh->setForwardOnly(true);
        if (!fresh->prepare(sql)) {
            m_lastError = fresh->lastError().text();
            qWarning("sql prepare failed: %s", qPrintable(m_lastError));
            return nullptr;
        }
        query = fresh.release();
        m_statements.insert(sql, query);
    }
    for (int i = 0; i < binds.size(); ++i)
        query->bindValue(i, binds.at(i));
    if (!query->exec()) {
        m_lastError = query->lastError().text();
        m_storageFailed = m_storageFailed || isStorageFailure(query->lastError());
        qWarning("sql exec failed: %s", qPrintable(m_lastError));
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
    m_lastChanges = query->numRowsAffected();
    query->finish();
    return true;
}

qint64 Database::insert(const QString& sql, const QVariantList& binds)
{
    QSqlQuery* query = run(sql, binds);
    if (!query)
        return -1;
    m_lastChanges = query->numRowsAffected();
    const qint64 id = query->lastInsertId().toLongLong();
    query->finish();
    return id;
}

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
    if (m_depth > 0) {
        if (!exec(QStringLiteral("SAVEPOINT level%1").arg(m_depth)))
            return false;
        ++m_depth;
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    m_depth = 1;
    return true;
}

bool Database::commit()
{
    if (m_depth > 1) {
        if (!exec(QStringLiteral("RELEASE level%1").arg(m_depth - 1)))
            return false;
        --m_depth;
        return true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        return false;
    }
    m_depth = 0;
    return true;
}

void Database::rollback()
{
    if (m_depth > 1) {
        const QString name = QStringLiteral("level%1").arg(m_depth - 1);
        exec(QStringLiteral("ROLLBACK TO ") + name);
        exec(QStringLiteral("RELEASE ") + name);
        --m_depth;
        return;
    }
    QSqlDatabase::database(m_connectionName, false).rollback();
    m_depth = 0;
}
