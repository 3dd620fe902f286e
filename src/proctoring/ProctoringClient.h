#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class ConfigManager;
class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkRequest;

// Sends signed events and media uploads to the proctoring service and keeps
// media that could not be delivered in a bounded on-disk spool. It has its
// own access manager: no retries, no bearer token, no certificate pin.
class ProctoringClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSpoolFiles = 100;
    static constexpr int kNonceLength = 16;

    explicit ProctoringClient(QObject* parent = nullptr);
    ~ProctoringClient() override;

    void setConfigManager(ConfigManager* configManager);
    void setBaseUrl(const QString& baseUrl);
    void setSigningKey(const QString& signingKey);
    void setAttemptId(const QString& attemptId);

    QString baseUrl() const { return m_baseUrl; }
    QString attemptId() const { return m_attemptId; }
    bool hasSigningKey() const { return !m_signingKey.isEmpty(); }
    // Events and uploads sent and not answered yet.
    int pendingRequests() const { return m_pending; }

    void sendEvent(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    void uploadMedia(const QByteArray& data, const QString& fileName, const QString& mediaType,
                     const QString& correlationId, const QJsonObject& meta = {}, bool spoolOnFailure = true);

    // Deletes every file of the spool; returns how many were removed.
    static int purgeSpool();
    static QString spoolDirectory();

    // The address requests go to, after the host and scheme rules; empty when
    // nothing is configured or the address is refused.
    QString resolveBaseUrl(const QString& correlationId = {}) const;
    static QUrl endpointUrl(const QString& resolvedBase, const QString& endpointPath);

    static QByteArray eventBody(const QString& eventType, const QJsonObject& payload, const QString& correlationId);
    static QByteArray eventCanonical(const QString& attemptId, const QByteArray& timestamp, const QByteArray& nonce,
                                     const QByteArray& body);
    static QByteArray uploadCanonical(const QString& fileName, qint64 dataSize, const QByteArray& metaBytes,
                                      const QByteArray& timestamp, const QByteArray& nonce);
    // Lower-case hexadecimal HMAC-SHA256; empty for an empty key.
    static QByteArray sign(const QString& key, const QByteArray& message);
    static QByteArray makeNonce();
    // The file name as it may stand between the quotes of a Content-Disposition header.
    static QByteArray quotedFileName(const QString& fileName);
    static bool isPlainFileName(const QString& fileName);

    // Test seams: replace the nonce source, the clock or the transfer time-out
    // so replay, staleness and hung-service cases can be produced on purpose.
    void setNonceSourceForTesting(std::function<QByteArray()> source) { m_nonceSource = std::move(source); }
    void setClockForTesting(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setTransferTimeout(int ms);

signals:
    void eventIngested(const QString& eventType, const QString& correlationId, bool success);
    void mediaUploaded(const QString& fileName, const QString& mediaType, const QString& correlationId, bool success);

private:
    QNetworkRequest buildRequest(const QString& resolvedBase, const QString& endpointPath, const QString& correlationId,
                                 const QByteArray& timestamp) const;
    QByteArray nextNonce() const;
    QByteArray nextTimestamp() const;
    void spool(const QByteArray& data, const QString& fileName);

    QString m_baseUrl;
    QString m_signingKey;
    QString m_attemptId;
    QNetworkAccessManager* m_networkAccess = nullptr;
    QPointer<ConfigManager> m_configManager;

    std::function<QByteArray()> m_nonceSource;
    std::function<qint64()> m_clock;
    int m_pending = 0;
};
