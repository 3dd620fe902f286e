/*
 * Loads client settings from an INI file, resolved against the executable's folder when the path
 * is relative, and re-reads them on demand or on an optional timer. Each reload snapshots the
 * current values, re-reads every key, and checks the server address against the deployment's
 * allowed HTTPS hosts and the proctoring address against a one-host whitelist; a refused address
 * falls back to a built-in default. Then configReloaded is always emitted, followed by one log
 * record and signal for each group of values that changed. Logging changes are pushed into
 * JsonLogger only if it is initialised. URLs are logged with any password removed.
 */
#include "core/ConfigManager.h"

#include "core/JsonLogger.h"
#include "veltra/Deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {
// Component name used on every log record from this file.
const QString kComp = QStringLiteral("config");

// A password written into the URL's user info must not reach the log.
QString loggableUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.password().isEmpty())
        return url;
    return parsed.toString(QUrl::RemovePassword);
}
} // namespace

ConfigManager::ConfigManager(QObject* parent, const QString& path) : QObject(parent)
{
    const QFileInfo info(path);
    // A relative path is resolved against the executable's folder, not the working directory:
    // "config.ini" becomes "<appdir>/config.ini".
    m_path =
        info.isAbsolute() ? QDir::cleanPath(path) : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(path);
    // The first reload runs inside the constructor, before any caller could connect to the
    // object's signals, so the signals it emits reach no receiver.
    reload();
}

QString ConfigManager::defaultServerUrl()
{
    return QString::fromUtf8(veltra::deployment::kDefaultServerUrl);
}

QString ConfigManager::defaultProctoringUrl()
{
    return QString::fromUtf8(veltra::deployment::kDefaultProctoringUrl);
}

const QSet<QString>& ConfigManager::proctoringHostWhitelist()
{
    // Lower-cased once, so lookups with lower-cased hosts match whatever case the constant uses.
    static const QSet<QString> hosts{QString::fromUtf8(veltra::deployment::kProctoringWhitelistHost).toLower()};
    return hosts;
}

