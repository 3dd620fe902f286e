#pragma once

// Shared by the session, offline and TLS tests: a log recorder fed by the
// logger's signal, and a signed-out client wired to a server URL through a
// real config.ini.
#include "core/ConfigManager.h"
#include "core/JsonLogger.h"
#include "net/NetworkManager.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct LogRecord {
    JsonLogger::Level level = JsonLogger::Info;
    QString component;
    QString event;
    QJsonObject data;
    QString correlationId;
};

class LogRecorder {
public:
    LogRecorder()
    {
        m_connection = QObject::connect(JsonLogger::instance(), &JsonLogger::logWritten,
                                        [this](JsonLogger::Level level, const QString& component, const QString& event,
                                               const QJsonObject& data, const QString& correlationId) {
                                            m_records.append({level, component, event, data, correlationId});
                                        });
    }
    ~LogRecorder() { QObject::disconnect(m_connection); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    QList<LogRecord> named(const QString& event) const
    {
        QList<LogRecord> out;
        for (const LogRecord& r : m_records) {
            if (r.event == event)
                out.append(r);
        }
        return out;
    }
    int count(const QString& event) const { return int(named(event).size()); }
    LogRecord last(const QString& event) const
    {
        const QList<LogRecord> list = named(event);
        return list.isEmpty() ? LogRecord() : list.constLast();
    }
    // "requestSent" records of one endpoint: what really left the client.
    int sent(const QString& endpoint) const
    {
        int n = 0;
        for (const LogRecord& r : named(QStringLiteral("requestSent"))) {
            if (r.data.value(QStringLiteral("endpoint")).toString() == endpoint)
                ++n;
        }
        return n;
    }
    void clear() { m_records.clear(); }

private:
    QMetaObject::Connection m_connection;
    QList<LogRecord> m_records;
};

// A NetworkManager configured the way the application does it: through a
// ConfigManager reading config.ini.
class TestClient {
public:
    explicit TestClient(const QString& apiUrl)
    {
        const QString path = m_dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("[Server]\nurl=" + apiUrl.toUtf8() + "\n[logging]\nenableDebug=true\n");
            file.close();
        }
        m_config = std::make_unique<ConfigManager>(nullptr, path);
        m_manager = std::make_unique<NetworkManager>();
        m_manager->setConfigManager(m_config.get());
    }
    ~TestClient()
    {
        m_manager.reset();
        m_config.reset();
    }

    NetworkManager* operator->() const { return m_manager.get(); }
    NetworkManager* get() const { return m_manager.get(); }
    QString configPath() const { return m_config->configPath(); }

    // Signs in as the demo candidate; false when no answer came or it failed.
    bool signIn(const QString& email, const QString& password)
    {
        QSignalSpy ok(m_manager.get(), &NetworkManager::loginSuccess);
        QSignalSpy failed(m_manager.get(), &NetworkManager::loginError);
        m_manager->authenticate(email, password);
        if (!QTest::qWaitFor([&]() { return ok.size() + failed.size() > 0; }, 20000))
            return false;
        return ok.size() == 1;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigManager> m_config;
    std::unique_ptr<NetworkManager> m_manager;
};
