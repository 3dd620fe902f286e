#include "Database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtDebug>

namespace {

const int kSchemaVersion = 1;

const char* const kSchema[] = {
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

} // namespace

Database::Database() : m_connectionName(QStringLiteral("veltra-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

Database::~Database()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool Database::open(const QString& path, QString* error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    exec(QStringLiteral("PRAGMA busy_timeout=5000"));

    const auto version = one(QStringLiteral("PRAGMA user_version"));
    const int current = version ? version->value(QStringLiteral("user_version")).toInt() : -1;
    if (current == kSchemaVersion)
        return true;
    if (current != 0) {
        *error = QStringLiteral("unsupported database schema version %1").arg(current);
        return false;
    }
    if (!createSchema()) {
        *error = m_lastError;
        return false;
    }
    m_created = true;
    return true;
}

bool Database::createSchema()
{
    if (!transaction())
        return false;
    for (const char* statement : kSchema) {
        if (!exec(QString::fromLatin1(statement))) {
            rollback();
            return false;
        }
    }
    if (!exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion))) {
        rollback();
        return false;
    }
    return commit();
}

namespace {

bool prepareAndRun(QSqlQuery& query, const QString& sql, const QVariantList& binds, QString* error)
{
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        qWarning("sql prepare failed: %s", qPrintable(*error));
        return false;
    }
    for (const QVariant& v : binds)
        query.addBindValue(v);
    if (!query.exec()) {
        *error = query.lastError().text();
        qWarning("sql exec failed: %s", qPrintable(*error));
        return false;
    }
    return true;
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

bool Database::exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!prepareAndRun(query, sql, binds, &m_lastError))
        return false;
    m_lastChanges = query.numRowsAffected();
    return true;
}

qint64 Database::insert(const QString& sql, const QVariantList& binds)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!prepareAndRun(query, sql, binds, &m_lastError))
        return -1;
    m_lastChanges = query.numRowsAffected();
    return query.lastInsertId().toLongLong();
}

std::optional<QVariantMap> Database::one(const QString& sql, const QVariantList& binds)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!prepareAndRun(query, sql, binds, &m_lastError) || !query.next())
        return std::nullopt;
    return rowOf(query);
}

QList<QVariantMap> Database::all(const QString& sql, const QVariantList& binds)
{
    QList<QVariantMap> rows;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    if (!prepareAndRun(query, sql, binds, &m_lastError))
        return rows;
    while (query.next())
        rows.append(rowOf(query));
    return rows;
}

bool Database::transaction()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    return true;
}

bool Database::commit()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        return false;
    }
    return true;
}

void Database::rollback()
{
    QSqlDatabase::database(m_connectionName, false).rollback();
}
