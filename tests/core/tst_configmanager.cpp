#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestConfigManager : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<testenv::LogCapture> m_log;

    QString writeIni(const QByteArray& content, const QString& name = QStringLiteral("config.ini"))
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(content);
        return path;
    }

    QStringList events() const { return m_log->eventNames(); }

private slots:
    void initTestCase()
    {
        testenv::isolateUserData();
        testenv::initQuietLogger();
        m_log = std::make_unique<testenv::LogCapture>(QStringLiteral("config"));
    }

    void init() { m_log->clear(); }

    void serverUrlNormalisation_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::addRow("host only") << "https://exam.example.org"
                                   << "https://exam.example.org/index.php";
        QTest::addRow("trailing slash") << " https://exam.example.org/api/ "
                                        << "https://exam.example.org/api/index.php";
        QTest::addRow("already index.php") << "https://exam.example.org/index.php"
                                           << "https://exam.example.org/index.php";
        QTest::addRow("capitals are not index.php") << "https://exam.example.org/INDEX.PHP"
                                                    << "https://exam.example.org/INDEX.PHP/index.php";
        QTest::addRow("empty selects the default") << "" << ConfigManager::defaultServerUrl();
        // Quoted so that the spaces survive the INI reader; blank is not an address.
        QTest::addRow("blank selects the default") << "\"   \"" << ConfigManager::defaultServerUrl();
    }
    void serverUrlNormalisation()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        // One file per row: QSettings caches by name, size and time stamp.
        const QString path = writeIni("[Server]\nurl=" + configured.toUtf8() + "\n",
                                      QStringLiteral("server-%1.ini").arg(QTest::currentDataTag()));
        ConfigManager manager(nullptr, path);
        QCOMPARE(manager.serverUrl(), expected);
    }

    void proctoringWhitelist_data()
    {
        const QString host = *ConfigManager::proctoringHostWhitelist().begin();
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("rejected");
        QTest::addRow("listed host gains slash") << "https://" + host + "/api"
                                                 << "https://" + host + "/api/" << false;
        QTest::addRow("host compared case-insensitively") << "https://" + host.toUpper() + "/"
                                                          << "https://" + host.toUpper() + "/" << false;
        QTest::addRow("unlisted host") << "https://evil.example.net/x" << ConfigManager::defaultProctoringUrl() << true;
        QTest::addRow("unparsable") << "::::" << ConfigManager::defaultProctoringUrl() << true;
        QTest::addRow("empty, no record") << "" << ConfigManager::defaultProctoringUrl() << false;
    }
    void proctoringWhitelist()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QFETCH(bool, rejected);
        const QString path = writeIni("[Proctoring]\nbaseUrl=" + configured.toUtf8() + "\n",
                                      QStringLiteral("proctoring-%1.ini").arg(QTest::currentDataTag()));
        ConfigManager manager(nullptr, path);
        QCOMPARE(manager.proctoringBaseUrl(), expected);
        QCOMPARE(events().contains(QStringLiteral("proctoringUrlRejected")), rejected);
        if (rejected) {
            const QJsonObject data = m_log->events(QStringLiteral("proctoringUrlRejected")).constFirst().data;
            QCOMPARE(data.value(QStringLiteral("reason")).toString(), QStringLiteral("hostNotWhitelisted"));
            QVERIFY(data.value(QStringLiteral("configured")).toString().endsWith(QLatin1Char('/')));
        }
    }

    void firstReadAndUnchangedReload()
    {
        const QString path = writeIni("[focusAlert]\nwarningThreshold=2\ndangerThreshold=5\n");
        ConfigManager manager(nullptr, path);
        // Values equal to the built-in ones make no change record at the first read.
        QCOMPARE(events(), (QStringList{QStringLiteral("serverUrlChanged"), QStringLiteral("proctoringChanged")}));
        m_log->clear();
        QSignalSpy reloaded(&manager, &ConfigManager::configReloaded);
        QSignalSpy server(&manager, &ConfigManager::serverUrlChanged);
        QSignalSpy thresholds(&manager, &ConfigManager::focusThresholdsChanged);
        manager.reload();
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(server.size(), 0);
        QCOMPARE(thresholds.size(), 0);
        QCOMPARE(events(), QStringList{QStringLiteral("serverUrlUnchanged")});
    }

    void changesEmitAndApply()
    {
        const QString path = writeIni("");
        ConfigManager manager(nullptr, path);
        QStringList order;
        connect(&manager, &ConfigManager::configReloaded, this, [&]() { order << QStringLiteral("reloaded"); });
        connect(&manager, &ConfigManager::serverUrlChanged, this, [&]() { order << QStringLiteral("server"); });
        connect(&manager, &ConfigManager::focusThresholdsChanged, this,
                [&](int warning, int danger) { order << QStringLiteral("thresholds %1/%2").arg(warning).arg(danger); });
        connect(&manager, &ConfigManager::loggingDebugChanged, this, [&]() { order << QStringLiteral("debug"); });
        connect(&manager, &ConfigManager::loggingRuntimeChanged, this, [&]() { order << QStringLiteral("runtime"); });
        writeIni("[Server]\nurl=https://other.example.org\n[focusAlert]\nwarningThreshold=3\n"
                 "[logging]\nenableDebug=true\nmaxBytes=2048\n");
        testenv::LogCapture all;
        m_log->clear();
        manager.reload();
        // The reload is announced first, then each change.
        QCOMPARE(order,
                 (QStringList{QStringLiteral("reloaded"), QStringLiteral("server"), QStringLiteral("thresholds 3/5"),
                              QStringLiteral("debug"), QStringLiteral("runtime")}));
        QCOMPARE(JsonLogger::currentConfig().maxBytes, quint64(2048));
        // The manager's record comes before the logger's own confirmation.
        const QStringList evts = events();
        QVERIFY(evts.indexOf(QStringLiteral("loggingRuntimeChanged")) >= 0);
        QVERIFY(evts.indexOf(QStringLiteral("focusThresholdsChanged")) <
                evts.indexOf(QStringLiteral("loggingRuntimeChanged")));
        const QStringList allEvents = all.eventNames();
        const qsizetype changed = allEvents.indexOf(QStringLiteral("loggingRuntimeChanged"));
        QVERIFY(changed >= 0);
        QVERIFY(allEvents.indexOf(QStringLiteral("runtimeConfigApplied"), changed) > changed);
        QCOMPARE(all.last(QStringLiteral("runtimeConfigApplied")).component, QStringLiteral("logger"));
        writeIni("");
        manager.reload();
    }

    // A shipped build accepts only its own exam API hosts over https; the
    // empty list (development) accepts any address.
    void allowedServerHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("refusal");
        const QStringList hosts{QStringLiteral("exam.veltra.example"), QStringLiteral("api.veltra.example")};
        QTest::addRow("listed host") << "https://exam.veltra.example/index.php" << hosts << "";
        QTest::addRow("listed host, capitals") << "https://EXAM.veltra.example/x/index.php" << hosts << "";
        QTest::addRow("local proxy") << "https://127.0.0.1:8443/index.php" << hosts << "hostNotAllowed";
        QTest::addRow("look-alike host") << "https://exam.veltra.example.evil.net/index.php" << hosts
                                         << "hostNotAllowed";
        QTest::addRow("listed host over http") << "http://exam.veltra.example/index.php" << hosts << "notHttps";
        QTest::addRow("not an address") << "exam.veltra.example/index.php" << hosts << "notHttps";
        QTest::addRow("development: any") << "http://127.0.0.1:8787/index.php" << QStringList() << "";
    }
    void allowedServerHosts()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, allowed);
        QFETCH(QString, refusal);
        QCOMPARE(ConfigManager::serverUrlRefusal(url, allowed), refusal);
    }

    void thisBuildAcceptsItsDefaultEndpoint()
    {
        QCOMPARE(
            ConfigManager::serverUrlRefusal(ConfigManager::defaultServerUrl(), ConfigManager::allowedServerHosts()),
            QString());
    }

    void garbageFileKeepsValues()
    {
        const QString path = writeIni("[focusAlert]\nwarningThreshold=4\n");
        ConfigManager manager(nullptr, path);
        QCOMPARE(manager.warningThreshold(), 4);
        writeIni(QByteArray("\x00\xff\xfe garbage [[[ = = \n\x01", 21));
        manager.reload();
        QCOMPARE(manager.warningThreshold(), 4);
        QFile::remove(path);
        manager.reload();
        QCOMPARE(manager.warningThreshold(), 4);
        QCOMPARE(manager.serverUrl(), ConfigManager::defaultServerUrl());
    }

    // Found by fuzz_config_ini: these files made the next log write rotate
    // over hundreds of millions of suffixes, and every thread that logs wait.
    void hugeMaxFilesKeepsTheLogWorking_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("largest int") << QByteArray("[logging]\nmaxBytes=1\nmaxFiles=2147483647\n");
        QTest::addRow("fuzzer's file, past the int range")
            << QByteArray("[Serv=4=5\r\n\r\n[logging]\r\nenableDebug=f?lflushI\nmaxFiles=52147483647\r\n\xe6"
                          "lushIm\x12\x12\x12\x12\x12g\r\nmaxBytes=598\n8\n");
    }
    void hugeMaxFilesKeepsTheLogWorking()
    {
        QFETCH(QByteArray, content);
        const LoggerConfig before = JsonLogger::currentConfig();
        ConfigManager config(nullptr, writeIni(content));
        QVERIFY(JsonLogger::currentConfig().maxFiles > 1000000);
        // The log is past both thresholds already: every record rotates.
        for (int i = 0; i < 3; ++i)
            JsonLogger::info(QStringLiteral("config"), QStringLiteral("afterHugeMaxFiles"));
        QCOMPARE(m_log->count(QStringLiteral("afterHugeMaxFiles")), 3);
        JsonLogger::applyRuntimeConfig(before);
    }

    void reloadIntervalRules()
    {
        const QString path = writeIni("[configReload]\nintervalMs=60000\n");
        ConfigManager manager(nullptr, path);
        // The constructor's read logs the change but starts nothing.
        QVERIFY(events().contains(QStringLiteral("autoReloadIntervalChanged")));
        QVERIFY(!manager.autoReloadActive());
        manager.setAutoReloadInterval(30000);
        QVERIFY(manager.autoReloadActive());
        QCOMPARE(manager.intervalMs(), 30000);
        // The next read sees 60000 again and restarts the running timer with it.
        manager.reload();
        QCOMPARE(manager.intervalMs(), 60000);
        QVERIFY(manager.autoReloadActive());
        // 0 stops it; setting it back does not restart it.
        writeIni("[configReload]\nintervalMs=0\n");
        manager.reload();
        QVERIFY(!manager.autoReloadActive());
        QVERIFY(events().contains(QStringLiteral("autoReloadDisabled")));
        writeIni("[configReload]\nintervalMs=45000\n");
        manager.reload();
        QVERIFY(!manager.autoReloadActive());
    }

    void timerTickReloads()
    {
        const QString path = writeIni("");
        ConfigManager manager(nullptr, path);
        QSignalSpy reloaded(&manager, &ConfigManager::configReloaded);
        manager.setAutoReloadInterval(20);
        QTRY_VERIFY(reloaded.size() >= 1);
        QVERIFY(events().contains(QStringLiteral("autoReloadTick")));
        manager.setAutoReloadInterval(0);
    }

    void urlPasswordNeverLogged()
    {
        const QString path = writeIni("[Server]\nurl=https://admin:s3cr3t-pw@exam.example.org/\n");
        ConfigManager manager(nullptr, path);
        QCOMPARE(manager.serverUrl(), QStringLiteral("https://admin:s3cr3t-pw@exam.example.org/index.php"));
        manager.reload();
        QVERIFY(!testenv::readLogText().contains("s3cr3t-pw"));
        QVERIFY(testenv::readLogText().contains("https://admin@exam.example.org/index.php"));
    }

    void proctoringKeyIsKeptAcrossReloads()
    {
        const QString path = writeIni("");
        ConfigManager manager(nullptr, path);
        manager.setProctoringKey(QStringLiteral("secret-key"));
        m_log->clear();
        manager.reload();
        QCOMPARE(manager.proctoringKey(), QStringLiteral("secret-key"));
        QVERIFY(!testenv::readLogText().contains("secret-key"));
    }
};

QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_configmanager.moc"