QStringList ConfigManager::allowedServerHosts()
{
    // Splits on ';' and drops empty pieces: "a;;b;" gives ["a","b"]. An empty constant gives an
    // empty list, which accepts any host.
    return QString::fromUtf8(veltra::deployment::kAllowedServerHosts).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString ConfigManager::serverUrlRefusal(const QString& url, const QStringList& allowedHosts)
{
    // With no allowed hosts, everything is accepted, including http and malformed addresses.
    if (allowedHosts.isEmpty())
        return {};
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("notHttps");
    if (!allowedHosts.contains(parsed.host(QUrl::FullyDecoded).toLower()))
        return QStringLiteral("hostNotAllowed");
    return {};
}

QString ConfigManager::normaliseServerUrl(const QString& raw)
{
    QString url = raw.trimmed();
    // A blank value yields the default exactly as built in, without appending index.php.
    if (url.isEmpty())
        return defaultServerUrl();
    if (!url.endsWith(QStringLiteral("index.php"))) {
        if (!url.endsWith(QLatin1Char('/')))
            url += QLatin1Char('/');
        url += QStringLiteral("index.php");
    }
    return url;
}

bool ConfigManager::autoReloadActive() const
{
    // The timer pointer is null until auto-reload is first enabled and again after it is disabled.
    return m_reloadTimer && m_reloadTimer->isActive();
}

void ConfigManager::reload()
{
    // Previous values are kept so that only real changes are logged and signalled after the
    // re-read.
    const QString prevServerUrl = m_serverUrl;
    const int prevWarning = m_warningThreshold;
    const int prevDanger = m_dangerThreshold;
    const bool prevDebug = m_enableDebug;
    const quint64 prevMaxBytes = m_maxBytes;
    const int prevMaxFiles = m_maxFiles;
    const bool prevFlush = m_flushImmediate;
    const int prevInterval = m_intervalMs;
    const QString prevProctoringUrl = m_proctoringBaseUrl;
    const QString prevProctoringKey = m_proctoringKey;

    {
        // A missing or unreadable file reads as all keys missing: defaults are the values in force.
        QSettings s(m_path, QSettings::IniFormat);
        // A missing key gives the default address, which then goes through the same host check as
        // a configured one.
        const QString configured = normaliseServerUrl(s.value(QStringLiteral("Server/url"), QString()).toString());
        // A shipped build talks only to its own exam API: anything else in the
        // editable file keeps the default endpoint in force.
        const QString refusal = serverUrlRefusal(configured, allowedServerHosts());
        if (refusal.isEmpty()) {
            m_serverUrl = configured;
        } else {
            JsonLogger::warn(
                kComp, QStringLiteral("serverUrlRejected"),
                {{QStringLiteral("configured"), loggableUrl(configured)}, {QStringLiteral("reason"), refusal}});
            // A refused address is replaced by the default without checking the default again.
            m_serverUrl = defaultServerUrl();
        }
        // Each key falls back to the value in force, so a key removed from the file keeps its last
        // value instead of returning to the initial one. Non-numeric text reads as 0.
        m_warningThreshold = s.value(QStringLiteral("focusAlert/warningThreshold"), m_warningThreshold).toInt();
        m_dangerThreshold = s.value(QStringLiteral("focusAlert/dangerThreshold"), m_dangerThreshold).toInt();
        m_enableDebug = s.value(QStringLiteral("logging/enableDebug"), m_enableDebug).toBool();
        m_maxBytes = s.value(QStringLiteral("logging/maxBytes"), m_maxBytes).toULongLong();
        m_maxFiles = s.value(QStringLiteral("logging/maxFiles"), m_maxFiles).toInt();
        m_flushImmediate = s.value(QStringLiteral("logging/flushImmediate"), m_flushImmediate).toBool();
        m_intervalMs = s.value(QStringLiteral("configReload/intervalMs"), m_intervalMs).toInt();

        QString proctoring = s.value(QStringLiteral("Proctoring/baseUrl"), QString()).toString().trimmed();
        if (proctoring.isEmpty()) {
            m_proctoringBaseUrl = defaultProctoringUrl();
        } else {
            // The trailing '/' is added before the host is parsed. Unlike the server address, this
            // one is checked only against the host whitelist, not against the scheme.
            if (!proctoring.endsWith(QLatin1Char('/')))
                proctoring += QLatin1Char('/');
            const QString host = QUrl(proctoring, QUrl::TolerantMode).host(QUrl::FullyDecoded).toLower();
            if (proctoringHostWhitelist().contains(host)) {
                m_proctoringBaseUrl = proctoring;
            } else {
                JsonLogger::warn(kComp, QStringLiteral("proctoringUrlRejected"),
                                 {{QStringLiteral("configured"), loggableUrl(proctoring)},
                                  {QStringLiteral("reason"), QStringLiteral("hostNotWhitelisted")}});
                m_proctoringBaseUrl = defaultProctoringUrl();
            }
        }
    }

    // Emitted on every reload, changed or not, and before the specific change signals.
    emit configReloaded();

    // On the first reload the previous address is empty, so a non-empty result is logged as a
    // change and signalled.
    if (m_serverUrl == prevServerUrl) {
        JsonLogger::debug(kComp, QStringLiteral("serverUrlUnchanged"),
                          {{QStringLiteral("url"), loggableUrl(m_serverUrl)}});
    } else {
        JsonLogger::info(kComp, QStringLiteral("serverUrlChanged"),
                         {{QStringLiteral("url"), loggableUrl(m_serverUrl)}});
        emit serverUrlChanged(m_serverUrl);
    }

    if (m_warningThreshold != prevWarning || m_dangerThreshold != prevDanger) {
        JsonLogger::info(
            kComp, QStringLiteral("focusThresholdsChanged"),
            {{QStringLiteral("warning"), m_warningThreshold}, {QStringLiteral("danger"), m_dangerThreshold}});
        emit focusThresholdsChanged(m_warningThreshold, m_dangerThreshold);
    }

    if (m_enableDebug != prevDebug) {
        JsonLogger::info(kComp, QStringLiteral("loggingDebugChanged"),
                         {{QStringLiteral("enableDebug"), m_enableDebug}});
        emit loggingDebugChanged(m_enableDebug);
        // The manager may exist before JsonLogger::init has run; in that case only the signal
        // carries the change.
        if (JsonLogger::isInitialized())
            JsonLogger::setDebugEnabled(m_enableDebug);
    }

    if (m_maxBytes != prevMaxBytes || m_maxFiles != prevMaxFiles || m_flushImmediate != prevFlush) {
        JsonLogger::info(kComp, QStringLiteral("loggingRuntimeChanged"),
                         {{QStringLiteral("maxBytes"), static_cast<double>(m_maxBytes)},
                          {QStringLiteral("maxFiles"), m_maxFiles},
                          {QStringLiteral("flushImmediate"), m_flushImmediate}});
        emit loggingRuntimeChanged();
        if (JsonLogger::isInitialized()) {
            LoggerConfig config;
            config.maxBytes = m_maxBytes;
            config.maxFiles = m_maxFiles;
            config.flushImmediate = m_flushImmediate;
            config.enableDebug = m_enableDebug;
            // The runtime config rebuilt here always echoes to the console, whatever the logger
            // was first given.
            config.consoleEcho = true;
            JsonLogger::applyRuntimeConfig(config);
        }
    }

    if (m_intervalMs != prevInterval) {
        JsonLogger::info(kComp, QStringLiteral("autoReloadIntervalChanged"),
                         {{QStringLiteral("intervalMs"), m_intervalMs}});
        // A value below 1 turns the timer off. A new positive interval takes effect only if the
        // timer is already running; otherwise it is only stored.
        if (m_intervalMs < 1)
            setAutoReloadInterval(0);
        else if (m_reloadTimer && m_reloadTimer->isActive())
            setAutoReloadInterval(m_intervalMs);
    }

    // The key is never read from the file, only set through setProctoringKey, and the log records
    // only whether it is present, never its value.
    if (m_proctoringBaseUrl != prevProctoringUrl || m_proctoringKey != prevProctoringKey) {
        JsonLogger::info(kComp, QStringLiteral("proctoringChanged"),
                         {{QStringLiteral("baseUrl"), loggableUrl(m_proctoringBaseUrl)},
                          {QStringLiteral("hasKey"), !m_proctoringKey.isEmpty()}});
    }
}

void ConfigManager::setAutoReloadInterval(int ms)
{
    if (ms > 0) {
        // The timer is created on first use, owned by this object, and reused by later calls.
        if (!m_reloadTimer) {
            m_reloadTimer = new QTimer(this);
            m_reloadTimer->setSingleShot(false);
            connect(m_reloadTimer, &QTimer::timeout, this, &ConfigManager::onReloadTick);
        }
        m_intervalMs = ms;
        // start() also restarts the countdown, so each call begins a full new interval.
        m_reloadTimer->start(ms);
        JsonLogger::info(kComp, QStringLiteral("autoReloadEnabled"), {{QStringLiteral("intervalMs"), ms}});
        return;
    }
    // Disabling when no timer exists does nothing and logs nothing.
    if (!m_reloadTimer)
        return;
    m_reloadTimer->stop();
    // deleteLater rather than delete, because this can run inside the timer's own timeout, through
    // onReloadTick and reload.
    m_reloadTimer->deleteLater();
    m_reloadTimer = nullptr;
    JsonLogger::info(kComp, QStringLiteral("autoReloadDisabled"));
}

void ConfigManager::onReloadTick()
{
    JsonLogger::debug(kComp, QStringLiteral("autoReloadTick"));
    // Each tick re-reads the whole file, so every signal above may fire from the timer.
    reload();
}
