#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTimer;

// Reads config.ini beside the executable, normalises it and re-reads it on a
// timer so that an administrator can change settings without a restart.
class ConfigManager : public QObject {
    Q_OBJECT
public:
    explicit ConfigManager(QObject* parent = nullptr, const QString& path = QStringLiteral("config.ini"));

    void reload();
    void setAutoReloadInterval(int ms);

    QString configPath() const { return m_path; }
    QString serverUrl() const { return m_serverUrl; }
    QString proctoringBaseUrl() const { return m_proctoringBaseUrl; }
    QString proctoringKey() const { return m_proctoringKey; }
    void setProctoringKey(const QString& key) { m_proctoringKey = key; }

    int warningThreshold() const { return m_warningThreshold; }
    int dangerThreshold() const { return m_dangerThreshold; }
    bool enableDebug() const { return m_enableDebug; }
    quint64 maxBytes() const { return m_maxBytes; }
    int maxFiles() const { return m_maxFiles; }
    bool flushImmediate() const { return m_flushImmediate; }
    int intervalMs() const { return m_intervalMs; }
    bool autoReloadActive() const;

    static QString defaultServerUrl();
    static QString defaultProctoringUrl();
    static const QSet<QString>& proctoringHostWhitelist();
    static QString normaliseServerUrl(const QString& raw);
    // The deployment's exam API hosts; empty accepts any host (development).
    static QStringList allowedServerHosts();
    // Why a (normalised) server address is refused under these allowed hosts:
    // "notHttps" or "hostNotAllowed"; empty when it is accepted.
    static QString serverUrlRefusal(const QString& url, const QStringList& allowedHosts);

signals:
    void configReloaded();
    void serverUrlChanged(const QString& url);
    void focusThresholdsChanged(int warning, int danger);
    void loggingDebugChanged(bool enabled);
    void loggingRuntimeChanged();

private:
    void onReloadTick();

    QString m_path;
    QString m_serverUrl;
    int m_warningThreshold = 2;
    int m_dangerThreshold = 5;
    bool m_enableDebug = false;
    quint64 m_maxBytes = 0;
    int m_maxFiles = 0;
    bool m_flushImmediate = true;
    QTimer* m_reloadTimer = nullptr;
    int m_intervalMs = 30000;
    QString m_proctoringBaseUrl;
    QString m_proctoringKey;
};
