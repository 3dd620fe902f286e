/*
 * Tests the JSON line logger end to end through its static API, by reading back the file it writes
 * and by spying on its logWritten signal. The path is fixed once in initTestCase. Before each
 * test, init() restores the size limits and empties the active file and its numbered siblings, so
 * each test sees only its own records. The tests cover record shape and key order, masking of
 * secret values, level filtering, size-based rotation, runtime config merging, whole lines under
 * concurrent writers, and recovery after the log directory becomes unusable.
 */
#include "core/JsonLogger.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <limits>
#include <vector>

class TestJsonLogger : public QObject {
    Q_OBJECT
private:
    // Set once from JsonLogger::filePath(); every test reads, pads or rotates this file and its
    // ".N" siblings.
    QString m_path;

    // The limits are applied before truncating because applyRuntimeConfig itself logs a
    // runtimeConfigApplied record (see runtimeConfigIgnoresZeroes), and that record is then wiped
    // with the rest. Restoring 1 MiB also keeps a tiny maxBytes left by a rotation test from
    // rotating on the next write.
    void resetFile()
    {
        LoggerConfig config;
        config.maxBytes = 1048576;
        config.maxFiles = 5;
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        // The logger appends, so truncating its open file gives a clean slate.
        QFile::resize(m_path, 0);
        // Removing up to ".6", one past maxFiles, clears any file a rotation test created or
        // checked for.
        for (int i = 1; i <= 6; ++i)
            QFile::remove(QStringLiteral("%1.%2").arg(m_path).arg(i));
    }

