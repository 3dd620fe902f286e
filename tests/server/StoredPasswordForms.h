#pragma once

// Sign-in against each form a stored password can take, shared by the
// SQLite and the PostgreSQL server tests: the row is written straight into
// the store, the server is asked, and the row is read back.
#include "../support/TestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace storedpassword {

inline const QString kPassword = QStringLiteral("Motdepasse-Ancien-7");
// Today's cost, as every new hash must carry it.
inline const QString kCurrentPrefix = QStringLiteral("$argon2id$v=19$m=19456,t=2,p=1$");

// Columns: the stored hash, salt and rounds; the password tried; the answer;
// whether the row must then hold a new Argon2id hash; whether the server
// must write a record that the stored form is unreadable.
inline void addRows()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("rehashed");
    QTest::addColumn<bool>("record");
    // An empty salt, not NULL, as the server stores it beside a PHC string.
    const QString noSalt = QStringLiteral("");

    // Made with the reference Argon2 implementation and Python's hashlib,
    // not with the server's code.
    const QString argon2 = QStringLiteral(
        "$argon2id$v=19$m=19456,t=2,p=1$dmVsdHJhLWZpeHR1cmUtMQ$biGPjGA7ZMnDBC9qaU10cXjb89QdbgUbe84WS/ikDtA");
    const QString cheaper = QStringLiteral(
        "$argon2id$v=19$m=4096,t=1,p=1$dmVsdHJhLWZpeHR1cmUtMQ$zMrhlOAKu/1ZlK6/bnPu7q7DM9mQ0Ekg6LnEJMZUAsQ");
    const QString pbkdf2 = QStringLiteral("06f6aebc130b1925316759eda7347fbb7db7bca24d4948f4a39d4a4ea4e66f6f");
    const QString pbkdf2Salt = QStringLiteral("00112233445566778899aabbccddeeff");
    const QString wrong = QStringLiteral("Motdepasse-Ancien-8");

    QTest::addRow("argon2id") << argon2 << noSalt << 0 << kPassword << 200 << false << false;
    QTest::addRow("argon2id, wrong password") << argon2 << noSalt << 0 << wrong << 401 << false << false;
    QTest::addRow("argon2id below today's cost") << cheaper << noSalt << 0 << kPassword << 200 << true << false;
    QTest::addRow("pbkdf2") << pbkdf2 << pbkdf2Salt << 1000 << kPassword << 200 << true << false;
    QTest::addRow("pbkdf2, wrong password") << pbkdf2 << pbkdf2Salt << 1000 << wrong << 401 << false << false;
    QTest::addRow("argon2id asking for 4 GiB")
        << QString(argon2).replace(QStringLiteral("m=19456"), QStringLiteral("m=4194304")) << noSalt << 0 << kPassword
        << 401 << false << true;
    QTest::addRow("argon2id cut short") << argon2.left(40) << noSalt << 0 << kPassword << 401 << false << true;
    QTest::addRow("pbkdf2 not hex") << QString(pbkdf2).replace(0, 2, QStringLiteral("zz")) << pbkdf2Salt << 1000
                                    << kPassword << 401 << false << true;
    QTest::addRow("pbkdf2 without rounds") << pbkdf2 << pbkdf2Salt << 0 << kPassword << 401 << false << true;
}

inline QVariantMap storedRow(QSqlDatabase db, const QString& email)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT password_hash, password_salt, password_iterations FROM users WHERE email = ?"));
    q.addBindValue(email);
    if (!q.exec() || !q.next())
        return {};
    return {{QStringLiteral("hash"), q.value(0).toString()},
            {QStringLiteral("salt"), q.value(1).toString()},
            {QStringLiteral("iterations"), q.value(2).toInt()}};
}

inline void isCurrentForm(const QVariantMap& row)
{
    QVERIFY2(row.value(QStringLiteral("hash")).toString().startsWith(kCurrentPrefix),
             qPrintable(row.value(QStringLiteral("hash")).toString()));
    QCOMPARE(row.value(QStringLiteral("salt")).toString(), QString());
    QCOMPARE(row.value(QStringLiteral("iterations")).toInt(), 0);
}

// One row of addRows() against a running server and its store.
inline void signIn(TestServer& server, QSqlDatabase db)
{
    QFETCH(QString, hash);
    QFETCH(QString, salt);
    QFETCH(int, iterations);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(bool, rehashed);
    QFETCH(bool, record);

    const QString email =
        QStringLiteral("forme-%1@veltra.example")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO users(email, name, password_hash, password_salt, "
                                  "password_iterations, tokens, proctoring_key) VALUES(?,?,?,?,?,0,?)"));
    for (const QVariant& v : QVariantList{email, QStringLiteral("Candidat ancien"), hash, salt, iterations,
                                          QStringLiteral("00112233445566778899aabbccddeeff")})
        insert.addBindValue(v);
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));

    const QByteArray line = "the stored password of account";
    const qsizetype recordsBefore = server.serverOutput().count(line);
    const auto signIn = [&](const QString& with) {
        int answer = 0;
        server.call(QStringLiteral("POST"), QStringLiteral("auth/login"),
                    {{QStringLiteral("email"), email}, {QStringLiteral("password"), with}}, {}, &answer);
        return answer;
    };
    QCOMPARE(signIn(password), status);

    const QVariantMap after = storedRow(db, email);
    if (rehashed) {
        isCurrentForm(after);
        if (QTest::currentTestFailed())
            return;
        // The new hash is the one that now lets the candidate in.
        QCOMPARE(signIn(password), 200);
        QCOMPARE(storedRow(db, email), after);
    } else {
        QCOMPARE(after.value(QStringLiteral("hash")).toString(), hash);
    }
    if (record)
        QTRY_VERIFY2(server.serverOutput().count(line) > recordsBefore, server.serverOutput().right(2000).constData());
    // Still serving after whatever it was given.
    int version = 0;
    server.call(QStringLiteral("GET"), QStringLiteral("app/version"), {}, {}, &version);
    QCOMPARE(version, 200);
}

} // namespace storedpassword
