#pragma once

// Helpers shared by the exam API client tests: clients configured through a
// config.ini that points at the reference server, and the headers it saw.

#include "core/ConfigManager.h"
#include "net/NetworkManager.h"
#include "support/TestEnv.h"
#include "support/TestServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace nettest {

// A config.ini in `dir` whose exam API address is `url`, with debug records on.
inline std::unique_ptr<ConfigManager> configFor(const QTemporaryDir& dir, const QString& url, const QString& name)
{
    const QString path = dir.filePath(name);
    testenv::writeServerConfig(path, url, "[logging]\nenableDebug=true\n");
    return std::make_unique<ConfigManager>(nullptr, path);
}

// Managers configured through a config.ini each, as the application configures
// its own. Every manager gets a file of its own name: QSettings caches by name,
// size and time stamp. The latest configuration lives until the next manager.
class ManagerFactory {
public:
    bool isValid() const { return m_dir.isValid(); }

    std::unique_ptr<NetworkManager> make(const QString& url)
    {
        m_config = configFor(m_dir, url, QStringLiteral("config%1.ini").arg(++m_configs));
        auto manager = std::make_unique<NetworkManager>();
        manager->setConfigManager(m_config.get());
        return manager;
    }

    // The configuration of the latest manager.
    ConfigManager* config() const { return m_config.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigManager> m_config;
    int m_configs = 0;
};

// Signs in as the demo candidate; true once the server accepted.
inline bool signIn(NetworkManager& manager)
{
    QSignalSpy success(&manager, &NetworkManager::loginSuccess);
    manager.authenticate(TestServer::demoEmail(), TestServer::demoPassword());
    return success.wait(10000) || success.size() == 1;
}

// A NetworkManager configured the way the application does it: through a
// ConfigManager reading config.ini.
class TestClient {
public:
    explicit TestClient(const QString& apiUrl)
        : m_config(configFor(m_dir, apiUrl, QStringLiteral("config.ini")))
        , m_manager(std::make_unique<NetworkManager>())
    {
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

// The headers of the last request of one endpoint, names in lower case.
inline QJsonObject lastHeaders(TestServer& server, const QString& endpoint)
{
    const QJsonObject raw = server.testGet(QStringLiteral("requests"))
                                .toObject()
                                .value(endpoint)
                                .toObject()
                                .value(QStringLiteral("lastHeaders"))
                                .toObject();
    QJsonObject lower;
    for (auto it = raw.constBegin(); it != raw.constEnd(); ++it)
        lower.insert(it.key().toLower(), it.value());
    return lower;
}

} // namespace nettest