    // Keeps file order, so first() is the oldest matching record and last() the newest.
    QList<QJsonObject> recordsWith(const QString& event)
    {
        QList<QJsonObject> out;
        for (const QJsonObject& r : testenv::readLogRecords()) {
            if (r.value(QStringLiteral("evt")).toString() == event)
                out << r;
        }
        return out;
    }

private slots:
    // User data is isolated before the organisation and application names are set, so the log path
    // built from them lands in the test area. The path check relies on the application name
    // appearing in it.
    void initTestCase()
    {
        testenv::isolateUserData();
        QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
        QCoreApplication::setApplicationName(QStringLiteral("Veltra Exam Client"));
        LoggerConfig config;
        config.consoleEcho = false;
        JsonLogger::init(config);
        m_path = JsonLogger::filePath();
        QVERIFY(m_path.endsWith(QStringLiteral("/veltra.json.log")));
        QVERIFY(m_path.contains(QStringLiteral("Veltra Exam Client")));
        const auto init = recordsWith(QStringLiteral("init"));
        // Exactly one init record shows init() logged once and the file was fresh at start.
        QCOMPARE(init.size(), 1);
        QCOMPARE(init.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("version")).toString(),
                 QStringLiteral("10.4.4"));
    }

    // QtTest calls this before every test function and before every data row of masking.
    void init() { resetFile(); }

    void minimalRecordShape()
    {
        JsonLogger::info(QStringLiteral("ui"), QStringLiteral("bare"));
        const QByteArray text = testenv::readLogText();
        const QList<QByteArray> lines = text.split('\n');
        QByteArray line;
        for (const QByteArray& l : lines) {
            // Keeps the last matching line, so any earlier record with the same event cannot be
            // picked.
            if (l.contains("\"evt\":\"bare\""))
                line = l;
        }
        // Compact, keys in byte order, only the four mandatory keys.
        const QRegularExpression shape(QStringLiteral("^\\{\"comp\":\"ui\",\"evt\":\"bare\",\"lvl\":\"INFO\",\"ts\":"
                                                      "\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\"\\}$"));
        // The pattern pins the timestamp to UTC with exactly three millisecond digits and forbids
        // any extra key.
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }

    void fullRecordKeyOrder()
    {
        // The data keys are given as b then a; the expected line shows them sorted inside data as
        // well as at top level.
        JsonLogger::warn(QStringLiteral("net"), QStringLiteral("full"),
                         {{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}}, QStringLiteral("corr-1"));
        const QByteArray text = testenv::readLogText();
        const int at = text.indexOf("\"evt\":\"full\"");
        // Greater than zero, not just found: a record starts with {"comp", so "evt" can never sit
        // at offset 0.
        QVERIFY(at > 0);
        // Cuts out the single line holding the event. If no newline precedes it, lastIndexOf gives
        // -1 and the start becomes 0; the length runs up to the next newline.
        const QByteArray line =
            text.mid(text.lastIndexOf('\n', at) + 1, text.indexOf('\n', at) - text.lastIndexOf('\n', at) - 1);
        QVERIFY2(line.startsWith("{\"comp\":\"net\",\"corr\":\"corr-1\",\"data\":{\"a\":2,\"b\":1},\"evt\":\"full\","
                                 "\"lvl\":\"WARN\",\"ts\":"),
                 line.constData());
    }

    void masking_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addRow("nested secrets, null kept")
            << QJsonObject{{QStringLiteral("password"), QStringLiteral("hunter2")},
                           {QStringLiteral("inner"),
                            QJsonObject{{QStringLiteral("token"), 42}, {QStringLiteral("x"), 1}}},
                           {QStringLiteral("jwt"), QJsonValue::Null}}
            << QJsonObject{{QStringLiteral("password"), QStringLiteral("***")},
                           {QStringLiteral("inner"),
                            QJsonObject{{QStringLiteral("token"), QStringLiteral("***")}, {QStringLiteral("x"), 1}}},
                           {QStringLiteral("jwt"), QJsonValue::Null}};
        QTest::addRow("secrets inside arrays")
            << QJsonObject{{QStringLiteral("list"),
                            QJsonArray{QJsonObject{{QStringLiteral("proctoringKey"), QStringLiteral("k")}}}}}
            << QJsonObject{{QStringLiteral("list"),
                            QJsonArray{QJsonObject{{QStringLiteral("proctoringKey"), QStringLiteral("***")}}}}};
        // Only the three-segment token is replaced, keeping its first three characters; the words
        // around it survive.
        QTest::addRow("jwt inside a string")
            << QJsonObject{{QStringLiteral("raw"), QStringLiteral("Bearer eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl done")}}
            << QJsonObject{{QStringLiteral("raw"), QStringLiteral("Bearer eyJ*** done")}};
        // The masked form is rewritten without the spaces around the colon, so matching tolerates
        // whitespace but the output is compact.
        QTest::addRow("serialised pair inside a string")
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("{\"access_token\" : \"abc\",\"user\":\"u\"}")}}
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("{\"access_token\":\"***\",\"user\":\"u\"}")}};
        QTest::addRow("exam session tokens, as members and inside a body")
            << QJsonObject{{QStringLiteral("sessionToken"), QStringLiteral("s3cr3t-session")},
                           {QStringLiteral("data"),
                            QJsonObject{{QStringLiteral("session_token"), QStringLiteral("s2")}}},
                           {QStringLiteral("body"), QStringLiteral("{\"sessionToken\":\"s3cr3t\",\"qcmId\":\"2\"}")}}
            << QJsonObject{
                   {QStringLiteral("sessionToken"), QStringLiteral("***")},
                   {QStringLiteral("data"), QJsonObject{{QStringLiteral("session_token"), QStringLiteral("***")}}},
                   {QStringLiteral("body"), QStringLiteral("{\"sessionToken\":\"***\",\"qcmId\":\"2\"}")}};
        // A serialised body with this key must come back byte for byte unchanged.
        QTest::addRow("object-only keys are not masked in strings")
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("{\"tokenCandidate\":\"abc\"}")}}
            << QJsonObject{{QStringLiteral("body"), QStringLiteral("{\"tokenCandidate\":\"abc\"}")}};
        // Matching is case-sensitive, and numbers and booleans pass through untouched.
        QTest::addRow("keys are case-sensitive, scalars untouched")
            << QJsonObject{{QStringLiteral("Token"), QStringLiteral("visible")},
                           {QStringLiteral("n"), 3.5},
                           {QStringLiteral("b"), true}}
            << QJsonObject{{QStringLiteral("Token"), QStringLiteral("visible")},
                           {QStringLiteral("n"), 3.5},
                           {QStringLiteral("b"), true}};
    }
    void masking()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, expected);
        // redact is checked on its own first, so a failure here is separated from the write path.
        QCOMPARE(JsonLogger::redact(input).toObject(), expected);
        // And what reaches the file and the signal is the masked form.
        QSignalSpy spy(JsonLogger::instance(), &JsonLogger::logWritten);
        JsonLogger::info(QStringLiteral("test"), QStringLiteral("masked"), input);
        QCOMPARE(spy.size(), 1);
        // Argument 3 of logWritten carries the data object, which must already be masked.
        QCOMPARE(spy.first().at(3).toJsonObject(), expected);
        const auto written = recordsWith(QStringLiteral("masked"));
        QCOMPARE(written.last().value(QStringLiteral("data")).toObject(), expected);
    }

    void levelsAndDebugFiltering()
    {
        QSignalSpy spy(JsonLogger::instance(), &JsonLogger::logWritten);
        // Debug records are dropped while disabled, but security and out-of-range levels are still
        // written.
        JsonLogger::setDebugEnabled(false);
        JsonLogger::debug(QStringLiteral("t"), QStringLiteral("hiddenDebug"));
        JsonLogger::security(QStringLiteral("shownSecurity"));
        // Level 9 is not a known level; the record below shows it written as INFO, not dropped.
        JsonLogger::log(9, QStringLiteral("t"), QStringLiteral("oddLevel"));
        JsonLogger::setDebugEnabled(true);
        JsonLogger::debug(QStringLiteral("t"), QStringLiteral("shownDebug"));
        // Three: shownSecurity, oddLevel and shownDebug. The hidden debug call emits no signal
        // either.
        QCOMPARE(spy.size(), 3);
        QVERIFY(recordsWith(QStringLiteral("hiddenDebug")).isEmpty());
        QCOMPARE(recordsWith(QStringLiteral("shownSecurity")).first().value(QStringLiteral("comp")).toString(),
                 QStringLiteral("security"));
        QCOMPARE(recordsWith(QStringLiteral("shownSecurity")).first().value(QStringLiteral("lvl")).toString(),
                 QStringLiteral("SECURITY"));
        QCOMPARE(recordsWith(QStringLiteral("oddLevel")).first().value(QStringLiteral("lvl")).toString(),
                 QStringLiteral("INFO"));
        QCOMPARE(recordsWith(QStringLiteral("shownDebug")).first().value(QStringLiteral("lvl")).toString(),
                 QStringLiteral("DEBUG"));
    }

    // Checks that rotation fires when the file is already at maxBytes, before writing, not after
    // the write overshoots.
    void rotationAtExactlyMaxBytes()
    {
        LoggerConfig config;
        config.maxBytes = 4096;
        config.maxFiles = 5;
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        // Pad the active file to exactly the threshold: the next write must rotate first.
        {
            QFile f(m_path);
            const qint64 have = QFileInfo(m_path).size();
            QVERIFY(f.open(QIODevice::Append));
            // Fills up to the threshold counting the newline. For example, if the
            // runtimeConfigApplied record left 150 bytes, 3945 x's plus '\n' add 3946, giving
            // 4096. This assumes have is below 4096.
            f.write(QByteArray(int(4096 - have - 1), 'x') + '\n');
        }
        QCOMPARE(QFileInfo(m_path).size(), 4096);
        JsonLogger::info(QStringLiteral("t"), QStringLiteral("afterThreshold"));
        // ".1" holding exactly 4096 bytes proves the padded file moved whole, and the new record
        // went to a fresh file.
        QCOMPARE(QFileInfo(m_path + QStringLiteral(".1")).size(), 4096);
        const QList<QJsonObject> records = testenv::readLogRecords();
        // The fresh active file holds only the new record.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("evt")).toString(), QStringLiteral("afterThreshold"));
    }

    void rotationKeepsMaxFiles()
    {
        LoggerConfig config;
        // A 10-byte limit means the runtimeConfigApplied record already exceeds it, so the next
        // write rotates.
        config.maxBytes = 10;
        config.maxFiles = 5;
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        // Each sibling holds its own index as text, so the shift can be traced: 4 moves to .5, 1
        // to .2, and the old .5 is dropped.
        for (int i = 1; i <= 5; ++i) {
            QFile f(QStringLiteral("%1.%2").arg(m_path).arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
        }
        JsonLogger::info(QStringLiteral("t"), QStringLiteral("rotateAgain"));
        QVERIFY(!QFile::exists(m_path + QStringLiteral(".6")));
        // The oldest (5) is gone; 4 moved to 5, 1 moved to 2.
        QFile five(m_path + QStringLiteral(".5"));
        QVERIFY(five.open(QIODevice::ReadOnly));
        QCOMPARE(five.readAll(), QByteArray("4"));
        QFile two(m_path + QStringLiteral(".2"));
        QVERIFY(two.open(QIODevice::ReadOnly));
        QCOMPARE(two.readAll(), QByteArray("1"));
        // The former active file, holding the config record, becomes ".1".
        QVERIFY(QFileInfo(m_path + QStringLiteral(".1")).size() > 0);
    }

    // Found by fuzz_config_ini: with maxFiles 2147483647 every rotation walked
    // two billion suffixes under the lock. Only the files present move now,
    // as they did before: gaps stay gaps.
    void rotationWithHugeMaxFilesMovesWhatExists()
    {
        LoggerConfig config;
        config.maxBytes = 10;
        config.maxFiles = std::numeric_limits<int>::max();
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        // Suffix 3 is left out to check that a gap stays a gap: 1 goes to .2, 2 to .3, 4 to .5,
        // and .4 ends up missing.
        for (const int i : {1, 2, 4}) {
            QFile f(QStringLiteral("%1.%2").arg(m_path).arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
        }
        JsonLogger::info(QStringLiteral("t"), QStringLiteral("rotateHuge"));
        // "(missing)" marks a file that cannot be opened, so absence compares like any content.
        const auto content = [this](int i) {
            QFile f(QStringLiteral("%1.%2").arg(m_path).arg(i));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
        };
        // The former active file, with the runtimeConfigApplied record written above, is the new
        // ".1".
        QVERIFY(content(1).contains("runtimeConfigApplied"));
        QCOMPARE(content(2), QByteArray("1"));
        QCOMPARE(content(3), QByteArray("2"));
        QCOMPARE(content(4), QByteArray("(missing)"));
        QCOMPARE(content(5), QByteArray("4"));
        QCOMPARE(recordsWith(QStringLiteral("rotateHuge")).size(), 1);
        QFile::remove(m_path + QStringLiteral(".5"));
    }

    void runtimeConfigIgnoresZeroes()
    {
        LoggerConfig config;
        config.maxBytes = 777;
        config.maxFiles = 3;
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        // Zero limits mean "keep the current value", while the flag false is applied as given.
        config.maxBytes = 0;
        config.maxFiles = 0;
        config.flushImmediate = false;
        JsonLogger::applyRuntimeConfig(config);
        const LoggerConfig now = JsonLogger::currentConfig();
        QCOMPARE(now.maxBytes, quint64(777));
        QCOMPARE(now.maxFiles, 3);
        QCOMPARE(now.flushImmediate, false);
        const auto applied = recordsWith(QStringLiteral("runtimeConfigApplied"));
        QVERIFY(!applied.isEmpty());
        // The last applied record reports the effective 777, not the zero passed in.
        QCOMPARE(applied.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("maxBytes")).toInt(),
                 777);
    }

    void manyThreadsWriteWholeLines()
    {
        LoggerConfig config;
        // 2000 lines of a little over 100 bytes each stay far below 64 MiB, so no rotation splits
        // the burst across files.
        config.maxBytes = 64 * 1024 * 1024;
        config.consoleEcho = false;
        JsonLogger::applyRuntimeConfig(config);
        constexpr int threads = 8;
        constexpr int perThread = 250;
        std::vector<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value, so each worker tags its records with its own index.
            workers.push_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    JsonLogger::info(QStringLiteral("thread"), QStringLiteral("burst"),
                                     {{QStringLiteral("t"), t},
                                      {QStringLiteral("i"), i},
                                      {QStringLiteral("pad"), QString(100, QLatin1Char('p'))}});
            }));
            workers.back()->start();
        }
        for (QThread* w : workers) {
            // Each worker is joined before deletion; a hang fails after 60 s instead of blocking
            // the run.
            QVERIFY(w->wait(60000));
            delete w;
        }
        const QList<QJsonObject> records = testenv::readLogRecords();
        int bursts = 0;
        for (const QJsonObject& r : records) {
            // This check assumes readLogRecords reports a line that fails to parse as a record
            // with an unparsable member, so an interleaved or torn line shows up here with its
            // text.
            QVERIFY2(!r.contains(QStringLiteral("unparsable")),
                     qPrintable(r.value(QStringLiteral("unparsable")).toString()));
            if (r.value(QStringLiteral("evt")).toString() == QStringLiteral("burst"))
                ++bursts;
        }
        // Every record of every thread must arrive exactly once: 8 × 250 = 2000.
        QCOMPARE(bursts, threads * perThread);
    }

    void unwritableDirectoryLosesRecordsOnly()
    {
        // Point the logger at a path whose directory is gone: records are lost, calls return.
        const QString dir = QFileInfo(m_path).absolutePath();
        QVERIFY(QDir(dir).removeRecursively());
        QFile blocker(dir);
        // A regular file at the directory's path stops the logger from recreating the directory on
        // reopen.
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the directory was
        blocker.close();
        LoggerConfig config;
        config.consoleEcho = false;
        config.maxBytes = 10; // forces a close/reopen attempt
        JsonLogger::applyRuntimeConfig(config);
        QSignalSpy spy(JsonLogger::instance(), &JsonLogger::logWritten);
        for (int i = 0; i < 50; ++i)
            JsonLogger::info(QStringLiteral("t"), QStringLiteral("lost"));
        // logWritten fires for every record even when nothing reaches disk, and each call returns.
        QCOMPARE(spy.size(), 50);
        QVERIFY(QFile::remove(dir));
        QVERIFY(QDir().mkpath(dir));
        // Once the directory exists again, a later write reopens the file without a restart.
        JsonLogger::info(QStringLiteral("t"), QStringLiteral("backAgain"));
        QVERIFY(!recordsWith(QStringLiteral("backAgain")).isEmpty());
    }
};

// Runs the test class under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestJsonLogger)
#include "tst_jsonlogger.moc"
